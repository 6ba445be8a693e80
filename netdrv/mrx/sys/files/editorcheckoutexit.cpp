// The end of an editor process: its check-outs go to the opener that took
// the document over, or become a check-in job; and the deferred check-in's
// re-registration of a document under an ended editor's image name.
#include "editorcheckout.h"

#include "checkininfo.h"
#include "editorcheckoutpriv.h"

#include "buffers.h"
#include "devstate.h"
#include "objhandle.h"
#include "plvdircache.h"
#include "pool.h"
#include "textutil.h"
#include "openfile.h"

namespace {

// Settles what becomes of an editor's check-outs when its process ends.
// PlvEditorCheckoutList_OnProcessExit first tries HandOver, and a success there ends the handling
// without a job. Otherwise it turns each document of the process into a check-in record, marks the
// nodes doomed and unlinks them in a second walk. PlvEditorCheckoutList_AddForCheckin works the
// other way and lists a new node for a document, with the user taken from another node of the same
// image. The helpers that walk the list take no lock themselves and need PlvGlobalLock held.
BOOLEAN IsDocument(const PlvEditorCheckout* Node)
{
    return (Node->Flags & PLV_CHANGE_APPLICATION) == 0 && Node->ObjectKey != 0;
}

// Compares ignoring case; a NULL name stands for an empty one and so matches nodes that have no
// image yet.
BOOLEAN SameImage(const PlvEditorCheckout* Node, PCWSTR ImageName)
{
    return _wcsnicmp(Node->ImageName, ImageName != NULL ? ImageName : u"", PLV_CHECKOUT_IMAGE_CHARS) == 0;
}

// The unbound check-outs of the node's document whose image is empty or
// the ending one are freed at the end of the exit handling.
void DoomUnbound(PlvDeviceState* State, const PlvEditorCheckout* Of, PCWSTR ImageName)
{
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        // Process 0 means that no editor is known for the node. Nodes are just flagged here,
        // because the caller is in the middle of its own walk of the same list.
        if (Node->ProcessId == 0 && Node->MapHandle == Of->MapHandle && Node->ObjectKey == Of->ObjectKey &&
            (Node->ImageName[0] == 0 || SameImage(Node, ImageName)))
            Node->BindState |= PLV_CHECKOUT_DOOMED;
    }
}

// The check-in record of a check-out: its map, handle text and path, and
// the parent handles the directory cache of its user and map holds.
NTSTATUS BuildRecord(PlvDeviceState* State, const PlvEditorCheckout* Node, PlvCheckinFileInfo** Record)
{
    *Record = NULL;
    PlvHandleNumber Key = {(ULONG)Node->ObjectKey, (ULONG)(Node->ObjectKey >> 32)};
    WCHAR Handle[PLV_OPEN_HANDLE_CHARS] = {};
    NTSTATUS Status = HandleName_ToLocalName(&Key, Handle, ARRAYSIZE(Handle));
    if (!NT_SUCCESS(Status))
        return Status;
    UString Parents;
    AString_Init(&Parents);
    // Parents may stay empty; the record is built whether or not the cache knows a parent.
    PlvDirectoryCache_FindByHandle(State, Node->MapHandle, &Node->UserKey, &Key, TRUE, &Parents);
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Node->Path);
    *Record = PlvCheckinInfo_NewRecord(Node->MapHandle, Handle, &Path, &Parents, NULL);
    AString_Free(&Parents);
    return *Record != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// The first document check-out of the ending process that an opener
// matched within the hand-over time goes to that opener.
BOOLEAN HandOver(PlvDeviceState* State, ULONGLONG ProcessId)
{
    const LONGLONG Now = Time_Now();
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        // The opener must have matched less than 60 seconds ago: a match 45 seconds old (450000000
        // units) qualifies, one exactly 60 seconds old does not.
        if (!IsDocument(Node) || Node->ProcessId != ProcessId || Node->OpenerProcessId == 0 ||
            Now - Node->MatchTime >= PLV_CHECKOUT_HANDOVER_TIME)
            continue;
        // From here on the node belongs to the opener, and its BindState is overwritten so that it
        // counts as bound.
        Node->ProcessId = Node->OpenerProcessId;
        Node->BindState = PLV_CHECKOUT_BOUND;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

NTSTATUS PlvEditorCheckoutList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName,
                                             PlvCheckinInfo** Job)
{
    const ULONGLONG Process = (ULONGLONG)(ULONG_PTR)ProcessId;
    if (Process == 0)
        return STATUS_INVALID_PARAMETER;
    if (Checkout_TrackingOff(State, NULL))
        return STATUS_NOT_IMPLEMENTED;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    NTSTATUS Failure = STATUS_SUCCESS;
    BOOLEAN Held = FALSE;
    PlvCheckinInfo* Holder = *Job;
    PlvCheckinInfo* Made = NULL;
    LIST_ENTRY Taken;
    InitializeListHead(&Taken);
    // The job is allocated before the lock is taken and before it is known whether the process
    // held anything; the end of the routine drops it if it stays empty.
    if (Holder == NULL) {
        Made = (PlvCheckinInfo*)Pool_Alloc(sizeof(PlvCheckinInfo), PLV_TAG_MISC);
        if (Made == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
        Made->ProcessId = Process;
        Holder = Made;
    }
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Must run before the walk below, which would doom the node that the opener is to take over.
    if (HandOver(State, Process)) {
        ExReleaseFastMutex(&State->PlvGlobalLock);
        Pool_Free(Made);
        return STATUS_NO_SUCH_FILE;
    }
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        // Nodes without a process yield no record; DoomUnbound reaches them through a node of the
        // same document that has one.
        if (!IsDocument(Node) || Node->ProcessId == 0)
            continue;
        if (Node->ProcessId == Process) {
            Held = TRUE;
            DoomUnbound(State, Node, ImageName);
            Node->BindState |= PLV_CHECKOUT_DOOMED;
            // The directory cache is read under the lock this walk holds;
            // building the record takes no server request.
            PlvCheckinFileInfo* Record = NULL;
            NTSTATUS Built = BuildRecord(State, Node, &Record);
            if (NT_SUCCESS(Built) && Holder->Files == NULL)
                Holder->Files = PtrVector_New();
            if (NT_SUCCESS(Built) && (Holder->Files == NULL || PtrVector_Add(Holder->Files, Record, NULL) != S_OK))
                Built = STATUS_INSUFFICIENT_RESOURCES;
            // One failure does not stop the walk: the remaining documents still get their records,
            // every node of the process is still freed, and the last failure becomes the answer. A
            // record that did not get into the vector has no owner and is freed here.
            if (!NT_SUCCESS(Built)) {
                PlvCheckinInfo_FreeRecord(Record);
                Failure = Built;
            }
        } else if (SameImage(Node, ImageName)) {
            // Another process of the same image holds this document, so its leftover unbound nodes
            // go too, even if the ending process held nothing.
            DoomUnbound(State, Node, ImageName);
        }
    }
    // Unlinking waits for a second walk, since taking nodes out during the first would break the
    // links that walk and DoomUnbound are following.
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts;) {
        PLIST_ENTRY Next = Link->Flink;
        if ((Checkout_Of(Link)->BindState & PLV_CHECKOUT_DOOMED) != 0) {
            RemoveEntryList(Link);
            InsertTailList(&Taken, Link);
        }
        Link = Next;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Checkout_FreeTaken(&Taken);

    if (!Held) {
        Status = STATUS_NO_SUCH_FILE;
    } else if (!NT_SUCCESS(Failure)) {
        Status = Failure;
    } else {
        Status = STATUS_SUCCESS;
    }
    // Only a job made here is dropped on failure or when empty. One passed in stays the caller's,
    // with the records added so far.
    if (Made != NULL && (Status != STATUS_SUCCESS || Made->Files == NULL || Made->Files->Count == 0)) {
        PlvCheckinInfo_Free(Made);
        Made = NULL;
    }
    if (Made != NULL)
        *Job = Made;
    return Status;
}

NTSTATUS PlvEditorCheckoutList_AddForCheckin(PlvDeviceState* State, HANDLE ProcessId, PCWSTR ImageName,
                                             const PlvCheckinFileInfo* Record)
{
    const ULONGLONG Process = (ULONGLONG)(ULONG_PTR)ProcessId;
    if (Record == NULL || Record->ObjectHandle[0] == 0)
        return STATUS_INVALID_PARAMETER;
    if (Checkout_TrackingOff(State, NULL))
        return STATUS_NOT_IMPLEMENTED;
    const ULONGLONG Key = Checkout_KeyOf(Record->ObjectHandle);
    const ULONG PathChars = (ULONG)wcslen(Record->Text);
    const ULONG Size = offsetof(PlvEditorCheckout, Path) + (PathChars + 1) * sizeof(WCHAR);
    auto* New = (PlvEditorCheckout*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    New->Size = Size;
    New->MapHandle = Record->MapHandle;
    New->ObjectKey = Key;
    New->Flags = PLV_CHANGE_FROM_CHECKIN;
    RtlCopyMemory(New->Path, Record->Text, PathChars * sizeof(WCHAR));
    // A name of 64 characters or more is left out altogether, where Checkout_SetImage would have
    // cut it.
    if (ImageName != NULL && wcslen(ImageName) < PLV_CHECKOUT_IMAGE_CHARS)
        Checkout_SetImage(New, ImageName);

    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    const PlvEditorCheckout* Lender = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        const PlvEditorCheckout* Node = Checkout_Of(Link);
        if ((Node->Flags & PLV_CHANGE_APPLICATION) != 0 || Node->ProcessId == Process || !SameImage(Node, ImageName))
            continue;
        // The document is already listed under this image, so the lender is dropped and no second
        // node is added.
        if (Node->MapHandle == Record->MapHandle && Node->ObjectKey == Key) {
            Lender = NULL;
            break;
        }
        // The first node with a key lends its user, but the walk goes on, since a later node may
        // still prove to be the document itself.
        if (Lender == NULL && Node->ObjectKey != 0)
            Lender = Node;
    }
    if (Lender != NULL) {
        New->UserKey = Lender->UserKey;
        InsertTailList(&State->EditorCheckouts, &New->Link);
        // The list owns the node now; clearing New keeps the free below from releasing it.
        New = NULL;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(New);
    return Status;
}
