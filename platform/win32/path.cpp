// Full path names, the current directory and temporary files.
#include "fileint.h"

#include "fs/fsmap.h"
#include "nt/ntke.h"
#include "nt/nttest.h"

#include <mutex>
#include <vector>

namespace {
// CurrentLock guards CurrentDirectory, and it is not recursive. Code here reads the directory
// through Current, which hands out a copy, so no path work runs under the lock.
// SetCurrentDirectoryW and the reset store the value with a trailing backslash.
std::mutex CurrentLock;
std::u16string CurrentDirectory = Win32_StartDirectory();

// The reset goes to the root of C:, whatever directory the process started in.
void ResetCurrent()
{
    std::lock_guard<std::mutex> Guard(CurrentLock);
    CurrentDirectory = u"C:\\";
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetCurrent), true);

std::u16string Current()
{
    std::lock_guard<std::mutex> Guard(CurrentLock);
    return CurrentDirectory;
}

bool IsDriveLetter(char16_t C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'); }
}

// The root of a full path: "C:" or "\\server\share" (or "\\server").
size_t Win32Path_RootLength(const std::u16string& P)
{
    // Offsets for "\\server\share\dir": the search starts at 2 to pass the leading backslashes,
    // finds the one after the server at 8 and the one after the share at 14, so the root is the
    // first 14 characters. Without a third part the whole string is the root.
    if (P.size() >= 2 && P[1] == u':')
        return 2;
    size_t Server = P.find(u'\\', 2);
    if (Server == std::u16string::npos)
        return P.size();
    size_t Share = P.find(u'\\', Server + 1);
    return Share == std::u16string::npos ? P.size() : Share;
}

bool Win32Path_IsUnc(const std::u16string& Full) { return Full.size() >= 2 && Full[0] == u'\\' && Full[1] == u'\\'; }

// Works on the text alone and does not look at the disk. The path is split into Root and Rest, the
// parts of Rest are folded, and the two are joined again. Full is written only on success and
// Error only on failure.
bool Win32Path_Full(LPCWSTR Path, std::u16string& Full, DWORD& Error)
{
    if (Path == NULL || *Path == 0) {
        Error = Path == NULL ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::u16string S = Path;
    for (auto& C : S)
        if (C == u'/')
            C = u'\\';
    // The longer prefix has to be tested first, because "\\?\" also begins "\\?\UNC\".
    // "\\?\UNC\srv\x" becomes "\\srv\x" and "\\?\C:\a" becomes "C:\a". Slashes are already turned,
    // so "//?/" is taken too, and "." and ".." are still folded after a prefix.
    if (S.rfind(u"\\\\?\\UNC\\", 0) == 0)
        S = u"\\\\" + S.substr(8);
    else if (S.rfind(u"\\\\?\\", 0) == 0)
        S = S.substr(4);

    std::u16string Root, Rest;
    if (S.size() >= 2 && S[0] == u'\\' && S[1] == u'\\') {
        size_t R = Win32Path_RootLength(S);
        Root = S.substr(0, R);
        // Refuses a UNC path without a server name: "\\" alone, or a third backslash where the
        // name should start.
        if (Root.size() <= 2 || Root[2] == u'\\') {
            Error = ERROR_BAD_PATHNAME;
            return false;
        }
        Rest = S.substr(R);
    } else if (S.size() >= 2 && S[1] == u':' && IsDriveLetter(S[0])) {
        // The drive letter is stored in upper case, which lets the comparison with the current
        // directory's first letter work for "c:" as well.
        char16_t Drive = S[0] >= u'a' ? (char16_t)(S[0] - u'a' + u'A') : S[0];
        Root = std::u16string(1, Drive) + u":";
        Rest = S.substr(2);
        // A drive-relative form. With "C:\Work\" current, "c:sub" gives Rest "\Work\\sub" and in
        // the end "C:\Work\sub". There is no current directory per drive, so "D:sub" starts at the
        // root of D:.
        if (Rest.empty() || Rest[0] != u'\\') {
            std::u16string Cur = Current();
            Rest = (Cur[0] == Drive ? Cur.substr(2) : u"\\") + u"\\" + Rest;
        }
    } else {
        // A leading backslash keeps just the root of the current directory, which may be a share;
        // any other form is appended to the whole of it.
        std::u16string Cur = Current();
        size_t R = Win32Path_RootLength(Cur);
        Root = Cur.substr(0, R);
        Rest = S[0] == u'\\' ? S : Cur.substr(R) + u"\\" + S;
    }

    // Only the caller's own trailing backslash is kept, not one of the
    // current directory a relative form was taken from.
    bool TrailingSlash = S.back() == u'\\' && !Rest.empty() && Rest.back() == u'\\';
    std::vector<std::u16string> Parts;
    size_t Start = 0;
    // Empty parts are dropped, so the doubled backslashes made by the joins above do no harm. ".."
    // with no part left is ignored and cannot climb above the root: "\a\..\..\b" gives "\b".
    while (Start <= Rest.size()) {
        size_t End = Rest.find(u'\\', Start);
        if (End == std::u16string::npos)
            End = Rest.size();
        std::u16string C = Rest.substr(Start, End - Start);
        if (C == u"..") {
            if (!Parts.empty())
                Parts.pop_back();
        } else if (!C.empty() && C != u".") {
            Parts.push_back(C);
        }
        Start = End + 1;
    }
    // Trailing dots and spaces go from the last part only, and not when the caller ended the path
    // with a backslash: "name. ." becomes "name", and a last part of nothing but dots disappears.
    if (!Parts.empty() && !TrailingSlash) {
        std::u16string& Last = Parts.back();
        while (!Last.empty() && (Last.back() == u'.' || Last.back() == u' '))
            Last.pop_back();
        if (Last.empty())
            Parts.pop_back();
    }
    Full = Root;
    for (const auto& P : Parts)
        Full += u"\\" + P;
    // A bare drive root always gets its backslash, so "C:\a\.." ends as "C:\". A bare share, or a
    // path with parts, gets one only if the caller wrote it.
    if (Parts.empty() ? !Win32Path_IsUnc(Root) || TrailingSlash : TrailingSlash)
        Full += u"\\";
    return true;
}

std::string Win32Path_MountFolder() { return plvfs::RootFolder() + "/mount/" + std::to_string(Win32_CallerUid()); }

// Full must be a UNC path, as its first two characters are skipped unread. "\\srv\share\a" becomes
// the mount folder plus "/srv/share/a". On failure Linux is left holding the parts converted so
// far.
bool Win32Path_UncToLinux(const std::u16string& Full, std::string& Linux)
{
    Linux = Win32Path_MountFolder();
    size_t Start = 2;
    while (Start < Full.size()) {
        size_t End = Full.find(u'\\', Start);
        if (End == std::u16string::npos)
            End = Full.size();
        if (End > Start) {
            std::u16string C = Full.substr(Start, End - Start);
            // Text that is not valid UTF-16, such as a lone surrogate, makes this call answer 0
            // and the path is refused. The length is passed explicitly, so N counts no terminator
            // and U fits exactly.
            int N = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, C.c_str(), (int)C.size(), NULL, 0, NULL, NULL);
            if (N <= 0)
                return false;
            std::string U((size_t)N, '\0');
            WideCharToMultiByte(CP_UTF8, 0, C.c_str(), (int)C.size(), U.data(), N, NULL, NULL);
            Linux += "/" + U;
        }
        Start = End + 1;
    }
    return true;
}

// Rewrites a search pattern into the wildcards that file systems match with DOS rules. "*.*"
// becomes <"* and "a?.txt" becomes "a>.txt". Next is read from the input, so a character already
// rewritten does not influence the one after it; 0 marks the end.
std::u16string Win32Path_FileSystemPattern(std::u16string_view Pattern)
{
    std::u16string Out;
    for (size_t i = 0; i < Pattern.size(); i++) {
        char16_t C = Pattern[i];
        char16_t Next = i + 1 < Pattern.size() ? Pattern[i + 1] : 0;
        if (C == u'?')
            Out += u'>';
        else if (C == u'.' && (Next == u'?' || Next == u'*' || Next == 0))
            Out += u'"';
        else if (C == u'*' && Next == u'.')
            Out += u'<';
        else
            Out += C;
    }
    return Out;
}

void Win32Path_CopyName(std::u16string_view Name, WIN32_FIND_DATAW& Data)
{
    // A name too long for the field is cut so that the terminator still fits.
    size_t N = Name.size() < MAX_PATH - 1 ? Name.size() : MAX_PATH - 1;
    memcpy(Data.cFileName, Name.data(), N * sizeof(WCHAR));
    Data.cFileName[N] = 0;
    Data.cAlternateFileName[0] = 0;
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart)
{
    std::u16string Full;
    DWORD Error;
    if (!Win32Path_Full(lpFileName, Full, Error)) {
        SetLastError(Error);
        return 0;
    }
    // A missing or short buffer is answered with the size needed including the terminator, success
    // with the length without it: for "C:\a" that is 5 against 4. lpFilePart is not touched in the
    // first case.
    if (lpBuffer == NULL || nBufferLength < Full.size() + 1)
        return (DWORD)Full.size() + 1;
    memcpy(lpBuffer, Full.c_str(), (Full.size() + 1) * sizeof(WCHAR));
    // A path ending in a backslash has no file part, so NULL is given.
    if (lpFilePart != NULL) {
        size_t Slash = Full.rfind(u'\\');
        *lpFilePart = Slash == std::u16string::npos || Slash + 1 == Full.size() ? NULL : lpBuffer + Slash + 1;
    }
    return (DWORD)Full.size();
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::u16string Cur = Current();
    // Windows gives the current directory without its trailing backslash
    // except at a drive's root.
    if (Cur.size() > 3 && Cur.back() == u'\\')
        Cur.pop_back();
    if (lpBuffer == NULL || nBufferLength < Cur.size() + 1)
        return (DWORD)Cur.size() + 1;
    memcpy(lpBuffer, Cur.c_str(), (Cur.size() + 1) * sizeof(WCHAR));
    return (DWORD)Cur.size();
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName)
{
    std::u16string Full;
    DWORD Error;
    if (!Win32Path_Full(lpPathName, Full, Error))
        return Win32_Fail(Error);
    DWORD Attributes = GetFileAttributesW(Full.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    if (!(Attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Win32_Fail(ERROR_DIRECTORY);
    if (Full.back() != u'\\')
        Full += u'\\';
    // The lock is taken this late because Win32Path_Full locks the same mutex through Current;
    // holding it from the start would deadlock. A failure above leaves the old directory in place.
    std::lock_guard<std::mutex> Guard(CurrentLock);
    CurrentDirectory = Full;
    return TRUE;
}

UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    static const std::u16string Windows = u"C:\\Windows";
    if (lpBuffer == NULL || uSize < Windows.size() + 1)
        return (UINT)Windows.size() + 1;
    memcpy(lpBuffer, Windows.c_str(), (Windows.size() + 1) * sizeof(WCHAR));
    return (UINT)Windows.size();
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    static const std::u16string System = u"C:\\Windows\\System32";
    if (lpBuffer == NULL || uSize < System.size() + 1)
        return (UINT)System.size() + 1;
    memcpy(lpBuffer, System.c_str(), (System.size() + 1) * sizeof(WCHAR));
    return (UINT)System.size();
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::u16string Path = u"C:\\Windows\\Temp\\";
    // The first variable with a usable value wins. A value that does not start like "C:\" or "\\",
    // for example "/tmp", is passed over, as is one that does not fit in MAX_PATH. Whether the
    // folder exists is not checked.
    for (const WCHAR* Name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
        WCHAR Value[MAX_PATH];
        DWORD N = GetEnvironmentVariableW(Name, Value, MAX_PATH);
        if (N == 0 || N >= MAX_PATH)
            continue;
        bool Windows = (N >= 3 && IsDriveLetter(Value[0]) && Value[1] == u':' && Value[2] == u'\\') ||
                       (N >= 3 && Value[0] == u'\\' && Value[1] == u'\\');
        std::u16string Full;
        DWORD Error;
        if (Windows && Win32Path_Full(Value, Full, Error)) {
            Path = Full;
            if (Path.back() != u'\\')
                Path += u'\\';
            break;
        }
    }
    if (lpBuffer == NULL || nBufferLength < Path.size() + 1)
        return (DWORD)Path.size() + 1;
    memcpy(lpBuffer, Path.c_str(), (Path.size() + 1) * sizeof(WCHAR));
    return (DWORD)Path.size();
}

// With a nonzero uUnique the name is only composed and no file is made. With zero, numbers are
// tried until a new file can be created, and that empty file stays behind to hold the name.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName)
{
    if (lpPathName == NULL || lpTempFileName == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string Base = lpPathName;
    if (Base.empty() || Base.back() != u'\\')
        Base += u'\\';
    if (lpPrefixString != NULL)
        Base += std::u16string(lpPrefixString).substr(0, 3);
    // The mask limits the number to four hex digits without padding, so 0x1A gives "1A.TMP" after
    // the prefix.
    auto NameOf = [&](UINT Number) {
        WCHAR Hex[8];
        _snwprintf(Hex, 8, u"%X", Number & 0xFFFF);
        return Base + Hex + u".TMP";
    };
    auto Deliver = [&](const std::u16string& Name) {
        if (Name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        memcpy(lpTempFileName, Name.c_str(), (Name.size() + 1) * sizeof(WCHAR));
        return true;
    };
    if (uUnique != 0)
        return Deliver(NameOf(uUnique)) ? uUnique & 0xFFFF : 0;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    // System time counts 100 ns units, so this is the low 16 bits of the milliseconds, a start
    // that differs between calls.
    UINT Start = (UINT)(Now.QuadPart / 10000) & 0xFFFF;
    for (UINT i = 0; i < 0x10000; i++) {
        UINT Number = (Start + i) & 0xFFFF;
        // Zero is the failure result, so it cannot serve as a number.
        if (Number == 0)
            continue;
        std::u16string Name = NameOf(Number);
        if (Name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // CREATE_NEW tests for the name and claims it in one step, so two callers cannot get the
        // same file.
        HANDLE H = CreateFileW(Name.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (H != INVALID_HANDLE_VALUE) {
            CloseHandle(H);
            Deliver(Name);
            SetLastError(NO_ERROR);
            return Number;
        }
        // A name that is taken or denied leads to the next number; any other error would repeat
        // for every number, so the search ends.
        DWORD Error = GetLastError();
        if (Error != ERROR_FILE_EXISTS && Error != ERROR_ACCESS_DENIED) {
            // A folder that does not exist is reported as Windows does.
            SetLastError(Error == ERROR_PATH_NOT_FOUND ? ERROR_DIRECTORY : Error);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
