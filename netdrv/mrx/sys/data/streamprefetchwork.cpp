// Completing an open's work file from the file's prefetch before its first
// write: the download is waited for, then the temporary file becomes the
// work file, or the buffer is written into the open work file.
#include "streamprefetch.h"

#include "devstate.h"
#include "fshelp.h"
#include "mapsession.h"
#include "openfile.h"
#include "workfile.h"

namespace {

// Finds the file's record under PlvGlobalLock and keeps a reference to it until the exit, because
// the lock is dropped for every wait and all file I/O. A running download is first waited for and
// stopped; then version, size and coverage decide between the buffer and the temporary file. A
// failed download, or a temporary file renamed away, takes the record off the list on the way out.
constexpr ULONG WriteBlock = 0x100000;

// Waits for the end of the record's download, however far it still has to
// go. FALSE when it was stopped before it ended.
BOOLEAN WaitForEnd(PlvDeviceState* State, PlvRangeMap* Map, PlvPrefetchWorker* Worker)
{
    PlvPrefetch* Prefetch = &Map->Prefetch;
    BOOLEAN Finished;
    for (;;) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        // Compared with this worker's own download rather than NULL, so a newer download started
        // on the same record also counts as a stop.
        BOOLEAN Stopped = Prefetch->Download != &Worker->Download;
        Finished = InterlockedCompareExchange(&Worker->Download.Done, 1, 1) == 1;
        if (!Stopped && !Finished) {
            // A range the sink never reaches: only the end wakes this reader.
            Worker->Download.Waiters++;
            Worker->Download.WaitOffset = Prefetch->FileSize;
            Worker->Download.WaitLength = Prefetch->FileSize - Prefetch->Downloaded;
            InterlockedCompareExchange(&Worker->Download.WaitFlag, 1, 0);
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Stopped || Finished)
            break;
        KeWaitForSingleObject(&Worker->Download.ReaderEvent, Executive, KernelMode, FALSE, NULL);
    }
    // Signals the event again after this reader consumed a wake-up, so that others waiting on it
    // can check for the end too.
    KeSetEvent(&Worker->Download.ReaderEvent, IO_NO_INCREMENT, FALSE);
    return Finished;
}

NTSTATUS WriteBuffer(HANDLE File, const PlvPrefetch* Prefetch)
{
    if (!Filesys_SetPosition(File, 0))
        return STATUS_ACCESS_DENIED;
    // Downloaded = 0x280000 gives two writes of 0x100000 and one of 0x80000; an empty buffer
    // writes nothing and still succeeds.
    for (LONGLONG At = 0; At < Prefetch->Downloaded; At += WriteBlock) {
        LONGLONG Left = Prefetch->Downloaded - At;
        ULONG Count = Left < WriteBlock ? (ULONG)Left : WriteBlock;
        ULONG Written = 0;
        if (!Filesys_Write(File, Prefetch->Buffer + At, Count, &Written) || Written != Count)
            return STATUS_ACCESS_DENIED;
    }
    return Filesys_SetPosition(File, 0) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

}  // namespace

NTSTATUS PlvFileReadSLSPrefetch_CompleteWorkFile(PRX_CONTEXT RxContext)
{
    PlvDeviceState* State = PlvDevice;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    NTSTATUS Status = STATUS_SUCCESS;
    PlvRangeMap* Map = NULL;
    PlvPrefetchWorker* Worker = NULL;
    LONGLONG Size;
    BOOLEAN WholeBuffer, WholeTempFile, Serves, Unlink = FALSE;
    CHAR Version[PLV_OPEN_ETAG_BYTES];
    LARGE_INTEGER Now;

    if (State == NULL || Session == NULL || Session->ServerMap == NULL || Fcb == NULL || Open == NULL)
        return STATUS_INVALID_PARAMETER;
    Size = Open->StandardInfo.EndOfFile.QuadPart;
    KeQuerySystemTime(&Now);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    if (Map != NULL) {
        PlvRangeMap_Reference(Map);
        if (Map->Prefetch.Download != NULL) {
            // The download is embedded in its worker, so the reference has to be taken before the
            // lock is released; a concurrent stop could otherwise free both during the wait.
            Worker = CONTAINING_RECORD(Map->Prefetch.Download, PlvPrefetchWorker, Download);
            Worker->References++;
        } else {
            if (Open->ProcessId != Map->Prefetch.StarterProcessId)
                Map->Prefetch.LatestProcessId = Open->ProcessId;
            Map->Prefetch.LastUseTime = Now.QuadPart;
            Map->Prefetch.Opens++;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Map == NULL)
        return STATUS_NOT_FOUND;

    if (Worker != NULL) {
        BOOLEAN Ended = WaitForEnd(State, Map, Worker);
        // Read before the release, which may drop the last reference to the worker.
        NTSTATUS Downloaded = Worker->Download.Status;
        PlvPrefetchWorker_Release(State, Worker);
        // The stop stands first in the condition so that it runs even after a failed wait. If
        // another caller has already taken the download, it returns STATUS_INTERNAL_ERROR, which
        // counts as a failure here as well. Keep is FALSE, so the record's prefetch buffer is
        // given up too.
        if (PlvFileReadSLSPrefetch_StopDownload(State, Map, FALSE) != STATUS_SUCCESS || !Ended ||
            Downloaded != STATUS_SUCCESS) {
            Unlink = TRUE;
            Status = STATUS_UNSUCCESSFUL;
            goto Exit;
        }
    }
    // An invalid handle is just forgotten: NULL rules out both the buffer path and the ZwClose
    // below.
    if (Open->WorkFileInvalid) {
        Open->WorkFileHandle = NULL;
        Open->WorkFileInvalid = 0;
    }

    // Only a whole copy of the open's version may become its work file; its
    // version becomes the open's.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Serves = PlvVersion_MayServe(Map->Prefetch.ETag, Open->ETag);
    // Copied to the stack because the version is used after the lock is released.
    PlvVersion_Copy(Version, Map->Prefetch.ETag);
    WholeBuffer =
        Serves && PlvPrefetch_HoldsFile(&Map->Prefetch) && Map->Prefetch.Downloaded == Size && Map->FileSize == Size;
    // The MAXULONG test must precede the cast: a Size of 0x100000000 would become length 0 and no
    // longer describe the file.
    WholeTempFile = Serves && Map->FileSize == Size && Size <= MAXULONG && PlvRangeList_Covers(Map, 0, (ULONG)Size);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if ((WholeBuffer || WholeTempFile) && !PlvOpen_TakeVersion(State, Open, Version, (ULONG)strlen(Version))) {
        Status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    WholeTempFile = WholeTempFile && Filesys_CheckSizeAndTime(Map->TempPath, Map->WriteTime, Size) == STATUS_SUCCESS;

    if (WholeBuffer && Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE) {
        Status = WriteBuffer(Open->WorkFileHandle, &Map->Prefetch);
        goto Exit;
    }
    if (!WholeTempFile) {
        Status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    // The rename targets WorkFilePath, so the open's own handle to that file is closed first.
    // Clearing it keeps a failed copy from leaving a closed handle in the open.
    if (Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE)
        ZwClose(Open->WorkFileHandle);
    Open->WorkFileHandle = NULL;
    if (!Filesys_RenameFile(Map->TempPath, Open->WorkFilePath)) {
        // A copy leaves the temporary file in place, so the record stays valid and listed.
        Status = Filesys_CopyFile(Map->TempPath, Open->WorkFilePath);
        if (Status != STATUS_SUCCESS)
            goto Exit;
    } else {
        // Its temporary file is the work file now.
        Unlink = TRUE;
    }
    Status = PlvWorkFile_OpenForUpload(State, RxContext, Open->DesiredAccess, Open->CreateOptions, Open->ShareAccess,
                                       Open);

Exit:
    if (Unlink) {
        ExAcquireFastMutex(&State->PlvGlobalLock);
        // The lock was released in between, so another caller may have unlinked the record
        // already; whoever unlinks it also discards it.
        BOOLEAN Listed = ReadCache_IsEntryLive(State, &Map->Prefetch);
        if (Listed)
            PlvRangeMap_UnlinkLocked(Map);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Listed)
            PlvRangeMap_Discard(State, Map);
    }
    // Balances the reference taken at the lookup; the returns before this point hold none.
    PlvRangeMap_Release(State, Map);
    return Status;
}
