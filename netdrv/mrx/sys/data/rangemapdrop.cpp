// The cache-control removals of range maps: by server map and by age.
#include "rangemap.h"

#include "devstate.h"
#include "fshelp.h"
#include "servermap.h"
#include "streamprefetch.h"
#include "sysuser.h"
#include "textutil.h"

namespace {

typedef BOOLEAN (*RangeMapTest)(PlvDeviceState* State, const PlvRangeMap* Map, const void* Context);

// Takes the first record that passes off the list, with its buffer bytes
// (when Counted says so) and, for Path, a copy of its temporary path. NULL
// when none passes (or the path cannot be copied: the record stays).
PlvRangeMap* UnlinkFirst(PlvDeviceState* State, RangeMapTest Test, const void* Context, UString* Path,
                         PULONGLONG Bytes)
{
    PlvRangeMap* Found = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList && Found == NULL;
         Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        if (Test(State, Map, Context) && (Path == NULL || UString_Assign(Path, Map->TempPath, -1)))
            Found = Map;
    }
    if (Found != NULL) {
        *Bytes = Found->Prefetch.Buffer != NULL ? Found->Prefetch.BufferSize : 0;
        PlvRangeMap_UnlinkLocked(Found);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found;
}

struct MapSelection {
    const SysuserId* Owner;
    ULONG MapIndex;
    PCWSTR Handle;
};

BOOLEAN IsSelected(PlvDeviceState* State, const PlvRangeMap* Map, const void* Context)
{
    auto* Selection = static_cast<const MapSelection*>(Context);
    return PlvRangeMap_Matches(State, Map, Selection->Owner, Selection->MapIndex, Selection->Handle);
}

struct AgeSelection {
    LONGLONG Now;
    ULONG Seconds;
};

BOOLEAN IsAged(PlvDeviceState*, const PlvRangeMap* Map, const void* Context)
{
    auto* Age = static_cast<const AgeSelection*>(Context);
    const PlvPrefetch* Prefetch = &Map->Prefetch;
    BOOLEAN Live = Prefetch->Buffer != NULL ||
                   (Prefetch->Download != NULL && (Prefetch->Flags & PLV_PREFETCH_ENDED_BITS) == 0);
    return !Live || (Age->Now - Prefetch->LastUseTime) / 10000000 >= (LONGLONG)Age->Seconds;
}

}  // namespace

BOOLEAN PlvRangeMap_Matches(PlvDeviceState* State, const PlvRangeMap* Map, const SysuserId* Owner, ULONG MapIndex,
                            PCWSTR Handle)
{
    UNICODE_STRING Name;
    WCHAR Server[PLV_RANGEMAP_SERVER_CHARS + 1];
    ULONG Index = 0;
    if (Handle != NULL && Handle[0] != 0 && WStr_CompareN(Map->Handle, Handle, PLV_RANGEMAP_HANDLE_CHARS, FALSE) != 0)
        return FALSE;
    // Another user's map of the same name is not this one.
    if (!UserKey_Equal(&Map->Owner, Owner))
        return FALSE;
    RtlZeroMemory(Server, sizeof Server);
    RtlCopyMemory(Server, Map->ServerName, sizeof Map->ServerName);
    RtlInitUnicodeString(&Name, Server);
    if (!ServerMap_FindFolder(State, &Name, Owner, &Index, NULL))
        return FALSE;
    return MapIndex == 0 || MapIndex == Index;
}

ULONGLONG PlvRangeMap_DropForMap(PlvDeviceState* State, const SysuserId* Owner, ULONG MapIndex, PCWSTR Handle,
                                 BOOLEAN Delete)
{
    MapSelection Selection = {Owner, MapIndex, Handle};
    ULONGLONG Total = 0;
    for (;;) {
        UString Path{};
        ULONGLONG Bytes = 0;
        PlvRangeMap* Map = UnlinkFirst(State, IsSelected, &Selection, Delete ? &Path : NULL, &Bytes);
        if (Map == NULL)
            break;
        Total += Bytes;
        // The download has stopped writing the temporary file after the discard.
        PlvRangeMap_Discard(State, Map);
        if (Delete)
            Filesys_DeleteFile(Path.Buffer);
        AString_Free(&Path);
    }
    return Total;
}

ULONGLONG PlvRangeMap_Expire(PlvDeviceState* State, ULONG Seconds)
{
    AgeSelection Age;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    Age.Now = Now.QuadPart;
    Age.Seconds = Seconds;
    ULONGLONG Total = 0;
    for (;;) {
        ULONGLONG Bytes = 0;
        PlvRangeMap* Map = UnlinkFirst(State, IsAged, &Age, NULL, &Bytes);
        if (Map == NULL)
            break;
        Total += Bytes;
        PlvRangeMap_Discard(State, Map);
    }
    return Total;
}
