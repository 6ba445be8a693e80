// Ranged reads and whole-file downloads ("Get"). A range is copied into the
// caller's buffer never beyond the wanted length, whatever the reply says;
// a download whose body disagrees with its declared length fails, because
// the work file or prefetch buffer would hold a cut or padded document.
#include "contentops.h"

#include "eventlog.h"
#include "logname.h"
#include "pool.h"
#include "prefetch.h"
#include "request.h"
#include "response.h"
#include "sessionstate.h"
#include "siteminder.h"
#include "textutil.h"
#include "trace.h"

#include "commandsend.h"

namespace {

// Both ends of a byte range are inclusive: 4096 bytes at offset 8192 become "bytes=8192-12287".
// FALSE means that a header could not be set, which SetupRangedGet reports as
// STATUS_INSUFFICIENT_RESOURCES.
BOOLEAN AddRangeHeaders(HttpExchange* Exchange, LONGLONG First, LONGLONG Last)
{
    CHAR Range[64];
    RtlStringCbPrintfA(Range, sizeof Range, "bytes=%I64d-%I64d", First, Last);
    return HeaderSet_SetText(Exchange->RequestHeaders, "Range", Range) == 0 &&
           HeaderSet_SetText(Exchange->RequestHeaders, "Accept", "*/*") == 0;
}

// The result is the smaller of the body's length and Wanted, so a 5000-byte body with 4096 wanted
// gives 4096. A NULL Buffer skips the copy but still yields the count; a reply without a body in
// memory gives 0.
ULONG CopyBody(PlvHttpResponse* Response, PVOID Buffer, ULONG Wanted)
{
    PCSTR Data;
    ULONG Length;
    if (!PlvHttpResponse_GetMemoryBody(Response, &Data, &Length) || Data == NULL)
        return 0;
    ULONG Count = Length < Wanted ? Length : Wanted;
    if (Buffer != NULL)
        RtlCopyMemory(Buffer, Data, Count);
    return Count;
}

// The pointer is cleared together with the release, so that the later evaluation and the freeing
// of the request find no body rather than a released one.
void ReleaseBody(PlvHttpResponse* Response)
{
    ResponseBody_Release(Response->Body);
    Response->Body = NULL;
}

// A 206 without a multipart boundary: its Content-Range, when sent, fills
// the record; the body goes to the buffer up to the wanted length. The body
// must be the whole range the Content-Range names, starting where the read
// asked, and a range shorter than asked must end where the file ends: any
// other answer is broken, never a short read.
NTSTATUS TakeSingleRange(PlvHttpResponse* Response, HttpRangeInfo* Info, PVOID Buffer, ULONG Wanted,
                         LONGLONG Asked)
{
    // All bits set stands for a total the server did not name. Such a reply cannot prove that its
    // range ends at the end of the file, so AtEnd stays FALSE for it.
    constexpr ULONGLONG UnknownTotal = ~0ULL;
    AString Value{};
    BOOLEAN Ranged = FALSE;
    if (HeaderSet_GetValue(Response->Headers, "Content-Range", &Value) == 0) {
        // The bare value is turned back into a full header line, such as "Content-Range: bytes
        // 0-99/500", before the response is parsed. The old text goes first because the field owns
        // its string.
        AString_Free(&Response->RangePartHeaders);
        if (AString_Assign(&Response->RangePartHeaders, "Content-Range: ", -1) &&
            AString_Append(&Response->RangePartHeaders, Value.Buffer, Value.Length)) {
            PlvHttpResponse_ParseContentRange(Response, Info);
            Ranged = TRUE;
            // Last is inclusive, hence the added one: First=100 and Last=199 make 100 bytes.
            if (Info->DataSize == 0 && Info->Last >= Info->First)
                Info->DataSize = (ULONG)(Info->Last - Info->First + 1);
        }
    }
    AString_Free(&Value);
    PCSTR Data;
    ULONG BodyLength = 0;
    // BodyLength keeps the full received length, before CopyBody cuts it to Wanted, because the
    // check below compares it with the length the range declares.
    if (!PlvHttpResponse_GetMemoryBody(Response, &Data, &BodyLength) || Data == NULL)
        BodyLength = 0;
    // The copy comes before the range is checked, so the buffer may already hold bytes of a reply
    // that is then refused. Callers must go by the status and by DataSize, which is reset to 0 in
    // that case.
    ULONG Copied = CopyBody(Response, Buffer, Wanted);
    if (Ranged) {
        ULONGLONG Declared = Info->Count;
        // Example with Asked=8192 and Wanted=4096: the range 8192-9999/10000 declares 1808 bytes
        // and passes, because Last + 1 equals the total. The same range with a total of 20000
        // stops short inside the file and is refused. A range longer than wanted passes, since
        // CopyBody has cut it.
        BOOLEAN AtEnd = Info->Total != UnknownTotal && Info->Last + 1 == Info->Total;
        if (Info->Count == 0 || Info->First != (ULONGLONG)Asked || BodyLength != Declared ||
            (Declared < Wanted && !AtEnd)) {
            PlvLog_Printf(TRACE_TRANSPORT, 1,
                          "Inconsistent range reply: Asked=%I64d+%d, Range=%I64d-%I64d/%I64d, Received=%d", Asked,
                          Wanted, Info->First, Info->Last, Info->Total, BodyLength);
            Info->DataSize = 0;
            return STATUS_INVALID_NETWORK_RESPONSE;
        }
    }
    // Without a Content-Range, DataSize is still 0 here and becomes the copied length. With a
    // range longer than wanted it is lowered, so 8192 declared and 4096 copied leave 4096, and the
    // record never claims more than was copied.
    if (Info->DataSize == 0 || Info->DataSize > Copied)
        Info->DataSize = Copied;
    return STATUS_SUCCESS;
}

// The length check of a multipart range reply: the part's data should be
// the whole counted part.
void CheckMultipartLength(PlvServerOp* Op, const HttpRangeInfo* Info, BOOLEAN Async)
{
    // A Count of 0 leaves nothing to compare with. A mismatch is only logged here; the status of
    // the read stays as the extraction returned it.
    if (Info->Count == 0 || Info->DataSize == Info->Count)
        return;
    if (Async) {
        // Data that stops exactly at the total means that the file ended before the range did, for
        // example First=8192, DataSize=1808 and Total=10000.
        if (Info->First + Info->DataSize == Info->Total)
            PlvLog_Text(TRACE_TRANSPORT, 1,
                        "PlvHttpResponse_ExtractRangeData detected end-of-file despite a range truncation");
        else
            PlvLog_Printf(TRACE_TRANSPORT, 1,
                          "PlvHttpResponse_ExtractRangeData failed to detect end-of-header: InstanceLength=%I64X, "
                          "ActualLength=%I64X",
                          Info->Total, Info->First + Info->DataSize);
        return;
    }
    PlvLog_Text(TRACE_TRANSPORT, 1, "PlvHttpResponse_ExtractRangeData failed to detect end-of-header");
    // The event's binary data is six ULONGs in this order. The fifth packs two flags, bit 0 for
    // ClosedCrLf and bit 1 for ClosedLf, and the last keeps only the low 32 bits of First.
    ULONG Dump[6] = {Info->Count,
                     Info->DataSize,
                     (ULONG)(USHORT)Info->CrLfLines,
                     (ULONG)(USHORT)Info->LfLines,
                     (ULONG)((Info->ClosedCrLf ? 1 : 0) | (Info->ClosedLf ? 2 : 0)),
                     (ULONG)Info->First};
    SysLog_WriteEntryText(0, PLVMSG_RANGE_HEADER_INCONSISTENT, Str_Length(Op->Target), STATUS_SUCCESS, 0, 0, 0, 0,
                          Dump, sizeof Dump, Op->Target);
}

// The reply of a ranged read, synchronous or asynchronous; a 401 that
// wants another authentication step returns STATUS_RETRY.
NTSTATUS ClassifyRangeReply(PRX_CONTEXT RxContext, HttpExchange* Exchange, PlvServerOp* Op, LONG Code, BOOLEAN Async,
                            PULONG AuthCounter)
{
    PVOID Buffer = PlvServerOp_RangeBuffer(Op);
    ULONG Wanted = PlvServerOp_RangeLength(Op);
    PlvHttpResponse* Response = Exchange->Response;
    // A 200 counts as content only when the SiteMinder check does not claim it. A claimed one
    // falls through to STATUS_NETWORK_SESSION_EXPIRED below, so its page is not copied as document
    // bytes.
    if (Code == 206 || (Code == 200 && !PlvSiteMinder_CheckResponse(Exchange))) {
        auto* Info = (HttpRangeInfo*)Pool_Alloc(sizeof(HttpRangeInfo), PLV_TAG_MISC);
        if (Info == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The zeroes carry meaning: a DataSize of 0 tells TakeSingleRange that no length is known
        // yet, and a Count of 0 makes CheckMultipartLength skip its comparison.
        RtlZeroMemory(Info, sizeof *Info);
        // The version the bytes come from, which the read path holds
        // against the one its open reads.
        PlvCommand_TakeHeader(Exchange, "ETag", &Op->Result.ETag);
        NTSTATUS Status = STATUS_SUCCESS;
        // A 200 carries the file from its start instead of the range, so First is 0 whatever
        // offset was asked. With 4096 bytes copied Last is 4095; with none copied Last is 0 too,
        // and only DataSize shows that the record is empty. The body may be released only after
        // the copy.
        if (Code == 200) {
            Info->DataSize = CopyBody(Response, Buffer, Wanted);
            Info->First = 0;
            Info->Last = Info->DataSize != 0 ? Info->DataSize - 1 : 0;
            ReleaseBody(Response);
            Status = STATUS_RECEIVE_PARTIAL;
        } else if (PlvHttpResponse_GetMultipartBoundary(Response)) {
            Status = PlvHttpResponse_ExtractRangeData(Response, Buffer, Wanted, Info);
            if (Status == STATUS_SUCCESS)
                CheckMultipartLength(Op, Info, Async);
        } else {
            Status = TakeSingleRange(Response, Info, Buffer, Wanted, PlvServerOp_RangeOffset(Op));
        }
        // The record is handed over even when Status is a failure, so the caller has to free it in
        // both cases.
        Op->Results = Info;
        return Status;
    }
    if (Code == 200)
        return STATUS_NETWORK_SESSION_EXPIRED;
    if (Code == 401) {
        PlvMapSession* Session = RxContext_GetMapSession(RxContext);
        // Async is tested first because the asynchronous path passes a NULL AuthCounter. In the
        // synchronous case STATUS_RETRY makes the loop of PlvHttp_ReadFile send the same exchange
        // again, now with the added header.
        if (!Async && PlvHttp_AddAuthorizationHeader(PlvDevice, Session, Exchange, AuthCounter))
            return STATUS_RETRY;
        return STATUS_LOGON_FAILURE;
    }
    return PlvCommand_OtherCode(Code);
}

NTSTATUS SetupRangedGet(PRX_CONTEXT RxContext, PlvServerOp* Op, HttpExchange* Exchange)
{
    LONGLONG First = PlvServerOp_RangeOffset(Op);
    // Last is the final byte wanted, not the one after it. A length of 0 would put it below First,
    // so the range must cover at least one byte.
    LONGLONG Last = First + PlvServerOp_RangeLength(Op) - 1;
    NTSTATUS Status;
    if (Op->ReadVersion == 0) {
        Status = PlvHttp_SetupRequestForContext(RxContext, "GET", "Get", PLV_SETUP_FILE_AS_DOCUMENT, Op, Exchange);
    } else {
        // The version's number is the path's second segment, in the room
        // that holds the range's buffer while the request is built.
        CHAR Number[8];
        RtlStringCbPrintfA(Number, sizeof Number, "%u", Op->ReadVersion);
        PCSTR Buffer = Op->ExtraPath;
        Op->ExtraPath = Number;
        Status = PlvHttp_SetupRequestForContext(RxContext, "GET", "GetVersion",
                                                PLV_SETUP_FILE_AS_DOCUMENT | PLV_SETUP_EXTRA_PATH, Op, Exchange);
        // The buffer pointer goes back whether or not the setup succeeded: ClassifyRangeReply
        // reads it through PlvServerOp_RangeBuffer, and Number ceases to exist at the end of this
        // block.
        Op->ExtraPath = Buffer;
    }
    if (Status == STATUS_SUCCESS && !AddRangeHeaders(Exchange, First, Last))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    return Status;
}

void LogStart(PCSTR Name, PlvServerOp* Op)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "%s started: Target=%s", Name, Op->Target);
}

void LogStop(PCSTR Name, NTSTATUS Status)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "%s stopped: Status=%s (%X)", Name, Log_NtStatusName(Status), Status);
}

// Sets the prefetch record's state word under the global lock while the
// record is still listed; FALSE (and the record forgotten) once it is gone,
// since the read cache may drop it while the download runs.
BOOLEAN SetPrefetchState(PlvDeviceState* State, PlvPrefetch** Prefetch, ULONG Word, BOOLEAN Keep)
{
    // The work file download comes here without a record, and a record once found gone stays NULL
    // for the later calls of the same download.
    if (*Prefetch == NULL)
        return FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Live = ReadCache_IsEntryLive(State, *Prefetch);
    // The liveness test and the write share one hold of the lock, as the record could be dropped
    // between them. With Keep, the bits under PREFETCH_STATE_HTTP_MASK survive while the previous
    // download state is replaced; without it, Word becomes the whole value.
    if (Live)
        (*Prefetch)->StateFlags = (Keep ? (*Prefetch)->StateFlags & PREFETCH_STATE_HTTP_MASK : 0) | Word;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!Live)
        *Prefetch = NULL;
    return Live;
}

// A 200 of a download: the reply must name the target and its body must
// hold exactly the declared length.
NTSTATUS CheckDownloadReply(HttpExchange* Exchange, PlvServerOp* Op)
{
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    if (PlvCommand_TakeHeader(Exchange, "Lumavault-Handle", &Op->Result.UserHandle) &&
        Str_Compare(Op->Result.UserHandle.Buffer, Op->Target, FALSE) == 0)
        Status = STATUS_SUCCESS;
    PlvCommand_TakeHeader(Exchange, "ETag", &Op->Result.ETag);
    if (Status != STATUS_SUCCESS)
        return Status;
    HttpBody* Body = Exchange->Response->Body;
    ULONGLONG Declared = Body != NULL ? Body->ContentLength : 0;
    // The lengths are compared only when the server sent the header. A body without a stream
    // counts as 0 bytes received, so a declared 500 then fails.
    if (Body != NULL && HeaderSet_FindFirstN(Exchange->Response->Headers, "Content-Length", -1) >= 0) {
        ULONGLONG Received = Body->Stream != NULL ? (ULONGLONG)DataStream_GetLength(Body->Stream) : 0;
        if (Received != Declared) {
            PlvLog_Printf(TRACE_TRANSPORT, 1, "Inconsistent ContentLength! Declared=%I64d, Received=%I64d", Declared,
                          Received);
            Status = STATUS_INVALID_NETWORK_RESPONSE;
        }
    }
    // Results carries a plain number here, unlike the allocated record of a ranged read, and must
    // be neither dereferenced nor freed.
    Op->Results = (PVOID)(ULONG_PTR)Declared;
    return Status;
}

// The send and evaluation loop of both downloads.
NTSTATUS RunDownload(PlvDeviceState* State, PlvMapSession* Session, PRX_CONTEXT RxContext, PlvServerOp* Op,
                     HttpExchange* Exchange, PlvPrefetch** Prefetch)
{
    ULONG AuthCounter = 0;
    NTSTATUS Status;
    for (;;) {
        // This runs on every pass, so a resend after a 401 takes the record back from received to
        // filling and clears the bits left by the earlier body.
        SetPrefetchState(State, Prefetch, PREFETCH_STATE_FILLING, FALSE);
        LONG Code;
        PlvSendOutcome Outcome = PlvCommand_Send(RxContext, Session, PLV_SENDER_FRESH, Exchange, &Status, &Code);
        if (Outcome == PLV_SEND_NO_REPLY)
            return Status;
        SetPrefetchState(State, Prefetch, PREFETCH_STATE_RECEIVED, TRUE);
        // After PLV_SEND_FAILED this block is skipped, and the exchange's own failure goes on to
        // the common evaluation below.
        if (Outcome == PLV_SEND_REPLY) {
            if (Code == 200 && PlvSiteMinder_CheckResponse(Exchange))
                Status = STATUS_NETWORK_SESSION_EXPIRED;
            else if (Code == 200)
                Status = CheckDownloadReply(Exchange, Op);
            else if (Code == 401 && PlvHttp_AddAuthorizationHeader(State, Session, Exchange, &AuthCounter))
                continue;
            else if (Code == 401)
                Status = STATUS_LOGON_FAILURE;
            else
                Status = PlvCommand_OtherCode(Code);
        }
        break;
    }
    // The common evaluation has the last word on the status. The record is marked finished only
    // after it, for failed downloads as well as good ones.
    Status = PlvHttp_ProcessServerResponse("GetFile", 0, Status, Exchange, Op);
    SetPrefetchState(State, Prefetch, PREFETCH_STATE_FINISHED, TRUE);
    return Status;
}

}

// After this call NamePattern holds a number and ExtraPath a data buffer, so neither may be read
// as text while the operation describes a range.
void PlvServerOp_SetRange(PlvServerOp* Op, LONGLONG Offset, ULONG Length, PVOID Buffer)
{
    static_assert(sizeof(LONGLONG) == sizeof(Op->RequestBits) + sizeof(Op->QueryFlags), "the offset's room");
    // The eight bytes run across RequestBits into QueryFlags, which relies on the two fields lying
    // next to each other. Copying bytes also avoids assuming the alignment of a LONGLONG.
    RtlCopyMemory(&Op->RequestBits, &Offset, sizeof Offset);
    Op->NamePattern = (PCSTR)(ULONG_PTR)Length;
    Op->ExtraPath = (PCSTR)Buffer;
}

LONGLONG PlvServerOp_RangeOffset(const PlvServerOp* Op)
{
    LONGLONG Offset;
    RtlCopyMemory(&Offset, &Op->RequestBits, sizeof Offset);
    return Offset;
}

ULONG PlvServerOp_RangeLength(const PlvServerOp* Op)
{
    return (ULONG)(ULONG_PTR)Op->NamePattern;
}

PVOID PlvServerOp_RangeBuffer(const PlvServerOp* Op)
{
    return (PVOID)Op->ExtraPath;
}

// The record overwrites the place of the range offset, so an operation can describe a range or a
// prefetch, not both.
void PlvServerOp_SetPrefetch(PlvServerOp* Op, PlvPrefetch* Prefetch)
{
    static_assert(sizeof(PlvPrefetch*) <= sizeof(Op->RequestBits) + sizeof(Op->QueryFlags), "the record's room");
    RtlCopyMemory(&Op->RequestBits, &Prefetch, sizeof Prefetch);
}

PlvPrefetch* PlvServerOp_Prefetch(const PlvServerOp* Op)
{
    PlvPrefetch* Prefetch;
    RtlCopyMemory(&Prefetch, &Op->RequestBits, sizeof Prefetch);
    return Prefetch;
}

NTSTATUS PlvHttp_ReadFile(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    LogStart("PlvHttp_ReadFile", Op);
    HttpExchange Exchange;
    NTSTATUS Status = SetupRangedGet(RxContext, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        // The setup may fail after building part of the exchange, so it is freed on this path too.
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    Exchange.Response->CacheCapacity = PlvServerOp_RangeLength(Op);
    ULONG AuthCounter = 0;
    PlvSendOutcome Outcome;
    // Only STATUS_RETRY repeats the send, which means that an authorization header was just added.
    // AuthCounter lives outside the loop so that it carries over from one send to the next.
    for (;;) {
        LONG Code;
        Outcome = PlvCommand_Send(RxContext, NULL, PLV_SENDER_CONTEXT, &Exchange, &Status, &Code);
        if (Outcome != PLV_SEND_REPLY)
            break;
        Status = ClassifyRangeReply(RxContext, &Exchange, Op, Code, FALSE, &AuthCounter);
        if (Status != STATUS_RETRY)
            break;
    }
    if (Outcome != PLV_SEND_NO_REPLY)
        Status = PlvHttp_ProcessServerResponse("RangeGet", 0, Status, &Exchange, Op);
    Op->Result.Status = Status;
    PlvHttp_FreeRequest(&Exchange);
    LogStop("PlvHttp_ReadFile", Status);
    return Status;
}

NTSTATUS PlvHttp_ReadFileAsync(HttpAsyncState* State)
{
    PlvServerOp* Op = &State->Operation;
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    LogStart("PlvHttp_ReadFile", Op);
    // The exchange has to outlive this call while the request is pending, so it comes from the
    // pool and not from the stack as in PlvHttp_ReadFile.
    auto* Exchange = (HttpExchange*)Pool_AllocNonPaged(sizeof(HttpExchange));
    if (Exchange == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    State->Exchange = Exchange;
    NTSTATUS Status = SetupRangedGet(State->RxContext, Op, Exchange);
    if (Status == STATUS_SUCCESS) {
        PlvLog_Printf(TRACE_TRANSPORT, 2, "Submitting RequestURI=%Z", &Exchange->Request->Headers->Command);
        Status = HttpClient_InitiateSubmit(State);
    }
    // Once the request is pending, the completion routine may already have run and freed the
    // state, so nothing of it is touched in that case.
    if (Status != STATUS_PENDING) {
        HttpClientSocket_Free(&State->Connection);
        PlvServerOp_Free(Op);
        PlvHttp_FreeRequest(Exchange);
        Pool_Free(Exchange);
        State->Exchange = NULL;
    }
    return Status;
}

NTSTATUS PlvHttp_ExtractAsyncRangeData(HttpAsyncState* State)
{
    PlvServerOp* Op = &State->Operation;
    HttpExchange* Exchange = State->Exchange;
    if (Exchange == NULL)
        return STATUS_INTERNAL_ERROR;
    NTSTATUS Status = State->Result;
    HttpHeaderSet* Reply = Exchange->Response != NULL ? Exchange->Response->Headers : NULL;
    BOOLEAN StatusLine = Reply != NULL && Reply->Complete && Reply->StatusCode != 0;
    if (!StatusLine) {
        // A transport success without a complete status line is no answer, so it must not reach
        // the caller as a successful read.
        if (Status == STATUS_SUCCESS)
            Status = STATUS_UNSUCCESSFUL;
    } else {
        if (Status == STATUS_SUCCESS)
            Status = ClassifyRangeReply(State->RxContext, Exchange, Op, Reply->StatusCode, TRUE, NULL);
        Status = PlvHttp_ProcessServerResponse("RangeGet", 0, Status, Exchange, Op);
    }
    Op->Result.Status = Status;
    PlvHttp_FreeRequest(Exchange);
    Pool_Free(Exchange);
    State->Exchange = NULL;
    LogStop("PlvHttp_ReadFile", Status);
    return Status;
}

void HttpAsync_CompletionRoutine(PVOID Context)
{
    auto* State = (HttpAsyncState*)Context;
    // The context is fetched first because HttpAsyncState_Free below ends the life of the state
    // that holds it.
    PRX_CONTEXT RxContext = State->RxContext;
    NTSTATUS Status = AsyncComp(State);
    HttpAsyncState_Free(State);
    if (RxContext != NULL) {
        // The status must be stored before the completion call, which hands the request back to
        // RDBSS.
        RxContext->StoreStatus = Status;
        RxLowIoCompletion(RxContext);
    }
}

NTSTATUS PlvHttp_NRExDownloadFile(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    LogStart("PlvHttp_NRExDownloadFile", Op);
    PlvPrefetch* Prefetch = PlvServerOp_Prefetch(Op);
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequest(State, Session, "GET", "Get", 0, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    PlvRequest_SetTlsVersion(Exchange.ConnectParams, Session);
    // The sink and its capacity are set before the send, so that the body can go into the record
    // as it arrives. Without a record, or with a file size that is not positive, the capacity is
    // 0.
    Exchange.Response->CacheSink = Prefetch;
    Exchange.Response->CacheCapacity = Prefetch != NULL && Prefetch->FileSize > 0 ? (ULONGLONG)Prefetch->FileSize : 0;
    Status = RunDownload(State, Session, NULL, Op, &Exchange, &Prefetch);
    Op->Result.Status = Status;
    PlvHttp_FreeRequest(&Exchange);
    LogStop("PlvHttp_NRExDownloadFile", Status);
    return Status;
}

NTSTATUS PlvHttp_DownloadFile(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    if (Op->Target[0] == 0)
        return Op->Result.Status = STATUS_OBJECT_PATH_INVALID;
    if (Op->ReplyFile == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvHttp_DownloadFile started: Source=%s, Destination=%p", Op->Target,
                  Op->ReplyFile);
    HttpExchange Exchange;
    NTSTATUS Status = PlvHttp_SetupRequestForContext(RxContext, "GET", "Get", 0, Op, &Exchange);
    if (Status != STATUS_SUCCESS) {
        PlvHttp_FreeRequest(&Exchange);
        return Status;
    }
    PlvHttpResponse_SetBodySink(Exchange.Response, Op->ReplyFile);
    // The loop shared with the prefetch download expects a record pointer; a NULL one turns its
    // state updates into no-ops.
    PlvPrefetch* None = NULL;
    Status = RunDownload(PlvDevice, RxContext_GetMapSession(RxContext), RxContext, Op, &Exchange, &None);
    Op->Result.Status = Status;
    PlvHttp_FreeRequest(&Exchange);
    LogStop("PlvHttp_DownloadFile", Status);
    return Status;
}
