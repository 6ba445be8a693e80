// Modules: shared libraries loaded by full drive path, as the loader does
// for a DLL named by its full path. One recursive lock, the loader lock,
// is held while a module is loaded, attached, detached and unloaded, so a
// module's DllMain may load and free other modules.
#include "fileint.h"

#include "fs/fsmap.h"
#include "nt/nttest.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {
constexpr uint32_t FileReadData = 0x0001;
constexpr uint32_t NtFileOpen = 1;
constexpr uint32_t OptNonDirectoryFile = 0x0040;

typedef BOOL (*DllMainRoutine)(HINSTANCE, DWORD, LPVOID);

struct LoadedModule {
    ULONG Loads = 0;
};

std::recursive_mutex LoaderLock;
std::map<HMODULE, LoadedModule> Modules;

void Notify(HMODULE Module, DWORD Reason)
{
    auto Main = (DllMainRoutine)dlsym((void*)Module, "DllMain");
    if (Main != NULL)
        Main((HINSTANCE)Module, Reason, NULL);
}

// Detaches and unloads a module whose last load is gone.
void Unload(HMODULE Module)
{
    Notify(Module, DLL_PROCESS_DETACH);
    Win32_SetStringTable(Module, NULL, 0);
    dlclose((void*)Module);
}

void ResetModules()
{
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    while (!Modules.empty()) {
        auto It = Modules.begin();
        HMODULE Module = It->first;
        ULONG Loads = It->second.Loads;
        Modules.erase(It);
        // dlopen counted each load; the module goes when the last is closed.
        for (ULONG i = 1; i < Loads; i++)
            dlclose((void*)Module);
        Unload(Module);
    }
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetModules), true);

// The Linux file of a module: the drive path with its names found ignoring case.
DWORD ModuleFile(LPCWSTR Name, std::string& Linux)
{
    std::u16string Full;
    DWORD Error;
    if (!Win32Path_Full(Name, Full, Error))
        return Error;
    if (Win32Path_IsUnc(Full))
        return ERROR_NOT_SUPPORTED;
    plvfs::CreateParams P;
    P.desiredAccess = FileReadData;
    P.shareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    P.disposition = NtFileOpen;
    P.options = OptNonDirectoryFile;
    std::unique_ptr<plvfs::File> File;
    uint32_t Information;
    plvfs::Status S = plvfs::Open(nullptr, Full, P, File, Information);
    if (S == STATUS_OBJECT_NAME_NOT_FOUND || S == STATUS_OBJECT_PATH_NOT_FOUND)
        return ERROR_MOD_NOT_FOUND;
    if (S != STATUS_SUCCESS)
        return Win32_ErrorFromStatus(S);
    Linux = File->LinuxPath();
    return ERROR_SUCCESS;
}
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    std::string Linux;
    DWORD Error = ModuleFile(lpLibFileName, Linux);
    if (Error != ERROR_SUCCESS) {
        Win32_Fail(Error);
        return NULL;
    }
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    void* Library = dlopen(Linux.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Library == NULL) {
        Win32_Fail(ERROR_BAD_EXE_FORMAT);
        return NULL;
    }
    HMODULE Module = (HMODULE)Library;
    LoadedModule& Entry = Modules[Module];
    if (Entry.Loads++ != 0)
        return Module;
    auto Main = (DllMainRoutine)dlsym(Library, "DllMain");
    if (Main != NULL && !Main((HINSTANCE)Module, DLL_PROCESS_ATTACH, NULL)) {
        Modules.erase(Module);
        Win32_SetStringTable(Module, NULL, 0);
        dlclose(Library);
        Win32_Fail(ERROR_DLL_INIT_FAILED);
        return NULL;
    }
    return Module;
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    auto It = Modules.find(hLibModule);
    if (It == Modules.end())
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (--It->second.Loads != 0) {
        dlclose((void*)hLibModule);
        return TRUE;
    }
    Modules.erase(It);
    Unload(hLibModule);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    {
        std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
        if (Modules.find(hModule) == Modules.end()) {
            Win32_Fail(ERROR_INVALID_HANDLE);
            return NULL;
        }
    }
    // Exports by ordinal are not offered.
    if ((ULONG_PTR)lpProcName <= 0xFFFF) {
        Win32_Fail(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    FARPROC Proc = (FARPROC)dlsym((void*)hModule, lpProcName);
    if (Proc == NULL)
        Win32_Fail(ERROR_PROC_NOT_FOUND);
    return Proc;
}
