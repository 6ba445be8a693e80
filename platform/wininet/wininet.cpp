/*
 * Serves WinINet's cookie and option calls, and answers the session and HTTP calls with
 * ERROR_CALL_NOT_IMPLEMENTED. The cookie calls check their pointers, hand the work to the jar as
 * an HTTP caller and turn its error codes into BOOL results. Options are stored per user as binary
 * registry values, opened afresh by each call, so a set and a later query share nothing in memory.
 * The proxy option takes a detour: its record holds pointers, so it is flattened before it is
 * stored and rebuilt in the caller's buffer when read.
 */
#include "wininet.h"

#include "cookiejar.h"

#include "win32/win32int.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char16_t* const OptionKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Options";

using Text = std::u16string;

// Null stands for any failure, the status being dropped, so each caller picks its own error. The
// caller closes the key. Without Create, a missing key stays missing, so a query leaves nothing
// behind.
HKEY OpenKey(const char16_t* Path, bool Create)
{
    HKEY Key = nullptr;
    LSTATUS Status = Create ? RegCreateKeyExW(HKEY_CURRENT_USER, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key,
                                              nullptr)
                            : RegOpenKeyExW(HKEY_CURRENT_USER, Path, 0, KEY_ALL_ACCESS, &Key);
    return Status == ERROR_SUCCESS ? Key : nullptr;
}

// The proxy option is kept flat: its access type, then the proxy list and
// the bypass list, each NUL-terminated UTF-16.
std::vector<BYTE> FlattenProxy(const INTERNET_PROXY_INFO* Info)
{
    std::vector<BYTE> Flat(sizeof(DWORD));
    memcpy(Flat.data(), &Info->dwAccessType, sizeof(DWORD));
    for (LPCWSTR Part : {Info->lpszProxy, Info->lpszProxyBypass}) {
        Text Value = Part != nullptr ? Text(Part) : Text();
        const BYTE* Bytes = (const BYTE*)Value.c_str();
        Flat.insert(Flat.end(), Bytes, Bytes + (Value.size() + 1) * sizeof(WCHAR));
    }
    return Flat;
}

// The flat form back as the record with its texts behind it in Buffer;
// the size the whole needs.
DWORD UnflattenProxy(const std::vector<BYTE>& Flat, LPVOID Buffer, DWORD Room)
{
    // Eight bytes is the least FlattenProxy produces: the access type and two lone terminators.
    if (Flat.size() < sizeof(DWORD) + 2 * sizeof(WCHAR))
        return 0;
    // The record replaces the stored access type, hence the subtraction: 50 flat bytes need the
    // record's size plus 46. With too little room nothing is written and only the size is
    // returned.
    DWORD Needed = (DWORD)(sizeof(INTERNET_PROXY_INFO) + Flat.size() - sizeof(DWORD));
    if (Buffer == nullptr || Room < Needed)
        return Needed;
    auto* Info = (INTERNET_PROXY_INFO*)Buffer;
    BYTE* Texts = (BYTE*)Buffer + sizeof(INTERNET_PROXY_INFO);
    memcpy(&Info->dwAccessType, Flat.data(), sizeof(DWORD));
    memcpy(Texts, Flat.data() + sizeof(DWORD), Flat.size() - sizeof(DWORD));
    // Both pointers lead into the caller's own buffer, so they last as long as it does, and moving
    // its bytes elsewhere does not move them. The bypass list starts just past the proxy list's
    // terminator.
    Info->lpszProxy = (LPCWSTR)Texts;
    Info->lpszProxyBypass = Info->lpszProxy + Text(Info->lpszProxy).size() + 1;
    return Needed;
}

}  // namespace

extern "C" BOOL InternetSetCookieW(LPCWSTR lpszUrl, LPCWSTR lpszCookieName, LPCWSTR lpszCookieData)
{
    if (lpszUrl == nullptr)
        return Win32_Fail(ERROR_INTERNET_INVALID_URL);
    if (lpszCookieData == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // The name is optional: "VelinUser" with "42" becomes "VelinUser=42", while without a name the
    // data must carry its own "name=".
    Text Line = lpszCookieName != nullptr && lpszCookieName[0] != 0 ? Text(lpszCookieName) + u"=" + lpszCookieData
                                                                     : Text(lpszCookieData);
    DWORD Error = CookieJar_Set(lpszUrl, Line, CookieJar_Caller::Http);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

extern "C" BOOL InternetGetCookieW(LPCWSTR lpszUrl, LPCWSTR lpszCookieName, LPWSTR lpszCookieData, LPDWORD lpdwSize)
{
    if (lpszUrl == nullptr)
        return Win32_Fail(ERROR_INTERNET_INVALID_URL);
    if (lpdwSize == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    Text Line;
    DWORD Error = CookieJar_Get(lpszUrl, lpszCookieName != nullptr ? Text(lpszCookieName) : Text(),
                                CookieJar_Caller::Http, Line);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    // Sizes count characters, not bytes. A failure reports room for the terminator, a success
    // leaves it out: "Theme=dark; Lang=de" gives 20 and 19.
    DWORD Needed = (DWORD)Line.size() + 1;
    if (lpszCookieData == nullptr || *lpdwSize < Needed) {
        *lpdwSize = Needed;
        return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    memcpy(lpszCookieData, Line.c_str(), Needed * sizeof(WCHAR));
    *lpdwSize = Needed - 1;
    return TRUE;
}

extern "C" BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength)
{
    // Options exist only for the user as a whole, so any handle is refused.
    if (hInternet != nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpBuffer == nullptr && dwBufferLength != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Nothing is cached: every reader takes the settings anew.
    if (dwOption == INTERNET_OPTION_SETTINGS_CHANGED || dwOption == INTERNET_OPTION_REFRESH)
        return TRUE;
    std::vector<BYTE> Bytes((const BYTE*)lpBuffer, (const BYTE*)lpBuffer + dwBufferLength);
    if (dwOption == INTERNET_OPTION_PROXY) {
        if (dwBufferLength < sizeof(INTERNET_PROXY_INFO))
            return Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
        // The raw record would store addresses that mean nothing to a later reader; flattening
        // copies the texts, so the caller may change its strings afterwards.
        Bytes = FlattenProxy((const INTERNET_PROXY_INFO*)lpBuffer);
    }
    HKEY Key = OpenKey(OptionKey, true);
    if (Key == nullptr)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    // The value is named by the option number in decimal, option 6 being "6". Digits are ASCII, so
    // widening them one by one is enough. The query must build the same name.
    std::string Name8 = std::to_string(dwOption);
    Text Name(Name8.begin(), Name8.end());
    LSTATUS Status = RegSetValueExW(Key, Name.c_str(), 0, REG_BINARY, Bytes.data(), (DWORD)Bytes.size());
    RegCloseKey(Key);
    return Status == ERROR_SUCCESS ? TRUE : Win32_Fail((DWORD)Status);
}

extern "C" BOOL InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength)
{
    if (hInternet != nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpdwBufferLength == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    HKEY Key = OpenKey(OptionKey, false);
    std::string Name8 = std::to_string(dwOption);
    Text Name(Name8.begin(), Name8.end());
    DWORD Type = 0, Size = 0;
    // A missing key counts as a missing value: the first call only learns the size, the second
    // fetches the data.
    LSTATUS Status = Key == nullptr ? ERROR_FILE_NOT_FOUND
                                    : RegQueryValueExW(Key, Name.c_str(), nullptr, &Type, nullptr, &Size);
    std::vector<BYTE> Bytes(Size);
    if (Status == ERROR_SUCCESS)
        Status = RegQueryValueExW(Key, Name.c_str(), nullptr, &Type, Bytes.data(), &Size);
    if (Key != nullptr)
        RegCloseKey(Key);
    if (dwOption == INTERNET_OPTION_PROXY) {
        // Unset, the proxy option says "no proxy".
        if (Status != ERROR_SUCCESS) {
            INTERNET_PROXY_INFO Direct = {INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr};
            Bytes = FlattenProxy(&Direct);
        }
        DWORD Needed = UnflattenProxy(Bytes, lpBuffer, *lpdwBufferLength);
        // Judged against the caller's original length, before that is overwritten with the needed
        // size. UnflattenProxy applies the same test before it writes.
        bool Fits = lpBuffer != nullptr && *lpdwBufferLength >= Needed;
        *lpdwBufferLength = Needed;
        return Fits ? TRUE : Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (Status != ERROR_SUCCESS)
        return Win32_Fail(ERROR_INTERNET_INVALID_OPTION);
    // Here the length is in bytes and is reported either way: a stored DWORD asked for with 2
    // bytes of room fails and reports 4.
    bool Fits = lpBuffer != nullptr && *lpdwBufferLength >= Size;
    if (Fits)
        memcpy(lpBuffer, Bytes.data(), Size);
    *lpdwBufferLength = Size;
    return Fits ? TRUE : Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
}

extern "C" HINTERNET InternetOpenW(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD)
{
    Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

extern "C" HINTERNET InternetConnectW(HINTERNET, LPCWSTR, INTERNET_PORT, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD_PTR)
{
    Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

extern "C" BOOL InternetReadFile(HINTERNET, LPVOID, DWORD, LPDWORD) { return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED); }

extern "C" BOOL InternetCloseHandle(HINTERNET) { return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED); }

// The return value is itself the error code here, so it does not go through Win32_Fail like its
// neighbours.
extern "C" DWORD InternetErrorDlg(HWND, HINTERNET, DWORD, DWORD, LPVOID*) { return ERROR_CALL_NOT_IMPLEMENTED; }

extern "C" HINTERNET HttpOpenRequestW(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD, DWORD_PTR)
{
    Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

extern "C" BOOL HttpSendRequestW(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD)
{
    return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED);
}

extern "C" BOOL HttpQueryInfoW(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD)
{
    return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED);
}

extern "C" BOOL InternetAutodial(DWORD, HWND) { return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED); }
