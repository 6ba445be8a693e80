// The FUSE operations: each one the requests a Windows program would send
// for the same call, answered through the errno table. The mount's root and
// its first level (the servers) are folders of the namespace itself, not
// files of the redirector: a server is reached by opening its shares.
#define FUSE_USE_VERSION 314
#include "fsfrontpriv.h"
#include "fscreatehint.h"
#include "fsioctl.h"
#include "fsinodes.h"

#include <fuse3/fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The FUSE request the calling thread serves: every request is answered on
// the thread that took it, before the next.
thread_local fuse_req_t Request;

// The inode number of an entry whose number is not known ("." and "..").
constexpr ino_t UnknownInode = 0xffffffff;
constexpr LONGLONG UnixEpochAsFileTime = 116444736000000000LL;
constexpr ULONG ListingBufferLength = 64 * 1024;
constexpr double EntrySeconds = FsEntrySeconds;
// Room for one entry with the largest value an EA may have.
constexpr ULONG EaBufferLength = 64 * 1024 + 512;
constexpr char UserPrefix[] = "user.";
constexpr size_t UserPrefixLength = sizeof UserPrefix - 1;
// fcntl's record locks and flock's file locks are told apart by the key of
// their ranges, so that releasing one kind leaves the other.
constexpr ULONG RecordLockKey = 0;
constexpr ULONG FileLockKey = 1;

// The kernel sends a release after the program's close has returned, and
// the driver uploads a changed file, or creates a new folder, then. A
// request naming a path whose release, or whose folder's release, is still
// running waits for it, so the program that wrote a file or made a folder
// and then stats, opens, renames or removes it, or creates in it, finds
// what its close left. So does a request naming a folder one of whose
// entries is being released: the entry joins the folder then, and the
// folder's times change with it. A stat or a listing waits no longer than
// ReleaseWaitForAnswers, however long an upload takes (up to its request
// deadlines): a file still being released is then answered as the writer
// left it, a folder as the driver has it.
std::mutex ReleasesLock;
std::condition_variable ReleasesDone;
std::map<std::string, int> ReleasesRunning;
constexpr auto ReleaseWaitForAnswers = std::chrono::seconds(2);

// What a writer's open held when its release began, by path, while a
// release of the path runs: the answer of a stat that waited its time.
struct ReleasedFile {
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    ino_t Inode;
    uid_t Uid;
};
std::map<std::string, ReleasedFile> ReleasedFiles;

bool ReleaseRunsFor(const std::string& Path)
{
    for (const auto& [Released, Count] : ReleasesRunning) {
        if (Path.compare(0, Released.size(), Released) == 0 &&
            (Path.size() == Released.size() || Path[Released.size()] == '/'))
            return true;
        if (Released.size() > Path.size() + 1 && Released.compare(0, Path.size(), Path) == 0 &&
            Released[Path.size()] == '/' && Released.find('/', Path.size() + 1) == std::string::npos)
            return true;
    }
    return false;
}

// A NULL path (a call on an open whose name is gone) has no release to wait for.
void WaitForReleases(const char* Path)
{
    if (Path == NULL)
        return;
    std::string Name = Path;
    std::unique_lock<std::mutex> Lock(ReleasesLock);
    ReleasesDone.wait(Lock, [&] { return !ReleaseRunsFor(Name); });
}

// A stat's wait: true with *Left when the release of the file at Path
// still runs after ReleaseWaitForAnswers and its writer left an answer for
// Caller's user.
bool WaitBrieflyForReleases(const char* Path, const FsCaller& Caller, ReleasedFile* Left)
{
    if (Path == NULL)
        return false;
    std::string Name = Path;
    std::unique_lock<std::mutex> Lock(ReleasesLock);
    if (ReleasesDone.wait_for(Lock, ReleaseWaitForAnswers, [&] { return !ReleaseRunsFor(Name); }))
        return false;
    auto At = ReleasedFiles.find(Name);
    if (At == ReleasedFiles.end() || At->second.Uid != Caller.Uid)
        return false;
    *Left = At->second;
    return true;
}

// A listing waits for the releases of the entries it lists (a file whose
// program has closed it is uploaded then), so that it shows what they
// left, for ReleaseWaitForAnswers at most.
void WaitBrieflyForReleasesIn(const char* Folder)
{
    if (Folder == NULL)
        return;
    std::string Prefix = std::string(Folder) + "/";
    std::unique_lock<std::mutex> Lock(ReleasesLock);
    ReleasesDone.wait_for(Lock, ReleaseWaitForAnswers, [&] {
        auto At = ReleasesRunning.lower_bound(Prefix);
        return At == ReleasesRunning.end() || At->first.compare(0, Prefix.size(), Prefix) != 0;
    });
}

// The files of Folder whose releases still run, as their writers left them
// for Caller's user, that the driver's Listing lacks (a new file before its
// upload has made the document) join it.
void AddReleasedEntries(const char* Folder, const FsCaller& Caller, std::vector<FsListedEntry>* Listing);

timespec TimeOf(LARGE_INTEGER FileTime)
{
    timespec T{};
    if (FileTime.QuadPart <= 0)
        return T;
    LONGLONG Since = FileTime.QuadPart - UnixEpochAsFileTime;
    T.tv_sec = Since / 10000000;
    T.tv_nsec = (Since % 10000000) * 100;
    if (T.tv_nsec < 0) {
        T.tv_sec--;
        T.tv_nsec += 1000000000;
    }
    return T;
}

LONGLONG FileTimeOf(const timespec& T)
{
    return UnixEpochAsFileTime + (LONGLONG)T.tv_sec * 10000000 + T.tv_nsec / 100;
}

// Inode numbers stay with the object, so that a program that stats a path
// and then opens it finds the same file: the driver's index number (the
// type and number of the object's handle), the same for every path and
// open of the object. A path whose object has none (the namespace's
// folders, a file not yet on the server) keeps a number of its own for the
// mount's life, from a range that no index number reaches.
std::mutex PathInodesLock;
std::map<std::string, ino_t> PathInodes;

ino_t InodeOfPath(const char* Path)
{
    std::lock_guard<std::mutex> Lock(PathInodesLock);
    auto [It, Added] = PathInodes.try_emplace(Path, 0);
    if (Added)
        It->second = (ino_t)FsFront_OwnInodes | PathInodes.size();
    return It->second;
}

ino_t InodeOf(const char* Path, FsOpen* Open)
{
    if (uint64_t Given = Open->Inode.load())
        return (ino_t)Given;
    FILE_INTERNAL_INFORMATION Internal{};
    ULONG_PTR Returned;
    ino_t Inode = 0;
    if (NT_SUCCESS(FsFront_QueryInformation(Open, FileInternalInformation, &Internal, sizeof Internal, &Returned)) &&
        Internal.IndexNumber.QuadPart != 0)
        Inode = (ino_t)Internal.IndexNumber.QuadPart;
    else if (Path != NULL)
        Inode = InodeOfPath(Path);
    // An open whose name is gone keeps the number the kernel gave it.
    uint64_t None = 0;
    if (Inode != 0 && !Open->Inode.compare_exchange_strong(None, Inode))
        Inode = (ino_t)None;
    return Inode;
}

// The opens that may write, by the path they now have. A file's size and
// times change in its open long before the driver's other opens see them
// (at close): until then the writer's own answer is the file's for its
// user, and a new file exists for him even before the server has it. An
// open leaves at its release (before the close, so that no stat takes it
// then); a rename carries it, an unlink drops it. Locking: a stat queries
// a writer under WritersLock, which the release takes before it closes.
std::mutex WritersLock;
std::map<FsOpen*, std::string> Writers;

void AddWriter(FsOpen* Open, const char* Path)
{
    if (Path == NULL || !(Open->Access & (FILE_WRITE_DATA | FILE_APPEND_DATA)))
        return;
    std::lock_guard<std::mutex> Lock(WritersLock);
    Writers[Open] = Path;
}


// Names a rename took from a file while an open of its user writes it (a
// log rotation's rename under its logger), by user, with where the writers
// went. The driver keeps such a writer's work file where the name it left
// puts it until the writer closes: before then the name is not free. It is
// taken as gone, and a new file of the name is refused as busy, instead of
// a new file joining the writer's work file (emptying it and checking the
// bytes in as the renamed document's next version, while the new file
// never reached the server). Guarded by WritersLock.
std::map<std::pair<uid_t, std::string>, std::string> LeftByWriters;

// After a rename of From to To: the writers of From, or below it, follow,
// and From is left by those of it.
void MoveWriters(const char* From, const char* To)
{
    std::string Old = From, New = To;
    std::lock_guard<std::mutex> Lock(WritersLock);
    for (auto& [Open, Path] : Writers) {
        if (Path.compare(0, Old.size(), Old) != 0 || (Path.size() != Old.size() && Path[Old.size()] != '/'))
            continue;
        if (Path.size() == Old.size())
            LeftByWriters[{Open->Opener.Uid, Old}] = New;
        Path = New + Path.substr(Old.size());
    }
}

// Whether Path is a name that a rename took from a file which an open of
// the user still writes under its new name.
bool LeftByRenamedWriter(const char* Path, uid_t Uid)
{
    if (Path == NULL)
        return false;
    std::lock_guard<std::mutex> Lock(WritersLock);
    auto At = LeftByWriters.find({Uid, Path});
    if (At == LeftByWriters.end())
        return false;
    for (const auto& [Open, Written] : Writers)
        if (Written == At->second && Open->Opener.Uid == Uid)
            return true;
    LeftByWriters.erase(At);
    return false;
}

void DropWritersOf(const char* Path)
{
    std::lock_guard<std::mutex> Lock(WritersLock);
    std::erase_if(Writers, [&](const auto& W) { return W.second == Path; });
}

// Basic and standard information of Path from an open of Caller's user
// that writes it; false when there is none.
bool QueryWriter(const char* Path, const FsCaller& Caller, FILE_BASIC_INFORMATION* Basic,
                 FILE_STANDARD_INFORMATION* Standard, ino_t* Inode)
{
    // Writers of one file share its work file, and each open knows the size
    // it wrote: the file reaches as far as the one that wrote furthest (an
    // append placed at a shorter writer's end would overwrite the other's).
    std::lock_guard<std::mutex> Lock(WritersLock);
    bool Found = false;
    for (const auto& [Open, Written] : Writers) {
        if (Written != Path || Open->Opener.Uid != Caller.Uid)
            continue;
        ULONG_PTR Returned;
        FILE_BASIC_INFORMATION OpenBasic;
        FILE_STANDARD_INFORMATION OpenStandard;
        if (!NT_SUCCESS(FsFront_QueryInformation(Open, FileBasicInformation, &OpenBasic, sizeof OpenBasic, &Returned)) ||
            !NT_SUCCESS(FsFront_QueryInformation(Open, FileStandardInformation, &OpenStandard, sizeof OpenStandard,
                                                 &Returned)) ||
            (Found && OpenStandard.EndOfFile.QuadPart <= Standard->EndOfFile.QuadPart))
            continue;
        *Basic = OpenBasic;
        *Standard = OpenStandard;
        *Inode = InodeOf(Path, Open);
        Found = true;
    }
    return Found;
}

// Whether an open of Caller's user writes Path: its answer then stands
// above any kept one.
bool Writes(const char* Path, const FsCaller& Caller)
{
    std::lock_guard<std::mutex> Lock(WritersLock);
    for (const auto& [Open, Written] : Writers)
        if (Written == Path && Open->Opener.Uid == Caller.Uid)
            return true;
    return false;
}

// A listed file's attributes as the open of Caller's user that writes it
// has them: a listing handing the kernel the server's size would have the
// writer's next append land over what it appended since its open.
void AsWritten(const std::string& Path, const FsCaller& Caller, struct stat* St)
{
    FILE_BASIC_INFORMATION Basic{};
    FILE_STANDARD_INFORMATION Standard{};
    ino_t Inode = 0;
    if (S_ISDIR(St->st_mode) || !QueryWriter(Path.c_str(), Caller, &Basic, &Standard, &Inode))
        return;
    St->st_size = Standard.EndOfFile.QuadPart;
    St->st_blocks = (Standard.AllocationSize.QuadPart + 511) / 512;
    St->st_atim = TimeOf(Basic.LastAccessTime);
    St->st_mtim = TimeOf(Basic.LastWriteTime);
    St->st_ctim = TimeOf(Basic.ChangeTime.QuadPart != 0 ? Basic.ChangeTime : Basic.LastWriteTime);
    if (Inode != 0)
        St->st_ino = Inode;
}

// Basic information set on the open of Caller's user that writes Path,
// whose answer is the one stat gives; false when there is none.
bool SetOnWriter(const char* Path, const FsCaller& Caller, FILE_BASIC_INFORMATION* Basic, NTSTATUS* Status)
{
    std::lock_guard<std::mutex> Lock(WritersLock);
    for (const auto& [Open, Written] : Writers)
        if (Written == Path && Open->Opener.Uid == Caller.Uid) {
            *Status = FsFront_SetInformation(Open, FileBasicInformation, Basic, sizeof *Basic, FALSE);
            return true;
        }
    return false;
}

// A thread that leads its thread group is its process: one signal-free
// system call instead of reading /proc for the common single-threaded caller.
bool LeadsItsGroup(pid_t Thread) { return syscall(SYS_tgkill, Thread, Thread, 0) == 0; }

// The thread group of another thread, read from /proc; the thread itself
// when it has gone.
ULONG GroupOf(pid_t Thread)
{
    char Path[64];
    snprintf(Path, sizeof Path, "/proc/%d/status", (int)Thread);
    ULONG Group = (ULONG)Thread;
    if (FILE* Status = fopen(Path, "re")) {
        char Line[128];
        unsigned Found;
        while (fgets(Line, sizeof Line, Status) != NULL)
            if (sscanf(Line, "Tgid: %u", &Found) == 1) {
                Group = Found;
                break;
            }
        fclose(Status);
    }
    return Group;
}

// The caller of the FUSE request as the kernel reports it: its user, its
// group and its thread, which stands for its process too.
FsCaller AskingThread()
{
    const fuse_ctx* C = fuse_req_ctx(Request);
    return FsCaller{(ULONG)C->uid, (ULONG)C->gid, (ULONG)C->pid, (ULONG)C->pid};
}

// The thread's requestor for one FUSE request, SYSTEM again at its end.
// The kernel reports the calling thread; its process is that thread's
// thread group.
class Requestor {
public:
    Requestor() : Caller(AskingThread())
    {
        pid_t Thread = (pid_t)Caller.ThreadId;
        if (Thread > 0 && !LeadsItsGroup(Thread))
            Caller.ProcessId = GroupOf(Thread);
        FsFront_SeeProcess(Caller.ProcessId, Caller.ThreadId);
        FsFront_Become(Caller);
    }
    explicit Requestor(const FsCaller& As) : Caller(As) { FsFront_Become(Caller); }
    ~Requestor() { FsFront_BecomeSystem(); }
    Requestor(const Requestor&) = delete;
    Requestor& operator=(const Requestor&) = delete;

    FsCaller Caller;
};

int Fail(NTSTATUS Status) { return -FsFront_ErrnoOfStatus(Status); }

// Components of a mount path: 0 for the root, 1 for a server. libfuse
// names a call on an open whose file was removed (hard_remove) with a NULL
// path: such a file lies in a share.
int Depth(const char* Path)
{
    if (Path == NULL)
        return 2;
    int N = 0;
    for (const char* P = Path; *P != 0; P++)
        if (*P == '/' && P[1] != 0 && P[1] != '/')
            N++;
    return N;
}

FsOpen* OpenOf(const fuse_file_info* Fi) { return (FsOpen*)(uintptr_t)Fi->fh; }

constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The create hints (fscreatehint.h) by the thread that set them.
std::mutex HintsLock;
std::map<ULONG, FsCreateHint> Hints;

// The hint the thread set for its next open, taken; all sharing and no
// options without one.
FsCreateHint TakeHint(ULONG Thread)
{
    std::lock_guard<std::mutex> Lock(HintsLock);
    auto Found = Hints.find(Thread);
    if (Found == Hints.end())
        return FsCreateHint{ShareAll, 0};
    FsCreateHint Hint = Found->second;
    Hints.erase(Found);
    Hint.ShareAccess &= ShareAll;
    Hint.CreateOptions &= FILE_SEQUENTIAL_ONLY | FILE_WRITE_THROUGH;
    return Hint;
}

NTSTATUS OpenPath(const char* Path, ACCESS_MASK Access, ULONG Disposition, ULONG Options, ULONG Attributes,
                  const FsCaller& Caller, FsOpen** Open, ULONG ShareAccess = ShareAll, bool* Created = NULL)
{
    std::u16string Name;
    NTSTATUS Status = FsFront_NameOfPath(Path, &Name);
    ULONG_PTR Information = 0;
    if (NT_SUCCESS(Status))
        Status = FsFront_Create(Name, Access, Disposition, Options, Attributes, ShareAccess, Caller, Open,
                                &Information);
    if (NT_SUCCESS(Status))
        (*Open)->Session = static_cast<const FsMount*>(fuse_req_userdata(Request));
    if (Created != NULL)
        *Created = NT_SUCCESS(Status) && Information == FILE_CREATED;
    return Status;
}

// A new file joins its folder on the server only when its release uploads
// it, and the kernel sends the release after the program's close has
// returned: a stat of the folder then could still find the time from before
// the create. Until the release of the open that created the file has ended,
// the folder's times are at least the create's, as a local folder's are.
std::mutex CreatesLock;
std::map<ULONGLONG, std::pair<std::string, LONGLONG>> CreatesUnreleased;
std::map<FsOpen*, ULONGLONG> CreateOfOpen;
ULONGLONG LastCreate = 0;

void NoteCreate(FsOpen* Open, const char* Path)
{
    const char* Slash = strrchr(Path, '/');
    if (Slash == NULL)
        return;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    std::lock_guard<std::mutex> Lock(CreatesLock);
    CreatesUnreleased[++LastCreate] = {std::string(Path, Slash - Path), Now.QuadPart};
    CreateOfOpen[Open] = LastCreate;
}

// Before the release closes Open (its address may be another open's then):
// the create it made, 0 for none, for ForgetCreate once the close is done.
ULONGLONG TakeCreate(FsOpen* Open)
{
    std::lock_guard<std::mutex> Lock(CreatesLock);
    auto At = CreateOfOpen.find(Open);
    if (At == CreateOfOpen.end())
        return 0;
    ULONGLONG Create = At->second;
    CreateOfOpen.erase(At);
    return Create;
}

void ForgetCreate(ULONGLONG Create)
{
    std::lock_guard<std::mutex> Lock(CreatesLock);
    CreatesUnreleased.erase(Create);
}

void WithUnreleasedCreates(const char* Folder, struct stat* St)
{
    if (Folder == NULL || !S_ISDIR(St->st_mode))
        return;
    LONGLONG Latest = 0;
    {
        std::lock_guard<std::mutex> Lock(CreatesLock);
        for (const auto& [Id, Create] : CreatesUnreleased)
            if (Create.first == Folder)
                Latest = std::max(Latest, Create.second);
    }
    if (Latest == 0)
        return;
    LARGE_INTEGER At;
    At.QuadPart = Latest;
    timespec T = TimeOf(At);
    auto Later = [](const timespec& A, const timespec& B) {
        return A.tv_sec != B.tv_sec ? A.tv_sec > B.tv_sec : A.tv_nsec > B.tv_nsec;
    };
    if (Later(T, St->st_mtim))
        St->st_mtim = T;
    if (Later(T, St->st_ctim))
        St->st_ctim = T;
}

// A read-only file or folder loses its write bits; every file is the
// caller's, since the driver, not the mode, decides what it may do.
void Fill(struct stat* St, ULONG Attributes, LONGLONG Size, LONGLONG Allocation, ULONG Links, const FsCaller& Caller)
{
    memset(St, 0, sizeof *St);
    bool Folder = (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    mode_t Mode = Folder ? S_IFDIR | 0755 : S_IFREG | 0644;
    if (Attributes & FILE_ATTRIBUTE_READONLY)
        Mode &= ~(mode_t)0222;
    St->st_mode = Mode;
    St->st_nlink = Links != 0 ? Links : 1;
    St->st_uid = Caller.Uid;
    St->st_gid = Caller.Gid;
    St->st_size = Size;
    St->st_blksize = 4096;
    St->st_blocks = (Allocation + 511) / 512;
}

void FillNamespaceFolder(struct stat* St, const char* Path, const FsCaller& Caller)
{
    Fill(St, FILE_ATTRIBUTE_DIRECTORY, 0, 0, 2, Caller);
    St->st_ino = InodeOfPath(Path);
}

// A stat's answer from a file's basic and standard information.
void FillFromInformation(struct stat* St, const FILE_BASIC_INFORMATION& Basic, const FILE_STANDARD_INFORMATION& Standard,
                         ino_t Inode, const FsCaller& Caller)
{
    ULONG Attributes = Basic.FileAttributes | (Standard.Directory ? FILE_ATTRIBUTE_DIRECTORY : 0);
    Fill(St, Attributes, Standard.EndOfFile.QuadPart, Standard.AllocationSize.QuadPart, Standard.NumberOfLinks,
         Caller);
    St->st_atim = TimeOf(Basic.LastAccessTime);
    St->st_mtim = TimeOf(Basic.LastWriteTime);
    St->st_ctim = TimeOf(Basic.ChangeTime.QuadPart != 0 ? Basic.ChangeTime : Basic.LastWriteTime);
    St->st_ino = Inode;
}

int GetAttr(const char* Path, struct stat* St, fuse_file_info* Fi)
{
    // An answer that sends the driver nothing needs no requestor.
    FsCaller Asking = AskingThread();
    if (Fi == NULL && LeftByRenamedWriter(Path, Asking.Uid))
        return -ENOENT;
    ReleasedFile Left;
    if (WaitBrieflyForReleases(Path, Asking, &Left) && Fi == NULL) {
        FillFromInformation(St, Left.Basic, Left.Standard, Left.Inode, Asking);
        return 0;
    }
    if (Depth(Path) < 2) {
        FillNamespaceFolder(St, Path, Asking);
        return 0;
    }
    FsOpen* Open = Fi != NULL ? OpenOf(Fi) : NULL;
    bool Own = Open == NULL;
    if (Own && Path == NULL)
        return -ENOENT;
    if (Own && !Writes(Path, Asking) && FsFront_Kept(Asking, Path, St)) {
        WithUnreleasedCreates(Path, St);
        return 0;
    }
    Requestor R;
    ULONGLONG Since = FsFront_KeptGeneration();
    FILE_BASIC_INFORMATION Basic{};
    FILE_STANDARD_INFORMATION Standard{};
    ino_t Inode = 0;
    // An open that does not write answers as the file's writer has it too:
    // the kernel keeps one size for the file, and a reader's own, of the
    // version it opened, would place the writer's next append over what it
    // appended since (a tail -f beside a logger).
    bool Reads = Own || (Open->Access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) == 0;
    bool Written = Reads && Path != NULL && QueryWriter(Path, R.Caller, &Basic, &Standard, &Inode);
    if (Written) {
        if (Inode == 0)
            Inode = InodeOfPath(Path);
    } else {
        NTSTATUS Status = Own ? OpenPath(Path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN, 0, 0, R.Caller, &Open)
                              : STATUS_SUCCESS;
        ULONG_PTR Returned;
        if (NT_SUCCESS(Status))
            Status = FsFront_QueryInformation(Open, FileBasicInformation, &Basic, sizeof Basic, &Returned);
        if (NT_SUCCESS(Status))
            Status = FsFront_QueryInformation(Open, FileStandardInformation, &Standard, sizeof Standard, &Returned);
        Inode = NT_SUCCESS(Status) ? InodeOf(Path, Open) : 0;
        if (Own && Open != NULL)
            FsFront_Close(Open);
        if (!NT_SUCCESS(Status))
            return Fail(Status);
    }
    FillFromInformation(St, Basic, Standard, Inode, R.Caller);
    // A file's own answer is not kept: the lookup before an open must see a
    // new version's time, or the kernel keeps the old version's pages.
    if (Own && !Written && S_ISDIR(St->st_mode))
        FsFront_Keep(R.Caller, Path, *St, Since);
    WithUnreleasedCreates(Path, St);
    return 0;
}

// CreateFile's access and disposition for open(2)'s flags.
void CreateParameters(int Flags, ACCESS_MASK* Access, ULONG* Disposition)
{
    switch (Flags & O_ACCMODE) {
    case O_WRONLY:
        *Access = FILE_GENERIC_WRITE;
        break;
    case O_RDWR:
        *Access = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        break;
    default:
        *Access = FILE_GENERIC_READ;
        break;
    }
    if ((Flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        *Disposition = FILE_CREATE;
    else if ((Flags & (O_CREAT | O_TRUNC)) == (O_CREAT | O_TRUNC))
        *Disposition = FILE_OVERWRITE_IF;
    else if (Flags & O_CREAT)
        *Disposition = FILE_OPEN_IF;
    else if (Flags & O_TRUNC)
        *Disposition = FILE_OVERWRITE;
    else
        *Disposition = FILE_OPEN;
}

int OpenWith(const char* Path, int Flags, ULONG Attributes, fuse_file_info* Fi)
{
    WaitForReleases(Path);
    Requestor R;
    if (LeftByRenamedWriter(Path, R.Caller.Uid))
        return (Flags & O_CREAT) ? -EBUSY : -ENOENT;
    if (Depth(Path) < 2)
        return -EISDIR;
    ACCESS_MASK Access;
    ULONG Disposition;
    CreateParameters(Flags, &Access, &Disposition);
    FsCreateHint Hint = TakeHint(R.Caller.ThreadId);
    FsOpen* Open;
    bool Created = false;
    NTSTATUS Status =
        OpenPath(Path, Access, Disposition, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | Hint.CreateOptions,
                 Attributes, R.Caller, &Open, Hint.ShareAccess, &Created);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    Fi->fh = (uintptr_t)Open;
    // A write-only open's writes skip the kernel's page cache: its copy
    // into the pages, and the getxattr probe the kernel sends before each
    // cached write, cost the writer more than the write's own round trip.
    // No mapping can be made of such an open, and the kernel drops the
    // other opens' pages of the range it writes.
    Fi->direct_io = (Flags & O_ACCMODE) == O_WRONLY;
    AddWriter(Open, Path);
    if (Created)
        NoteCreate(Open, Path);
    return 0;
}

int Open(const char* Path, fuse_file_info* Fi) { return OpenWith(Path, Fi->flags, 0, Fi); }

int Create(const char* Path, mode_t Mode, fuse_file_info* Fi)
{
    ULONG Attributes = (Mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    return OpenWith(Path, Fi->flags | O_CREAT, Attributes, Fi);
}

int Read(const char* Path, char* Buffer, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    FsOpen* Open = OpenOf(Fi);
    Requestor R(Open->Opener);
    ULONG_PTR Done;
    NTSTATUS Status = FsFront_ReadWrite(Open, IRP_MJ_READ, Buffer, (ULONG)Size, Offset, &Done);
    if (Status == STATUS_END_OF_FILE)
        return 0;
    return NT_SUCCESS(Status) ? (int)Done : Fail(Status);
}

int Write(const char* Path, const char* Buffer, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    FsOpen* Open = OpenOf(Fi);
    Requestor R(Open->Opener);
    ULONG_PTR Done;
    NTSTATUS Status = FsFront_ReadWrite(Open, IRP_MJ_WRITE, (PVOID)Buffer, (ULONG)Size, Offset, &Done);
    return NT_SUCCESS(Status) ? (int)Done : Fail(Status);
}

// FlushFileBuffers needs write access; a read-only open has nothing to flush.
int FlushOpen(FsOpen* Open, UCHAR Minor)
{
    if (!(Open->Access & (FILE_WRITE_DATA | FILE_APPEND_DATA)))
        return 0;
    Requestor R(Open->Opener);
    NTSTATUS Status = FsFront_Flush(Open, Minor);
    return NT_SUCCESS(Status) ? 0 : Fail(Status);
}

// Each close() of a descriptor flushes without asking for stable storage;
// fsync and fdatasync are FlushFileBuffers.
int Flush(const char* Path, fuse_file_info* Fi) { return FlushOpen(OpenOf(Fi), IRP_MN_FLUSH_NO_SYNC); }

int Fsync(const char* Path, int DataOnly, fuse_file_info* Fi) { return FlushOpen(OpenOf(Fi), 0); }

int Release(const char* Path, fuse_file_info* Fi)
{
    FsOpen* Open = OpenOf(Fi);
    if (Open == NULL)
        return 0;
    std::string Name = Path != NULL ? Path : "";
    {
        std::lock_guard<std::mutex> Lock(ReleasesLock);
        ReleasesRunning[Name]++;
    }
    FsFront_DropWriter(Open);
    // Once it has left the writers, nothing sets more on the open: what it
    // answers now is what the close checks in.
    ReleasedFile Left{};
    ULONG_PTR Returned;
    if (Path != NULL && (Open->Access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) &&
        NT_SUCCESS(FsFront_QueryInformation(Open, FileBasicInformation, &Left.Basic, sizeof Left.Basic, &Returned)) &&
        NT_SUCCESS(FsFront_QueryInformation(Open, FileStandardInformation, &Left.Standard, sizeof Left.Standard,
                                            &Returned))) {
        Left.Inode = InodeOf(Path, Open);
        Left.Uid = Open->Opener.Uid;
        std::lock_guard<std::mutex> Lock(ReleasesLock);
        ReleasedFiles[Name] = Left;
    }
    ULONGLONG Create = TakeCreate(Open);
    {
        Requestor R(Open->Opener);
        FsFront_Close(Open);
    }
    ForgetCreate(Create);
    std::lock_guard<std::mutex> Lock(ReleasesLock);
    if (--ReleasesRunning[Name] == 0) {
        ReleasesRunning.erase(Name);
        ReleasedFiles.erase(Name);
    }
    ReleasesDone.notify_all();
    return 0;
}

int OpenDir(const char* Path, fuse_file_info* Fi)
{
    WaitBrieflyForReleasesIn(Path);
    Requestor R;
    Fi->fh = 0;
    if (Depth(Path) < 2)
        return 0;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, R.Caller, &Open);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    Fi->fh = (uintptr_t)Open;
    return 0;
}

// The folder's entries from the driver: a restarted scan, continued until
// the driver has no more files.
NTSTATUS ListFolder(const char* Path, FsOpen* Open, const FsCaller& Caller, std::vector<FsListedEntry>* Listing)
{
    Listing->clear();
    std::string Folder = Path != NULL ? Path : "";
    std::vector<ULONGLONG> Space(ListingBufferLength / sizeof(ULONGLONG));
    UCHAR ScanFlags = SL_RESTART_SCAN;
    for (;;) {
        ULONG_PTR Returned;
        NTSTATUS Status = FsFront_QueryDirectory(Open, FileIdBothDirectoryInformation, ScanFlags, Space.data(),
                                                 ListingBufferLength, &Returned);
        ScanFlags = 0;
        if (Status == STATUS_NO_MORE_FILES)
            return STATUS_SUCCESS;
        if (!NT_SUCCESS(Status))
            return Status;
        auto* Base = (const UCHAR*)Space.data();
        for (ULONG_PTR At = 0; At + offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) <= Returned;) {
            auto* E = (const FILE_ID_BOTH_DIR_INFORMATION*)(Base + At);
            ULONG_PTR NameEnd = At + offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) + E->FileNameLength;
            if (NameEnd > Returned)
                return STATUS_INVALID_NETWORK_RESPONSE;
            char Name[1024];
            ULONG Bytes = 0;
            RtlUnicodeToUTF8N(Name, sizeof Name - 1, &Bytes, E->FileName, E->FileNameLength);
            Name[Bytes] = 0;
            bool Dots = strcmp(Name, ".") == 0 || strcmp(Name, "..") == 0;
            if (!Dots && Bytes != 0) {
                FsListedEntry Listed{Name, {}};
                struct stat& St = Listed.St;
                Fill(&St, E->FileAttributes, E->EndOfFile.QuadPart, E->AllocationSize.QuadPart, 1, Caller);
                St.st_atim = TimeOf(E->LastAccessTime);
                St.st_mtim = TimeOf(E->LastWriteTime);
                St.st_ctim = TimeOf(E->ChangeTime.QuadPart != 0 ? E->ChangeTime : E->LastWriteTime);
                // The listing's file id is the object's index number, as stat gives it.
                St.st_ino = E->FileId.QuadPart != 0 ? (ino_t)E->FileId.QuadPart
                                                    : InodeOfPath((Folder + "/" + Name).c_str());
                Listing->push_back(std::move(Listed));
            }
            if (E->NextEntryOffset == 0)
                break;
            At += E->NextEntryOffset;
        }
    }
}

// One buffer of the listing from Offset on: "." and ".." at 0 and 1, then
// the driver's entries, each given the offset of the entry after it. A read
// from the start asks the driver again (a rewind sees what has changed); a
// read further on goes on in the listing that read got, so that a program
// that pauses between reads neither misses nor repeats an entry. A
// listing read for names and attributes at once (readdirplus) gives the
// kernel each entry's name with its attributes and node, so that the stat
// of each one after it needs no look-up of the name (the node is counted
// only for an entry that fits the buffer, as the kernel counts it). Each
// entry's attributes are kept for the opener from the moment the kernel has
// it, so that the lister's stat of each entry he reads needs no open,
// however long the whole listing takes (unless something changed since it
// was read). A removed folder still open lists what the driver gives, kept
// for nobody. A listing that holds for the lister's process alone is kept
// by the kernel for nobody (the front end's keeping is the lister's own).
struct ListedTimes {
    double Entry;
    double Attributes;
};
ListedTimes TimesOf(bool ForProcess);

int ReadDir(fuse_req_t Req, uint64_t Folder, const char* Path, size_t Size, off_t Offset, fuse_file_info* Fi,
            bool Plus, std::vector<char>* Buffer)
{
    FsOpen* Open = OpenOf(Fi);
    if (Offset < 0)
        return -EINVAL;
    if (Open != NULL && Offset == 0) {
        Requestor R(Open->Opener);
        Open->ListingSince = FsFront_KeptGeneration();
        NTSTATUS Status = ListFolder(Path, Open, R.Caller, &Open->Listing);
        Open->ListingForProcess = FsFront_AnswerForProcess();
        if (!NT_SUCCESS(Status)) {
            Open->Listing.clear();
            return Fail(Status);
        }
        AddReleasedEntries(Path, R.Caller, &Open->Listing);
    }
    auto* Mount = static_cast<FsMount*>(fuse_req_userdata(Req));
    static const char* const Dots[] = {".", ".."};
    size_t Count = 2 + (Open != NULL ? Open->Listing.size() : 0);
    bool ForProcess = Open != NULL && Open->ListingForProcess;
    ListedTimes Times = TimesOf(ForProcess);
    Buffer->resize(Size);
    size_t Used = 0;
    // Each entry's path, made in one string whose folder part stays.
    std::string Entry = Path != NULL ? std::string(Path) + "/" : std::string();
    size_t FolderLength = Entry.size();
    for (size_t At = (size_t)Offset; At < Count; At++) {
        const char* Name;
        struct stat St{};
        if (At < 2) {
            Name = Dots[At];
            St.st_ino = UnknownInode;
        } else {
            Name = Open->Listing[At - 2].Name.c_str();
            St = Open->Listing[At - 2].St;
            if (Path != NULL) {
                Entry.replace(FolderLength, std::string::npos, Open->Listing[At - 2].Name);
                AsWritten(Entry, Open->Opener, &St);
            }
        }
        char* Out = Buffer->data() + Used;
        size_t Left = Size - Used;
        size_t Needed;
        if (!Plus) {
            Needed = fuse_add_direntry(Req, NULL, 0, Name, &St, (off_t)At + 1);
            if (Needed > Left)
                break;
            fuse_add_direntry(Req, Out, Left, Name, &St, (off_t)At + 1);
        } else {
            fuse_entry_param E{};
            E.attr = St;
            Needed = fuse_add_direntry_plus(Req, NULL, 0, Name, &E, (off_t)At + 1);
            if (Needed > Left)
                break;
            if (At >= 2) {
                E.ino = Mount->Nodes.Lookup(Folder, Open->Listing[At - 2].Name);
                E.entry_timeout = Times.Entry;
                E.attr_timeout = Times.Attributes;
                if (E.ino != 0)
                    Mount->Nodes.Given(E.ino, St, Times.Attributes);
            }
            fuse_add_direntry_plus(Req, Out, Left, Name, &E, (off_t)At + 1);
        }
        Used += Needed;
        if (At >= 2 && Path != NULL)
            FsFront_Keep(Open->Opener, Entry, St, Open->ListingSince);
    }
    Buffer->resize(Used);
    return 0;
}

int ReleaseDir(const char* Path, fuse_file_info* Fi) { return Release(Path, Fi); }

void AddReleasedEntries(const char* Folder, const FsCaller& Caller, std::vector<FsListedEntry>* Listing)
{
    if (Folder == NULL)
        return;
    std::string Prefix = std::string(Folder) + "/";
    std::lock_guard<std::mutex> Lock(ReleasesLock);
    for (auto At = ReleasedFiles.lower_bound(Prefix);
         At != ReleasedFiles.end() && At->first.compare(0, Prefix.size(), Prefix) == 0; ++At) {
        std::string Name = At->first.substr(Prefix.size());
        if (Name.find('/') != std::string::npos || At->second.Uid != Caller.Uid ||
            std::any_of(Listing->begin(), Listing->end(), [&](const FsListedEntry& E) { return E.Name == Name; }))
            continue;
        FsListedEntry Listed{Name, {}};
        FillFromInformation(&Listed.St, At->second.Basic, At->second.Standard, At->second.Inode, Caller);
        Listing->push_back(std::move(Listed));
    }
}

// Opens Path for one change, applies it and closes: the requests of a
// Windows call such as DeleteFile, SetEndOfFile or SetFileTime.
template <typename F>
int Change(const char* Path, ACCESS_MASK Access, ULONG Disposition, ULONG Options, fuse_file_info* Fi, F Apply)
{
    Requestor R;
    if (Depth(Path) < 2)
        return -EACCES;
    FsOpen* Open = Fi != NULL && Fi->fh != 0 ? OpenOf(Fi) : NULL;
    bool Own = Open == NULL;
    if (Own && LeftByRenamedWriter(Path, R.Caller.Uid))
        return -ENOENT;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Own)
        Status = OpenPath(Path, Access | SYNCHRONIZE, Disposition, Options | FILE_SYNCHRONOUS_IO_NONALERT, 0, R.Caller,
                          &Open);
    if (NT_SUCCESS(Status))
        Status = Apply(Open);
    if (Own && Open != NULL)
        FsFront_Close(Open);
    return NT_SUCCESS(Status) ? 0 : Fail(Status);
}

NTSTATUS SetDisposition(FsOpen* Open)
{
    FILE_DISPOSITION_INFORMATION Info{TRUE};
    return FsFront_SetInformation(Open, FileDispositionInformation, &Info, sizeof Info, FALSE);
}

int MkDir(const char* Path, mode_t Mode)
{
    Requestor R;
    if (Depth(Path) < 2)
        return -EACCES;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_CREATE,
                               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, FILE_ATTRIBUTE_NORMAL, R.Caller,
                               &Open);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    FsFront_Close(Open);
    return 0;
}

int Unlink(const char* Path)
{
    WaitForReleases(Path);
    int Result = Change(Path, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE, NULL, SetDisposition);
    if (Result == 0)
        DropWritersOf(Path);
    return Result;
}

int RmDir(const char* Path)
{
    return Change(Path, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE, NULL, SetDisposition);
}

// What a path names for the caller: nothing (ENOENT), a folder or a file.
enum class Kind { None, File, Folder };

NTSTATUS KindOf(const char* Path, const FsCaller& Caller, Kind* Found)
{
    *Found = Kind::None;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN, 0, 0, Caller, &Open);
    if (!NT_SUCCESS(Status) && FsFront_ErrnoOfStatus(Status) == ENOENT)
        return STATUS_SUCCESS;
    if (!NT_SUCCESS(Status))
        return Status;
    FILE_STANDARD_INFORMATION Standard{};
    ULONG_PTR Returned;
    Status = FsFront_QueryInformation(Open, FileStandardInformation, &Standard, sizeof Standard, &Returned);
    FsFront_Close(Open);
    if (NT_SUCCESS(Status))
        *Found = Standard.Directory ? Kind::Folder : Kind::File;
    return Status;
}

// Whether the folder at Path holds any entry.
NTSTATUS FolderHoldsEntries(const char* Path, const FsCaller& Caller, bool* Holds)
{
    *Holds = false;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, Caller, &Open);
    if (!NT_SUCCESS(Status))
        return Status;
    std::vector<ULONGLONG> Space(ListingBufferLength / sizeof(ULONGLONG));
    for (UCHAR Flags = SL_RESTART_SCAN; !*Holds; Flags = 0) {
        ULONG_PTR Returned;
        Status = FsFront_QueryDirectory(Open, FileNamesInformation, Flags, Space.data(), ListingBufferLength,
                                        &Returned);
        if (!NT_SUCCESS(Status))
            break;
        auto* Base = (const UCHAR*)Space.data();
        for (ULONG_PTR At = 0; At + offsetof(FILE_NAMES_INFORMATION, FileName) <= Returned;) {
            auto* E = (const FILE_NAMES_INFORMATION*)(Base + At);
            ULONG Chars = E->FileNameLength / sizeof(WCHAR);
            bool Dots = (Chars == 1 && E->FileName[0] == u'.') ||
                        (Chars == 2 && E->FileName[0] == u'.' && E->FileName[1] == u'.');
            if (!Dots && Chars != 0) {
                *Holds = true;
                break;
            }
            if (E->NextEntryOffset == 0)
                break;
            At += E->NextEntryOffset;
        }
    }
    FsFront_Close(Open);
    return Status == STATUS_NO_MORE_FILES ? STATUS_SUCCESS : Status;
}

// A rename the driver refused, onto a path that names a folder, which
// Windows never replaces: a file is refused (EISDIR), so is a folder onto a
// folder with entries (ENOTEMPTY); an empty folder is removed, as Linux
// replaces it (*Retry: the rename may go again). A folder onto a file is
// refused (ENOTDIR). Otherwise the driver's refusal Failed stands.
int RefusedRename(const char* From, const char* To, const FsCaller& Caller, int Failed, bool* Retry)
{
    *Retry = false;
    Kind Target, Source;
    NTSTATUS Status = KindOf(To, Caller, &Target);
    if (NT_SUCCESS(Status) && Target != Kind::None)
        Status = KindOf(From, Caller, &Source);
    if (!NT_SUCCESS(Status) || Target == Kind::None || Source == Kind::None)
        return Failed;
    if (Target == Kind::File)
        return Source == Kind::Folder ? -ENOTDIR : Failed;
    if (Source == Kind::File)
        return -EISDIR;
    bool Holds;
    Status = FolderHoldsEntries(To, Caller, &Holds);
    if (!NT_SUCCESS(Status))
        return Failed;
    if (Holds)
        return -ENOTEMPTY;
    FsOpen* Open;
    Status = OpenPath(To, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, Caller, &Open);
    if (NT_SUCCESS(Status)) {
        Status = SetDisposition(Open);
        FsFront_Close(Open);
    }
    *Retry = NT_SUCCESS(Status);
    return NT_SUCCESS(Status) ? 0 : Failed;
}

int Rename(const char* From, const char* To, unsigned int Flags)
{
    WaitForReleases(From);
    WaitForReleases(To);
    if (Flags & RENAME_EXCHANGE)
        return -EINVAL;
    if (LeftByRenamedWriter(To, AskingThread().Uid))
        return -EBUSY;
    std::u16string Target;
    NTSTATUS Status = FsFront_NameOfPath(To, &Target);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    if (Depth(To) < 2)
        return -EACCES;
    BOOLEAN Replace = (Flags & RENAME_NOREPLACE) == 0;
    auto Move = [&] {
        return Change(From, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, NULL, [&](FsOpen* Open) {
            ULONG Length = (ULONG)(offsetof(FILE_RENAME_INFORMATION, FileName) + Target.size() * sizeof(WCHAR));
            std::vector<ULONGLONG> Space((Length + 7) / 8);
            auto* Info = (PFILE_RENAME_INFORMATION)Space.data();
            Info->ReplaceIfExists = Replace;
            Info->RootDirectory = NULL;
            Info->FileNameLength = (ULONG)(Target.size() * sizeof(WCHAR));
            memcpy(Info->FileName, Target.data(), Info->FileNameLength);
            return FsFront_SetInformation(Open, FileRenameInformation, Info, Length, Replace);
        });
    };
    int Result = Move();
    if (Result != 0 && Replace) {
        bool Retry;
        {
            Requestor R;
            Result = RefusedRename(From, To, R.Caller, Result, &Retry);
        }
        if (Retry)
            Result = Move();
    }
    if (Result == 0 && strcmp(From, To) != 0) {
        DropWritersOf(To);
        MoveWriters(From, To);
    }
    return Result;
}

int Truncate(const char* Path, off_t Size, fuse_file_info* Fi)
{
    if (Fi == NULL)
        WaitForReleases(Path);
    return Change(Path, FILE_WRITE_DATA, FILE_OPEN, FILE_NON_DIRECTORY_FILE, Fi, [&](FsOpen* Open) {
        FILE_END_OF_FILE_INFORMATION Info{};
        Info.EndOfFile.QuadPart = Size;
        return FsFront_SetInformation(Open, FileEndOfFileInformation, &Info, sizeof Info, FALSE);
    });
}

// Only the owner's write bit has a Windows counterpart: the read-only attribute.
int ChMod(const char* Path, mode_t Mode, fuse_file_info* Fi)
{
    return Change(Path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0, Fi, [&](FsOpen* Open) {
        FILE_BASIC_INFORMATION Info{};
        ULONG_PTR Returned;
        NTSTATUS Status = FsFront_QueryInformation(Open, FileBasicInformation, &Info, sizeof Info, &Returned);
        if (!NT_SUCCESS(Status))
            return Status;
        ULONG Attributes = Info.FileAttributes & ~(ULONG)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
        if (!(Mode & S_IWUSR))
            Attributes |= FILE_ATTRIBUTE_READONLY;
        // Zero times leave them as they are; zero attributes would too.
        Info = FILE_BASIC_INFORMATION{};
        Info.FileAttributes = Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL;
        return FsFront_SetInformation(Open, FileBasicInformation, &Info, sizeof Info, FALSE);
    });
}

// Every file shows its caller as owner and has no owner of its own to
// change: giving it the owner and group it shows changes nothing, as
// archivers and copiers that keep owners do; any other owner is refused.
int ChOwn(const char* Path, uid_t Uid, gid_t Gid, fuse_file_info* Fi)
{
    Requestor R;
    if ((Uid != (uid_t)-1 && Uid != R.Caller.Uid) || (Gid != (gid_t)-1 && Gid != R.Caller.Gid))
        return -EPERM;
    return 0;
}

// The kernel names the file by path even for futimens: while a process of
// the caller's user writes it, the times go to that open, which stat asks;
// otherwise to what the driver keeps of the file once a release that
// uploads it has left its own.
int UTimeNs(const char* Path, const timespec Times[2], fuse_file_info* Fi)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    auto Pick = [&](const timespec& T) {
        LARGE_INTEGER V{};
        if (T.tv_nsec == UTIME_NOW)
            V = Now;
        else if (T.tv_nsec != UTIME_OMIT)
            V.QuadPart = FileTimeOf(T);
        return V;
    };
    FILE_BASIC_INFORMATION Info{};
    Info.LastAccessTime = Pick(Times[0]);
    Info.LastWriteTime = Pick(Times[1]);
    if (Fi == NULL) {
        Requestor R;
        NTSTATUS Status;
        if (Path != NULL && SetOnWriter(Path, R.Caller, &Info, &Status))
            return NT_SUCCESS(Status) ? 0 : Fail(Status);
        WaitForReleases(Path);
    }
    return Change(Path, FILE_WRITE_ATTRIBUTES, FILE_OPEN, 0, Fi, [&](FsOpen* Open) {
        return FsFront_SetInformation(Open, FileBasicInformation, &Info, sizeof Info, FALSE);
    });
}

int StatFs(const char* Path, struct statvfs* Out)
{
    Requestor R;
    memset(Out, 0, sizeof *Out);
    Out->f_bsize = Out->f_frsize = 4096;
    Out->f_namemax = FsNameMaxBytes;
    if (Depth(Path) < 2)
        return 0;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN, 0, 0, R.Caller, &Open);
    FILE_FS_FULL_SIZE_INFORMATION Info{};
    if (NT_SUCCESS(Status)) {
        ULONG_PTR Returned;
        Status = FsFront_QueryVolume(Open, FileFsFullSizeInformation, &Info, sizeof Info, &Returned);
        FsFront_Close(Open);
    }
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    ULONG Unit = Info.SectorsPerAllocationUnit * Info.BytesPerSector;
    Out->f_bsize = Out->f_frsize = Unit != 0 ? Unit : 4096;
    Out->f_blocks = (fsblkcnt_t)Info.TotalAllocationUnits.QuadPart;
    Out->f_bfree = (fsblkcnt_t)Info.ActualAvailableAllocationUnits.QuadPart;
    Out->f_bavail = (fsblkcnt_t)Info.CallerAvailableAllocationUnits.QuadPart;
    return 0;
}

// Extended attributes are the file's EAs, as a Windows program's EA calls
// see them: "user.NAME" is the EA NAME. Other namespaces are not supported
// here: the kernel's own probes (security.capability on every write) never
// reach the driver, and a lister told so (not merely that the attribute is
// absent) stops asking for ACLs and security labels on every entry. EA
// names are ASCII of at most 255 characters, values at most 65,535 bytes
// and never empty (a zero-length value removes an EA).
int EaNameOf(const char* Attribute, std::string* Name)
{
    if (strncmp(Attribute, UserPrefix, UserPrefixLength) != 0)
        return EOPNOTSUPP;
    *Name = Attribute + UserPrefixLength;
    if (Name->size() > 255)
        return ERANGE;
    if (Name->empty())
        return EINVAL;
    for (char C : *Name)
        if ((unsigned char)C < 0x20 || (unsigned char)C > 0x7E)
            return EINVAL;
    return 0;
}

// The length of an entry's name field: the name and its terminator, padded
// with zeros so that the value starts on a 4-byte boundary, as the entries
// of a redirector's private EA records are laid out (a 10-character name
// has length 11 and its value at offset 20).
UCHAR PaddedNameLength(const std::string& Name)
{
    size_t ValueAt = (offsetof(FILE_FULL_EA_INFORMATION, EaName) + Name.size() + 1 + 3) & ~(size_t)3;
    return (UCHAR)(ValueAt - offsetof(FILE_FULL_EA_INFORMATION, EaName) - 1);
}

// Whether the EA entry at At of an answer, its name, terminator and value,
// lies within the Returned bytes of the answer.
bool EntryFits(const UCHAR* Base, ULONG_PTR At, ULONG_PTR Returned)
{
    if (At + offsetof(FILE_FULL_EA_INFORMATION, EaName) > Returned)
        return false;
    auto* E = (const FILE_FULL_EA_INFORMATION*)(Base + At);
    return At + offsetof(FILE_FULL_EA_INFORMATION, EaName) + E->EaNameLength + 1 + E->EaValueLength <= Returned;
}

// An entry's name without the zeros that pad it: an xattr name holds none.
std::string EntryName(const FILE_FULL_EA_INFORMATION* E)
{
    size_t Length = E->EaNameLength;
    while (Length > 0 && E->EaName[Length - 1] == 0)
        Length--;
    return std::string(E->EaName, Length);
}

// The value of the EA Name; *Found is FALSE for an EA the file lacks (the
// entry of a listed name comes back with no value). The name goes both in
// the EA list and in the answer's entry, where redirectors that answer only
// fixed names look for it.
NTSTATUS QueryOneEa(FsOpen* Open, const std::string& Name, std::string* Value, bool* Found)
{
    *Found = false;
    ULONG ListLength = (ULONG)(offsetof(FILE_GET_EA_INFORMATION, EaName) + Name.size() + 1);
    std::vector<ULONGLONG> List((ListLength + 7) / 8);
    auto* Get = (PFILE_GET_EA_INFORMATION)List.data();
    Get->EaNameLength = (UCHAR)Name.size();
    memcpy(Get->EaName, Name.c_str(), Name.size() + 1);
    std::vector<ULONGLONG> Space(EaBufferLength / sizeof(ULONGLONG));
    auto* Entry = (PFILE_FULL_EA_INFORMATION)Space.data();
    Entry->EaNameLength = PaddedNameLength(Name);
    memcpy(Entry->EaName, Name.c_str(), Name.size());
    ULONG_PTR Returned;
    NTSTATUS Status = FsFront_QueryEa(Open, SL_RETURN_SINGLE_ENTRY, Get, ListLength, Space.data(), EaBufferLength,
                                      &Returned);
    if (Status == STATUS_NONEXISTENT_EA_ENTRY || Status == STATUS_NO_EAS_ON_FILE)
        return STATUS_SUCCESS;
    if (!NT_SUCCESS(Status))
        return Status;
    if (!EntryFits((const UCHAR*)Space.data(), 0, Returned))
        return STATUS_EA_CORRUPT_ERROR;
    auto* E = (const FILE_FULL_EA_INFORMATION*)Space.data();
    *Found = E->EaValueLength != 0;
    Value->assign(E->EaName + E->EaNameLength + 1, E->EaValueLength);
    return STATUS_SUCCESS;
}

// A buffer-or-size answer of getxattr and listxattr.
int Answer(const std::string& Data, char* Out, size_t Size)
{
    if (Size == 0)
        return (int)Data.size();
    if (Size < Data.size())
        return -ERANGE;
    memcpy(Out, Data.data(), Data.size());
    return (int)Data.size();
}

int GetXattr(const char* Path, const char* Attribute, char* Value, size_t Size)
{
    std::string Name;
    if (int Error = EaNameOf(Attribute, &Name))
        return -Error;
    Requestor R;
    if (Depth(Path) < 2)
        return -ENODATA;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_READ_EA | SYNCHRONIZE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, 0,
                               R.Caller, &Open);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    std::string Data;
    bool Found;
    Status = QueryOneEa(Open, Name, &Data, &Found);
    FsFront_Close(Open);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    return Found ? Answer(Data, Value, Size) : -ENODATA;
}

// Every EA of the file: a restarted query, continued until the driver has
// no more. A redirector whose EAs answer only by name (it refuses the
// restarted query without a list as an invalid parameter) has none to
// list.
int ListXattr(const char* Path, char* List, size_t Size)
{
    Requestor R;
    if (Depth(Path) < 2)
        return 0;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_READ_EA | SYNCHRONIZE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, 0,
                               R.Caller, &Open);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    std::string Names;
    std::vector<ULONGLONG> Space(EaBufferLength / sizeof(ULONGLONG));
    UCHAR Flags = SL_RESTART_SCAN;
    for (;;) {
        ULONG_PTR Returned;
        Status = FsFront_QueryEa(Open, Flags, NULL, 0, Space.data(), EaBufferLength, &Returned);
        bool Restarted = Flags == SL_RESTART_SCAN;
        Flags = 0;
        if (Status == STATUS_NO_MORE_EAS || Status == STATUS_NO_EAS_ON_FILE ||
            (Restarted && Status == STATUS_INVALID_PARAMETER)) {
            Status = STATUS_SUCCESS;
            break;
        }
        if (!NT_SUCCESS(Status))
            break;
        if (Returned == 0) {
            Status = STATUS_EA_CORRUPT_ERROR;
            break;
        }
        auto* Base = (const UCHAR*)Space.data();
        for (ULONG_PTR At = 0;;) {
            if (!EntryFits(Base, At, Returned)) {
                Status = STATUS_EA_CORRUPT_ERROR;
                break;
            }
            auto* E = (const FILE_FULL_EA_INFORMATION*)(Base + At);
            Names.append(UserPrefix).append(EntryName(E)).push_back('\0');
            if (E->NextEntryOffset == 0)
                break;
            At += E->NextEntryOffset;
        }
        if (!NT_SUCCESS(Status))
            break;
    }
    FsFront_Close(Open);
    return NT_SUCCESS(Status) ? Answer(Names, List, Size) : Fail(Status);
}

// Sets (or, for an empty Value, removes) the EA Name; with Must set, first
// checks that the EA exists (Must > 0) or does not (Must < 0).
int SetEa(const char* Path, const std::string& Name, const char* Value, size_t Size, int Must)
{
    Requestor R;
    if (Depth(Path) < 2)
        return -EOPNOTSUPP;
    FsOpen* Open;
    NTSTATUS Status = OpenPath(Path, FILE_READ_EA | FILE_WRITE_EA | SYNCHRONIZE, FILE_OPEN,
                               FILE_SYNCHRONOUS_IO_NONALERT, 0, R.Caller, &Open);
    if (!NT_SUCCESS(Status))
        return Fail(Status);
    int Result = 0;
    if (Must != 0) {
        std::string Old;
        bool Found;
        Status = QueryOneEa(Open, Name, &Old, &Found);
        if (NT_SUCCESS(Status) && Found != (Must > 0))
            Result = Found ? -EEXIST : -ENODATA;
    }
    if (NT_SUCCESS(Status) && Result == 0) {
        UCHAR NameLength = PaddedNameLength(Name);
        ULONG Length = (ULONG)(offsetof(FILE_FULL_EA_INFORMATION, EaName) + NameLength + 1 + Size);
        std::vector<ULONGLONG> Space((Length + 7) / 8);
        auto* E = (PFILE_FULL_EA_INFORMATION)Space.data();
        E->EaNameLength = NameLength;
        E->EaValueLength = (USHORT)Size;
        memcpy(E->EaName, Name.c_str(), Name.size());
        memcpy(E->EaName + NameLength + 1, Value, Size);
        Status = FsFront_SetEa(Open, E, Length);
    }
    FsFront_Close(Open);
    return !NT_SUCCESS(Status) ? Fail(Status) : Result;
}

int SetXattr(const char* Path, const char* Attribute, const char* Value, size_t Size, int Flags)
{
    if (strcmp(Attribute, FsCreateHintName) == 0) {
        if (Size != sizeof(FsCreateHint))
            return -EINVAL;
        std::lock_guard<std::mutex> Lock(HintsLock);
        memcpy(&Hints[AskingThread().ThreadId], Value, sizeof(FsCreateHint));
        return 0;
    }
    std::string Name;
    if (int Error = EaNameOf(Attribute, &Name))
        return -Error;
    // An EA with no value is no EA.
    if (Size == 0)
        return -EINVAL;
    if (Size > 0xFFFF)
        return -E2BIG;
    return SetEa(Path, Name, Value, Size, (Flags & XATTR_REPLACE) ? 1 : (Flags & XATTR_CREATE) ? -1 : 0);
}

// Removing an EA the file lacks is no error on Windows but is one here.
int RemoveXattr(const char* Path, const char* Attribute)
{
    // A hint no open took (the open never reached the front end) goes.
    if (strcmp(Attribute, FsCreateHintName) == 0) {
        std::lock_guard<std::mutex> Lock(HintsLock);
        Hints.erase(AskingThread().ThreadId);
        return 0;
    }
    std::string Name;
    if (int Error = EaNameOf(Attribute, &Name))
        return -Error;
    return SetEa(Path, Name, "", 0, 1);
}

// The caller's process has ended: its lock wait is over.
bool CallerGone(ULONG ProcessId) { return kill((pid_t)ProcessId, 0) != 0 && errno == ESRCH; }

// LockFileEx of a range: refused at once unless Wait; a waiting lock the
// driver refuses all the same is asked for again until it is granted, the
// request is interrupted or the caller is gone.
NTSTATUS LockRange(FsOpen* Open, bool Exclusive, bool Wait, LONGLONG Offset, LONGLONG Length, ULONG Key,
                   ULONG ProcessId)
{
    UCHAR Flags = (UCHAR)((Exclusive ? SL_EXCLUSIVE_LOCK : 0) | (Wait ? 0 : SL_FAIL_IMMEDIATELY));
    for (;;) {
        NTSTATUS Status = FsFront_LockControl(Open, IRP_MN_LOCK, Flags, Offset, Length, Key);
        if (Status != STATUS_LOCK_NOT_GRANTED || !Wait || fuse_req_interrupted(Request) || CallerGone(ProcessId))
            return Status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Tries a record lock of the range at once and, once granted, takes it
// back: whether the lock could be had now.
NTSTATUS ProbeRecordLock(FsOpen* Open, bool Exclusive, LONGLONG Offset, LONGLONG Length)
{
    UCHAR Flags = (UCHAR)(SL_FAIL_IMMEDIATELY | (Exclusive ? SL_EXCLUSIVE_LOCK : 0));
    NTSTATUS Status = FsFront_LockControl(Open, IRP_MN_LOCK, Flags, Offset, Length, RecordLockKey);
    if (NT_SUCCESS(Status))
        FsFront_LockControl(Open, IRP_MN_UNLOCK_SINGLE, 0, Offset, Length, RecordLockKey);
    return Status;
}

NTSTATUS LockRecord(FsOpen* Open, const FsRecordLock& L)
{
    return FsFront_LockControl(Open, IRP_MN_LOCK, (UCHAR)(SL_FAIL_IMMEDIATELY | (L.Exclusive ? SL_EXCLUSIVE_LOCK : 0)),
                               L.Offset, L.Length, RecordLockKey);
}

// Sets Owner's record locks over [Offset, Offset + Length) to Type, as
// fcntl does: the owner's held ranges it overlaps are released (a Windows
// lock conflicts with its own owner's exclusive one, so an upgrade could
// never be granted over them) and their parts outside it are taken again,
// then the new lock is asked for. When that is refused, the ranges held
// before are taken back and the refusal returned. A waiting lock waits
// without the open's lock held, so the opener's other threads may lock
// and unlock meanwhile.
NTSTATUS SetRecordLocks(FsOpen* Open, ULONGLONG Owner, short Type, bool Wait, LONGLONG Offset, LONGLONG Length,
                        ULONG ProcessId)
{
    LONGLONG End = Offset + Length;
    std::vector<FsRecordLock> Replaced, Remnants;
    {
        std::lock_guard<std::mutex> Guard(Open->RecordLocksLock);
        std::vector<FsRecordLock> Kept;
        for (const FsRecordLock& Held : Open->RecordLocks) {
            LONGLONG HeldEnd = Held.Offset + Held.Length;
            if (Held.Owner != Owner || HeldEnd <= Offset || Held.Offset >= End) {
                Kept.push_back(Held);
                continue;
            }
            Replaced.push_back(Held);
            if (Held.Offset < Offset)
                Remnants.push_back({Owner, Held.Offset, Offset - Held.Offset, Held.Exclusive});
            if (HeldEnd > End)
                Remnants.push_back({Owner, End, HeldEnd - End, Held.Exclusive});
        }
        for (const FsRecordLock& Held : Replaced)
            FsFront_LockControl(Open, IRP_MN_UNLOCK_SINGLE, 0, Held.Offset, Held.Length, RecordLockKey);
        Open->RecordLocks = std::move(Kept);
    }
    NTSTATUS Status = STATUS_SUCCESS;
    if (Type != F_UNLCK)
        Status = LockRange(Open, Type == F_WRLCK, Wait, Offset, Length, RecordLockKey, ProcessId);
    std::lock_guard<std::mutex> Guard(Open->RecordLocksLock);
    // Ranges this owner held a moment ago: nobody else could take them
    // unless he raced the moment between.
    for (const FsRecordLock& Held : NT_SUCCESS(Status) ? Remnants : Replaced)
        if (NT_SUCCESS(LockRecord(Open, Held)))
            Open->RecordLocks.push_back(Held);
    if (NT_SUCCESS(Status) && Type != F_UNLCK)
        Open->RecordLocks.push_back({Owner, Offset, Length, Type == F_WRLCK});
    return Status;
}

// fcntl's record locks on the open's file object. A length of 0 reaches
// to the end of the file space. F_GETLK has no Windows call: it tries the
// lock and takes it back, and tells a shared holder from an exclusive one
// by trying a shared lock. The holder's process is not known (l_pid 0).
// Unlocking a range the owner does not hold is no error.
int Lock(const char* Path, fuse_file_info* Fi, int Command, struct flock* L)
{
    FsOpen* Open = OpenOf(Fi);
    if (Open == NULL)
        return -ENOLCK;
    Requestor R;
    if (L->l_start < 0 || L->l_len < 0)
        return -EINVAL;
    LONGLONG Offset = L->l_start;
    LONGLONG Length = L->l_len != 0 ? L->l_len : LLONG_MAX - Offset;
    if (Length > LLONG_MAX - Offset)
        return -EOVERFLOW;
    NTSTATUS Status;
    if (Command == F_GETLK) {
        if (L->l_type == F_UNLCK)
            return 0;
        bool Exclusive = L->l_type == F_WRLCK;
        Status = ProbeRecordLock(Open, Exclusive, Offset, Length);
        if (NT_SUCCESS(Status)) {
            L->l_type = F_UNLCK;
            return 0;
        }
        if (Status != STATUS_LOCK_NOT_GRANTED)
            return Fail(Status);
        L->l_type = Exclusive && NT_SUCCESS(ProbeRecordLock(Open, false, Offset, Length)) ? F_RDLCK : F_WRLCK;
        L->l_pid = 0;
        return 0;
    }
    Status = SetRecordLocks(Open, Fi->lock_owner, L->l_type, Command == F_SETLKW, Offset, Length,
                            R.Caller.ProcessId);
    return NT_SUCCESS(Status) ? 0 : Fail(Status);
}

// flock's lock of the whole file. Changing its kind drops the lock held
// first, as Linux does. It is the one byte at the end of the file space,
// which no fcntl range reaches (they end at LLONG_MAX at most): Windows
// locks conflict with any overlapping one of the file object, while on
// Linux the two kinds never conflict with each other.
constexpr LONGLONG FileLockOffset = LLONG_MAX;
int Flock(const char* Path, fuse_file_info* Fi, int Operation)
{
    FsOpen* Open = OpenOf(Fi);
    if (Open == NULL)
        return -ENOLCK;
    Requestor R;
    NTSTATUS Status = FsFront_LockControl(Open, IRP_MN_UNLOCK_ALL_BY_KEY, 0, 0, 0, FileLockKey);
    if (NT_SUCCESS(Status) && !(Operation & LOCK_UN))
        Status = LockRange(Open, (Operation & LOCK_EX) != 0, !(Operation & LOCK_NB), FileLockOffset, 1, FileLockKey,
                           R.Caller.ProcessId);
    return NT_SUCCESS(Status) ? 0 : Fail(Status);
}

// DeviceIoControl of a Windows program on a file or folder it opened: the
// call in the frame (fsioctl.h) goes to the driver on that open, as the
// caller, and its answer is written over the frame. The mount's own
// folders have no open of the driver's: they answer
// STATUS_INVALID_DEVICE_REQUEST. The access the code asks is checked
// against the open's, as the I/O manager checks it against the handle's.
int Ioctl(const char* Path, unsigned int Command, void* Argument, fuse_file_info* Fi, unsigned int Flags, void* Data)
{
    if ((Flags & FUSE_IOCTL_COMPAT) || !FsIoctl_IsCommand(Command))
        return -ENOTTY;
    ULONG Length = _IOC_SIZE(Command);
    FsIoctlCall Call;
    if (Data == NULL || !FsIoctl_ReadCall(Data, Length, &Call))
        return -EINVAL;
    auto* Frame = (UCHAR*)Data;
    // Kept apart: a driver writing its output must not overwrite its input.
    std::vector<UCHAR> Input(Frame + sizeof Call, Frame + sizeof Call + Call.InputLength);
    std::vector<UCHAR> Output(Call.OutputLength);
    FsOpen* Open = Fi != NULL ? OpenOf(Fi) : NULL;
    NTSTATUS Status;
    ULONG_PTR Returned = 0;
    if (Open == NULL) {
        Status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (!FsIoctl_AccessAllows(Call.IoControlCode, Open->Access)) {
        Status = STATUS_ACCESS_DENIED;
    } else {
        Requestor R;
        Status = FsFront_Control(Open, Call.IoControlCode, Input.data(), Call.InputLength, Output.data(),
                                 Call.OutputLength, &Returned);
    }
    // The I/O manager cuts the count at the output buffer; the frame holds no more.
    ULONG Count = (ULONG)(Returned < Call.OutputLength ? Returned : Call.OutputLength);
    FsIoctlAnswer Answer{Status, Count, {0, 0}};
    memset(Frame, 0, Length);
    memcpy(Frame, &Answer, sizeof Answer);
    if (Count != 0)
        memcpy(Frame + sizeof Answer, Output.data(), Count);
    return 0;
}

// Truncation arrives with the open (as CreateFile's dispositions do), locks
// go to the driver instead of being kept by the kernel, up to 1 MiB moves
// per read or write. The kernel keeps each name and its attributes a
// moment (EntrySeconds, AttributeSeconds), set per answer: never an
// answer that holds for the caller's process alone (the driver's rules by
// program, an editing session's files), never the absence of a name. The
// mount is its user's alone, so a kept name spares the look-up of every
// folder on the way to each path and a kept answer the stats of one
// program's calls; a change through any mount ends what every mount's
// kernel keeps of the file and its folder (FsFront_Changed). A name the
// driver no longer gives stats as missing at once; a kept one outlives its
// removal on the server by that moment at most. A listing goes with its
// entries' nodes and attributes (readdirplus every time, not only at the
// folder's start), so that the stats after it need no look-up. A removed
// file is removed, never renamed aside while open. Inode numbers are the
// driver's index numbers (InodeOf), node numbers the front end's own.
//
// File contents stay in the kernel's page cache from one open to the next
// while the driver reports the same modification time and size at the open,
// the test by which the driver keeps its own local copies of a version; an
// open that sees another time or size drops them and what the kernel keeps
// of the attributes (the server's times count whole seconds, so a same-size
// version stored within the second of the last open is not told apart).
// Reads ask for no attributes first.
constexpr double AttributeSeconds = FsAttributeSeconds;

// A mount other users reach (one made without root) has the kernel keep
// names alone: every stat reaches the front end, which refuses them.
ListedTimes TimesOf(bool ForProcess)
{
    if (ForProcess)
        return ListedTimes{0, 0};
    auto* Mount = Request != NULL ? static_cast<const FsMount*>(fuse_req_userdata(Request)) : NULL;
    return ListedTimes{EntrySeconds, Mount != NULL && Mount->OwnerOnly ? AttributeSeconds : 0};
}

void Init(void* UserData, fuse_conn_info* Conn)
{
    Conn->want |=
        Conn->capable & (FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_POSIX_LOCKS | FUSE_CAP_FLOCK_LOCKS | FUSE_CAP_IOCTL_DIR |
                         FUSE_CAP_READDIRPLUS);
    Conn->want &= ~(FUSE_CAP_AUTO_INVAL_DATA | FUSE_CAP_READDIRPLUS_AUTO);
    Conn->max_write = 1u << 20;
    Conn->max_read = 1u << 20;
    Conn->max_readahead = 1u << 20;
}

FsMount* MountOf(fuse_req_t Req) { return static_cast<FsMount*>(fuse_req_userdata(Req)); }

// Whether the request comes from the one user the mount answers.
bool FromMountUser(fuse_req_t Req)
{
    const FsMount* Mount = MountOf(Req);
    return Mount != NULL && fuse_req_ctx(Req)->uid == Mount->Uid;
}

// Runs one request's answer: a caller other than the mount's user is
// refused before anything is asked, except for the releases, which the
// kernel sends for his opens whoever ends them. No exception leaves a FUSE
// callback; a request that fails inside the front end fails alone. Body
// answers the request itself; what it returns, when not 0, is the errno
// (negative) to answer with instead.
template <typename F> void Serve(fuse_req_t Req, bool AnyCaller, F Body) noexcept
{
    Request = Req;
    FsFront_StartAnswer();
    int Error;
    if (!AnyCaller && !FromMountUser(Req)) {
        Error = -EACCES;
    } else {
        try {
            Error = Body();
        } catch (const std::bad_alloc&) {
            Error = -ENOMEM;
        } catch (...) {
            Error = -EIO;
        }
    }
    if (Error != 0)
        fuse_reply_err(Req, -Error);
    Request = NULL;
}

// The path of a node; NULL (as for an open whose name is gone) without one.
struct NodePath {
    std::string Text;
    bool Known = false;
    const char* Get() const { return Known ? Text.c_str() : NULL; }
};

NodePath PathOfNode(fuse_req_t Req, fuse_ino_t Node)
{
    NodePath P;
    P.Known = MountOf(Req)->Nodes.PathOf(Node, &P.Text);
    return P;
}

void AddOpenOfNode(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    FsMount* Mount = MountOf(Req);
    std::lock_guard<std::mutex> Lock(Mount->OpensLock);
    Mount->Opens.emplace(Node, OpenOf(Fi));
}

void DropOpenOfNode(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    FsMount* Mount = MountOf(Req);
    std::lock_guard<std::mutex> Lock(Mount->OpensLock);
    auto [First, End] = Mount->Opens.equal_range(Node);
    for (auto At = First; At != End; ++At)
        if (At->second == OpenOf(Fi)) {
            Mount->Opens.erase(At);
            break;
        }
}

// A node whose name is gone, named without an open (the kernel sends
// fstat, fchmod and futimens so): one of its opens stands in, as a local
// file system answers them from the file the descriptor holds. Answer runs
// with the table locked, which the release takes before it closes the
// open; -ESTALE when the node has no open.
template <typename F> int WithOpenOfNode(fuse_req_t Req, fuse_ino_t Node, F Answer)
{
    FsMount* Mount = MountOf(Req);
    std::lock_guard<std::mutex> Lock(Mount->OpensLock);
    auto At = Mount->Opens.find(Node);
    if (At == Mount->Opens.end())
        return -ESTALE;
    fuse_file_info Fi{};
    Fi.fh = (uintptr_t)At->second;
    return Answer(&Fi);
}

NodePath PathInFolder(fuse_req_t Req, fuse_ino_t Folder, const char* Name)
{
    NodePath P;
    P.Known = MountOf(Req)->Nodes.PathIn(Folder, Name, &P.Text);
    return P;
}

// The entry of Name in Folder with the attributes St: its node counted
// once more for the kernel. Answered with Answer (a look-up's or a
// create's); a request the kernel no longer waits for does not count.
template <typename F> int AnswerEntry(fuse_req_t Req, fuse_ino_t Folder, const char* Name, const struct stat& St,
                                      F Answer)
{
    FsMount* Mount = MountOf(Req);
    fuse_entry_param E{};
    E.ino = Mount->Nodes.Lookup(Folder, Name);
    if (E.ino == 0)
        return -ENOENT;
    E.attr = St;
    ListedTimes Times = TimesOf(FsFront_AnswerForProcess());
    E.entry_timeout = Times.Entry;
    E.attr_timeout = Times.Attributes;
    Mount->Nodes.Given(E.ino, St, Times.Attributes);
    if (Answer(&E) != 0)
        Mount->Nodes.Forget(E.ino, 1);
    return 0;
}

int LookupEntry(fuse_req_t Req, fuse_ino_t Folder, const char* Name)
{
    NodePath P = PathInFolder(Req, Folder, Name);
    if (!P.Known)
        return -ESTALE;
    struct stat St;
    int Result = GetAttr(P.Get(), &St, NULL);
    if (Result != 0)
        return Result;
    return AnswerEntry(Req, Folder, Name, St, [&](fuse_entry_param* E) { return fuse_reply_entry(Req, E); });
}

void LlLookup(fuse_req_t Req, fuse_ino_t Folder, const char* Name)
{
    Serve(Req, false, [&] { return LookupEntry(Req, Folder, Name); });
}

void LlForget(fuse_req_t Req, fuse_ino_t Node, uint64_t Count)
{
    MountOf(Req)->Nodes.Forget(Node, Count);
    fuse_reply_none(Req);
}

void LlForgetMulti(fuse_req_t Req, size_t Count, fuse_forget_data* Forgets)
{
    FsMount* Mount = MountOf(Req);
    for (size_t I = 0; I < Count; I++)
        Mount->Nodes.Forget(Forgets[I].ino, Forgets[I].nlookup);
    fuse_reply_none(Req);
}

int AnswerAttributes(fuse_req_t Req, fuse_ino_t Node, const char* Path, fuse_file_info* Fi)
{
    struct stat St;
    int Result = GetAttr(Path, &St, Fi);
    if (Result != 0)
        return Result;
    double Seconds = TimesOf(FsFront_AnswerForProcess()).Attributes;
    MountOf(Req)->Nodes.Given(Node, St, Seconds);
    fuse_reply_attr(Req, &St, Seconds);
    return 0;
}

void LlGetAttr(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known && Fi == NULL)
            return WithOpenOfNode(Req, Node, [&](fuse_file_info* Own) { return AnswerAttributes(Req, Node, NULL, Own); });
        return AnswerAttributes(Req, Node, P.Get(), Fi);
    });
}

// A set of attributes as its calls: mode, owner, size, then times.
int SetAttributes(fuse_req_t Req, fuse_ino_t Node, const NodePath& P, struct stat* Attr, int ToSet,
                  fuse_file_info* Fi)
{
        int Result = 0;
        if (ToSet & FUSE_SET_ATTR_MODE)
            Result = ChMod(P.Get(), Attr->st_mode, Fi);
        if (Result == 0 && (ToSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)))
            Result = ChOwn(P.Get(), (ToSet & FUSE_SET_ATTR_UID) ? Attr->st_uid : (uid_t)-1,
                           (ToSet & FUSE_SET_ATTR_GID) ? Attr->st_gid : (gid_t)-1, Fi);
        if (Result == 0 && (ToSet & FUSE_SET_ATTR_SIZE))
            Result = Truncate(P.Get(), Attr->st_size, Fi);
        if (Result == 0 && (ToSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
            timespec Times[2];
            Times[0] = (ToSet & FUSE_SET_ATTR_ATIME_NOW) ? timespec{0, UTIME_NOW}
                       : (ToSet & FUSE_SET_ATTR_ATIME)   ? Attr->st_atim
                                                         : timespec{0, UTIME_OMIT};
            Times[1] = (ToSet & FUSE_SET_ATTR_MTIME_NOW) ? timespec{0, UTIME_NOW}
                       : (ToSet & FUSE_SET_ATTR_MTIME)   ? Attr->st_mtim
                                                         : timespec{0, UTIME_OMIT};
            Result = UTimeNs(P.Get(), Times, Fi);
        }
        if (Result != 0)
            return Result;
        return AnswerAttributes(Req, Node, P.Get(), Fi);
}

void LlSetAttr(fuse_req_t Req, fuse_ino_t Node, struct stat* Attr, int ToSet, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known && Fi == NULL)
            return WithOpenOfNode(
                Req, Node, [&](fuse_file_info* Own) { return SetAttributes(Req, Node, P, Attr, ToSet, Own); });
        return SetAttributes(Req, Node, P, Attr, ToSet, Fi);
    });
}

void LlMkDir(fuse_req_t Req, fuse_ino_t Folder, const char* Name, mode_t Mode)
{
    Serve(Req, false, [&] {
        NodePath P = PathInFolder(Req, Folder, Name);
        if (!P.Known)
            return -ESTALE;
        int Result = MkDir(P.Get(), Mode);
        return Result != 0 ? Result : LookupEntry(Req, Folder, Name);
    });
}

// A regular file made without an open, as create and release.
void LlMkNod(fuse_req_t Req, fuse_ino_t Folder, const char* Name, mode_t Mode, dev_t Device)
{
    Serve(Req, false, [&] {
        if (!S_ISREG(Mode))
            return -EPERM;
        NodePath P = PathInFolder(Req, Folder, Name);
        if (!P.Known)
            return -ESTALE;
        fuse_file_info Fi{};
        Fi.flags = O_CREAT | O_EXCL | O_WRONLY;
        int Result = Create(P.Get(), Mode, &Fi);
        if (Result != 0)
            return Result;
        Release(P.Get(), &Fi);
        return LookupEntry(Req, Folder, Name);
    });
}

void LlUnlink(fuse_req_t Req, fuse_ino_t Folder, const char* Name)
{
    Serve(Req, false, [&] {
        NodePath P = PathInFolder(Req, Folder, Name);
        if (!P.Known)
            return -ESTALE;
        int Result = Unlink(P.Get());
        if (Result == 0) {
            MountOf(Req)->Nodes.Removed(Folder, Name);
            fuse_reply_err(Req, 0);
        }
        return Result;
    });
}

void LlRmDir(fuse_req_t Req, fuse_ino_t Folder, const char* Name)
{
    Serve(Req, false, [&] {
        NodePath P = PathInFolder(Req, Folder, Name);
        if (!P.Known)
            return -ESTALE;
        int Result = RmDir(P.Get());
        if (Result == 0) {
            MountOf(Req)->Nodes.Removed(Folder, Name);
            fuse_reply_err(Req, 0);
        }
        return Result;
    });
}

void LlRename(fuse_req_t Req, fuse_ino_t Folder, const char* Name, fuse_ino_t NewFolder, const char* NewName,
              unsigned int Flags)
{
    Serve(Req, false, [&] {
        NodePath From = PathInFolder(Req, Folder, Name);
        NodePath To = PathInFolder(Req, NewFolder, NewName);
        if (!From.Known || !To.Known)
            return -ESTALE;
        int Result = Rename(From.Get(), To.Get(), Flags);
        if (Result == 0) {
            MountOf(Req)->Nodes.Renamed(Folder, Name, NewFolder, NewName);
            fuse_reply_err(Req, 0);
        }
        return Result;
    });
}

// Whether the kernel's pages of the opened file are still its content:
// the open's time and size against those the kernel last got. When they
// are not, what the kernel keeps of its attributes goes with them.
void DecidePages(fuse_req_t Req, fuse_ino_t Node, const char* Path, fuse_file_info* Fi)
{
    FsMount* Mount = MountOf(Req);
    if (Mount->Nodes.ContentKnown(Node)) {
        struct stat St;
        if (GetAttr(Path, &St, Fi) == 0)
            Mount->Nodes.Given(Node, St, 0);
        else
            Mount->Nodes.Given(Node, {}, 0);
    }
    Fi->keep_cache = Mount->Nodes.MayKeepPages(Node) ? 1 : 0;
    if (!Fi->keep_cache && Mount->Fuse != NULL)
        fuse_lowlevel_notify_inval_inode(Mount->Fuse, Node, -1, 0);
}

void LlOpen(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known)
            return -ESTALE;
        int Result = Open(P.Get(), Fi);
        if (Result != 0)
            return Result;
        DecidePages(Req, Node, P.Get(), Fi);
        AddOpenOfNode(Req, Node, Fi);
        if (fuse_reply_open(Req, Fi) != 0) {
            DropOpenOfNode(Req, Node, Fi);
            Release(P.Get(), Fi);
        }
        return 0;
    });
}

void LlCreate(fuse_req_t Req, fuse_ino_t Folder, const char* Name, mode_t Mode, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        NodePath P = PathInFolder(Req, Folder, Name);
        if (!P.Known)
            return -ESTALE;
        int Result = Create(P.Get(), Mode, Fi);
        if (Result != 0)
            return Result;
        struct stat St;
        Result = GetAttr(P.Get(), &St, Fi);
        if (Result != 0) {
            Release(P.Get(), Fi);
            return Result;
        }
        return AnswerEntry(Req, Folder, Name, St, [&](fuse_entry_param* E) {
            MountOf(Req)->Nodes.MayKeepPages(E->ino);
            Fi->keep_cache = 0;
            AddOpenOfNode(Req, E->ino, Fi);
            int Answered = fuse_reply_create(Req, E, Fi);
            if (Answered != 0) {
                DropOpenOfNode(Req, E->ino, Fi);
                Release(P.Get(), Fi);
            }
            return Answered;
        });
    });
}

// Reads land in a buffer of the thread's, which stays: no read pays for
// touching new pages.
void LlRead(fuse_req_t Req, fuse_ino_t Node, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        thread_local std::vector<char> Space;
        if (Space.size() < Size)
            Space.resize(Size);
        int Result = Read(NULL, Space.data(), Size, Offset, Fi);
        if (Result < 0)
            return Result;
        fuse_reply_buf(Req, Space.data(), (size_t)Result);
        return 0;
    });
}

void LlWrite(fuse_req_t Req, fuse_ino_t Node, const char* Buffer, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        int Result = Write(NULL, Buffer, Size, Offset, Fi);
        if (Result < 0)
            return Result;
        fuse_reply_write(Req, (size_t)Result);
        return 0;
    });
}

// Each close() flushes, and releases the record locks its process holds
// in the file (the kernel names that process the lock owner).
int FlushAndUnlock(const char* Path, fuse_file_info* Fi)
{
    int Result = Flush(Path, Fi);
    struct flock L{};
    L.l_type = F_UNLCK;
    L.l_whence = SEEK_SET;
    Lock(Path, Fi, F_SETLK, &L);
    return Result;
}

void LlFlush(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        int Result = FlushAndUnlock(P.Get(), Fi);
        if (Result == 0)
            fuse_reply_err(Req, 0);
        return Result;
    });
}

void LlRelease(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    Serve(Req, true, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (Fi->flush && FromMountUser(Req))
            FlushAndUnlock(P.Get(), Fi);
        DropOpenOfNode(Req, Node, Fi);
        Release(P.Get(), Fi);
        fuse_reply_err(Req, 0);
        return 0;
    });
}

// A removed file's bytes go nowhere: its fsync has nothing to wait for, as
// on a local file system (the driver would check them in under the name
// that is gone).
void LlFsync(fuse_req_t Req, fuse_ino_t Node, int DataOnly, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        int Result = PathOfNode(Req, Node).Known ? Fsync(NULL, DataOnly, Fi) : 0;
        if (Result == 0)
            fuse_reply_err(Req, 0);
        return Result;
    });
}

void LlOpenDir(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known)
            return -ESTALE;
        int Result = OpenDir(P.Get(), Fi);
        if (Result != 0)
            return Result;
        if (fuse_reply_open(Req, Fi) != 0)
            ReleaseDir(P.Get(), Fi);
        return 0;
    });
}

void ReadFolder(fuse_req_t Req, fuse_ino_t Node, size_t Size, off_t Offset, fuse_file_info* Fi, bool Plus)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        std::vector<char> Buffer;
        int Result = ReadDir(Req, Node, P.Get(), Size, Offset, Fi, Plus, &Buffer);
        if (Result != 0)
            return Result;
        fuse_reply_buf(Req, Buffer.data(), Buffer.size());
        return 0;
    });
}

void LlReadDir(fuse_req_t Req, fuse_ino_t Node, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    ReadFolder(Req, Node, Size, Offset, Fi, false);
}

void LlReadDirPlus(fuse_req_t Req, fuse_ino_t Node, size_t Size, off_t Offset, fuse_file_info* Fi)
{
    ReadFolder(Req, Node, Size, Offset, Fi, true);
}

void LlReleaseDir(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi)
{
    Serve(Req, true, [&] {
        NodePath P = PathOfNode(Req, Node);
        ReleaseDir(P.Get(), Fi);
        fuse_reply_err(Req, 0);
        return 0;
    });
}

void LlStatFs(fuse_req_t Req, fuse_ino_t Node)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        struct statvfs Out;
        int Result = StatFs(P.Known ? P.Get() : "/", &Out);
        if (Result == 0)
            fuse_reply_statfs(Req, &Out);
        return Result;
    });
}

void LlSetXattr(fuse_req_t Req, fuse_ino_t Node, const char* Name, const char* Value, size_t Size, int Flags)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known)
            return -ESTALE;
        int Result = SetXattr(P.Get(), Name, Value, Size, Flags);
        if (Result == 0)
            fuse_reply_err(Req, 0);
        return Result;
    });
}

// A buffer-or-size answer: with Size 0 the size the value needs.
template <typename F> int AnswerXattr(fuse_req_t Req, size_t Size, F Get)
{
    std::vector<char> Value(Size);
    int Result = Get(Value.data(), Size);
    if (Result < 0)
        return Result;
    if (Size == 0)
        fuse_reply_xattr(Req, (size_t)Result);
    else
        fuse_reply_buf(Req, Value.data(), (size_t)Result);
    return 0;
}

void LlGetXattr(fuse_req_t Req, fuse_ino_t Node, const char* Name, size_t Size)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known)
            return -ESTALE;
        return AnswerXattr(Req, Size, [&](char* Out, size_t Room) { return GetXattr(P.Get(), Name, Out, Room); });
    });
}

void LlListXattr(fuse_req_t Req, fuse_ino_t Node, size_t Size)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known)
            return -ESTALE;
        return AnswerXattr(Req, Size, [&](char* Out, size_t Room) { return ListXattr(P.Get(), Out, Room); });
    });
}

void LlRemoveXattr(fuse_req_t Req, fuse_ino_t Node, const char* Name)
{
    Serve(Req, false, [&] {
        NodePath P = PathOfNode(Req, Node);
        if (!P.Known)
            return -ESTALE;
        int Result = RemoveXattr(P.Get(), Name);
        if (Result == 0)
            fuse_reply_err(Req, 0);
        return Result;
    });
}

void LlGetLk(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi, struct flock* L)
{
    Serve(Req, false, [&] {
        int Result = Lock(NULL, Fi, F_GETLK, L);
        if (Result == 0)
            fuse_reply_lock(Req, L);
        return Result;
    });
}

void LlSetLk(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi, struct flock* L, int Sleep)
{
    Serve(Req, false, [&] {
        int Result = Lock(NULL, Fi, Sleep ? F_SETLKW : F_SETLK, L);
        if (Result == 0)
            fuse_reply_err(Req, 0);
        return Result;
    });
}

void LlFlock(fuse_req_t Req, fuse_ino_t Node, fuse_file_info* Fi, int Operation)
{
    Serve(Req, false, [&] {
        int Result = Flock(NULL, Fi, Operation);
        if (Result == 0)
            fuse_reply_err(Req, 0);
        return Result;
    });
}

// The kernel fetches the frame the command's size names and takes back as
// much: one buffer holds both, the answer written over the call.
void LlIoctl(fuse_req_t Req, fuse_ino_t Node, unsigned int Command, void* Argument, fuse_file_info* Fi,
             unsigned Flags, const void* In, size_t InSize, size_t OutSize)
{
    Serve(Req, false, [&] {
        if (Flags & FUSE_IOCTL_UNRESTRICTED)
            return -EPERM;
        std::vector<char> Frame(InSize > OutSize ? InSize : OutSize);
        if (InSize != 0)
            memcpy(Frame.data(), In, InSize);
        int Result = Ioctl(NULL, Command, Argument, Fi, Flags, Frame.empty() ? NULL : Frame.data());
        if (Result < 0)
            return Result;
        fuse_reply_ioctl(Req, Result, OutSize != 0 ? Frame.data() : NULL, OutSize);
        return 0;
    });
}

fuse_lowlevel_ops MakeOperations()
{
    fuse_lowlevel_ops Ops{};
    Ops.init = Init;
    Ops.lookup = LlLookup;
    Ops.forget = LlForget;
    Ops.forget_multi = LlForgetMulti;
    Ops.getattr = LlGetAttr;
    Ops.setattr = LlSetAttr;
    Ops.mknod = LlMkNod;
    Ops.mkdir = LlMkDir;
    Ops.unlink = LlUnlink;
    Ops.rmdir = LlRmDir;
    Ops.rename = LlRename;
    Ops.open = LlOpen;
    Ops.read = LlRead;
    Ops.write = LlWrite;
    Ops.flush = LlFlush;
    Ops.release = LlRelease;
    Ops.fsync = LlFsync;
    Ops.opendir = LlOpenDir;
    Ops.readdir = LlReadDir;
    Ops.readdirplus = LlReadDirPlus;
    Ops.releasedir = LlReleaseDir;
    Ops.statfs = LlStatFs;
    Ops.setxattr = LlSetXattr;
    Ops.getxattr = LlGetXattr;
    Ops.listxattr = LlListXattr;
    Ops.removexattr = LlRemoveXattr;
    Ops.create = LlCreate;
    Ops.getlk = LlGetLk;
    Ops.setlk = LlSetLk;
    Ops.flock = LlFlock;
    Ops.ioctl = LlIoctl;
    return Ops;
}

const fuse_lowlevel_ops Operations = MakeOperations();

}  // namespace

void FsFront_DropWriter(FsOpen* Open)
{
    std::lock_guard<std::mutex> Lock(WritersLock);
    Writers.erase(Open);
}

const fuse_lowlevel_ops* FsFront_Operations() { return &Operations; }
