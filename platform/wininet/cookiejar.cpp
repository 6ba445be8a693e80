/*
 * Keeps cookies in a tab-separated text file that processes share, and picks those that go with a
 * URL. CookieJar_Set parses a Set-Cookie text into a Cookie, takes the file lock, reads the jar,
 * replaces the matching entry and writes the whole file anew; CookieJar_Get takes the same lock,
 * reads, and filters by host, path, scheme, caller and process. No cookie is cached between calls,
 * so the file is the shared state. Session cookies lie in it too, grouped under a line that names
 * their process. Reading drops stale entries, and the next successful write makes that lasting.
 */
#include "cookiejar.h"

#include "wininet.h"

#include "win32/win32int.h"

#include "fs/fsmap.h"
#include "fs/sharedfolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using Text = std::u16string;

LONGLONG NowSeconds()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = ((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime;
    // A FILETIME counts 100 ns ticks since 1601. 11644473600 seconds lie between 1601 and 1970, so
    // the result compares directly with Cookie::Expiry.
    return (LONGLONG)(Ticks / 10000000ULL) - 11644473600LL;
}

std::string Lower(std::string Value)
{
    // Only ASCII letters change; the bytes of longer UTF-8 characters pass through, and the locale
    // plays no part.
    for (char& C : Value)
        if (C >= 'A' && C <= 'Z')
            C = (char)(C - 'A' + 'a');
    return Value;
}

std::string Trim(const std::string& Value)
{
    size_t Start = Value.find_first_not_of(" \t");
    if (Start == std::string::npos)
        return std::string();
    size_t End = Value.find_last_not_of(" \t");
    return Value.substr(Start, End - Start + 1);
}

// Scheme and host (lower case, without port) and path of
// "scheme://host[:port]/path".
struct UrlParts {
    std::string Scheme, Host, Path;
};

bool SplitUrl(const Text& Url, UrlParts& Parts)
{
    std::string Whole = Win32_Narrow(Url);
    size_t Scheme = Whole.find("://");
    if (Scheme == std::string::npos || Scheme == 0)
        return false;
    Parts.Scheme = Lower(Whole.substr(0, Scheme));
    size_t HostStart = Scheme + 3;
    size_t PathStart = Whole.find_first_of("/?#", HostStart);
    std::string Authority =
        Whole.substr(HostStart, PathStart == std::string::npos ? std::string::npos : PathStart - HostStart);
    size_t At = Authority.rfind('@');
    if (At != std::string::npos)
        Authority.erase(0, At + 1);
    Parts.Host = Lower(Authority.substr(0, Authority.find(':')));
    if (Parts.Host.empty())
        return false;
    Parts.Path = PathStart == std::string::npos || Whole[PathStart] != '/' ? std::string("/")
                                                                            : Whole.substr(PathStart);
    size_t End = Parts.Path.find_first_of("?#");
    if (End != std::string::npos)
        Parts.Path.erase(End);
    return true;
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT" and "Wdy, DD-Mon-YY HH:MM:SS GMT" as
// seconds since 1970; false for anything else.
bool ParseCookieDate(const std::string& Date, LONGLONG& Seconds)
{
    static const char* const Months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string Value = Lower(Date);
    // Starting at the first digit skips the weekday, however it is spelled.
    size_t Pos = Value.find_first_of("0123456789");
    // Reads up to Digits digits from Pos and leaves Pos behind them; it fails only when no digit
    // stands there. So the year may have two digits or four.
    auto Number = [&](int Digits, int& Out) {
        Out = 0;
        int Count = 0;
        while (Pos < Value.size() && Value[Pos] >= '0' && Value[Pos] <= '9' && Count < Digits) {
            Out = Out * 10 + (Value[Pos++] - '0');
            Count++;
        }
        return Count > 0;
    };
    int Day, Year, Hour, Minute, Second;
    if (Pos == std::string::npos || !Number(2, Day) || Pos >= Value.size())
        return false;
    Pos++;
    int Month = -1;
    for (int i = 0; i < 12; i++)
        if (Value.compare(Pos, 3, Months[i]) == 0)
            Month = i;
    if (Month < 0)
        return false;
    // Steps over the month's three letters and one separator of any kind, which lets the same code
    // take "06 Nov 1994" and "06-Nov-94".
    Pos += 4;
    if (!Number(4, Year) || Pos >= Value.size())
        return false;
    // Two-digit years from 70 up belong to the 1900s, lower ones to the 2000s: 94 becomes 1994, 37
    // becomes 2037.
    if (Year < 100)
        Year += Year < 70 ? 2000 : 1900;
    Pos++;
    if (!Number(2, Hour) || ++Pos > Value.size() || !Number(2, Minute) || ++Pos > Value.size() || !Number(2, Second))
        return false;
    if (Day < 1 || Day > 31 || Hour > 23 || Minute > 59 || Second > 60)
        return false;
    // Days from the civil date (proleptic Gregorian).
    int Y = Year - (Month < 2 ? 1 : 0);
    // Years begin in March here, so a leap day comes last and January and February count to the
    // year before. An era is 400 years, 146097 days. For 1 Jan 1970 Y is 1969, Era 4, YearOfEra
    // 369, DayOfYear 306 and DayOfEra 135080; 584388 + 135080 - 719468 gives day 0.
    int Era = (Y >= 0 ? Y : Y - 399) / 400;
    int YearOfEra = Y - Era * 400;
    int M = Month + 1;
    int DayOfYear = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    int DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
    LONGLONG Days = (LONGLONG)Era * 146097 + DayOfEra - 719468;
    Seconds = Days * 86400 + Hour * 3600 + Minute * 60 + Second;
    return true;
}

// One cookie as a line of the file holds it (UTF-8). A domain cookie's
// domain starts with '.'; Expiry 0 marks a session cookie, which belongs
// to Process.
struct Cookie {
    std::string Domain, Path, Name, Value;
    bool Secure = false, HttpOnly = false;
    LONGLONG Expiry = 0;
    int Process = 0;

    bool Same(const Cookie& Other) const
    {
        // These three identify a cookie; value, flags and expiry do not. "example.com" and
        // ".example.com" are different domains here, so a host cookie and a domain cookie of one
        // name can stand side by side.
        return Domain == Other.Domain && Path == Other.Path && Name == Other.Name;
    }
    bool FitsHost(const std::string& Host) const
    {
        if (Domain.empty() || Domain[0] != '.')
            return Host == Domain;
        return Host == Domain.substr(1) ||
               (Host.size() > Domain.size() && Host.compare(Host.size() - Domain.size(), Domain.size(), Domain) == 0);
    }
    bool FitsPath(const std::string& RequestPath) const
    {
        if (RequestPath.compare(0, Path.size(), Path) != 0)
            return false;
        // A common beginning is not enough, the match must end at a folder boundary: "/docs" fits
        // "/docs" and "/docs/a" but not "/docsx". Path is never empty here, as ParseLine and
        // CookieJar_Set both put "/" in its place.
        return RequestPath.size() == Path.size() || Path.back() == '/' || RequestPath[Path.size()] == '/';
    }
    // Writes the seven fields in the order ParseLine reads them. Nothing is escaped, so tabs and
    // line breaks must be kept out earlier; CookieJar_Set does that with FieldSafe and HostSafe.
    std::string Line() const
    {
        bool DomainWide = !Domain.empty() && Domain[0] == '.';
        return std::string(HttpOnly ? "#HttpOnly_" : "") + Domain + "\t" + (DomainWide ? "TRUE" : "FALSE") + "\t" +
               Path + "\t" + (Secure ? "TRUE" : "FALSE") + "\t" + std::to_string(Expiry) + "\t" + Name + "\t" +
               Value;
    }
};

const char ProcessMark[] = "# Process ";

bool ParseLine(std::string Line, int Process, Cookie& Entry)
{
    // Must come before the comment test, since this prefix starts with '#' as well.
    if (Line.compare(0, 10, "#HttpOnly_") == 0) {
        Entry.HttpOnly = true;
        Line.erase(0, 10);
    } else if (Line.empty() || Line[0] == '#') {
        return false;
    }
    std::vector<std::string> Fields;
    std::istringstream In(Line);
    for (std::string Field; std::getline(In, Field, '\t');)
        Fields.push_back(Field);
    // getline yields no field after a trailing tab, so a cookie with an empty value splits into
    // six fields; the seventh is put back here.
    if (Fields.size() == 6)
        Fields.push_back(std::string());
    if (Fields.size() != 7 || Fields[0].empty() || Fields[5].empty())
        return false;
    Entry.Domain = Lower(Fields[0]);
    // A file written by another program may mark a domain cookie only by
    // its flag.
    if (Fields[1] == "TRUE" && Entry.Domain[0] != '.')
        Entry.Domain = "." + Entry.Domain;
    Entry.Path = Fields[2].empty() ? std::string("/") : Fields[2];
    Entry.Secure = Fields[3] == "TRUE";
    Entry.Expiry = strtoll(Fields[4].c_str(), nullptr, 10);
    Entry.Name = Fields[5];
    Entry.Value = Fields[6];
    Entry.Process = Entry.Expiry == 0 ? Process : 0;
    return true;
}


// The jar's lock, held for one call.
class JarLock {
public:
    JarLock()
    {
        // The lock has a file of its own because WriteJar replaces the cookie file by rename: a
        // lock on the replaced file would not keep out a process that opens the new one.
        m_fd = open((CookieJar_Path() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~JarLock()
    {
        // Closing the descriptor also releases the flock.
        if (m_fd >= 0)
            close(m_fd);
    }
    JarLock(const JarLock&) = delete;
    JarLock& operator=(const JarLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Every cookie of the file, expired ones and the session cookies of ended
// processes left out.
std::vector<Cookie> ReadJar()
{
    std::vector<Cookie> All;
    std::ifstream In(CookieJar_Path());
    LONGLONG Now = NowSeconds();
    int Process = 0;
    for (std::string Line; std::getline(In, Line);) {
        if (!Line.empty() && Line.back() == '\r')
            Line.pop_back();
        if (Line.compare(0, sizeof ProcessMark - 1, ProcessMark) == 0) {
            // A mark holds for the session cookies after it, up to the next mark.
            Process = atoi(Line.c_str() + sizeof ProcessMark - 1);
            continue;
        }
        Cookie Entry;
        if (!ParseLine(Line, Process, Entry))
            continue;
        if (Entry.Expiry != 0 && Entry.Expiry <= Now)
            continue;
        // Signal 0 only asks whether the process exists. Just ESRCH drops the cookie, since EPERM
        // means a running process of another user. Session cookies before any mark have Process 0
        // and are dropped. Those of other running processes stay in the list, or the next WriteJar
        // would lose them.
        if (Entry.Expiry == 0 && Entry.Process != getpid() &&
            (Entry.Process <= 0 || (kill(Entry.Process, 0) != 0 && errno == ESRCH)))
            continue;
        All.push_back(Entry);
    }
    return All;
}

bool WriteJar(const std::vector<Cookie>& All)
{
    std::string Body = "# Netscape HTTP Cookie File\n";
    std::vector<int> Processes;
    // Lasting cookies are written first and the owners of session cookies collected, each once;
    // the second loop then writes one mark and one group per owner.
    for (const Cookie& Entry : All) {
        if (Entry.Expiry != 0)
            Body += Entry.Line() + "\n";
        else if (std::find(Processes.begin(), Processes.end(), Entry.Process) == Processes.end())
            Processes.push_back(Entry.Process);
    }
    for (int Process : Processes) {
        Body += ProcessMark + std::to_string(Process) + "\n";
        for (const Cookie& Entry : All)
            if (Entry.Expiry == 0 && Entry.Process == Process)
                Body += Entry.Line() + "\n";
    }
    std::string File = CookieJar_Path();
    std::string Temporary = File + ".new";
    int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0)
        return false;
    (void)fchown(Fd, Win32_CallerUid(), (gid_t)-1);
    // A short write counts as a failure. The data is synced before the rename, so the jar's name
    // passes only to a completely written file; on failure the old jar stays as it was.
    bool Done = write(Fd, Body.data(), Body.size()) == (ssize_t)Body.size() && fsync(Fd) == 0;
    close(Fd);
    if (!Done || rename(Temporary.c_str(), File.c_str()) != 0) {
        unlink(Temporary.c_str());
        return false;
    }
    return true;
}

// A text that may stand in one field of a line.
bool FieldSafe(const std::string& Value) { return Value.find_first_of("\t\r\n") == std::string::npos; }

// A host name as a line's domain field: no leading '.' (which marks a
// domain cookie), no '#' (which starts a comment line), no control byte.
bool HostSafe(const std::string& Host)
{
    if (Host.empty() || Host[0] == '.' || Host[0] == '#')
        return false;
    return std::none_of(Host.begin(), Host.end(), [](char C) { return (unsigned char)C < 0x20 || C == 0x7F; });
}

}  // namespace

std::string CookieJar_Folder()
{
    // Root makes it for the user (his first logon); refused, the jar's
    // writes fail.
    std::string Folder;
    plvfs::UserFolder(plvfs::UserArea::Internet, Win32_CallerUid(), Folder);
    return Folder;
}

std::string CookieJar_Path() { return CookieJar_Folder() + "/cookies.txt"; }

DWORD CookieJar_Set(const std::u16string& Url, const std::u16string& SetCookie, CookieJar_Caller Caller)
{
    UrlParts Target;
    if (!SplitUrl(Url, Target))
        return ERROR_INTERNET_INVALID_URL;
    std::vector<std::string> Parts;
    std::string Line = Win32_Narrow(SetCookie);
    for (size_t Start = 0;;) {
        size_t End = Line.find(';', Start);
        Parts.push_back(Trim(Line.substr(Start, End == std::string::npos ? std::string::npos : End - Start)));
        if (End == std::string::npos)
            break;
        Start = End + 1;
    }
    Cookie Entry;
    // Without a '=' Equal is npos, so the whole part becomes the name and the value stays empty.
    size_t Equal = Parts[0].find('=');
    Entry.Name = Trim(Parts[0].substr(0, Equal));
    Entry.Value = Equal == std::string::npos ? std::string() : Trim(Parts[0].substr(Equal + 1));
    if (Entry.Name.empty() || Entry.Name[0] == '#' || !FieldSafe(Entry.Name) || !FieldSafe(Entry.Value))
        return ERROR_INVALID_PARAMETER;
    // The URL's host and folder go into the line as the cookie's own
    // fields do: a host that is a domain (".com") or holds a separator
    // would set a cookie for others.
    if (!HostSafe(Target.Host))
        return ERROR_INTERNET_INVALID_URL;
    Entry.Domain = Target.Host;
    // The default path is the URL's folder.
    size_t Slash = Target.Path.rfind('/');
    // "/a/b.html" gives "/a"; "/b.html" gives "/", as its only slash is the first character.
    Entry.Path = Slash == 0 || Slash == std::string::npos ? std::string("/") : Target.Path.substr(0, Slash);
    if (!FieldSafe(Entry.Path))
        return ERROR_INVALID_PARAMETER;
    bool Persistent = false, Removed = false;
    LONGLONG Now = NowSeconds();
    for (size_t i = 1; i < Parts.size(); i++) {
        size_t Is = Parts[i].find('=');
        std::string Attribute = Lower(Trim(Parts[i].substr(0, Is)));
        std::string Value = Is == std::string::npos ? std::string() : Trim(Parts[i].substr(Is + 1));
        if (Attribute == "expires") {
            LONGLONG When;
            if (ParseCookieDate(Value, When)) {
                Persistent = true;
                Removed = When <= Now;
                Entry.Expiry = When;
            }
        } else if (Attribute == "max-age") {
            char* End = nullptr;
            long long Age = strtoll(Value.c_str(), &End, 10);
            // The whole value must be a number: for "10x" End stops at the 'x' and the attribute
            // is ignored.
            if (!Value.empty() && *End == 0) {
                Persistent = true;
                Removed = Age <= 0;
                // A huge age lasts; it never wraps into the past.
                if (__builtin_add_overflow(Now, Age, &Entry.Expiry))
                    Entry.Expiry = LLONG_MAX;
            }
        } else if (Attribute == "path" && !Value.empty() && Value[0] == '/' && FieldSafe(Value)) {
            Entry.Path = Value;
        } else if (Attribute == "domain" && !Value.empty()) {
            // "example.com" and ".example.com" both become ".example.com". The search for a second
            // dot starts behind the first, so ".com" is refused. A domain that does not fit fails
            // the whole call, while an unusable path just leaves the default in place.
            std::string Domain = Lower(Value[0] == '.' ? Value : "." + Value);
            // A host may set cookies only for a domain it lies in, and never
            // for a bare top-level one.
            Cookie Probe;
            Probe.Domain = Domain;
            if (Domain.find('.', 1) == std::string::npos || !FieldSafe(Domain) || !Probe.FitsHost(Target.Host))
                return ERROR_INVALID_PARAMETER;
            Entry.Domain = Domain;
        } else if (Attribute == "secure") {
            Entry.Secure = true;
        } else if (Attribute == "httponly") {
            Entry.HttpOnly = true;
        }
    }
    // A document may neither create an HttpOnly cookie nor, by the check under the lock below,
    // replace or remove one.
    if (Caller == CookieJar_Caller::Document && Entry.HttpOnly)
        return ERROR_INVALID_PARAMETER;
    if (!Persistent)
        Entry.Process = getpid();
    // Held from the read to the end of the write; otherwise a cookie another process stores in
    // between would be overwritten with the older list.
    JarLock Lock;
    if (!Lock.Held())
        return ERROR_ACCESS_DENIED;
    std::vector<Cookie> All = ReadJar();
    auto Old = std::find_if(All.begin(), All.end(), [&](const Cookie& C) { return C.Same(Entry); });
    if (Old != All.end()) {
        if (Caller == CookieJar_Caller::Document && Old->HttpOnly)
            return ERROR_INVALID_PARAMETER;
        All.erase(Old);
    }
    // An expiry in the past or a max-age of 0 or less deletes: the old entry is already out of the
    // list and no new one is added.
    if (!Removed)
        All.push_back(Entry);
    return WriteJar(All) ? (DWORD)ERROR_SUCCESS : (DWORD)ERROR_ACCESS_DENIED;
}

DWORD CookieJar_Get(const std::u16string& Url, const std::u16string& Name, CookieJar_Caller Caller,
                    std::u16string& Line)
{
    UrlParts Target;
    if (!SplitUrl(Url, Target))
        return ERROR_INTERNET_INVALID_URL;
    std::string Wanted = Win32_Narrow(Name);
    std::vector<Cookie> Fitting;
    {
        // Held is not checked here: even without the lock a reader gets the old file or the new
        // one whole, because WriteJar swaps them by rename.
        JarLock Lock;
        for (const Cookie& Entry : ReadJar())
            if ((Entry.Expiry != 0 || Entry.Process == getpid()) && Entry.FitsHost(Target.Host) &&
                Entry.FitsPath(Target.Path) &&
                (!Entry.Secure || Target.Scheme == "https") &&
                (!Entry.HttpOnly || Caller == CookieJar_Caller::Http) && (Wanted.empty() || Entry.Name == Wanted))
                Fitting.push_back(Entry);
    }
    if (Fitting.empty())
        return ERROR_NO_MORE_ITEMS;
    // Cookies with longer paths go first, so the more specific one leads when names repeat; the
    // stable sort keeps the jar's order among equal lengths.
    std::stable_sort(Fitting.begin(), Fitting.end(),
                     [](const Cookie& A, const Cookie& B) { return A.Path.size() > B.Path.size(); });
    std::string Joined;
    for (const Cookie& Entry : Fitting)
        Joined += (Joined.empty() ? "" : "; ") + Entry.Name + "=" + Entry.Value;
    Line = Win32_Widen(Joined);
    return ERROR_SUCCESS;
}
