// Releasing every local copy of a file once a new version of it exists, and
// the close accounting of an open's range-map references.
#include "tempread.h"

#include "devstate.h"
#include "fshelp.h"
#include "mapsession.h"
#include "openfile.h"
#include "rangemap.h"
#include "readcache.h"
#include "streamprefetch.h"

// Withdraws the local copies of a file. PlvReadCache_ReleaseForFile supersedes the RAM cache
// entries, unlinks and discards the file's range map and deletes its temporary file; the context
// and open-close variants only find the arguments and pass them on. PlvReadCache_AdjustForClose
// deletes nothing and just gives back the open's references on the map.
NTSTATUS PlvReadCache_ReleaseForFile(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle)
{
    ULONGLONG ObjectKey;
    if (Session == NULL || Session->ServerMap == NULL || !PlvReadCache_ObjectKey(Handle, &ObjectKey))
        return PlvTransport_IsOn(State, PLV_TRANSPORT_RAM_READ_CACHE) ? STATUS_INVALID_PARAMETER
                                                                      : STATUS_NOT_IMPLEMENTED;
    const PlvServerMap* Server = Session->ServerMap;
    // The RAM cache serves whether range maps are on or not.
    PlvFileReadRamCache_Supersede(State, Server->Handle, &Server->SysuserId, Handle);
    if (!PlvTransport_IsOn(State, PLV_TRANSPORT_RAM_READ_CACHE))
        return STATUS_NOT_IMPLEMENTED;

    UString Path{};
    NTSTATUS Status = STATUS_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvRangeMap* Map = PlvRangeMap_FindLocked(State, &Server->SysuserId, Server->ServerName, Handle);
    if (Map != NULL) {
        PlvRangeMap_UnlinkLocked(Map);
        // The path is copied while the lock is held, because Map must not be touched after
        // PlvRangeMap_Discard.
        Status = UString_Assign(&Path, Map->TempPath, -1) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Status is still STATUS_NOT_FOUND here: no range map was found, though RAM entries may have
    // been superseded.
    if (Map == NULL)
        return Status;
    // The download stops before the record and its buffer go.
    PlvRangeMap_Discard(State, Map);
    if (Status == STATUS_SUCCESS) {
        Status = Filesys_DeleteFile(Path.Buffer);
        // A temporary file that is already gone is the wanted end state.
        if (Status == STATUS_OBJECT_NAME_NOT_FOUND || Status == STATUS_OBJECT_PATH_NOT_FOUND)
            Status = STATUS_SUCCESS;
    }
    if (Status != STATUS_SUCCESS) {
        // The precise status is kept as the last status, since the caller gets only
        // STATUS_UNSUCCESSFUL for these failures.
        PlvSetLastStatus(Status);
        Status = STATUS_UNSUCCESSFUL;
    }
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvReadCache_ReleaseForContext(PRX_CONTEXT RxContext, PCWSTR Handle)
{
    if (PlvDevice == NULL)
        return STATUS_NOT_IMPLEMENTED;
    return PlvReadCache_ReleaseForFile(PlvDevice, RxContext_GetMapSession(RxContext), Handle);
}

NTSTATUS PlvReadCache_ReleaseOnOpenClose(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    const PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    // A directory, or an FCB without an object handle, has no cached copy to release, which counts
    // as success.
    if (Open == NULL || (Open->BasicInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || Fcb == NULL ||
        Fcb->ObjectHandle[0] == 0)
        return STATUS_SUCCESS;
    return PlvReadCache_ReleaseForContext(RxContext, Fcb->ObjectHandle);
}

NTSTATUS PlvReadCache_AdjustForClose(PlvDeviceState* State, const PlvMapSession* Session,
                                     const PlvFcbExtension* Fcb, PlvFobxExtension* Open)
{
    if (!PlvTransport_IsOn(State, PLV_TRANSPORT_RAM_READ_CACHE) || Session == NULL || Session->ServerMap == NULL)
        return STATUS_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvRangeMap* Map = PlvRangeMap_FindForFileLocked(State, Session, Fcb);
    if (Map != NULL) {
        // PlvFileReadSLSPrefetch_Prepare raises RangeMapRefs when it makes a record with a
        // UseCount of 1; clearing the open's count keeps a second call from subtracting it again.
        Map->Prefetch.UseCount -= (ULONG)Open->RangeMapRefs;
        Open->RangeMapRefs = 0;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_NOT_FOUND;
}
