// Modules: shared libraries found through the image-name table or loaded by
// drive path, as the loader does for a DLL named by its full path. One
// recursive lock, the loader lock, is held while a module is loaded,
// attached, detached and unloaded, so a module's DllMain may load and free
// other modules.
#include "debugapi.h"
#include "imageint.h"

#include "nt/ntmsgtable.h"
#include "nt/nttest.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <mutex>

namespace {
typedef BOOL (*DllMainRoutine)(HINSTANCE, DWORD, LPVOID);

struct LoadedModule {
    ULONG Loads = 0;
    std::u16string WindowsPath;
};

// A module loaded as data: its file read for its resources, nothing of it run.
struct DataModule {
    ULONG Loads = 0;
    std::string File;
    std::vector<BYTE> Messages;    // the message table's data; empty for none
};

std::recursive_mutex LoaderLock;
std::map<HMODULE, LoadedModule> Modules;
// Keyed by handles with bit 1 set, which no mapped module's address has.
std::map<HMODULE, DataModule> DataModules;
ULONG_PTR NextDataModule = 0x10002;

HMODULE Program()
{
    static HMODULE Main = (HMODULE)dlopen(NULL, RTLD_NOW);
    return Main;
}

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
    Win32_SetModuleResources(Module, NULL);
    dlclose((void*)Module);
}

void ResetModules()
{
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    DataModules.clear();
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

// A handle is the loader's record of a mapped object (what dlopen gives
// and Win32_ModuleOfAddress finds): the program, a library it links or one
// loaded later. Its file when it is one of them.
bool MappedFile(HMODULE Module, std::string& File)
{
    for (auto* Map = (struct link_map*)Program(); Map != NULL; Map = Map->l_next)
        if ((HMODULE)Map == Module) {
            File = Map->l_name != NULL ? Map->l_name : "";
            return true;
        }
    return false;
}

// A handle that dlsym may search for a module handle: the module's own
// when dlopen gave it (the program, a module loaded here), else one that
// dlopen gives for the mapped file, which the caller closes (the loader's
// record of a library the program links is not ready for dlsym). NULL when
// the handle is no module.
void* SearchHandle(HMODULE Module, bool& Opened)
{
    std::string File;
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    Opened = false;
    if (Module == Program() || Modules.find(Module) != Modules.end())
        return (void*)Module;
    if (!MappedFile(Module, File) || File.empty())
        return NULL;
    void* Handle = dlopen(File.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Opened = Handle != NULL;
    return Handle;
}}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName)
{
    std::string Linux;
    std::u16string WindowsPath;
    DWORD Error = Win32Image_Resolve(lpLibFileName, u".dll", ERROR_MOD_NOT_FOUND, Linux, WindowsPath);
    if (Error != ERROR_SUCCESS) {
        Win32_Fail(Error);
        return NULL;
    }
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    void* Library = dlopen(Linux.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Library == NULL) {
        // The loader's reason (a missing library or symbol, a file that is
        // no module) is more than one error number can say.
        const char* Why = dlerror();
        std::string Line = "LoadLibraryW: " + Linux + ": " + (Why != NULL ? Why : "not loaded") + "\n";
        OutputDebugStringA(Line.c_str());
        Win32_Fail(ERROR_BAD_EXE_FORMAT);
        return NULL;
    }
    HMODULE Module = (HMODULE)Library;
    LoadedModule& Entry = Modules[Module];
    if (Entry.Loads++ != 0)
        return Module;
    Entry.WindowsPath = WindowsPath;
    auto Main = (DllMainRoutine)dlsym(Library, "DllMain");
    if (Main != NULL && !Main((HINSTANCE)Module, DLL_PROCESS_ATTACH, NULL)) {
        Modules.erase(Module);
        Win32_SetModuleResources(Module, NULL);
        dlclose(Library);
        Win32_Fail(ERROR_DLL_INIT_FAILED);
        return NULL;
    }
    return Module;
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags)
{
    if (hFile != NULL || (dwFlags & ~(DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE)) != 0) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (dwFlags == 0)
        return LoadLibraryW(lpLibFileName);
    std::string Linux;
    std::u16string WindowsPath;
    DWORD Error = Win32Image_Resolve(lpLibFileName, u".dll", ERROR_MOD_NOT_FOUND, Linux, WindowsPath);
    if (Error != ERROR_SUCCESS) {
        Win32_Fail(Error);
        return NULL;
    }
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    for (auto& [Handle, Module] : DataModules)
        if (Module.File == Linux) {
            Module.Loads++;
            return Handle;
        }
    int Fd = open(Linux.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat St;
    if (Fd < 0 || fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        if (Fd >= 0)
            close(Fd);
        Win32_Fail(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    auto ReadAt = [Fd](ULONGLONG Offset, void* Buffer, ULONGLONG Size) {
        return pread(Fd, Buffer, (size_t)Size, (off_t)Offset) == (ssize_t)Size;
    };
    DataModule Module;
    Module.Loads = 1;
    Module.File = Linux;
    Error = Win32Module_ReadResource(ReadAt, (ULONGLONG)St.st_size, PlvResourceTypeMessageTable, PlvMessageTableId,
                                     Module.Messages);
    close(Fd);
    if (Error != ERROR_SUCCESS && Error != ERROR_RESOURCE_TYPE_NOT_FOUND) {
        Win32_Fail(Error);
        return NULL;
    }
    HMODULE Handle = (HMODULE)NextDataModule;
    NextDataModule += 4;
    DataModules.emplace(Handle, std::move(Module));
    return Handle;
}

bool Win32Module_MessageTable(HMODULE Module, std::vector<BYTE>& Table)
{
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    auto It = DataModules.find(Module);
    if (It == DataModules.end())
        return false;
    Table = It->second.Messages;
    return true;
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    auto Data = DataModules.find(hLibModule);
    if (Data != DataModules.end()) {
        if (--Data->second.Loads == 0)
            DataModules.erase(Data);
        return TRUE;
    }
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
    bool Opened;
    void* Handle = SearchHandle(hModule, Opened);
    if (Handle == NULL) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return NULL;
    }
    const char* Name = lpProcName;
    if ((ULONG_PTR)lpProcName <= 0xFFFF) {
        WORD Ordinal = (WORD)(ULONG_PTR)lpProcName;
        auto Table = (const WIN32_ORDINAL_TABLE*)dlsym(Handle, WIN32_ORDINAL_TABLE_SYMBOL);
        Name = NULL;
        for (UINT i = 0; Table != NULL && i < Table->Count && Name == NULL; i++)
            if (Table->Exports[i].Ordinal == Ordinal)
                Name = Table->Exports[i].Name;
    }
    FARPROC Proc = Name != NULL ? (FARPROC)dlsym(Handle, Name) : NULL;
    if (Opened)
        dlclose(Handle);
    if (Proc == NULL)
        Win32_Fail(ERROR_PROC_NOT_FOUND);
    return Proc;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (lpModuleName == NULL)
        return Program();
    std::u16string Wanted(lpModuleName);
    for (char16_t& C : Wanted)
        if (C == u'/')
            C = u'\\';
    bool ByName = Win32Image_IsBareName(Wanted);
    if (ByName && Wanted.find(u'.') == std::u16string::npos)
        Wanted += u".dll";
    std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
    for (const auto& [Module, Entry] : Modules) {
        std::u16string Have = ByName ? std::u16string(Win32Image_LastComponent(Entry.WindowsPath)) : Entry.WindowsPath;
        if (Win32Image_SameName(Have, Wanted))
            return Module;
    }
    Win32_Fail(ERROR_MOD_NOT_FOUND);
    return NULL;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::u16string Path;
    bool Known = false;
    if (hModule == NULL || hModule == Program()) {
        char Exe[4096];
        ssize_t N = readlink("/proc/self/exe", Exe, sizeof Exe - 1);
        Known = N > 0 && Win32Image_WindowsPathOf(std::string(Exe, (size_t)N), Path);
    } else {
        std::lock_guard<std::recursive_mutex> Guard(LoaderLock);
        auto It = Modules.find(hModule);
        std::string File;
        if (It != Modules.end()) {
            Known = true;
            Path = It->second.WindowsPath;
        } else if (MappedFile(hModule, File)) {
            Known = Win32Image_WindowsPathOf(File, Path);
        }
    }
    if (!Known) {
        Win32_Fail(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (lpFilename == NULL || nSize == 0) {
        Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (Path.size() >= nSize) {
        memcpy(lpFilename, Path.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    memcpy(lpFilename, Path.c_str(), (Path.size() + 1) * sizeof(WCHAR));
    SetLastError(ERROR_SUCCESS);
    return (DWORD)Path.size();
}
