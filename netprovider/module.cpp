// The library's start-up and shutdown, its settings, the processes it
// refuses to load into, and the installer helpers.
#include "netprovider/plvnp.h"

#include "winsock/winsock.h"

#include "com/com.h"

// On process attach, fills one global state block with the instance, process name, options and
// flags, and starts Winsock and COM; on detach, undoes the start-up. Attach fails for a process
// named in the DisabledApps setting, which is looked at only if an option bit asks for it. The
// name must be read before that check, and the state cleared before anything is stored in it. The
// installer helpers at the end stand apart from this state.
PlvNpModuleState PlvNp_Module;

namespace {
const WCHAR* const OptionsKey = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options";
const WCHAR* const NetworkKey = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";
}

BOOL PlvNp_GetProcessName()
{
    WCHAR Path[MAX_PATH];
    DWORD N = GetModuleFileNameW(NULL, Path, MAX_PATH);
    // A length equal to the buffer size means that the path was cut, and its last part would then
    // be wrong.
    if (N == 0 || N >= MAX_PATH)
        return FALSE;
    const WCHAR* Slash = wcsrchr(Path, u'\\');
    PlvNp_CopyText(PlvNp_Module.ProcessName, 41, Slash != nullptr ? Slash + 1 : Path);
    return TRUE;
}

BOOL PlvNp_IsDisabledApp()
{
    // Relies on PlvNp_GetProcessName having run; without a name no program counts as disabled.
    if (PlvNp_Module.ProcessName[0] == 0)
        return FALSE;
    WCHAR Apps[261];
    PlvNp_ReadString(HKEY_LOCAL_MACHINE, NetworkKey, u"DisabledApps", Apps, 261, u"");
    PlvNpTokenList* Names = PlvNp_NewTokenList(Apps, u';');
    BOOL Found = FALSE;
    ULONG Cursor = 1;
    // The cursor starts at 1, PlvNp_NextToken moves it on, and 0 ends the loop, as does the first
    // match.
    while (Names != nullptr && PlvNp_TokenListHasItems(Names) && Cursor != 0 && !Found) {
        const WCHAR* Name = PlvNp_NextToken(Names, &Cursor);
        Found = Name != nullptr && PlvNp_CompareText(Name, PlvNp_Module.ProcessName, TRUE) == 0;
    }
    PlvNp_FreeTokenList(Names);
    return Found;
}

BOOL PlvNp_IsDesktopIntegrationOn()
{
    return PlvNp_ReadDword(HKEY_LOCAL_MACHINE, OptionsKey, u"DesktopIntegration", 0) != 0;
}

BOOL PlvNp_ModuleInit(HINSTANCE Instance)
{
    // Saved before the state is cleared, so that a call with a null Instance keeps the one from an
    // earlier call.
    HINSTANCE Kept = PlvNp_Module.WindowInstance;
    memset(&PlvNp_Module, 0, sizeof PlvNp_Module);
    PlvNp_Module.ProcessId = GetCurrentProcessId();
    PlvNp_Module.WindowInstance = PlvNp_Module.ResourceInstance = Instance != NULL ? Instance : Kept;

    // The flag stands for a Winsock start that is still to be undone; both failure paths below
    // take it back.
    PlvNp_Module.Flags |= PLVNP_FLAG_WINSOCK;
    WSADATA Data;
    if (WSAStartup(MAKEWORD(1, 1), &Data) != 0) {
        PlvNp_Module.Flags &= ~PLVNP_FLAG_WINSOCK;
    } else if (Data.wVersion != MAKEWORD(1, 1)) {
        // The start itself succeeded here, so it has to be balanced even though the version is not
        // the wanted one.
        WSACleanup();
        PlvNp_Module.Flags &= ~PLVNP_FLAG_WINSOCK;
    }
    PlvNp_GetProcessName();
    PlvNp_Module.Options = PlvNp_ReadDword(HKEY_LOCAL_MACHINE, OptionsKey, u"NetworkProviderOptions", 0);
    if ((PlvNp_Module.Options & PLVNP_OPT_DISABLED_APPS) && PlvNp_IsDisabledApp()) {
        // Windows sends a detach after a failed attach, and the clean-up leaves COM when the
        // Winsock flag is set, so COM is entered on this path too.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return FALSE;
    }
    if (PlvNp_ReadDword(HKEY_LOCAL_MACHINE, OptionsKey, u"LibrariesIntegration", 0) != 0)
        PlvNp_Module.Flags |= PLVNP_FLAG_LIBRARIES;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return TRUE;
}

void PlvNp_ModuleCleanup()
{
    if (PlvNp_Module.Flags & PLVNP_FLAG_WINSOCK) {
        // Cleared first, so a second call does nothing.
        PlvNp_Module.Flags &= ~PLVNP_FLAG_WINSOCK;
        CoUninitialize();
        WSACleanup();
    }
}

BOOL PlvNp_DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    (void)Reserved;
    if (Reason == DLL_PROCESS_ATTACH)
        return PlvNp_ModuleInit(Instance);
    if (Reason == DLL_PROCESS_DETACH)
        PlvNp_ModuleCleanup();
    // Thread notifications need no work and end here.
    return TRUE;
}

WIN32_EXPORT BOOL DllMain(HINSTANCE Instance, DWORD Reason, LPVOID Reserved)
{
    return PlvNp_DllMain(Instance, Reason, Reserved);
}

// ---- Installer helpers: MSI.dll bound for each call ----
namespace {
typedef DWORD (*MsiCreateRecordFn)(UINT);
typedef UINT (*MsiRecordSetStringWFn)(DWORD, UINT, const WCHAR*);
typedef int (*MsiProcessMessageFn)(DWORD, int, DWORD);
typedef UINT (*MsiCloseHandleFn)(DWORD);
typedef UINT (*MsiGetPropertyWFn)(DWORD, const WCHAR*, WCHAR*, DWORD*);
}

// Formats a text and passes it to the installer's message handler. Returns -2 if there is no
// install handle or MSI.dll or a needed function can't be found, otherwise the handler's own
// result.
int PlvNp_MsiLog(MSIHANDLE_NP Install, int MessageType, const WCHAR* Format, ...)
{
    if (Install == 0)
        return -2;
    HMODULE Msi = LoadLibraryW(u"MSI.dll");
    if (Msi == NULL)
        return -2;
    auto Create = (MsiCreateRecordFn)GetProcAddress(Msi, "MsiCreateRecord");
    auto Set = (MsiRecordSetStringWFn)GetProcAddress(Msi, "MsiRecordSetStringW");
    auto Process = (MsiProcessMessageFn)GetProcAddress(Msi, "MsiProcessMessage");
    auto Close = (MsiCloseHandleFn)GetProcAddress(Msi, "MsiCloseHandle");
    int Result = -2;
    if (Create != nullptr && Set != nullptr && Process != nullptr) {
        WCHAR Text[512];
        va_list Args;
        va_start(Args, Format);
        if (_vsnwprintf(Text, 512, Format, Args) < 0)
            Text[511] = 0;
        va_end(Args);
        // Field 0 of a record is its format text, so a record with no further fields is enough.
        DWORD Record = Create(0);
        Set(Record, 0, Text);
        Result = Process(Install, MessageType | 0x03000000, Record);
        if (Close != nullptr)
            Close(Record);
    }
    FreeLibrary(Msi);
    return Result;
}

// Length is the buffer size in characters on entry and is updated by the installer call.
UINT PlvNp_MsiGetProperty(MSIHANDLE_NP Install, const WCHAR* Name, WCHAR* Buffer, DWORD* Length)
{
    if (Install == 0)
        return ERROR_INVALID_HANDLE;
    HMODULE Msi = LoadLibraryW(u"MSI.dll");
    if (Msi == NULL)
        return ERROR_INVALID_HANDLE;
    auto Get = (MsiGetPropertyWFn)GetProcAddress(Msi, "MsiGetPropertyW");
    UINT Result = Get != nullptr ? Get(Install, Name, Buffer, Length) : (UINT)ERROR_INVALID_HANDLE;
    FreeLibrary(Msi);
    return Result;
}

// Reads the leading digits of a property: "120MB" gives 120, and empty text gives 0. If the
// property can't be read or doesn't fit 40 characters, the error is returned and Value stays as it
// was.
UINT PlvNp_MsiGetNumberProperty(MSIHANDLE_NP Install, const WCHAR* Name, DWORD* Value)
{
    WCHAR Text[40];
    DWORD Length = 40;
    UINT Result = PlvNp_MsiGetProperty(Install, Name, Text, &Length);
    if (Result == ERROR_SUCCESS) {
        DWORD Number = 0;
        for (const WCHAR* C = Text; *C >= u'0' && *C <= u'9'; C++)
            Number = Number * 10 + (DWORD)(*C - u'0');
        *Value = Number;
    }
    return Result;
}
