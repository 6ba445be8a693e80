// The changing server commands. Each builds its request, sends it with the
// sender its callers need (worker-thread forms keep the session's saved
// connections), answers a 401 with one further authentication step where it
// may, maps the reply code and lets the reply evaluation have the last word.
#include "changeops.h"

#include "logname.h"
#include "request.h"
#include "response.h"
#include "servermap.h"
#include "siteminder.h"
#include "textutil.h"
#include "trace.h"
#include "xmlbody.h"
#include "xmlscan.h"

#include "commandsend.h"

namespace {

// What a classifier answers for a 401 that the next authentication step
// may answer.
constexpr NTSTATUS NeedsAuthStep = STATUS_RETRY;

// Turns a reply code into a status. It may also store results in Op and release the reply body, so
// it must run at most once for each reply.
typedef NTSTATUS (*Classifier)(HttpExchange* Exchange, PlvServerOp* Op, LONG Code);
typedef NTSTATUS (*RefusedRule)(PlvMapSession* Session);

// What differs between the commands, so that RunCommand can hold one send loop for all. The
// session sender goes with the device-state forms, which pass no RxContext, and the fresh sender
// with the request-context forms.
struct CommandShape {
    PCSTR Label;             // of the reply evaluation
    ULONG Mode;              // of the reply evaluation
    PlvCommandSender Sender;
    BOOLEAN AuthStep;        // a 401 may be answered with the next step
    BOOLEAN ClassifyAlways;  // the status code counts even when the exchange failed
    Classifier Classify;
    RefusedRule Refused;     // the result of a 401 no step answers
};

// Sends until a reply is settled. No reply at all returns the sender's status directly and skips
// the reply evaluation; a failed exchange keeps the sender's status but is evaluated, unless the
// shape wants its code classified anyway.
NTSTATUS RunCommand(PlvDeviceState* State, PlvMapSession* Session, PRX_CONTEXT RxContext, const CommandShape& Shape,
                    HttpExchange* Exchange, PlvServerOp* Op)
{
    // Lives outside the loop so that the authentication steps are counted over all sends of this
    // command; a fresh counter in each round would lose that progress.
    ULONG AuthCounter = 0;
    NTSTATUS Status;
    for (;;) {
        LONG Code;
        PlvSendOutcome Outcome = PlvCommand_Send(RxContext, Session, Shape.Sender, Exchange, &Status, &Code);
        if (Outcome == PLV_SEND_NO_REPLY) {
            // Tells the caller through Op that the request is due again, since the exchange
            // holding the flag is freed before the caller sees the result.
            Op->ResendDue = (Exchange->Request->Flags & HTTP_REQUEST_RESEND_DUE) != 0;
            return Status;
        }
        if (Outcome == PLV_SEND_FAILED && !Shape.ClassifyAlways)
            break;
        Status = Shape.Classify(Exchange, Op, Code);
        if (Status != NeedsAuthStep)
            break;
        // The loop repeats only while a further step can be added. For the context delete AuthStep
        // is FALSE, so a 401 becomes NeedsAuthStep, no header is added, and Refused supplies the
        // final status.
        if (Shape.AuthStep && PlvHttp_AddAuthorizationHeader(State, Session, Exchange, &AuthCounter)) {
            // An upload body read from its file starts over.
            PlvHttpRequest_ResetForConnectionRetry(Exchange->Request);
            continue;
        }
        // Replaces the internal NeedsAuthStep, which must not reach the reply evaluation or the
        // caller.
        Status = Shape.Refused(Session);
        break;
    }
    return PlvHttp_ProcessServerResponse(Shape.Label, Shape.Mode, Status, Exchange, Op);
}

// The expected code is exact: with Success 204 a reply of 200 is not success but goes to
// PlvCommand_OtherCode.
NTSTATUS CommonCode(LONG Code, LONG Success)
{
    if (Code == Success)
        return STATUS_SUCCESS;
    if (Code == 401)
        return NeedsAuthStep;
    return PlvCommand_OtherCode(Code);
}

BOOLEAN HasHeader(HttpExchange* Exchange, PCSTR Name)
{
    HttpHeaderSet* Reply = Exchange->Response->Headers;
    // Index 0 is a hit, hence the comparison with 0; -1 as the count searches all fields.
    return HeaderSet_FindFirstN(Reply, Name, -1) >= 0;
}

NTSTATUS ClassifyUpload(HttpExchange* Exchange, PlvServerOp* Op, LONG Code)
{
    // A new object must be answered with 201 and any other version mode with 200. A 200 for a new
    // object therefore falls through to PlvCommand_OtherCode.
    LONG Success = Op->VersionMode == PLV_VERSION_MODE_NEW_OBJECT ? 201 : 200;
    // Only a 200 is checked further: when PlvSiteMinder_CheckResponse is positive, the apparent
    // success is reported as an expired session.
    if (Code == Success)
        return Code == 200 && PlvSiteMinder_CheckResponse(Exchange) ? STATUS_NETWORK_SESSION_EXPIRED : STATUS_SUCCESS;
    switch (Code) {
    case 400: return STATUS_INVALID_PARAMETER_MIX;
    case 430: return STATUS_QUOTA_EXCEEDED;
    case 401:
        // The product's error text is precise; without any challenge the
        // server refuses this object, not the login.
        if (HasHeader(Exchange, "Lumavault-Error"))
            return STATUS_LOGON_FAILURE;
        if (!HasHeader(Exchange, "WWW-Authenticate"))
            return STATUS_PRIVILEGE_NOT_HELD;
        return NeedsAuthStep;
    default: return PlvCommand_OtherCode(Code);
    }
}

// A 401 on a connected map whose low access byte is not zero is a matter of rights, otherwise of
// the login. AccessFlags 0x100 has a low byte of 0 and so gives STATUS_LOGON_FAILURE, as does a
// missing session or map.
NTSTATUS UploadRefused(PlvMapSession* Session)
{
    PlvServerMap* Map = Session != NULL ? Session->ServerMap : NULL;
    if (Map != NULL && (Map->StateFlags & SERVERMAP_STATE_CONNECTED) != 0 && (Map->AccessFlags & 0xFF) != 0)
        return STATUS_PRIVILEGE_NOT_HELD;
    return STATUS_LOGON_FAILURE;
}

NTSTATUS ClassifyCreated(HttpExchange*, PlvServerOp*, LONG Code) { return CommonCode(Code, 201); }
NTSTATUS ClassifyNoContent(HttpExchange*, PlvServerOp*, LONG Code) { return CommonCode(Code, 204); }

// The body of a 207 is dropped unread, so the results for single properties inside it do not
// influence the status. The pointer is cleared so that later steps do not reach the released body.
NTSTATUS ClassifyMultiStatus(HttpExchange* Exchange, PlvServerOp*, LONG Code)
{
    if (Code == 207) {
        ResponseBody_Release(Exchange->Response->Body);
        Exchange->Response->Body = NULL;
    }
    return CommonCode(Code, 207);
}

// Serves both directions, told apart by the state stored in Op. 409 and 412 have their own meaning
// here and must be tested before the common mapping.
NTSTATUS ClassifyLock(HttpExchange* Exchange, PlvServerOp* Op, LONG Code)
{
    BOOLEAN Lock = PlvServerOp_NewLockState(Op);
    if (Code == 409)
        return STATUS_PRIVILEGE_NOT_HELD;
    if (Code == 412)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // An unlock succeeds with 204 and a lock with 200, so an unlock answered with 200 goes to
    // PlvCommand_OtherCode. Only a granted lock passes this line, because its body still has to be
    // read.
    if (!Lock || Code != 200)
        return CommonCode(Code, Lock ? 200 : 204);
    if (PlvSiteMinder_CheckResponse(Exchange))
        return STATUS_UNEXPECTED_NETWORK_ERROR;
    // This stands unless the lock owner can be read: a 200 whose body is not in memory or has no
    // usable lock data is not reported as success.
    NTSTATUS Status = STATUS_VALIDATE_CONTINUE;
    PCSTR Body;
    ULONG Length;
    ULONG Owner = 0;
    if (PlvHttpResponse_GetMemoryBody(Exchange->Response, &Body, &Length) && Body != NULL &&
        PlvXml_ParseLockDiscovery(Body, Body + Length, &Owner) != 0) {
        // Results carries the owner number itself in a pointer-sized field. It is not an address
        // and must be neither dereferenced nor freed.
        Op->Results = (PVOID)(ULONG_PTR)Owner;
        Status = STATUS_SUCCESS;
    }
    // Released only after the parser is done with the text, and on a failed parse as well.
    ResponseBody_Release(Exchange->Response->Body);
    Exchange->Response->Body = NULL;
    return Status;
}

// The property lines of an update body, in list order.
NTSTATUS AppendProperties(AString* Body, PtrVector* Properties)
{
    for (LONG I = 0; I < Properties->Count; I++) {
        auto* Property = (NameValue*)Properties->Items[I];
        // The list may have empty slots; they are skipped and do not end the loop.
        if (Property == NULL)
            continue;
        // A missing name or value is written as an empty text. The CDATA choice belongs to each
        // property, so one body can mix both forms.
        NTSTATUS Status = PlvXmlBody_AppendProperty(Body, Property->Name.Buffer != NULL ? Property->Name.Buffer : "",
                                                    Property->Value.Buffer != NULL ? Property->Value.Buffer : "",
                                                    (Property->Flags & PLV_PROPERTY_CDATA) != 0);
        if (Status != STATUS_SUCCESS)
            return Status;
    }
    return STATUS_SUCCESS;
}

// Count alone does not decide: a list of three empty slots has Count 3 but no properties, and
// BuildFolderBody then uses the short rename body.
BOOLEAN HasProperties(PtrVector* Properties)
{
    for (LONG I = 0; I < Properties->Count; I++)
        if (Properties->Items[I] != NULL)
            return TRUE;
    return FALSE;
}

// Without properties the rename body is enough to carry the name. Otherwise the name becomes the
// first property of a full update body. A failure can leave partial text in Body, which the caller
// frees in either case.
NTSTATUS BuildFolderBody(PlvServerOp* Op, AString* Body)
{
    PCSTR Name = Op->NamePattern != NULL ? Op->NamePattern : "";
    if (!HasProperties(&Op->PropertyList))
        return PlvXmlBody_BuildRename(Name, Body);
    // The name sits in a CDATA section, which its closing sequence would end early, so it goes
    // through the CDATA helper and not through a plain append.
    if (!AString_Append(Body, PlvXmlBody_Text(PLV_BODY_UPDATE_HEAD), -1) ||
        !AString_Append(Body, "<displayname><![CDATA[", -1) ||
        !PlvXmlBody_AppendCdataText(Body, Name, Str_Length(Name)) ||
        !AString_Append(Body, "]]></displayname>\r\n", -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = AppendProperties(Body, &Op->PropertyList);
    if (Status == STATUS_SUCCESS && !AString_Append(Body, PlvXmlBody_Text(PLV_BODY_UPDATE_TAIL), -1))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    return Status;
}

// The same frame as the folder body but without a display name; an empty property list still
// yields the head and the tail.
NTSTATUS BuildUpdateBody(PlvServerOp* Op, AString* Body)
{
    if (!AString_Append(Body, PlvXmlBody_Text(PLV_BODY_UPDATE_HEAD), -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = AppendProperties(Body, &Op->PropertyList);
    if (Status == STATUS_SUCCESS && !AString_Append(Body, PlvXmlBody_Text(PLV_BODY_UPDATE_TAIL), -1))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    return Status;
}

// PlvHttp_MKCOL and PlvHttp_PROPPATCH free Body before the request is sent, so the request must
// not depend on Body->Buffer after this returns.
NTSTATUS SetXmlBody(HttpExchange* Exchange, const AString* Body)
{
    if (!AString_Assign(&Exchange->RequestBody->ContentType, "text/xml", -1) ||
        PlvHttpRequest_AppendBody(Exchange->Request, Body->Buffer) != 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

NTSTATUS SetHeader(HttpExchange* Exchange, PCSTR Name, PCSTR Value)
{
    // Any nonzero result of the header set is reported as a lack of memory.
    return HeaderSet_SetText(Exchange->RequestHeaders, Name, Value) == 0 ? STATUS_SUCCESS
                                                                          : STATUS_INSUFFICIENT_RESOURCES;
}

void LogStop(PCSTR Name, NTSTATUS Status)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "%s stopped: Status=%s (%X)", Name, Log_NtStatusName(Status), Status);
}

// The set-up of the device-state forms that prepare their own authentication.
// Their sender needs the session: an adapter's net root without one gets
// STATUS_INTERNAL_ERROR, as the request-context set-up gives.
NTSTATUS SetupWithOwnAuth(PlvDeviceState* State, PlvMapSession* Session, PCSTR Method, PCSTR Command, ULONG Flags,
                          PlvServerOp* Op, HttpExchange* Exchange)
{
    // Cleared before the session test, because the callers pass the exchange to
    // PlvHttp_FreeRequest even when this function fails early.
    RtlZeroMemory(Exchange, sizeof *Exchange);
    if (Session == NULL)
        return STATUS_INTERNAL_ERROR;
    NTSTATUS Status = PlvHttp_SetupRequest(State, Session, Method, Command, Flags | PLV_SETUP_CALLER_AUTH, Op, Exchange);
    // The connection parameters are filled in only after a successful setup. PLV_SETUP_CALLER_AUTH
    // goes with the two calls below, which do the authentication part here.
    if (Status == STATUS_SUCCESS) {
        PlvRequest_SetupAuth(Exchange->ConnectParams, State, Session, FALSE);
        PlvRequest_SetTlsVersion(Exchange->ConnectParams, Session);
    }
    return Status;
}

// Runs the prepared exchange, or keeps the preparation's failure; either way
// the status lands in the result and the exchange is released.
NTSTATUS Finish(PlvDeviceState* State, PlvMapSession* Session, PRX_CONTEXT RxContext, const CommandShape& Shape,
                HttpExchange* Exchange, PlvServerOp* Op, NTSTATUS Prepared, PCSTR Name)
{
    // A failed preparation sends nothing and skips the reply evaluation; its status is what Op and
    // the log receive.
    NTSTATUS Status = Prepared == STATUS_SUCCESS ? RunCommand(State, Session, RxContext, Shape, Exchange, Op) : Prepared;
    Op->Result.Status = Status;
    // Must follow RunCommand, whose reply evaluation still reads the exchange. Callers must not
    // use or free the exchange after Finish.
    PlvHttp_FreeRequest(Exchange);
    LogStop(Name, Status);
    return Status;
}

// The evaluation mode asks for a handle in the reply, as for MKCOL. This shape also has its own
// rule for a refused 401, which looks at the server map.
const CommandShape UploadShape{"ApplyUpload", PLV_REPLY_NEEDS_HANDLE, PLV_SENDER_SESSION, TRUE, FALSE,
                               ClassifyUpload, UploadRefused};
const CommandShape FolderShape{"MKCOL", PLV_REPLY_NEEDS_HANDLE, PLV_SENDER_FRESH, TRUE, FALSE, ClassifyCreated,
                               PlvCommand_RefusedStatus};
// The only shape with ClassifyAlways: even after a failed exchange the reply code decides, so a
// 207 still counts as success.
const CommandShape UpdateShape{"PROPPATCH", 0, PLV_SENDER_FRESH, TRUE, TRUE, ClassifyMultiStatus,
                               PlvCommand_RefusedStatus};
const CommandShape MoveShape{"MOVE", 0, PLV_SENDER_FRESH, TRUE, FALSE, ClassifyNoContent, PlvCommand_RefusedStatus};
const CommandShape SessionDeleteShape{"DELETE", 0, PLV_SENDER_SESSION, TRUE, FALSE, ClassifyNoContent,
                                      PlvCommand_RefusedStatus};
// The context delete never answers a 401 with a further step.
const CommandShape ContextDeleteShape{"DELETE", 0, PLV_SENDER_FRESH, FALSE, FALSE, ClassifyNoContent,
                                      PlvCommand_RefusedStatus};

}

// Stores the pointer, not the text, so the handle string must outlive the operation. The bytes
// start at RequestBits and may run on into QueryFlags, which also holds the lock state; one
// operation can therefore carry a source handle or a lock state, not both.
void PlvServerOp_SetSourceHandle(PlvServerOp* Op, PCSTR Handle)
{
    static_assert(sizeof(PCSTR) <= sizeof(Op->RequestBits) + sizeof(Op->QueryFlags), "the text's room");
    RtlCopyMemory(&Op->RequestBits, &Handle, sizeof Handle);
}

// Valid only while RequestBits and QueryFlags hold what PlvServerOp_SetSourceHandle put there; if
// those bytes are all zero, the result is NULL.
PCSTR PlvServerOp_SourceHandle(const PlvServerOp* Op)
{
    PCSTR Handle;
    RtlCopyMemory(&Handle, &Op->RequestBits, sizeof Handle);
    return Handle;
}

// Overwrites the whole of QueryFlags, not just one bit.
void PlvServerOp_SetNewLockState(PlvServerOp* Op, BOOLEAN Lock)
{
    Op->QueryFlags = Lock ? 1 : 0;
}

BOOLEAN PlvServerOp_NewLockState(const PlvServerOp* Op)
{
    // Only the low byte counts: 0x1 reads as lock, 0x100 as unlock.
    return (Op->QueryFlags & 0xFF) != 0;
}

NTSTATUS PlvHttp_UploadFile(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    // An upload needs a target. The test comes before an exchange exists, so there is nothing to
    // release.
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_UploadFile started: Target=%s", Op->Target);
    HttpExchange Exchange;
    NTSTATUS Status = SetupWithOwnAuth(State, Session, "POST", "ApplyUpload", PLV_SETUP_EXTRA_PATH, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    // This failure does not go through Finish, so it releases the exchange and sets the result
    // itself.
    if (!PlvHttpRequest_SetUploadBody(Exchange.Request, Op)) {
        PlvHttp_FreeRequest(&Exchange);
        PlvLog_Text(TRACE_TRANSPORT, 2, "PlvHttp_UploadFile stopped: InitUploadParams failed");
        Op->Result.Status = STATUS_INTERNAL_ERROR;
        return STATUS_INTERNAL_ERROR;
    }
    return Finish(State, Session, NULL, UploadShape, &Exchange, Op, STATUS_SUCCESS, "PlvHttp_UploadFile");
}

NTSTATUS PlvHttp_UploadFileForContext(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    // Only the session is taken from the context; the upload runs on the session sender without an
    // RxContext.
    return PlvHttp_UploadFile(PlvDevice, RxContext_GetMapSession(RxContext), Op);
}

NTSTATUS PlvHttp_MKCOL(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_MKCOL started: Target=%s", Op->Target);
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequestForContext(RxContext, "POST", "MKCOL", PLV_SETUP_EXTRA_PATH, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    // The body is built apart from the exchange and freed before the send. A failure in either
    // step travels in Status to Finish, which then sends nothing but still frees the exchange.
    AString Body{};
    Status = BuildFolderBody(Op, &Body);
    if (Status == STATUS_SUCCESS)
        Status = SetXmlBody(&Exchange, &Body);
    AString_Free(&Body);
    return Finish(PlvDevice, RxContext_GetMapSession(RxContext), RxContext, FolderShape, &Exchange, Op, Status,
                  "PlvHttp_MKCOL");
}

NTSTATUS PlvHttp_PROPPATCH(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    // Unlike the other commands here, an empty target is accepted: it means the root and is sent
    // with PLV_SETUP_NO_TARGET.
    BOOLEAN Root = Op->Target[0] == 0;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_PROPPATCH started: Target=%s", Root ? "(ROOT)" : Op->Target);
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequestForContext(RxContext, "POST", "PROPPATCH", Root ? PLV_SETUP_NO_TARGET : 0,
                                                     Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    AString Body{};
    Status = BuildUpdateBody(Op, &Body);
    if (Status == STATUS_SUCCESS)
        Status = SetXmlBody(&Exchange, &Body);
    AString_Free(&Body);
    return Finish(PlvDevice, RxContext_GetMapSession(RxContext), RxContext, UpdateShape, &Exchange, Op, Status,
                  "PlvHttp_PROPPATCH");
}

NTSTATUS PlvHttp_MOVE(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    // Op->Target names the object, while the folders travel as the SOURCE and DESTINATION headers.
    // The destination comes from NamePattern, the field that holds the new folder's name for
    // MKCOL.
    PCSTR Source = PlvServerOp_SourceHandle(Op);
    PCSTR Destination = Op->NamePattern;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_MOVE started: moving %s from %s to %s", Op->Target,
                  Source != NULL ? Source : "", Destination != NULL ? Destination : "");
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequestForContext(RxContext, "GET", "MOVE", 0, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    // A missing handle is sent as an empty header, not left out, in contrast to FROM in the delete
    // commands.
    Status = SetHeader(&Exchange, "SOURCE", Source != NULL ? Source : "");
    if (Status == STATUS_SUCCESS)
        Status = SetHeader(&Exchange, "DESTINATION", Destination != NULL ? Destination : "");
    return Finish(PlvDevice, RxContext_GetMapSession(RxContext), RxContext, MoveShape, &Exchange, Op, Status,
                  "PlvHttp_MOVE");
}

namespace {

// FROM is optional: without a source handle no header is set and the delete goes on. Callers must
// leave the handle's bytes zero or set them, since they are read as a pointer.
NTSTATUS SetFromHeader(HttpExchange* Exchange, PlvServerOp* Op)
{
    PCSTR From = PlvServerOp_SourceHandle(Op);
    return From != NULL && From[0] != 0 ? SetHeader(Exchange, "FROM", From) : STATUS_SUCCESS;
}

}

NTSTATUS PlvHttp_NRExDelete(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_NRExDelete started: Target=%s", Op->Target);
    HttpExchange Exchange;
    NTSTATUS Status = SetupWithOwnAuth(State, Session, "GET", "DELETE", 0, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    // SetFromHeader runs before Finish is entered, and its status becomes Prepared, so a header
    // that cannot be set stops the delete before it is sent.
    return Finish(State, Session, NULL, SessionDeleteShape, &Exchange, Op, SetFromHeader(&Exchange, Op),
                  "PlvHttp_NRExDelete");
}

NTSTATUS PlvHttp_DELETE(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_DELETE started: Target=%s", Op->Target);
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequestForContext(RxContext, "GET", "DELETE", 0, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    // The same request as PlvHttp_NRExDelete, but sent with the fresh sender, and a 401 is final
    // here.
    return Finish(PlvDevice, RxContext_GetMapSession(RxContext), RxContext, ContextDeleteShape, &Exchange, Op,
                  SetFromHeader(&Exchange, Op), "PlvHttp_DELETE");
}

NTSTATUS PlvHttp_Lock(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    // ClassifyLock reads the state from Op again when the reply arrives, so QueryFlags must not
    // change while the command runs.
    BOOLEAN Lock = PlvServerOp_NewLockState(Op);
    PCSTR Command = Lock ? "Lock" : "Unlock";
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_Lock started: Target=%s, NewLockState=%d", Op->Target, Lock ? 1 : 0);
    HttpExchange Exchange;
    NTSTATUS Status = SetupWithOwnAuth(State, Session, "GET", Command, 0, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    // Built for each call because the label depends on the direction. It can live on the stack, as
    // Finish uses it only until it returns.
    const CommandShape Shape{Command, 0, PLV_SENDER_SESSION, TRUE, FALSE, ClassifyLock, PlvCommand_RefusedStatus};
    return Finish(State, Session, NULL, Shape, &Exchange, Op, STATUS_SUCCESS, "PlvHttp_NRExLock");
}

NTSTATUS PlvHttp_LockForContext(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    return PlvHttp_Lock(PlvDevice, RxContext_GetMapSession(RxContext), Op);
}
