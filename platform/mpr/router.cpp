// The multiple-provider router: the providers of the machine's provider
// order, loaded once per process, and the WNet calls that ask them in turn.
#include "mpr.h"

#include "win32/win32int.h"

#include "nt/nttest.h"

#include <mutex>
#include <vector>

namespace {
// One loaded provider library and the entry points Loaded() found in it. A slot stays null when
// the library does not export that function, so the WNet calls test a slot first and pass over
// providers without it.
struct Provider {
    std::u16string Name;    // the NetworkProvider key's Name, as lpProvider names it
    HMODULE Module = NULL;
    PF_NPAddConnection AddConnection = nullptr;
    PF_NPAddConnection3 AddConnection3 = nullptr;
    PF_NPCancelConnection CancelConnection = nullptr;
    PF_NPGetConnection GetConnection = nullptr;
    PF_NPOpenEnum OpenEnum = nullptr;
    PF_NPEnumResource EnumResource = nullptr;
    PF_NPCloseEnum CloseEnum = nullptr;
    PF_NPGetUniversalName GetUniversalName = nullptr;
    PF_NPGetUser GetUser = nullptr;
    PF_NPLogonNotify LogonNotify = nullptr;
    PF_NPPasswordChangeNotify PasswordChangeNotify = nullptr;
};

std::mutex RouterLock;
// Kept apart from Providers.empty(): an order from which nothing could be loaded also leaves the
// list empty, and must not be read again on every call.
bool OrderRead = false;
std::vector<Provider> Providers;

// Returns the router to its unread state, so the next Loaded() reads the order again. References
// and pointers into the list end here, including those an open RouterEnum holds, so enumerations
// have to be closed before.
void UnloadProviders()
{
    std::lock_guard<std::mutex> Guard(RouterLock);
    for (Provider& P : Providers)
        FreeLibrary(P.Module);
    Providers.clear();
    OrderRead = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(UnloadProviders), true);

std::u16string ReadText(const std::u16string& Path, LPCWSTR Value)
{
    HKEY Key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path.c_str(), 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
        return std::u16string();
    WCHAR Text[1024];
    // One WCHAR is held back for the terminator written below, as registry text need not end in
    // one. That leaves 2046 bytes, or 1023 characters; a longer value fails the query and reads as
    // empty text.
    DWORD Size = sizeof Text - sizeof(WCHAR), Type = 0;
    LSTATUS Status = RegQueryValueExW(Key, Value, nullptr, &Type, (LPBYTE)Text, &Size);
    RegCloseKey(Key);
    if (Status != ERROR_SUCCESS || (Type != REG_SZ && Type != REG_EXPAND_SZ))
        return std::u16string();
    Text[Size / sizeof(WCHAR)] = 0;
    return Text;
}

template <typename T> void Bind(HMODULE Module, const char* Name, T& Slot)
{
    Slot = (T)GetProcAddress(Module, Name);
}

// The providers of the order that could be loaded, in its order.
std::vector<Provider>& Loaded()
{
    // Held over the whole load, so a second thread waits for the complete list. Afterwards the
    // list stays unchanged until UnloadProviders(), which is why callers walk the returned
    // reference without the lock.
    std::lock_guard<std::mutex> Guard(RouterLock);
    if (OrderRead)
        return Providers;
    OrderRead = true;
    std::u16string Order =
        ReadText(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder");
    size_t Start = 0;
    // The bound includes size() so that an empty order or a trailing comma just gives an empty
    // piece, which is skipped. For "A,B" the pieces start at 0 and 2, then Start becomes 4 and the
    // loop ends.
    while (Start <= Order.size()) {
        size_t End = Order.find(u',', Start);
        if (End == std::u16string::npos)
            End = Order.size();
        std::u16string Service = Order.substr(Start, End - Start);
        Start = End + 1;
        if (Service.empty())
            continue;
        std::u16string Key = u"System\\CurrentControlSet\\Services\\" + Service + u"\\NetworkProvider";
        std::u16string Path = ReadText(Key, u"ProviderPath");
        WCHAR Expanded[MAX_PATH];
        if (Path.empty() || ExpandEnvironmentStringsW(Path.c_str(), Expanded, MAX_PATH) == 0)
            continue;
        Provider P;
        P.Module = LoadLibraryW(Expanded);
        if (P.Module == NULL)
            continue;
        // Without a Name value this is empty: the provider is still asked in turn, but no caller
        // can select it by name.
        P.Name = ReadText(Key, u"Name");
        Bind(P.Module, "NPAddConnection", P.AddConnection);
        Bind(P.Module, "NPAddConnection3", P.AddConnection3);
        Bind(P.Module, "NPCancelConnection", P.CancelConnection);
        Bind(P.Module, "NPGetConnection", P.GetConnection);
        Bind(P.Module, "NPOpenEnum", P.OpenEnum);
        Bind(P.Module, "NPEnumResource", P.EnumResource);
        Bind(P.Module, "NPCloseEnum", P.CloseEnum);
        Bind(P.Module, "NPGetUniversalName", P.GetUniversalName);
        Bind(P.Module, "NPGetUser", P.GetUser);
        Bind(P.Module, "NPLogonNotify", P.LogonNotify);
        Bind(P.Module, "NPPasswordChangeNotify", P.PasswordChangeNotify);
        Providers.push_back(std::move(P));
    }
    return Providers;
}

// Answers that send the router on to the next provider.
bool NotMine(DWORD Error)
{
    // Used for adding and cancelling. An error outside this set, such as ERROR_LOGON_FAILURE,
    // counts as the final answer and stops the search.
    return Error == WN_BAD_NETNAME || Error == WN_NOT_SUPPORTED || Error == WN_BAD_PROVIDER ||
           Error == ERROR_BAD_NETPATH || Error == WN_NO_NETWORK || Error == WN_NOT_CONNECTED;
}

bool SameName(const std::u16string& A, LPCWSTR B)
{
    // The lengths are compared first because _wcsnicmp looks at A.size() characters only; without
    // that, "Test" would match "Test Network A". B must not be null.
    return A.size() == wcslen(B) && _wcsnicmp(A.c_str(), B, A.size()) == 0;
}

// What a handle from WNetOpenEnumW stands for: the opened provider enumerations, in provider
// order, and the index of the one being read. The destructor calls CloseEnum unchecked, which
// holds because WNetOpenEnumW adds only providers that have it.
struct RouterEnum : Win32Object {
    std::vector<std::pair<Provider*, HANDLE>> Opened;
    size_t Current = 0;
    ~RouterEnum() override
    {
        for (auto& [P, Handle] : Opened)
            P->CloseEnum(Handle);
    }
};
}

DWORD WNetAddConnection3W(HWND hwndOwner, LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                          DWORD dwFlags)
{
    if (lpNetResource == nullptr)
        return WN_BAD_POINTER;
    std::vector<Provider>& All = Loaded();
    if (All.empty())
        return WN_NO_NETWORK;
    bool Named = lpNetResource->lpProvider != nullptr && *lpNetResource->lpProvider != 0;
    // The answer if no provider gets asked: none bears the given name, or none offers a way to add
    // a connection.
    DWORD Result = Named ? WN_BAD_PROVIDER : WN_BAD_NETNAME;
    for (Provider& P : All) {
        if (Named && !SameName(P.Name, lpNetResource->lpProvider))
            continue;
        DWORD Error;
        // NPAddConnection takes neither owner window nor flags, so both are dropped when a
        // provider has only that.
        if (P.AddConnection3 != nullptr)
            Error = P.AddConnection3(hwndOwner, lpNetResource, (LPWSTR)lpPassword, (LPWSTR)lpUserName, dwFlags);
        else if (P.AddConnection != nullptr)
            Error = P.AddConnection(lpNetResource, (LPWSTR)lpPassword, (LPWSTR)lpUserName);
        else
            continue;
        // A named provider's answer is final, even one that would otherwise pass the request on.
        // Without a name the last passing error is what the caller gets if nobody takes the
        // resource.
        if (Named || !NotMine(Error))
            return Error;
        Result = Error;
    }
    return Result;
}

DWORD WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName, DWORD dwFlags)
{
    return WNetAddConnection3W(NULL, lpNetResource, lpPassword, lpUserName, dwFlags);
}

DWORD WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce)
{
    (void)dwFlags;
    if (lpName == nullptr)
        return WN_BAD_POINTER;
    for (Provider& P : Loaded()) {
        if (P.CancelConnection == nullptr)
            continue;
        DWORD Error = P.CancelConnection((LPWSTR)lpName, fForce);
        if (!NotMine(Error))
            return Error;
    }
    return WN_NOT_CONNECTED;
}

DWORD WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnLength)
{
    if (lpLocalName == nullptr || lpnLength == nullptr)
        return WN_BAD_POINTER;
    for (Provider& P : Loaded()) {
        if (P.GetConnection == nullptr)
            continue;
        // Each provider gets its own copy of the caller's length, since one that fails may write
        // to it. The caller's value changes only together with an answer that is returned.
        DWORD Length = *lpnLength;
        DWORD Error = P.GetConnection((LPWSTR)lpLocalName, lpRemoteName, &Length);
        if (Error == WN_SUCCESS || Error == WN_MORE_DATA) {
            *lpnLength = Length;
            return Error;
        }
    }
    return WN_NOT_CONNECTED;
}

DWORD WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource, LPHANDLE lphEnum)
{
    if (lphEnum == nullptr)
        return WN_BAD_POINTER;
    *lphEnum = NULL;
    if (dwScope != RESOURCE_CONNECTED && dwScope != RESOURCE_GLOBALNET && dwScope != RESOURCE_CONTEXT)
        return WN_BAD_VALUE;
    bool Named = lpNetResource != nullptr && lpNetResource->lpProvider != nullptr && *lpNetResource->lpProvider;
    bool Remote = lpNetResource != nullptr && lpNetResource->lpRemoteName != nullptr &&
                  *lpNetResource->lpRemoteName;
    auto Enum = std::make_unique<RouterEnum>();
    // Stays if no provider passes the tests below; otherwise it ends as the last provider's
    // result, reported only when none opened.
    DWORD Last = WN_NO_NETWORK;
    for (Provider& P : Loaded()) {
        if (P.OpenEnum == nullptr || P.EnumResource == nullptr || P.CloseEnum == nullptr)
            continue;
        if (Named && !SameName(P.Name, lpNetResource->lpProvider))
            continue;
        HANDLE Handle = NULL;
        Last = P.OpenEnum(dwScope, dwType, dwUsage, lpNetResource, &Handle);
        if (Last != WN_SUCCESS)
            continue;
        Enum->Opened.push_back({&P, Handle});
        // A container's children come from the one provider that knows it.
        if (Remote && dwScope == RESOURCE_GLOBALNET)
            break;
    }
    if (Enum->Opened.empty())
        return Last;
    HANDLE Handle = Win32Handle_Insert(std::move(Enum));
    if (Handle == NULL)
        return WN_OUT_OF_MEMORY;
    *lphEnum = Handle;
    return WN_SUCCESS;
}

DWORD WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize)
{
    auto Enum = Win32Handle_GetAs<RouterEnum>(hEnum);
    if (Enum == nullptr)
        return WN_BAD_HANDLE;
    if (lpcCount == nullptr || lpBuffer == nullptr || lpBufferSize == nullptr)
        return WN_BAD_POINTER;
    // A provider may overwrite the count when it runs out, so the caller's number is restored for
    // the next one: asked for 1, an exhausted provider may leave 0, and its successor must again
    // be asked for 1.
    DWORD Wanted = *lpcCount;
    while (Enum->Current < Enum->Opened.size()) {
        auto& [P, Handle] = Enum->Opened[Enum->Current];
        *lpcCount = Wanted;
        DWORD Error = P->EnumResource(Handle, lpcCount, lpBuffer, lpBufferSize);
        // Anything but the end of a provider goes straight back to the caller. One call thus never
        // mixes two providers' entries, and after WN_MORE_DATA the next call asks the same
        // provider again.
        if (Error != WN_NO_MORE_ENTRIES)
            return Error;
        Enum->Current++;
    }
    *lpcCount = 0;
    return WN_NO_MORE_ENTRIES;
}

DWORD WNetCloseEnum(HANDLE hEnum)
{
    // Checked before closing, so that a handle that is not a router enumeration is refused and
    // left open.
    if (Win32Handle_GetAs<RouterEnum>(hEnum) == nullptr)
        return WN_BAD_HANDLE;
    Win32Handle_Close(hEnum);
    return WN_SUCCESS;
}

DWORD WNetGetUniversalNameW(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpBufferSize)
{
    if (lpLocalPath == nullptr || lpBufferSize == nullptr)
        return WN_BAD_POINTER;
    if (dwInfoLevel != UNIVERSAL_NAME_INFO_LEVEL && dwInfoLevel != REMOTE_NAME_INFO_LEVEL)
        return ERROR_INVALID_LEVEL;
    for (Provider& P : Loaded()) {
        if (P.GetUniversalName == nullptr)
            continue;
        DWORD Size = *lpBufferSize;
        DWORD Error = P.GetUniversalName(lpLocalPath, dwInfoLevel, lpBuffer, &Size);
        if (Error == WN_SUCCESS || Error == WN_MORE_DATA) {
            *lpBufferSize = Size;
            return Error;
        }
    }
    return WN_NOT_CONNECTED;
}

DWORD WNetGetUserW(LPCWSTR lpName, LPWSTR lpUserName, LPDWORD lpnLength)
{
    if (lpnLength == nullptr)
        return WN_BAD_POINTER;
    if (lpName != nullptr && *lpName != 0) {
        for (Provider& P : Loaded()) {
            if (P.GetUser == nullptr)
                continue;
            DWORD Length = *lpnLength;
            DWORD Error = P.GetUser((LPWSTR)lpName, lpUserName, &Length);
            // A success with an empty name counts as no answer, and the next provider is asked.
            if (Error == WN_MORE_DATA || (Error == WN_SUCCESS && lpUserName != nullptr && *lpUserName != 0)) {
                *lpnLength = Length;
                return Error;
            }
        }
        return WN_NOT_CONNECTED;
    }
    // Without a name: the user the process runs as.
    DWORD Length = *lpnLength;
    if (GetUserNameW(lpUserName, &Length))
        return WN_SUCCESS;
    *lpnLength = Length;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? WN_MORE_DATA : GetLastError();
}

DWORD WNetLogonNotify(PLUID lpLogonId, LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo,
                      LPCWSTR lpPreviousAuthentInfoType, LPVOID lpPreviousAuthentInfo, LPWSTR lpStationName,
                      LPVOID StationHandle)
{
    // Every provider with the entry point is told, whatever the others answered, and the first
    // failure is returned. Answers of 0, 5, 0 and 7 give 5; no providers at all give success.
    DWORD First = WN_SUCCESS;
    for (Provider& P : Loaded()) {
        if (P.LogonNotify == nullptr)
            continue;
        LPWSTR Script = nullptr;
        DWORD Error = P.LogonNotify(lpLogonId, lpAuthentInfoType, lpAuthentInfo, lpPreviousAuthentInfoType,
                                    lpPreviousAuthentInfo, lpStationName, StationHandle, &Script);
        // The script is neither run nor passed on, only freed, so a provider has to allocate it
        // with LocalAlloc.
        if (Script != nullptr)
            LocalFree(Script);
        if (First == WN_SUCCESS)
            First = Error;
    }
    return First;
}

DWORD WNetPasswordChangeNotify(LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo, LPCWSTR lpPreviousAuthentInfoType,
                               LPVOID lpPreviousAuthentInfo, LPWSTR lpStationName, LPVOID StationHandle,
                               DWORD dwChangeInfo)
{
    // As in WNetLogonNotify, a failure does not keep later providers from hearing of the change.
    DWORD First = WN_SUCCESS;
    for (Provider& P : Loaded()) {
        if (P.PasswordChangeNotify == nullptr)
            continue;
        DWORD Error = P.PasswordChangeNotify(lpAuthentInfoType, lpAuthentInfo, lpPreviousAuthentInfoType,
                                             lpPreviousAuthentInfo, lpStationName, StationHandle, dwChangeInfo);
        if (First == WN_SUCCESS)
            First = Error;
    }
    return First;
}
