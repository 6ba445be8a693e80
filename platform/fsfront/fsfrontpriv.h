// What the front end's files share: the requests of one open, sent the way
// the I/O manager sends them, and the identity they run as. Every routine
// runs on the calling thread and waits for its request.
#pragma once

#include "fsfront.h"

#include "iomgr/iomgr.h"
#include "nt/nt.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

// The Linux caller a request runs for.
struct FsCaller {
    ULONG Uid;
    ULONG Gid;
    ULONG ProcessId;
    ULONG ThreadId;
};

// A record lock (fcntl) the open holds for one lock owner (a process, as
// the kernel names it): Length bytes at Offset.
struct FsRecordLock {
    ULONGLONG Owner;
    LONGLONG Offset;
    LONGLONG Length;
    bool Exclusive;
};

// One entry of a folder's listing, with the attributes the driver listed.
struct FsListedEntry {
    std::string Name;
    struct stat St;
};

// One open of the redirector's device: a file object with its device
// referenced, and the caller that opened it (flush and release run as it).
// RecordLocks are the ranges its fcntl locks hold, under RecordLocksLock;
// one owner's never overlap. A Windows lock is taken and released only
// whole and belongs to the file object, so the front end keeps which owner
// holds what: a new lock over an owner's ranges replaces them as fcntl's
// does, and an owner's unlock (as at every close of any of its files)
// releases only its own. Listing is an open folder's entries as its read
// from the start got them: the kernel reads a folder one buffer at a time,
// one read of an open at a time, and a later read goes on from its offset
// in them; ListingSince is the kept answers' generation when it was read.
// Session is the mount whose request made the open. Path is the mount
// path it was opened by (a later rename does not follow it): the node whose
// kernel attributes a change through it ends. Inode is the number first
// answered for the open's file: a new file that becomes a document while
// open (an fsync makes it one) keeps the number its opener saw.
struct FsMount;
struct FsOpen {
    PDEVICE_OBJECT Device;
    PFILE_OBJECT File;
    ACCESS_MASK Access;
    FsCaller Opener;
    std::string Path;
    std::mutex RecordLocksLock;
    std::vector<FsRecordLock> RecordLocks;
    std::vector<FsListedEntry> Listing;
    ULONGLONG ListingSince = 0;
    bool ListingForProcess = false;
    const FsMount* Session = NULL;
    std::atomic<uint64_t> Inode{0};
    bool HoldsProcess = false;    // its opener's end waits for its close
};

// The kernel's nodes of one mount (fsnodes.cpp): the node number the
// kernel names a file by, given for a name at each look-up (counted: the
// kernel forgets as many as it was given) and kept while counted. A node
// holds its parent's number and its name; one that was removed (or
// replaced by a rename) has none, and a call on it has no path, as a
// removed file open still has no name. The root is node 1, never
// forgotten. Locking: one lock over the table; nothing is sent under it.
// Each node also keeps the size and time the kernel last got for it, so
// that an open can tell whether the kernel's pages of the file are still
// its content.
class FsNodes {
public:
    FsNodes();
    // The node of Name in Parent, made when missing, counted once more; 0
    // when Parent is unknown.
    uint64_t Lookup(uint64_t Parent, const std::string& Name);
    void Forget(uint64_t Node, uint64_t Count);
    // false for a node without a name (or unknown).
    bool PathOf(uint64_t Node, std::string* Path);
    // "/" for the root, else the parent's path and Name; false as PathOf.
    bool PathIn(uint64_t Parent, const std::string& Name, std::string* Path);
    void Removed(uint64_t Parent, const std::string& Name);
    void Renamed(uint64_t FromParent, const std::string& From, uint64_t ToParent, const std::string& To);
    // The node named by a mount path, 0 for none the kernel was given.
    uint64_t NodeOfPath(const std::string& Path);
    // The nodes whose attributes the kernel may still keep, which from now
    // on it is taken not to (their attributes are about to be ended).
    std::vector<uint64_t> TakeKept();
    // The attributes the kernel now has of the node, kept Seconds: a time
    // or size other than the last ones ends the content kept for it.
    void Given(uint64_t Node, const struct stat& St, double Seconds);
    // At an open: whether the kernel's pages of the node may stay (its
    // content was given before and has not changed since); from now on
    // they are its content.
    bool MayKeepPages(uint64_t Node);
    bool ContentKnown(uint64_t Node);
    // A change of the node's content through a mount: the kernel's pages of
    // it go at its next open, whatever time and size it is then given.
    void ContentChanged(uint64_t Node);

private:
    struct Node {
        uint64_t Parent;
        std::string Name;
        bool Named;
        uint64_t Count;
        bool PagesValid;
        struct timespec Mtime;
        off_t Size;
        ULONGLONG KeptUntil;    // interrupt time; 0: the kernel keeps none
    };
    bool PathLocked(uint64_t Node, std::string* Path);
    std::mutex Lock;
    uint64_t Next;
    std::unordered_map<uint64_t, Node> Nodes;
    std::map<std::pair<uint64_t, std::string>, uint64_t> Names;
};

// What a request knows of its mount: the FUSE private data of its session.
struct fuse_session;
// OwnerOnly: the kernel lets no other user reach the mount, so that what
// it keeps of the mount's attributes is shown to its user alone.
// Opens are the file opens of each node, from the kernel's open or create
// to its release: a call that names a node whose name is gone (fstat,
// fchmod, futimens of a removed file) is answered through one of them.
struct FsMount {
    ULONG Uid;    // the one user it answers
    FsNodes Nodes;
    fuse_session* Fuse = NULL;
    bool OwnerOnly = false;
    std::mutex OpensLock;
    std::multimap<uint64_t, FsOpen*> Opens;
};

// The mounts whose kernel attributes a change may end (fsnodes.cpp): each
// mount joins once it serves and leaves before its session ends.
void FsFront_AddMount(FsMount* Mount);
void FsFront_RemoveMount(FsMount* Mount);
// A change through Path (a mount path) ends what every mount's kernel keeps
// of the attributes of Path and its folder, and of the file's pages at its
// next open (a check-in within the second of the version before leaves
// time and size alike, and a reader of that version may fill the pages
// after the change); with an empty path, of every
// node whose attributes a mount's kernel may still keep (a control call may
// change any entry).
void FsFront_Changed(const std::string& Path);

// Whether an answer the driver gave the calling thread since
// FsFront_StartAnswer holds for the caller's process alone (fsrequest.cpp):
// then the kernel keeps it for nobody.
void FsFront_StartAnswer();
bool FsFront_AnswerForProcess();

// The device the mounts serve (set by FsFront_Mount).
PCUNICODE_STRING FsFront_DeviceName();

// The calling thread runs requests as Caller until FsFront_BecomeSystem.
void FsFront_Become(const FsCaller& Caller);
void FsFront_BecomeSystem();

// The processes that make requests, for the driver's process notifications
// (fsprocesses.cpp). FsFront_SeeProcess, on the thread of a request the
// caller's thread is waiting for, reports a process it has not seen yet as
// created before the request goes on. A process's opens hold off the report
// of its end until the kernel has released them all; an unseen process's
// opens count for nothing (FsFront_HoldProcess answers false for them).
void FsFront_SeeProcess(ULONG ProcessId, ULONG ThreadId);
bool FsFront_HoldProcess(ULONG ProcessId);
void FsFront_LetGoProcess(ULONG ProcessId);

// How long the kernel keeps a name it looked up or listed, and the
// attributes that came with it, unless the answer holds for the caller's
// process alone (fsops.cpp).
constexpr double FsEntrySeconds = 1.0;
constexpr double FsAttributeSeconds = 1.0;

// The longest name (a path component) the server holds, in UTF-8 bytes.
constexpr size_t FsNameMaxBytes = 255;

// The redirector's name of a mount path: /PLV@server/share/a → \PLV@server\share\a.
// STATUS_OBJECT_NAME_INVALID for a name Windows cannot hold (a backslash,
// bad UTF-8, a component ending in a dot or a space), STATUS_NAME_TOO_LONG
// for a component longer than FsNameMaxBytes or beyond a counted string,
// STATUS_OBJECT_NAME_NOT_FOUND for a NULL path (an open whose name is gone).
NTSTATUS FsFront_NameOfPath(const char* Path, std::u16string* Name);

// IRP_MJ_CREATE of Name as the thread's requestor, as CreateFile sends it:
// Disposition in the options' high byte, the share mode given.
// *Information is the create's answer (FILE_OPENED, FILE_CREATED, …). On
// success *Open is the caller's, ended by FsFront_Close.
NTSTATUS FsFront_Create(const std::u16string& Name, ACCESS_MASK Access, ULONG Disposition, ULONG Options,
                        ULONG Attributes, ULONG ShareAccess, const FsCaller& Caller, FsOpen** Open,
                        ULONG_PTR* Information);
// IRP_MJ_CLEANUP, then IRP_MJ_CLOSE; frees the open.
void FsFront_Close(FsOpen* Open);
// Closes, each as its opener, the opens of Session that the kernel never
// released (an unmount does not wait for the releases of files closed just
// before it), as the I/O manager closes the handles of a process that
// ends. Called once the loop of the session has ended; the opens of the
// user's next session, which may be serving by then, stay.
void FsFront_CloseAll(const FsMount* Session);

NTSTATUS FsFront_QueryInformation(FsOpen* Open, FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length,
                                  ULONG_PTR* Returned);
// ReplaceIfExists goes in the stack location as the I/O manager puts it.
NTSTATUS FsFront_SetInformation(FsOpen* Open, FILE_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length,
                                BOOLEAN ReplaceIfExists);
// Flags: SL_RESTART_SCAN for the first query of a listing.
NTSTATUS FsFront_QueryDirectory(FsOpen* Open, FILE_INFORMATION_CLASS Class, UCHAR Flags, PVOID Buffer, ULONG Length,
                                ULONG_PTR* Returned);
NTSTATUS FsFront_QueryVolume(FsOpen* Open, FS_INFORMATION_CLASS Class, PVOID Buffer, ULONG Length,
                             ULONG_PTR* Returned);
// IRP_MJ_READ or IRP_MJ_WRITE of Length bytes at Offset; *Done is what moved.
NTSTATUS FsFront_ReadWrite(FsOpen* Open, UCHAR Major, PVOID Buffer, ULONG Length, LONGLONG Offset, ULONG_PTR* Done);
NTSTATUS FsFront_Flush(FsOpen* Open, UCHAR Minor);
// IRP_MJ_QUERY_EA into Buffer: the entries of EaList (a FILE_GET_EA_INFORMATION
// list), or with none the file's next entries (Flags: SL_RESTART_SCAN
// to start again from the first).
NTSTATUS FsFront_QueryEa(FsOpen* Open, UCHAR Flags, PVOID EaList, ULONG EaListLength, PVOID Buffer, ULONG Length,
                         ULONG_PTR* Returned);
// IRP_MJ_SET_EA of a FILE_FULL_EA_INFORMATION list (a zero-length value
// removes its entry).
NTSTATUS FsFront_SetEa(FsOpen* Open, PVOID Buffer, ULONG Length);
// IRP_MJ_LOCK_CONTROL: Minor IRP_MN_LOCK (Flags SL_EXCLUSIVE_LOCK,
// SL_FAIL_IMMEDIATELY) or an unlock, of Length bytes at Offset.
NTSTATUS FsFront_LockControl(FsOpen* Open, UCHAR Minor, UCHAR Flags, LONGLONG Offset, LONGLONG Length, ULONG Key);

// A control call of the open as DeviceIoControl sends it: a code of the
// file-system device type as IRP_MJ_FILE_SYSTEM_CONTROL with
// IRP_MN_USER_FS_REQUEST, any other as IRP_MJ_DEVICE_CONTROL, its buffers
// laid out for its transfer method. Output holds OutputLength bytes and
// gets *Returned of them (none for an error status).
NTSTATUS FsFront_Control(FsOpen* Open, ULONG IoControlCode, PVOID Input, ULONG InputLength, PVOID Output,
                         ULONG OutputLength, ULONG_PTR* Returned);

// Attributes kept per caller (fskept.cpp): a folder's answers and a
// listing's entries (from when the kernel gets each), never a file's own
// answer. For FsKeptSeconds of the system's monotonic clock, well below
// the driver's directory cache lifetime for listings (ten seconds), so that
// a change on the server shows no later than the driver's own caches let
// it. Any request that may change a file forgets them all, before it is
// sent and once it has returned (fsrequest.cpp), so that what a caller
// sees after a change through the mount is the driver's answer. A query
// takes FsFront_KeptGeneration before it asks the driver and passes it to
// FsFront_Keep, which keeps nothing when a change came in between.
constexpr double FsKeptSeconds = 5.0;
ULONGLONG FsFront_KeptGeneration();
void FsFront_Keep(const FsCaller& Caller, const std::string& Path, const struct stat& St, ULONGLONG Since);
// false when nothing unexpired is kept for the caller and path.
bool FsFront_Kept(const FsCaller& Caller, const std::string& Path, struct stat* St);
void FsFront_ForgetKept();

// The FUSE operations (fsops.cpp), of the low-level interface.
struct fuse_lowlevel_ops;
const fuse_lowlevel_ops* FsFront_Operations();
// The open no longer stands for its file's size and times (fsops.cpp): at
// its release, or when its session ends without one.
void FsFront_DropWriter(FsOpen* Open);
