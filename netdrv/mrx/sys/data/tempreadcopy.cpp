// The complete local copy of a file: seeding the temporary file from a
// current work file, finding a temporary file that holds the whole current
// file, and filling a new work file from the fastest complete copy.
#include "tempread.h"

#include "devstate.h"
#include "fshelp.h"
#include "mapsession.h"
#include "openfile.h"
#include "pool.h"
#include "rangemap.h"
#include "readcache.h"
#include "streamprefetch.h"
#include "workfileinfo.h"

namespace {

// The buffer of this size comes from the pool, because a kernel stack is far too small to hold it.
constexpr ULONG CopyChunk = 65536;

// Each public routine here runs this gate first, so the code after it may use PlvDevice and
// Session->ServerMap without testing them again.
NTSTATUS CheckSwitch(const PlvMapSession* Session)
{
    // The NULL test must come first, since the switch is looked up in the device state itself.
    if (PlvDevice == NULL || !PlvTransport_IsOn(PlvDevice, PLV_TRANSPORT_RAM_READ_CACHE))
        return STATUS_NOT_IMPLEMENTED;
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// The file's record when it holds the open's whole file in one range. The
// caller holds PlvGlobalLock.
PlvRangeMap* FindCompleteLocked(const PlvMapSession* Session, const PlvFcbExtension* Fcb, const PlvFobxExtension* Open)
{
    // The pointer stays usable only under the lock, so callers copy out or change what they need
    // before they release it.
    PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(PlvDevice, Session, Fcb);
    if (Map == NULL)
        return NULL;
    const PlvRange* Only = NULL;
    // Items has empty slots between used ones, so the whole capacity is scanned and NULL entries
    // are skipped.
    for (LONG i = 0; i < Map->Prefetch.Ranges.Capacity; i++) {
        auto* Range = static_cast<const PlvRange*>(Map->Prefetch.Ranges.Items[i]);
        if (Range == NULL)
            continue;
        // A second range means that the file is held in pieces. Ranges of 0 to 4096 and 4096 to
        // 5000 are refused even though together they cover a file of 5000 bytes.
        if (Only != NULL)
            return NULL;
        Only = Range;
    }
    // For a file of 5000 bytes only the range at offset 0 with length 5000 passes. A record
    // without ranges fails here too, even for an empty file.
    if (Only == NULL || Only->Offset != 0 || (LONGLONG)Only->Length != Open->StandardInfo.EndOfFile.QuadPart)
        return NULL;
    return Map;
}

// After a copy into the open's work file: the copy's version becomes the
// open's; STATUS_INCOMPATIBLE_FILE_MAP when the open read another.
NTSTATUS TakeVersion(NTSTATUS Status, PlvFobxExtension* Open, PCSTR Version)
{
    // A failed copy keeps its own status and leaves the open's version untouched. Version must be
    // zero-terminated, as its length is measured here.
    if (Status == STATUS_SUCCESS && !PlvOpen_TakeVersion(PlvDevice, Open, Version, (ULONG)strlen(Version)))
        Status = STATUS_INCOMPATIBLE_FILE_MAP;
    return Status;
}

// Writes Length bytes at the work file's position; STATUS_DISK_FULL for a
// short write.
NTSTATUS WriteWork(HANDLE File, PCVOID Data, ULONG Length)
{
    ULONG Written = 0;
    if (!Filesys_Write(File, Data, Length, &Written))
        return PlvGetLastStatus();
    // A write can succeed and still store fewer bytes than asked, so the count is compared as
    // well.
    return Written == Length ? STATUS_SUCCESS : STATUS_DISK_FULL;
}

// Turns a successful copy of the wrong length into an error and passes an earlier failure through.
// It has to run before TakeVersion, or the open would take the version of an incomplete copy.
NTSTATUS CheckTotal(NTSTATUS Status, LONGLONG Total, const PlvFobxExtension* Open)
{
    if (Status == STATUS_SUCCESS && Total != Open->StandardInfo.EndOfFile.QuadPart)
        return STATUS_INTERNAL_ERROR;
    return Status;
}

// Copies the complete temporary file into the work file in chunks.
NTSTATUS CopyTempFile(PCWSTR Path, HANDLE Work, const PlvFobxExtension* Open)
{
    auto* Chunk = (PUCHAR)Pool_Alloc(CopyChunk, PLV_TAG_MISC);
    if (Chunk == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status = STATUS_SUCCESS;
    LONGLONG Total = 0;
    LONGLONG Size = Open->StandardInfo.EndOfFile.QuadPart;
    HANDLE File = Filesys_Open(Path, FSOPEN_READ);
    if (File == NULL) {
        Status = PlvGetLastStatus();
        goto Exit;
    }
    // The number of reads is the size rounded up to whole chunks: 100000 bytes give 165535 / 65536
    // = 2 reads, 65536 bytes give 1, and an empty file gives none and succeeds with nothing
    // written. The fixed count also ends the loop when the file has grown.
    for (LONGLONG Reads = (Size + CopyChunk - 1) / CopyChunk; Reads > 0; Reads--) {
        LARGE_INTEGER At;
        At.QuadPart = Total;
        ULONG Read = 0;
        if (!Filesys_Read(File, &At, Chunk, CopyChunk, &Read)) {
            Status = PlvGetLastStatus();
            break;
        }
        // Status is still success at an early end of file; the comparison of Total with Size after
        // the loop makes it a failure.
        if (Read == 0)
            break;
        Status = WriteWork(Work, Chunk, Read);
        if (Status != STATUS_SUCCESS)
            break;
        // Total is both the count of bytes copied and the offset of the next read, so a short read
        // leaves no gap.
        Total += Read;
    }
    Filesys_Close(File);
    // A copy that ended early, for whatever reason, is no copy of the file.
    if (Total != Size)
        Status = STATUS_INTERNAL_ERROR;

Exit:
    Pool_Free(Chunk);
    return Status;
}

}  // namespace

// Success means either that the RAM cache already holds the range or that the work file was saved
// as the temporary copy. STATUS_NO_SUCH_FILE tells the caller that the work file cannot be used as
// a seed.
NTSTATUS PlvRangeMap_SeedFromWorkFile(PRX_CONTEXT RxContext, const PlvMapSession* Session, PCUNICODE_STRING Name,
                                      const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                      ULONG Length)
{
    NTSTATUS Status = CheckSwitch(Session);
    if (Status != STATUS_SUCCESS)
        return Status;
    PlvDeviceState* State = PlvDevice;
    CHAR Version[PLV_OPEN_ETAG_BYTES];
    PlvOpen_CopyVersion(State, Open, Version);
    if (PlvFileReadRamCache_Lookup(State, Session->ServerMap, Fcb->ObjectHandle,
                                   Open->BasicInfo.LastWriteTime.QuadPart, Open->StandardInfo.EndOfFile.QuadPart,
                                   Version, Offset, Length, NULL) == STATUS_SUCCESS)
        return STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Only the answer leaves the lock, not the record. Any record stops the seeding, even one that
    // holds just part of the file.
    BOOLEAN HasRecord = PlvRangeMap_FindForFileLocked(State, Session, Fcb) != NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (HasRecord)
        return STATUS_NO_SUCH_FILE;
    UNICODE_STRING Parent;
    RtlInitUnicodeString(&Parent, Fcb->ParentHandle);
    if (PlvWorkFile_IsOlderThanServer(State, RxContext, Name, &Parent, &Open->BasicInfo) != 0)
        return STATUS_NO_SUCH_FILE;
    // A newer work file of another size holds content the server has not
    // got yet (a check-in still to come), not a copy of the server file.
    FILE_BASIC_INFORMATION WorkBasic;
    FILE_STANDARD_INFORMATION Work;
    if (!NT_SUCCESS(PlvWorkFile_QueryInfo(State, RxContext_GetVNetRoot(RxContext), Name, &Parent, &WorkBasic, &Work)) ||
        Work.EndOfFile.QuadPart != Open->StandardInfo.EndOfFile.QuadPart)
        return STATUS_NO_SUCH_FILE;
    return PlvRangeMap_SaveForContext(RxContext, Session, Name, Fcb, Open, FALSE);
}

// STATUS_NOT_FOUND means no complete copy, STATUS_INCOMPATIBLE_FILE_MAP a complete one that is
// older than the open's write time or of a version that may not serve it. Path and version are
// copied under the lock, so they stay valid after the record changes.
NTSTATUS PlvRangeMap_FindTempFile(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, const PlvFobxExtension* Open,
                                  UString* Path, PCHAR Version)
{
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    NTSTATUS Status = CheckSwitch(Session);
    if (Status != STATUS_SUCCESS)
        return Status;
    ExAcquireFastMutex(&PlvDevice->PlvGlobalLock);
    PlvRangeMap* Map = FindCompleteLocked(Session, Fcb, Open);
    if (Map == NULL)
        Status = STATUS_NOT_FOUND;
    else if (Map->WriteTime < Open->BasicInfo.LastWriteTime.QuadPart ||
             !PlvVersion_MayServe(Map->Prefetch.ETag, Open->ETag))
        Status = STATUS_INCOMPATIBLE_FILE_MAP;
    else if (!UString_Assign(Path, Map->TempPath, -1))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    // Version is optional and is filled only on success.
    if (Status == STATUS_SUCCESS && Version != NULL)
        PlvVersion_Copy(Version, Map->Prefetch.ETag);
    ExReleaseFastMutex(&PlvDevice->PlvGlobalLock);
    return Status;
}

// Marks the complete copy as just read. It takes PlvGlobalLock itself, and a fast mutex cannot be
// acquired twice by one thread, so the caller must not hold it.
NTSTATUS PlvRangeMap_Touch(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, const PlvFobxExtension* Open)
{
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (CheckSwitch(Session) != STATUS_SUCCESS)
        return STATUS_NOT_FOUND;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    ExAcquireFastMutex(&PlvDevice->PlvGlobalLock);
    PlvRangeMap* Map = FindCompleteLocked(Session, Fcb, Open);
    if (Map != NULL)
        Map->LastReadTime = Now.QuadPart;
    ExReleaseFastMutex(&PlvDevice->PlvGlobalLock);
    return STATUS_NOT_FOUND;
}

// Tries the RAM cache, then a whole prefetch, then the temporary file. Once a source is taken its
// result is final: a failure does not fall through to the next, as part of the work file may
// already be written. Writing starts at the handle's current position, which is not reset here.
NTSTATUS PlvRangeMap_FlushTempFile(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, PlvFobxExtension* Open)
{
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    NTSTATUS Status = CheckSwitch(Session);
    if (Status != STATUS_SUCCESS)
        return Status;
    PlvDeviceState* State = PlvDevice;
    HANDLE Work = Open->WorkFileHandle;
    if (Work == NULL || Work == PLV_NO_WORK_FILE)
        return STATUS_INVALID_PARAMETER;

    // The work file then holds the source's version, which becomes the
    // open's.
    PlvReadCacheEntry* Entry = NULL;
    if (PlvFileReadRamCache_TakeWholeFile(State, Session, Fcb, Open, &Entry) == STATUS_SUCCESS) {
        Status = STATUS_SUCCESS;
        // The entry's bytes come in runs. Each call sets Run to the length of the piece at At, and
        // the loop then advances by it.
        for (ULONG At = 0, Run = 0; At < Entry->Length && Status == STATUS_SUCCESS; At += Run) {
            PUCHAR Bytes = PlvReadCache_Run(Entry, At, Entry->Length - At, &Run);
            Status = WriteWork(Work, Bytes, Run);
        }
        Status = CheckTotal(Status, Entry->Length, Open);
        Status = TakeVersion(Status, Open, Entry->ETag);
        // The entry taken above belongs to this routine, so it is freed whether the copy succeeded
        // or not.
        PlvFileReadRamCache_FreeEntry(State, Entry, FALSE);
        return Status;
    }
    PlvRangeMap* Map = NULL;
    if (PlvFileReadSLSPrefetch_TakeWholeFile(State, Session, Fcb, Open, &Map) == STATUS_SUCCESS) {
        LONGLONG Downloaded = Map->Prefetch.Downloaded;
        // WriteWork takes a 32-bit length. Without this test a download of 0x100000005 bytes would
        // be cut to 5 by the cast.
        Status = Downloaded > 0xFFFFFFFFLL ? STATUS_INTERNAL_ERROR
                                           : CheckTotal(WriteWork(Work, Map->Prefetch.Buffer, (ULONG)Downloaded),
                                                        Downloaded, Open);
        Status = TakeVersion(Status, Open, Map->Prefetch.ETag);
        PlvRangeMap_Release(State, Map);
        return Status;
    }
    UString Path{};
    CHAR Version[PLV_OPEN_ETAG_BYTES];
    Status = PlvRangeMap_FindTempFile(RxContext, Fcb, Open, &Path, Version);
    if (Status == STATUS_SUCCESS) {
        // The version was read together with the path, so the open takes the one recorded for that
        // copy.
        Status = TakeVersion(CopyTempFile(Path.Buffer, Work, Open), Open, Version);
        PlvRangeMap_Touch(RxContext, Fcb, Open);
    }
    // Runs on failure too; Path starts out empty, so there is a defined value to free.
    AString_Free(&Path);
    return Status;
}
