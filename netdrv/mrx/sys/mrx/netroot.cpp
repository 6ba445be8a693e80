// Net roots and their map sessions: every local user who connects a share
// has a session of his own on its net root, so two people who map one
// server name each log in with their own account. The V_NET_ROOT of a
// create finds its user's session set up (reuse) or sets it up: the share's
// kind, the user, a private copy of the user's server map, the web-login
// cookie and the login. RDBSS serialises the construction of V_NET_ROOTs,
// so one create at a time runs the fresh connect of a session.
#include "netroot.h"

#include "devstate.h"
#include "driveconn.h"
#include "eventlog.h"
#include "logname.h"
#include "logonrecord.h"
#include "mappassword.h"
#include "mrxentry.h"
#include "netconn.h"
#include "pool.h"
#include "savedconn.h"
#include "servermap.h"
#include "sessionhooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userlogin.h"

namespace {

constexpr ULONG ServerNameChars = RTL_NUMBER_OF(PlvServerMap{}.ServerName);
constexpr ULONG ReusedKindLimit = 7;
constexpr ULONG FinalizedNetRoot = 0x10;
// Reuse checks: a session-expired map (StateFlags, AccessFlags) gets a fresh
// connect while user mode is ready; without user mode, an expired or
// password-failed session is refused.
constexpr ULONG ReuseExpiredStates = 0x1C0;
constexpr ULONG ReuseExpiredAccess = 0x2040;
constexpr ULONG ReuseOfflineFlags = 0x30;
constexpr ULONG ReuseOfflineStates = 0x43C4;
// AccessFlags of a map whose web login left a single-sign-on cookie.
constexpr ULONG SsoCookieAccess = PLV_SERVERMAP_ACCESS_WEB_COOKIE | SERVERMAP_ACCESS_SITEMINDER_FORM;

void Trace(PCSTR Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    PLVLOGPRINTF(TRACE_DEV_IOCTL, 2, Format, Args);
    va_end(Args);
}

// The server name after "\PLV@", terminated.
struct ServerText {
    explicit ServerText(PMRX_SRV_CALL SrvCall)
    {
        UNICODE_STRING Rest;
        if (ServerMap_MatchUnc(SrvCall, &Rest))
            if (Rest.Length < sizeof Text)
                RtlCopyMemory(Text, Rest.Buffer, Rest.Length);
    }
    WCHAR Text[PLV_SERVER_NAME_MAX_CHARS + 1] = {};
};

BOOLEAN ShareIs(PCUNICODE_STRING Share, PCWSTR Name, BOOLEAN CaseInsensitive)
{
    return UniStr_CompareWide(Share, Name, -1, CaseInsensitive) == 0;
}

void SetLoggedIn(PlvDeviceState* State, const PlvServerMap* Map, BOOLEAN On)
{
    ULONG Old;
    Connection_Lookup(State, &Map->SysuserId, Map, On ? 0 : CONNECTION_LOGGED_IN, On ? CONNECTION_LOGGED_IN : 0, &Old);
}

void DropMap(PlvServerMap** Map)
{
    ServerMap_FreeCopy(*Map);
    *Map = NULL;
}

// A later V_NET_ROOT of a user whose session on the net root is set up.
NTSTATUS Reuse(PlvDeviceState* State, PlvMapSession* Session, PRX_CONTEXT RxContext)
{
    if (Session->NodeTypeCode != PLV_NTC_MAP_SESSION || Session->NodeByteSize != sizeof(PlvMapSession) ||
        Session->NetRootKind >= ReusedKindLimit)
        return STATUS_INTERNAL_ERROR;
    PlvServerMap* Map = Session->ServerMap;
    if (Session->NetRootKind != PlvNetRoot_Home && Session->NetRootKind != PlvNetRoot_FolderMap)
        return Map != NULL && WStr_SlotLength(Map->ServerName, ServerNameChars) >= ServerNameChars
                   ? STATUS_INTERNAL_ERROR
                   : STATUS_SUCCESS;
    if (Map == NULL || WStr_SlotLength(Map->ServerName, ServerNameChars) >= ServerNameChars)
        return STATUS_INTERNAL_ERROR;
    ULONG UserChars = WStr_SlotLength(Map->UserName, RTL_NUMBER_OF(Map->UserName));
    if (UserChars < 1 || UserChars > PLV_USER_NAME_MAX_CHARS) {
        DropMap(&Session->ServerMap);
        return STATUS_BAD_NETWORK_NAME;
    }
    // The server answered this session's login with a request for more (a
    // web login, other credentials) and the session stayed without a login.
    // A connection attempt (a tree connect) brings new credentials or the
    // session of a web login, which only a fresh connect takes.
    if ((Session->NetworkStatusFlags & PLV_NETSTATUS_PASSWORD) != 0 &&
        (RxContext->Create.NtCreateParameters.CreateOptions & FILE_CREATE_TREE_CONNECTION) != 0)
        return STATUS_BAD_NETWORK_NAME;
    if (PlvUserModeReady != 0) {
        if ((Session->NetworkStatusFlags & PLVNETWORKSTATUSFLAG_SESSION_EXPIRED) != 0 &&
            (Map->StateFlags & ReuseExpiredStates) != 0 && (Map->AccessFlags & ReuseExpiredAccess) != 0)
            return STATUS_BAD_NETWORK_NAME;
        if (Map->StateFlags & SERVERMAP_STATE_TOKEN)
            return PlvNetDoUserLogin(RxContext, Session);
    } else if ((Session->NetworkStatusFlags & ReuseOfflineFlags) != 0 && (Map->StateFlags & ReuseOfflineStates) != 0) {
        SetLoggedIn(State, Map, FALSE);
        return STATUS_NETWORK_SESSION_EXPIRED;
    }
    SetLoggedIn(State, Map, TRUE);
    return STATUS_SUCCESS;
}

// The kind of a share name, with the status that goes with "$" shares.
ULONG ShareKind(PCUNICODE_STRING Share, PNTSTATUS Status)
{
    if (Share->Length / sizeof(WCHAR) <= 1)
        return PlvNetRoot_Unknown;
    if (UniStr_FindChar(Share, u'$') >= 0) {
        *Status = STATUS_MORE_PROCESSING_REQUIRED;
        return ShareIs(Share, u"IPC$", TRUE) ? PlvNetRoot_Ipc : PlvNetRoot_Dollar;
    }
    if (ShareIs(Share, u"Offline Files", TRUE))
        return PlvNetRoot_OfflineFiles;
    if (ShareIs(Share, u"Submission Boxes", TRUE))
        return PlvNetRoot_SubmissionBoxes;
    return PlvNetRoot_Unknown;
}

// The session's user from his SID (the key the session was found by).
void FindUserBySid(PlvDeviceState* State, PlvMapSession* Session, PRX_CONTEXT RxContext, PMRX_SRV_CALL SrvCall)
{
    ServerText Server(SrvCall);
    if (Session->SidLength != 0) {
        if (!NT_SUCCESS(SysUser_GetForConnection(State, Session->Sid, Session->SidLength, &Session->User)))
            SysLog_WriteEntryData(0, PLVMSG_LOGON_USER_LOOKUP_FAILED, 0, STATUS_NO_SUCH_USER, RxContext->MajorFunction, 0,
                                  0, 0, Session->Sid, Session->SidLength, Server.Text);
    } else if (RxContext->MajorFunction == IRP_MJ_CREATE) {
        // The create's security context by what it asked, not by its address.
        PIO_SECURITY_CONTEXT Security = RxContext->Create.NtCreateParameters.SecurityContext;
        ACCESS_MASK Desired = Security != NULL ? Security->DesiredAccess : 0;
        SysLog_WriteEntryData(0, PLVMSG_SID_NOT_FOUND, 0, STATUS_NO_SUCH_USER, RxContext->MajorFunction, 0, 0, 0,
                              &Desired, sizeof Desired, Server.Text);
    }
}

// The map copy of an ordinary share: R is STATUS_INVALID_PARAMETER when the
// map has no user, so that the drive connection supplies one.
NTSTATUS FindMap(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PlvMapSession* Session, PMRX_SRV_CALL SrvCall,
                 PCUNICODE_STRING Share, PlvServerMap** Copy)
{
    if (!MapSession_GetLogonId(VNetRoot, Session))
        return STATUS_BAD_NETWORK_NAME;
    NTSTATUS Status = ServerMap_FindForNetRoot(State, SrvCall, &Session->User, Share, Copy);
    if (Status != STATUS_SUCCESS)
        return Status;
    PlvServerMap* Map = *Copy;
    if (WStr_SlotLength(Map->UserName, RTL_NUMBER_OF(Map->UserName)) == 0) {
        DropMap(Copy);
        return STATUS_INVALID_PARAMETER;
    }
    FieldText Server(Map->ServerName);
    if ((Map->StateFlags & SERVERMAP_STATE_DISCONNECTING) != 0 && (Map->AccessFlags & SERVERMAP_ACCESS_TEMPORARY) != 0 &&
        Map->UserName[0] == u'*') {
        Trace("Disconnecting ServerMap: %S (StateFlags=%X, AccessFlags=%X)", Server.Text, Map->StateFlags,
              Map->AccessFlags);
        return STATUS_SUCCESS;
    }
    if (Map->StateFlags & PLV_SERVERMAP_STATE_DISCONNECTED) {
        Trace("Disconnected ServerMap: %S (StateFlags=%X, AccessFlags=%X)", Server.Text, Map->StateFlags,
              Map->AccessFlags);
        return STATUS_ALREADY_DISCONNECTED;
    }
    return STATUS_SUCCESS;
}

// The user of the drive connection of the UNC name, with its credentials.
NTSTATUS FindMapThroughConnection(PlvDeviceState* State, PlvMapSession* Session, PMRX_SRV_CALL SrvCall,
                                  PCUNICODE_STRING Share, PlvServerMap** Copy)
{
    PlvConnectionCopy* Connection = NULL;
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(Connection_FindByUnc(State, SrvCall, &Session->User, &Connection))) {
        Session->User = Connection->Owner;
        DropMap(Copy);
        if (ServerMap_FindForNetRoot(State, SrvCall, &Session->User, Share, Copy) == STATUS_SUCCESS) {
            PlvMapSession Holder{};
            Holder.ServerMap = *Copy;
            PlvServerMap_CopyConnectionTexts(State, &Holder, Connection, PLV_COPY_KEEP_DOMAIN);
            Status = STATUS_SUCCESS;
        }
        RtlZeroMemory(Connection->Texts, Connection->Offsets[ConnSlot_Count]);
        Pool_Free(Connection);
        return Status;
    }
    ServerText Server(SrvCall);
    SysLog_WriteEntryData(0, PLVMSG_USER_CREDENTIAL_LOOKUP_FAILED, 0, Status, 0, 0, 0, 0, NULL, 0, Server.Text);
    return Status;
}

// Records a failed initialisation and drops a temporary map.
void ReportInitFailure(PlvDeviceState* State, const PlvServerMap* Map, NTSTATUS Status, UCHAR MajorFunction)
{
    struct {
        SysuserId User;
        WCHAR UserName[40];
    } Dump;
    Dump.User = Map->SysuserId;
    RtlCopyMemory(Dump.UserName, Map->UserName, sizeof Dump.UserName);
    FieldText Server(Map->ServerName);
    SysLog_WriteEntryData(0, PLVMSG_SHARE_INIT_FAILED, Map->Handle, Status, MajorFunction,
                          MapPassword_Chars(Map), Map->StateFlags,
                          Map->AccessFlags, &Dump, sizeof Dump, Server.Text);
    if (Map->AccessFlags & SERVERMAP_ACCESS_TEMPORARY) {
        ULONG Position;
        ServerMap_Remove(State, Map, &Position);
        Connection_RemoveForMap(State, Map);
    }
}

// Step 4 of a connect: the net root's type.
NTSTATUS SetNetRootType(PMRX_NET_ROOT NetRoot, NTSTATUS Status)
{
    switch (NetRoot->Type) {
    case NET_ROOT_WILD:
        NetRoot->Type = NET_ROOT_DISK;
        [[fallthrough]];
    case NET_ROOT_DISK:
        NetRoot->DeviceType = FILE_DEVICE_DISK;
        return Status;
    case NET_ROOT_PIPE:
        NetRoot->DeviceType = FILE_DEVICE_NAMED_PIPE;
        return STATUS_NOT_SUPPORTED;
    default:
        return STATUS_NOT_SUPPORTED;
    }
}

// Zeroes the session but for its place among the net root's sessions, the
// SID they are told apart by and the local user of that SID, which a fresh
// connect of a logon the driver was not told of still needs.
void ClearSession(PlvMapSession* Session)
{
    PlvMapSession* Next = Session->NextOnNetRoot;
    struct SysuserId User = Session->User;
    UCHAR Sid[PLV_MAP_SESSION_MAX_SID];
    ULONG SidLength = Session->SidLength;
    RtlCopyMemory(Sid, Session->Sid, SidLength);
    RtlZeroMemory(Session, sizeof *Session);
    Session->NextOnNetRoot = Next;
    Session->User = User;
    RtlCopyMemory(Session->Sid, Sid, SidLength);
    Session->SidLength = SidLength;
}

// Another user's session on the net root is set up: the share is his.
BOOLEAN AnotherUsersShare(PMRX_NET_ROOT NetRoot, const PlvMapSession* Session)
{
    auto* Context = static_cast<PlvNetRootContext*>(NetRoot->Context);
    for (PlvMapSession* Other = Context != NULL ? Context->Sessions : NULL; Other != NULL; Other = Other->NextOnNetRoot)
        if (Other != Session && Other->NodeTypeCode == PLV_NTC_MAP_SESSION && Other->NetRootKind != PlvNetRoot_Unknown)
            return TRUE;
    return FALSE;
}

NTSTATUS FreshConnect(PlvDeviceState* State, PMRX_CREATENETROOT_CONTEXT Context, PlvMapSession* Session,
                      PNTSTATUS LogonStatus)
{
    PRX_CONTEXT RxContext = Context->RxContext;
    PMRX_NET_ROOT NetRoot = Context->pVNetRoot->pNetRoot;
    PMRX_SRV_CALL SrvCall = NetRoot->pSrvCall;
    *LogonStatus = STATUS_SUCCESS;
    // A session that failed its reuse checks gives back what it held.
    if (Session->NodeTypeCode != 0)
        MapSession_Free(Session, TRUE);
    ClearSession(Session);
    Session->NodeTypeCode = PLV_NTC_MAP_SESSION;
    Session->NodeByteSize = sizeof *Session;
    UNICODE_STRING Share;
    if (!NetRoot_GetShareName(NetRoot, &Share) || Share.Length / sizeof(WCHAR) > PLV_SHARE_NAME_MAX_CHARS)
        return STATUS_OBJECT_NAME_INVALID;
    NTSTATUS Status = STATUS_BAD_NETWORK_NAME;
    ULONG Kind = ShareKind(&Share, &Status);
    NetRoot->MRxNetRootState = 0;
    if (Kind < PlvNetRoot_Ipc)
        FindUserBySid(State, Session, RxContext, SrvCall);
    // A local folder's user, where his SID named none, is the one of the
    // V_NET_ROOT's logon, as for a server share.
    if (Kind == PlvNetRoot_SubmissionBoxes || Kind == PlvNetRoot_OfflineFiles)
        MapSession_GetLogonId(Context->pVNetRoot, Session);
    PlvServerMap* Copy = NULL;
    if (Kind == PlvNetRoot_Unknown) {
        Status = FindMap(State, Context->pVNetRoot, Session, SrvCall, &Share, &Copy);
        if (Status == STATUS_INVALID_PARAMETER)
            Status = FindMapThroughConnection(State, Session, SrvCall, &Share, &Copy);
        if (Status == STATUS_SUCCESS) {
            Session->ServerMap = Copy;
            Copy = NULL;
            if (ShareIs(&Share, u"Home", FALSE)) {
                Kind = PlvNetRoot_Home;
            } else {
                UString Path{};
                AString Utf8{};
                if (NT_SUCCESS(SessionHooks_FolderMapPath(State, Session->ServerMap, &Share, &Path)) &&
                    AString_AssignUniStrUtf8(&Utf8, (PCUNICODE_STRING)&Path) && Utf8.Length < PLV_MAP_SESSION_HOME_PATH) {
                    RtlCopyMemory(Session->HomePath, Utf8.Buffer, Utf8.Length);
                    Kind = PlvNetRoot_FolderMap;
                } else {
                    Status = STATUS_BAD_NETWORK_NAME;
                }
                AString_Free(&Path);
                AString_Free(&Utf8);
            }
        }
    }
    BOOLEAN Initialised = FALSE;
    if (Kind >= PlvNetRoot_Home && Kind <= PlvNetRoot_OfflineFiles) {
        Initialised = TRUE;
        NTSTATUS Cookie = MapSession_SetAuthCookie(RxContext, Context->pVNetRoot);
        Status = Cookie == STATUS_EA_LIST_INCONSISTENT
                     ? Cookie
                     : PlvMRxInitializeNetRootEntry(RxContext, Context->pVNetRoot, Kind);
        ULONGLONG LogonId;
        if (NT_SUCCESS(Status) && NT_SUCCESS(Security_GetCallerLogonId(RxContext, &LogonId)))
            SessionHooks_UserSessionAdd(State, Session, LogonId, NetRoot->pNetRootName);
        // What a driver that died left pending in the map's work files is
        // saved and reported before any open can take it for its own.
        if (NT_SUCCESS(Status) && (Kind == PlvNetRoot_Home || Kind == PlvNetRoot_FolderMap))
            SessionHooks_RescueLeftPending(State, Context->pVNetRoot);
    }
    PlvServerMap* Map = Session->ServerMap != NULL ? Session->ServerMap : Copy;
    if (!NT_SUCCESS(Status) && Map != NULL)
        ReportInitFailure(State, Map, Status, RxContext->MajorFunction);
    DropMap(&Copy);
    // The connection stands and its logon record tells the caller what the
    // server still wants.
    *LogonStatus = Status;
    if (Status == STATUS_INSUFFICIENT_LOGON_INFO || Status == STATUS_NETWORK_CREDENTIAL_CONFLICT)
        Status = STATUS_SUCCESS;
    // No map, or no user for it, is no such share of the driver, unless the
    // share is another user's: that one is refused him.
    if ((!Initialised && Status == STATUS_SUCCESS) || Status == STATUS_INVALID_PARAMETER)
        Status = STATUS_BAD_NETWORK_NAME;
    if (Status == STATUS_BAD_NETWORK_NAME && Session->ServerMap == NULL && AnotherUsersShare(NetRoot, Session))
        Status = STATUS_ACCESS_DENIED;
    // A session that failed keeps nothing: the user's next create connects
    // afresh.
    if (!NT_SUCCESS(Status)) {
        MapSession_Free(Session, TRUE);
        ClearSession(Session);
    }
    return Status;
}

VOID ConnectWorker(PVOID Context)
{
    MapSession_Connect(static_cast<PMRX_CREATENETROOT_CONTEXT>(Context));
}

void Complete(PMRX_CREATENETROOT_CONTEXT Context, NTSTATUS Status)
{
    PMRX_NET_ROOT NetRoot = Context->pVNetRoot->pNetRoot;
    Context->VirtualNetRootStatus = Status;
    Context->NetRootStatus = NetRoot->Context != NULL ? STATUS_SUCCESS : Status;
    // A V_NET_ROOT that failed is freed by RDBSS: it leaves no way to the
    // session.
    if (!NT_SUCCESS(Status))
        Context->pVNetRoot->Context = NULL;
    Context->Callback(Context);
}

}  // namespace

NTSTATUS MapSession_Connect(PMRX_CREATENETROOT_CONTEXT Context)
{
    PlvDeviceState* State = PlvDevice;
    PMRX_NET_ROOT NetRoot = Context->pVNetRoot->pNetRoot;
    NTSTATUS Status = NetRoot->Context != NULL ? STATUS_INSUFFICIENT_RESOURCES : STATUS_UNSUCCESSFUL;
    BOOLEAN Made = FALSE;
    PlvMapSession* Session = NetRoot_SessionOfCaller(NetRoot, Context->RxContext, &Made);
    if (Session != NULL) {
        // What runs from here on reaches the session through the create's
        // V_NET_ROOT.
        Context->pVNetRoot->Context = Session;
        BOOLEAN Set = Session->NodeTypeCode != 0 || Session->NodeByteSize != 0;
        BOOLEAN Failed = Session->NodeTypeCode == PLV_NTC_MAP_SESSION && Session->NodeByteSize == sizeof *Session &&
                         Session->NetRootKind == PlvNetRoot_Unknown;
        Status = Set && !Failed ? Reuse(State, Session, Context->RxContext) : STATUS_BAD_NETWORK_NAME;
        NTSTATUS LogonStatus = Status;
        if (Status == STATUS_BAD_NETWORK_NAME)
            Status = FreshConnect(State, Context, Session, &LogonStatus);
        Status = SetNetRootType(NetRoot, Status);
        // A new session joins the net root's once it is set up: one that
        // failed is nobody's, and RDBSS drops a net root this create added
        // without finalising it.
        if (NT_SUCCESS(Status) && Made) {
            NetRoot_AddSession(NetRoot, Session);
        } else if (Made) {
            MapSession_Free(Session, TRUE);
            Pool_Free(Session);
        }
        if (NT_SUCCESS(Status))
            LogonRecord_Attach(Context->pVNetRoot, LogonStatus, Session);
    }
    Trace("MapSession_Connect: %wZ Status=%s (%X)", NetRoot->pNetRootName, Log_NtStatusName(Status), Status);
    Complete(Context, Status);
    return Status;
}

NTSTATUS PlvMRxCreateVNetRoot(PMRX_CREATENETROOT_CONTEXT Context)
{
    PRX_CONTEXT RxContext = Context->RxContext;
    NTSTATUS Status;
    if (NetRoot_IsFreshIpc(RxContext)) {
        Status = STATUS_BAD_NETWORK_NAME;
    } else if (NetRoot_IsDiskShare(RxContext) || NetRoot_PrintToDisk(RxContext)) {
        if (PlvMRx_InSystemProcess()) {
            MapSession_Connect(Context);
            return STATUS_PENDING;
        }
        Status = RxDispatchToWorkerThread(PlvRxDeviceObject, CriticalWorkQueue, ConnectWorker, Context);
        if (NT_SUCCESS(Status))
            return STATUS_PENDING;
    } else {
        Status = STATUS_NOT_SUPPORTED;
    }
    Complete(Context, Status);
    return STATUS_PENDING;
}

NTSTATUS PlvMRxInitializeNetRootEntry(PRX_CONTEXT RxContext, PMRX_V_NET_ROOT VNetRoot, ULONG Kind)
{
    PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    // A notification event, so that every waiting login wakes.
    KeInitializeEvent(&Session->LoginEvent, NotificationEvent, FALSE);
    SessionHooks_NotifyInitSync(Session);
    PlvSavedConnections_Init(Session);
    AString_Free(&Session->UserHandle);
    AString_Free(&Session->SchemaVersion);
    AString_Free(&Session->ErrorText);
    Session->NetworkStatusFlags &= ~PLVNETWORKSTATUSFLAG_INIT_CLEARED;
    Session->LoginStatus = 0;
    Session->NetRootKind = Kind;
    PlvServerMap* Map = Session->ServerMap;
    if (Map != NULL && (Map->StateFlags & SERVERMAP_STATE_DISCONNECTING) != 0 && PlvDevice != NULL &&
        PlvDevice->DriveConnectionDeletions > 0) {
        FieldText Server(Map->ServerName);
        Trace("PlvMRxInitializeNetRootEntry detected disconnecting map (%S)", Server.Text);
        return STATUS_SUCCESS;
    }
    if (Kind != PlvNetRoot_Home && Kind != PlvNetRoot_FolderMap)
        return STATUS_SUCCESS;
    if (!PlvNetworkConnectionBrokeRecently(Session))
        return PlvNetDoUserLogin(RxContext, Session);
    if (Session->NetworkStatusFlags & PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL)
        return STATUS_CONNECTION_DISCONNECTED;
    if ((Map->StateFlags & (PLV_SERVERMAP_STATE_DISCONNECTED | SERVERMAP_STATE_LOCKED)) != 0) {
        Trace("PlvMRxInitializeNetRootEntry detected disconnected or locked server map: "
              "Status=STATUS_CONNECTION_DISCONNECTED, NetworkStatusFlags=%X, StateFlags=%X, AccessFlags=%X",
              Session->NetworkStatusFlags, Map->StateFlags, Map->AccessFlags);
        return STATUS_CONNECTION_DISCONNECTED;
    }
    Trace("PlvMRxInitializeNetRootEntry detected a broken connection state and canceled login: Status=STATUS_RETRY, "
          "NetworkStatusFlags=%X, StateFlags=%X, AccessFlags=%X",
          Session->NetworkStatusFlags, Map->StateFlags, Map->AccessFlags);
    return STATUS_RETRY;
}

NTSTATUS MapSession_SetAuthCookie(PRX_CONTEXT RxContext, PMRX_V_NET_ROOT VNetRoot)
{
    PlvMapSession* Session = VNetRoot_GetMapSession(VNetRoot);
    AString_Free(&Session->CookieText);
    if (RxContext->Create.EaBuffer == NULL || RxContext->Create.EaLength == 0)
        return STATUS_INVALID_PARAMETER;
    ANSI_STRING Value;
    NTSTATUS Status = AuthCookie_Find(RxContext->Create.EaBuffer, RxContext->Create.EaLength, PLV_AUTH_COOKIE_EA, &Value);
    if (!NT_SUCCESS(Status))
        return Status;
    if (Value.Length != PLV_AUTH_COOKIE_LENGTH)
        return STATUS_INVALID_PARAMETER;
    ULONGLONG Handle;
    RtlCopyMemory(&Handle, Value.Buffer, sizeof Handle);
    Status = SessionHooks_UserHttpSessionCookie(PlvDevice, Handle, &Session->CookieText);
    if (NT_SUCCESS(Status) && Session->ServerMap != NULL &&
        (AString_FindOffset(&Session->CookieText, "FORMCRED=") >= 0 ||
         AString_FindOffset(&Session->CookieText, "SMSESSION=") >= 0 ||
         AString_FindOffset(&Session->CookieText, "RVMSESSION=") >= 0))
        Session->ServerMap->AccessFlags |= SsoCookieAccess;
    return Status;
}

VOID MapSession_InitStandalone(PlvMapSession* Session, PlvServerMap* Map)
{
    RtlZeroMemory(Session, sizeof *Session);
    if (Map != NULL)
        Session->User = Map->SysuserId;
    Session->NodeTypeCode = PLV_NTC_MAP_SESSION;
    Session->NodeByteSize = sizeof *Session;
    Session->ServerMap = Map;
    KeInitializeEvent(&Session->LoginEvent, NotificationEvent, FALSE);
    SessionHooks_NotifyInitSync(Session);
    PlvSavedConnections_Init(Session);
}

VOID MapSession_Free(PlvMapSession* Session, BOOLEAN Forced)
{
    PlvSavedConnections_Reset(Session, Forced);
    AString_Free(&Session->CookieText);
    AString_Free(&Session->ErrorText);
    AString_Free(&Session->SchemaVersion);
    AString_Free(&Session->UserHandle);
    SessionHooks_NotifyCleanupUser(Session);
    SessionHooks_UserSessionRemove(PlvDevice, Session, TRUE);
    DropMap(&Session->ServerMap);
}

NTSTATUS PlvMRxFinalizeVNetRoot(PMRX_V_NET_ROOT VNetRoot, PBOOLEAN)
{
    LogonRecord_Free(VNetRoot);
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRxFinalizeNetRoot(PMRX_NET_ROOT NetRoot, PBOOLEAN)
{
    if (NetRoot == NULL)
        return STATUS_INVALID_PARAMETER;
    auto* Context = static_cast<PlvNetRootContext*>(NetRoot->Context);
    while (Context != NULL && Context->Sessions != NULL) {
        PlvMapSession* Session = Context->Sessions;
        Context->Sessions = Session->NextOnNetRoot;
        MapSession_Free(Session, TRUE);
        Pool_Free(Session);
    }
    NetRoot->Flags |= FinalizedNetRoot;
    return STATUS_SUCCESS;
}

VOID PlvMRxExtractNetRootName(PUNICODE_STRING FilePathName, PMRX_SRV_CALL SrvCall, PUNICODE_STRING NetRootName,
                              PUNICODE_STRING RestOfName)
{
    USHORT Chars = FilePathName->Length / sizeof(WCHAR);
    USHORT Server = (USHORT)(SrvCall->pSrvCallName->Length / sizeof(WCHAR));
    USHORT Start = Server < Chars ? Server : Chars;
    USHORT End = Start;
    if (End < Chars && FilePathName->Buffer[End] == u'\\')
        End++;
    while (End < Chars && FilePathName->Buffer[End] != u'\\')
        End++;
    NetRootName->Buffer = FilePathName->Buffer;
    NetRootName->Length = NetRootName->MaximumLength = (USHORT)(End * sizeof(WCHAR));
    if (RestOfName != NULL) {
        RestOfName->Buffer = FilePathName->Buffer + End;
        RestOfName->Length = RestOfName->MaximumLength = (USHORT)((Chars - End) * sizeof(WCHAR));
    }
}
