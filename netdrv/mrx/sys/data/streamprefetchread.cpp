// What the read and open paths ask of a file's prefetch buffer.
#include "streamprefetch.h"

#include "devstate.h"
#include "mapsession.h"
#include "openfile.h"
#include "readcache.h"
#include "settings.h"
#include "trace.h"

namespace {

// The bytes a read copies out of a buffer under one hold of the lock.
constexpr ULONG CopyPiece = 0x10000;

// The first record of the open's file and version with a buffer, or NULL.
// The caller holds PlvGlobalLock.
PlvRangeMap* FindBufferLocked(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                              const PlvFobxExtension* Open)
{
    const PlvServerMap* Server = Session->ServerMap;
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        if (Map->Prefetch.Buffer != NULL &&
            PlvRangeMap_IsFile(Map, &Server->SysuserId, Server->ServerName, Fcb->ObjectHandle) &&
            Map->Prefetch.FileSize == Open->StandardInfo.EndOfFile.QuadPart &&
            Map->Prefetch.WriteTime >= Open->BasicInfo.LastWriteTime.QuadPart &&
            PlvVersion_MayServe(Map->Prefetch.ETag, Open->ETag))
            return Map;
    }
    return NULL;
}

// Copies [Offset, Offset + Count) out of a window's ring, where the file's
// byte x is at x mod BufferSize.
void CopyFromRing(const PlvPrefetch* Prefetch, LONGLONG Offset, ULONG Count, PUCHAR Destination)
{
    ULONGLONG Size = Prefetch->BufferSize;
    auto At = (SIZE_T)((ULONGLONG)Offset % Size);
    SIZE_T First = Size - At < Count ? (SIZE_T)(Size - At) : Count;
    RtlCopyMemory(Destination, Prefetch->Buffer + At, First);
    RtlCopyMemory(Destination + First, Prefetch->Buffer, Count - First);
}

// One range, from 0.
BOOLEAN HoldsFromStart(const PlvPrefetch* Prefetch, LONGLONG Length)
{
    if (Prefetch->Ranges.Count != 1)
        return FALSE;
    for (LONG i = 0; i < Prefetch->Ranges.Capacity; i++) {
        auto* Range = static_cast<const PlvRange*>(Prefetch->Ranges.Items[i]);
        if (Range != NULL)
            return Range->Offset == 0 && (Length < 0 || (LONGLONG)Range->Length == Length);
    }
    return FALSE;
}

}  // namespace

NTSTATUS PlvFileReadSLSPrefetch_Read(PlvDeviceState* State, const PlvMapSession* Session,
                                     const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                     ULONG Count, PVOID Destination)
{
    NTSTATUS Status = STATUS_NOT_FOUND;
    CHAR Version[PLV_OPEN_ETAG_BYTES];
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    if (Offset < 0)
        return STATUS_NOT_FOUND;
    // The copy goes piece by piece, each under the lock: a read of a MiB
    // held the driver's lock for as long as its copy, while the download
    // waited at every block to record it. Every piece comes from the record
    // the first came from, or the read fails.
    const PlvRangeMap* First = NULL;
    LONGLONG Created = 0;
    ULONG Done = 0;
    do {
        ULONG Piece = Count - Done < CopyPiece ? Count - Done : CopyPiece;
        LONGLONG At = Offset + Done;
        Status = STATUS_NOT_FOUND;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        PlvRangeMap* Map = FindBufferLocked(State, Session, Fcb, Open);
        // Behind Downloaded the buffer holds zeros, not the file; a window
        // holds what it has not yet given up for later bytes (the rest is
        // read from the temporary file).
        const PlvPrefetch* Prefetch = Map != NULL ? &Map->Prefetch : NULL;
        if (Prefetch != NULL && (First == NULL || (Map == First && Prefetch->CreateTime == Created)) &&
            At <= PlvPrefetch_Arrived(Prefetch) - (LONGLONG)Piece) {
            // A read of nothing copies nothing: its buffer may be NULL.
            if (PlvPrefetch_HoldsFile(Prefetch)) {
                if (Piece != 0)
                    RtlCopyMemory(static_cast<PUCHAR>(Destination) + Done, Prefetch->Buffer + At, Piece);
                Status = STATUS_SUCCESS;
            } else if (At >= Prefetch->WindowEnd - (LONGLONG)Prefetch->BufferSize) {
                if (Piece != 0)
                    CopyFromRing(Prefetch, At, Piece, static_cast<PUCHAR>(Destination) + Done);
                Status = STATUS_SUCCESS;
            }
            if (Status == STATUS_SUCCESS && First == NULL) {
                First = Map;
                Created = Prefetch->CreateTime;
                PlvVersion_Copy(Version, Prefetch->ETag);
            }
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Status != STATUS_SUCCESS)
            return Status;
        Done += Piece;
    } while (Done < Count);
    // Its version becomes the open's when it read none yet; another read of
    // the open may have met another one meanwhile.
    if (!PlvOpen_TakeVersion(State, Open, Version, (ULONG)strlen(Version)))
        Status = STATUS_NOT_FOUND;
    if (Status == STATUS_SUCCESS && (PlvFileBufferingOptions & PLV_FILEBUFFERING_LOG_PREFETCH_READS))
        PlvLog_Printf(TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT, 1,
                      "PlvFileReadSLSPrefetch_Read: Range=%I64X-%I64X (%d bytes)", Offset,
                      Offset + (LONGLONG)Count, Count);
    return Status;
}

NTSTATUS PlvFileReadSLSPrefetch_Find(PlvDeviceState* State, const PlvMapSession* Session,
                                     const PlvFcbExtension* Fcb, const PlvFobxExtension* Open, PLONGLONG Downloaded)
{
    NTSTATUS Status = STATUS_NOT_FOUND;
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvRangeMap* Map = FindBufferLocked(State, Session, Fcb, Open);
    if (Map != NULL && HoldsFromStart(&Map->Prefetch, -1)) {
        if (Open->PrefetchStarted)
            Map->Prefetch.Flags |= PLV_PREFETCH_FOR_WORK_FILE;
        *Downloaded = Map->Prefetch.Downloaded;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvFileReadSLSPrefetch_TakeWholeFile(PlvDeviceState* State, const PlvMapSession* Session,
                                              const PlvFcbExtension* Fcb, const PlvFobxExtension* Open,
                                              PlvRangeMap** Result)
{
    NTSTATUS Status = STATUS_NOT_FOUND;
    LONGLONG Size = Open->StandardInfo.EndOfFile.QuadPart;
    *Result = NULL;
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    const PlvServerMap* Server = Session->ServerMap;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        const PlvPrefetch* Prefetch = &Map->Prefetch;
        if (!PlvPrefetch_HoldsFile(Prefetch) || Prefetch->Downloaded != Size || !HoldsFromStart(Prefetch, Size) ||
            !PlvRangeMap_IsFile(Map, &Server->SysuserId, Server->ServerName, Fcb->ObjectHandle))
            continue;
        if (Prefetch->WriteTime < Open->BasicInfo.LastWriteTime.QuadPart ||
            !PlvVersion_MayServe(Prefetch->ETag, Open->ETag)) {
            Status = STATUS_INCOMPATIBLE_FILE_MAP;
        } else {
            PlvRangeMap_UnlinkLocked(Map);
            *Result = Map;
            Status = STATUS_SUCCESS;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

ULONG PlvFileReadSLSPrefetch_Checksum(const PlvPrefetch* Prefetch)
{
    if (!PlvPrefetch_HoldsFile(Prefetch) || Prefetch->Downloaded <= 0)
        return PlvReadCache_Checksum(NULL, 0);
    return PlvReadCache_Checksum(Prefetch->Buffer, (ULONG)Prefetch->Downloaded);
}
