#include "wininet.h"

#include "win32/win32int.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char16_t* const CookieKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cookies";
const char16_t* const OptionKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Options";

using Text = std::u16string;

LONGLONG NowSeconds()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = ((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime;
    return (LONGLONG)(Ticks / 10000000ULL) - 11644473600LL;
}

Text Lower(Text Value)
{
    for (char16_t& C : Value)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return Value;
}

Text Trim(const Text& Value)
{
    size_t Start = Value.find_first_not_of(u" \t");
    if (Start == Text::npos)
        return Text();
    size_t End = Value.find_last_not_of(u" \t");
    return Value.substr(Start, End - Start + 1);
}

// Host (lower case, without port) and path of "scheme://host[:port]/path".
bool SplitUrl(const WCHAR* Url, Text& Host, Text& Path)
{
    if (Url == nullptr)
        return false;
    Text Whole(Url);
    size_t Scheme = Whole.find(u"://");
    if (Scheme == Text::npos || Scheme == 0)
        return false;
    size_t HostStart = Scheme + 3;
    size_t PathStart = Whole.find_first_of(u"/?#", HostStart);
    Text Authority = Whole.substr(HostStart, PathStart == Text::npos ? Text::npos : PathStart - HostStart);
    size_t At = Authority.rfind(u'@');
    if (At != Text::npos)
        Authority.erase(0, At + 1);
    size_t Colon = Authority.find(u':');
    Host = Lower(Authority.substr(0, Colon));
    if (Host.empty())
        return false;
    Path = PathStart == Text::npos || Whole[PathStart] != u'/' ? Text(u"/") : Whole.substr(PathStart);
    size_t End = Path.find_first_of(u"?#");
    if (End != Text::npos)
        Path.erase(End);
    return true;
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT" and "Wdy, DD-Mon-YY HH:MM:SS GMT" as
// seconds since 1970; false for anything else.
bool ParseCookieDate(const Text& Date, LONGLONG& Seconds)
{
    static const char16_t* const Months[] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                             u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    Text Value = Lower(Date);
    size_t Pos = Value.find_first_of(u"0123456789");
    auto Number = [&](int Digits, int& Out) {
        Out = 0;
        int Count = 0;
        while (Pos < Value.size() && Value[Pos] >= u'0' && Value[Pos] <= u'9' && Count < Digits) {
            Out = Out * 10 + (Value[Pos++] - u'0');
            Count++;
        }
        return Count > 0;
    };
    int Day, Year, Hour, Minute, Second;
    if (Pos == Text::npos || !Number(2, Day) || Pos >= Value.size())
        return false;
    Pos++;
    int Month = -1;
    for (int i = 0; i < 12; i++)
        if (Value.compare(Pos, 3, Months[i]) == 0)
            Month = i;
    if (Month < 0)
        return false;
    Pos += 4;
    if (!Number(4, Year) || Pos >= Value.size())
        return false;
    if (Year < 100)
        Year += Year < 70 ? 2000 : 1900;
    Pos++;
    if (!Number(2, Hour) || ++Pos > Value.size() || !Number(2, Minute) || ++Pos > Value.size() || !Number(2, Second))
        return false;
    if (Day < 1 || Day > 31 || Hour > 23 || Minute > 59 || Second > 60)
        return false;
    // Days from the civil date (proleptic Gregorian).
    int Y = Year - (Month < 2 ? 1 : 0);
    int Era = (Y >= 0 ? Y : Y - 399) / 400;
    int YearOfEra = Y - Era * 400;
    int M = Month + 1;
    int DayOfYear = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    int DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
    LONGLONG Days = (LONGLONG)Era * 146097 + DayOfEra - 719468;
    Seconds = Days * 86400 + Hour * 3600 + Minute * 60 + Second;
    return true;
}

// One stored cookie: its registry value name is "domain<TAB>path<TAB>name",
// its data "expiry<TAB>process<TAB>value" (expiry 0 for a session cookie,
// which belongs to the process that set it).
struct Cookie {
    Text Domain, Path, Name, Value;
    LONGLONG Expiry = 0;
    DWORD Process = 0;

    Text Key() const { return Domain + u'\t' + Path + u'\t' + Name; }
    Text Data() const
    {
        std::string Numbers = std::to_string(Expiry) + "\t" + std::to_string(Process) + "\t";
        return Text(Numbers.begin(), Numbers.end()) + Value;
    }
    bool Parse(const Text& KeyText, const Text& DataText)
    {
        size_t A = KeyText.find(u'\t'), B = A == Text::npos ? A : KeyText.find(u'\t', A + 1);
        size_t C = DataText.find(u'\t'), D = C == Text::npos ? C : DataText.find(u'\t', C + 1);
        if (B == Text::npos || D == Text::npos)
            return false;
        Domain = KeyText.substr(0, A);
        Path = KeyText.substr(A + 1, B - A - 1);
        Name = KeyText.substr(B + 1);
        std::string Expiry8(DataText.begin(), DataText.begin() + (LONG_PTR)C);
        std::string Process8(DataText.begin() + (LONG_PTR)C + 1, DataText.begin() + (LONG_PTR)D);
        Expiry = strtoll(Expiry8.c_str(), nullptr, 10);
        Process = (DWORD)strtoul(Process8.c_str(), nullptr, 10);
        Value = DataText.substr(D + 1);
        return true;
    }
    // A domain cookie's domain starts with '.'.
    bool FitsHost(const Text& Host) const
    {
        if (Domain.empty() || Domain[0] != u'.')
            return Host == Domain;
        return Host == Domain.substr(1) ||
               (Host.size() > Domain.size() && Host.compare(Host.size() - Domain.size(), Domain.size(), Domain) == 0);
    }
    bool FitsPath(const Text& RequestPath) const
    {
        if (RequestPath.compare(0, Path.size(), Path) != 0)
            return false;
        return RequestPath.size() == Path.size() || Path.back() == u'/' || RequestPath[Path.size()] == u'/';
    }
};

HKEY OpenKey(const char16_t* Path, bool Create)
{
    HKEY Key = nullptr;
    LSTATUS Status = Create ? RegCreateKeyExW(HKEY_CURRENT_USER, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key,
                                              nullptr)
                            : RegOpenKeyExW(HKEY_CURRENT_USER, Path, 0, KEY_ALL_ACCESS, &Key);
    return Status == ERROR_SUCCESS ? Key : nullptr;
}

// The user's cookies; expired ones and other processes' session cookies
// are removed on the way.
std::vector<Cookie> ReadCookies(HKEY Key)
{
    std::vector<Cookie> Out;
    std::vector<Text> Stale;
    LONGLONG Now = NowSeconds();
    DWORD Self = GetCurrentProcessId();
    for (DWORD Index = 0;; Index++) {
        WCHAR Name[1024];
        DWORD NameSize = 1024, Type = 0, DataSize = 0;
        if (RegEnumValueW(Key, Index, Name, &NameSize, nullptr, &Type, nullptr, &DataSize) != ERROR_SUCCESS)
            break;
        std::vector<WCHAR> Data(DataSize / sizeof(WCHAR) + 1, 0);
        DWORD Size = DataSize;
        if (RegQueryValueExW(Key, Name, nullptr, &Type, (LPBYTE)Data.data(), &Size) != ERROR_SUCCESS || Type != REG_SZ)
            continue;
        Cookie Entry;
        if (!Entry.Parse(Name, Data.data()))
            continue;
        if ((Entry.Expiry != 0 && Entry.Expiry <= Now) || (Entry.Expiry == 0 && Entry.Process != Self))
            Stale.push_back(Name);
        else
            Out.push_back(Entry);
    }
    for (const Text& Name : Stale)
        RegDeleteValueW(Key, Name.c_str());
    return Out;
}

}  // namespace

extern "C" BOOL InternetSetCookieW(LPCWSTR lpszUrl, LPCWSTR lpszCookieName, LPCWSTR lpszCookieData)
{
    Text Host, UrlPath;
    if (!SplitUrl(lpszUrl, Host, UrlPath))
        return Win32_Fail(ERROR_INTERNET_INVALID_URL);
    if (lpszCookieData == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    Text Line = lpszCookieName != nullptr && lpszCookieName[0] != 0 ? Text(lpszCookieName) + u"=" + lpszCookieData
                                                                     : Text(lpszCookieData);
    std::vector<Text> Parts;
    for (size_t Start = 0;;) {
        size_t End = Line.find(u';', Start);
        Parts.push_back(Trim(Line.substr(Start, End == Text::npos ? Text::npos : End - Start)));
        if (End == Text::npos)
            break;
        Start = End + 1;
    }
    Cookie Entry;
    size_t Equal = Parts[0].find(u'=');
    Entry.Name = Trim(Parts[0].substr(0, Equal));
    Entry.Value = Equal == Text::npos ? Text() : Trim(Parts[0].substr(Equal + 1));
    if (Entry.Name.empty() || Entry.Name.find(u'\t') != Text::npos || Entry.Value.find(u'\t') != Text::npos)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    Entry.Domain = Host;
    // The default path is the URL's folder.
    size_t Slash = UrlPath.rfind(u'/');
    Entry.Path = Slash == 0 || Slash == Text::npos ? Text(u"/") : UrlPath.substr(0, Slash);
    bool Persistent = false, Removed = false;
    LONGLONG Now = NowSeconds();
    for (size_t i = 1; i < Parts.size(); i++) {
        size_t Is = Parts[i].find(u'=');
        Text Attribute = Lower(Trim(Parts[i].substr(0, Is)));
        Text Value = Is == Text::npos ? Text() : Trim(Parts[i].substr(Is + 1));
        if (Attribute == u"expires") {
            LONGLONG When;
            if (ParseCookieDate(Value, When)) {
                Persistent = true;
                Removed = When <= Now;
                Entry.Expiry = When;
            }
        } else if (Attribute == u"max-age") {
            std::string Number(Value.begin(), Value.end());
            char* End = nullptr;
            long long Age = strtoll(Number.c_str(), &End, 10);
            if (!Number.empty() && *End == 0) {
                Persistent = true;
                Removed = Age <= 0;
                Entry.Expiry = Now + Age;
            }
        } else if (Attribute == u"path" && !Value.empty() && Value[0] == u'/' && Value.find(u'\t') == Text::npos) {
            Entry.Path = Value;
        } else if (Attribute == u"domain" && !Value.empty()) {
            Text Domain = Lower(Value[0] == u'.' ? Value : u"." + Value);
            // A host may set cookies only for a domain it lies in.
            Cookie Probe;
            Probe.Domain = Domain;
            if (Domain.find(u'.', 1) == Text::npos || !Probe.FitsHost(Host))
                return Win32_Fail(ERROR_INVALID_PARAMETER);
            Entry.Domain = Domain;
        }
    }
    if (!Persistent)
        Entry.Process = GetCurrentProcessId();
    HKEY Key = OpenKey(CookieKey, true);
    if (Key == nullptr)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    LSTATUS Status = Removed ? RegDeleteValueW(Key, Entry.Key().c_str())
                             : RegSetValueExW(Key, Entry.Key().c_str(), 0, REG_SZ, (const BYTE*)Entry.Data().c_str(),
                                              (DWORD)((Entry.Data().size() + 1) * sizeof(WCHAR)));
    RegCloseKey(Key);
    if (Status != ERROR_SUCCESS && !(Removed && Status == ERROR_FILE_NOT_FOUND))
        return Win32_Fail((DWORD)Status);
    return TRUE;
}

extern "C" BOOL InternetGetCookieW(LPCWSTR lpszUrl, LPCWSTR lpszCookieName, LPWSTR lpszCookieData, LPDWORD lpdwSize)
{
    Text Host, Path;
    if (!SplitUrl(lpszUrl, Host, Path))
        return Win32_Fail(ERROR_INTERNET_INVALID_URL);
    if (lpdwSize == nullptr)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::vector<Cookie> Fitting;
    HKEY Key = OpenKey(CookieKey, false);
    if (Key != nullptr) {
        for (const Cookie& Entry : ReadCookies(Key))
            if (Entry.FitsHost(Host) && Entry.FitsPath(Path) &&
                (lpszCookieName == nullptr || lpszCookieName[0] == 0 || Entry.Name == lpszCookieName))
                Fitting.push_back(Entry);
        RegCloseKey(Key);
    }
    if (Fitting.empty())
        return Win32_Fail(ERROR_NO_MORE_ITEMS);
    std::stable_sort(Fitting.begin(), Fitting.end(),
                     [](const Cookie& A, const Cookie& B) { return A.Path.size() > B.Path.size(); });
    Text Line;
    for (const Cookie& Entry : Fitting)
        Line += (Line.empty() ? u"" : u"; ") + Entry.Name + u"=" + Entry.Value;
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
    if (hInternet != nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpBuffer == nullptr && dwBufferLength != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    HKEY Key = OpenKey(OptionKey, true);
    if (Key == nullptr)
        return Win32_Fail(ERROR_ACCESS_DENIED);
    std::string Name8 = std::to_string(dwOption);
    Text Name(Name8.begin(), Name8.end());
    LSTATUS Status = RegSetValueExW(Key, Name.c_str(), 0, REG_BINARY, (const BYTE*)lpBuffer, dwBufferLength);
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
    if (Key == nullptr)
        return Win32_Fail(ERROR_INTERNET_INVALID_OPTION);
    std::string Name8 = std::to_string(dwOption);
    Text Name(Name8.begin(), Name8.end());
    DWORD Type = 0, Size = 0;
    LSTATUS Status = RegQueryValueExW(Key, Name.c_str(), nullptr, &Type, nullptr, &Size);
    if (Status == ERROR_SUCCESS && lpBuffer != nullptr && *lpdwBufferLength >= Size)
        Status = RegQueryValueExW(Key, Name.c_str(), nullptr, &Type, (LPBYTE)lpBuffer, &Size);
    RegCloseKey(Key);
    if (Status != ERROR_SUCCESS)
        return Win32_Fail(ERROR_INTERNET_INVALID_OPTION);
    bool Fits = lpBuffer != nullptr && *lpdwBufferLength >= Size;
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

extern "C" BOOL InternetGetConnectedState(LPDWORD, DWORD) { return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED); }

extern "C" DWORD InternetDialW(HWND, LPWSTR, DWORD, DWORD_PTR*, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }

extern "C" DWORD InternetHangUp(DWORD_PTR, DWORD) { return ERROR_CALL_NOT_IMPLEMENTED; }

extern "C" BOOL InternetAutodial(DWORD, HWND) { return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED); }

extern "C" BOOL InternetAutodialHangup(DWORD) { return Win32_Fail(ERROR_CALL_NOT_IMPLEMENTED); }
