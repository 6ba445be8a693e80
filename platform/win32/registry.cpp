// Reg* calls: a thin layer over the registry store shared with the kernel.
// A key handle holds the store's key; the predefined keys name the hives.
#include "win32int.h"

#include "nt/nttest.h"
#include "registry/regstore.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr REGSAM Wow64Flags = 0x0300;    // KEY_WOW64_64KEY | KEY_WOW64_32KEY: one view here

// What a key handle stands for: the store's key together with the access it was opened with.
struct RegKeyObject : Win32Object {
    plvreg::Key Key;
};

// The predefined keys known here. Resolve looks up any other value as an ordinary handle.
bool IsPredefined(HKEY Key)
{
    return Key == HKEY_CLASSES_ROOT || Key == HKEY_CURRENT_USER || Key == HKEY_LOCAL_MACHINE;
}

std::u16string PredefinedPath(HKEY Key)
{
    if (Key == HKEY_LOCAL_MACHINE)
        return u"\\Registry\\Machine";
    if (Key == HKEY_CLASSES_ROOT)
        return u"\\Registry\\Machine\\Software\\Classes";
    // The current user's hive is found by the caller's uid: 1000 gives
    // \Registry\User\S-1-5-21-0-0-0-1000. The text is plain ASCII, so it can be widened character
    // by character.
    std::string Sid = "\\Registry\\User\\S-1-5-21-0-0-0-" + std::to_string(Win32_CallerUid());
    return std::u16string(Sid.begin(), Sid.end());
}

// Predefined keys that RegOverridePredefKey sent elsewhere, process-wide.
struct Override {
    HKEY Predefined;
    plvreg::Key Key;
};
std::mutex OverridesLock;
// Guarded by OverridesLock. There is at most one entry for a predefined key, as
// RegOverridePredefKey erases the old one first.
std::vector<Override> Overrides;

void ResetOverrides()
{
    std::lock_guard<std::mutex> Guard(OverridesLock);
    Overrides.clear();
}
// Registers the reset during static initialization; the comma expression only gives the call a
// value to initialize with.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetOverrides), true);

// Returns a copy, so the caller can use the key after the lock is gone.
std::optional<plvreg::Key> OverrideOf(HKEY Key)
{
    std::lock_guard<std::mutex> Guard(OverridesLock);
    for (const Override& O : Overrides)
        if (O.Predefined == Key)
            return O.Key;
    return std::nullopt;
}

// Where a call on (Key, SubKey) goes: a full path from the hive, or a path
// relative to an open key (then Base is set).
struct Target {
    std::shared_ptr<RegKeyObject> Base;
    std::u16string Path;
};

// Turns (Key, SubKey) into a place in the store without opening it. HKEY_LOCAL_MACHINE with
// Software\X gives the full path \Registry\Machine\Software\X and no Base, while a handle gives
// its object as Base and Software\X as the path.
LSTATUS Resolve(HKEY Key, LPCWSTR SubKey, Target& T)
{
    std::u16string_view Sub = SubKey != NULL ? SubKey : u"";
    // A sub-key is relative to its key, so a leading backslash is refused.
    if (!Sub.empty() && Sub[0] == u'\\')
        return ERROR_BAD_PATHNAME;
    if (IsPredefined(Key)) {
        if (std::optional<plvreg::Key> Other = OverrideOf(Key)) {
            // An overridden key acts like an open handle, so it gets a temporary object of its own
            // as Base.
            T.Base = std::make_shared<RegKeyObject>();
            T.Base->Key = *Other;
            T.Path = Sub;
            return ERROR_SUCCESS;
        }
        T.Path = PredefinedPath(Key);
        if (!Sub.empty())
            T.Path += u"\\" + std::u16string(Sub);
        return ERROR_SUCCESS;
    }
    // The shared_ptr keeps the key object alive for this call even if another thread closes the
    // handle.
    T.Base = Win32Handle_GetAs<RegKeyObject>(Key);
    if (T.Base == nullptr)
        return ERROR_INVALID_HANDLE;
    T.Path = Sub;
    return ERROR_SUCCESS;
}

LSTATUS Error(plvreg::Status Status) { return (LSTATUS)Win32_ErrorFromStatus(Status); }

// The handle table takes over the object. Result is written only on success.
LSTATUS MakeHandle(const plvreg::Key& Key, PHKEY Result)
{
    auto Object = std::make_unique<RegKeyObject>();
    Object->Key = Key;
    HANDLE Handle = Win32Handle_Insert(std::move(Object));
    if (Handle == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    *Result = (HKEY)Handle;
    return ERROR_SUCCESS;
}

// Opens (Key, SubKey) for one call; a handle's own key when SubKey is empty.
LSTATUS OpenFor(HKEY Key, LPCWSTR SubKey, REGSAM Access, plvreg::Key& Out)
{
    Target T;
    LSTATUS Result = Resolve(Key, SubKey, T);
    if (Result != ERROR_SUCCESS)
        return Result;
    // Every requested right must be among those the handle has: one opened with KEY_QUERY_VALUE
    // alone fails a call that needs KEY_SET_VALUE. An Access of 0 passes with any handle.
    if (T.Base != nullptr && T.Path.empty()) {
        // A handle's own key with the rights it was opened with.
        if ((T.Base->Key.access & Access) != Access)
            return ERROR_ACCESS_DENIED;
        Out = T.Base->Key;
        return ERROR_SUCCESS;
    }
    // All other targets, predefined keys among them, are opened anew for each call with just the
    // rights that call needs.
    return Error(plvreg::OpenKey(T.Base != nullptr ? &T.Base->Key : nullptr, T.Path, Access, Win32_CallerUid(), Out));
}

LSTATUS CopyData(const plvreg::Value& Value, LPDWORD Type, LPBYTE Data, LPDWORD DataSize)
{
    if (Type != NULL)
        *Type = Value.type;
    DWORD Size = (DWORD)Value.data.size();
    // Without a size pointer the caller can ask for the type alone.
    if (DataSize == NULL)
        return Data != NULL ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (Data == NULL) {
        *DataSize = Size;
        return ERROR_SUCCESS;
    }
    // The caller's room is read before the real size overwrites it. For 12 bytes of data and room
    // for 8, the caller gets ERROR_MORE_DATA with 12 in DataSize, and Data is left as it was.
    DWORD Room = *DataSize;
    *DataSize = Size;
    if (Room < Size)
        return ERROR_MORE_DATA;
    if (Size != 0)
        memcpy(Data, Value.data.data(), Size);
    return ERROR_SUCCESS;
}
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    if (phkResult == NULL)
        return ERROR_INVALID_PARAMETER;
    *phkResult = NULL;
    // OpenFor is not used here: even for an empty path the store is asked, so a key can be
    // requested with other rights than the given handle has.
    Target T;
    LSTATUS Result = Resolve(hKey, lpSubKey, T);
    if (Result != ERROR_SUCCESS)
        return Result;
    plvreg::Key Key;
    plvreg::Status S = plvreg::OpenKey(T.Base != nullptr ? &T.Base->Key : nullptr, T.Path, samDesired & ~Wow64Flags,
                                       Win32_CallerUid(), Key);
    if (S != STATUS_SUCCESS)
        return Error(S);
    return MakeHandle(Key, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition)
{
    // Non-volatile is the one option accepted. The class and the security attributes are not used.
    if (phkResult == NULL || Reserved != 0 || dwOptions != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    *phkResult = NULL;
    Target T;
    LSTATUS Result = Resolve(hKey, lpSubKey, T);
    if (Result != ERROR_SUCCESS)
        return Result;
    plvreg::Key Key;
    bool Created = false;
    plvreg::Status S = plvreg::CreateKey(T.Base != nullptr ? &T.Base->Key : nullptr, T.Path, samDesired & ~Wow64Flags,
                                         Win32_CallerUid(), true, Key, Created);
    if (S != STATUS_SUCCESS)
        return Error(S);
    Result = MakeHandle(Key, phkResult);
    // Set only once the caller really has a handle.
    if (Result == ERROR_SUCCESS && lpdwDisposition != NULL)
        *lpdwDisposition = Created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return Result;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved != NULL || (lpData != NULL && lpcbData == NULL))
        return ERROR_INVALID_PARAMETER;
    plvreg::Key Key;
    LSTATUS Result = OpenFor(hKey, NULL, KEY_QUERY_VALUE, Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    plvreg::Value Value;
    plvreg::Status S = plvreg::QueryValue(Key, lpValueName != NULL ? lpValueName : u"", Value);
    if (S != STATUS_SUCCESS)
        return Error(S);
    return CopyData(Value, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    // A null pointer is accepted only together with a length of 0.
    if (Reserved != 0 || (lpData == NULL && cbData != 0))
        return ERROR_INVALID_PARAMETER;
    plvreg::Key Key;
    LSTATUS Result = OpenFor(hKey, NULL, KEY_SET_VALUE, Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    return Error(plvreg::SetValue(Key, lpValueName != NULL ? lpValueName : u"", dwType, lpData, cbData));
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpValueName == NULL || lpcchValueName == NULL || lpReserved != NULL || (lpData != NULL && lpcbData == NULL))
        return ERROR_INVALID_PARAMETER;
    plvreg::Key Key;
    LSTATUS Result = OpenFor(hKey, NULL, KEY_QUERY_VALUE, Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    plvreg::Value Value;
    plvreg::Status S = plvreg::EnumerateValue(Key, dwIndex, Value);
    if (S != STATUS_SUCCESS)
        return Error(S);
    // The count includes the terminator on the way in: a name of 5 characters needs 6, so 5 is too
    // few. The caller's count is then left unchanged.
    if (*lpcchValueName <= Value.name.size())
        return ERROR_MORE_DATA;
    memcpy(lpValueName, Value.name.c_str(), (Value.name.size() + 1) * sizeof(WCHAR));
    *lpcchValueName = (DWORD)Value.name.size();
    // The name and its length, now without the terminator, are already written if the data turns
    // out not to fit.
    return CopyData(Value, lpType, lpData, lpcbData);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    plvreg::Key Key;
    LSTATUS Result = OpenFor(hKey, NULL, KEY_SET_VALUE, Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    return Error(plvreg::DeleteValue(Key, lpValueName != NULL ? lpValueName : u""));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey == NULL)
        return ERROR_INVALID_PARAMETER;
    plvreg::Key Key;
    // An empty sub-key with an open handle means the handle's own key, which must then have been
    // opened with DELETE.
    LSTATUS Result = OpenFor(hKey, lpSubKey, DELETE, Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    return Error(plvreg::DeleteKey(Key));
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // Predefined keys have no entry in the handle table, so closing one succeeds and does nothing.
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    // The type is tested first, so a handle of another kind is not closed through this call.
    if (Win32Handle_GetAs<RegKeyObject>(hKey) == nullptr || !Win32Handle_Close(hKey))
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (lpName == NULL || lpcchName == NULL || lpReserved != NULL || (lpClass != NULL && lpcchClass == NULL))
        return ERROR_INVALID_PARAMETER;
    plvreg::Key Key;
    LSTATUS Result = OpenFor(hKey, NULL, KEY_ENUMERATE_SUB_KEYS, Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    plvreg::SubkeyInfo Info;
    plvreg::Status S = plvreg::EnumerateKey(Key, dwIndex, Info);
    if (S != STATUS_SUCCESS)
        return Error(S);
    // As in RegEnumValueW, the count must leave room for the terminator.
    if (*lpcchName <= Info.name.size())
        return ERROR_MORE_DATA;
    memcpy(lpName, Info.name.c_str(), (Info.name.size() + 1) * sizeof(WCHAR));
    *lpcchName = (DWORD)Info.name.size();
    if (lpClass != NULL) {
        // The class is reported as empty, which still takes one character for the terminator.
        if (*lpcchClass == 0)
            return ERROR_MORE_DATA;
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime != NULL) {
        // Splits the 64-bit time into its lower and upper 32 bits.
        lpftLastWriteTime->dwLowDateTime = (DWORD)(uint64_t)Info.lastWriteTime;
        lpftLastWriteTime->dwHighDateTime = (DWORD)((uint64_t)Info.lastWriteTime >> 32);
    }
    return ERROR_SUCCESS;
}

namespace {
// Deletes every sub-key of Key, deepest first.
LSTATUS DeleteSubkeys(const plvreg::Key& Key)
{
    for (;;) {
        plvreg::SubkeyInfo Info;
        // Index 0 each time, as a deletion moves the rest down: after deleting the first of A, B,
        // C, index 1 would be C and B would be missed. A failure has to end the loop, or the same
        // child would come up forever; what was deleted before stays deleted.
        plvreg::Status S = plvreg::EnumerateKey(Key, 0, Info);
        if (S == STATUS_NO_MORE_ENTRIES)
            return ERROR_SUCCESS;
        if (S != STATUS_SUCCESS)
            return Error(S);
        plvreg::Key Child;
        S = plvreg::OpenKey(&Key, Info.name, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, Win32_CallerUid(),
                            Child);
        if (S != STATUS_SUCCESS)
            return Error(S);
        LSTATUS Result = DeleteSubkeys(Child);
        if (Result != ERROR_SUCCESS)
            return Result;
        S = plvreg::DeleteKey(Child);
        if (S != STATUS_SUCCESS)
            return Error(S);
    }
}
}

LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey)
{
    // A null sub-key makes RegDeleteTreeW empty the key itself, so it is refused here.
    if (pszSubKey == NULL || pszSubKey[0] == 0)
        return ERROR_INVALID_PARAMETER;
    return RegDeleteTreeW(hKey, pszSubKey);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    plvreg::Key Key;
    // With a sub-key given, that key goes too and needs DELETE. With NULL the key stays and only
    // its contents go, which needs KEY_SET_VALUE for deleting the values.
    LSTATUS Result =
        OpenFor(hKey, lpSubKey, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (lpSubKey != NULL ? DELETE : KEY_SET_VALUE),
                Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    Result = DeleteSubkeys(Key);
    if (Result != ERROR_SUCCESS)
        return Result;
    if (lpSubKey != NULL)
        return Error(plvreg::DeleteKey(Key));
    // Values are removed from index 0 for the same reason as the sub-keys.
    for (;;) {
        plvreg::Value Value;
        plvreg::Status S = plvreg::EnumerateValue(Key, 0, Value);
        if (S == STATUS_NO_MORE_ENTRIES)
            return ERROR_SUCCESS;
        if (S != STATUS_SUCCESS)
            return Error(S);
        S = plvreg::DeleteValue(Key, Value.name);
        if (S != STATUS_SUCCESS)
            return Error(S);
    }
}

LSTATUS RegOverridePredefKey(HKEY hKey, HKEY hNewHKey)
{
    if (!IsPredefined(hKey))
        return ERROR_INVALID_HANDLE;
    // Stays unset when hNewHKey is NULL, and the call then only removes the override.
    std::optional<plvreg::Key> NewKey;
    if (hNewHKey != NULL) {
        if (IsPredefined(hNewHKey)) {
            plvreg::Key Key;
            // Goes through an override in force for hNewHKey, so the key is settled now and later
            // changes to that override don't affect it.
            LSTATUS Result = OpenFor(hNewHKey, NULL, 0, Key);
            if (Result != ERROR_SUCCESS)
                return Result;
            NewKey = Key;
        } else {
            auto Object = Win32Handle_GetAs<RegKeyObject>(hNewHKey);
            if (Object == nullptr)
                return ERROR_INVALID_HANDLE;
            // The store's key is copied, so the override still works after the caller closes
            // hNewHKey.
            NewKey = Object->Key;
        }
    }
    // Locked only now, because OpenFor above reaches OverrideOf, which takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> Guard(OverridesLock);
    std::erase_if(Overrides, [hKey](const Override& O) { return O.Predefined == hKey; });
    if (NewKey)
        Overrides.push_back({hKey, *NewKey});
    return ERROR_SUCCESS;
}
