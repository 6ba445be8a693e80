// DOS device definitions of drive letters, per user as a logon session has
// them: a defined X: is the link <root>/drives/<uid>/X: to the folder its
// target names (a share of the redirector's mount for \Device\PLVMRX\...,
// a drive folder otherwise), and file calls on X:\... go through it.
#include "fileint.h"

#include "fs/fsmap.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Keeps each user's drive letters as symbolic links on disk and answers the define, query and
// drive-type calls from them. A definition turns its target text into a Linux folder and writes
// the link; a query reads the link back and rebuilds the text. Nothing is cached in memory, so the
// link is the only record and another process of the same user sees a change at once. Path mapping
// elsewhere asks Win32Path_DefinedDrive for the link, then lets the file system follow it.
const std::u16string RedirectorDevice = u"\\Device\\PLVMRX\\";

std::string DrivesFolder() { return plvfs::RootFolder() + "/drives/" + std::to_string(Win32_CallerUid()); }

// Accepts exactly a letter and a colon, so "x:" passes and "X:\" does not. The tests run left to
// right and stop at the first failure, which keeps a short string from being read past its
// terminator.
bool IsDriveName(LPCWSTR Name)
{
    return Name != nullptr && ((Name[0] >= u'A' && Name[0] <= u'Z') || (Name[0] >= u'a' && Name[0] <= u'z')) &&
           Name[1] == u':' && Name[2] == 0;
}

char16_t Upper(char16_t C) { return C >= u'a' && C <= u'z' ? (char16_t)(C - 32) : C; }

// The letter is put in upper case so that x: and X: reach the same link on a case-sensitive file
// system.
std::string LinkOf(char16_t Drive)
{
    return DrivesFolder() + "/" + (char)Upper(Drive) + ":";
}

bool StartsWithNoCase(const std::u16string& Text, const std::u16string& Prefix)
{
    return Text.size() >= Prefix.size() && _wcsnicmp(Text.c_str(), Prefix.c_str(), Prefix.size()) == 0;
}

// The Linux folder a target names, or an error.
DWORD TargetFolder(const std::u16string& Target, bool Raw, std::string& Linux)
{
    std::u16string Full;
    DWORD Error;
    if (Raw) {
        if (!StartsWithNoCase(Target, RedirectorDevice)) {
            plvfs::Status S = plvfs::MapPath(Target, Linux);
            return S == STATUS_SUCCESS ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
        }
        // \Device\PLVMRX\;X:\server\share: the connection's drive goes before
        // the UNC name the mount shows.
        std::u16string Rest = Target.substr(RedirectorDevice.size());
        // For ";X:\server\share" the text after the first backslash, "server\share", remains.
        // Without a backslash nothing remains and the target is refused below.
        if (!Rest.empty() && Rest[0] == u';') {
            size_t Slash = Rest.find(u'\\');
            Rest = Slash == std::u16string::npos ? std::u16string() : Rest.substr(Slash + 1);
        }
        // The leading "\\" is put back so that the usual UNC mapping applies. The reason found by
        // Win32Path_Full is dropped here: a bad raw target gives ERROR_INVALID_PARAMETER whatever
        // its cause.
        if (Rest.empty() || !Win32Path_Full((u"\\\\" + Rest).c_str(), Full, Error) ||
            !Win32Path_UncToLinux(Full, Linux))
            return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
    }
    if (!Win32Path_Full(Target.c_str(), Full, Error))
        return Error;
    if (Win32Path_IsUnc(Full))
        return Win32Path_UncToLinux(Full, Linux) ? ERROR_SUCCESS : ERROR_INVALID_NAME;
    return plvfs::MapPath(Full, Linux) == STATUS_SUCCESS ? ERROR_SUCCESS : ERROR_INVALID_NAME;
}

// The target text of a defined drive, from where its link points.
bool TargetText(char16_t Drive, std::u16string& Text)
{
    char Buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A negative
    // result covers both a missing link and an entry that is not a link.
    ssize_t N = readlink(LinkOf(Drive).c_str(), Buffer, sizeof Buffer - 1);
    if (N < 0)
        return false;
    std::string Linux(Buffer, (size_t)N);
    // The trailing slash keeps a sibling folder whose name merely begins with the same characters
    // from matching.
    std::string Mount = Win32Path_MountFolder() + "/";
    std::string Root = plvfs::RootFolder() + "/";
    std::string Rest;
    // The mount is tested before the root, so a mount lying below the root is still told as a
    // redirector path. A link to server/share in the mount gives \Device\PLVMRX\;X:\server\share
    // for drive X.
    if (Linux.rfind(Mount, 0) == 0) {
        Text = RedirectorDevice + u";" + Upper(Drive) + u":\\";
        Rest = Linux.substr(Mount.size());
    } else if (Linux.rfind(Root, 0) == 0 && Linux.size() >= Root.size() + 1) {
        Text = std::u16string(u"\\??\\") + (char16_t)Linux[Root.size()] + u":\\";
        Rest = Linux.size() > Root.size() + 2 ? Linux.substr(Root.size() + 2) : std::string();
    } else {
        return false;
    }
    for (char16_t C : Win32_Widen(Rest))
        Text += C == u'/' ? u'\\' : C;
    return true;
}
}

bool Win32Path_DefinedDrive(const std::u16string& Full, std::string& Linux)
{
    if (Full.size() < 2 || Full[1] != u':')
        return false;
    std::string Link = LinkOf(Full[0]);
    struct stat St;
    // lstat looks at the link itself, so a drive whose target folder has gone still counts as
    // defined.
    if (lstat(Link.c_str(), &St) != 0 || !S_ISLNK(St.st_mode))
        return false;
    Linux = Link;
    std::u16string Rest = Full.substr(2);
    if (Rest.empty())
        return true;
    // Measures first, and refuses text that is not valid UTF-16. Linux already holds the link by
    // then, so a caller must go by the result and not by the string.
    int N = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Rest.c_str(), (int)Rest.size(), NULL, 0, NULL, NULL);
    if (N <= 0)
        return false;
    std::string Utf8((size_t)N, '\0');
    WideCharToMultiByte(CP_UTF8, 0, Rest.c_str(), (int)Rest.size(), Utf8.data(), N, NULL, NULL);
    for (char& C : Utf8)
        if (C == '\\')
            C = '/';
    // "X:\" gives the bare link, and "X:\dir\" gives the link followed by "/dir".
    if (Utf8 != "/")
        Linux += Utf8.back() == '/' ? Utf8.substr(0, Utf8.size() - 1) : Utf8;
    return true;
}

BOOL DefineDosDeviceW(DWORD dwFlags, LPCWSTR lpDeviceName, LPCWSTR lpTargetPath)
{
    if (!IsDriveName(lpDeviceName))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::string Link = LinkOf(lpDeviceName[0]);
    if (dwFlags & DDD_REMOVE_DEFINITION) {
        std::u16string Current;
        if (!TargetText(lpDeviceName[0], Current))
            return Win32_Fail(ERROR_FILE_NOT_FOUND);
        // Without the exact-match flag, or with no target given, whatever definition exists is
        // removed. The lengths are compared first so that a mere prefix does not match.
        if ((dwFlags & DDD_EXACT_MATCH_ON_REMOVE) && lpTargetPath != nullptr &&
            (Current.size() != wcslen(lpTargetPath) || _wcsnicmp(Current.c_str(), lpTargetPath, Current.size()) != 0))
            return Win32_Fail(ERROR_FILE_NOT_FOUND);
        if (unlink(Link.c_str()) != 0)
            return Win32_Fail(ERROR_ACCESS_DENIED);
        return TRUE;
    }
    if (lpTargetPath == nullptr || *lpTargetPath == 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::string Folder;
    // The target is mapped before anything on disk changes, so a bad target leaves the earlier
    // definition in place.
    DWORD Error = TargetFolder(lpTargetPath, (dwFlags & DDD_RAW_TARGET_PATH) != 0, Folder);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    std::string Drives = DrivesFolder();
    // mkdir makes one level at a time, so the parent comes first. Its result is ignored because
    // the folder usually exists; if it could not be made, symlink fails below.
    std::string Parent = Drives.substr(0, Drives.rfind('/'));
    mkdir(Parent.c_str(), 0755);
    // The owner is set only on a folder made just now; the group stays as it is.
    if (mkdir(Drives.c_str(), 0700) == 0)
        (void)chown(Drives.c_str(), Win32_CallerUid(), (gid_t)-1);
    // A new definition hides the one before it.
    unlink(Link.c_str());
    if (symlink(Folder.c_str(), Link.c_str()) != 0)
        return Win32_Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return TRUE;
}

DWORD QueryDosDeviceW(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax)
{
    std::u16string List;
    if (lpDeviceName == nullptr) {
        for (char16_t Drive = u'A'; Drive <= u'Z'; Drive++) {
            std::u16string Text;
            if (TargetText(Drive, Text))
                List += std::u16string(1, Drive) + u":" + u'\0';
        }
    } else {
        if (!IsDriveName(lpDeviceName) || !TargetText(lpDeviceName[0], List)) {
            Win32_Fail(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        List += u'\0';
    }
    List += u'\0';
    // List already counts its terminators: drives C and X give "C:", NUL, "X:", NUL, NUL, so 7
    // characters are needed. With no drive defined the list is one NUL and the result is 1.
    if (lpTargetPath == nullptr || ucchMax < List.size()) {
        Win32_Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpTargetPath, List.data(), List.size() * sizeof(WCHAR));
    return (DWORD)List.size();
}

UINT GetDriveTypeW(LPCWSTR lpRootPathName)
{
    std::u16string Full;
    DWORD Error;
    WCHAR Current[MAX_PATH];
    if (lpRootPathName == nullptr) {
        if (GetCurrentDirectoryW(MAX_PATH, Current) == 0)
            return DRIVE_NO_ROOT_DIR;
        // Cuts a current directory such as "C:\dir" after its third character, leaving "C:\". A
        // UNC directory is kept whole.
        Current[3] = Current[1] == u':' ? 0 : Current[3];
        lpRootPathName = Current;
    }
    if (!Win32Path_Full(lpRootPathName, Full, Error))
        return DRIVE_NO_ROOT_DIR;
    if (Win32Path_IsUnc(Full))
        return DRIVE_REMOTE;
    std::string Linux;
    // A share of the redirector is a network drive; a letter of a local
    // folder (as subst makes one) is a fixed disk.
    std::u16string Target;
    // Only the two characters of the drive are passed, so the answer concerns the link alone. A
    // defined letter is looked at before a drive folder of the same letter, and a link whose text
    // cannot be told counts as remote.
    if (Win32Path_DefinedDrive(Full.substr(0, 2), Linux))
        return TargetText(Full[0], Target) && !StartsWithNoCase(Target, RedirectorDevice) ? DRIVE_FIXED : DRIVE_REMOTE;
    struct stat St;
    if (plvfs::MapPath(Full.substr(0, 2) + u"\\", Linux) == STATUS_SUCCESS && stat(Linux.c_str(), &St) == 0 &&
        S_ISDIR(St.st_mode))
        return DRIVE_FIXED;
    return DRIVE_NO_ROOT_DIR;
}
