// The work-file entry list's nodes and records; the files are direntfile.cpp's.
#include "direntlist.h"

#include "dircachepriv.h"
#include "pathutil.h"
#include "pool.h"
#include "textutil.h"

namespace {

// Below this an entry has no room for its strings' terminators.
constexpr ULONG MinEntrySize = 144;

// Valid only for links of a node's Children list, not for the list head itself.
PlvDirentNode* RecordOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvDirentNode, Link); }

BOOLEAN IsEmpty(PCWSTR Handle) { return Handle == NULL || Handle[0] == 0; }

// The request's node: the first that matches the net root and session, in
// parent-path mode when asked. The caller holds PlvGlobalLock.
PlvUserListNode* FindNode(PlvDeviceState* State, const PlvRequestRoot* Root, BOOLEAN ParentPathMode)
{
    // A NULL link means the list head was never initialized, which counts as an empty list. An
    // initialized empty list points to itself and ends the loop at once.
    if (State->DirentNodes.Flink == NULL)
        return NULL;
    for (PLIST_ENTRY Link = State->DirentNodes.Flink; Link != &State->DirentNodes; Link = Link->Flink) {
        PlvUserListNode* Node = PlvUserListNode_FromLink(Link);
        if (PlvEntryMatchesUser(Root->NetRootName, Node, Root->Session, &Node->UserKey, ParentPathMode))
            return Node;
    }
    return NULL;
}

PlvUserListNode* RequestNode(PlvDeviceState* State, const PlvRequestRoot* Root)
{
    // The mode comes from the session here. PlvDirentList_Update takes it from a flag instead and
    // therefore calls FindNode through Update.
    return FindNode(State, Root, PlvMapSession_UsesParentPath(Root->Session));
}

// The newest record whose ObjectHandle equals Handle exactly; an empty
// handle finds nothing.
PlvDirentNode* FindRecord(PlvUserListNode* Node, PCWSTR Handle)
{
    if (Node == NULL || IsEmpty(Handle))
        return NULL;
    UNICODE_STRING Wanted;
    RtlInitUnicodeString(&Wanted, Handle);
    // Records are inserted at the head, so the first match is the newest. Adding does not remove
    // an older record of the same handle, which stays hidden behind the newer one.
    for (PLIST_ENTRY Link = Node->Children.Flink; Link != &Node->Children; Link = Link->Flink) {
        PlvDirentNode* Record = RecordOf(Link);
        UNICODE_STRING Stored = PlvDirEntry_Text(&Record->Record.Entry, Record->Record.Entry.ObjectHandle);
        if (RtlEqualUnicodeString(&Stored, &Wanted, FALSE))
            return Record;
    }
    return NULL;
}

// Copies the fields that Flags select; Now is read once by the caller.
void ApplyFields(PlvDirentRecord* Record, ULONG Flags, const PlvDirEntry* From, LONGLONG Now)
{
    // Only fields of fixed size are changed, so the record can be edited in place without moving a
    // string or allocating memory.
    PlvDirEntry* To = &Record->Entry;
    if (Flags & PLV_DIRENT_UPDATE_ATTRIBUTES)
        To->Attributes = From->Attributes;
    if (Flags & PLV_DIRENT_UPDATE_LOCK_OWNER)
        To->LockOwnerId = From->LockOwnerId;
    if (Flags & PLV_DIRENT_UPDATE_OWNER)
        To->OwnerId = From->OwnerId;
    if (Flags & PLV_DIRENT_UPDATE_MODIFIER)
        To->ModifierId = From->ModifierId;
    if (Flags & PLV_DIRENT_UPDATE_LAST_WRITE)
        To->LastWriteTime = From->LastWriteTime;
    if (Flags & PLV_DIRENT_UPDATE_SIZES) {
        To->EndOfFile = From->EndOfFile;
        To->AllocationSize = From->AllocationSize;
    }
    if (Flags & PLV_DIRENT_UPDATE_VERSION)
        To->Version = From->Version;
    if (Flags & PLV_DIRENT_UPDATE_PARENT_COUNT)
        To->ParentCount = From->ParentCount;
    // The record time is stored as calendar fields and the update time as the raw value. Both come
    // from the same Now, so setting both flags gives them the same instant.
    if (Flags & PLV_DIRENT_UPDATE_RECORD_TIME) {
        LARGE_INTEGER Time;
        Time.QuadPart = Now;
        RtlTimeToTimeFields(&Time, &Record->RecordTime);
    }
    if (Flags & PLV_DIRENT_UPDATE_UPDATE_TIME)
        Record->UpdateTime = Now;
}

// Rebuilds the record of Handle (new names when given) or applies the flag
// fields to it. The caller holds PlvGlobalLock.
NTSTATUS UpdateRecord(PlvUserListNode* Node, PCWSTR Handle, ULONG Flags, const PlvDirEntry* Entry,
                      PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName)
{
    PlvDirentNode* Record = FindRecord(Node, Handle);
    if (Record == NULL)
        return STATUS_NO_SUCH_FILE;
    // With the rebuild flag set, the other update flags and Entry are not used; the new record is
    // made from the old one and the given names.
    if (!(Flags & PLV_DIRENT_UPDATE_REBUILD)) {
        ApplyFields(&Record->Record, Flags, Entry, Time_Now());
        return STATUS_SUCCESS;
    }
    PlvDirentNode* New = NULL;
    // The replacement is complete before the old node is unlinked, so a failed allocation leaves
    // the list as it was.
    NTSTATUS Status = PlvDirent_BuildFromEntry(&Record->Record.Entry, &Record->Record, LongName, ShortName, &New);
    if (!NT_SUCCESS(Status))
        return Status;
    // The old node supplied the strings and fixed fields, so it is freed only now. The replacement
    // goes to the head and becomes the newest record.
    RemoveEntryList(&Record->Link);
    Pool_Free(Record);
    InsertHeadList(&Node->Children, &New->Link);
    return STATUS_SUCCESS;
}

NTSTATUS Update(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, ULONG Flags, const PlvDirEntry* Entry,
                BOOLEAN ParentPathMode, PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    // Entry may be missing only for a rebuild, because ApplyFields reads from it without a test of
    // its own.
    if (!PlvRequestRoot_Get(RxContext, &Root) || (Entry == NULL && !(Flags & PLV_DIRENT_UPDATE_REBUILD)))
        return STATUS_NO_SUCH_FILE;
    // The lock covers both the search and the change, so the record found cannot be freed by
    // another holder of the lock in between.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status = UpdateRecord(FindNode(State, &Root, ParentPathMode), Handle, Flags, Entry, LongName, ShortName);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

// A terminated copy of a counted handle text.
NTSTATUS TerminatedHandle(PCUNICODE_STRING Handle, WCHAR (&Text)[PLV_DIRENT_HANDLE_BYTES / sizeof(WCHAR)])
{
    // A missing string or buffer is treated as an empty handle and succeeds with an empty text.
    // What an empty handle means is left to the function called next.
    ULONG Bytes = Handle != NULL && Handle->Buffer != NULL ? Handle->Length : 0;
    // A text that fills the whole array is refused, since one WCHAR must remain for the
    // terminator.
    if (Bytes >= sizeof Text)
        return STATUS_INTERNAL_ERROR;
    if (Bytes != 0)
        RtlCopyMemory(Text, Handle->Buffer, Bytes);
    Text[Bytes / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvDirentList_Add(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvDirEntry* Entry)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    PlvRequestRoot Root;
    // Entry->Size serves as its own limit, so the check covers only the entry's inner layout. The
    // caller must really own that many bytes.
    if (Entry == NULL || !PlvDirEntry_IsWellFormed(Entry, Entry->Size) || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_INVALID_PARAMETER;
    PlvDirentNode* Record = NULL;
    NTSTATUS Status = PlvDirent_BuildFromFile(Entry, &Record);
    if (!NT_SUCCESS(Status))
        return Status;
    // The file is written before the record joins the list, where it may
    // go as soon as the lock is dropped; it is written also when no node
    // can hold the record.
    if (DirCache_LevelAtLeast(2))
        PlvDirent_WriteFile(State, RxContext_GetVNetRoot(RxContext), &Record->Record);
    // Tells after the lock is released who owns the record: the list if it was inserted, otherwise
    // this function, which frees it.
    BOOLEAN Taken = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserListNode* Node = RequestNode(State, &Root);
    // A node is made on the first add for this net root and session. If the name does not fit a
    // node, the record is dropped and Status stays successful; a node that cannot be allocated is
    // an error.
    if (Node == NULL && PlvUserList_NameFits(Root.NetRootName)) {
        Node = PlvUserList_Add(&State->DirentNodes, Root.NetRootName, Root.Session);
        if (Node == NULL)
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (Node != NULL) {
        InsertHeadList(&Node->Children, &Record->Link);
        Taken = TRUE;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!Taken)
        Pool_Free(Record);
    return Status;
}

NTSTATUS PlvDirentList_Remove(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, PCUNICODE_STRING LongName)
{
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    UNICODE_STRING Wanted;
    // A missing handle is turned into an empty one, so the search below can still match records
    // that were stored without a handle.
    RtlInitUnicodeString(&Wanted, IsEmpty(Handle) ? u"" : Handle);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserListNode* Node = RequestNode(State, &Root);
    // Without a node the loop does not run, but the file may still be deleted after the lock is
    // released.
    for (PLIST_ENTRY Link = Node != NULL ? Node->Children.Flink : NULL; Node != NULL && Link != &Node->Children;
         Link = Link->Flink) {
        PlvDirentNode* Record = RecordOf(Link);
        const PlvDirEntry* Entry = &Record->Record.Entry;
        UNICODE_STRING Stored = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        BOOLEAN Match = RtlEqualUnicodeString(&Stored, &Wanted, FALSE);
        // Records without a handle all compare equal, so the long name must decide, ignoring case.
        // Without a long name none of them matches.
        if (Match && Wanted.Length == 0) {
            UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
            Match = LongName != NULL && RtlEqualUnicodeString(&Long, LongName, TRUE);
        }
        // Only the newest match is removed. The loop must end here because Link lies in the freed
        // node.
        if (Match) {
            RemoveEntryList(&Record->Link);
            Pool_Free(Record);
            Status = STATUS_SUCCESS;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // The file is deleted whether or not a record was in the list, and either one counts as
    // success. This runs after the unlock because a fast mutex raises the IRQL, while file calls
    // need PASSIVE_LEVEL.
    if (DirCache_LevelAtLeast(2) && !IsEmpty(Handle) &&
        NT_SUCCESS(PlvDirent_DeleteFile(State, RxContext_GetVNetRoot(RxContext), Handle)))
        Status = STATUS_SUCCESS;
    return Status;
}

NTSTATUS PlvDirentList_Find(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, PlvDirentRecord** Copy)
{
    *Copy = NULL;
    PlvRequestRoot Root;
    if (!DirCache_IsOn() || IsEmpty(Handle) || !PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The caller gets a copy, not the node, because the node may be freed as soon as the lock is
    // released.
    PlvDirentNode* Record = FindRecord(RequestNode(State, &Root), Handle);
    // A record that is too small is an error of its own and does not lead to the file being read.
    if (Record != NULL && Record->Record.Entry.Size < MinEntrySize) {
        Status = STATUS_INTERNAL_ERROR;
    } else if (Record != NULL) {
        *Copy = (PlvDirentRecord*)Pool_Alloc(Record->Record.RecordSize, PLV_TAG_MISC);
        Status = *Copy != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        if (*Copy != NULL)
            RtlCopyMemory(*Copy, &Record->Record, Record->Record.RecordSize);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // A file that cannot be opened or read counts as absent.
    if (Status == STATUS_NO_SUCH_FILE && DirCache_LevelAtLeast(2)) {
        // Only a record absent from the list is looked up on disk; an earlier allocation failure
        // is returned as it is. The record read goes to the caller and is not added to the list.
        Status = PlvDirent_ReadFile(State, RxContext_GetVNetRoot(RxContext), Handle, Copy);
        if (!NT_SUCCESS(Status) && Status != STATUS_INSUFFICIENT_RESOURCES)
            Status = STATUS_NO_SUCH_FILE;
    }
    return Status;
}

NTSTATUS PlvDirentList_Update(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, ULONG Flags,
                              const PlvDirEntry* Entry)
{
    // Parent-path mode is chosen by the caller's flag, not by the session, and no new names are
    // passed.
    return Update(State, RxContext, Handle, Flags, Entry, (Flags & PLV_DIRENT_UPDATE_PARENT_PATH) != 0, NULL, NULL);
}

NTSTATUS PlvDirentList_Rename(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle,
                              PCUNICODE_STRING NewLongName)
{
    if (!DirCache_IsOn())
        return STATUS_NOT_IMPLEMENTED;
    if (NewLongName == NULL || NewLongName->Buffer == NULL || NewLongName->Length == 0 || IsEmpty(Handle))
        return STATUS_NO_SUCH_FILE;
    UString Short;
    AString_Init(&Short);
    ULONG HandleChars = 0;
    while (Handle[HandleChars] != 0)
        HandleChars++;
    // The short name is derived from the new long name together with the handle text, whose length
    // was counted above without its terminator.
    if (!UString_MakeShortName(&Short, NewLongName->Buffer, NewLongName->Length / sizeof(WCHAR), Handle, HandleChars))
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvRequestRoot Root;
    // If the request has no root the mode is FALSE, and Update finds the same lack and returns
    // STATUS_NO_SUCH_FILE.
    BOOLEAN ParentPathMode = PlvRequestRoot_Get(RxContext, &Root) && PlvMapSession_UsesParentPath(Root.Session);
    // Entry may be NULL because the rebuild flag is set. Short must stay alive until the call
    // returns, since the rebuild reads it.
    NTSTATUS Status =
        Update(State, RxContext, Handle, PLV_DIRENT_UPDATE_REBUILD, NULL, ParentPathMode, NewLongName, &Short);
    AString_Free(&Short);
    return Status;
}

NTSTATUS PlvDirentList_RemoveForFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                     PCUNICODE_STRING LongName)
{
    WCHAR Text[PLV_DIRENT_HANDLE_BYTES / sizeof(WCHAR)];
    NTSTATUS Status = TerminatedHandle(Handle, Text);
    // An empty handle is passed on as an empty text, so the record is then chosen by LongName.
    return NT_SUCCESS(Status) ? PlvDirentList_Remove(State, RxContext, Text, LongName) : Status;
}

NTSTATUS PlvDirentList_FindForFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                   PlvDirentRecord** Copy)
{
    *Copy = NULL;
    WCHAR Text[PLV_DIRENT_HANDLE_BYTES / sizeof(WCHAR)];
    NTSTATUS Status = TerminatedHandle(Handle, Text);
    // An empty handle ends in STATUS_NO_SUCH_FILE, as PlvDirentList_Find does not search for one.
    return NT_SUCCESS(Status) ? PlvDirentList_Find(State, RxContext, Text, Copy) : Status;
}

NTSTATUS PlvDirentList_UpdateForFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                     ULONG Flags, const PlvDirEntry* Entry)
{
    WCHAR Text[PLV_DIRENT_HANDLE_BYTES / sizeof(WCHAR)];
    NTSTATUS Status = TerminatedHandle(Handle, Text);
    // A handle too long for the array gives STATUS_INTERNAL_ERROR before the list is touched.
    return NT_SUCCESS(Status) ? PlvDirentList_Update(State, RxContext, Text, Flags, Entry) : Status;
}

NTSTATUS PlvDirentList_PruneLocalFolder(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    PlvRequestRoot Root;
    if (!PlvRequestRoot_Get(RxContext, &Root))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserListNode* Node = RequestNode(State, &Root);
    if (Node != NULL) {
        // The unlinked list entry is freed as if it were the node, which requires Link to stay the
        // first member of PlvDirentNode. The user's node itself remains, empty, and .dirent files
        // are not touched.
        while (!IsListEmpty(&Node->Children))
            Pool_Free(RemoveHeadList(&Node->Children));
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvDirentList_RemoveUser(PlvDeviceState* State, const SysuserId* Key)
{
    // NULL must not be passed on: PlvDirentList_Clear uses it in the same call to free the nodes
    // without naming a user.
    if (Key == NULL)
        return STATUS_SUCCESS;
    return PlvUserList_FreeNodes(State, &State->DirentNodes, Key);
}

NTSTATUS PlvDirentList_Clear(PlvDeviceState* State)
{
    return PlvUserList_FreeNodes(State, &State->DirentNodes, NULL);
}
