// Map sessions and server-call contexts: the driver's extensions of an RDBSS
// net root (one session per local user on each share of a mapped server,
// reached through that user's V_NET_ROOT) and of a server call (one per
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
// bytes. A server name is shared by every local user who maps it, so the
// record holds no user: each user's key and SID live in his map session.
constexpr ULONG PLV_SRVCALL_CONTEXT_SIZE = 111;
struct PlvSrvCallContext {
    ULONG RecordSize;
};
static_assert(sizeof(PlvSrvCallContext) <= PLV_SRVCALL_CONTEXT_SIZE);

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

// A map session: one local user's login to the share of a net root. The
// net root holds one per user who connected it (made zeroed by his first
// V_NET_ROOT, freed with the net root); each V_NET_ROOT's Context is its
// user's session.
struct PlvMapSession {
    USHORT NodeTypeCode;
    USHORT NodeByteSize;
    PlvMapSession* NextOnNetRoot;  // the net root's next session
    struct SysuserId User;    // the local user; all zero until known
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
    // The user's SID, by which his later V_NET_ROOTs find the session.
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

// The net root's Context: the sessions of the users who connected it.
// RDBSS allocates it with the net root, zeroed; the list is set up by the
// first connect and changes only while RDBSS builds a V_NET_ROOT (one at a
// time) and when the net root is finalised.
struct PlvNetRootContext {
    PlvMapSession* Sessions;
};

inline PlvMapSession* VNetRoot_GetMapSession(PMRX_V_NET_ROOT VNetRoot)
{
    return VNetRoot != NULL ? static_cast<PlvMapSession*>(VNetRoot->Context) : NULL;
}

// The V_NET_ROOT a request runs on: its SRV_OPEN's, or while a create
// builds its connection (no SRV_OPEN yet) the create's; NULL without either.
inline PMRX_V_NET_ROOT RxContext_GetVNetRoot(PRX_CONTEXT RxContext)
{
    if (RxContext == NULL)
        return NULL;
    PMRX_SRV_OPEN SrvOpen = RxContext->pRelevantSrvOpen;
    if (SrvOpen == NULL && RxContext->pFobx != NULL)
        SrvOpen = RxContext->pFobx->pSrvOpen;
    if (SrvOpen != NULL)
        return SrvOpen->pVNetRoot;
    return RxContext->MajorFunction == IRP_MJ_CREATE ? RxContext->Create.pVNetRoot : NULL;
}

// The session of the request's user on its share; NULL without one.
inline PlvMapSession* RxContext_GetMapSession(PRX_CONTEXT RxContext)
{
    return VNetRoot_GetMapSession(RxContext_GetVNetRoot(RxContext));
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
// The create's user has no session set up on the net root (none, or node
// type 0) and its share is "IPC$".
BOOLEAN NetRoot_IsFreshIpc(PRX_CONTEXT RxContext);
// The session of the create's user (the owner SID of his token) among the
// net root's; without one, NULL, or with Made a new zeroed one of his SID,
// not yet among them, and *Made set TRUE (NULL without memory). Only while
// RDBSS builds a V_NET_ROOT.
PlvMapSession* NetRoot_SessionOfCaller(PMRX_NET_ROOT NetRoot, PRX_CONTEXT RxContext, PBOOLEAN Made);
// Links a new session that is set up in among the net root's, where the
// user's later V_NET_ROOTs and the net root's finalisation find it.
VOID NetRoot_AddSession(PMRX_NET_ROOT NetRoot, PlvMapSession* Session);

// TRUE when the session of the request's net root has a server map, looking
// one up (ServerMap_FindForNetRoot) when it has none.
BOOLEAN MapSession_BindServerMap(PRX_CONTEXT RxContext);
// The user whose store holds the session's work files: the session's user,
// else its server map's owner; all zero without either.
SysuserId MapSession_StoreOwner(const PlvMapSession* Session);
// TRUE when the session has its user's SysuserId, filled when empty from
// the system user of the V_NET_ROOT's logon id.
BOOLEAN MapSession_GetLogonId(PMRX_V_NET_ROOT VNetRoot, PlvMapSession* Session);

// The value of the first entry named Name (ignoring case) of a
// FILE_FULL_EA_INFORMATION list, among at most PLV_EA_MAX_ENTRIES entries.
// STATUS_EA_LIST_INCONSISTENT for a list whose entry does not fit in the
// buffer, whose next offset is not aligned or does not pass its own entry
// (so no list can loop or leave the buffer); STATUS_INVALID_PARAMETER when
// no entry has the name. Value views the buffer.
constexpr ULONG PLV_EA_MAX_ENTRIES = 16;
NTSTATUS AuthCookie_Find(PCVOID EaBuffer, ULONG Length, PCSTR Name, PANSI_STRING Value);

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
