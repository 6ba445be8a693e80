// Class id and interface id texts, ProgIDs and the per-thread COM
// initialisation count.
#include "com.h"
#include "comint.h"

#include <string>

namespace {
// Converts class and interface ids between text and binary, looks up ProgIDs in the registry, and
// counts COM initialisations per thread. Text is parsed by ParseGuid on top of ReadHex and
// HexDigit; registry lookups go through Com_QueryClassString, which opens a class key, reads one
// string and closes the key. Parsers fill a local GUID first, so a caller's id is written only on
// success. Texts returned through LPOLESTR come from CoTaskMemAlloc and belong to the caller.
int HexDigit(WCHAR C)
{
    if (C >= u'0' && C <= u'9')
        return C - u'0';
    if (C >= u'a' && C <= u'f')
        return C - u'a' + 10;
    if (C >= u'A' && C <= u'F')
        return C - u'A' + 10;
    return -1;
}

// Count hexadecimal digits at Text into Value; false on any other character.
bool ReadHex(const WCHAR* Text, int Count, uint64_t& Value)
{
    Value = 0;
    for (int i = 0; i < Count; i++) {
        int D = HexDigit(Text[i]);
        if (D < 0)
            return false;
        // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 1 << 4 | 15 = 31.
        // Callers ask for at most 8 digits, well within 64 bits.
        Value = Value << 4 | (uint64_t)D;
    }
    return true;
}

bool ParseGuid(LPCOLESTR Text, GUID& Guid)
{
    // The length is tested before any fixed index is read. The 38 characters are two braces, four
    // hyphens and 32 digits, with the hyphens at 9, 14, 19 and 24.
    if (Text == NULL || wcslen(Text) != 38 || Text[0] != u'{' || Text[37] != u'}' || Text[9] != u'-' ||
        Text[14] != u'-' || Text[19] != u'-' || Text[24] != u'-')
        return false;
    uint64_t V;
    if (!ReadHex(Text + 1, 8, V))
        return false;
    Guid.Data1 = (ULONG)V;
    if (!ReadHex(Text + 10, 4, V))
        return false;
    Guid.Data2 = (USHORT)V;
    if (!ReadHex(Text + 15, 4, V))
        return false;
    Guid.Data3 = (USHORT)V;
    // Start of each byte's two digits. The step from 22 to 25 skips the hyphen at 24.
    static const int Offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; i++) {
        if (!ReadHex(Text + Offsets[i], 2, V))
            return false;
        Guid.Data4[i] = (UCHAR)V;
    }
    return true;
}

HRESULT GuidText(const GUID& Guid, LPOLESTR* Out)
{
    if (Out == NULL)
        return E_INVALIDARG;
    *Out = (LPOLESTR)CoTaskMemAlloc(39 * sizeof(WCHAR));
    if (*Out == NULL)
        return E_OUTOFMEMORY;
    // 39 is the 38 characters of the text plus its terminator.
    StringFromGUID2(Guid, *Out, 39);
    return S_OK;
}

// The initialisations of this thread: the model of the first and their count.
thread_local DWORD InitModel = 0;
// InitModel has meaning only while this is above zero; at zero the thread may choose either model
// again.
thread_local ULONG InitCount = 0;
}

// Tries the user's own classes first, so an entry there wins over the merged view. On success the
// caller must close Key.
LSTATUS Com_OpenClassKey(const std::u16string& SubKey, HKEY* Key)
{
    std::u16string User = u"Software\\Classes\\" + SubKey;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, User.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, Key) ==
        ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, SubKey.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, Key);
}

bool Com_QueryString(HKEY Key, LPCWSTR Name, std::u16string& Text)
{
    DWORD Type = REG_NONE, Bytes = 0;
    // The first call passes no buffer and only learns the type and size in bytes. Text stays
    // untouched on every failure.
    if (RegQueryValueExW(Key, Name, NULL, &Type, NULL, &Bytes) != ERROR_SUCCESS ||
        (Type != REG_SZ && Type != REG_EXPAND_SZ))
        return false;
    // Stored strings need not end in a terminator, so one zeroed unit is added: 10 bytes give 6
    // units, of which the read can fill 5.
    std::u16string Raw(Bytes / sizeof(WCHAR) + 1, u'\0');
    if (RegQueryValueExW(Key, Name, NULL, &Type, (LPBYTE)Raw.data(), &Bytes) != ERROR_SUCCESS)
        return false;
    // Cuts the string at its first terminator, dropping the padding and any stored terminator from
    // its length.
    Raw.resize(wcslen(Raw.c_str()));
    if (Type == REG_EXPAND_SZ) {
        // Called without a buffer, this returns the size needed in characters, terminator
        // included.
        DWORD Needed = ExpandEnvironmentStringsW(Raw.c_str(), NULL, 0);
        std::u16string Expanded(Needed, u'\0');
        ExpandEnvironmentStringsW(Raw.c_str(), Expanded.data(), Needed);
        Expanded.resize(wcslen(Expanded.c_str()));
        Raw = Expanded;
    }
    Text = Raw;
    return true;
}

// A NULL Name reads the key's default value, which is where the ProgID and CLSID links are kept.
bool Com_QueryClassString(const std::u16string& SubKey, LPCWSTR Name, std::u16string& Text)
{
    HKEY Key;
    if (Com_OpenClassKey(SubKey, &Key) != ERROR_SUCCESS)
        return false;
    bool Found = Com_QueryString(Key, Name, Text);
    RegCloseKey(Key);
    return Found;
}

std::u16string Com_GuidText(const GUID& Guid)
{
    WCHAR Text[39];
    StringFromGUID2(Guid, Text, 39);
    return Text;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid)
{
    if (lpiid == NULL)
        return E_INVALIDARG;
    GUID Guid;
    if (!ParseGuid(lpsz, Guid))
        return E_INVALIDARG;
    *lpiid = Guid;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid)
{
    if (pclsid == NULL)
        return E_INVALIDARG;
    // An opening brace commits the text to being a class id; anything else, NULL included, is left
    // to CLSIDFromProgID to look up or reject.
    if (lpsz != NULL && lpsz[0] == u'{') {
        GUID Guid;
        if (!ParseGuid(lpsz, Guid))
            return CO_E_CLASSSTRING;
        *pclsid = Guid;
        return S_OK;
    }
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return GuidText(rclsid, lplpsz); }

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return GuidText(rclsid, lplpsz); }

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid)
{
    if (lpszProgID == NULL || lpclsid == NULL)
        return E_INVALIDARG;
    // A ProgID names one key; a path would reach other keys.
    if (lpszProgID[0] == 0 || wcschr(lpszProgID, u'\\') != NULL)
        return CO_E_CLASSSTRING;
    std::u16string Text;
    GUID Guid;
    if (!Com_QueryClassString(std::u16string(lpszProgID) + u"\\CLSID", NULL, Text) || !ParseGuid(Text.c_str(), Guid))
        return CO_E_CLASSSTRING;
    *lpclsid = Guid;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == NULL)
        return E_INVALIDARG;
    *lplpszProgID = NULL;
    std::u16string Text;
    if (!Com_QueryClassString(u"CLSID\\" + Com_GuidText(clsid) + u"\\ProgID", NULL, Text) || Text.empty())
        return REGDB_E_CLASSNOTREG;
    *lplpszProgID = (LPOLESTR)CoTaskMemAlloc((Text.size() + 1) * sizeof(WCHAR));
    if (*lplpszProgID == NULL)
        return E_OUTOFMEMORY;
    memcpy(*lplpszProgID, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    // Only the apartment bit counts as the model, so calls differing in other flags still agree.
    DWORD Model = dwCoInit & COINIT_APARTMENTTHREADED;
    // A refused call is not counted, so it must not be paired with CoUninitialize.
    if (InitCount != 0 && InitModel != Model)
        return RPC_E_CHANGED_MODE;
    InitModel = Model;
    // The old count decides the result: the first call returns S_OK, nested ones S_FALSE, and both
    // need a matching CoUninitialize.
    return InitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (InitCount != 0)
        InitCount--;
}
