// Range maps of one file: saving a work file as its temporary file, adopting
// a temporary file at open, and the file's path, flags and removal.
#include "rangemap.h"

#include "devstate.h"
#include "fshelp.h"
#include "mapsession.h"
#include "openfile.h"
#include "workfileinfo.h"

namespace {

// Gate that runs first in the file operations here. It answers for the global device, and the
// switch comes before the session: with the switch off, even a missing server map yields
// STATUS_NOT_IMPLEMENTED. Success promises a non-null Session->ServerMap, which the callers then
// dereference unchecked.
NTSTATUS CheckSwitch(const PlvMapSession* Session)
{
    if (PlvDevice == NULL || !PlvTransport_IsOn(PlvDevice, PLV_TRANSPORT_RAM_READ_CACHE))
        return STATUS_NOT_IMPLEMENTED;
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// Only a yes or no leaves the lock. The record pointer does not, because no reference is taken on
// it.
BOOLEAN HasRecord(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Found = PlvRangeMap_FindForFileLocked(State, Session, Fcb) != NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found;
}

// The path of the file's record into Path and its prefetch flags into Flags
// (unless NULL); STATUS_NOT_FOUND without a record.
NTSTATUS CopyRecord(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb, UString* Path,
                    PULONG Flags)
{
    NTSTATUS Status = STATUS_SUCCESS;
    // Flags and path are copied while the lock is held, since without a reference the record may
    // be freed once it is dropped.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    if (Map == NULL) {
        Status = STATUS_NOT_FOUND;
    } else {
        if (Flags != NULL)
            *Flags = Map->Prefetch.Flags;
        // When this copy fails, Flags has already been stored, so callers must go by the status.
        if (!UString_Assign(Path, Map->TempPath, -1))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

}  // namespace

NTSTATUS PlvRangeMap_SaveForContext(PRX_CONTEXT RxContext, const PlvMapSession* Session, PCUNICODE_STRING Name,
                                    const PlvFcbExtension* Fcb, PlvFobxExtension* Open, BOOLEAN Move)
{
    PlvDeviceState* State = PlvDevice;
    // The locals stand above the first goto because C++ forbids a jump past an initialised
    // declaration into its scope.
    NTSTATUS Status = CheckSwitch(Session);
    UString WorkPath{};
    UString TempPath{};
    UNICODE_STRING Parent;
    PlvRangeMap* Map = NULL;
    LONGLONG Size;

    if (Status != STATUS_SUCCESS)
        goto Exit;
    Size = Open->StandardInfo.EndOfFile.QuadPart;
    // One range holds the whole file.
    if (Size < 0 || Size > MAXULONG) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // Status is still STATUS_SUCCESS here, so an existing record counts as success and neither
    // file is touched.
    if (HasRecord(State, Session, Fcb))
        goto Exit;
    RtlInitUnicodeString(&Parent, Fcb->ParentHandle);
    if (PlvWorkFile_BuildPath(State, RxContext_GetVNetRoot(RxContext), Name, &Parent, &WorkPath) != STATUS_SUCCESS ||
        !PlvRangeMap_BuildTempPath(State, Session, Fcb->ObjectHandle, &TempPath)) {
        Status = STATUS_OBJECT_PATH_NOT_FOUND;
        goto Exit;
    }
    // This starting value is what sends a call without Move into the copy below.
    Status = STATUS_UNSUCCESSFUL;
    if (Move)
        Status = Filesys_MoveFile(WorkPath.Buffer, TempPath.Buffer, FALSE);
    // A failed move falls back to the copy, except when it ran out of memory: that status ends the
    // save.
    if (Status != STATUS_SUCCESS && Status != STATUS_INSUFFICIENT_RESOURCES)
        Status = Filesys_CopyFile(WorkPath.Buffer, TempPath.Buffer);
    if (Status != STATUS_SUCCESS)
        goto Exit;

    // From here on a failure frees the record but leaves the temporary file on disk.
    Map = PlvRangeMap_New(TempPath.Buffer, &Session->ServerMap->SysuserId, Session->ServerMap->ServerName,
                          Fcb->ObjectHandle);
    if (Map == NULL || PlvFileReadSLSPrefetch_OnData(&Map->Prefetch, 0, (ULONG)Size) != STATUS_SUCCESS) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Map->WriteTime = Open->BasicInfo.LastWriteTime.QuadPart;
    Map->FileSize = Size;
    // The tag is set before the stream is written, because it goes into the ET field that a later
    // load compares with its open's tag.
    PlvOpen_CopyVersion(State, Open, Map->Prefetch.ETag);
    Map->Attributes = Open->BasicInfo.FileAttributes;
    // A failed stream write leaves a temporary file that is not adopted later;
    // the record in memory is sound.
    PlvRangeMap_Write(Map);
    PlvRangeMap_Append(State, Map);
    // The list now owns the reference, and clearing Map keeps the shared exit from freeing a
    // listed record.
    Map = NULL;
    // Raised only when this call listed a record, not when one was found already present.
    Open->RangeMapRefs++;

Exit:
    PlvRangeMap_Free(State, Map);
    AString_Free(&TempPath);
    AString_Free(&WorkPath);
    return Status;
}

// Checks run from cheap to costly: the file's size and time first, then its stream, then the
// stream's content against this open. The record is listed only after all have passed, so lookups
// never see a half-read one.
NTSTATUS PlvRangeMap_LoadTempFile(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                                  PlvFobxExtension* Open)
{
    NTSTATUS Status = CheckSwitch(Session);
    UString TempPath{};
    PlvRangeMap* Map = NULL;
    LONGLONG WriteTime = Open->BasicInfo.LastWriteTime.QuadPart;
    LONGLONG Size = Open->StandardInfo.EndOfFile.QuadPart;

    if (Status != STATUS_SUCCESS)
        goto Exit;
    if (!PlvRangeMap_BuildTempPath(State, Session, Fcb->ObjectHandle, &TempPath)) {
        Status = STATUS_OBJECT_PATH_NOT_FOUND;
        goto Exit;
    }
    if (Filesys_CheckSizeAndTime(TempPath.Buffer, WriteTime, Size) != STATUS_SUCCESS) {
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
        goto Exit;
    }
    // The key passed here is provisional, as the read replaces the server name and handle with
    // those in the stream.
    Map = PlvRangeMap_New(TempPath.Buffer, &Session->ServerMap->SysuserId, Session->ServerMap->ServerName,
                          Fcb->ObjectHandle);
    if (Map == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    Status = PlvRangeMap_Read(Map);
    if (Status != STATUS_SUCCESS)
        goto Exit;
    // The stream names its own file: one of another user, map or file, or
    // of another version, is not this file's.
    if (Map->WriteTime < WriteTime || Map->FileSize != Size || !PlvVersion_MayServe(Map->Prefetch.ETag, Open->ETag) ||
        !PlvRangeMap_IsFile(Map, &Session->ServerMap->SysuserId, Session->ServerMap->ServerName,
                            Fcb->ObjectHandle)) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // Parsing puts the use count back to what it was, so the adoption itself is counted here, as
    // one use.
    Map->Prefetch.UseCount++;
    PlvRangeMap_Append(State, Map);
    Map = NULL;
    Open->RangeMapRefs++;

Exit:
    PlvRangeMap_Free(State, Map);
    AString_Free(&TempPath);
    return Status;
}

NTSTATUS PlvRangeMap_GetTempPath(PRX_CONTEXT RxContext, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                                 UString* Path, PBOOLEAN Found)
{
    UNREFERENCED_PARAMETER(RxContext);
    PlvDeviceState* State = PlvDevice;
    NTSTATUS Status = CheckSwitch(Session);
    *Found = FALSE;
    if (Status != STATUS_SUCCESS)
        return Status;
    Status = CopyRecord(State, Session, Fcb, Path, NULL);
    // Any other status means a record exists, so Found is set even when copying its path ran out
    // of memory.
    if (Status != STATUS_NOT_FOUND) {
        *Found = TRUE;
        return Status;
    }
    return PlvRangeMap_BuildTempPath(State, Session, Fcb->ObjectHandle, Path) ? STATUS_SUCCESS
                                                                               : STATUS_OBJECT_PATH_NOT_FOUND;
}

NTSTATUS PlvRangeMap_Query(PRX_CONTEXT RxContext, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                           UString* Path, PULONG Flags)
{
    UNREFERENCED_PARAMETER(RxContext);
    PlvDeviceState* State = PlvDevice;
    NTSTATUS Status = CheckSwitch(Session);
    if (Status != STATUS_SUCCESS)
        return Status;
    // Unlike PlvRangeMap_GetTempPath, no path is built when there is no record.
    return CopyRecord(State, Session, Fcb, Path, Flags);
}

NTSTATUS PlvRangeMap_DropForFile(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb)
{
    NTSTATUS Status = CheckSwitch(Session);
    if (Status != STATUS_SUCCESS)
        return Status;
    // Finding and unlinking share one hold of the lock, so of two concurrent callers only one gets
    // a given record to discard.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    if (Map != NULL)
        PlvRangeMap_UnlinkLocked(Map);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Map == NULL)
        return STATUS_NOT_FOUND;
    // Runs after the lock is dropped, because it may wait for the download thread.
    PlvRangeMap_Discard(State, Map);
    return STATUS_SUCCESS;
}
