// Watched folders: one watch per FOBX that asked for change notification,
// each with a poller system thread that re-reads the folder from the server
// every refresh interval and reports what others changed there.
//
// Locking: the watch list (PlvDeviceState.DirWatches) is walked and changed
// under PlvGlobalLock, never held across a server query, a wait or a report.
// A listed watch is the list's; the routine that unlinks one owns it and
// stops it. A poller reads its watch's strings and session without the lock:
// both outlive the thread, because a watch is freed only after its thread ended.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct PlvDeviceState;
struct PlvMapSession;
struct PtrVector;

// What the poller takes from the layers above it; driver entry fills the
// slots. Empty slots stand for a driver without server queries (a poll
// learns nothing) and without server work in progress (polling is never held back).
struct PlvDirWatchServices {
    // One poll step of Folder (a handle text): the changes since *Previous
    // (taken; NULL: the cached children), the new listing in *Previous for
    // the next step. STATUS_NO_MORE_FILES when only the cache could be
    // consulted and failed.
    NTSTATUS (*QueryChanges)(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                             PCWSTR Prefix, PCWSTR Folder, PCWSTR FolderPath, ULONG Option, LONGLONG Interval,
                             PtrVector** Previous, PtrVector** Changes);
    // The folder's listing from the server.
    NTSTATUS (*QueryDirectory)(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Prefix, PCWSTR Folder,
                               PCWSTR FolderPath, PtrVector** Listing);
    // A listed map session is in server work that holds its directory-query lock.
    BOOLEAN (*AnyDirectoryQueryBusy)(PlvDeviceState* State);
};
extern PlvDirWatchServices PlvDirWatchHooks;

struct PlvDirectoryChangeQuery {
    LIST_ENTRY Link;
    LIST_ENTRY RunningLink;  // in the module's list of running pollers
    PlvDeviceState* State;
    PlvMapSession* Session;
    KEVENT KillEvent;
    KEVENT StartEvent;   // the poller begins once the watch is listed
    KTIMER PollTimer;    // due at NextPollDue
    HANDLE ThreadHandle;
    PVOID Thread;      // referenced thread object
    PIRP Irp;          // the request that started the watch
    PMRX_FOBX Fobx;    // key
    NTSTATUS LastStatus;
    LONGLONG LastPollTime;    // system time; 0 before the first
    LONGLONG NextPollDue;     // interrupt time of the next poll
    ULONG Filter;
    UCHAR WatchTree;          // always 0: subtree watches are refused
    UCHAR Ended;              // the poller stopped on an error
    UCHAR Orphaned;           // its thread object could not be had: the poller frees the watch
    USHORT References;
    USHORT PollCount;
    USHORT ChangeCount;
    // Character offsets into Text of NUL-terminated strings.
    USHORT PathOffset;        // the watched path, as the file object names it
    USHORT CollectionOffset;  // the folder's object handle
    USHORT ParentOffset;      // the folder's parent handle
    USHORT NetRootOffset;     // the net root's name (the cache's folder key)
    WCHAR Text[1];
};

inline PCWSTR DirWatch_Path(const PlvDirectoryChangeQuery* W) { return W->Text + W->PathOffset; }
inline PCWSTR DirWatch_Collection(const PlvDirectoryChangeQuery* W) { return W->Text + W->CollectionOffset; }
inline PCWSTR DirWatch_Parent(const PlvDirectoryChangeQuery* W) { return W->Text + W->ParentOffset; }
inline PCWSTR DirWatch_NetRoot(const PlvDirectoryChangeQuery* W) { return W->Text + W->NetRootOffset; }

// The refresh interval of the session's map as a negative relative time;
// *Enabled is FALSE for a map whose interval is not set (the interval is
// then 60 s). A set 0 stands for 300 s.
LONGLONG PlvGetRefreshInterval(PlvDeviceState* State, const PlvMapSession* Session, PBOOLEAN Enabled);
// Whether a poll may run now: auto refresh on for the owner of the
// session's map (the machine's switch without one), polling not suspended,
// and no map session in server work that holds its directory-query lock.
BOOLEAN PlvAutoRefreshDirIsEngaged(PlvDeviceState* State, const PlvMapSession* Session);

// Shares the watch of Fobx (of this session or one with its notify sync)
// or makes one for Path with Filter and starts its poller; Irp is the
// request that asked. STATUS_NOT_SUPPORTED without folder polling;
// STATUS_NOT_IMPLEMENTED for a folder explorer.exe did not open, unless all
// folders are polled; STATUS_INVALID_PARAMETER for a FOBX without FCB
// extension or net root; STATUS_INSUFFICIENT_RESOURCES; the thread's failure.
NTSTATUS PlvDirectoryChangeQuery_StartWorker(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx,
                                             PIRP Irp, PCUNICODE_STRING Path, ULONG Filter);
// The session of a listed watch whose collection is Collection (exact) and
// whose session is Session or one of the same server map (its Handle);
// NULL when none. Taken under PlvGlobalLock; the caller reports through it
// at once, without the lock.
PlvMapSession* PlvDirectoryChangeQuery_FindByHandle(PlvDeviceState* State, const PlvMapSession* Session,
                                                    PCWSTR Collection);
// Stops the poller of an unlinked watch, waits for it and frees the watch;
// the watch's last status.
NTSTATUS PlvDirectoryChangeQuery_StopWorker(PlvDirectoryChangeQuery* Watch);
// Drops one reference of the FOBX's watch and stops it at the last:
// STATUS_PENDING while references remain, STATUS_NOT_FOUND without watch.
NTSTATUS PlvDirectoryChangeQuery_StopForFobx(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx);
// Stops every watch of the session (map session freed).
VOID PlvDirectoryChangeQuery_StopForSession(PlvDeviceState* State, PlvMapSession* Session);
// Stops every watch of the device (unload).
VOID PlvDirectoryChangeQuery_StopAll(PlvDeviceState* State);
// Stops every running poller of any device (test reset).
VOID PlvDirectoryChangeQuery_StopRunning();
