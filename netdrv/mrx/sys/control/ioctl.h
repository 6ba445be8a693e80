// The control device's calls: the control-code table, its checks, who may
// call what, and the handlers of the frame (parameters, host entries, debug
// lines, credentials and NTLM, the certificate files).
//
// Who may call what. The caller is the identity the control device gives
// (the socket peer's user; SYSTEM for the host's own threads):
// - a code that reads or changes one user's state acts only for the
//   caller's own SysuserId, or for any user when the caller is the system
//   account; passwords, secrets and scrambled credentials go only to their
//   owner or the system account (the handlers check the key they are given);
// - a code that changes machine-wide state (parameters that are not
//   per-user, host entries, the log folder, the trace log, start and stop)
//   needs the system account or an elevated caller (root);
// - the file-activity history holds every user's events: only the system
//   account or an elevated caller drains it;
// - every other caller gets STATUS_ACCESS_DENIED. Codes that compute only
//   on their input (base64, scrambling, NTLM parsing, handle numbers) are
//   open to every caller.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "plvmrxio.h"
#include "sysuser.h"

// One call as the handlers see it. In and Out may be the same memory (a
// buffered call has one system buffer): a handler reads its input before it
// writes any output.
struct PlvIoctlCall {
    PlvDeviceState* State;
    const PlvCaller* Caller;
    ULONG Code;
    PVOID In;
    ULONG InLength;
    PVOID Out;
    ULONG OutLength;
    ULONG Information;  // bytes of Out answered
};

// The control-code table (one row per code) and its dispatch: checks in
// the order of the table, then the access rule, then the handler.
// STATUS_INVALID_DEVICE_REQUEST for a code not in the table.
NTSTATUS PlvIoctl_Dispatch(PlvIoctlCall* Call);
// The MRxDevFcbXXXControlFile slot: device-control requests of the control
// device, with the caller captured from the requesting thread.
NTSTATUS PlvMRxDevFcbXXXControlFile(PRX_CONTEXT RxContext);
// The row of a code: its short name ("ADDCONN"), NULL for an unknown code;
// by index for listing, NULL past the end.
PCSTR PlvIoctl_Name(ULONG Code);
ULONG PlvIoctl_CodeAt(ULONG Index);

// Handlers (the table's last column).
NTSTATUS PlvIoctlGetParam(PlvIoctlCall* Call);
NTSTATUS PlvIoctlSetParam(PlvIoctlCall* Call);
NTSTATUS PlvIoctlSetHostAddr(PlvIoctlCall* Call);
NTSTATUS PlvIoctlDebugOutput(PlvIoctlCall* Call);
NTSTATUS PlvIoctlGetUserCred(PlvIoctlCall* Call);
NTSTATUS PlvIoctlGetWebUserCred(PlvIoctlCall* Call);
NTSTATUS PlvIoctlRespChal(PlvIoctlCall* Call);
NTSTATUS PlvIoctlParseChal(PlvIoctlCall* Call);
NTSTATUS PlvIoctlParseResp(PlvIoctlCall* Call);
NTSTATUS PlvIoctlCertPassCode(PlvIoctlCall* Call);     // SETCERTCACHE
NTSTATUS PlvIoctlStoreClientCert(PlvIoctlCall* Call);  // GETCERTCACHE
// Drive connections and the redirector (the caller's own connections only,
// every one for the system account).
NTSTATUS PlvMRxCreateConnection(PlvIoctlCall* Call);  // ADDCONN
NTSTATUS PlvMRxDeleteConnection(PlvIoctlCall* Call);  // DELCONN
NTSTATUS PlvIoctlGetConnection(PlvIoctlCall* Call);   // GETCONN
NTSTATUS PlvIoctlListConnections(PlvIoctlCall* Call); // GETLIST with input
NTSTATUS PlvIoctlStart(PlvIoctlCall* Call);
NTSTATUS PlvIoctlStop(PlvIoctlCall* Call);
// Server maps. DELMAP by name removes only the caller's own maps unless
// the caller is the system account.
NTSTATUS PlvIoctlAddMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlDelMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlGetServerMaps(PlvIoctlCall* Call);  // GETMAP, GETMAPLIST
NTSTATUS PlvIoctlCountMaps(PlvIoctlCall* Call);
NTSTATUS PlvIoctlLoadMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlSaveMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlUpdateClassSchema(PlvIoctlCall* Call);  // SETLVCLASSLIST
NTSTATUS PlvIoctlGetClassSchema(PlvIoctlCall* Call);     // GETLVCLASSLIST
// Folder and file maps.
NTSTATUS PlvIoctlAddFolderMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlRemoveFolderMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlCountFolderMaps(PlvIoctlCall* Call);
NTSTATUS PlvIoctlGetFolderMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlClearFolderMaps(PlvIoctlCall* Call);
NTSTATUS PlvIoctlUndoWebCheckout(PlvIoctlCall* Call);
NTSTATUS PlvIoctlAddFileMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlRemoveFileMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlCountFileMaps(PlvIoctlCall* Call);
NTSTATUS PlvIoctlGetFileMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlClearFileMaps(PlvIoctlCall* Call);
// Offline copies: the server object behind a path, for the caller's own
// user (any for the system account).
NTSTATUS PlvIoctlQueryOffline(PlvIoctlCall* Call);
// Handle visibility maps.
NTSTATUS PlvIoctlAddHandleVisMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlRemoveHandleVisMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlCountHandleVisMaps(PlvIoctlCall* Call);
NTSTATUS PlvIoctlGetHandleVisMap(PlvIoctlCall* Call);
NTSTATUS PlvIoctlClearHandleVisMaps(PlvIoctlCall* Call);
NTSTATUS PlvIoctlFindHandleVisMap(PlvIoctlCall* Call);  // QUERYVISMAP
// The directory cache (CLEARDIRCACHE, CACHECONTROL without the read-cache
// and certificate bits, CACHEFSPATH); the caller's own user's cache only,
// every user's for the system account; the expiry settings need the system
// account or an elevated caller.
NTSTATUS PlvIoctlClearDirCache(PlvIoctlCall* Call);
NTSTATUS PlvIoctlCacheControl(PlvIoctlCall* Call);
NTSTATUS PlvIoctlCacheFsPath(PlvIoctlCall* Call);
// Work files: LISTWORKS lists the caller's own unless he is the system account.
NTSTATUS PlvIoctlListWorks(PlvIoctlCall* Call);
// Edit sessions: LISTEDITS and CHECKINWORK act on the caller's own sessions
// unless he is the system account; LOCKWORK and UNLOCKWORK (one handler, the
// two codes behave alike) for a user the caller may act for.
NTSTATUS PlvIoctlListEdits(PlvIoctlCall* Call);
// Editor check-outs: reports for the caller's own user (any for the
// system account); LISTCHANGES lists the caller's own.
NTSTATUS PlvIoctlReportChange(PlvIoctlCall* Call);
NTSTATUS PlvIoctlListChanges(PlvIoctlCall* Call);
NTSTATUS PlvIoctlCheckinWork(PlvIoctlCall* Call);
NTSTATUS PlvIoctlLockWork(PlvIoctlCall* Call);
// User HTTP sessions of the network provider.
NTSTATUS PlvIoctlUserHttpSessionOpen(PlvIoctlCall* Call);
NTSTATUS PlvIoctlUserHttpSessionRequest(PlvIoctlCall* Call);  // HTTPREQUEST
NTSTATUS PlvIoctlUserHttpSessionClose(PlvIoctlCall* Call);
NTSTATUS PlvIoctlUserHttpSessionQuery(PlvIoctlCall* Call);
// The kernel-to-user channel: K2UCANCEL cancels the parked calls the
// caller may act for (success when it cancelled one, STATUS_UNSUCCESSFUL
// when there was none); GETACTIVITYHISTORY drains the history.
NTSTATUS PlvIoctlK2UCancel(PlvIoctlCall* Call);
NTSTATUS PlvIoctlGetActivityHistory(PlvIoctlCall* Call);
// The top-level dispatch's slots (PlvMRxUpperHooks).
NTSTATUS PlvIoctlK2UReq(PlvDeviceState* State, PIRP Irp);
NTSTATUS PlvIoctlK2UResp(PlvDeviceState* State, PIRP Irp);
VOID PlvIoctlK2UEndConnection(PlvDeviceState* State, PFILE_OBJECT File);
