/*
 * Compares two listings of a folder by object handle and writes each difference as a
 * self-contained change record, while keeping the folder's not-found cache in step when the caller
 * allows it. A first pass over the old listing finds what was removed; a second over the new one
 * finds additions, renames, newer write times and changed lock owners. Analysis bundles the
 * borrowed arguments of one run, so that a record and its cache update are made together. The
 * records hold copies of the entries, so both listings can be freed while the changes are still in
 * use.
 */
#include "dirchanges.h"

#include "entryrecord.h"
#include "nfcache.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"

namespace {

BOOLEAN IsFolder(const PlvDirEntry* Entry)
{
    return Entry->ObjectType == PLV_OBJECT_TYPE_COLLECTION || Entry->ObjectType == PLV_OBJECT_TYPE_WORKSPACE;
}

// The notify filter follows the object type, so a workspace is reported as a directory name just
// as a collection is.
ULONG NameFilter(const PlvDirEntry* Entry)
{
    return IsFolder(Entry) ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
}

PlvDirEntry* Entry(PtrVector* Listing, LONG Index) { return static_cast<PlvDirEntry*>(Listing->Items[Index]); }

// The entry of Listing with Entry's object handle, compared exactly.
PlvDirEntry* FindByHandle(PtrVector* Listing, const PlvDirEntry* Wanted)
{
    // Matching by handle rather than by name is what lets a rename show up as one object with two
    // names instead of a removal and an addition.
    UNICODE_STRING Handle = PlvDirEntry_Text(Wanted, Wanted->ObjectHandle);
    // A NULL listing is treated as one without entries, and empty slots are skipped.
    for (LONG I = 0; Listing != NULL && I < Listing->Count; I++) {
        PlvDirEntry* Candidate = Entry(Listing, I);
        if (Candidate == NULL)
            continue;
        UNICODE_STRING Other = PlvDirEntry_Text(Candidate, Candidate->ObjectHandle);
        if (UniStr_Compare(&Handle, &Other, FALSE) == 0)
            return Candidate;
    }
    return NULL;
}

// Fields that form no valid time give 0, which makes them the oldest: a valid write time after an
// invalid one reads as a modification, the reverse does not.
LONGLONG TimeOf(const TIME_FIELDS& Fields)
{
    LARGE_INTEGER Time = {};
    TIME_FIELDS Copy = Fields;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// The consumers of one listing's changes.
struct Analysis {
    PlvDeviceState* State;
    PlvMapSession* Session;
    PCUNICODE_STRING NetRootName;
    PCUNICODE_STRING FolderHandle;
    PCUNICODE_STRING FolderPath;
    BOOLEAN CanUpdateNFCache;
    PtrVector* Changes;

    // The name exists now, so a remembered "not found" for it has to go, or opens could still be
    // answered from it.
    void Appeared(const PlvDirEntry* New, ULONG Filter, ULONG Action)
    {
        PlvAddDirectoryChangeInfoToList(Changes, New, Filter, Action);
        if (CanUpdateNFCache)
            PlvNFDircache_RemoveFromChange(State, Session, NetRootName, New);
    }
    void Vanished(const PlvDirEntry* Old, ULONG Filter, ULONG Action)
    {
        PlvAddDirectoryChangeInfoToList(Changes, Old, Filter, Action);
        if (CanUpdateNFCache)
            PlvNFDircache_AddFromChange(State, Session, NetRootName, FolderHandle, FolderPath, Old);
    }
};

}  // namespace

ULONG PlvAddDirectoryChangeInfoToList(PtrVector* Changes, const PlvDirEntry* Entry, ULONG Filter, ULONG Action)
{
    // Entry->Size covers the whole variable-length entry, so header and entry share one block and
    // a single Pool_Free releases the record.
    auto* Change = static_cast<PlvDirChange*>(Pool_Alloc(FIELD_OFFSET(PlvDirChange, Entry) + Entry->Size, PLV_TAG_MISC));
    if (Change == NULL)
        return 1;
    Change->Filter = Filter;
    Change->Action = Action;
    RtlCopyMemory(&Change->Entry, Entry, Entry->Size);
    // On failure the vector has not taken the record, which is still owned here.
    if (PtrVector_Add(Changes, Change, NULL) != S_OK) {
        Pool_Free(Change);
        return 1;
    }
    const TIME_FIELDS &W = Entry->LastWriteTime, &A = Entry->LastAccessTime, &C = Entry->CreationTime;
    UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle), Long = PlvDirEntry_Text(Entry, Entry->LongName);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2,
                  "_PlvAddDirectoryChangeInfoToList: Action=%X, Filter=%X;\n Write=%04d/%02d/%02d-%02d:%02d:%02d, "
                  "Access=%04d/%02d/%02d-%02d:%02d:%02d, Create=%04d/%02d/%02d-%02d:%02d:%02d;\n %wZ, '%wZ'",
                  Action, Filter, W.Year, W.Month, W.Day, W.Hour, W.Minute, W.Second, A.Year, A.Month, A.Day, A.Hour,
                  A.Minute, A.Second, C.Year, C.Month, C.Day, C.Hour, C.Minute, C.Second, &Handle, &Long);
    return 1;
}

NTSTATUS PlvAnalyzeDirectoryChanges(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                                    PCUNICODE_STRING FolderHandle, PCUNICODE_STRING FolderPath,
                                    BOOLEAN CanUpdateNFCache, PtrVector* Previous, PtrVector* Current,
                                    PtrVector** Changes)
{
    *Changes = PtrVector_New();
    if (*Changes == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Analysis A = {State, Session, NetRootName, FolderHandle, FolderPath, CanUpdateNFCache, *Changes};
    // Entries of the old listing whose handle is gone from the new one. With Previous NULL there
    // is nothing to remove, and the next loop reports each entry of Current as added.
    for (LONG I = 0; Previous != NULL && I < Previous->Count; I++) {
        PlvDirEntry* Old = Entry(Previous, I);
        if (Old != NULL && FindByHandle(Current, Old) == NULL)
            A.Vanished(Old, NameFilter(Old), FILE_ACTION_REMOVED);
    }
    for (LONG I = 0; Current != NULL && I < Current->Count; I++) {
        PlvDirEntry* New = Entry(Current, I);
        if (New == NULL)
            continue;
        PlvDirEntry* Old = Previous != NULL ? FindByHandle(Previous, New) : NULL;
        if (Old == NULL) {
            A.Appeared(New, NameFilter(New), FILE_ACTION_ADDED);
            continue;
        }
        UNICODE_STRING OldName = PlvDirEntry_Text(Old, Old->LongName), NewName = PlvDirEntry_Text(New, New->LongName);
        // The comparison ignores case, so "a.txt" becoming "A.TXT" is no rename. A rename does not
        // end the checks: an object renamed, written later and locked by another owner gives four
        // records, with actions 4, 5, 3 and 3.
        if (UniStr_Compare(&OldName, &NewName, TRUE) != 0) {
            // The not-found cache forgets by handle too: the new name leaves it
            // before the old one enters, or the old name would leave with it.
            PlvAddDirectoryChangeInfoToList(*Changes, Old, NameFilter(New), FILE_ACTION_RENAMED_OLD_NAME);
            A.Appeared(New, NameFilter(New), FILE_ACTION_RENAMED_NEW_NAME);
            // The record of the old name is already in the list, so only the cache step remains;
            // Vanished would append a second record.
            if (CanUpdateNFCache)
                PlvNFDircache_AddFromChange(State, Session, NetRootName, FolderHandle, FolderPath, Old);
        }
        if (TimeOf(New->LastWriteTime) > TimeOf(Old->LastWriteTime))
            PlvAddDirectoryChangeInfoToList(*Changes, New, PLV_CHANGE_FILTER_CONTENT, FILE_ACTION_MODIFIED);
        // Tested apart from the write time, so an entry with both changes gets two
        // FILE_ACTION_MODIFIED records with different filters.
        if (New->LockOwnerId != Old->LockOwnerId)
            PlvAddDirectoryChangeInfoToList(*Changes, New, PLV_CHANGE_FILTER_LOCK, FILE_ACTION_MODIFIED);
    }
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, 2, "PlvAnalyzeDirectoryChanges: CanUpdateNFCache=%d; Changes=%d",
                  CanUpdateNFCache, (*Changes)->Count);
    return STATUS_SUCCESS;
}
