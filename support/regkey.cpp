/*
 * Wraps a registry key that is opened when first needed: queries go through Open, writes through
 * Create, and both keep a handle that already serves them. The string queries build on QueryString
 * and the number queries on QueryValue, differing in what they do when the value is missing. The
 * derived classes add a memory block released on Close and a path built from a short sub-key name.
 * Each destructor closes its own level, so Close has to bear being called repeatedly.
 */
#include "support/regkey.h"

namespace {
const WCHAR ClientKeyName[] = u"Pelam\\Lumavault Client";
const WCHAR ClientPathFormat[] = u"Software\\%s\\%s";
const WCHAR ClientKeyPath[] = u"Software\\Pelam\\Lumavault Client";
const WCHAR MakerKeyPath[] = u"Software\\Pelam";
}

RegistryKey::RegistryKey(HKEY root, const WCHAR* path) : m_root(root), m_key(NULL), m_path(path), m_disposition(0), m_writable(false)
{
}

RegistryKey::~RegistryKey() { RegistryKey::Close(); }

LSTATUS RegistryKey::Open(REGSAM access)
{
    // A key already open is kept as it is; the access asked for matters only for the first open
    // after construction or Close.
    if (m_key != NULL)
        return ERROR_SUCCESS;
    LSTATUS Result = RegOpenKeyExW(m_root, m_path, 0, access, &m_key);
    // KEY_WRITE contains KEY_SET_VALUE and so marks the handle writable, while KEY_READ does not.
    m_writable = Result == ERROR_SUCCESS && (access & KEY_SET_VALUE) == KEY_SET_VALUE;
    return Result;
}

LSTATUS RegistryKey::Create()
{
    if (m_key != NULL && m_writable)
        return ERROR_SUCCESS;
    // A handle held for reading would take no write: trade it for one that does.
    Close();
    // Read access is asked for as well, so that later queries can use the same handle.
    LSTATUS Result =
        RegCreateKeyExW(m_root, m_path, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_READ, NULL, &m_key, &m_disposition);
    m_writable = Result == ERROR_SUCCESS;
    return Result;
}

LSTATUS RegistryKey::Close()
{
    if (m_key == NULL)
        return ERROR_SUCCESS;
    LSTATUS Result = RegCloseKey(m_key);
    // Cleared even when closing fails, so the next Close, such as the one from a base destructor,
    // finds nothing to do.
    m_key = NULL;
    return Result;
}

LSTATUS RegistryKey::QueryString(const WCHAR* valueName, DWORD capacity, WCHAR* buffer)
{
    if (buffer == NULL || capacity == 0)
        return ERROR_INVALID_PARAMETER;
    // Emptied before the open, so a key that cannot be opened also leaves an empty text.
    buffer[0] = 0;
    LSTATUS Result = Open(KEY_READ);
    if (Result != ERROR_SUCCESS)
        return Result;
    DWORD Type = REG_NONE;
    DWORD Bytes = capacity * (DWORD)sizeof(WCHAR);
    Result = RegQueryValueExW(m_key, valueName, NULL, &Type, (LPBYTE)buffer, &Bytes);
    if (Result != ERROR_SUCCESS) {
        buffer[0] = 0;
        return Result;
    }
    // The store keeps whatever terminator the writer counted: end the text
    // after the data read, or at the buffer's last character.
    DWORD Chars = Bytes / (DWORD)sizeof(WCHAR);
    // With capacity 4, "abc" stored without a terminator gives 6 bytes and Chars 3; stored with
    // one it gives 8 bytes and Chars 4. Both end at buffer[3].
    buffer[Chars < capacity ? Chars : capacity - 1] = 0;
    if (Type == REG_EXPAND_SZ) {
        // The expansion may not read and write the same buffer, so it works from a copy.
        WCHAR* Raw = _wcsdup(buffer);
        if (Raw == NULL) {
            buffer[0] = 0;
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        DWORD Needed = ExpandEnvironmentStringsW(Raw, buffer, capacity);
        free(Raw);
        // Needed counts the terminator, so a result equal to capacity still fits.
        if (Needed == 0 || Needed > capacity) {
            buffer[0] = 0;
            return Needed == 0 ? GetLastError() : ERROR_MORE_DATA;
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS RegistryKey::QueryStringOrEmpty(const WCHAR* valueName, DWORD capacity, WCHAR* buffer)
{
    LSTATUS Result = QueryString(valueName, capacity, buffer);
    // A NULL buffer or zero capacity cannot reach the memset, since QueryString answers those with
    // a different error. A missing key gives this error just as a missing value does.
    if (Result == ERROR_FILE_NOT_FOUND)
        memset(buffer, 0, capacity * sizeof(WCHAR));
    return Result;
}

LSTATUS RegistryKey::QueryStringDefault(WCHAR* buffer, DWORD capacity, const WCHAR* valueName,
                                        const WCHAR* defaultText)
{
    LSTATUS Result = QueryString(valueName, capacity, buffer);
    // The error is still returned after the default is filled in, which lets the caller tell a
    // default from a stored value.
    if (Result == ERROR_FILE_NOT_FOUND && buffer != NULL && capacity != 0) {
        if (defaultText != NULL) {
            // A default longer than capacity - 1 characters is cut, keeping room for the
            // terminator.
            SIZE_T Length = wcsnlen(defaultText, capacity - 1);
            memcpy(buffer, defaultText, Length * sizeof(WCHAR));
            buffer[Length] = 0;
        } else {
            memset(buffer, 0, capacity * sizeof(WCHAR));
        }
    }
    return Result;
}

void RegistryKey::SetString(const WCHAR* text, const WCHAR* valueName)
{
    if (Create() != ERROR_SUCCESS)
        return;
    // NULL is stored as an empty text. The byte count takes in the terminator, so "ab" is written
    // as 6 bytes.
    const WCHAR* Text = text != NULL ? text : u"";
    RegSetValueExW(m_key, valueName, 0, REG_SZ, (const BYTE*)Text, (DWORD)((wcslen(Text) + 1) * sizeof(WCHAR)));
}

LSTATUS RegistryKey::QueryValue(const WCHAR* valueName, DWORD* out)
{
    *out = 0;
    LSTATUS Result = Open(KEY_READ);
    if (Result != ERROR_SUCCESS)
        return Result;
    DWORD Type = REG_NONE;
    DWORD Bytes = sizeof(DWORD);
    Result = RegQueryValueExW(m_key, valueName, NULL, &Type, (LPBYTE)out, &Bytes);
    // A value larger than a DWORD fails with ERROR_MORE_DATA but still reports its type, so
    // another type gives the same answer whatever its size.
    if ((Result == ERROR_SUCCESS || Result == ERROR_MORE_DATA) && Type != REG_DWORD) {
        *out = 0;
        return ERROR_INVALID_PARAMETER;
    }
    if (Result != ERROR_SUCCESS)
        *out = 0;
    return Result;
}

DWORD RegistryKey::QueryDword(const WCHAR* valueName, DWORD defaultValue)
{
    DWORD Value;
    return QueryValue(valueName, &Value) == ERROR_SUCCESS ? Value : defaultValue;
}

void RegistryKey::SetDword(const WCHAR* valueName, DWORD value)
{
    if (Create() != ERROR_SUCCESS)
        return;
    RegSetValueExW(m_key, valueName, 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
}

LSTATUS RegistryKey::FindDwordValueByPrefix(const WCHAR* prefix, DWORD* data)
{
    *data = 0;
    LSTATUS Result = Open(KEY_QUERY_VALUE);
    if (Result != ERROR_SUCCESS)
        return Result;
    SIZE_T PrefixLength = wcslen(prefix);
    for (DWORD Index = 0; Index < 128; Index++) {
        // The enumeration overwrites both sizes, so they are set afresh on each pass.
        WCHAR Name[256];
        DWORD NameLength = 256;
        DWORD Type = REG_NONE;
        DWORD Value = 0;
        DWORD Bytes = sizeof Value;
        Result = RegEnumValueW(m_key, Index, Name, &NameLength, NULL, &Type, (LPBYTE)&Value, &Bytes);
        // A value too large for the buffers is skipped, but its index still counts towards the
        // 128.
        if (Result == ERROR_MORE_DATA)
            continue;
        // Running out of values ends here too, with ERROR_NO_MORE_ITEMS and data 0.
        if (Result != ERROR_SUCCESS)
            return Result;
        SIZE_T Shorter = NameLength < PrefixLength ? NameLength : PrefixLength;
        if (Type == REG_DWORD && _wcsnicmp(Name, prefix, Shorter) == 0) {
            *data = Value;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SUCCESS;
}

RegistryKey2::~RegistryKey2() { RegistryKey2::Close(); }

LSTATUS RegistryKey2::Close()
{
    if (m_globalBlock != NULL)
        GlobalFree(m_globalBlock);
    m_globalBlock = NULL;
    return RegistryKey::Close();
}

LVClientRegistryKey::LVClientRegistryKey(const WCHAR* subKeyName, LvsupCore& core) : RegistryKey2(core.UserRootKey, NULL)
{
    // The path is set here and not passed to the base, because m_pathHolder, which owns the built
    // text, is constructed only after the base.
    if (subKeyName != NULL)
        m_path = LVClientRegistryKey::BuildPath(subKeyName);
}

LVClientRegistryKey::LVClientRegistryKey(const WCHAR* subKeyName) : LVClientRegistryKey(subKeyName, LvsupModuleCore) {}

LVClientRegistryKey::~LVClientRegistryKey() { LVClientRegistryKey::Close(); }

const WCHAR* LVClientRegistryKey::BuildPath(const WCHAR* subKeyName)
{
    if (subKeyName[0] == u'.') {
        if (wcscmp(subKeyName, u"..") == 0)
            return ClientKeyPath;
        if (wcscmp(subKeyName, u"..\\..") == 0)
            return MakerKeyPath;
        return u"";
    }
    // The two "%s" marks are counted although they are replaced, which leaves 4 characters spare:
    // "Foo" gets 40 and needs 36.
    SIZE_T Chars = wcslen(ClientPathFormat) + wcslen(ClientKeyName) + wcslen(subKeyName) + 1;
    WCHAR* Block = (WCHAR*)GlobalAlloc(GPTR, Chars * sizeof(WCHAR));
    if (Block == NULL)
        return u"";
    _snwprintf(Block, Chars, ClientPathFormat, ClientKeyName, subKeyName);
    m_pathHolder.Attach(Block);
    return m_pathHolder.GetText();
}

LSTATUS LVClientRegistryKey::Close() { return RegistryKey2::Close(); }
