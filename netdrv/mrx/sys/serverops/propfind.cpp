// PROPFIND of the user session and of workers. A send that fails before a
// reply keeps its transport status and skips the reply evaluation; a 401 or
// 407 is answered at most three times, and the web credentials get one
// further try.
#include "propfind.h"

#include "nt/ntfsrtl.h"

#include "desktopinientry.h"
#include "entryrecord.h"
#include "propfinddump.h"
#include "objhandle.h"
#include "openfile.h"
#include "propreplies.h"
#include "servermap.h"
#include "logname.h"
#include "pool.h"
#include "request.h"
#include "response.h"
#include "savedconn.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "xmlbody.h"

namespace {

// PlvHttp_Propfind runs its passes while below this number, so it sends at most three times (0 to
// 2); PlvHttp_NRExPropfind includes the number and can send four times (0 to 3).
constexpr ULONG AuthPassesMax = 3;
// The version text of the start line of PlvHttp_Propfind.
constexpr char PropfindVersionText[] = "1,5,2,30";
// The selective update that copies the special collection into the stored map.
constexpr ULONG UpdateSpecialCollection = 0xFF3;
constexpr WCHAR SharedFolderHandle[] = u"Collection-2";
constexpr WCHAR WebCheckoutsHandle[] = u"Collection-3";

// For replies other than 207, 401 and 407. A 404 means the object is missing, 503 becomes
// STATUS_INVALID_NETWORK_RESPONSE, and 403 becomes STATUS_UNEXPECTED_NETWORK_ERROR; so does a
// plain 200, since the callers accept only 207 as an answer.
NTSTATUS MapPropfindStatus(LONG HttpStatus)
{
    if (HttpStatus == 404)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return HttpStatus >= 500 ? STATUS_INVALID_NETWORK_RESPONSE : STATUS_UNEXPECTED_NETWORK_ERROR;
}

NTSTATUS CopyRawReply(PlvHttpResponse* Response, PVOID* Results)
{
    PCSTR Body;
    ULONG Length;
    // A reply without a body in memory is no error, but Results stays as it was; a caller has to
    // check it even after STATUS_SUCCESS.
    if (!PlvHttpResponse_GetMemoryBody(Response, &Body, &Length) || Body == NULL)
        return STATUS_SUCCESS;
    PlvRawReply* Raw = (PlvRawReply*)Pool_Alloc(offsetof(PlvRawReply, Data) + Length + 1, PLV_TAG_MISC);
    if (Raw == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(Raw->Data, Body, Length);
    // The buffer points into its own block, so one free releases both, and the block must not be
    // copied or moved elsewhere. Used and Capacity are the body's length and leave out the extra
    // byte allocated above.
    Raw->Buffer.Data = Raw->Data;
    Raw->Buffer.Used = Raw->Buffer.Capacity = Length;
    *Results = Raw;
    return STATUS_SUCCESS;
}

// The first "." cuts the text; the rest is compared.
ANSI_STRING UpToDot(PCSTR Text)
{
    // The result is a view into Text. "report.old.txt" gives "report", a text without a dot stays
    // whole, and ".ini" gives an empty view.
    ANSI_STRING View;
    RtlInitAnsiString(&View, Text);
    LONG Dot = AnsiStr_FindChar(&View, '.');
    if (Dot >= 0)
        View.Length = (USHORT)Dot;
    return View;
}

BOOLEAN AppendText(AString* Body, PCSTR Text)
{
    return AString_Append(Body, Text, -1);
}

BOOLEAN AppendBody(AString* Body, ULONG Index)
{
    return AppendText(Body, PlvXmlBody_Text(Index));
}

// The explicit length lets AppendRestriction send just the front part of a pattern without copying
// it.
BOOLEAN AppendPattern(AString* Body, PCSTR Pattern, ULONG Length)
{
    return PlvXmlBody_AppendCdataText(Body, Pattern, Length);
}

// The restriction by display name: one literal, or two with the second
// being the pattern without its extension.
BOOLEAN AppendRestriction(AString* Body, ULONG Head, const PlvServerOp* Op)
{
    PCSTR Pattern = Op->NamePattern;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "NamePattern='%s'", Pattern);
    ULONG Length = Str_Length(Pattern);
    if (!AppendBody(Body, Head) || !AppendPattern(Body, Pattern, Length))
        return FALSE;
    // The last dot counts: "plan.v2.doc" is sent as "plan.v2.doc" and as "plan.v2". A pattern
    // without a dot has no shorter form, so it goes as a single literal.
    if ((Op->QueryFlags & PLV_QUERY_RESTRICT_BASE) != 0) {
        ANSI_STRING View{(USHORT)Length, (USHORT)Length, const_cast<PCHAR>(Pattern)};
        LONG Dot = AnsiStr_FindLastChar(&View, '.');
        if (Dot >= 0 && (!AppendBody(Body, PLV_BODY_SECOND_LITERAL) || !AppendPattern(Body, Pattern, (ULONG)Dot)))
            return FALSE;
    }
    // Closes what the head opened, for one literal as for two; the body is incomplete without it.
    return AppendBody(Body, PLV_BODY_RESTRICTION_TAIL);
}

// The generated desktop.ini of a listed folder, by the kind of folder.
const PlvDesktopIniFile* DesktopIniTemplate(PRX_CONTEXT RxContext, PlvServerOp* Op, PCUNICODE_STRING Target)
{
    // The tests run in order and the first match decides: the kind of the target's handle, then
    // the two fixed folder names in the request's path, and last the open's flag.
    UNICODE_STRING Rest;
    if (HandleName_Split(Target, u"Workspace", &Rest))
        return &PlvDesktopIniFiles[PlvDesktopIni_Workspace];
    if (RxContext_NameIs(RxContext, 1, SharedFolderHandle, FALSE))
        return &PlvDesktopIniFiles[PlvDesktopIni_Shortcuts];
    if (RxContext_NameIs(RxContext, 1, WebCheckoutsHandle, FALSE))
        return &PlvDesktopIniFiles[PlvDesktopIni_WebCheckouts];
    // This case also has a side effect: the target's number is recorded in the server map, so a
    // listing of this folder corrects an outdated one. Its status is ignored, as the desktop.ini
    // does not depend on it.
    if (PlvMRxIsAssociatedCollectionOpen(RxContext)) {
        PlvServerMap_SetAssociatedCollection(RxContext, Target);
        return &PlvDesktopIniFiles[PlvDesktopIni_PersonalCollection];
    }
    // Any other folder gets no generated desktop.ini, and ParseReply then leaves the listing as
    // the server sent it.
    return NULL;
}

// A listing's entries, not the chosen properties or versions of an item.
BOOLEAN IsListing(const PlvServerOp* Op)
{
    // Must agree with the choice ParseReply makes: a stream is consumed there only in the branch
    // without chosen properties and versions.
    return Op->RequestBits == 1 && (Op->QueryFlags & (PLV_QUERY_CHOSEN | PLV_QUERY_VERSIONS)) == 0;
}

// A 207 into the operation's Results by the parser the query flags choose;
// a listing from its stream when one read the reply as it came.
NTSTATUS ParseReply(PRX_CONTEXT RxContext, PlvServerOp* Op, PlvHttpResponse* Response, UNICODE_STRING Target,
                    PlvListingStream* Stream)
{
    ULONG Version = PlvHttp_ReadVersionHeader(Response);
    ULONG Depth = Op->RequestBits;
    NTSTATUS Status;
    // The flags decide the type behind Results: a PlvPropertyReply here, a PtrVector of versions
    // or of directory entries below. A caller has to cast by the same flags. With both flags set,
    // the chosen properties win.
    if (Op->QueryFlags & PLV_QUERY_CHOSEN) {
        PlvPropertyReply* Reply = NULL;
        Status = PlvHttp_ParsePropertyResponse(RxContext, Op->QueryFlags, Response, Version, &Reply);
        // Stored whatever the parser returned, so the caller has to take and release Results on
        // failure as well.
        Op->Results = Reply;
    } else if (Op->QueryFlags & PLV_QUERY_VERSIONS) {
        PtrVector* Records = NULL;
        Status = PlvHttp_ParsePropfindVersionsResponse(RxContext, Op->QueryFlags, &Target, Op->UserId, Response, Version,
                                                       &Records);
        Op->Results = Records;
    } else {
        PtrVector* Entries = NULL;
        Status = Stream != NULL ? PlvListingStream_Finish(Stream, &Entries)
                                : PlvHttp_ParsePropfindResponse(RxContext, Depth, Op->QueryFlags, &Target, Op->UserId,
                                                                Response, Version, &Entries);
        Op->Results = Entries;
        // Only a successful depth-1 listing is extended. An empty target is the root: there the
        // associated collection is looked up and no desktop.ini is added. Elsewhere the entry is
        // added only when the query's name pattern matches it, so a query without a pattern gets
        // none.
        if (Status == STATUS_SUCCESS && PlvAutogenDesktopini != 0 && Depth == 1) {
            const PlvDesktopIniFile* Template;
            if (Target.Length == 0)
                PlvHttp_FindAssociatedCollection(RxContext, Entries);
            else if (PlvHttp_NameMatchesPattern(Op, "DESKTOP.INI") &&
                     (Template = DesktopIniTemplate(RxContext, Op, &Target)) != NULL)
                Status = PlvAddDesktopIniEntry(&Target, Template, Entries);
            // The entries are freed and Results is cleared together; a pointer left behind would
            // be freed a second time by the caller.
            if (Status != STATUS_SUCCESS) {
                PlvHttp_FreeEntries(Entries);
                Op->Results = NULL;
            }
        }
    }
    return Status;
}

}

NTSTATUS PlvHttp_PropfindBody(ULONG Depth, BOOLEAN RootItem, const PlvServerOp* Op, AString* Body)
{
    // The tests below go from special to general, so their order matters. Two of them compare the
    // whole flag word: PLV_QUERY_WITH_PARENTS with a further flag fails the first test and, for a
    // query with a target, reaches the PLV_BODY_ITEM_PARENTS case further down.
    ULONG Flags = Op->QueryFlags;
    // The flag alone is not enough: without a pattern text the query is sent unrestricted, so no
    // empty literal goes to the server.
    BOOLEAN Restricted = (Flags & PLV_QUERY_RESTRICT_NAME) != 0 && Op->NamePattern != NULL && Op->NamePattern[0] != 0;
    BOOLEAN Ok;
    // The parts are appended below, so anything left from an earlier use has to go first.
    AString_Free(Body);
    if (Depth == 0 && (RootItem || Flags == PLV_QUERY_WITH_PARENTS))
        Ok = AppendBody(Body, PLV_BODY_ITEM_PARENTS_ROOT);
    else if (Depth == 0 && Flags == PLV_QUERY_NAME_PARENTS)
        Ok = AppendBody(Body, PLV_BODY_NAME_PARENTS);
    else if (Flags & PLV_QUERY_CHOSEN)
        Ok = AppendBody(Body, PLV_BODY_CHOSEN_HEAD) && (Op->ExtraPath == NULL || AppendText(Body, Op->ExtraPath)) &&
             AppendBody(Body, PLV_BODY_CHOSEN_TAIL);
    else if (Flags & PLV_QUERY_VERSIONS)
        Ok = AppendBody(Body, PLV_BODY_VERSIONS);
    else if (Op->Target[0] != 0)
        Ok = Restricted ? AppendRestriction(Body, PLV_BODY_ITEM_RESTRICTED, Op)
             : (Flags & PLV_QUERY_NAME_DOCUMENT_TYPE) != 0 ? AppendBody(Body, PLV_BODY_NAME_DOCUMENT_TYPE)
             : (Flags & PLV_QUERY_WITH_PARENTS) != 0       ? AppendBody(Body, PLV_BODY_ITEM_PARENTS)
                                                           : AppendBody(Body, PLV_BODY_ITEM);
    else
        Ok = Restricted ? AppendRestriction(Body, PLV_BODY_FOLDER_RESTRICTED, Op) : AppendBody(Body, PLV_BODY_FOLDER);
    // Any failed append ends its chain and is reported as short memory. Body may then hold a part
    // of the text, which the caller still has to free.
    return Ok ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS PlvHttp_Propfind(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    ULONG Depth = Op->RequestBits;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "ZUB(%s) PlvHttp_Propfind started: Target=%s; Depth=%d", PropfindVersionText,
                  Op->Target[0] != 0 ? Op->Target : "(ROOT)", Depth);
    HttpExchange Exchange;
    AString Body{};
    UString Wide{};
    UNICODE_STRING Target{};
    PlvListingStream* Stream = NULL;
    NTSTATUS Status = PlvHttp_SetupRequestForContext(RxContext, "POST", "PROPFIND", 0, Op, &Exchange);
    ULONG Method = 0;
    if (Status == STATUS_SUCCESS && !UString_AssignUtf8(&Wide, Op->Target, -1))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    // Target is a view of Wide's buffer. The stream and the parsers get its address, so Wide is
    // released only at Exit, after the last pass.
    Target = {Wide.Length, Wide.MaximumLength, Wide.Buffer};
    // Without its stream (memory short) a listing is read once whole.
    if (Status == STATUS_SUCCESS && IsListing(Op))
        Stream = PlvListingStream_ForContext(Exchange.Response, RxContext, Op->QueryFlags, &Target, Op->UserId);
    if (Status == STATUS_SUCCESS) {
        // Remembers the authentication method the first send uses. The 401 branch needs it to tell
        // rejected credentials from a request that carried none.
        Method = Exchange.ConnectParams->AuthParams != NULL ? Exchange.ConnectParams->AuthParams->AuthMethod : 0;
        BOOLEAN RootItem = PlvMRxIsNetRootKind(RxContext, PlvNetRoot_OfflineFiles) ||
                           PlvMRxIsRootOfKind(RxContext, PlvNetRoot_FolderMap);
        Status = PlvHttp_PropfindBody(Depth, RootItem, Op, &Body);
        if (Status == STATUS_SUCCESS &&
            (HeaderSet_SetInt(Exchange.RequestHeaders, "Depth", (LONG)Depth) != 0 ||
             !AString_Assign(&Exchange.RequestBody->ContentType, "text/xml", -1) ||
             PlvHttpRequest_AppendBody(Exchange.Request, Body.Buffer) != 0))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    // Released before the loop on either outcome, so none of the later exits has to care about it.
    AString_Free(&Body);
    if (Status != STATUS_SUCCESS) {
        // This exit skips PlvHttp_ProcessServerResponse, so the status has to be stored in the
        // operation here.
        Op->Result.Status = Status;
        goto Exit;
    }
    for (ULONG Pass = 0; Pass < AuthPassesMax; Pass++) {
        PlvLog_Printf(TRACE_TRANSPORT, 2, "Submitting RequestURI=%Z", &Exchange.Request->Headers->Command);
        // The header set has to exist before the send, because RawTextMode must be on when the
        // reply's headers arrive. One that is already there is kept as it is.
        if ((Op->QueryFlags & PLV_QUERY_RAW_REPLY_HEADERS) != 0 && Exchange.Response->Headers == NULL) {
            Exchange.Response->Headers = ResponseHeaders_New();
            if (Exchange.Response->Headers == NULL) {
                Status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            Exchange.Response->Headers->RawTextMode = 1;
        }
        // A listing is held whole in memory while it is parsed.
        Exchange.Response->BodyLimit = PlvListingReplyBytesMax;
        Status = PlvHttp_SendForContext(RxContext, &Exchange);
        if ((PlvEventLogOptions & EVENTLOG_HTTP_DUMPS) != 0)
            PlvHttpDump_Write(&Exchange);
        HttpHeaderSet* Reply = Exchange.Response->Headers;
        // STATUS_RECEIVE_PARTIAL is let through when the headers are complete, since the HTTP
        // status can then be evaluated. A send that reports success without complete headers must
        // not pass for an answer and becomes STATUS_UNSUCCESSFUL.
        if ((Status != STATUS_SUCCESS && Status != STATUS_RECEIVE_PARTIAL) || Reply == NULL || !Reply->Complete) {
            AString Cookies{};
            // The one failure that still yields something: cookies in the headers of an unusable
            // reply are kept for the session. The old value is freed first, then ownership moves,
            // so Cookies needs no free.
            if (Status == STATUS_INVALID_NETWORK_RESPONSE && Reply != NULL &&
                HeaderSet_GetSetCookie(Reply, "Set-Cookie", &Cookies) == 0) {
                AString_Free(&Op->Result.SetCookie);
                AString_MoveOwned(&Cookies, &Op->Result.SetCookie);
            }
            if (Status == STATUS_SUCCESS)
                Status = STATUS_UNSUCCESSFUL;
            Op->Result.Status = Status;
            goto Exit;
        }
        BOOLEAN Again = FALSE;
        LONG Code = Reply->StatusCode;
        if (Code == 207) {
            Status = ParseReply(RxContext, Op, Exchange.Response, Target, Stream);
        } else if (Code == 401 || Code == 407) {
            Status = STATUS_LOGON_FAILURE;
            ULONG Offered = HttpAuth_ParseChallengeForContext(Exchange.Response, RxContext);
            // Example: the first send has no method, the 401 offers Basic, and the request is set
            // up with it and sent again. A second 401 then lands here and gives
            // STATUS_NETWORK_SESSION_EXPIRED, or STATUS_LOGON_FAILURE if the server offers nothing
            // more.
            if ((Method & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0) {
                if (Offered != 0)
                    Status = STATUS_NETWORK_SESSION_EXPIRED;
            } else if ((Offered & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0 && Pass + 1 < AuthPassesMax) {
                PlvRequest_SetupAuthForContext(Exchange.ConnectParams, RxContext);
                Method = Exchange.ConnectParams->AuthParams != NULL ? Exchange.ConnectParams->AuthParams->AuthMethod : 0;
                // The same Response object receives the next reply, so what the 401 left in it has
                // to be cleared first.
                PlvHttpResponse_ResetForConnectionRetry(Exchange.Response);
                Again = TRUE;
            }
        } else {
            Status = MapPropfindStatus(Code);
        }
        if (Again) {
            // Drops the STATUS_LOGON_FAILURE set above; the next pass sets its own status.
            Status = STATUS_SUCCESS;
            continue;
        }
        break;
    }
    // Every completed reply comes through here, HTTP errors included, with the status mapped so
    // far; the value returned replaces it.
    Status = PlvHttp_ProcessServerResponse("PROPFIND", 0, Status, &Exchange, Op);
    // Needs the exchange's connect parameters, so it has to stay ahead of PlvHttp_FreeRequest.
    PlvRequest_AttachServerMapForContext(Exchange.ConnectParams, RxContext);
    Op->Result.Status = Status;
// Reached from every path, also after a failed setup. The stream goes first because it was created
// on the exchange's response and on Target, which Wide backs.
Exit:
    PlvListingStream_Free(Stream);
    AString_Free(&Wide);
    PlvHttp_FreeRequest(&Exchange);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_Propfind stopped: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

// Changes the map in memory only; unlike PlvServerMap_SetAssociatedCollection it does not call
// ServerMap_Update. Entries stay with the caller.
void PlvHttp_FindAssociatedCollection(PRX_CONTEXT RxContext, PtrVector* Entries)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL || Session->ServerMap == NULL || Entries == NULL)
        return;
    for (LONG I = 0; I < Entries->Count; I++) {
        auto* Entry = (PlvDirEntry*)Entries->Items[I];
        if ((Entry->Attributes & PLV_ATTRIBUTE_ASSOCIATED_COLLECTION) == 0)
            continue;
        UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        PlvHandleNumber Number;
        if (HandleType_LookupUniStr(&Handle, &Number))
            Session->ServerMap->SpecialCollectionId = Number.ObjectNumber;
        // The first entry with the attribute ends the search, even when its handle cannot be
        // parsed; the old number then stays.
        return;
    }
}

BOOLEAN PlvMRxIsAssociatedCollectionOpen(PRX_CONTEXT RxContext)
{
    // A request may come without an open, which counts as no.
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    return Open != NULL && (Open->OpenFlags & PLV_OPEN_ASSOCIATED_COLLECTION) != 0;
}

NTSTATUS PlvServerMap_SetAssociatedCollection(PRX_CONTEXT RxContext, PCUNICODE_STRING HandleText)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_UNSUCCESSFUL;
    PlvHandleNumber Number;
    if (!HandleType_LookupUniStr(HandleText, &Number))
        return STATUS_INVALID_PARAMETER;
    PlvServerMap* Map = Session->ServerMap;
    // A listing of the folder can come often, so the map is updated only when the number differs.
    // Without a device the new number is held in memory alone, and the result is still
    // STATUS_SUCCESS.
    if (Number.ObjectNumber != Map->SpecialCollectionId) {
        Map->SpecialCollectionId = Number.ObjectNumber;
        if (PlvDevice != NULL)
            ServerMap_Update(PlvDevice, Map, UpdateSpecialCollection);
    }
    return STATUS_SUCCESS;
}

// Compares the whole flag word first, so PLV_QUERY_NAME_PARENTS wins even without a target. A
// site-info query arrives with HasTarget TRUE, because PlvHttp_NRExPropfind fills in the target
// beforehand; otherwise it would get the folder body.
PCSTR PlvHttp_NRExPropfindBody(ULONG QueryFlags, BOOLEAN HasTarget, BOOLEAN SiteInfo)
{
    if (QueryFlags == PLV_QUERY_NAME_PARENTS)
        return PlvXmlBody_Text(PLV_BODY_NAME_PARENTS);
    if (!HasTarget)
        return PlvXmlBody_Text(PLV_BODY_FOLDER);
    if (SiteInfo)
        return PlvXmlBody_Text(PLV_BODY_SITE_INFO);
    return PlvXmlBody_Text((QueryFlags & PLV_QUERY_WITH_PARENTS) != 0 ? PLV_BODY_ITEM_PARENTS : PLV_BODY_ITEM);
}

NTSTATUS PlvHttp_NRExPropfind(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    ULONG Depth = Op->RequestBits;
    // Checked before anything is allocated, so it can return directly. Op->Result.Status is not
    // written in this case.
    if (Depth > 1)
        return STATUS_INVALID_PARAMETER;
    // An empty target has two meanings: at depth 0 it asks for the site information, at depth 1 it
    // lists the root.
    BOOLEAN SiteInfo = Depth == 0 && Op->Target[0] == 0;
    // Has to come before PlvHttp_SetupRequest, which receives Op. The copy includes the
    // terminator, and Op keeps this target after the return.
    if (SiteInfo)
        RtlCopyMemory(Op->Target, PLV_SITE_INFO_TARGET, sizeof PLV_SITE_INFO_TARGET);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_NRExPropfind started: Target=%s; Depth=%d (NestLevel=%d, QueryFlags=%X)",
                  Op->Target[0] != 0 ? Op->Target : "(ROOT)", Depth, Op->NestLevel, Op->QueryFlags);
    HttpExchange Exchange;
    UString Wide{};
    UNICODE_STRING Target{};
    PlvListingStream* Stream = NULL;
    NTSTATUS Status = PlvHttp_SetupRequest(State, Session, "POST", "PROPFIND", SiteInfo ? PLV_SETUP_SITE_INFO : 0,
                                           Op, &Exchange);
    // A local copy, because a flag is taken out of it below while Op->QueryFlags stays as the
    // caller set it.
    ULONG QueryFlags = Op->QueryFlags;
    ULONG Method = 0;
    // A site-info reply is copied raw and not parsed against a target, so Target stays empty for
    // it.
    if (Status == STATUS_SUCCESS && !SiteInfo && !UString_AssignUtf8(&Wide, Op->Target, -1))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    Target = {Wide.Length, Wide.MaximumLength, Wide.Buffer};
    if (Status == STATUS_SUCCESS) {
        HttpConnectParams* Params = Exchange.ConnectParams;
        Method = Params->AuthParams != NULL ? Params->AuthParams->AuthMethod : 0;
        PlvRequest_SetTlsVersion(Params, Session);
        // The flag moves from the query to the request. It has to be removed before the body is
        // chosen: PLV_QUERY_NAME_PARENTS together with it would fail the exact comparison in
        // PlvHttp_NRExPropfindBody. The name pattern itself is not put into this body.
        if (QueryFlags & PLV_QUERY_RESTRICT_NAME) {
            Exchange.Request->Flags |= HTTP_REQUEST_RSC;
            QueryFlags &= ~PLV_QUERY_RESTRICT_NAME;
        }
        if (HeaderSet_SetInt(Exchange.RequestHeaders, "Depth", (LONG)Depth) != 0 ||
            !AString_Assign(&Exchange.RequestBody->ContentType, "text/xml", -1) ||
            PlvHttpRequest_AppendBody(Exchange.Request, PlvHttp_NRExPropfindBody(QueryFlags, Op->Target[0] != 0, SiteInfo)) != 0)
            Status = STATUS_INSUFFICIENT_RESOURCES;
        // Without its stream (memory short) a listing is read once whole.
        if (Status == STATUS_SUCCESS && Depth == 1)
            Stream = PlvListingStream_ForSession(Exchange.Response, State, Session, QueryFlags, &Target, Op->UserId);
    }
    // Declared outside the loop so that PlvHttp_AddAuthorizationHeader gets the same counter in
    // each pass.
    ULONG AuthCounter = 0;
    // A failed setup skips the loop through the status test and has its status stored behind it.
    // One more pass than in PlvHttp_Propfind leaves room for the authorization header after the
    // usual methods.
    for (ULONG Pass = 0; Status == STATUS_SUCCESS && Pass <= AuthPassesMax; Pass++) {
        PlvLog_Printf(TRACE_TRANSPORT, 2, "Submitting RequestURI=%Z", &Exchange.Request->Headers->Command);
        Exchange.Response->BodyLimit = PlvListingReplyBytesMax;
        Status = PlvHttp_SendForSession(Session, &Exchange);
        if ((PlvEventLogOptions & EVENTLOG_HTTP_DUMPS) != 0)
            PlvHttpDump_Write(&Exchange);
        HttpHeaderSet* Reply = Exchange.Response->Headers;
        // As in PlvHttp_Propfind, partial data with complete headers is evaluated, and anything
        // less ends the call without PlvHttp_ProcessServerResponse; cookies are not looked at
        // here.
        if ((Status != STATUS_SUCCESS && Status != STATUS_RECEIVE_PARTIAL) || Reply == NULL || !Reply->Complete) {
            if (Status == STATUS_SUCCESS)
                Status = STATUS_UNSUCCESSFUL;
            Op->Result.Status = Status;
            goto Exit;
        }
        BOOLEAN Again = FALSE;
        LONG Code = Reply->StatusCode;
        if (Code == 207) {
            if (SiteInfo) {
                // Results is a PlvRawReply here and a PtrVector otherwise, so a caller that passes
                // an empty target at depth 0 must not treat it as a list. SiteInfo implies depth
                // 0, so no stream exists in this case.
                Status = CopyRawReply(Exchange.Response, &Op->Results);
            } else {
                PtrVector* Entries = NULL;
                Status = Stream != NULL ? PlvListingStream_Finish(Stream, &Entries)
                         : Depth == 1   ? PlvHttp_NRExParsePropfindChildrenResponse(State, Session, Depth, QueryFlags,
                                                                                    &Target, Op->UserId,
                                                                                    Exchange.Response, &Entries)
                                        : PlvHttp_NRExParsePropfindResponse(State, Session, Depth, QueryFlags, &Target,
                                                                            Op->UserId, Exchange.Response, &Entries);
                // Set even when parsing failed; the caller takes the vector and releases it.
                Op->Results = Entries;
            }
        } else if (Code == 401 || Code == 407) {
            Status = STATUS_LOGON_FAILURE;
            ULONG Offered = HttpAuth_ParseChallenge(Exchange.Response, Session, State);
            // The request already carried Basic or NTLM, so these credentials were refused. The
            // status is provisional: the authorization header below can still bring another pass.
            if ((Method & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0) {
                if (Offered != 0)
                    Status = STATUS_NETWORK_SESSION_EXPIRED;
            } else if ((Offered & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0 && Pass < AuthPassesMax) {
                PlvRequest_SetupAuth(Exchange.ConnectParams, State, Session, FALSE);
                Method = Exchange.ConnectParams->AuthParams != NULL ? Exchange.ConnectParams->AuthParams->AuthMethod : 0;
                PlvHttpResponse_ResetForConnectionRetry(Exchange.Response);
                // Sending again makes sense only if the setup produced a method; otherwise the
                // next request would be the same as the refused one.
                Again = Method != 0;
            }
            // The fallback when no method was newly set up, also after refused Basic or NTLM
            // credentials. If it adds a header, the request is sent once more with it.
            if (!Again && PlvHttp_AddAuthorizationHeader(State, Session, &Exchange, &AuthCounter))
                Again = TRUE;
        } else {
            Status = MapPropfindStatus(Code);
        }
        if (Again) {
            // Needed for the loop condition: with STATUS_LOGON_FAILURE still set, the repeated
            // send would not take place.
            Status = STATUS_SUCCESS;
            continue;
        }
        // Runs once, for the reply that ends the loop; a 401 that leads to another pass is not
        // reported to it.
        Status = PlvHttp_ProcessServerResponse("PROPFIND", 0, Status, &Exchange, Op);
        break;
    }
    Op->Result.Status = Status;
Exit:
    PlvListingStream_Free(Stream);
    AString_Free(&Wide);
    PlvHttp_FreeRequest(&Exchange);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_NRExPropfind stopped: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

BOOLEAN PlvHttp_NameMatchesPattern(PlvServerOp* Op, PCSTR Name)
{
    // No pattern counts as no match, not as "everything". ParseReply relies on this to add a
    // desktop.ini only to queries that ask by name.
    if (Name == NULL || Op->NamePattern == NULL || Op->NamePattern[0] == 0)
        return FALSE;
    if (Op->QueryFlags & PLV_QUERY_WILDCARD) {
        UString Expression{}, Text{};
        // When memory is short for either text, Match is FALSE and the name counts as not
        // matching.
        BOOLEAN Match = UString_AssignAnsi(&Expression, Op->NamePattern, -1) && UString_AssignAnsi(&Text, Name, -1);
        if (Match) {
            // FsRtlIsNameInExpression with IgnoreCase set needs the expression in upper case and
            // folds the name itself. "desk*.ini" becomes "DESK*.INI" and matches "DESKTOP.INI"; in
            // lower case it would not.
            UString_Upcase(&Expression);
            UNICODE_STRING E{Expression.Length, Expression.MaximumLength, Expression.Buffer};
            UNICODE_STRING N{Text.Length, Text.MaximumLength, Text.Buffer};
            Match = FsRtlIsNameInExpression(&E, &N, TRUE, NULL);
        }
        AString_Free(&Expression);
        AString_Free(&Text);
        return Match;
    }
    // True only with the name restriction set and the base one not set. The texts are then
    // compared up to their first dot, so "DESKTOP.INI" matches the pattern "DESKTOP.OLD". With
    // both flags the full names are compared below.
    if ((Op->QueryFlags & (PLV_QUERY_RESTRICT_NAME | PLV_QUERY_RESTRICT_BASE)) == PLV_QUERY_RESTRICT_NAME) {
        ANSI_STRING A = UpToDot(Name), B = UpToDot(Op->NamePattern);
        return AnsiStr_Equal(&A, &B, TRUE);
    }
    return Str_Compare(Name, Op->NamePattern, TRUE) == 0;
}
