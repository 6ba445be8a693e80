// Starting or joining a file's prefetch, its download thread, and the
// readers' wait for their range.
#include "streamprefetch.h"

#include "contentops.h"
#include "devstate.h"
#include "fshelp.h"
#include "logname.h"
#include "mapsession.h"
#include "openfile.h"
#include "pool.h"
#include "readcache.h"
#include "reloginwrap.h"
#include "sessioncopy.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

namespace {

constexpr ULONG TracePrefetch = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;
// The temporary file is written in blocks of this size.
constexpr ULONG SaveBlock = 0x100000;
// A file larger than the prefetch limit streams into its temporary file
// through a ring of slots of this size, as many as the limit holds up to
// StreamSlots: readers close behind the download find their bytes there.
constexpr ULONG StreamWindow = 4 * 0x100000;
constexpr ULONG StreamSlots = 8;

// Processes whose reads never start a prefetch: the driver's own programs,
// the shell and the command prompt only look at files.
const WCHAR* const ExcludedImages[] = {u"plvdrive.exe", u"plvk2u.exe", u"explorer.exe", u"cmd.exe"};

BOOLEAN IsExcludedProcess(const PlvFobxExtension* Open)
{
    for (const WCHAR* Image : ExcludedImages) {
        if (WStr_CompareN(Open->ImageName, Image, PLV_OPEN_IMAGE_CHARS, TRUE) == 0)
            return TRUE;
    }
    return FALSE;
}

LONGLONG Now()
{
    LARGE_INTEGER Time;
    KeQuerySystemTime(&Time);
    return Time.QuadPart;
}

// The record holds the open's version: not older, of the same size, of an
// ETag that may serve it.
BOOLEAN IsVersionOf(const PlvRangeMap* Map, const PlvFobxExtension* Open)
{
    return Map->WriteTime >= Open->BasicInfo.LastWriteTime.QuadPart &&
           Map->FileSize == Open->StandardInfo.EndOfFile.QuadPart &&
           PlvVersion_MayServe(Map->Prefetch.ETag, Open->ETag);
}

// Unlinks every record of the file: the new prefetch replaces them.
void DropFileRecords(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb)
{
    for (;;) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
        if (Map != NULL)
            PlvRangeMap_UnlinkLocked(Map);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Map == NULL)
            return;
        PlvRangeMap_Discard(State, Map);
    }
}

// Makes room for Size more buffer bytes and counts them. The caller holds
// PlvGlobalLock.
NTSTATUS ReserveLocked(PlvDeviceState* State, ULONGLONG Size)
{
    ULONGLONG Limit = State->PrefetchSize;
    while (Limit != 0 && State->PrefetchBytes + Size > Limit) {
        ULONGLONG Freed = 0;
        if (PlvFileReadSLSPrefetch_EvictOne(State, &Freed) != STATUS_SUCCESS)
            return STATUS_BUFFER_TOO_SMALL;
    }
    State->PrefetchBytes += Size;
    return STATUS_SUCCESS;
}

void Unreserve(PlvDeviceState* State, ULONGLONG Size)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    State->PrefetchBytes = State->PrefetchBytes > Size ? State->PrefetchBytes - Size : 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

// Writes the whole buffer as the temporary file; the stream follows. The
// buffer goes to the RAM read cache: a second copy in the system's cache
// would only push other pages out.
BOOLEAN SaveBuffer(PlvRangeMap* Map)
{
    const PlvPrefetch* Prefetch = &Map->Prefetch;
    Filesys_DeleteFile(Map->TempPath);
    HANDLE File = Filesys_Open(Map->TempPath, FSOPEN_REPLACE_UNCACHED);
    if (File == NULL)
        return FALSE;
    BOOLEAN Done = TRUE;
    for (LONGLONG At = 0; Done && At < Prefetch->FileSize; At += SaveBlock) {
        LONGLONG Left = Prefetch->FileSize - At;
        ULONG Count = Left < SaveBlock ? (ULONG)Left : SaveBlock;
        ULONG Written = 0;
        Done = Filesys_Write(File, Prefetch->Buffer + At, Count, &Written) && Written == Count;
    }
    Filesys_Close(File);
    return Done;
}

// A new, empty temporary file for a windowed download and the writer that
// appends the window's halves to it; readers may open it beside the
// download.
NTSTATUS StartStream(PlvDeviceState* State, PlvRangeMap* Map)
{
    NTSTATUS Status = Filesys_DeleteFile(Map->TempPath);
    if (Status != STATUS_SUCCESS && Status != STATUS_OBJECT_NAME_NOT_FOUND)
        return Status;
    // A file larger than the memory limit would only push other pages out
    // of the system's cache; readers behind the window read it from disk.
    HANDLE File = Filesys_Open(Map->TempPath, FSOPEN_APPEND_UNCACHED);
    if (File == NULL)
        return PlvGetLastStatus();
    // A file made again at the name in between would have the download
    // appended after its bytes.
    LONGLONG Size = -1;
    if (!Filesys_QueryFileSize(Map->TempPath, &Size) || Size != 0) {
        Filesys_Close(File);
        return STATUS_SHARING_VIOLATION;
    }
    Status = PlvPrefetchStream_Start(State, &Map->Prefetch, File);
    if (Status != STATUS_SUCCESS)
        Filesys_Close(File);
    return Status;
}

void WorkerThread(PVOID Context)
{
    auto* Worker = static_cast<PlvPrefetchWorker*>(Context);
    PlvDeviceState* State = Worker->State;
    PlvRangeMap* Map = Worker->Map;
    PlvPrefetch* Prefetch = &Map->Prefetch;
    PlvServerOp Op{};
    NTSTATUS Status = STATUS_UNSUCCESSFUL;
    BOOLEAN Windowed = Prefetch->WindowSize != 0;
    BOOLEAN Saved;

    PlvLog_Printf(TracePrefetch, 1, "PlvFileReadSLSPrefetchDownload_WorkerThread Start: LVHandle=%S", Map->Handle);
    NTSTATUS Opened = Windowed ? StartStream(State, Map) : STATUS_SUCCESS;
    if (Opened != STATUS_SUCCESS)
        Status = Opened;
    else if (PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, Worker->Session, Map->Handle)) {
        PlvServerOp_SetPrefetch(&Op, Prefetch);
        Status = PlvHttp_NRExDownloadFileWithRelogin(State, Worker->Session, &Op);
        PlvServerOp_FreeStrings(&Op.Result);
    }
    PlvServerOp_Free(&Op);
    PlvPrefetchStream_Finish(Prefetch);

    if (NT_SUCCESS(Status)) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        if (Prefetch->Flags & PLV_PREFETCH_FREED)
            Status = STATUS_CONNECTION_ABORTED;
        // A reply that did not stream into the buffer (another size than the
        // open's) leaves it empty: it is no copy of the file.
        else if (Prefetch->Downloaded != Prefetch->FileSize)
            Status = STATUS_INVALID_NETWORK_RESPONSE;
        else
            Prefetch->Flags |= PLV_PREFETCH_COMPLETE | PLV_PREFETCH_SAVING;
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
    // Once the download has ended the temporary file holds all a window
    // held: the record is then that file's ranges.
    if (Windowed)
        PlvFileReadSLSPrefetch_Free(State, Prefetch);
    if (NT_SUCCESS(Status)) {
        // A window's bytes are in the temporary file already.
        Saved = Windowed || SaveBuffer(Map);
        if (Saved)
            PlvRangeMap_Write(Map);
        ExAcquireFastMutex(&State->PlvGlobalLock);
        Prefetch->Flags |= Saved ? PLV_PREFETCH_SAVED : PLV_PREFETCH_SAVE_FAILED;
        Prefetch->Flags &= ~PLV_PREFETCH_SAVING;
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
    Worker->Download.Status = Status;
    InterlockedExchange(&Worker->Download.Done, 1);
    // Last: every reader still waiting wakes up to the end of the download.
    KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
}

}  // namespace

void PlvPrefetchWorker_Release(PlvDeviceState* State, PlvPrefetchWorker* Worker)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    LONG Left = --Worker->References;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Left == 0)
        Pool_Free(Worker);
}

BOOLEAN PlvFileReadSLSPrefetch_IsCandidate(LONGLONG FileSize)
{
    return FileSize >= PLV_PREFETCH_ALWAYS_SIZE || FileSize > (LONGLONG)PlvFileReadSLSThreshold;
}

NTSTATUS PlvFileReadSLSPrefetch_Prepare(PlvDeviceState* State, const PlvMapSession* Session,
                                        const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                        ULONG Length, PlvRangeMap** Result)
{
    NTSTATUS Status = STATUS_SUCCESS;
    const PlvServerMap* Server;
    PlvRangeMap* Map = NULL;
    PlvRangeMap* Failed = NULL;
    PlvReadCacheKey Key;
    UString TempPath{};
    LONGLONG WriteTime = Open->BasicInfo.LastWriteTime.QuadPart;
    LONGLONG Size = Open->StandardInfo.EndOfFile.QuadPart;
    ULONGLONG BufferSize = ((ULONGLONG)Size + 15) & ~(ULONGLONG)15;
    ULONG WindowSize = 0;
    BOOLEAN Reserved = FALSE;

    *Result = NULL;
    if (Session == NULL || Session->ServerMap == NULL || Size < 0)
        return STATUS_INVALID_PARAMETER;
    Server = Session->ServerMap;
    if (!PlvTransport_IsOn(State, PLV_TRANSPORT_WORK_FILE_READS) || IsExcludedProcess(Open))
        return STATUS_NOT_IMPLEMENTED;
    if (PlvReadCache_KeyFor(Server, Fcb->ObjectHandle, &Key) != STATUS_SUCCESS)
        return STATUS_INVALID_PARAMETER;
    PlvFileReadSLSPrefetch_StopFinished(State, &Server->SysuserId, Server->ServerName, Fcb->ObjectHandle);

    // A record of another version of the file decides nothing: it is
    // replaced below.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Each = PlvRangeMap_FromLink(Link);
        PlvPrefetch* Prefetch = &Each->Prefetch;
        if (!PlvRangeMap_IsFile(Each, &Server->SysuserId, Server->ServerName, Fcb->ObjectHandle) ||
            !IsVersionOf(Each, Open))
            continue;
        if (Prefetch->Buffer != NULL && Prefetch->Download != NULL && Prefetch->Download->Done &&
            Prefetch->Download->Status != STATUS_SUCCESS) {
            PlvRangeMap_UnlinkLocked(Each);
            Failed = Each;
            break;
        }
        if (Prefetch->Buffer != NULL && (Prefetch->Flags & (PLV_PREFETCH_COMPLETE | PLV_PREFETCH_ACTIVE_BITS))) {
            if (Open->ProcessId != Prefetch->StarterProcessId)
                Prefetch->LatestProcessId = Open->ProcessId;
            Prefetch->LastUseTime = Now();
            Prefetch->Opens++;
            PlvRangeMap_Reference(Each);
            *Result = Each;
            Status = PLV_PREFETCH_JOINED;
            break;
        }
        if (Prefetch->Buffer == NULL && PlvRangeList_Covers(Each, Offset, Length)) {
            Status = PLV_PREFETCH_RANGE_MAPPED;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Status != STATUS_SUCCESS)
        return Status;
    if (Failed != NULL) {
        PlvFileReadSLSPrefetch_StopDownload(State, Failed, FALSE);
        PlvRangeMap_Release(State, Failed);
    }
    DropFileRecords(State, Session, Fcb);

    if (State->PrefetchSize != 0 && (ULONGLONG)State->PrefetchSize < BufferSize) {
        // Too large for one buffer: the file streams through a window into
        // its temporary file. A range's length is 32 bits.
        ULONG Slots = State->PrefetchSize / StreamWindow;
        if (Slots < 2 || Size > (LONGLONG)MAXULONG) {
            Status = STATUS_BUFFER_TOO_SMALL;
            goto Exit;
        }
        WindowSize = StreamWindow;
        BufferSize = (ULONGLONG)(Slots < StreamSlots ? Slots : StreamSlots) * StreamWindow;
    }
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Status = ReserveLocked(State, BufferSize);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Status != STATUS_SUCCESS)
        goto Exit;
    Reserved = TRUE;
    if (!PlvRangeMap_BuildTempPath(State, Session, Fcb->ObjectHandle, &TempPath)) {
        Status = STATUS_OBJECT_PATH_NOT_FOUND;
        goto Exit;
    }
    Map = PlvRangeMap_New(TempPath.Buffer, &Server->SysuserId, Server->ServerName, Fcb->ObjectHandle);
    if (Map == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Map->Attributes = Open->BasicInfo.FileAttributes;
    Map->WriteTime = WriteTime;
    Map->FileSize = Size;
    Map->Prefetch.UseCount = 1;

    if (Filesys_CheckSizeAndTime(TempPath.Buffer, WriteTime, Size) == STATUS_SUCCESS) {
        // The temporary file is the whole current file: no download needed.
        Status = PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, 0, (ULONG)Size);
        if (Status != STATUS_SUCCESS)
            goto Exit;
        PlvRangeMap_Append(State, Map);
        Map = NULL;
        Open->RangeMapRefs++;
        Status = STATUS_PENDING;
        goto Exit;
    }
    Map->Prefetch.Buffer = static_cast<PUCHAR>(Pool_AllocNonPaged((SIZE_T)BufferSize));
    if (Map->Prefetch.Buffer == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // The pool block comes zero-filled: touching it all again would only
    // delay the download's start by a pass over the whole file's size.
    Map->Prefetch.BufferSize = BufferSize;
    Map->Prefetch.WindowSize = WindowSize;
    Map->Prefetch.FileSize = Size;
    Map->Prefetch.WriteTime = WriteTime;
    // The reply's ETag is to be the open's version, or becomes the
    // record's when the open read none yet (the HTTP client's sink).
    PlvOpen_CopyVersion(State, Open, Map->Prefetch.ETag);
    Map->Prefetch.StarterProcessId = Open->ProcessId;
    Map->Prefetch.CreateTime = Now();
    Map->Prefetch.MapIndex = Key.MapIndex;
    Map->Prefetch.ObjectKey = Key.ObjectKey;
    Map->Prefetch.Flags = Open->PrefetchStarted ? PLV_PREFETCH_FOR_WORK_FILE : 0;
    Reserved = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    InsertTailList(&State->PrefetchList, &Map->Prefetch.Link);
    PlvRangeMap_Reference(Map);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Open->RangeMapRefs++;
    *Result = Map;
    Map = NULL;

Exit:
    if (Reserved)
        Unreserve(State, BufferSize);
    if (Map != NULL) {
        // Never listed: its buffer was not counted by the record.
        Pool_Free(Map->Prefetch.Buffer);
        Map->Prefetch.Buffer = NULL;
        PlvRangeMap_Free(State, Map);
    }
    AString_Free(&TempPath);
    return Status;
}

NTSTATUS PlvFileReadSLSPrefetch_Start(PlvDeviceState* State, const PlvMapSession* Session, PlvRangeMap* Map)
{
    NTSTATUS Status;
    PVOID Thread = NULL;
    auto* Worker = static_cast<PlvPrefetchWorker*>(Pool_AllocNonPaged(sizeof(PlvPrefetchWorker)));
    if (Worker == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(Worker, sizeof *Worker);
    Worker->Session = PlvMapSession_Copy(Session);
    if (Worker->Session == NULL) {
        Pool_Free(Worker);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Worker->State = State;
    Worker->Map = Map;
    Worker->References = 1;
    Worker->Download.Status = STATUS_PENDING;
    KeInitializeEvent(&Worker->Download.StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&Worker->Download.ReaderEvent, SynchronizationEvent, FALSE);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Map->Prefetch.Flags = PLV_PREFETCH_DOWNLOADING;
    Map->Prefetch.Download = &Worker->Download;
    ExReleaseFastMutex(&State->PlvGlobalLock);

    Status = PsCreateSystemThread(&Worker->ThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL, WorkerThread, Worker);
    if (!NT_SUCCESS(Status)) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        Map->Prefetch.Download = NULL;
        Map->Prefetch.Flags = 0;
        ExReleaseFastMutex(&State->PlvGlobalLock);
        PlvMapSession_FreeCopy(Worker->Session);
        Pool_Free(Worker);
        return Status;
    }
    Status = ObReferenceObjectByHandle(Worker->ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Thread,
                                       NULL);
    if (!NT_SUCCESS(Status)) {
        // Nobody could wait for this worker: it is told to end, and it and
        // its record are left to it (never freed) rather than freed under it.
        KeSetEvent(&Worker->Download.StopEvent, IO_NO_INCREMENT, FALSE);
        ExAcquireFastMutex(&State->PlvGlobalLock);
        PlvRangeMap_Reference(Map);
        Map->Prefetch.Download = NULL;
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return Status;
    }
    Worker->Thread = Thread;
    return STATUS_SUCCESS;
}

NTSTATUS PlvFileReadSLSPrefetch_WaitForRange(PlvDeviceState* State, PlvRangeMap* Map, LONGLONG Offset, ULONG Length)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvPrefetch* Prefetch = &Map->Prefetch;
    PlvPrefetchWorker* Worker = NULL;
    LONGLONG End = Offset + (LONGLONG)Length;
    BOOLEAN Finished = FALSE;

    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (Prefetch->Download == NULL) {
        Status = (Prefetch->Flags & PLV_PREFETCH_COMPLETE) ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
    } else if (!(Prefetch->Flags & PLV_PREFETCH_ACTIVE_BITS)) {
        Status = STATUS_INTERNAL_ERROR;
    } else if (PlvPrefetch_Arrived(Prefetch) >= End) {
        Status = STATUS_SUCCESS;
    } else if (State->ReadCatchupWindow != 0 &&
               Offset - PlvPrefetch_Arrived(Prefetch) > (LONGLONG)State->ReadCatchupWindow) {
        Status = STATUS_IO_REISSUE_AS_CACHED;
    } else {
        Worker = CONTAINING_RECORD(Prefetch->Download, PlvPrefetchWorker, Download);
        Worker->References++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Worker == NULL)
        return Status;

    // One range can be registered at a time and the sink wakes one reader
    // per signal, so a reader woken for another's range registers again
    // until its own bytes are there or the download has ended. A woken
    // reader whose bytes are there passes the signal on: the readers behind
    // it may wait for bytes that arrived in the same block, and no
    // registered range would wake them before the download's end.
    BOOLEAN Woken = FALSE;
    for (;;) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        BOOLEAN Stopped = Prefetch->Download != &Worker->Download;
        Finished = InterlockedCompareExchange(&Worker->Download.Done, 1, 1) == 1;
        BOOLEAN Arrived = !Stopped && PlvPrefetch_Arrived(Prefetch) >= End;
        if (!Stopped && !Finished && !Arrived) {
            Worker->Download.Waiters++;
            Worker->Download.WaitOffset = Offset;
            Worker->Download.WaitLength = Length;
            InterlockedCompareExchange(&Worker->Download.WaitFlag, 1, 0);
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Stopped || Finished) {
            Status = Finished ? Worker->Download.Status : STATUS_REQUEST_ABORTED;
            // Pass the end on to the next waiter.
            KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
            break;
        }
        if (Arrived) {
            if (Woken)
                KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
            Status = STATUS_PENDING;
            break;
        }
        KeWaitForSingleObject(&Worker->Download.ReaderEvent, Executive, KernelMode, FALSE, NULL);
        Woken = TRUE;
    }
    PlvPrefetchWorker_Release(State, Worker);
    if (Finished)
        PlvFileReadSLSPrefetch_StopDownload(State, Map, FALSE);
    return Status;
}

NTSTATUS PlvFileReadSLSPrefetch_Load(PRX_CONTEXT RxContext, LONGLONG Offset, ULONG Length)
{
    PlvDeviceState* State = PlvDevice;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvRangeMap* Map = NULL;
    NTSTATUS Status;

    if (State == NULL || Fcb == NULL || Open == NULL)
        return STATUS_INVALID_PARAMETER;
    Status = PlvFileReadSLSPrefetch_Prepare(State, Session, Fcb, Open, Offset, Length, &Map);
    if (Status == PLV_PREFETCH_JOINED) {
        Status = PlvFileReadSLSPrefetch_WaitForRange(State, Map, Offset, Length);
        goto Exit;
    }
    if (Status != STATUS_SUCCESS)
        goto Exit;
    PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvFileReadSLSPrefetch_Load started: FileSize=%I64X, '%S'",
                  Map->Prefetch.FileSize, Map->TempPath);
    Status = PlvFileReadSLSPrefetch_Start(State, Session, Map);
    if (Status == STATUS_SUCCESS)
        Status = PlvFileReadSLSPrefetch_WaitForRange(State, Map, Offset, Length);
    PlvLog_Printf(TracePrefetch, 1, "PlvFileReadSLSPrefetch_Load Stop: Status=%s (%X)", Log_NtStatusName(Status),
                  Status);

Exit:
    if (Map != NULL)
        PlvRangeMap_Release(State, Map);
    return Status;
}
