// Change notifications (shell.h): the record, the registrations and the
// notices, all files under <root>/shell so that every process of the root
// sees them. Those folders are shared by every user (sticky, made by root):
// nothing here writes through a file it did not make. A registration is listeners/<pid>.<id>; a notice delivered to
// one window is notices/<pid>.<n> of the notifying process, read by the
// listener's lock and removed by its unlock.
#include "shell/namespace.h"
#include "shell/shell.h"
#include "shell/shellrecord.h"

#include "win32/win32int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <sstream>

namespace {
std::atomic<ULONG> LastRegistration;
std::atomic<ULONG> LastNotice;

// A file in a folder of the notices; empty when the folder is not usable.
std::string FileIn(const char* Folder, const std::string& Name)
{
    std::string Path;
    return ShellRecord_Folder(Folder, Path) ? Path + "/" + Name : std::string();
}

std::string RegistrationFile(ULONG Id)
{
    return FileIn("shell/listeners", std::to_string(GetCurrentProcessId()) + "." + std::to_string(Id));
}

std::string NoticeFile(DWORD Process, ULONG Notice)
{
    return FileIn("shell/notices", std::to_string(Process) + "." + std::to_string(Notice));
}

// Writes the whole file under a temporary name of its own first, so a
// reader never sees half of it. The folders are shared: the temporary file
// is made anew (never a link or a file another user left), and the rename
// replaces whatever stood at the name without following it.
bool WriteWhole(const std::string& Path, const std::string& Bytes)
{
    if (Path.empty())
        return false;
    std::string Temporary = Path + ".XXXXXX.new";
    int Fd = mkostemps(Temporary.data(), 4, O_CLOEXEC);
    if (Fd < 0)
        return false;
    bool Written = fchmod(Fd, 0644) == 0 && write(Fd, Bytes.data(), Bytes.size()) == (ssize_t)Bytes.size();
    close(Fd);
    if (Written && rename(Temporary.c_str(), Path.c_str()) == 0)
        return true;
    unlink(Temporary.c_str());
    return false;
}

// A plain file's bytes, up to a bound (the files are small; another user's
// file may be anything); empty for a link, a pipe or a device.
std::string ReadWhole(const std::string& Path)
{
    constexpr size_t MaxBytes = 1 << 20;
    std::string Bytes;
    int Fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat St;
    if (Fd < 0)
        return Bytes;
    if (fstat(Fd, &St) == 0 && S_ISREG(St.st_mode)) {
        char Buffer[8192];
        ssize_t Got;
        while (Bytes.size() < MaxBytes && (Got = read(Fd, Buffer, sizeof Buffer)) > 0)
            Bytes.append(Buffer, (size_t)std::min<size_t>((size_t)Got, MaxBytes - Bytes.size()));
    }
    close(Fd);
    return Bytes;
}

std::string ListBytes(LPCITEMIDLIST List)
{
    return List == NULL ? std::string() : std::string((const char*)List, ILGetSize(List));
}

std::string Hex(const std::string& Bytes)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (unsigned char C : Bytes) {
        Out += Digits[C >> 4];
        Out += Digits[C & 15];
    }
    return Out;
}

// A list in the shell allocator's memory from its bytes; NULL for none or
// for bytes that are no whole list.
LPITEMIDLIST ListOfBytes(const std::string& Bytes)
{
    if (Bytes.size() < sizeof(USHORT) || ILGetSize((LPCITEMIDLIST)Bytes.data()) != Bytes.size())
        return NULL;
    LPITEMIDLIST List = (LPITEMIDLIST)CoTaskMemAlloc(Bytes.size());
    if (List != NULL)
        memcpy(List, Bytes.data(), Bytes.size());
    return List;
}

// A field of a registration's line: "-" for none.
std::string Field(const std::string& Bytes) { return Bytes.empty() ? "-" : Hex(Bytes); }

// The bytes of a field; what is no hex ends it (the file may be anyone's).
std::string Unhex(const std::string& Text)
{
    auto Digit = [](char C) { return C >= '0' && C <= '9' ? C - '0' : C >= 'a' && C <= 'f' ? C - 'a' + 10 : -1; };
    std::string Out;
    if (Text == "-")
        return Out;
    for (size_t I = 0; I + 1 < Text.size() && Digit(Text[I]) >= 0 && Digit(Text[I + 1]) >= 0; I += 2)
        Out += (char)(Digit(Text[I]) << 4 | Digit(Text[I + 1]));
    return Out;
}

// One item of a notice: its id list and, when it has one, its path.
struct Item {
    LPITEMIDLIST List = NULL;
    std::u16string Path;
    Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    ~Item() { ILFree(List); }
};

void Take(UINT Flags, LPCVOID Given, Item& Out)
{
    if (Given == NULL)
        return;
    switch (Flags & SHCNF_TYPE) {
    case SHCNF_PATHW:
        Out.Path = (LPCWSTR)Given;
        Out.List = Shell_SimpleListOfPath(Out.Path.c_str());
        break;
    case SHCNF_PATHA:
        Out.Path = Win32_Widen((const char*)Given, CP_ACP);
        Out.List = Shell_SimpleListOfPath(Out.Path.c_str());
        break;
    case SHCNF_IDLIST:
        Out.List = ILClone((LPCITEMIDLIST)Given);
        Shell_PathOfList(Out.List, Out.Path);
        break;
    }
}

std::string RecordedText(UINT Flags, LPCVOID Given, const Item& Taken)
{
    if (Given == NULL)
        return std::string();
    if ((Flags & SHCNF_TYPE) == SHCNF_PATHA)
        return (const char*)Given;
    return Taken.Path.empty() ? "(item)" : Win32_Narrow(Taken.Path);
}

// Below is the number of folders between Folder and the item: 0 for the
// folder itself, 1 for a child; -1 when it is not in it.
int DepthBelow(const std::u16string& Folder, const std::u16string& Path)
{
    if (Path.size() < Folder.size() || _wcsnicmp(Path.c_str(), Folder.c_str(), Folder.size()) != 0)
        return -1;
    if (Path.size() == Folder.size())
        return 0;
    std::u16string_view Rest = std::u16string_view(Path).substr(Folder.size());
    if (!Folder.empty() && Folder.back() != u'\\') {
        if (Rest[0] != u'\\')
            return -1;
        Rest.remove_prefix(1);
    }
    if (Rest.empty())
        return 0;
    int Depth = 1;
    for (char16_t C : Rest)
        Depth += C == u'\\';
    return Depth;
}

// The same by ids: the folder's ids begin the item's.
int DepthBelow(LPCITEMIDLIST Folder, LPCITEMIDLIST List)
{
    if (List == NULL)
        return -1;
    LPCITEMIDLIST At = List;
    for (LPCITEMIDLIST Own = Folder; Own->mkid.cb != 0; Own = ILGetNext(Own), At = ILGetNext(At)) {
        if (At->mkid.cb != Own->mkid.cb || memcmp(At, Own, Own->mkid.cb) != 0)
            return -1;
    }
    int Depth = 0;
    for (; At->mkid.cb != 0; At = ILGetNext(At))
        Depth++;
    return Depth;
}

// A registration as its file keeps it.
struct Listener {
    HWND Window = NULL;
    UINT Message = 0;
    LONG Events = 0;
    struct Entry {
        bool Recursive = false;
        std::string List;
        std::u16string Path;
    };
    std::vector<Entry> Entries;
};

std::string ListenerText(HWND Window, LONG Events, UINT Message, int Count, const SHChangeNotifyEntry* Entries)
{
    std::ostringstream Out;
    Out << (ULONG)(ULONG_PTR)Window << ' ' << Message << ' ' << Events << '\n';
    for (int I = 0; I < Count; I++) {
        std::u16string Path;
        bool HasPath = Entries[I].pidl != NULL && Shell_PathOfList(Entries[I].pidl, Path);
        Out << (Entries[I].fRecursive ? 1 : 0) << ' ' << Field(ListBytes(Entries[I].pidl)) << ' '
            << Field(HasPath ? Win32_Narrow(Path) : std::string()) << '\n';
    }
    return Out.str();
}

bool ParseListener(const std::string& Text, Listener& L)
{
    std::istringstream In(Text);
    std::string Line;
    ULONG Window;
    if (!std::getline(In, Line) || !(std::istringstream(Line) >> Window >> L.Message >> L.Events))
        return false;
    L.Window = (HWND)(ULONG_PTR)Window;
    while (std::getline(In, Line)) {
        std::istringstream Fields(Line);
        int Recursive = 0;
        std::string List, Path;
        Fields >> Recursive >> List >> Path;
        L.Entries.push_back({Recursive != 0, Unhex(List), Win32_Widen(Unhex(Path))});
    }
    return true;
}

bool Hears(const Listener::Entry& E, const Item& It)
{
    if (E.List.size() == sizeof(USHORT) || E.List.empty())    // the desktop: everything
        return true;
    int Depth = !E.Path.empty() && !It.Path.empty()
                    ? DepthBelow(E.Path, It.Path)
                    : DepthBelow((LPCITEMIDLIST)E.List.data(), It.List);
    return Depth == 0 || Depth == 1 || (Depth > 1 && E.Recursive);
}

std::string NoticeBytes(LONG Event, const Item& First, const Item& Second)
{
    std::string Bytes((const char*)&Event, sizeof Event);
    for (const Item* It : {&First, &Second}) {
        std::string List = ListBytes(It->List);
        UINT Size = (UINT)List.size();
        Bytes.append((const char*)&Size, sizeof Size);
        Bytes += List;
    }
    return Bytes;
}

void Deliver(LONG Event, UINT Flags, const Item& First, const Item& Second)
{
    std::string Listeners;
    if (!ShellRecord_Folder("shell/listeners", Listeners))
        return;
    DIR* Dir = opendir(Listeners.c_str());
    if (Dir == nullptr)
        return;
    std::string Notice = NoticeBytes(Event, First, Second);
    while (dirent* Entry = readdir(Dir)) {
        std::string Name = Entry->d_name;
        if (Name[0] == '.' || Name.size() < 4 || Name.compare(Name.size() - 4, 4, ".new") == 0)
            continue;
        Listener L;
        if (!ParseListener(ReadWhole(Listeners + "/" + Name), L) || (L.Events & Event) == 0)
            continue;
        bool Heard = false;
        for (const Listener::Entry& E : L.Entries)
            Heard = Heard || Hears(E, First) || (Second.List != NULL && Hears(E, Second));
        if (!Heard)
            continue;
        ULONG Id = ++LastNotice;
        std::string File = NoticeFile(GetCurrentProcessId(), Id);
        if (!WriteWhole(File, Notice))
            continue;
        WPARAM Handle = (WPARAM)Id;
        LPARAM Process = (LPARAM)GetCurrentProcessId();
        BOOL Done;
        if ((Flags & SHCNF_FLUSH) != 0) {
            SetLastError(ERROR_SUCCESS);
            SendMessageW(L.Window, L.Message, Handle, Process);
            Done = GetLastError() == ERROR_SUCCESS;
        } else {
            Done = PostMessageW(L.Window, L.Message, Handle, Process);
        }
        if (!Done)
            unlink(File.c_str());
    }
    closedir(Dir);
}

// What a lock hands out: the notice's two lists.
struct Lock {
    LPITEMIDLIST Lists[2] = {NULL, NULL};
    std::string File;
};
}

void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2)
{
    Item First, Second;
    Take(uFlags, dwItem1, First);
    Take(uFlags, dwItem2, Second);
    ShellRecord_Append("changes", std::to_string(wEventId) + "\t" + std::to_string(uFlags) + "\t" +
                                      RecordedText(uFlags, dwItem1, First) + "\t" +
                                      RecordedText(uFlags, dwItem2, Second));
    DWORD Error = GetLastError();
    Deliver(wEventId, uFlags, First, Second);
    SetLastError(Error);
}

std::vector<std::string> ShellTest_Changes() { return ShellRecord_Lines("changes"); }

ULONG SHChangeNotifyRegister(HWND hwnd, int, LONG fEvents, UINT wMsg, int cEntries, const SHChangeNotifyEntry* pshcne)
{
    if (!IsWindow(hwnd) || cEntries < 1 || pshcne == NULL)
        return 0;
    ULONG Id = ++LastRegistration;
    return WriteWhole(RegistrationFile(Id), ListenerText(hwnd, fEvents, wMsg, cEntries, pshcne)) ? Id : 0;
}

BOOL SHChangeNotifyDeregister(ULONG ulID)
{
    std::string File = RegistrationFile(ulID);
    return ulID != 0 && !File.empty() && unlink(File.c_str()) == 0;
}

HANDLE SHChangeNotification_Lock(HANDLE hChange, DWORD dwProcId, LPITEMIDLIST** pppidl, LONG* plEvent)
{
    std::string File = NoticeFile(dwProcId, (ULONG)(ULONG_PTR)hChange);
    std::string Bytes = ReadWhole(File);
    LONG Event;
    if (Bytes.size() < sizeof Event)
        return NULL;
    memcpy(&Event, Bytes.data(), sizeof Event);
    Lock* L = new Lock;
    L->File = File;
    size_t At = sizeof Event;
    for (LPITEMIDLIST& List : L->Lists) {
        UINT Size = 0;
        if (At + sizeof Size > Bytes.size())
            break;
        memcpy(&Size, Bytes.data() + At, sizeof Size);
        At += sizeof Size;
        if (Size > Bytes.size() - At)
            break;
        List = ListOfBytes(Bytes.substr(At, Size));
        At += Size;
    }
    if (pppidl != NULL)
        *pppidl = L->Lists;
    if (plEvent != NULL)
        *plEvent = Event;
    return (HANDLE)L;
}

BOOL SHChangeNotification_Unlock(HANDLE hLock)
{
    Lock* L = (Lock*)hLock;
    if (L == NULL)
        return FALSE;
    unlink(L->File.c_str());
    for (LPITEMIDLIST List : L->Lists)
        ILFree(List);
    delete L;
    return TRUE;
}
