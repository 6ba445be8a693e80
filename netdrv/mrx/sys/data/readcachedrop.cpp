// Dropping groups of read-cache entries: a map's or a file's, the expired
// ones, an ended process's.
#include "readcache.h"

#include "devstate.h"
#include "readcachepriv.h"
#include "settings.h"
#include "sysuser.h"

namespace {

// Picks out groups of read-cache entries in one pass over the list and frees them. Each entry
// point turns its arguments into a rule and either a key or a number, and Drop walks
// State->ReadCacheEntries under PlvGlobalLock, asking Matches about each entry. The lock is taken
// inside Drop, so callers must not hold it already: a fast mutex cannot be taken twice by one
// thread.
enum DropBy { DropBy_Map, DropBy_File, DropBy_FileOfNoVersion, DropBy_CreatedBefore, DropBy_Process };

// Key is read only by the three map and file rules and Value only by the other two, so callers
// pass NULL or 0 for the one their rule leaves alone.
BOOLEAN Matches(const PlvReadCacheEntry* Entry, DropBy By, const PlvReadCacheKey* Key, LONGLONG Value)
{
    switch (By) {
    case DropBy_Map:
        return Entry->Key.MapIndex == Key->MapIndex && UserKey_Equal(&Entry->Key.Owner, &Key->Owner);
    case DropBy_File:
        return ReadCache_SameFile(Entry, Key);
    case DropBy_FileOfNoVersion:
        return ReadCache_SameFile(Entry, Key) && Entry->ETag[0] == 0;
    case DropBy_CreatedBefore:
        return Entry->CreateTime <= Value;
    case DropBy_Process:
        return Entry->ProcessId == (ULONGLONG)Value;
    }
    return FALSE;
}

// Frees the matching entries; their bytes, and their number in *Count.
ULONG Drop(PlvDeviceState* State, DropBy By, const PlvReadCacheKey* Key, LONGLONG Value, PULONG Count)
{
    ULONG Freed = 0;
    ULONG Entries = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->ReadCacheEntries.Flink; Link != &State->ReadCacheEntries;) {
        auto* Entry = CONTAINING_RECORD(Link, PlvReadCacheEntry, Link);
        // The step comes before the free, as the entry's own link is gone afterwards.
        Link = Link->Flink;
        if (Matches(Entry, By, Key, Value)) {
            Freed += ReadCache_Free(State, Entry);
            Entries++;
        } else if (By == DropBy_FileOfNoVersion && ReadCache_SameFile(Entry, Key)) {
            // A tagged entry stays for opens that already read its version; ReadCache_MayServe
            // refuses it to opens with no tag yet.
            Entry->Superseded = TRUE;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Count != NULL)
        *Count = Entries;
    return Freed;
}

}  // namespace

ULONG PlvFileReadRamCache_DropForMap(PlvDeviceState* State, ULONG MapIndex, const SysuserId* Owner, PCWSTR Handle)
{
    PlvReadCacheKey Key = {};
    if (MapIndex == 0)
        return 0;
    Key.MapIndex = MapIndex;
    Key.Owner = *Owner;
    // With no handle the object key plays no part: all entries of this owner on the map go.
    if (Handle == NULL)
        return Drop(State, DropBy_Map, &Key, 0, NULL);
    if (!PlvReadCache_ObjectKey(Handle, &Key.ObjectKey))
        return 0;
    return Drop(State, DropBy_File, &Key, 0, NULL);
}

ULONG PlvFileReadRamCache_Supersede(PlvDeviceState* State, ULONG MapIndex, const SysuserId* Owner, PCWSTR Handle)
{
    PlvReadCacheKey Key = {};
    if (MapIndex == 0 || !PlvReadCache_ObjectKey(Handle, &Key.ObjectKey))
        return 0;
    Key.MapIndex = MapIndex;
    Key.Owner = *Owner;
    return Drop(State, DropBy_FileOfNoVersion, &Key, 0, NULL);
}

ULONG PlvFileReadRamCache_Expire(PlvDeviceState* State, ULONG Seconds)
{
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    // (Now - CreateTime) / 10^7 >= Seconds exactly when CreateTime <= Now - Seconds * 10^7.
    return Drop(State, DropBy_CreatedBefore, NULL, Now.QuadPart - (LONGLONG)Seconds * PLV_TICKS_PER_SECOND, NULL);
}

ULONG PlvReadCache_DropForProcess(PlvDeviceState* State, HANDLE ProcessId)
{
    ULONG Count = 0;
    Drop(State, DropBy_Process, NULL, (LONGLONG)(ULONG_PTR)ProcessId, &Count);
    return Count;
}
