// Lookups and freshness tests of the directory cache. Each walk copies what
// it answers while it holds PlvGlobalLock.
#include "plvdircache.h"

#include "astring.h"
#include "buffers.h"
#include "desktopini.h"
#include "dircachepriv.h"
#include "handlenames.h"
#include "openfile.h"
#include "pathutil.h"
#include "pool.h"
#include "trace.h"

namespace {

// Answers queries against the cached folders hanging off the device state: by handle, by name, by
// parent, or for whole child lists, counts, times and paths. The exported functions check that the
// cache is on or the arguments usable, take PlvGlobalLock, pick a folder from the request's root
// or the session's owner, and let the unexported helpers walk its children. Results leave the lock
// as copies or plain values, and entry copies handed out belong to the caller. Path building and
// the freshness tests sit on top of those lookups and take the lock anew for each step, so they
// must be entered without it and may see the cache change between steps.
BOOLEAN IsEmpty(PCUNICODE_STRING Text) { return Text == NULL || Text->Length == 0; }

// A name of at most 12 characters may be an 8.3 name.
BOOLEAN MayBeShortName(PCUNICODE_STRING Name) { return Name->Length <= 24; }

// Tries the bracketed handle first, if the naming bits ask for it, then the long name and last the
// short name. Both name comparisons ignore case.
BOOLEAN ChildMatchesName(const PlvDirEntry* Entry, ULONG NamingBits, PCUNICODE_STRING Name)
{
    // Starts nonzero, so the handle test passes only when the call itself stores zero.
    LONG Compared = 1;
    if ((NamingBits & PLV_NAMING_HANDLES) != 0 && PlvDirEntry_BracketHandleMatches(NamingBits, Name, Entry, &Compared) &&
        Compared == 0)
        return TRUE;
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    if (RtlEqualUnicodeString(&Long, Name, TRUE))
        return TRUE;
    UNICODE_STRING Short = PlvDirEntry_Text(Entry, Entry->ShortName);
    // Length counts bytes: REPORT~1.TXT has 12 characters, or 24 bytes, and is still compared. A
    // 13-character name has 26 bytes and skips the short name.
    return MayBeShortName(Name) && RtlEqualUnicodeString(&Short, Name, TRUE);
}

// The parent text test of the folder-handle lookups: exact, or different.
BOOLEAN ParentsPass(const PlvDirEntry* Entry, PCUNICODE_STRING Parent, BOOLEAN Exclude)
{
    // A NULL parent puts no condition on the entry, whatever Exclude says. An empty but non-NULL
    // parent does: it is compared with the entry's text like any other.
    if (Parent == NULL)
        return TRUE;
    UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    // Exclude turns the test round, so TRUE accepts entries whose parent text differs. It is
    // compared as a number and must be exactly TRUE or FALSE; a value of 2 would let everything
    // pass.
    return RtlEqualUnicodeString(&Parents, Parent, FALSE) != Exclude;
}

// The folder of a folder name for the session's owner.
PlvCachedFolder* FolderForName(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING FolderName)
{
    SysuserId Owner = PlvMapSession_OwnerKey(Session);
    return PlvUserList_FindForKey(&State->DirCacheFolders, FolderName, &Owner);
}

// The child of an RX context's request by handle or, for an empty handle,
// by the request's name; *Root is set when the answer is the drive's root.
PlvCachedEntry* ChildForContext(PlvCachedFolder* Folder, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                BOOLEAN ParentFlag, PBOOLEAN Root)
{
    *Root = FALSE;
    // With a handle, the request's name and ParentFlag play no part, and *Root stays FALSE.
    if (!IsEmpty(Handle))
        return DirCache_FindByHandle(Folder, Handle);
    // A copy of the counted string, so that shortening Length below leaves the request's own name
    // alone. The characters are shared and must not be written.
    UNICODE_STRING Name = *RxContext_GetRemainingName(RxContext);
    if (ParentFlag) {
        // Cut before the last component; the separating backslash stays.
        ULONG Count = Name.Length / sizeof(WCHAR);
        while (Count > 0 && Name.Buffer[Count - 1] != '\\')
            Count--;
        Name.Length = (USHORT)(Count * sizeof(WCHAR));
    }
    BOOLEAN IsRoot = PlvIsRootName(&Name);
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        // Entries with a handle of their own are passed over; a lookup by name can only end at a
        // child without one.
        if (Child->Entry.ObjectHandle.Length != 0)
            continue;
        if (IsRoot) {
            *Root = TRUE;
            // For the root, the first child without a handle will do, because FindForContextLocked
            // does not copy it but puts the special root entry in its place.
            return Child;
        }
        UNICODE_STRING Long = PlvDirEntry_Text(&Child->Entry, Child->Entry.LongName);
        if (RtlEqualUnicodeString(&Long, &Name, TRUE))
            return Child;
    }
    return NULL;
}

// FindEntryForContext under the lock, with the copy made there.
NTSTATUS FindForContextLocked(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                              BOOLEAN ParentFlag, PlvDirEntry** Copy)
{
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
    BOOLEAN IsRoot = FALSE;
    // A missing folder and a missing child end alike, in STATUS_NO_SUCH_FILE below.
    PlvCachedEntry* Child = Folder != NULL ? ChildForContext(Folder, RxContext, Handle, ParentFlag, &IsRoot) : NULL;
    if (Child == NULL)
        return STATUS_NO_SUCH_FILE;
    if (!IsRoot)
        return DirCache_CopyOut(Child, Copy) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    // The root's data comes from the device state's special entries and not from the folder's
    // list. Until that entry is set, the root counts as not found even though a child matched.
    const PlvDirEntry* RootEntry = State->SpecialEntries[PlvSpecialEntry_ProductRoot];
    if (RootEntry == NULL)
        return STATUS_NO_SUCH_FILE;
    // A caller that passes no Copy just learns whether the root is there. If the copy fails, *Copy
    // has been set to NULL.
    if (Copy != NULL && (*Copy = PlvDirEntry_Copy(RootEntry)) == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// The entry of FindEntryUnderParent under the lock.
PlvCachedEntry* UnderParentLocked(PlvCachedFolder* Folder, PCUNICODE_STRING Parent, PCUNICODE_STRING Handle,
                                  BOOLEAN Exclude)
{
    // The caller holds PlvGlobalLock and must copy the child before letting go of it.
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        UNICODE_STRING Own = PlvDirEntry_Text(&Child->Entry, Child->Entry.ObjectHandle);
        // Handle and parent must fit the same entry, so a child with the right handle but the
        // wrong parent does not end the walk. Handles are compared with case.
        if (RtlEqualUnicodeString(&Own, Handle, FALSE) && ParentsPass(&Child->Entry, Parent, Exclude))
            return Child;
    }
    return NULL;
}

// Copies of every child of Parent, newest first as the list holds them.
NTSTATUS CollectChildren(PlvCachedFolder* Folder, PCUNICODE_STRING Parent, PtrVector* Children)
{
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        if (!PlvDirEntry_HasParent(&Child->Entry, Parent))
            continue;
        PlvDirEntry* Copy = PlvDirEntry_Copy(&Child->Entry);
        // A copy the vector did not take still belongs to this function and is freed here. Those
        // added earlier stay in the vector, which GetChildren deletes on any failure.
        if (Copy == NULL || PtrVector_Add(Children, Copy, NULL) != S_OK) {
            Pool_Free(Copy);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

// Uses the same parent test as CollectChildren, so under one hold of the lock the count equals the
// number of entries that would be collected.
ULONG CountLocked(PlvCachedFolder* Folder, PCUNICODE_STRING Parent)
{
    ULONG Count = 0;
    PlvCachedEntry* Child;
    FOR_EACH_CHILD(Folder, Child)
    {
        if (PlvDirEntry_HasParent(&Child->Entry, Parent))
            Count++;
    }
    return Count;
}

// Prepends "\" and Name to Path. STATUS_NAME_TOO_LONG when the result would
// not fit a counted string.
NTSTATUS PrependComponent(UString* Path, PCUNICODE_STRING Name)
{
    // The 4 extra bytes are the backslash and one more character. A Path of 65000 bytes and a Name
    // of 600 make 65604, above 65535, and are refused before anything is allocated.
    if ((ULONG)Path->Length + Name->Length + 2 * sizeof(WCHAR) > MAXUSHORT)
        return STATUS_NAME_TOO_LONG;
    // The new text is built apart from Path, so a failed allocation leaves Path as it was. With
    // Path \b.txt and Name a, the result is \a\b.txt.
    UString Longer;
    AString_Init(&Longer);
    if (!UString_Assign(&Longer, u"\\", 1) || !UString_AppendUniStr(&Longer, Name) ||
        (Path->Length != 0 && !UString_AppendUniStr(&Longer, Path))) {
        AString_Free(&Longer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The old text may go only now, since the append above still read from it.
    AString_Free(Path);
    AString_MoveOwned(&Longer, Path);
    return STATUS_SUCCESS;
}

// The number of children of a folder (of the request's, without a folder
// name): no walk up a chain of parents visits more entries without going
// round in a circle.
ULONG FolderSize(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING FolderName,
                 PRX_CONTEXT RxContext)
{
    // Takes the lock itself, so the caller must not hold it.
    PlvRequestRoot Root;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = NULL;
    // Without a request the folder comes from the session and folder name, otherwise from the
    // request alone. WalkToTop makes the same choice for its lookups, so the count belongs to the
    // folder it walks.
    if (RxContext == NULL)
        Folder = FolderForName(State, Session, FolderName);
    else if (PlvRequestRoot_Get(RxContext, &Root))
        Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
    // A snapshot: children may come and go once the lock is released. It serves as a limit for the
    // walk and does not promise that an entry is still there.
    ULONG Count = Folder != NULL ? List_Count(&Folder->Children) : 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Count;
}

// The walk of BuildLocalPath from the first entry found: Path gets the
// entry's name, then each cached parent's, until a ParentHandles is empty or
// names no single entry.
NTSTATUS WalkToTop(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING FolderName,
                   PRX_CONTEXT RxContext, PlvDirEntry* First, UString* Path)
{
    // One step is spent per parent lookup, none on the first entry. If x and y name each other as
    // parent in a folder of two, the lookups of y and x use up both steps and the third attempt
    // fails instead of looping for ever.
    ULONG StepsLeft = FolderSize(State, Session, FolderName, RxContext);
    PlvDirEntry* Entry = First;
    NTSTATUS Status = STATUS_SUCCESS;
    while (Entry != NULL && NT_SUCCESS(Status)) {
        UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
        UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
        // Path is not emptied beforehand, so text the caller left in it ends up behind the first
        // entry's name.
        Status = PrependComponent(Path, &Long);
        PlvDirEntry* Next = NULL;
        if (NT_SUCCESS(Status) && Parents.Length != 0) {
            if (StepsLeft-- == 0)
                Status = STATUS_INTERNAL_ERROR;
            else if (RxContext != NULL)
                PlvDirectoryCache_FindEntryForContext(State, RxContext, &Parents, FALSE, &Next);
            else
                PlvDirectoryCache_FindEntryInFolder(State, Session, FolderName, &Parents, &Next);
        }
        // Freed only after its parent text has served the lookup above. First is left alone
        // because the caller frees it.
        if (Entry != First)
            Pool_Free(Entry);
        Entry = Next;
    }
    if (Entry != NULL && Entry != First)
        Pool_Free(Entry);
    // A partial path is never handed back; whatever Path held before the walk is gone as well.
    if (!NT_SUCCESS(Status))
        AString_Free(Path);
    return Status;
}

}  // namespace

NTSTATUS PlvDirectoryCache_FindChildEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG NamingBits,
                                          PCUNICODE_STRING FolderHandle, PCUNICODE_STRING Name, ULONG AttributeMask,
                                          AString* AnsiHandle, PlvDirEntry** Copy)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    // Checked before the lock is taken, so these returns have nothing to release.
    if (Name == NULL || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    Log_PathEntry(TRACE_DIR_MANAGEMENT, 1, "PlvDirectoryCache_FindChildEntry start: '", Name, "' in ", FolderHandle);
    // A name that is itself a bracketed handle drops the handle bit. It is then matched as a long
    // or short name only, and the index may serve it.
    if ((NamingBits & PLV_NAMING_HANDLES) != 0 && UniStr_ParseBracketHandle(Name, NULL, NULL))
        NamingBits &= ~PLV_NAMING_HANDLES;

    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    UNICODE_STRING Handle = {};
    PlvDirEntry* Found = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
    PlvCachedEntry* Child;
    // When the index is used its answer is final: a miss there does not fall back to the walk
    // below.
    if (Folder != NULL && Folder->Index != NULL && (NamingBits & PLV_NAMING_HANDLES) == 0) {
        // Bracketed handles are not indexed; every other match is.
        Child = DirIndex_FindChild(Folder, FolderHandle, Name, AttributeMask);
        if (Child != NULL) {
            Found = PlvDirEntry_Copy(&Child->Entry);
            Status = Found != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        }
    } else if (Folder != NULL) {
        FOR_EACH_CHILD(Folder, Child)
        {
            const PlvDirEntry* Entry = &Child->Entry;
            // One common bit is enough: a mask of 0x30 accepts attributes of 0x20. A mask of zero
            // accepts every entry.
            if (AttributeMask != 0 && (Entry->Attributes & AttributeMask) == 0)
                continue;
            UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
            // A NULL or empty folder handle asks for the entries at the top, those without parent
            // text. Otherwise the whole parent text must equal the handle, case included.
            if (IsEmpty(FolderHandle) ? Parents.Length != 0 : !RtlEqualUnicodeString(&Parents, FolderHandle, FALSE))
                continue;
            if (!ChildMatchesName(Entry, NamingBits, Name))
                continue;
            // The first match decides, even if copying it fails; the walk does not go on to look
            // for another.
            Found = PlvDirEntry_Copy(Entry);
            Status = Found != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);

    if (NT_SUCCESS(Status)) {
        // Found is a private copy, so it can be read after the lock is released. Its handle must
        // be converted before the copy is given away or freed.
        Handle = PlvDirEntry_Text(Found, Found->ObjectHandle);
        if (AnsiHandle != NULL && !AString_AssignUniStr(AnsiHandle, &Handle))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    // The caller gets Found only if everything worked, and must then free it. In the other cases,
    // including a caller that wanted just the handle, it is freed here and *Copy is not written.
    if (NT_SUCCESS(Status) && Copy != NULL)
        *Copy = Found;
    else
        Pool_Free(Found);
    return Status;
}

NTSTATUS PlvDirectoryCache_FindEntryForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                               BOOLEAN ParentFlag, PlvDirEntry** Copy)
{
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    // One hold of the lock covers finding the folder, finding the child and copying it, so the
    // child cannot disappear in between.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status = FindForContextLocked(State, RxContext, Handle, ParentFlag, Copy);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_GetNameForHandle(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                            UString* Name)
{
    // Starts as NULL because the free at the end also runs when the lookup found nothing. In that
    // case Name keeps its old text.
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = PlvDirectoryCache_FindEntryForContext(State, RxContext, Handle, FALSE, &Entry);
    if (NT_SUCCESS(Status)) {
        UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
        if (!UString_AssignUniStr(Name, &Long))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    Pool_Free(Entry);
    return Status;
}

NTSTATUS PlvDirectoryCache_FindEntryInFolder(PlvDeviceState* State, const PlvMapSession* Session,
                                             PCUNICODE_STRING FolderName, PCUNICODE_STRING Handle, PlvDirEntry** Copy)
{
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    // There is no request here whose name could stand in for an empty handle, so it is an error,
    // unlike in FindEntryForContext.
    if (IsEmpty(Handle) || Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = FolderForName(State, Session, FolderName);
    PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandle(Folder, Handle) : NULL;
    if (Child != NULL)
        Status = DirCache_CopyOut(Child, Copy) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_FindEntryUnderParent(PlvDeviceState* State, const PlvMapSession* Session,
                                                PCUNICODE_STRING FolderName, PCUNICODE_STRING Parent,
                                                PCUNICODE_STRING Handle, BOOLEAN Exclude, PlvDirEntry** Copy)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    // Only a NULL handle is refused. An empty one is searched for as it stands and matches a child
    // that has no handle.
    if (Session == NULL || Session->ServerMap == NULL || Handle == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = FolderForName(State, Session, FolderName);
    PlvCachedEntry* Child = Folder != NULL ? UnderParentLocked(Folder, Parent, Handle, Exclude) : NULL;
    if (Child != NULL)
        Status = DirCache_CopyOut(Child, Copy) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_FindEntryUnderParentForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                          PCUNICODE_STRING Parent, PCUNICODE_STRING Handle,
                                                          BOOLEAN Exclude, PlvDirEntry** Copy)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    // Does the same search as FindEntryUnderParent, but takes folder and session from the request;
    // a request that yields no root counts as a bad parameter.
    if (!PlvRequestRoot_Get(RxContext, &Root) || Handle == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
    PlvCachedEntry* Child = Folder != NULL ? UnderParentLocked(Folder, Parent, Handle, Exclude) : NULL;
    if (Child != NULL)
        Status = DirCache_CopyOut(Child, Copy) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_FindByHandle(PlvDeviceState* State, ULONG MapIndex, const SysuserId* Key,
                                        const PlvHandleNumber* Handle, BOOLEAN LockHeld, UString* Parents)
{
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    WCHAR Text[PLV_DIRCACHE_CHAIN_TEXT_BYTES];
    // The handle is turned into text before the lock is touched, so a failed conversion can return
    // straight away, whoever holds the lock.
    NTSTATUS Status = HandleName_ToLocalName(Handle, Text, ARRAYSIZE(Text));
    if (!NT_SUCCESS(Status))
        return Status;
    UNICODE_STRING Local;
    RtlInitUnicodeString(&Local, Text);
    // LockHeld must tell the truth: acquiring a fast mutex the thread already owns deadlocks, and
    // passing TRUE without owning it leaves the walk unprotected.
    if (!LockHeld)
        ExAcquireFastMutex(&State->PlvGlobalLock);
    Status = STATUS_NO_SUCH_FILE;
    // The NULL test also ends the walk at once if the list head has not been initialised and is
    // still zero.
    for (PLIST_ENTRY Link = State->DirCacheFolders.Flink; Link != NULL && Link != &State->DirCacheFolders;
         Link = Link->Flink) {
        PlvCachedFolder* Folder = PlvUserListNode_FromLink(Link);
        if (!PlvFolderMatchesMapIndex(State, MapIndex, Folder, Key, &Folder->UserKey))
            continue;
        PlvCachedEntry* Child = DirCache_FindByHandle(Folder, &Local);
        // Parents may be NULL when the caller only wants to know whether the handle is cached.
        if (Child != NULL) {
            UNICODE_STRING Found = PlvDirEntry_Text(&Child->Entry, Child->Entry.ParentHandles);
            Status = Parents == NULL || UString_AssignUniStr(Parents, &Found) ? STATUS_SUCCESS
                                                                               : STATUS_INSUFFICIENT_RESOURCES;
        }
        // The first folder that matches map index and key settles the answer. If it lacks the
        // handle, later folders are not searched and the result stays STATUS_NO_SUCH_FILE.
        break;
    }
    if (!LockHeld)
        ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_GetEntryInfo(PlvDeviceState* State, const PlvMapSession* Session,
                                        PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle, UString* Parents,
                                        PlvEntryValues* Values)
{
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    if (Handle == NULL)
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandle(Folder, Handle) : NULL;
    if (Child != NULL) {
        const PlvDirEntry* Entry = &Child->Entry;
        UNICODE_STRING Found = PlvDirEntry_Text(Entry, Entry->ParentHandles);
        // Without Parents, finding the child is already success. The values below are filled in
        // even when this assignment runs out of memory.
        Status = Parents == NULL || UString_AssignUniStr(Parents, &Found) ? STATUS_SUCCESS
                                                                           : STATUS_INSUFFICIENT_RESOURCES;
        // The initialiser goes by position, so it must be kept in step with the field order of
        // PlvEntryValues.
        if (Values != NULL)
            *Values = {Entry->EndOfFile, Entry->OwnerId, Entry->ModifierId, Entry->LockOwnerId, Entry->Attributes};
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_GetTimes(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG Mode,
                                    PlvEntryTimes* Times)
{
    PlvRequestRoot Root;
    if (!DirCache_IsOn() || Handle == NULL || Times == NULL || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    SysuserId Owner = PlvMapSession_OwnerKey(Root.Session);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = NULL;
    for (PLIST_ENTRY Link = State->DirCacheFolders.Flink; Link != &State->DirCacheFolders; Link = Link->Flink) {
        PlvCachedFolder* Candidate = PlvUserListNode_FromLink(Link);
        BOOLEAN Own = PlvFolderMatchesPath(Root.NetRootName, Candidate, &Owner, &Candidate->UserKey, FALSE);
        // Without the sibling bit, the first folder that passes the match with FALSE is taken.
        // With it, the folder must fail that match and pass the one with TRUE, so the request's
        // own folder is never its own sibling.
        if ((Mode & PLV_DIRCACHE_TIMES_SIBLING) == 0 ? Own
                                                      : !Own && PlvFolderMatchesPath(Root.NetRootName, Candidate,
                                                                                     &Owner, &Candidate->UserKey, TRUE)) {
            Folder = Candidate;
            break;
        }
    }
    PlvCachedEntry* Child = Folder != NULL ? DirCache_FindByHandle(Folder, Handle) : NULL;
    if (Child != NULL) {
        const PlvDirEntry* Entry = &Child->Entry;
        // A local copy, because RtlTimeFieldsToTime takes a pointer to fields that are not const
        // while the entry is.
        TIME_FIELDS Fields = Entry->LastWriteTime;
        LARGE_INTEGER Time;
        Times->OwnerId = Entry->OwnerId;
        Times->ModifierId = Entry->ModifierId;
        Times->LockOwnerId = Entry->LockOwnerId;
        Times->Version = Entry->Version;
        Times->FileSize = Entry->EndOfFile;
        // The conversion refuses impossible fields, such as month 0, and would leave Time unset.
        // The caller then gets 0 as the time, and the call still succeeds.
        Times->LastWriteTime = RtlTimeFieldsToTime(&Fields, &Time) ? Time.QuadPart : 0;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirectoryCache_GetEaInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                     PlvEntryInfo** Info)
{
    PlvRequestRoot Root;
    if (Handle == NULL || Info == NULL || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    *Info = NULL;
    SysuserId Owner = PlvMapSession_OwnerKey(Root.Session);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = PlvUserList_FindForKey(&State->DirCacheFolders, Root.NetRootName, &Owner);
    // Counts the children passed before the match, so the third child in list order gets index 2.
    USHORT Index = 0;
    PlvCachedEntry* Child;
    if (Folder != NULL) {
        FOR_EACH_CHILD(Folder, Child)
        {
            UNICODE_STRING Own = PlvDirEntry_Text(&Child->Entry, Child->Entry.ObjectHandle);
            if (RtlEqualUnicodeString(&Own, Handle, FALSE)) {
                Status = PlvEntryInfo_FromDirEntry(&Child->Entry, Info);
                break;
            }
            Index++;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Info exists only on success, and it belongs to the caller by now, so it can be completed
    // outside the lock.
    if (NT_SUCCESS(Status))
        (*Info)->Index = Index;
    return Status;
}

NTSTATUS PlvDirectoryCache_GetChildren(PlvDeviceState* State, const PlvMapSession* Session,
                                       PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parent, PtrVector** Children)
{
    *Children = NULL;
    if (!DirCache_IsOn())
        return STATUS_NO_SUCH_FILE;
    PtrVector* Vector = PtrVector_New();
    if (Vector == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, NetRootName, Session);
    // A folder that is not cached leaves the vector empty and so ends as STATUS_NO_MORE_FILES,
    // just like a folder without matching children.
    NTSTATUS Status = Folder != NULL ? CollectChildren(Folder, Parent, Vector) : STATUS_SUCCESS;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Status) && Vector->Count == 0)
        Status = STATUS_NO_MORE_FILES;
    if (Status != STATUS_SUCCESS) {
        PtrVector_Delete(&Vector);
        return Status;
    }
    // The list holds the newest child first; reversing turns C, B, A into A, B, C, the order in
    // which they were cached. The caller owns the vector from here on.
    PtrVector_Reverse(Vector);
    *Children = Vector;
    return STATUS_SUCCESS;
}

NTSTATUS PlvDirectoryCache_GetChildrenForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                 PCUNICODE_STRING Parent, PtrVector** Children)
{
    *Children = NULL;
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = PlvDirectoryCache_GetChildren(State, Root.Session, Root.NetRootName, Parent, Children);
    // Callers with a request see a single status for nothing found; other failures, such as lack
    // of memory, pass through unchanged.
    return Status == STATUS_NO_MORE_FILES ? STATUS_NO_SUCH_FILE : Status;
}

NTSTATUS PlvDirectoryCache_CountChildren(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Parent,
                                         PULONG Count)
{
    *Count = 0;
    PlvRequestRoot Root;
    if (!DirCache_IsOn() || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvCachedFolder* Folder = DirCache_FindFolder(State, Root.NetRootName, Root.Session);
    *Count = Folder != NULL ? CountLocked(Folder, Parent) : 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Zero is reported as a failure, so the caller cannot tell a cached folder without matching
    // children from one that is not cached.
    return *Count != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

NTSTATUS PlvDirectoryCache_BuildLocalPath(PlvDeviceState* State, const PlvMapSession* Session,
                                          PCUNICODE_STRING FolderName, PCUNICODE_STRING Parent,
                                          PCUNICODE_STRING Handle, BOOLEAN Exclude, UString* Path)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvDirEntry* First = NULL;
    // When the first lookup fails, the result is still success and Path is untouched, so the
    // status alone does not say that a path was built. The variant for a request returns the
    // failure instead.
    if (!NT_SUCCESS(PlvDirectoryCache_FindEntryUnderParent(State, Session, FolderName, Parent, Handle, Exclude, &First)))
        return STATUS_SUCCESS;
    // The NULL request makes the walk use the session and folder name for its parents too.
    NTSTATUS Status = WalkToTop(State, Session, FolderName, NULL, First, Path);
    Pool_Free(First);
    return Status;
}

NTSTATUS PlvDirectoryCache_BuildLocalPathForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                    PCUNICODE_STRING Parent, PCUNICODE_STRING Handle, BOOLEAN Exclude,
                                                    UString* Path)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvDirEntry* First = NULL;
    NTSTATUS Status = PlvDirectoryCache_FindEntryUnderParentForContext(State, RxContext, Parent, Handle, Exclude, &First);
    if (!NT_SUCCESS(Status))
        return Status;
    // Session and folder name can be NULL because a walk with a request reads neither.
    Status = WalkToTop(State, NULL, NULL, RxContext, First, Path);
    Pool_Free(First);
    return Status;
}

BOOLEAN PlvDirectoryCache_IsEntryFresh(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                       BOOLEAN ParentFlag, ULONG Seconds)
{
    // Below level 3 nothing counts as fresh, and the same answer is given for an entry that cannot
    // be found.
    if (!DirCache_LevelAtLeast(3))
        return FALSE;
    PlvDirEntry* Entry = NULL;
    if (!NT_SUCCESS(PlvDirectoryCache_FindEntryForContext(State, RxContext, Handle, ParentFlag, &Entry)))
        return FALSE;
    // The stamp is read from the copy, so the lock is not needed. For the drive's root it is the
    // stamp of the special root entry.
    BOOLEAN Fresh = !PlvDirectoryCache_StampExpired(Entry->CacheStamp, Seconds);
    Pool_Free(Entry);
    return Fresh;
}

BOOLEAN PlvDirectoryCache_IsListingComplete(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                            PCUNICODE_STRING FolderHandle, ULONG Seconds)
{
    if (!DirCache_LevelAtLeast(3))
        return FALSE;
    PlvDirEntry* Entry = NULL;
    if (!NT_SUCCESS(PlvDirectoryCache_FindEntryForContext(State, RxContext, FolderHandle, FALSE, &Entry)))
        return FALSE;
    BOOLEAN Complete = FALSE;
    ULONG Count = 0;
    // For a folder, AllocationSize is compared as the number of children to expect: with 5 there
    // and 4 cached, the listing is incomplete. CountChildren fails on zero children, so an empty
    // folder is never reported complete. The count is taken under a later hold of the lock than
    // the entry's copy.
    if (!PlvDirectoryCache_StampExpired(Entry->CacheStamp, Seconds) &&
        NT_SUCCESS(PlvDirectoryCache_CountChildren(State, RxContext, FolderHandle, &Count)))
        Complete = (LONGLONG)Count == Entry->AllocationSize;
    Pool_Free(Entry);
    return Complete;
}
