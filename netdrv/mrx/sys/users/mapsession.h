// Map sessions and server-call contexts: the driver's extensions of an RDBSS
// net root (one per share of a mapped server) and of a server call (one per
// "\PLV@server"). Every server operation runs in the context of one map
// session. Only the records and the ways to reach them live here.
#pragma once

#include "nt/nt.h"
#include "nt/ntfsrtl.h"
#include "nt/ntsec.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "servermap.h"
#include "sysuser.h"

// The server call's Context. The driver allocates PLV_SRVCALL_CONTEXT_SIZE
// bytes; the SID takes the rest of the record.
constexpr ULONG PLV_SRVCALL_CONTEXT_SIZE = 111;
struct PlvSrvCallContext {
    ULONG RecordSize;
    struct SysuserId SysuserId;  // all zero until known
    ULONG SidLength;
    UCHAR Sid[SECURITY_MAX_SID_SIZE];
};
static_assert(sizeof(PlvSrvCallContext) <= PLV_SRVCALL_CONTEXT_SIZE);
static_assert(offsetof(PlvSrvCallContext, SysuserId) == 4 && offsetof(PlvSrvCallContext, SidLength) == 36);
static_assert(offsetof(PlvSrvCallContext, Sid) == 40);

// Node type code of a session that is set up.
constexpr USHORT PLV_NTC_MAP_SESSION = 0xFF02;

// NetRootKind.
enum PlvNetRootKind : ULONG {
    PlvNetRoot_Unknown = 0,
    PlvNetRoot_Home = 1,
    PlvNetRoot_FolderMap = 2,
    PlvNetRoot_SubmissionBoxes = 3,
    PlvNetRoot_OfflineFiles = 4,
    PlvNetRoot_Ipc = 5,
    PlvNetRoot_Dollar = 6,
};

// NetworkStatusFlags.
constexpr ULONG PLVNETWORKSTATUSFLAG_SESSION_EXPIRED = 0x20;
constexpr ULONG PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL = 0x100;
// Cleared when a net root is initialised.
constexpr ULONG PLVNETWORKSTATUSFLAG_INIT_CLEARED = 0x34;

constexpr ULONG PLV_MAP_SESSION_HOME_PATH = 80;
constexpr ULONG PLV_MAP_SESSION_MAX_SID = 68;

// Idle kept-alive connections of a session, handed from one exchange to the
// next: one set of slots for the synchronous exchanges, one for the
// asynchronous requests. A slot holds a socket handle or
// PLV_SAVED_CONNECTION_FREE; slots change only by atomic exchange under Lock,
// so a connection serves one exchange at a time. Mode is 1 while the
// session saves connections and 0 after a reset; it changes by
// compare-exchange.
constexpr ULONG PLV_SAVED_CONNECTION_SLOTS = 4;
constexpr LONG64 PLV_SAVED_CONNECTION_FREE = -1;
struct PlvSavedConnections {
    FAST_MUTEX Lock;
    LONG64 volatile Slots[PLV_SAVED_CONNECTION_SLOTS];
    LONG64 volatile AsyncSlots[PLV_SAVED_CONNECTION_SLOTS];
    LONG volatile Mode;
};

// Flags.
constexpr ULONG PLV_MAP_SESSION_NEVER_SAVE_CONNECTIONS = 0x1;

// The folder map a share is rooted at.
struct PlvFolderMap;

// The net root's Context: RDBSS allocates it with the net root, zeroed.
struct PlvMapSession {
    USHORT NodeTypeCode;
    USHORT NodeByteSize;
    PlvServerMap* ServerMap;  // the session's own pool copy
    LONGLONG Time;            // last connect failure or network-state change
    KEVENT LoginEvent;
    ULONG LoginWait;
    ULONG NetworkStatusFlags;
    NTSTATUS LastStatus;
    ULONG LoginStatus;
    AString UserHandle;
    AString SchemaVersion;
    AString ErrorText;
    AString CookieText;
    CHAR HomePath[PLV_MAP_SESSION_HOME_PATH];  // UTF-8 collection path of a folder-map share
    PlvFolderMap* MappedFolder;                // set when the share maps a folder
    ULONG NetRootKind;
    // Change notification; no requests are taken while NotifySync is NULL.
    LIST_ENTRY NotifyList;
    PNOTIFY_SYNC NotifySync;
    UCHAR Sid[PLV_MAP_SESSION_MAX_SID];
    ULONG SidLength;
    PlvSavedConnections SavedConnections;
    ULONG Flags;
    // Changed under PlvGlobalLock; bit 0 is the directory-query lock
    // (dircache/usersessions.h).
    ULONG QueryFlags;
};

inline PlvSrvCallContext* SrvCall_GetContext(PMRX_SRV_CALL SrvCall)
{
    return SrvCall != NULL ? static_cast<PlvSrvCallContext*>(SrvCall->Context) : NULL;
}

inline PlvMapSession* NetRoot_GetMapSession(PMRX_NET_ROOT NetRoot)
{
    return NetRoot != NULL ? static_cast<PlvMapSession*>(NetRoot->Context) : NULL;
}

// The session of the request's FCB, or while a create builds its net root
// (no FCB yet) the session of that net root; NULL without either.
inline PlvMapSession* RxContext_GetMapSession(PRX_CONTEXT RxContext)
{
    if (RxContext == NULL)
        return NULL;
    if (RxContext->pFcb != NULL)
        return NetRoot_GetMapSession(RxContext->pFcb->pNetRoot);
    return RxContext->MajorFunction == IRP_MJ_CREATE ? NetRoot_GetMapSession(RxContext->Create.pNetRoot) : NULL;
}

// ---- Session helpers ----
// The server-call name's share part: the net-root name after the server-call
// name, without its leading backslash and without one trailing NUL or
// backslash. FALSE when the net-root name does not begin with the
// server-call name.
BOOLEAN NetRoot_GetShareName(PMRX_NET_ROOT NetRoot, PUNICODE_STRING Share);
// The server label of the net-root name: the text between its first '@' and
// the next backslash (or its end). Label views the name; empty without a
// name or an '@'.
VOID PlvNetRoot_GetLabel(PMRX_NET_ROOT NetRoot, PUNICODE_STRING Label);
// The create's net root is disk (0) or wildcard (4).
BOOLEAN NetRoot_IsDiskShare(PRX_CONTEXT RxContext);
// A print net root becomes disk: TRUE then.
BOOLEAN NetRoot_PrintToDisk(PRX_CONTEXT RxContext);
// The net root's session is fresh (node type 0) and its share is "IPC$".
BOOLEAN NetRoot_IsFreshIpc(PRX_CONTEXT RxContext);

// TRUE when the session of the request's net root has a server map, looking
// one up (ServerMap_FindForNetRoot) when it has none.
BOOLEAN MapSession_BindServerMap(PRX_CONTEXT RxContext);
// TRUE when the server-call context has a SysuserId, filled when empty from
// the system user of the V_NET_ROOT's logon id.
BOOLEAN MapSession_GetLogonId(PMRX_V_NET_ROOT VNetRoot, PMRX_SRV_CALL SrvCall);
// The listed session of that entry name and map handle; takes PlvGlobalLock
// unless LockHeld. STATUS_INVALID_PARAMETER when none.
NTSTATUS MapSession_FindForPath(PCUNICODE_STRING Name, ULONG Handle, BOOLEAN LockHeld, PlvMapSession** Session);

// The value of the first entry named Name (ignoring case) of a
// FILE_FULL_EA_INFORMATION list, among at most PLV_EA_MAX_ENTRIES entries.
// STATUS_EA_LIST_INCONSISTENT for a list whose entry does not fit in the
// buffer, whose next offset is not aligned or does not pass its own entry
// (so no list can loop or leave the buffer); STATUS_INVALID_PARAMETER when
// no entry has the name. Value views the buffer.
constexpr ULONG PLV_EA_MAX_ENTRIES = 16;
NTSTATUS AuthCookie_Find(PCVOID EaBuffer, ULONG Length, PCSTR Name, PANSI_STRING Value);
// The FCB context of a device-level request (the device's own FCB); NULL.
PVOID DeviceFcb_GetContext(PRX_CONTEXT RxContext);

// The entry-information record kept by the directory cache, made from a
// drive file's item-information record.
constexpr ULONG PLV_ENTRY_INFO_SIZE = 144;
// Source holds at least 64 bytes; a Length below the record size only
// clears the buffer.
VOID EaInfo_FromEntry(const UCHAR* Source, PUCHAR Record, ULONG Length);

// ---- The caller (security.cpp) ----
// The logon session of the create's caller: the subject context of the
// create's security context, else the calling thread's; STATUS_ACCESS_DENIED
// without a primary token.
NTSTATUS Security_GetCallerLogonId(PRX_CONTEXT RxContext, PULONGLONG LogonId);
// The owner SID of a create's token (client token, else primary) into Sid
// (PLV_MAP_SESSION_MAX_SID bytes); its length, 0 for any other request or
// when the token gives none.
ULONG PlvGetSIDFromRxContext(PRX_CONTEXT RxContext, PUCHAR Sid);
