// Change notification of a map session: its notify list, the change-notify
// requests the top-level dispatch hands on, and the reports of changes, the
// driver's own and those its folder pollers find on the server (dirwatch.h).
//
// Locking: the notify package serialises on the session's notify sync; none
// of these routines may be called with PlvGlobalLock held.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct PlvDeviceState;
struct PlvMapSession;

// The session's notify list and sync (net-root initialisation; nothing when
// it has them already). Without a sync (exhaustion) the session takes no
// requests and reports nothing.
VOID PlvNotify_InitSync(PlvMapSession* Session);
// Stops the session's watches, completes its pending requests and releases
// the sync; nothing when it was never set up. The device is PlvDevice.
VOID PlvNotify_CleanupUser(PlvMapSession* Session);
// The FOBX's handle is closed: its watch stops, however many requests
// shared it, and its pending requests complete (STATUS_NOTIFY_CLEANUP).
VOID PlvNotify_CleanupFobx(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx);

// IRP_MN_NOTIFY_CHANGE_DIRECTORY: queues the request with the notify package
// and starts the folder's poller; STATUS_PENDING, the request then being
// the package's. Refused: STATUS_INVALID_PARAMETER for a subtree watch or a
// request without a redirector FCB, FOBX or map session; STATUS_ACCESS_DENIED
// for a session without notify sync.
NTSTATUS PlvNotifyChangeDirectory(PlvDeviceState* State, PRX_CONTEXT RxContext);

// Reports Name in Folder (a path below the net root; "\" for its root) to
// the session's watchers; TRUE when a report was made (the session has a
// notify sync and the name is not empty).
BOOLEAN PlvReportChange(PlvMapSession* Session, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Filter,
                        ULONG Action);
// The same for a full path, whose parent is the text before its last backslash.
BOOLEAN PlvReportChangeForFcb(PlvMapSession* Session, PCUNICODE_STRING Path, ULONG Filter, ULONG Action);
// Reports Name in Folder through the session of a watch of the folder
// Collection (PlvDirectoryChangeQuery_FindByHandle): a session of another
// thread's own (a deferred worker's copy) reaches the watchers of its
// server map. FALSE without such a watch or report.
BOOLEAN PlvReportChangeForServerMap(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Collection,
                                    PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Filter, ULONG Action);
