// Range-map records: keys, the list and its references, freeing, and the
// range-list test.
#include "rangemap.h"

#include "devstate.h"
#include "localpaths.h"
#include "mapsession.h"
#include "openfile.h"
#include "pool.h"
#include "streamprefetch.h"
#include "sysuser.h"
#include "textutil.h"

// The record and its path share one pool block, so a single free releases both. The path is copied
// without its terminator; the zeroing before it is what leaves zeros behind it. The caller gets
// the only reference, and the record is on no list until PlvRangeMap_Append.
PlvRangeMap* PlvRangeMap_New(PCWSTR TempPath, const SysuserId* Owner, PCWSTR ServerName, PCWSTR Handle)
{
    ULONG Chars = TempPath != NULL ? WStr_Length(TempPath) : 0;
    if (Chars == 0 || Chars > USTRING_MAX_CHARS)
        return NULL;
    SIZE_T Size = sizeof(PlvRangeMap) + Chars * sizeof(WCHAR);
    auto* Map = static_cast<PlvRangeMap*>(Pool_Alloc(Size, PLV_TAG_MISC));
    if (Map == NULL)
        return NULL;
    RtlZeroMemory(Map, Size);
    RtlCopyMemory(Map->TempPath, TempPath, Chars * sizeof(WCHAR));
    Map->Owner = *Owner;
    WStr_CopyN(Map->ServerName, ServerName, PLV_RANGEMAP_SERVER_CHARS);
    WStr_CopyN(Map->Handle, Handle, PLV_RANGEMAP_HANDLE_CHARS);
    Map->References = 1;
    return Map;
}

BOOLEAN PlvRangeMap_BuildTempPath(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle, UString* Path)
{
    UNICODE_STRING Name;
    if (Session == NULL || Session->ServerMap == NULL || Handle == NULL)
        return FALSE;
    RtlInitUnicodeString(&Name, Handle);
    return PlvBuildUserWorkPath(State, Session, &Session->ServerMap->SysuserId, &Name, PLV_RANGEMAP_SUFFIX, Path);
}

// Call with PlvGlobalLock held, and take a reference before dropping it: the result carries none
// of its own.
PlvRangeMap* PlvRangeMap_FindForFileLocked(PlvDeviceState* State, const PlvMapSession* Session,
                                           const PlvFcbExtension* Fcb)
{
    if (Session == NULL || Session->ServerMap == NULL || Fcb == NULL)
        return NULL;
    const PlvServerMap* Server = Session->ServerMap;
    return PlvRangeMap_FindLocked(State, &Server->SysuserId, Server->ServerName, Fcb->ObjectHandle);
}

BOOLEAN PlvRangeMap_IsFile(const PlvRangeMap* Map, const SysuserId* Owner, PCWSTR ServerName, PCWSTR Handle)
{
    return UserKey_Equal(&Map->Owner, Owner) &&
           WStr_CompareN(Map->ServerName, ServerName, PLV_RANGEMAP_SERVER_CHARS, TRUE) == 0 &&
           WStr_CompareN(Map->Handle, Handle, PLV_RANGEMAP_HANDLE_CHARS, FALSE) == 0;
}

PlvRangeMap* PlvRangeMap_FindLocked(PlvDeviceState* State, const SysuserId* Owner, PCWSTR ServerName,
                                    PCWSTR Handle)
{
    // The list is circular with its head as end mark, so an empty list falls straight through to
    // NULL. Append adds at the tail, so of two records with the same key the older is found.
    for (PLIST_ENTRY Link = State->PrefetchList.Flink; Link != &State->PrefetchList; Link = Link->Flink) {
        PlvRangeMap* Map = PlvRangeMap_FromLink(Link);
        if (PlvRangeMap_IsFile(Map, Owner, ServerName, Handle))
            return Map;
    }
    return NULL;
}

void PlvRangeMap_Append(PlvDeviceState* State, PlvRangeMap* Map)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    InsertTailList(&State->PrefetchList, &Map->Prefetch.Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

// The increment is not interlocked; it needs PlvGlobalLock, under which Release decrements, or a
// count could be lost.
void PlvRangeMap_Reference(PlvRangeMap* Map)
{
    Map->References++;
}

void PlvRangeMap_Release(PlvDeviceState* State, PlvRangeMap* Map)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The result is kept in a local because another holder may free the record as soon as the lock
    // is dropped. Only the caller that reaches 0 goes on to the teardown, outside the lock, since
    // the stop acquires it itself.
    LONG Left = --Map->References;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Left != 0)
        return;
    // Nobody else can reach the record now; its worker may still run.
    if (Map->Prefetch.Download != NULL)
        PlvFileReadSLSPrefetch_StopDownload(State, Map, TRUE);
    PlvRangeMap_Free(State, Map);
}

// Uses up the caller's reference. With a reader also holding one, the count goes from 2 to 1 and
// the reader's own release frees the record.
void PlvRangeMap_Discard(PlvDeviceState* State, PlvRangeMap* Map)
{
    // A reader may still hold the record; its download ends now all the same
    // (the stop takes the download under the lock, or finds none).
    PlvFileReadSLSPrefetch_StopDownload(State, Map, TRUE);
    PlvRangeMap_Release(State, Map);
}

void PlvRangeMap_UnlinkLocked(PlvRangeMap* Map)
{
    RemoveEntryList(&Map->Prefetch.Link);
    // Pointing the link at itself makes a second unlink harmless.
    InitializeListHead(&Map->Prefetch.Link);
}

void PlvRangeMap_Free(PlvDeviceState* State, PlvRangeMap* Map)
{
    if (Map == NULL)
        return;
    PlvFileReadSLSPrefetch_Free(State, &Map->Prefetch);
    // The vector lives inside the record, so its items must go before the block does.
    PtrVector_FreeItems(&Map->Prefetch.Ranges);
    Pool_Free(Map);
}

// One range must hold the whole request; neighbours are not joined. With ranges 0-4096 and
// 4096-8192, 4096 bytes at 2048 end at 6144 and give FALSE.
BOOLEAN PlvRangeList_Covers(const PlvRangeMap* Map, LONGLONG Offset, ULONG Length)
{
    const PtrVector* Ranges = &Map->Prefetch.Ranges;
    // Walks every slot up to the capacity, so empty ones have to be skipped.
    for (LONG i = 0; i < Ranges->Capacity; i++) {
        auto* Range = static_cast<const PlvRange*>(Ranges->Items[i]);
        if (Range != NULL && Range->Offset <= Offset && Range->Offset + Range->Length >= Offset + (LONGLONG)Length)
            return TRUE;
    }
    return FALSE;
}
