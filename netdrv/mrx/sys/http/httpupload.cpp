// The file part of an upload body: a whole local file, a file that an
// application is still writing (one block at a time through the job), or
// the numbered block files the write path leaves for the job. Each sender
// ends with the body's closing part.
#include "textutil.h"
#include "plvhttpclient.h"

#include "fshelp.h"
#include "logname.h"
#include "settings.h"
#include "trace.h"
#include "uploadjob.h"

namespace {

constexpr ULONG FileBlockBytes = 65536;

LONGLONG ElapsedMs(LONGLONG Since) { return (Time_Now() - Since) / 10000; }

BOOLEAN SendAll(HttpClientSocket* Connection, PCVOID Data, ULONG Length)
{
    if (Length == 0)
        return TRUE;
    return HttpSocket_Send(Connection, Data, Length) == (LONG)Length;
}

BOOLEAN SendClosing(HttpClientSocket* Connection, HttpUploadBody* Upload)
{
    if (!SendAll(Connection, Upload->Closing.Buffer, Upload->Closing.Length))
        return FALSE;
    Upload->TotalSent += Upload->Closing.Length;
    return TRUE;
}

void TraceContentSent(HttpUploadBody* Upload, LONGLONG Start)
{
    PlvLog_Printf(TRACE_TRANSPORT, 1, "SENT CONTENT DATA: %I64dms; %I64dB actual (%ldB nominal)\n", ElapsedMs(Start),
                  Upload->TotalSent, (ULONG)Upload->TotalLength);
}

// Waits for the writer's next signal, at most FileBlockTransferTimeout:
// TRUE for BlockReady, FALSE for Kill or the time-out.
BOOLEAN WaitForBlock(UPLOADTHREADPARAMS* Job)
{
    PlvLog_Printf(TRACE_TRANSPORT, 1, "WAITING FOR FILE BLOCK\n");
    PVOID Objects[2] = {&Job->Kill, &Job->BlockReady};
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = PlvFileBlockTransferTimeout;
    NTSTATUS Wait = KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, &Timeout, NULL);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "WaitStatus=0x%X; JobStatus=%d\n", Wait, UploadJob_Status(Job));
    return Wait == STATUS_WAIT_1;
}

void Abort(HttpClientSocket* Connection, UPLOADTHREADPARAMS* Job)
{
    Job->NtStatus = STATUS_REQUEST_ABORTED;
    Connection->LastError = WSAECONNABORTED;
}

// A block the writer made ready meanwhile stays ready.
void StartStreaming(UPLOADTHREADPARAMS* Job)
{
    LONG Next = Job->EndOfFile > 0 ? (LONG)UPLOAD_JOB_WAITING : (LONG)UPLOAD_JOB_END_OF_FILE;
    for (LONG Now = UploadJob_Status(Job); Now != (LONG)UPLOAD_JOB_BLOCK_READY;) {
        LONG Seen = InterlockedCompareExchange(&Job->JobStatus, Next, Now);
        if (Seen == Now)
            break;
        Now = Seen;
    }
}

// Sends one block file in pieces of the connection's buffer; the status
// the job takes, 0 on success.
NTSTATUS SendBlockFile(HttpClientSocket* Connection, HttpUploadBody* Upload, UPLOADTHREADPARAMS* Job, HANDLE File,
                       ULONG Number)
{
    PUCHAR Buffer = ByteBuffer_SetLength(&Connection->Buffer, FileBlockBytes);
    if (Buffer == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG Piece = 1;; Piece++) {
        ULONG Read = 0;
        if (!Filesys_Read(File, NULL, Buffer, FileBlockBytes, &Read))
            return PlvGetLastStatus() == STATUS_END_OF_FILE ? STATUS_SUCCESS : STATUS_DATA_ERROR;
        if (Read == 0)
            return STATUS_SUCCESS;
        PlvLog_Printf(TRACE_TRANSPORT, 1, "SYNC SENDING FILE BLOCK %d-%d @ %08I64X-%08I64X\n", Number, Piece,
                      Job->BytesSent, Job->BytesSent + Read);
        if (!SendAll(Connection, Buffer, Read)) {
            PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendBufferedFile failed to send file data\n");
            return STATUS_NET_WRITE_FAULT;
        }
        Upload->TotalSent += Read;
        Job->BytesSent += Read;
        PlvLog_Printf(TRACE_TRANSPORT, 1,
                      "HttpClientSocket_SeqSendBufferedFile sent %X bytes (total %I64X); JobStatus=%d\n", Read,
                      Job->BytesSent, UploadJob_Status(Job));
        if (Read < FileBlockBytes)
            return STATUS_SUCCESS;
    }
}

}

BOOLEAN UploadJob_BlockFilePath(UPLOADTHREADPARAMS* Job, ULONG Number, UString* Path)
{
    CHAR Suffix[16];
    if (!NT_SUCCESS(RtlStringCbPrintfA(Suffix, sizeof Suffix, "%u.blk", Number)))
        return FALSE;
    AString_Init(Path);
    if (!UString_AssignUniStr(Path, &Job->BlockPathPrefix) || !UString_AppendAnsi(Path, Suffix, -1)) {
        AString_Free(Path);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN HttpClientSocket_SendFile(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpUploadBody* Upload = Request->UploadBody;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_SendFile Start\n");
    if (Upload == NULL || Upload->File == NULL)
        return FALSE;
    LONGLONG Start = Time_Now();
    PUCHAR Buffer = ByteBuffer_SetLength(&Connection->Buffer, FileBlockBytes);
    if (Buffer == NULL)
        return FALSE;
    // Exactly the announced size goes out: bytes the file gained since the
    // length was computed would run into the closing part.
    for (ULONG Block = 1; Upload->FileSent < Upload->FileSize; Block++) {
        LONGLONG Left = Upload->FileSize - Upload->FileSent;
        ULONG Want = Left < (LONGLONG)FileBlockBytes ? (ULONG)Left : FileBlockBytes;
        LARGE_INTEGER Offset;
        Offset.QuadPart = Upload->FileSent;
        ULONG Read = 0;
        if (!Filesys_Read(Upload->File, &Offset, Buffer, Want, &Read) || Read == 0)
            break;
        PlvLog_Printf(TRACE_TRANSPORT, 1, "SENDING FILE BLOCK %d @ %08I64X\n", Block, Upload->FileSent);
        LONG Sent = HttpSocket_Send(Connection, Buffer, Read);
        if (Sent < 0) {
            PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SendFile failed\n");
            return FALSE;
        }
        // The next read starts behind the bytes that went out.
        if ((ULONG)Sent < Read)
            PlvLog_Printf(TRACE_TRANSPORT, 1, "REWINDING %d\n", Read - (ULONG)Sent);
        Upload->FileSent += Sent;
        Upload->TotalSent += (ULONG)Sent;
    }
    PlvLog_Printf(TRACE_TRANSPORT, 1, "SENT FILE: %I64d actual (%ld nominal)\n", Upload->FileSent,
                  (ULONG)Upload->FileSize);
    // A file that shrank cannot fill the length the headers announced.
    if (Upload->FileSent != Upload->FileSize || !SendClosing(Connection, Upload)) {
        PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SendFile failed to complete\n");
        return FALSE;
    }
    TraceContentSent(Upload, Start);
    return TRUE;
}

BOOLEAN HttpClientSocket_SeqSendFile(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpUploadBody* Upload = Request->UploadBody;
    UPLOADTHREADPARAMS* Job = Upload->Job;
    LONGLONG Start = Time_Now();
    BOOLEAN Result = FALSE;
    UploadJob_SetSocket(Job, Connection->Socket);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_SeqSendFile Start: JobStatus=%d, EndOfFile=%I64d\n",
                  UploadJob_Status(Job), Job->EndOfFile);
    StartStreaming(Job);

    while (UploadJob_Status(Job) < (LONG)UPLOAD_JOB_END_OF_FILE) {
        if (!WaitForBlock(Job)) {
            Abort(Connection, Job);
            KeSetEvent(&Job->Done, IO_NO_INCREMENT, FALSE);
            break;
        }
        // A writer whose wait timed out takes its block back the same way.
        if (InterlockedCompareExchange(&Job->JobStatus, (LONG)UPLOAD_JOB_SENDING, (LONG)UPLOAD_JOB_BLOCK_READY) !=
            (LONG)UPLOAD_JOB_BLOCK_READY)
            continue;
        ULONG Length = Job->BlockLength;
        PlvLog_Printf(TRACE_TRANSPORT, 1, "SYNC SENDING FILE BLOCK %d @ %08I64X-%08I64X\n", Job->BlocksSent + 1,
                      Job->BytesSent, Job->BytesSent + Length);
        if (!SendAll(Connection, Job->BlockAddress, Length)) {
            PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendFile failed to send file data\n");
            Job->NtStatus = STATUS_NET_WRITE_FAULT;
        } else {
            Upload->TotalSent += Length;
            Job->BytesSent += Length;
            InterlockedIncrement(&Job->BlocksSent);
            UploadJob_SetStatus(Job, Job->BytesSent < Job->EndOfFile ? UPLOAD_JOB_WAITING : UPLOAD_JOB_END_OF_FILE);
            PlvLog_Printf(TRACE_TRANSPORT, 1,
                          "HttpClientSocket_SeqSendFile sent %X bytes (total %I64X); JobStatus=%d\n", Length,
                          Job->BytesSent, UploadJob_Status(Job));
        }
        KeSetEvent(&Job->Done, IO_NO_INCREMENT, FALSE);
        if (Job->NtStatus != STATUS_SUCCESS) {
            PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendFile failed to complete a block send\n");
            break;
        }
    }

    if (Job->NtStatus == STATUS_SUCCESS &&
        (UploadJob_Status(Job) == (LONG)UPLOAD_JOB_END_OF_FILE || UploadJob_Status(Job) == (LONG)UPLOAD_JOB_CLOSING)) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "SYNC SENT FILE: %I64d actual (%ld nominal)\n", Job->BytesSent,
                      (ULONG)Upload->FileSize);
        // The writer's close: it marks the job as closing and signals BlockReady.
        if (!WaitForBlock(Job)) {
            Job->NtStatus = STATUS_REQUEST_ABORTED;
        } else {
            UploadJob_SetStatus(Job, UPLOAD_JOB_CLOSING);
            if (!SendClosing(Connection, Upload)) {
                Job->NtStatus = STATUS_NET_WRITE_FAULT;
                PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendFile failed to send eof\n");
            } else {
                TraceContentSent(Upload, Start);
                UploadJob_SetStatus(Job, UPLOAD_JOB_COMPLETE);
                Result = TRUE;
            }
            KeSetEvent(&Job->Done, IO_NO_INCREMENT, FALSE);
        }
    }
    UploadJob_SetSocket(Job, INVALID_SOCKET);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_SeqSendFile Stop: RES=%d\n", (ULONG)Result);
    return Result;
}

BOOLEAN HttpClientSocket_SeqSendBufferedFile(HttpClientSocket* Connection, PlvHttpRequest* Request)
{
    HttpUploadBody* Upload = Request->UploadBody;
    UPLOADTHREADPARAMS* Job = Upload->Job;
    LONGLONG Start = Time_Now();
    BOOLEAN Result = FALSE;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_SeqSendBufferedFile Start: JobStatus=%d, EndOfFile=%I64d\n",
                  UploadJob_Status(Job), Job->EndOfFile);
    StartStreaming(Job);

    while (UploadJob_Status(Job) < (LONG)UPLOAD_JOB_END_OF_FILE && Job->NtStatus == STATUS_SUCCESS) {
        if (Job->BlocksSent >= __atomic_load_n(&Job->BlocksWritten, __ATOMIC_ACQUIRE)) {
            if (!WaitForBlock(Job)) {
                Abort(Connection, Job);
                break;
            }
            if (UploadJob_Status(Job) == (LONG)UPLOAD_JOB_END_OF_FILE) {
                KeSetEvent(&Job->Done, IO_NO_INCREMENT, FALSE);
                break;
            }
            if (UploadJob_Status(Job) < (LONG)UPLOAD_JOB_WAITING) {
                Job->NtStatus = STATUS_INTERNAL_ERROR;
                break;
            }
            if (Job->BlocksSent >= __atomic_load_n(&Job->BlocksWritten, __ATOMIC_ACQUIRE)) {
                PlvLog_Printf(TRACE_TRANSPORT, 1,
                              "Continue to wait. New block has not been buffered yet: CurrentBlockNumber=%d\n",
                              Job->CurrentBlockNumber);
                continue;
            }
        } else {
            LARGE_INTEGER Poll;
            Poll.QuadPart = 0;
            NTSTATUS Wait = KeWaitForSingleObject(&Job->Kill, Executive, KernelMode, FALSE, &Poll);
            if (Wait != STATUS_TIMEOUT) {
                PlvLog_Printf(TRACE_TRANSPORT, 1, "KeWaitForSingleObject returned (Status=%s (%X))\n",
                              Log_NtStatusName(Wait), Wait);
                Abort(Connection, Job);
                break;
            }
        }

        ULONG Number = (ULONG)Job->BlocksSent + 1;
        UString Path;
        HANDLE File = NULL;
        if (UploadJob_BlockFilePath(Job, Number, &Path)) {
            File = Filesys_Open(Path.Buffer, FSOPEN_READ);
            if (File == NULL)
                AString_Free(&Path);
        }
        if (File == NULL) {
            Job->NtStatus = STATUS_INTERNAL_ERROR;
            break;
        }
        UploadJob_SetStatus(Job, UPLOAD_JOB_SENDING);
        NTSTATUS Status = SendBlockFile(Connection, Upload, Job, File, Number);
        if (Status != STATUS_SUCCESS)
            Job->NtStatus = Status;
        Filesys_Close(File);
        if ((PlvSequentialWriteOptions & PLV_SEQWRITE_KEEP_BLOCK_FILES) == 0)
            Filesys_DeleteFile(Path.Buffer);
        AString_Free(&Path);
        if (Job->NtStatus != STATUS_SUCCESS) {
            PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendBufferedFile failed to complete\n");
            break;
        }
        InterlockedIncrement(&Job->BlocksSent);
        if (Job->BytesSent >= Job->EndOfFile) {
            UploadJob_SetStatus(Job, UPLOAD_JOB_END_OF_FILE);
            break;
        }
        UploadJob_SetStatus(Job, UPLOAD_JOB_WAITING);
    }

    if (Job->NtStatus == STATUS_SUCCESS && UploadJob_Status(Job) == (LONG)UPLOAD_JOB_END_OF_FILE) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "SYNC SENT FILE: %I64d actual (%ld nominal)\n", Job->BytesSent,
                      (ULONG)Upload->FileSize);
        UploadJob_SetStatus(Job, UPLOAD_JOB_CLOSING);
        if (!SendClosing(Connection, Upload)) {
            Job->NtStatus = STATUS_NET_WRITE_FAULT;
            PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendBufferedFile failed to complete\n");
        } else {
            TraceContentSent(Upload, Start);
            UploadJob_SetStatus(Job, UPLOAD_JOB_COMPLETE);
            Result = TRUE;
        }
    }
    KeSetEvent(&Job->Done, IO_NO_INCREMENT, FALSE);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_SeqSendBufferedFile Stop: RES=%d\n", (ULONG)Result);
    return Result;
}

namespace {

// Room before a chunk's data for its size line, and after it for its CR LF.
constexpr ULONG ChunkHeadBytes = 16;
constexpr ULONG WorkFileChunkBytes = 1024 * 1024;

// One chunk of Length bytes whose data lies at Buffer + ChunkHeadBytes, with
// room for the CR LF behind it: the size line goes in front and all of it
// out in one send.
BOOLEAN SendChunkInPlace(HttpClientSocket* Connection, PUCHAR Buffer, ULONG Length)
{
    CHAR Line[ChunkHeadBytes];
    if (!NT_SUCCESS(RtlStringCbPrintfA(Line, sizeof Line, "%X\r\n", Length)))
        return FALSE;
    ULONG LineLength = Str_Length(Line);
    PUCHAR Start = Buffer + ChunkHeadBytes - LineLength;
    RtlCopyMemory(Start, Line, LineLength);
    Buffer[ChunkHeadBytes + Length] = '\r';
    Buffer[ChunkHeadBytes + Length + 1] = '\n';
    return SendAll(Connection, Start, LineLength + Length + 2);
}

// A chunk of bytes that lie elsewhere (the metadata, the closing part).
BOOLEAN SendChunk(HttpClientSocket* Connection, PUCHAR Buffer, PCVOID Data, ULONG Length)
{
    for (ULONG Done = 0; Done < Length;) {
        ULONG Piece = Length - Done < WorkFileChunkBytes ? Length - Done : WorkFileChunkBytes;
        RtlCopyMemory(Buffer + ChunkHeadBytes, (const UCHAR*)Data + Done, Piece);
        if (!SendChunkInPlace(Connection, Buffer, Piece))
            return FALSE;
        Done += Piece;
    }
    return TRUE;
}

// How long bytes short of a chunk wait for the next write before they go
// out as they are (relative, 100 ns units): a program writing in order
// writes again well within it, and the server never waits long for them.
constexpr LONGLONG HoldBackTime = -250LL * 10000;

enum class WriteWait { Published, Quiet, Ended };

// Waits for the writer's next publication or the close: Ended on Kill or
// when nothing came within FileBlockTransferTimeout; Quiet when Holding
// (bytes short of a chunk wait) and nothing came within HoldBackTime.
WriteWait WaitForWrites(UPLOADTHREADPARAMS* Job, BOOLEAN Holding)
{
    PVOID Objects[2] = {&Job->Kill, &Job->BlockReady};
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = Holding ? HoldBackTime : PlvFileBlockTransferTimeout;
    NTSTATUS Wait = KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, &Timeout, NULL);
    if (Wait == STATUS_WAIT_1)
        return WriteWait::Published;
    return Wait == STATUS_TIMEOUT && Holding ? WriteWait::Quiet : WriteWait::Ended;
}

// The body ends unfinished by the sender's own decision, not the network's:
// the server stores nothing, and the close uploads as without a stream.
BOOLEAN EndBodyHere(UPLOADTHREADPARAMS* Job)
{
    UploadJob_AddFlags(Job, UPLOAD_JOB_SPOILED);
    return FALSE;
}

}

BOOLEAN HttpClientSocket_SeqSendWorkFile(HttpClientSocket* Connection, PlvHttpRequest* Request, PCVOID Metadata,
                                         ULONG MetadataLength)
{
    HttpUploadBody* Upload = Request->UploadBody;
    UPLOADTHREADPARAMS* Job = Upload->Job;
    LONGLONG Start = Time_Now();
    PUCHAR Buffer = ByteBuffer_SetLength(&Connection->Buffer, ChunkHeadBytes + WorkFileChunkBytes + 2);
    if (Buffer == NULL || Upload->File == NULL)
        return EndBodyHere(Job);
    UploadJob_AddFlags(Job, UPLOAD_JOB_BODY_STARTED);
    PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_SeqSendWorkFile Start: JobStatus=%d\n", UploadJob_Status(Job));
    if (!SendChunk(Connection, Buffer, Metadata, MetadataLength))
        return FALSE;
    Upload->TotalSent = MetadataLength;
    // A submission made again (a re-login) sends the file from its start:
    // the work file still holds every byte.
    LONGLONG Sent = 0;
    BOOLEAN Flush = FALSE;
    for (;;) {
        // The status before the bytes: once the close set the size, every
        // byte was published before it, so none is missed below.
        BOOLEAN Closing = UploadJob_Status(Job) >= (LONG)UPLOAD_JOB_END_OF_FILE;
        LONGLONG Published = __atomic_load_n(&Job->BytesDelivered, __ATOMIC_ACQUIRE);
        // Whole chunks while the writes go on: a write's short remainder
        // waits for the next write instead of costing a send of its own.
        if (Sent < Published && (Closing || Flush || Published - Sent >= (LONGLONG)WorkFileChunkBytes)) {
            LONGLONG Left = Published - Sent;
            ULONG Want = Left < (LONGLONG)WorkFileChunkBytes ? (ULONG)Left : WorkFileChunkBytes;
            LARGE_INTEGER Offset;
            Offset.QuadPart = Sent;
            ULONG Read = 0;
            if (!Filesys_Read(Upload->File, &Offset, Buffer + ChunkHeadBytes, Want, &Read) || Read == 0) {
                PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendWorkFile: work file not read at %I64X\n",
                              Sent);
                return EndBodyHere(Job);
            }
            if (!SendChunkInPlace(Connection, Buffer, Read)) {
                PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendWorkFile failed to send file data\n");
                return FALSE;
            }
            Sent += Read;
            Flush = Flush && Sent < Published;
            Upload->FileSent = Sent;
            Upload->TotalSent += Read;
            continue;
        }
        if (Closing)
            break;
        WriteWait Wait = WaitForWrites(Job, Sent < Published);
        Flush = Wait == WriteWait::Quiet;
        if (Wait == WriteWait::Ended) {
            PlvLog_Printf(TRACE_TRANSPORT, 1, "HttpClientSocket_SeqSendWorkFile: killed at %I64X\n", Sent);
            Connection->LastError = WSAECONNABORTED;
            return EndBodyHere(Job);
        }
    }
    if (Sent != Job->EndOfFile || KeReadStateEvent(&Job->Kill) != 0 ||
        !UploadJob_DecideBodyEnd(Job, UPLOAD_BODY_ENDING)) {
        PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendWorkFile: %I64X sent of %I64X\n", Sent,
                      Job->EndOfFile);
        return EndBodyHere(Job);
    }
    static const char LastChunk[] = "0\r\n\r\n";
    if (!SendChunk(Connection, Buffer, Upload->Closing.Buffer, Upload->Closing.Length) ||
        !SendAll(Connection, LastChunk, sizeof LastChunk - 1)) {
        PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpClientSocket_SeqSendWorkFile failed to send eof\n");
        return FALSE;
    }
    Upload->TotalSent += Upload->Closing.Length;
    // The whole body is out: whatever the reply, the server may hold it.
    __atomic_store_n(&Job->BytesSent, Sent, __ATOMIC_RELEASE);
    TraceContentSent(Upload, Start);
    return TRUE;
}
