// The editor check-out list: user mode's reports, the listing, the mark
// test and the suspend counter.
#include "editorcheckout.h"

#include "editorcheckoutpriv.h"
#include "editsession.h"

#include "astring.h"
#include "devstate.h"
#include "objhandle.h"
#include "pool.h"
#include "settings.h"
#include "sysuser.h"
#include "userconfig.h"

namespace {

// A report's fields copied out of the caller's buffer, its path viewed in it.
struct Report {
    // A set of PLV_CHANGE_* bits, though the suspend and notice tests compare the whole word.
    ULONG Command;
    // 0 when the report names no process.
    ULONGLONG ProcessId;
    ULONG MapHandle;
    ULONGLONG ObjectKey;
    SysuserId UserKey;
    ULONG Kind;
    UNICODE_STRING Path;
};

// The path runs from the fixed part to a NUL inside the input.
BOOLEAN ReadReport(const PlvChangeReport* In, ULONG Length, Report* Out)
{
    // Length is tested first, so that In->Size is not read from an input too short to hold it.
    if (Length < PLV_CHANGE_REPORT_MIN || In->Size != Length)
        return FALSE;
    const WCHAR* Path = (const WCHAR*)((const UCHAR*)In + PLV_CHANGE_REPORT_FIXED);
    // Rounded down to whole characters: 7 bytes behind the fixed part give a Room of 3, and the
    // odd byte is ignored.
    const ULONG Room = (Length - PLV_CHANGE_REPORT_FIXED) / sizeof(WCHAR);
    ULONG Chars = 0;
    while (Chars < Room && Path[Chars] != 0)
        Chars++;
    // Chars reaches Room when the scan met no NUL, which covers a Room of 0 as well. The other
    // test bounds the length before it is narrowed to USHORT.
    if (Chars == Room || Chars > USTRING_MAX_CHARS)
        return FALSE;
    Out->Command = In->Command;
    Out->ProcessId = In->ProcessId;
    Out->MapHandle = In->MapHandle;
    Out->ObjectKey = In->ObjectKey;
    Out->UserKey = In->SysuserId;
    Out->Kind = In->Kind;
    // Nothing is copied, so the Report may be used just as long as the caller's buffer lives; Add
    // copies the text into its node.
    Out->Path.Buffer = (PWCH)Path;
    Out->Path.Length = (USHORT)(Chars * sizeof(WCHAR));
    Out->Path.MaximumLength = Out->Path.Length;
    return TRUE;
}

// The report's document: same user and path, and the same process (when
// the report names one), or the same map and key, or the same map for a
// report without key.
BOOLEAN IsReported(const PlvEditorCheckout* Node, const Report* R)
{
    if (!Checkout_SameUser(Node, &R->UserKey) || !Checkout_PathIs(Node, &R->Path))
        return FALSE;
    // Process 0 must not count as a match, or a report without a process would hit every node of
    // the path whose process is still unknown, whatever its map.
    return (R->ProcessId != 0 && Node->ProcessId == R->ProcessId) ||
           (Node->MapHandle == R->MapHandle && (R->ObjectKey == 0 || Node->ObjectKey == R->ObjectKey));
}

// Moves the suspend counter by Delta but stops at 0: lowering a count of 0 stores 0 rather than
// -1, so a surplus lower does not swallow the next raise. The exchange succeeds only if the
// counter still holds Old; when another thread changed it in between, the loop starts over from
// the new value.
void ChangeSuspendCount(PlvDeviceState* State, LONG Delta)
{
    for (;;) {
        LONG Old = State->CheckoutSuspendCount;
        LONG New = Old + Delta < 0 ? 0 : Old + Delta;
        if (InterlockedCompareExchange(&State->CheckoutSuspendCount, New, Old) == Old)
            return;
    }
}

NTSTATUS Add(PlvDeviceState* State, const Report* R)
{
    ULONGLONG ProcessId = R->ProcessId;
    const ULONG Wanted = PLV_CHANGE_LISTED | PLV_CHANGE_FROM_CHECKIN;
    // Both bits must be set for the process list to be asked. If it finds nothing, the process id
    // of the report stands.
    if ((R->Command & Wanted) == Wanted) {
        HANDLE Found = NULL;
        if (NT_SUCCESS(ProcessList_FindCheckout(State, R->MapHandle, (ULONG_PTR)R->ObjectKey, R->Path.Buffer, &Found)))
            ProcessId = (ULONGLONG)(ULONG_PTR)Found;
    }
    // The extra WCHAR is for the path's NUL. Neither it nor the bind state, opener and image name
    // are written below, so the node counts on Pool_Alloc handing out zeroed memory.
    const ULONG Size = offsetof(PlvEditorCheckout, Path) + R->Path.Length + sizeof(WCHAR);
    auto* Node = (PlvEditorCheckout*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Node == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Node->Size = Size;
    Node->UserKey = R->UserKey;
    Node->MapHandle = R->MapHandle;
    Node->ProcessId = ProcessId;
    Node->ObjectKey = R->ObjectKey;
    // The check-in bit stays on the node only while its process is unknown.
    Node->Flags = ProcessId != 0 ? R->Command & ~PLV_CHANGE_FROM_CHECKIN : R->Command;
    RtlCopyMemory(Node->Path, R->Path.Buffer, R->Path.Length);

    Report Match = *R;
    // Matching uses the process found above, not the reported one, so an older node of that
    // process for the same path is replaced instead of listed twice.
    Match.ProcessId = ProcessId;
    LIST_ENTRY Taken;
    InitializeListHead(&Taken);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts;) {
        // Read before the move, because InsertTailList overwrites the pointers in Link.
        PLIST_ENTRY Next = Link->Flink;
        if (IsReported(Checkout_Of(Link), &Match)) {
            RemoveEntryList(Link);
            InsertTailList(&Taken, Link);
        }
        Link = Next;
    }
    // The old nodes leave and the new one enters under one hold of the lock, so no other holder
    // finds the document missing. A repeated report moves it to the end of the list.
    InsertTailList(&State->EditorCheckouts, &Node->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Checkout_FreeTaken(&Taken);
    return STATUS_SUCCESS;
}

// Only the report's own user's check-out is marked unless the caller is
// trusted: a mark keeps the document's check-in from being recorded.
NTSTATUS Mark(PlvDeviceState* State, const Report* R, BOOLEAN AnyUser)
{
    NTSTATUS Status = STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        PlvEditorCheckout* Node = Checkout_Of(Link);
        // Key and map identify the document here and the path is not compared, unlike in
        // IsReported. Process 0 in the report accepts a node of any process.
        if (Node->ObjectKey != R->ObjectKey || Node->MapHandle != R->MapHandle ||
            (R->ProcessId != 0 && Node->ProcessId != R->ProcessId) || (!AnyUser && !Checkout_SameUser(Node, &R->UserKey)))
            continue;
        // The whole word is replaced, not ORed: PlvEditorCheckoutList_IsMarked tests Flags for
        // equality with PLV_CHANGE_MARK, and a leftover bit would make that test fail.
        Node->Flags = PLV_CHANGE_MARK;
        Status = STATUS_SUCCESS;
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS Remove(PlvDeviceState* State, const Report* R, BOOLEAN AsExit)
{
    LIST_ENTRY Taken;
    InitializeListHead(&Taken);
    BOOLEAN Matched = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts;) {
        PLIST_ENTRY Next = Link->Flink;
        PlvEditorCheckout* Node = Checkout_Of(Link);
        // With PLV_CHANGE_REMOVE the report picks out one document; otherwise every check-out of
        // the user goes, whatever its path or map.
        BOOLEAN Hit = (R->Command & PLV_CHANGE_REMOVE) != 0 ? IsReported(Node, R)
                                                            : Checkout_SameUser(Node, &R->UserKey);
        if (Hit) {
            Matched = TRUE;
            // One hit is enough to know there is something to end. The nodes stay linked, since
            // the exit handling has to find them in the list.
            if (AsExit)
                break;
            RemoveEntryList(Link);
            InsertTailList(&Taken, Link);
        }
        Link = Next;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Checkout_FreeTaken(&Taken);
    if (!Matched)
        return STATUS_NO_SUCH_FILE;
    // The exit handling takes the lock itself and collects the process's
    // check-outs into its job.
    if (AsExit)
        ProcessNotify(NULL, (HANDLE)(ULONG_PTR)R->ProcessId, FALSE);
    return STATUS_SUCCESS;
}

void PutText(PUCHAR Record, ULONG Offset, ULONG Chars, const WCHAR* Text, ULONG Count)
{
    // A text of 70 characters for a field of 64 is cut to 63; the zeroed record supplies the NUL.
    if (Count >= Chars)
        Count = Chars - 1;
    RtlCopyMemory(Record + Offset, Text, Count * sizeof(WCHAR));
}

// One listed node as an edit record; Record is zeroed.
void WriteRecord(PUCHAR Record, const PlvEditorCheckout* Node, ULONG RecordSize)
{
    USHORT Flags = PLV_EDIT_LOCKED;
    if (Node->Flags == PLV_CHANGE_MARK)
        Flags |= PLV_EDIT_NOTICED;
    if ((Node->Flags & PLV_CHANGE_LIST_CHANGED) != 0)
        Flags |= PLV_EDIT_CHANGED;
    RtlCopyMemory(Record + offsetof(PlvEditRecord, RecordSize), &RecordSize, sizeof RecordSize);
    RtlCopyMemory(Record + offsetof(PlvEditRecord, Flags), &Flags, sizeof Flags);
    RtlCopyMemory(Record + offsetof(PlvEditRecord, MapHandle), &Node->MapHandle, sizeof Node->MapHandle);
    RtlCopyMemory(Record + offsetof(PlvEditRecord, ProcessId), &Node->ProcessId, sizeof Node->ProcessId);
    PutText(Record, offsetof(PlvEditRecord, ImageName), PLV_EDIT_IMAGE_CHARS, Node->ImageName,
            (ULONG)wcsnlen(Node->ImageName, PLV_CHECKOUT_IMAGE_CHARS));
    // Splits the key the way Checkout_KeyOf joined it: object number in the low 32 bits, type
    // number in the high ones.
    PlvHandleNumber Key = {(ULONG)Node->ObjectKey, (ULONG)(Node->ObjectKey >> 32)};
    WCHAR Handle[PLV_EDIT_HANDLE_CHARS] = {};
    if (Node->ObjectKey != 0 && NT_SUCCESS(HandleName_ToLocalName(&Key, Handle, PLV_EDIT_HANDLE_CHARS)))
        PutText(Record, offsetof(PlvEditRecord, Handle), PLV_EDIT_HANDLE_CHARS, Handle,
                (ULONG)wcsnlen(Handle, PLV_EDIT_HANDLE_CHARS));
    const ULONG PathChars = (ULONG)wcslen(Node->Path);
    // Walks back to just behind the last backslash: for "\docs\a.txt" PathChars is 11, NameAt
    // stops at 6 and the name is "a.txt". A path without a backslash is taken whole.
    ULONG NameAt = PathChars;
    while (NameAt > 0 && Node->Path[NameAt - 1] != '\\')
        NameAt--;
    PutText(Record, offsetof(PlvEditRecord, Name), PLV_EDIT_NAME_CHARS, Node->Path + NameAt, PathChars - NameAt);
    // The path is not cut: the caller computed RecordSize from this same length under the lock it
    // still holds.
    RtlCopyMemory(Record + offsetof(PlvEditRecord, Path), Node->Path, PathChars * sizeof(WCHAR));
}

}  // namespace

// ---- Shared helpers ----

BOOLEAN Checkout_TrackingOff(PlvDeviceState* State, const SysuserId* Key)
{
    ULONG Word = PlvGeneralOptions;
    // Set again after a failed lookup, so that the global word decides whatever the call left in
    // Word.
    if (Key != NULL && !NT_SUCCESS(UserConfig_GetFlagWord(State, Key, &Word)))
        Word = PlvGeneralOptions;
    return (Word & PLV_GENERAL_NO_EDITOR_CHECKOUTS) != 0;
}

BOOLEAN Checkout_PathIs(const PlvEditorCheckout* Node, PCUNICODE_STRING Name)
{
    UNICODE_STRING Stored;
    RtlInitUnicodeString(&Stored, Node->Path);
    UNICODE_STRING Given = {};
    // A missing name compares as an empty one and so equals just an empty stored path.
    if (Name != NULL && Name->Buffer != NULL)
        Given = *Name;
    return RtlEqualUnicodeString(&Stored, &Given, TRUE);
}

BOOLEAN Checkout_SameUser(const PlvEditorCheckout* Node, const SysuserId* Key)
{
    return RtlEqualMemory(&Node->UserKey, Key, sizeof(SysuserId));
}

ULONGLONG Checkout_KeyOf(PCWSTR Handle)
{
    PlvHandleNumber Number;
    if (Handle == NULL || !HandleType_Lookup(Handle, &Number))
        return 0;
    // Widened before the shift, which would otherwise lose the type number: object 0x1234 of type
    // 1 gives 0x100001234. The 0 returned above stands for "no handle" with the callers.
    return (ULONGLONG)Number.ObjectNumber | (ULONGLONG)Number.TypeNumber << 32;
}

void Checkout_SetImage(PlvEditorCheckout* Node, PCWSTR Name)
{
    // Clearing the whole array first ends the name, as at most 63 characters are copied. A NULL
    // name leaves it empty.
    RtlZeroMemory(Node->ImageName, sizeof Node->ImageName);
    if (Name != NULL)
        wcsncpy(Node->ImageName, Name, PLV_CHECKOUT_IMAGE_CHARS - 1);
}

// Frees nodes already moved to a private list, which is why it needs no lock and can run after
// PlvGlobalLock is released.
void Checkout_FreeTaken(PLIST_ENTRY Taken)
{
    while (!IsListEmpty(Taken))
        Pool_Free(Checkout_Of(RemoveHeadList(Taken)));
}

// ---- Reports ----

NTSTATUS PlvEditorCheckoutList_Report(PlvDeviceState* State, const PlvCaller* Caller, const PlvChangeReport* In,
                              ULONG Length)
{
    Report R;
    NTSTATUS Status = STATUS_SUCCESS;
    NTSTATUS Notice = STATUS_INVALID_PARAMETER;
    BOOLEAN Noticed = FALSE;
    const BOOLEAN Trusted = Caller == NULL || Caller->IsSystem;
    // Has to come before the tracking test, which reads the user id straight from the input;
    // ReadReport checks the rest later.
    if (Length < PLV_CHANGE_REPORT_MIN) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (Checkout_TrackingOff(State, &In->SysuserId)) {
        Status = STATUS_INVALID_DEVICE_REQUEST;
        goto Exit;
    }
    if (!ReadReport(In, Length, &R)) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (!Trusted && !PlvCaller_MayActFor(State, Caller, &R.UserKey)) {
        Status = STATUS_ACCESS_DENIED;
        goto Exit;
    }
    // A suspend report touches the counter alone and succeeds without looking at any node.
    if (R.Kind == PLV_CHANGE_KIND_SUSPEND &&
        (R.Command == PLV_CHANGE_SUSPEND_RAISE || R.Command == PLV_CHANGE_SUSPEND_LOWER)) {
        ChangeSuspendCount(State, R.Command == PLV_CHANGE_SUSPEND_RAISE ? 1 : -1);
        goto Exit;
    }
    if (R.Kind == PLV_CHANGE_KIND_NOTICE && R.Command == PLV_CHANGE_MARK) {
        PlvEditNotice EditNotice = {R.MapHandle, R.ProcessId, R.ObjectKey};
        // A notice goes to the edit sessions first and then on to the check-out list as a mark.
        Notice = PlvEditSessionList_ApplyNotice(State, &EditNotice);
        Noticed = TRUE;
    }
    if ((R.Command & PLV_CHANGE_ADD) != 0) {
        Status = Add(State, &R);
    } else if ((R.Command & PLV_CHANGE_MARK) != 0) {
        Status = Mark(State, &R, Trusted);
        // If no check-out took the mark, the edit sessions' answer counts, so a notice succeeds
        // when either list knew the document.
        if (!NT_SUCCESS(Status) && Noticed)
            Status = Notice;
    } else if ((R.Command & (PLV_CHANGE_REMOVE | PLV_CHANGE_REMOVE_USER)) != 0) {
        // Without the admin option the same command is a plain removal, which an ordinary caller
        // may request for himself.
        const BOOLEAN AsExit = (R.Command & PLV_CHANGE_REMOVE) != 0 && (R.Command & PLV_CHANGE_REMOVE_AS_EXIT) != 0 &&
                               (PlvAdminOptions & PLV_ADMIN_REPORT_EXIT) != 0;
        // Ending a process's check-outs as its exit checks in what the
        // process left behind, whoever it belongs to.
        Status = AsExit && !Trusted ? STATUS_ACCESS_DENIED : Remove(State, &R, AsExit);
    } else {
        Status = Noticed ? Notice : STATUS_INVALID_PARAMETER;
    }

Exit:
    return Status;
}

NTSTATUS PlvEditorCheckoutList_List(PlvDeviceState* State, const PlvCaller* Caller, ULONG MapHandle,
                                     ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Information)
{
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    ULONG Used = 0, Seen = 0;
    *Information = 0;
    RtlZeroMemory(Out, OutLength);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        const PlvEditorCheckout* Node = Checkout_Of(Link);
        if (Node->MapHandle != MapHandle || (Node->Flags & PLV_CHANGE_LISTED) == 0)
            continue;
        if (Caller != NULL && !Caller->IsSystem && !PlvCaller_MayActForLocked(State, Caller, &Node->UserKey))
            continue;
        // Counted after the map, flag and user tests, so StartIndex 2 skips the first two nodes
        // this caller can see.
        if (Seen++ < StartIndex)
            continue;
        const ULONG RecordSize = PLV_EDIT_RECORD_FIXED + (ULONG)wcslen(Node->Path) * sizeof(WCHAR);
        // The 4 bytes kept free behind each record hold the closing zero and keep OutLength - Used
        // from wrapping.
        if (RecordSize + sizeof(ULONG) > OutLength - Used) {
            if (Used == 0)
                Status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        WriteRecord((PUCHAR)Out + Used, Node, RecordSize);
        Used += RecordSize;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Status)) {
        // The zero size that ends the list (the buffer is zeroed).
        if (OutLength - Used >= sizeof(ULONG))
            Used += sizeof(ULONG);
        *Information = Used;
    }
    return Status;
}

// Read without the lock; the counter is changed by interlocked exchange and does not depend on the
// list.
BOOLEAN PlvEditorCheckoutList_IsSuspended(PlvDeviceState* State) { return State->CheckoutSuspendCount > 0; }

BOOLEAN PlvEditorCheckoutList_IsMarked(PlvDeviceState* State, ULONG MapHandle, PCWSTR ObjectHandle,
                                       ULONGLONG ProcessId)
{
    const ULONGLONG Key = Checkout_KeyOf(ObjectHandle);
    // Nodes reported without a handle carry key 0 as well; without this return an unknown handle
    // text would match them.
    if (Key == 0)
        return FALSE;
    BOOLEAN Marked = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditorCheckouts.Flink; Link != &State->EditorCheckouts; Link = Link->Flink) {
        const PlvEditorCheckout* Node = Checkout_Of(Link);
        if (Node->ObjectKey == Key && Node->MapHandle == MapHandle && (ProcessId == 0 || Node->ProcessId == ProcessId)) {
            // The first matching node decides, even if a later one for the same document is
            // marked.
            Marked = Node->Flags == PLV_CHANGE_MARK;
            break;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Marked;
}

void PlvEditorCheckoutList_Clear(PlvDeviceState* State)
{
    LIST_ENTRY Taken;
    // An initialised empty list points to itself, so NULL means the list head was never set up and
    // there is nothing to walk.
    if (State->EditorCheckouts.Flink == NULL)
        return;
    PlvDeviceState_TakeList(State, &State->EditorCheckouts, &Taken);
    Checkout_FreeTaken(&Taken);
}
