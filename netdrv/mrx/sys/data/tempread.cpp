// Reading through a file's temporary file: serving a read from the local
// copies and writing every range fetched from the server into them.
#include "tempread.h"

#include "devstate.h"
#include "fshelp.h"
#include "mapsession.h"
#include "openfile.h"
#include "openversion.h"
#include "rangemap.h"
#include "readcache.h"
#include "streamprefetch.h"

namespace {

LONGLONG Now()
{
    LARGE_INTEGER Time;
    KeQuerySystemTime(&Time);
    return Time.QuadPart;
}

// The record holds the open's version: same write time and size, and an
// ETag that may serve it.
BOOLEAN IsCurrent(const PlvRangeMap* Map, const PlvFobxExtension* Open)
{
    return Map->WriteTime == Open->BasicInfo.LastWriteTime.QuadPart &&
           Map->FileSize == Open->StandardInfo.EndOfFile.QuadPart &&
           PlvVersion_MayServe(Map->Prefetch.ETag, Open->ETag);
}

// Takes the file's record off the list when it is of another version than
// the open's (the open's references to it end) and hands it to the caller;
// else NULL. The caller holds PlvGlobalLock.
PlvRangeMap* UnlinkIfStaleLocked(PlvRangeMap* Map, PlvFobxExtension* Open)
{
    if (Map == NULL || IsCurrent(Map, Open))
        return NULL;
    PlvRangeMap_UnlinkLocked(Map);
    Open->RangeMapRefs = 0;
    return Map;
}

// Discards an unlinked stale record and deletes its temporary file.
// STATUS_NOT_FOUND, or STATUS_UNSUCCESSFUL (recorded) when the delete fails.
NTSTATUS DiscardStale(PlvDeviceState* State, PlvRangeMap* Map)
{
    UString Path{};
    BOOLEAN Copied = UString_Assign(&Path, Map->TempPath, -1);
    PlvRangeMap_Discard(State, Map);
    NTSTATUS Status = Copied ? Filesys_DeleteFile(Path.Buffer) : STATUS_INSUFFICIENT_RESOURCES;
    AString_Free(&Path);
    if (Status != STATUS_SUCCESS && Status != STATUS_OBJECT_NAME_NOT_FOUND) {
        PlvSetLastStatus(Status);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_NOT_FOUND;
}

// Removes the range that covers [Offset, Offset + Length). The caller holds
// PlvGlobalLock.
void DropCoveringRangeLocked(PlvRangeMap* Map, LONGLONG Offset, ULONG Length)
{
    PtrVector* Ranges = &Map->Prefetch.Ranges;
    for (LONG i = 0; i < Ranges->Capacity; i++) {
        auto* Range = static_cast<PlvRange*>(Ranges->Items[i]);
        if (Range != NULL && Range->Offset <= Offset && Offset + Length <= Range->Offset + Range->Length) {
            PtrVector_RemoveAt(Ranges, i);
            PtrVector_Compact(Ranges);
            return;
        }
    }
}

// Records a range written into the temporary file: one it extends grows to
// the union (never shrinks), else it is added. The caller holds PlvGlobalLock.
NTSTATUS RecordRangeLocked(PlvRangeMap* Map, LONGLONG Offset, ULONG Length)
{
    if (PlvRangeList_Covers(Map, Offset, Length)) {
        Map->Prefetch.UseCount++;
        return STATUS_SUCCESS;
    }
    return PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, Offset, Length);
}

// Reads [Offset, Offset + Length) of the temporary file. A read that ends
// early gives STATUS_END_OF_FILE.
NTSTATUS ReadTempFile(PCWSTR Path, LONGLONG Offset, ULONG Length, PVOID Buffer)
{
    // A windowed download appends to the file while its recorded ranges
    // are read.
    HANDLE File = Filesys_Open(Path, FSOPEN_READ_SHARED);
    if (File == NULL)
        return PlvGetLastStatus();
    LARGE_INTEGER At;
    At.QuadPart = Offset;
    ULONG Read = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    if (!Filesys_Read(File, &At, Buffer, Length, &Read))
        Status = PlvGetLastStatus();
    else if (Read != Length)
        Status = STATUS_END_OF_FILE;
    Filesys_Close(File);
    return Status;
}

// Writes Length bytes at Offset into a temporary file opened with Mode.
NTSTATUS WriteTempFile(PCWSTR Path, ULONG Mode, LONGLONG Offset, ULONG Length, PCVOID Buffer)
{
    HANDLE File = Filesys_Open(Path, Mode);
    if (File == NULL)
        return PlvGetLastStatus();
    ULONG Written = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    if (!Filesys_SetPosition(File, Offset) || !Filesys_Write(File, Buffer, Length, &Written))
        Status = PlvGetLastStatus();
    else if (Written != Length)
        Status = STATUS_DISK_FULL;
    Filesys_Close(File);
    return Status;
}

// The temporary file (or its folder) is gone.
BOOLEAN IsGone(NTSTATUS Status)
{
    return Status == STATUS_OBJECT_NAME_NOT_FOUND || Status == STATUS_OBJECT_PATH_NOT_FOUND;
}

// Removes the file's record, whose temporary file is gone.
void DropVanished(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                  PlvFobxExtension* Open)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    if (Map != NULL) {
        PlvRangeMap_UnlinkLocked(Map);
        Open->RangeMapRefs = 0;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Map != NULL)
        PlvRangeMap_Discard(State, Map);
}

// A new temporary file and record holding [Offset, Offset + Length).
NTSTATUS CreateTempFile(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                        PlvFobxExtension* Open, LONGLONG Offset, ULONG Length, PCVOID Buffer)
{
    UString Path{};
    PlvRangeMap* Map = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    if (!PlvRangeMap_BuildTempPath(State, Session, Fcb->ObjectHandle, &Path)) {
        Status = STATUS_OBJECT_NAME_INVALID;
        goto Exit;
    }
    Status = WriteTempFile(Path.Buffer, FSOPEN_REPLACE, Offset, Length, Buffer);
    if (Status != STATUS_SUCCESS)
        goto Exit;
    Map = PlvRangeMap_New(Path.Buffer, &Session->ServerMap->SysuserId, Session->ServerMap->ServerName,
                          Fcb->ObjectHandle);
    if (Map == NULL || PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, Offset, Length) != STATUS_SUCCESS) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Map->WriteTime = Open->BasicInfo.LastWriteTime.QuadPart;
    Map->FileSize = Open->StandardInfo.EndOfFile.QuadPart;
    PlvOpen_CopyVersion(State, Open, Map->Prefetch.ETag);
    Map->Attributes = Open->BasicInfo.FileAttributes;
    // A failed stream write only keeps the file from being adopted later.
    PlvRangeMap_Write(Map);
    PlvRangeMap_Append(State, Map);
    Map = NULL;
    Open->RangeMapRefs++;

Exit:
    PlvRangeMap_Free(State, Map);
    AString_Free(&Path);
    return Status;
}

}  // namespace

NTSTATUS PlvReadFromCaches(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                           PlvFobxExtension* Open, LONGLONG Offset, ULONG Length, PVOID Buffer)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    if (PlvFileReadRamCache_LookupForOpen(State, Session, Fcb, Open, Offset, Length, Buffer) == STATUS_SUCCESS)
        return STATUS_SUCCESS;
    if (!PlvTransport_IsOn(State, PLV_TRANSPORT_RAM_READ_CACHE))
        return STATUS_NOT_IMPLEMENTED;

    NTSTATUS Status = STATUS_NOT_FOUND;
    UString Path{};
    BOOLEAN Prefetched = FALSE;
    CHAR Version[PLV_OPEN_ETAG_BYTES] = {};
    PlvRangeMap* Map;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    PlvRangeMap* Stale = UnlinkIfStaleLocked(Map, Open);
    // A window's ring may hold bytes its temporary file does not hold yet.
    if (Stale == NULL && Map != NULL && Map->Prefetch.Buffer != NULL && Map->Prefetch.WindowSize != 0)
        Prefetched = TRUE;
    if (Stale == NULL && Map != NULL && PlvRangeList_Covers(Map, Offset, Length)) {
        Prefetched = Map->Prefetch.Buffer != NULL;
        PlvVersion_Copy(Version, Map->Prefetch.ETag);
        if (!UString_Assign(&Path, Map->TempPath, -1))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Stale != NULL)
        return DiscardStale(State, Stale);

    if (Prefetched &&
        PlvFileReadSLSPrefetch_Read(State, Session, Fcb, Open, Offset, Length, Buffer) == STATUS_SUCCESS) {
        AString_Free(&Path);
        return STATUS_SUCCESS;
    }
    if (Path.Buffer == NULL)
        return Status;

    Status = ReadTempFile(Path.Buffer, Offset, Length, Buffer);
    AString_Free(&Path);
    // The copy's version becomes the open's when it read none yet; another
    // read of the open may have met another one meanwhile.
    if (Status == STATUS_SUCCESS && !PlvOpen_TakeVersion(State, Open, Version, (ULONG)strlen(Version)))
        return STATUS_NOT_FOUND;
    if (Status == STATUS_SUCCESS)
        PlvFileReadRamCache_AddForContext(State, Session, Fcb, Open, Offset, Length, Buffer);
    if (IsGone(Status)) {
        DropVanished(State, Session, Fcb, Open);
        return Status;
    }
    // The record's stream is rewritten when a range that promised the bytes
    // goes, so that it is not adopted again.
    PlvRangeMap* Changed = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    if (Map != NULL && IsCurrent(Map, Open)) {
        if (Status == STATUS_SUCCESS && PlvRangeList_Covers(Map, Offset, Length)) {
            Map->LastReadTime = Now();
            Map->Prefetch.UseCount++;
            Open->RangeMapRefs++;
        } else if (Status == STATUS_INVALID_PARAMETER || Status == STATUS_END_OF_FILE) {
            DropCoveringRangeLocked(Map, Offset, Length);
            PlvRangeMap_Reference(Map);
            Changed = Map;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Changed != NULL) {
        PlvRangeMap_Write(Changed);
        PlvRangeMap_Release(State, Changed);
    }
    return Status;
}

NTSTATUS PlvReadRangeAndCache(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                              PlvFobxExtension* Open, LONGLONG Offset, ULONG Length, PCVOID Buffer)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    PlvFileReadSLSPrefetch_StopFinished(State, &Session->ServerMap->SysuserId, Session->ServerMap->ServerName,
                                        Fcb->ObjectHandle);
    PlvFileReadRamCache_AddForContext(State, Session, Fcb, Open, Offset, Length, Buffer);
    if (!PlvTransport_IsOn(State, PLV_TRANSPORT_RAM_READ_CACHE))
        return STATUS_NOT_IMPLEMENTED;

    UString Path{};
    NTSTATUS Status = STATUS_SUCCESS;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    PlvRangeMap* Stale = UnlinkIfStaleLocked(Map, Open);
    if (Stale == NULL && Map != NULL) {
        // A running download fills the file itself.
        if ((Map->Prefetch.Flags & PLV_PREFETCH_ACTIVE_BITS) != 0) {
            ExReleaseFastMutex(&State->PlvGlobalLock);
            return STATUS_SUCCESS;
        }
        if (!UString_Assign(&Path, Map->TempPath, -1))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Status != STATUS_SUCCESS)
        return Status;
    if (Stale != NULL)
        DiscardStale(State, Stale);

    if (Path.Buffer != NULL) {
        Status = WriteTempFile(Path.Buffer, FSOPEN_READWRITE, Offset, Length, Buffer);
        AString_Free(&Path);
        if (IsGone(Status)) {
            DropVanished(State, Session, Fcb, Open);
        } else if (Status != STATUS_SUCCESS) {
            return Status;
        } else {
            ExAcquireFastMutex(&State->PlvGlobalLock);
            Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
            if (Map == NULL || !IsCurrent(Map, Open)) {
                // Dropped while the bytes were written: they stay unrecorded.
                Status = STATUS_NOT_FOUND;
            } else {
                Status = RecordRangeLocked(Map, Offset, Length);
                if (Status == STATUS_SUCCESS) {
                    Open->RangeMapRefs++;
                    PlvRangeMap_Reference(Map);
                }
            }
            ExReleaseFastMutex(&State->PlvGlobalLock);
            if (Status == STATUS_SUCCESS) {
                PlvRangeMap_Write(Map);
                PlvRangeMap_Release(State, Map);
            }
            return Status;
        }
    }
    return CreateTempFile(State, Session, Fcb, Open, Offset, Length, Buffer);
}
