// The response side of an exchange: received bytes split into the header
// block and the body, the body framed by Content-Length or chunked encoding
// and stored in memory, a file or a read-cache entry, the completeness
// rules and the reset before a re-send. Whatever the peer sends, no number
// is misread and no byte lands outside the buffers it was meant for.
#include "eventlog.h"
#include "fshelp.h"
#include "plvhttpclient.h"
#include "pool.h"
#include "prefetch.h"
#include "textutil.h"
#include "trace.h"

namespace {

constexpr ULONG EVENT_CATEGORY = 0;
constexpr ULONGLONG BLOCK_CHECK_SLACK = 4096;
constexpr NTSTATUS BLOCK_CHECK_STATUS = (NTSTATUS)0x80000005L;
constexpr HRESULT BLOCK_TOO_LARGE = (HRESULT)0x80000005L;

BOOLEAN IsBlank(CHAR C)
{
    return C == ' ' || C == '\t';
}

// A Content-Length value: decimal digits only, blanks around them allowed,
// no sign and no overflow of 64 bits.
BOOLEAN ParseContentLength(PCANSI_STRING Text, PULONGLONG Value)
{
    *Value = 0;
    if (Text == NULL || Text->Buffer == NULL)
        return FALSE;
    ULONG Start = 0;
    ULONG End = Text->Length;
    while (Start < End && IsBlank(Text->Buffer[Start]))
        Start++;
    while (End > Start && IsBlank(Text->Buffer[End - 1]))
        End--;
    if (Start == End)
        return FALSE;
    ULONGLONG Result = 0;
    for (ULONG I = Start; I < End; I++) {
        CHAR C = Text->Buffer[I];
        if (C < '0' || C > '9')
            return FALSE;
        ULONG Digit = (ULONG)(C - '0');
        if (Result > (~0ULL - Digit) / 10)
            return FALSE;
        Result = Result * 10 + Digit;
    }
    *Value = Result;
    return TRUE;
}

// 0 without a Content-Length field, 1 with a valid one (every repeated
// field equal), -1 for a malformed or contradictory one.
LONG ContentLengthOf(HttpHeaderSet* Set, PULONGLONG Value)
{
    *Value = 0;
    LONG Cursor = 0;
    const AString* Field = NULL;
    BOOLEAN Found = FALSE;
    while (HeaderSet_Get(Set, "Content-Length", &Field, &Cursor) == 0) {
        ULONGLONG Length;
        if (!ParseContentLength(Field, &Length) || (Found && Length != *Value))
            return -1;
        *Value = Length;
        Found = TRUE;
    }
    return Found ? 1 : 0;
}

BOOLEAN FieldEquals(HttpHeaderSet* Set, PCSTR Name, PCSTR Value)
{
    const AString* Found = NULL;
    return HeaderSet_Get(Set, Name, &Found, NULL) == 0 && AnsiStr_EqualStr(Found, Value, TRUE);
}

BOOLEAN StartsWith(PCANSI_STRING Text, PCSTR Prefix)
{
    ULONG N = Str_Length(Prefix);
    return Text != NULL && Text->Buffer != NULL && Text->Length >= N && memcmp(Text->Buffer, Prefix, N) == 0;
}

// The header bytes of one receive block for an event, secrets masked;
// NULL (no dump) when the copy cannot be made.
void WriteCorruptionEvent(HttpHeaderSet* Set, PCVOID Bytes, ULONG Length)
{
    PCHAR Masked = NULL;
    ULONG MaskedLength = 0;
    HttpLog_MaskHeaderText((PCSTR)Bytes, Length, &Masked, &MaskedLength);
    SysLog_WriteEntry(EVENT_CATEGORY, PLVMSG_HTTP_DATA_CORRUPTION, (ULONG)Set->StatusCode,
                      STATUS_INVALID_NETWORK_RESPONSE, 0, 0, 0, 0, Masked, MaskedLength, NULL);
    Pool_Free(Masked);
    Log_HttpHeaderText(3, "DETECTED POSSIBLE HEADER CORRUPTION", Bytes, Length);
}

// Drops a header block so that the next one is read as the response.
void EmptyHeaderSet(HttpHeaderSet* Set)
{
    HeaderSet_Clear(Set);
    Set->Complete = 0;
    Set->Modified = 0;
    Set->Chunked = 0;
    Set->Got100 = 0;
    Set->Got417 = 0;
    Set->CloseAfter = 0;
    Set->StatusCode = 0;
    Set->HttpVersion = 0;
}

void ReadProxyConnection(HttpHeaderSet* Set)
{
    PlvLog_Text(TRACE_TRANSPORT, 1, "407 Proxy-Authenticate received");
    const AString* Value = NULL;
    if (HeaderSet_Get(Set, "Proxy-Connection", &Value, NULL) != 0) {
        if (Set->HttpVersion == 0x10000) {
            PlvLog_Text(TRACE_TRANSPORT, 1, "Proxy-Connection not received for HTTP/1.0. CLOSE is assumed.");
            Set->CloseAfter = 1;
        }
    } else if (AnsiStr_EqualStr(Value, "keep-alive", TRUE)) {
        PlvLog_Text(TRACE_TRANSPORT, 1, "KEEP-ALIVE detected for Proxy-Connection");
        Set->CloseAfter = 0;
    } else if (AnsiStr_EqualStr(Value, "close", TRUE)) {
        PlvLog_Text(TRACE_TRANSPORT, 1, "CLOSE detected for Proxy-Connection");
        Set->CloseAfter = 1;
    }
}

// The reply carries the version the prefetch is of: the one it was started
// for, or any when it was started for none yet, which then becomes its
// version. The caller holds PlvGlobalLock.
BOOLEAN IsPrefetchVersion(PlvPrefetch* Entry, const AString* ETag)
{
    if (Entry->ETag[0] == 0) {
        if (ETag->Length != 0 && ETag->Length < sizeof Entry->ETag) {
            RtlCopyMemory(Entry->ETag, ETag->Buffer, ETag->Length);
            Entry->ETag[ETag->Length] = 0;
        }
        return TRUE;
    }
    return ETag->Length != 0 && strlen(Entry->ETag) == ETag->Length &&
           RtlEqualMemory(Entry->ETag, ETag->Buffer, ETag->Length);
}

// Where the body goes: a file, the read-cache entry when it expects
// exactly this body, or memory.
HRESULT ChooseSink(PlvHttpResponse* Response, HttpBody* Body)
{
    if (Response->FileSink == NULL && Response->CacheSink == NULL)
        return 0;
    if (Body->Stream == NULL && (Body->Stream = DataStream_New()) == NULL)
        return PLV_E_NO_MEMORY;
    if (Response->FileSink != NULL) {
        Body->Stream->FileSink = Response->FileSink;
        return 0;
    }
    PlvDeviceState* State = PlvDevice;
    PlvPrefetch* Entry = Response->CacheSink;
    if (State == NULL)
        return PLV_E_ABORTED;
    HRESULT Result = 0;
    AString ETag{};
    if (HeaderSet_GetValue(Response->Headers, "ETag", &ETag) != 0)
        AString_Free(&ETag);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (!ReadCache_IsEntryLive(State, Entry)) {
        Response->CacheSink = NULL;
        Result = PLV_E_ABORTED;
    } else {
        Entry->StateFlags &= ~PREFETCH_STATE_HTTP_MASK;
        if (Response->Headers->StatusCode == 200 && Entry->FileSize >= 0 &&
            (ULONGLONG)Entry->FileSize == Body->ContentLength && IsPrefetchVersion(Entry, &ETag)) {
            Entry->StateFlags |= PREFETCH_STATE_HTTP_STREAMED;
            Body->Stream->PrefetchSink = Entry;
        } else {
            Entry->StateFlags |= PREFETCH_STATE_HTTP_IN_MEMORY;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    AString_Free(&ETag);
    return Result;
}

// A body kept in memory for a reply whose size the caller knows (a ranged
// read) or bounds (a listing) gets its whole room at once: growing as it
// arrives would copy the received bytes again at every doubling, megabytes
// for a large folder's listing. The room is bounded by what the caller
// expects, never by what the server declares alone (a listing declared
// beyond its bound is refused as it arrives); when memory is short the
// body grows as it arrives.
void ReserveExpectedBody(const PlvHttpResponse* Response, HttpBody* Body)
{
    if (Response->CacheCapacity > MAXULONG || Response->FileSink != NULL || Response->CacheSink != NULL)
        return;
    ULONGLONG Room = Body->ContentLength;
    if (Response->CacheCapacity != 0) {
        if (Room > Response->CacheCapacity + BLOCK_CHECK_SLACK)
            Room = Response->CacheCapacity + BLOCK_CHECK_SLACK;
    } else if (Response->BodyLimit == 0 || Room > Response->BodyLimit) {
        return;
    }
    if (Room == 0 || Room > MAXULONG)
        return;
    if (Body->Stream == NULL && (Body->Stream = DataStream_New()) == NULL)
        return;
    ByteBuffer_Reserve(&Body->Stream->Buffer, (ULONG)Room);
}

// The body record of a header block just completed, read from its fields.
HRESULT SetUpBody(PlvHttpResponse* Response, PCVOID Bytes, ULONG Length)
{
    HttpHeaderSet* Set = Response->Headers;
    if (Response->Body == NULL && (Response->Body = ResponseBody_New()) == NULL)
        return PLV_E_NO_MEMORY;
    HttpBody* Body = Response->Body;
    ULONGLONG ContentLength;
    LONG HasLength = ContentLengthOf(Set, &ContentLength);
    Body->ContentLength = ContentLength;
    AString_Free(&Body->ContentType);
    HRESULT Result = HeaderSet_GetValue(Set, "Content-Type", &Body->ContentType);
    if (Result < 0)
        return Result;
    Body->IsText = StartsWith(&Body->ContentType, "text/") ||
                   AnsiStr_EqualStr(&Body->ContentType, "application/xml", FALSE);
    Body->Chunked = FieldEquals(Set, "Transfer-Encoding", "chunked") ? 1 : 0;
    if (HasLength == 0 && !Body->Chunked)
        WriteCorruptionEvent(Set, Bytes, Length);
    Result = ChooseSink(Response, Body);
    if (Result >= 0 && HasLength > 0 && !Body->Chunked)
        ReserveExpectedBody(Response, Body);
    return Result;
}

// The body bytes of this block that the announced length still allows.
ULONG WithinContentLength(PlvHttpResponse* Response, ULONG Length)
{
    HttpBody* Body = Response->Body;
    ULONGLONG ContentLength;
    if (Body->Chunked || ContentLengthOf(Response->Headers, &ContentLength) <= 0)
        return Length;
    ULONGLONG Have = (ULONGLONG)DataStream_GetLength(Body->Stream);
    if (Have >= ContentLength)
        return 0;
    return ContentLength - Have < Length ? (ULONG)(ContentLength - Have) : Length;
}

// The raw bytes of the body, whatever its type says.
ULONGLONG StoredLength(HttpBody* Body)
{
    return Body != NULL && Body->Stream != NULL ? (ULONGLONG)DataStream_GetLength(Body->Stream) : 0;
}

HRESULT TakeBody(PlvHttpResponse* Response, const UCHAR* Bytes, ULONG Length, const UCHAR* Block, ULONG BlockLength)
{
    if (!Response->BodyReady) {
        HRESULT Result = SetUpBody(Response, Block, BlockLength);
        if (Result < 0)
            return Result;
        Response->BodyReady = 1;
    }
    Length = WithinContentLength(Response, Length);
    if (!PlvHttpResponse_CheckBlock(Response, Length))
        return BLOCK_TOO_LARGE;
    if (Response->BodyLimit != 0) {
        ULONGLONG Declared = 0;
        if ((ContentLengthOf(Response->Headers, &Declared) > 0 && Declared > Response->BodyLimit) ||
            StoredLength(Response->Body) + Length > Response->BodyLimit) {
            PlvLog_Printf(TRACE_TRANSPORT, 1, "Reply refused: body beyond %d bytes", Response->BodyLimit);
            return E_FAIL;
        }
    }
    return ResponseBody_Put(Response->Body, Length > 0 ? Bytes : (const UCHAR*)"", Length);
}

void ReadConnectionFields(HttpHeaderSet* Set)
{
    const AString* Value = NULL;
    if (HeaderSet_Get(Set, "Connection", &Value, NULL) != 0 || Value->Length == 0) {
        Value = NULL;
        if (HeaderSet_Get(Set, "Proxy-Connection", &Value, NULL) != 0 || Value->Length == 0)
            return;
    }
    if (AnsiStr_EqualStr(Value, "close", TRUE))
        Set->CloseAfter = 1;
    else if (AnsiStr_EqualStr(Value, "keep-alive", TRUE))
        Set->CloseAfter = 0;
}

BOOLEAN RangeDataComplete(PlvHttpResponse* Response)
{
    if (!PlvHttpResponse_GetMultipartBoundary(Response) || Response->MultipartBoundary.Length == 0)
        return FALSE;
    HttpRangeInfo Range{};
    if (PlvHttpResponse_ExtractRangeData(Response, NULL, 0, &Range) != STATUS_SUCCESS)
        return FALSE;
    // A part whose headers have not arrived announces no size yet.
    return Range.Count > 0 && Range.DataSize >= Range.Count;
}

}  // namespace

HRESULT PlvHttpResponse_GetBodyRecord(PlvHttpResponse* Response, HttpBody** Body)
{
    if (Body != NULL)
        *Body = NULL;
    if (Response == NULL || Body == NULL)
        return E_POINTER;
    if (Response->Body == NULL && (Response->Body = ResponseBody_New()) == NULL)
        return PLV_E_NO_MEMORY;
    HttpObject_AddRef(Response->Body);
    *Body = Response->Body;
    return 0;
}

void PlvHttpResponse_SetBodySink(PlvHttpResponse* Response, HANDLE File)
{
    if (Response != NULL)
        Response->FileSink = File;
}

HRESULT PlvHttpResponse_ProcessReceived(PlvHttpResponse* Response, PCVOID Bytes, ULONG Length)
{
    if (Response == NULL)
        return E_POINTER;
    if (Bytes == NULL && Length > 0)
        return E_INVALIDARG;
    const UCHAR* Data = Length > 0 ? (const UCHAR*)Bytes : (const UCHAR*)"";
    const UCHAR* Block = Data;
    for (;;) {
        if (Response->Headers == NULL && (Response->Headers = ResponseHeaders_New()) == NULL)
            return PLV_E_NO_MEMORY;
        HttpHeaderSet* Set = Response->Headers;
        BOOLEAN WasComplete = Set->Complete;
        ULONG Consumed = 0;
        HRESULT Result = ResponseHeaders_Accumulate(Set, Data, Length, &Consumed);
        if (Result < 0)
            return Result;
        if (!WasComplete && Set->Complete) {
            if (Set->StatusCode == 100) {
                // An interim answer: the real response follows, in this
                // block or a later one.
                PlvLog_Text(TRACE_TRANSPORT, 1, "100 Continue received");
                EmptyHeaderSet(Set);
                if (Result != 1)
                    return 0;
                Data += Consumed;
                Length -= Consumed;
                continue;
            }
            ULONGLONG ContentLength;
            if (ContentLengthOf(Set, &ContentLength) < 0) {
                PlvLog_Printf(TRACE_TRANSPORT, 1, "Reply refused: malformed Content-Length (Status=%d)",
                              Set->StatusCode);
                return E_FAIL;
            }
        }
        if (Result == 0) {
            if (Set->Complete && Set->StatusCode == 417)
                PlvLog_Text(TRACE_TRANSPORT, 1, "417 Expectation Failed received");
            else if (Set->Complete && Set->StatusCode == 407)
                ReadProxyConnection(Set);
            return 0;
        }
        Result = TakeBody(Response, Data + Consumed, Length - Consumed, Block, (ULONG)(Data + Length - Block));
        if (Result >= 0 && Response->BodyReader != NULL)
            Response->BodyReader->Arrived(Response->BodyReader, Response);
        return Result;
    }
}

PUCHAR PlvHttpResponse_BodyRoom(PlvHttpResponse* Response, PULONG Room)
{
    if (Response == NULL || !Response->BodyReady || Response->Body == NULL || Response->Body->Chunked ||
        Response->Body->Stream == NULL)
        return NULL;
    ULONG Length = WithinContentLength(Response, *Room);
    if (Length == 0)
        return NULL;
    PUCHAR At = DataStream_PrefetchRoom(Response->Body->Stream, &Length);
    if (At != NULL)
        *Room = Length;
    return At;
}

ULONG PlvHttpResponse_IsComplete(PlvHttpResponse* Response)
{
    if (Response == NULL || Response->Headers == NULL || !Response->Headers->Complete)
        return 0;
    HttpHeaderSet* Set = Response->Headers;
    HttpBody* Body = Response->Body;
    BOOLEAN Chunked = Set->Chunked || FieldEquals(Set, "Transfer-Encoding", "chunked");
    if (Chunked && Body != NULL && Body->ChunkState.Done)
        return 1;
    if (Set->StatusCode == 100) {
        Set->Got100 = 1;
        return 1;
    }
    if (Set->StatusCode == 417) {
        Set->Got417 = 1;
        return 1;
    }
    if (Set->StatusCode == 204)
        return 1;
    ReadConnectionFields(Set);
    ULONGLONG ContentLength;
    LONG HasLength = ContentLengthOf(Set, &ContentLength);
    if (HasLength < 0)
        return 0;
    // A chunked body ends with its last chunk, whatever a length says.
    if (HasLength > 0 && !Chunked) {
        if (Body == NULL)
            return ContentLength == 0 ? 1 : 0;
        if (StoredLength(Body) >= ContentLength)
            return 1;
    }
    const AString* Type = NULL;
    if (Chunked || !PlvTransport_Has(PLV_TRANSPORT_XML_REPLY_END) ||
        HeaderSet_Get(Set, "Content-Type", &Type, NULL) != 0)
        return 0;
    if (StartsWith(Type, "text/xml") || AnsiStr_EqualStr(Type, "application/xml", FALSE))
        return HttpBody_FindClosingElement(Body, "multistatus") >= 0 ? 1 : 0;
    if (StartsWith(Type, "multipart/x-byteranges"))
        return RangeDataComplete(Response) ? 1 : 0;
    return 0;
}

BOOLEAN PlvHttpResponse_CheckBlock(PlvHttpResponse* Response, ULONG BlockLength)
{
    if (Response == NULL || Response->CacheCapacity == 0)
        return TRUE;
    ULONGLONG Current = StoredLength(Response->Body);
    ULONGLONG NewTotal = Current + BlockLength;
    ULONGLONG Capacity = Response->CacheCapacity;
    if (NewTotal < Capacity || NewTotal - Capacity < BLOCK_CHECK_SLACK)
        return TRUE;
    LONG Status = Response->Headers != NULL ? Response->Headers->StatusCode : 0;
    SysLog_WriteEntry(EVENT_CATEGORY, PLVMSG_HTTP_DATA_CORRUPTION, (ULONG)Status, BLOCK_CHECK_STATUS, 0, 0, 0, 0,
                      &NewTotal, sizeof(NewTotal), NULL);
    PlvLog_Printf(TRACE_TRANSPORT, 1,
                  "DETECTED POSSIBLY CORRUPTED RESPONSE: NewBlock=%d, CurBytes=%I64d, NewBytes=%I64d, BufferSize=%I64d)",
                  BlockLength, Current, NewTotal, Capacity);
    return FALSE;
}

HRESULT ResponseBody_Put(HttpBody* Body, PCVOID Bytes, ULONG Length)
{
    if (Body == NULL)
        return E_POINTER;
    if (Bytes == NULL && Length > 0)
        return E_INVALIDARG;
    if (Body->Stream == NULL && (Body->Stream = DataStream_New()) == NULL)
        return PLV_E_NO_MEMORY;
    DataStream* Stream = Body->Stream;
    if (!Body->Chunked)
        return Length == 0 ? 0 : DataStream_Put(Stream, Bytes, Length);
    if (Stream->FileSink == NULL && Stream->PrefetchSink == NULL)
        return Chunked_Decode(&Body->ChunkState, Bytes != NULL ? Bytes : "", Length, &Stream->Buffer);
    // A sink takes the decoded bytes, not the framing.
    ByteBuffer Decoded;
    ByteBuffer_Init(&Decoded, 0);
    HRESULT Result = Chunked_Decode(&Body->ChunkState, Bytes != NULL ? Bytes : "", Length, &Decoded);
    if (Result >= 0 && Decoded.Used > 0) {
        HRESULT Written = DataStream_Write(Stream, Decoded.Data, Decoded.Used, NULL);
        if (Written != 0)
            Result = Written;
    }
    ByteBuffer_Free(&Decoded);
    return Result;
}

void PlvHttpResponse_ResetForConnectionRetry(PlvHttpResponse* Response)
{
    if (Response == NULL)
        return;
    PlvLog_Text(TRACE_TRANSPORT, 1, "PlvHttpResponse_ResetForConnectionRetry");
    if (Response->FileSink != NULL) {
        Filesys_SetPosition(Response->FileSink, 0);
        IO_STATUS_BLOCK Iosb;
        FILE_END_OF_FILE_INFORMATION EndOfFile{};
        ZwSetInformationFile(Response->FileSink, &Iosb, &EndOfFile, sizeof(EndOfFile), FileEndOfFileInformation);
    } else if (Response->CacheSink != NULL && PlvDevice != NULL) {
        PlvDeviceState* State = PlvDevice;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        if (ReadCache_IsEntryLive(State, Response->CacheSink)) {
            Response->CacheSink->Downloaded = 0;
            Response->CacheSink->StateFlags &= ~PREFETCH_STATE_HTTP_MASK;
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
    ResponseHeaders_Release(Response->Headers);
    Response->Headers = NULL;
    ResponseBody_Release(Response->Body);
    Response->Body = NULL;
    Response->BodyReady = 0;
    if (Response->BodyReader != NULL)
        Response->BodyReader->Restart(Response->BodyReader);
    AString_Free(&Response->MultipartBoundary);
    AString_Free(&Response->RangePartHeaders);
}

BOOLEAN PlvHttpResponse_EndsAtClose(PlvHttpResponse* Response)
{
    HttpHeaderSet* Headers = Response->Headers;
    if (Headers == NULL || !Headers->Complete || Headers->Chunked)
        return FALSE;
    const AString* Length = NULL;
    return HeaderSet_Get(Headers, "Content-Length", &Length, NULL) != 0 || Length == NULL || Length->Length == 0;
}
