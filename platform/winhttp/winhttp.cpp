/*
 * Fills the caller's proxy settings from the user's registry values; a missing key, a missing
 * value or one of another type reads as not set rather than as an error.
 */
#include "winhttp.h"

#include "win32/win32int.h"

namespace {
const char16_t* const SettingsKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

LPWSTR ReadText(HKEY Key, LPCWSTR Name)
{
    WCHAR Text[2048];
    // Size holds back one WCHAR, so the terminator written below fits even when the data fills the
    // rest: 4094 bytes read put it at Text[2047], the last element.
    DWORD Size = sizeof Text - sizeof(WCHAR), Type = 0;
    if (RegQueryValueExW(Key, Name, nullptr, &Type, (LPBYTE)Text, &Size) != ERROR_SUCCESS || Type != REG_SZ)
        return nullptr;
    Text[Size / sizeof(WCHAR)] = 0;
    size_t Bytes = (wcslen(Text) + 1) * sizeof(WCHAR);
    if (Bytes == sizeof(WCHAR))
        return nullptr;
    auto* Out = (LPWSTR)GlobalAlloc(GMEM_FIXED, Bytes);
    if (Out != nullptr)
        memcpy(Out, Text, Bytes);
    return Out;
}

DWORD ReadNumber(HKEY Key, LPCWSTR Name)
{
    DWORD Value = 0, Size = sizeof Value, Type = 0;
    if (RegQueryValueExW(Key, Name, nullptr, &Type, (LPBYTE)&Value, &Size) != ERROR_SUCCESS || Type != REG_DWORD)
        return 0;
    return Value;
}
}

extern "C" BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* pProxyConfig)
{
    if (pProxyConfig == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    memset(pProxyConfig, 0, sizeof *pProxyConfig);
    HKEY Key;
    // Without the key the call still succeeds, and the caller gets the fields as zeroed above.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsKey, 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
        return TRUE;
    pProxyConfig->fAutoDetect = ReadNumber(Key, u"AutoDetect") != 0;
    pProxyConfig->lpszAutoConfigUrl = ReadText(Key, u"AutoConfigURL");
    if (ReadNumber(Key, u"ProxyEnable") != 0) {
        pProxyConfig->lpszProxy = ReadText(Key, u"ProxyServer");
        pProxyConfig->lpszProxyBypass = ReadText(Key, u"ProxyOverride");
    }
    RegCloseKey(Key);
    return TRUE;
}
