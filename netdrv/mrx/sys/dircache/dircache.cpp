// The cache's folders and their lifetime, the freshness rules and the hooks
// that the lower layers call.
#include "plvdircache.h"

#include "dircachepriv.h"
#include "dirnotify.h"
#include "pool.h"
#include "sessionhooks.h"
#include "settings.h"
#include "textutil.h"

#include "dircache.h"

namespace {

NTSTATUS RemoveUserHook(PlvDeviceState* State, const SysuserId* Key)
{
    return PlvDirectoryCache_RemoveUserFolders(State, Key);
}

}  // namespace

void DirCache_SetHooks()
{
    PlvDirectoryCacheHooks.RemoveUser = RemoveUserHook;
    PlvSessionHooks.NotifyInitSync = PlvNotify_InitSync;
    PlvSessionHooks.NotifyCleanupUser = PlvNotify_CleanupUser;
}

BOOLEAN DirCache_IsOn()
{
    return PlvDirectoryCacheLevel != 0;
}

BOOLEAN DirCache_LevelAtLeast(ULONG Level)
{
    return PlvDirectoryCacheLevel >= Level;
}

LONGLONG DirCache_Now()
{
    return Time_Now();
}

PlvCachedFolder* DirCache_FindFolder(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const PlvMapSession* Session)
{
    return PlvUserList_Find(&State->DirCacheFolders, NetRootName, Session);
}

PlvCachedFolder* DirCache_FindOrAddFolder(PlvDeviceState* State, PCUNICODE_STRING NetRootName,
                                          const PlvMapSession* Session, PBOOLEAN NameFits)
{
    *NameFits = TRUE;
    // A folder that is already cached is returned before its name is tested, so only a new folder
    // can be refused. NULL with NameFits still TRUE means that adding it failed.
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    if (Folder != NULL)
        return Folder;
    if (!PlvUserList_NameFits(NetRootName)) {
        *NameFits = FALSE;
        return NULL;
    }
    Folder = PlvUserList_Add(&State->DirCacheFolders, NetRootName, Session);
    if (Folder != NULL)
        DirIndex_Create(Folder);
    return Folder;
}

// Walks the children in list order and compares case-sensitively; of two children with one handle,
// the one nearer the head wins.
PlvCachedEntry* DirCache_FindByHandle(PlvCachedFolder* Folder, PCUNICODE_STRING Handle)
{
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        UNICODE_STRING Own = PlvDirEntry_Text(&Child->Entry, Child->Entry.ObjectHandle);
        if (RtlEqualUnicodeString(&Own, Handle, FALSE))
            return Child;
    }
    return NULL;
}

PlvCachedEntry* DirCache_FindByHandleOrName(PlvCachedFolder* Folder, PCUNICODE_STRING Handle, PCUNICODE_STRING Name)
{
    // A non-empty handle decides alone, with no fallback to the name. The name search below
    // accepts only children without a handle, such as the generated desktop.ini, and ignores case.
    if (Handle != NULL && Handle->Length != 0)
        return DirCache_FindByHandle(Folder, Handle);
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        UNICODE_STRING Long = PlvDirEntry_Text(&Child->Entry, Child->Entry.LongName);
        if (Child->Entry.ObjectHandle.Length == 0 && Name != NULL && RtlEqualUnicodeString(&Long, Name, TRUE))
            return Child;
    }
    return NULL;
}

void DirCache_Replace(PlvCachedEntry* Old, PlvCachedEntry* New)
{
    // New goes in right behind Old, so it inherits Old's position once Old is unlinked. Old is
    // freed last, because the list and the index still refer to it until then.
    InsertHeadList(&Old->Link, &New->Link);
    DirIndex_ReplaceEntry(Old, New);
    RemoveEntryList(&Old->Link);
    Pool_Free(Old);
}

BOOLEAN DirCache_CopyOut(const PlvCachedEntry* Child, PlvDirEntry** Copy)
{
    // A caller that passes no Copy wants none, which counts as success; FALSE means that the copy
    // could not be made.
    if (Copy == NULL)
        return TRUE;
    *Copy = PlvDirEntry_Copy(&Child->Entry);
    return *Copy != NULL;
}

LONGLONG PlvDirectoryCache_StampAge(LONGLONG Stamp)
{
    return Stamp == 0 ? 0 : DirCache_Now() - Stamp;
}

BOOLEAN PlvDirectoryCache_StampExpired(LONGLONG Stamp, ULONG Seconds)
{
    // A stamp of 0 never expires, and one exactly Seconds old is still fresh. The cast makes the
    // multiplication 64 bits wide.
    return Stamp != 0 && (LONGLONG)Seconds * PLV_DIRCACHE_TICKS_PER_SECOND < PlvDirectoryCache_StampAge(Stamp);
}

NTSTATUS PlvDirectoryCache_Clear(PlvDeviceState* State)
{
    return PlvUserList_FreeNodes(State, &State->DirCacheFolders, NULL);
}

NTSTATUS PlvDirectoryCache_RemoveUserFolders(PlvDeviceState* State, const SysuserId* Key)
{
    // NULL is what PlvDirectoryCache_Clear passes to select no particular user, so a missing key
    // must not reach PlvUserList_FreeNodes from here.
    if (Key == NULL)
        return STATUS_SUCCESS;
    return PlvUserList_FreeNodes(State, &State->DirCacheFolders, Key);
}
