// The read cache seen from an open: its key and version come from the map
// session, the FCB and the open.
#include "readcache.h"

#include "devstate.h"
#include "mapsession.h"
#include "openfile.h"
#include "readcachepriv.h"

namespace {

// Translates an open into the key and version the RAM read cache works with, then adds, looks up
// or takes entries for it. The key comes from the session's server map and the FCB's object
// handle, the version from the open's write time, file size and tag. Adding and looking up work on
// a copy of the tag from PlvOpen_CopyVersion, whereas PlvFileReadRamCache_TakeWholeFile searches
// the list itself under PlvGlobalLock.
LONGLONG OpenWriteTime(const PlvFobxExtension* Open) { return Open->BasicInfo.LastWriteTime.QuadPart; }
LONGLONG OpenFileSize(const PlvFobxExtension* Open) { return Open->StandardInfo.EndOfFile.QuadPart; }

NTSTATUS KeyForOpen(const PlvMapSession* Session, const PlvFcbExtension* Fcb, PlvReadCacheKey* Key)
{
    if (Session == NULL || Fcb == NULL)
        return STATUS_INVALID_PARAMETER;
    return PlvReadCache_KeyFor(Session->ServerMap, Fcb->ObjectHandle, Key);
}

}  // namespace

NTSTATUS PlvFileReadRamCache_AddForContext(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb, const PlvFobxExtension* Open, LONGLONG Offset,
                                           ULONG Length, PCVOID Data)
{
    NTSTATUS Status;
    PlvReadCacheKey Key;
    // A limit of 0 means the cache is off, and a block longer than the whole limit could never
    // fit, so both are refused before a key is built.
    if (State->ReadCacheLimit == 0)
        return STATUS_NOT_IMPLEMENTED;
    if (Length > State->ReadCacheLimit)
        return STATUS_BUFFER_TOO_SMALL;
    Status = KeyForOpen(Session, Fcb, &Key);
    if (!NT_SUCCESS(Status))
        return Status;
    CHAR Version[PLV_OPEN_ETAG_BYTES];
    PlvOpen_CopyVersion(State, Open, Version);
    Status = PlvFileReadRamCache_Add(State, &Key, Open->ProcessId, OpenWriteTime(Open), OpenFileSize(Open), Version,
                                     Offset, Length, Data);
    // The block has been accepted by now, so a failed or disabled merge does not change the
    // result.
    if (NT_SUCCESS(Status))
        PlvFileReadRamCache_Consolidate(State);
    return Status;
}

NTSTATUS PlvFileReadRamCache_LookupForOpen(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb, PlvFobxExtension* Open, LONGLONG Offset,
                                           ULONG Count, PVOID Destination)
{
    if (Session == NULL || Fcb == NULL)
        return STATUS_INVALID_PARAMETER;
    CHAR Version[PLV_OPEN_ETAG_BYTES];
    PlvOpen_CopyVersion(State, Open, Version);
    // On STATUS_NOT_FOUND Destination may already have been written, so the caller must fill it
    // anew.
    NTSTATUS Status = PlvFileReadRamCache_Lookup(State, Session->ServerMap, Fcb->ObjectHandle, OpenWriteTime(Open),
                                                 OpenFileSize(Open), Version, Offset, Count, Destination);
    // Another read of the open may have met another version meanwhile.
    if (Status == STATUS_SUCCESS && !PlvOpen_TakeVersion(State, Open, Version, (ULONG)strlen(Version)))
        Status = STATUS_NOT_FOUND;
    return Status;
}

NTSTATUS PlvFileReadRamCache_TakeWholeFile(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb, const PlvFobxExtension* Open,
                                           PlvReadCacheEntry** Entry)
{
    NTSTATUS Status;
    PlvReadCacheKey Key;
    *Entry = NULL;
    Status = KeyForOpen(Session, Fcb, &Key);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = STATUS_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries; Link = Link->Flink) {
        auto* Candidate = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        // Only an entry spanning the whole file qualifies, of the open's size and no older than
        // the open's write time. Length has 32 bits, so a file of 4 GB or more never matches.
        if (!ReadCache_SameFile(Candidate, &Key) || Candidate->FileSize != OpenFileSize(Open) ||
            Candidate->WriteTime < OpenWriteTime(Open) || !ReadCache_MayServe(Candidate, Open->ETag) ||
            Candidate->Offset != 0 ||
            (LONGLONG)Candidate->Length != OpenFileSize(Open))
            continue;
        // From here the caller owns the entry: other readers no longer find it in the list, and
        // ReadCacheBytes still counts it, as only the list changes here.
        RemoveEntryList(&Candidate->Link);
        *Entry = Candidate;
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}
