// Shell_NotifyIconW over one file per icon in the user's folder of windows.
// A file holds the record as the shell keeps it, the owning process, the
// icon's pixels as an icon file and the balloons shown; it is replaced
// whole (written beside it and renamed), so a reader in another process
// never sees half of one.
#include "shell/notifyicon.h"

#include "fs/sharedfolder.h"
#include "gdi/decode.h"
#include "nt/nttest.h"
#include "win32/win32int.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

namespace {
// Keeps each notification icon as one binary file that any process of the user can list. A change
// reads the icon's file into a TrayFile, merges in the fields the caller named and writes the
// whole record back under the same name. The lister reads the folder's files, sorts them by the
// time they were added and hands out the icon part. TrayLock serialises this between the threads
// of one process only. The paths written are remembered, so that a reset can remove them.
const char Magic[8] = {'P', 'L', 'V', 'T', 'R', 'A', 'Y', '1'};

// One icon's file as read and written.
struct TrayFile {
    SHELLTEST_TRAYICON Icon;
    // Nanoseconds of the realtime clock, set by NIM_ADD and carried through later changes, so a
    // modified icon keeps its place in the order.
    ULONGLONG Added = 0;
};

// Guards Written, and is held from the read of an icon's file to its write; otherwise two threads
// could start from the same old record and one change would be lost.
std::mutex TrayLock;
// The files this process wrote, removed by the platform reset.
std::set<std::string> Written;

void ResetTray()
{
    std::lock_guard<std::mutex> Guard(TrayLock);
    // A path that is already gone just makes unlink fail, which does no harm here.
    for (const std::string& Path : Written)
        unlink(Path.c_str());
    Written.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetTray), true);

// A Uid of (DWORD)-1 means the effective user. Without Make no tray folder is made here, so true
// does not promise that it exists; the lister finds that out from opendir.
bool TrayFolder(DWORD Uid, bool Make, std::string& Folder)
{
    if (plvfs::UserFolder(plvfs::UserArea::Windows, Uid == (DWORD)-1 ? (uint32_t)geteuid() : Uid, Folder, Make) != 0)
        return false;
    Folder += "/tray";
    return !Make || mkdir(Folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Window and id together name the file, which is how a second NIM_ADD of the same pair is noticed.
// Window 0x1A2B with id 7 gives "00001A2B-7". The name must stay free of dots, as the lister skips
// names that have one.
std::string FileName(HWND Window, UINT Id)
{
    char Name[32];
    snprintf(Name, sizeof Name, "%08X-%u", (DWORD)(ULONG_PTR)Window, Id);
    return Name;
}

void PutU32(std::string& Out, uint32_t Value) { Out.append((const char*)&Value, 4); }

// The length counts characters, not bytes: "Hi" is the number 2 followed by four bytes.
// Cursor::Text reads it the same way.
void PutText(std::string& Out, const std::u16string& Text)
{
    PutU32(Out, (uint32_t)Text.size());
    Out.append((const char*)Text.data(), Text.size() * sizeof(char16_t));
}

// Reads what Put* wrote, refusing anything past the end.
struct Cursor {
    // Only a reference, so the string must outlive the cursor.
    const std::string& Data;
    size_t At = 0;
    bool Take(void* Into, size_t Size)
    {
        // At never passes the end, so the subtraction cannot wrap, while At + Size might for a
        // huge Size.
        if (Data.size() - At < Size)
            return false;
        memcpy(Into, Data.data() + At, Size);
        At += Size;
        return true;
    }
    bool U32(uint32_t& Value) { return Take(&Value, 4); }
    bool Bytes(std::vector<uint8_t>& Out)
    {
        uint32_t Size;
        // The size is checked against what is left before anything is allocated, so a damaged
        // number cannot ask for gigabytes.
        if (!U32(Size) || Data.size() - At < Size)
            return false;
        Out.assign(Data.begin() + At, Data.begin() + At + Size);
        At += Size;
        return true;
    }
    bool Text(std::u16string& Out)
    {
        uint32_t Count;
        // Compared in whole characters: with 5 bytes left, at most 2 fit.
        if (!U32(Count) || (Data.size() - At) / sizeof(char16_t) < Count)
            return false;
        Out.resize(Count);
        return Take(Out.data(), Count * sizeof(char16_t));
    }
};

// False for a malformed file as well as for a missing one; Shell_NotifyIconW takes both to mean
// that there is no such icon.
bool Read(const std::string& Path, TrayFile& File)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        return false;
    std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    Cursor C{Data};
    char Head[sizeof Magic];
    uint32_t Count;
    // The fields must be taken in the order Write puts them; the chain stops at the first that
    // does not fit.
    if (!C.Take(Head, sizeof Head) || memcmp(Head, Magic, sizeof Magic) != 0 ||
        !C.Take(&File.Icon.Data, sizeof File.Icon.Data) || !C.U32(File.Icon.ProcessId) ||
        !C.Take(&File.Added, sizeof File.Added) || !C.Bytes(File.Icon.IconFile) || !C.U32(Count))
        return false;
    for (uint32_t i = 0; i < Count; i++) {
        SHELLTEST_BALLOON B;
        if (!C.Text(B.Title) || !C.Text(B.Text) || !C.U32(B.InfoFlags) || !C.U32(B.Timeout))
            return false;
        File.Icon.Balloons.push_back(B);
    }
    // Bytes left over after the last balloon make the file invalid too.
    return C.At == Data.size();
}

bool Write(const std::string& Path, const TrayFile& File)
{
    std::string Out(Magic, sizeof Magic);
    // The record goes out as raw memory, so its layout is part of the file's format. The handles
    // in it are mere numbers to another process.
    Out.append((const char*)&File.Icon.Data, sizeof File.Icon.Data);
    PutU32(Out, File.Icon.ProcessId);
    Out.append((const char*)&File.Added, sizeof File.Added);
    PutU32(Out, (uint32_t)File.Icon.IconFile.size());
    Out.append((const char*)File.Icon.IconFile.data(), File.Icon.IconFile.size());
    PutU32(Out, (uint32_t)File.Icon.Balloons.size());
    for (const SHELLTEST_BALLOON& B : File.Icon.Balloons) {
        PutText(Out, B.Title);
        PutText(Out, B.Text);
        PutU32(Out, B.InfoFlags);
        PutU32(Out, B.Timeout);
    }
    // The dot in the suffix keeps the lister from taking a half-written file for an icon.
    std::string Temporary = Path + ".new";
    // O_TRUNC clears what an interrupted write left behind; O_NOFOLLOW refuses a symbolic link at
    // this name.
    int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0)
        return false;
    // A short write, as on a full disk, counts as a failure, and the icon's previous file then
    // stays as it was.
    bool Whole = write(Fd, Out.data(), Out.size()) == (ssize_t)Out.size();
    close(Fd);
    if (!Whole || rename(Temporary.c_str(), Path.c_str()) != 0) {
        unlink(Temporary.c_str());
        return false;
    }
    return true;
}

// A field's text, cut to the field and ended.
template <size_t N> void CopyField(WCHAR (&To)[N], const WCHAR (&From)[N])
{
    size_t Length = 0;
    // Stopping at N - 1 leaves room for the ending zero: a title field of 64 holds at most 63
    // characters, even when the source has no end.
    while (Length < N - 1 && From[Length] != 0)
        Length++;
    memcpy(To, From, Length * sizeof(WCHAR));
    To[Length] = 0;
}

// Empty for a null or unknown handle or an icon that cannot be encoded; the caller keeps the icon
// all the same, just without pixels.
std::vector<uint8_t> IconFileOf(HICON Icon)
{
    std::vector<uint8_t> File;
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiIcon* Found = Icon != nullptr ? Gdi_FindIcon(Icon) : nullptr;
    if (Found == nullptr || !Gdi_IconFile(*Found, File))
        File.clear();
    return File;
}

// The fields uFlags names, from the program's record into the shell's.
void Take(TrayFile& File, const NOTIFYICONDATAW& Given)
{
    NOTIFYICONDATAW& Kept = File.Icon.Data;
    // Flags add up over the calls: NIF_MESSAGE at first and NIF_TIP later leave 5, so the kept
    // flags tell which fields were ever given.
    Kept.uFlags |= Given.uFlags;
    if (Given.uFlags & NIF_MESSAGE)
        Kept.uCallbackMessage = Given.uCallbackMessage;
    if (Given.uFlags & NIF_ICON) {
        Kept.hIcon = Given.hIcon;
        File.Icon.IconFile = IconFileOf(Given.hIcon);
    }
    if (Given.uFlags & NIF_TIP)
        CopyField(Kept.szTip, Given.szTip);
    // Only the bits in the mask change: a kept state of 1, given state 2 with mask 2, becomes 3.
    if (Given.uFlags & NIF_STATE)
        Kept.dwState = (Kept.dwState & ~Given.dwStateMask) | (Given.dwState & Given.dwStateMask);
    if (Given.uFlags & NIF_GUID)
        Kept.guidItem = Given.guidItem;
    if (Given.uFlags & NIF_INFO) {
        CopyField(Kept.szInfo, Given.szInfo);
        CopyField(Kept.szInfoTitle, Given.szInfoTitle);
        Kept.uTimeout = Given.uTimeout;
        Kept.dwInfoFlags = Given.dwInfoFlags;
        Kept.hBalloonIcon = Given.hBalloonIcon;
        // Built from the kept fields, so the history holds the texts as cut. An empty text is
        // added too, as the sign that the balloon was hidden.
        File.Icon.Balloons.push_back({Kept.szInfoTitle, Kept.szInfo, Kept.dwInfoFlags, Kept.uTimeout});
    }
}

ULONGLONG Clock()
{
    timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    return (ULONGLONG)Now.tv_sec * 1000000000ULL + (ULONGLONG)Now.tv_nsec;
}
}

BOOL Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    if (lpData == nullptr || lpData->cbSize != sizeof(NOTIFYICONDATAW) || !IsWindow(lpData->hWnd))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Nothing is kept for this message, so it succeeds even for an icon that was never added.
    if (dwMessage == NIM_SETFOCUS)
        return TRUE;
    std::string Folder;
    if (!TrayFolder((DWORD)-1, true, Folder))
        return Win32_Fail(ERROR_ACCESS_DENIED);
    std::string Path = Folder + "/" + FileName(lpData->hWnd, lpData->uID);
    std::lock_guard<std::mutex> Guard(TrayLock);
    TrayFile File;
    bool Exists = Read(Path, File);
    switch (dwMessage) {
    case NIM_ADD:
        if (Exists)
            return Win32_Fail(ERROR_INVALID_PARAMETER);
        // Take copies only flagged fields, so the ones that identify the icon and its owner are
        // set here.
        File.Icon.Data.cbSize = sizeof(NOTIFYICONDATAW);
        File.Icon.Data.hWnd = lpData->hWnd;
        File.Icon.Data.uID = lpData->uID;
        File.Icon.ProcessId = GetCurrentProcessId();
        File.Added = Clock();
        Take(File, *lpData);
        break;
    case NIM_MODIFY:
        if (!Exists)
            return Win32_Fail(ERROR_INVALID_PARAMETER);
        Take(File, *lpData);
        break;
    case NIM_SETVERSION:
        if (!Exists)
            return Win32_Fail(ERROR_INVALID_PARAMETER);
        File.Icon.Data.uVersion = lpData->uVersion;
        break;
    case NIM_DELETE:
        if (!Exists)
            return Win32_Fail(ERROR_INVALID_PARAMETER);
        unlink(Path.c_str());
        Written.erase(Path);
        // Returns at once, because the write after the switch would bring the file back.
        return TRUE;
    default:
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    }
    if (!Write(Path, File))
        return Win32_Fail(ERROR_ACCESS_DENIED);
    Written.insert(Path);
    return TRUE;
}

std::vector<SHELLTEST_TRAYICON> ShellTest_TrayIcons(DWORD Uid)
{
    std::vector<TrayFile> Files;
    std::string Folder;
    if (TrayFolder(Uid, false, Folder)) {
        std::lock_guard<std::mutex> Guard(TrayLock);
        if (DIR* Dir = opendir(Folder.c_str())) {
            while (dirent* Entry = readdir(Dir)) {
                std::string Name = Entry->d_name;
                TrayFile File;
                // Skips "." and "..", and the ".new" files of writes under way. A file that does
                // not parse is left out without an error.
                if (Name[0] != '.' && Name.find('.') == std::string::npos && Read(Folder + "/" + Name, File))
                    Files.push_back(std::move(File));
            }
            closedir(Dir);
        }
    }
    // Stable, so icons with equal times stay in the order the folder gave them.
    std::stable_sort(Files.begin(), Files.end(), [](const TrayFile& A, const TrayFile& B) { return A.Added < B.Added; });
    std::vector<SHELLTEST_TRAYICON> Icons;
    for (TrayFile& F : Files)
        Icons.push_back(std::move(F.Icon));
    return Icons;
}

BOOL ShellTest_ClickTrayIcon(const SHELLTEST_TRAYICON& Icon, UINT MouseMessage)
{
    // The kept flags are cumulative, so a callback message given once still counts after changes
    // that did not name it.
    if (!(Icon.Data.uFlags & NIF_MESSAGE) || Icon.Data.uCallbackMessage == 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    return PostMessageW(Icon.Data.hWnd, Icon.Data.uCallbackMessage, Icon.Data.uID, MouseMessage);
}
