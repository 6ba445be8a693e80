// Folder listings and the connection state they keep: a listing is the
// driver's proof that the server answers.
#include "netquery.h"

#include "entryrecord.h"
#include "login.h"
#include "logname.h"
#include "propfind.h"
#include "querystep.h"
#include "serveropshooks.h"
#include "servermap.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "userlogin.h"

namespace {

// StateFlags bits a successful first listing keeps, and the bits the shared
// record's state change covers.
constexpr ULONG ConnectedKeepMask = 0xFFEFBC00;
// The exact complement of ConnectedKeepMask, so the map and the shared record replace the same
// bits; change both together. StateUnreachable (0x4) lies inside this mask, StateNewerVersion
// outside it, which is why that bit is set with a mask of its own.
constexpr ULONG ConnectionStateMask = 0x1043FF;
constexpr ULONG StateUnreachable = 0x4;
constexpr ULONG StateNewerVersion = 0x8000000;

// Activity event of a listing: kind and value.
constexpr ULONG ActivityServerQuery = 10;
constexpr ULONG ActivityQueryValue = 6;

// What one failed status does to the connection: the flag the session gets, and whether the map
// also loses its connected bit.
struct StatusGroup {
    NTSTATUS Status;
    ULONG NetworkFlag;
    BOOLEAN Disconnects;
};
// The first six rows mean that the server could not be reached and disconnect the map; in the last
// four an exchange went wrong and they do not. A status without a row, such as
// STATUS_LOGON_FAILURE, changes neither state nor flags.
const StatusGroup FailureGroups[] = {
    {STATUS_IO_TIMEOUT, PLV_NETSTATUS_CONNECT_FAILED, TRUE},
    {STATUS_NETWORK_UNREACHABLE, PLV_NETSTATUS_CONNECT_FAILED, TRUE},
    {STATUS_HOST_UNREACHABLE, PLV_NETSTATUS_CONNECT_FAILED, TRUE},
    {STATUS_CONNECTION_REFUSED, PLV_NETSTATUS_CONNECT_FAILED, TRUE},
    {STATUS_SERVER_DISABLED, PLV_NETSTATUS_CONNECT_FAILED, TRUE},
    {STATUS_NETWORK_ACCESS_DENIED, PLV_NETSTATUS_CONNECT_FAILED, TRUE},
    {STATUS_UNEXPECTED_NETWORK_ERROR, PLV_NETSTATUS_PARTIAL_RECEIVE, FALSE},
    {STATUS_RECEIVE_PARTIAL, PLV_NETSTATUS_PARTIAL_RECEIVE, FALSE},
    {STATUS_INVALID_NETWORK_RESPONSE, PLV_NETSTATUS_BAD_RESPONSE, FALSE},
    {STATUS_UNSUCCESSFUL, PLV_NETSTATUS_BAD_RESPONSE, FALSE},
};

// The folder queries of a single-sign-on form map of the hosted service
// keep the reply's header set raw.
BOOLEAN WantsRawHeaders(const PlvServerMap* Map)
{
    // Both the form login of the map and the option bit are required before the address is looked
    // at.
    if ((Map->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) == 0 ||
        (PlvExternalAuthOptions & PLV_EXTAUTH_HOSTED_RAW_HEADERS) == 0)
        return FALSE;
    UNICODE_STRING Address = UniStr_SlotView(Map->ServerAddress, RTL_NUMBER_OF(Map->ServerAddress));
    const ULONG HostChars = RTL_NUMBER_OF(PLV_HOSTED_SERVICE_HOST) - 1, Chars = Address.Length / sizeof(WCHAR);
    // Finds the host name at any position of the address, ignoring case. With 20 address
    // characters and a host of 12, At runs from 0 to 8; an address shorter than the host gives no
    // pass. Adding on the left side avoids the unsigned wrap that Chars - HostChars would have.
    for (ULONG At = 0; At + HostChars <= Chars; At++)
        if (WStr_CompareN(Address.Buffer + At, PLV_HOSTED_SERVICE_HOST, HostChars, TRUE) == 0)
            return TRUE;
    return FALSE;
}

// Credentials of a single-sign-on form map, and its raw-header flag.
void PrepareFolderQuery(PlvServerOp* Op, PlvDeviceState* State, PlvMapSession* Session)
{
    // Queries of other maps go out as PlvQuery_Start prepared them.
    if ((Session->ServerMap->AccessFlags & SERVERMAP_ACCESS_SITEMINDER_FORM) == 0)
        return;
    PlvRequest_LoadCredentials(Op, State, Session);
    if (WantsRawHeaders(Session->ServerMap))
        Op->QueryFlags |= PLV_QUERY_RAW_REPLY_HEADERS;
}

// DOS wildcards of a pattern become the server's ('<' '*', '>' '?', '"' '.').
void RewriteDosWildcards(AString* Pattern)
{
    // Works on UTF-8 bytes in place: the three characters are ASCII and cannot match a part of a
    // multibyte character, and each replacement is one byte as well, so the length stays. A
    // pattern <"txt becomes *.txt.
    for (USHORT I = 0; I < Pattern->Length; I++)
        switch (Pattern->Buffer[I]) {
        case '<': Pattern->Buffer[I] = '*'; break;
        case '>': Pattern->Buffer[I] = '?'; break;
        case '"': Pattern->Buffer[I] = '.'; break;
        }
}

// The listing of a finished folder query, or its deletion.
NTSTATUS TakeListing(PlvServerOp* Op, NTSTATUS Status, PtrVector** Listing)
{
    // The entries are detached from the operation first, so that from here on they belong either
    // to the caller or to this function, not to the operation that PlvQuery_Finish receives.
    auto* Entries = static_cast<PtrVector*>(Op->Results);
    Op->Results = NULL;
    if (Status == STATUS_SUCCESS && Entries != NULL) {
        *Listing = Entries;
        return Status;
    }
    PlvHttp_FreeEntries(Entries);
    // Success without a vector is turned into a failure, so a caller that sees STATUS_SUCCESS can
    // use *Listing without a NULL test. An empty folder therefore needs an empty vector, not a
    // missing one.
    return Status == STATUS_SUCCESS ? STATUS_INVALID_NETWORK_RESPONSE : Status;
}

}  // namespace

// Both listing functions report the status of their query here. A success marks the map connected
// and clears the session's query flags; a failure is looked up in FailureGroups. A session without
// a server map has no state to keep.
void PlvNetQuery_UpdateConnectionState(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status,
                                       ULONG ServerVersion)
{
    PlvServerMap* Map = Session->ServerMap;
    if (Map == NULL)
        return;
    if (Status == STATUS_SUCCESS) {
        // Only the change from disconnected to connected rewrites the state bits. While the map is
        // connected, a success touches the shared record only when the server reports a higher
        // version; the stored version never goes down here.
        if ((Map->StateFlags & SERVERMAP_STATE_CONNECTED) == 0) {
            if (ServerVersion > Map->ServerVersion)
                Map->ServerVersion = ServerVersion;
            Map->StateFlags = (Map->StateFlags & ConnectedKeepMask) | SERVERMAP_STATE_CONNECTED;
            ServerMap_SetState(State, ConnectionStateMask, SERVERMAP_STATE_CONNECTED, Map);
        } else if (ServerVersion > Map->ServerVersion) {
            Map->ServerVersion = ServerVersion;
            ServerMap_SetState(State, StateNewerVersion, StateNewerVersion, Map);
        }
        // Clears the bits of earlier query failures only; other network flags of the session
        // remain.
        Session->NetworkStatusFlags &= ~PLV_NETSTATUS_QUERY_BITS;
        return;
    }
    for (const StatusGroup& Group : FailureGroups) {
        if (Group.Status != Status)
            continue;
        // The shared record is marked unreachable for each listed failure, but this function
        // clears the map's own connected bit only for the disconnecting rows.
        if (Group.Disconnects)
            Map->StateFlags &= ~SERVERMAP_STATE_CONNECTED;
        ServerMap_SetState(State, ConnectionStateMask, StateUnreachable, Map);
        Session->NetworkStatusFlags |= Group.NetworkFlag;
        return;
    }
}

NTSTATUS PlvNetQueryDirectory(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Pattern, PtrVector** Listing)
{
    *Listing = NULL;
    PlvDeviceState* State = PlvDevice;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    ULONG Flags = 0;
    // The major function is tested first because the information class in Info has this meaning
    // only for directory control requests.
    if (RxContext->MajorFunction == IRP_MJ_DIRECTORY_CONTROL &&
        RxContext->Info.FileInformationClass == FileIdFullDirectoryInformation)
        Flags |= PLV_QUERY_WITH_PARENTS;
    AString Utf8{};
    if (Pattern != NULL && Pattern->Length != 0) {
        if (!AString_AssignUniStrUtf8(&Utf8, Pattern))
            return STATUS_INSUFFICIENT_RESOURCES;
        // The wildcard test reads the caller's pattern; only the UTF-8 copy is rewritten. A plain
        // name sets just PLV_QUERY_RESTRICT_NAME, a pattern such as *.txt sets PLV_QUERY_WILDCARD
        // too.
        if (PlvName_HasWildcards(Pattern)) {
            RewriteDosWildcards(&Utf8);
            Flags |= PLV_QUERY_WILDCARD;
        }
        Flags |= PLV_QUERY_RESTRICT_NAME;
    }
    PlvServerOp* Op;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYDIR, Session, Folder, 1, Flags, &Op);
    if (NT_SUCCESS(Status)) {
        // The operation borrows this buffer, so Utf8 may be freed only after PlvQuery_Finish.
        if (Utf8.Buffer != NULL)
            Op->NamePattern = Utf8.Buffer;
        PrepareFolderQuery(Op, State, Session);
        if (RxContext_HasUserFlag(State, RxContext, PLV_USER_SERVER_QUERY_EVENTS)) {
            UNICODE_STRING FolderView;
            RtlInitUnicodeString(&FolderView, Folder);
            ServerOpHooks_PostForPath(RxContext, &FolderView, NULL, ActivityServerQuery, ActivityQueryValue);
        }
        Status = PlvHttp_Propfind(RxContext, Op);
        // Uses the status of the exchange itself, before TakeListing can turn a success without
        // entries into a failure: the server did answer. It also has to precede PlvQuery_Finish,
        // as it reads Op->ServerVersion.
        PlvNetQuery_UpdateConnectionState(State, Session, Status, Op->ServerVersion);
        Status = TakeListing(Op, Status, Listing);
        PlvQuery_Finish(Op, Status, Session, State);
    }
    AString_Free(&Utf8);
    return Status;
}

// The listing for callers without an RxContext, such as the poller. It asks for the whole folder,
// with no pattern and no query flags at the start; FolderHandle selects the folder, while Prefix
// and FolderPath serve only the log and the activity event.
NTSTATUS PlvNetNRExQueryDirectory(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Prefix, PCWSTR FolderHandle,
                                  PCWSTR FolderPath, PtrVector** Listing)
{
    *Listing = NULL;
    UNICODE_STRING PrefixView, HandleView, PathView;
    RtlInitUnicodeString(&PrefixView, Prefix);
    RtlInitUnicodeString(&HandleView, FolderHandle);
    RtlInitUnicodeString(&PathView, FolderPath);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "PlvNetNRExQueryDirectory Start: %wZ; %wZ\\%wZ", &PrefixView, &HandleView,
                  &PathView);
    PlvServerOp* Op;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYDIR, Session, FolderHandle, 1, 0, &Op);
    if (NT_SUCCESS(Status)) {
        PrepareFolderQuery(Op, State, Session);
        if (MapSession_HasUserFlag(State, Session, PLV_USER_SERVER_QUERY_EVENTS))
            ServerOpHooks_PostForServerQuery(State, Session, &HandleView, &PathView, &PrefixView,
                                              ActivityServerQuery, ActivityQueryValue, 1, 0);
        Status = PlvHttp_NRExPropfind(State, Session, Op);
        PlvNetQuery_UpdateConnectionState(State, Session, Status, Op->ServerVersion);
        // The same order as in PlvNetQueryDirectory: connection state, then the listing, then the
        // end of the operation.
        Status = TakeListing(Op, Status, Listing);
        PlvQuery_Finish(Op, Status, Session, State);
    }
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "PlvNetNRExQueryDirectory Stop: Status=%s (%X)", Log_NtStatusName(Status),
                  Status);
    return Status;
}
