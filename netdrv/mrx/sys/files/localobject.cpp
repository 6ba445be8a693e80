// The server object of a local file below a top-level offline folder.
#include "localobject.h"

#include "astring.h"
#include "entryrecord.h"
#include "localpaths.h"
#include "netconn.h"
#include "openfile.h"
#include "pathresolve.h"
#include "pathutil.h"
#include "pool.h"
#include "textutil.h"

namespace {

// Every comma-separated piece is a handle: the texts end up in local
// offline names built from the extensions.
BOOLEAN AreSafeHandles(PCUNICODE_STRING List)
{
    // The text after the last comma goes through the same test as the pieces before it, so a list
    // without commas is tested once, as a whole.
    UNICODE_STRING Rest = *List, Piece;
    for (;;) {
        BOOLEAN More = UniStr_SplitAtFirstChar(&Rest, u',', &Piece, &Rest);
        if (!More)
            Piece = Rest;
        if (!PlvLocalStore_IsSafeHandle(&Piece))
            return FALSE;
        if (!More)
            return TRUE;
    }
}

// Strictly less, as Length counts bytes without a terminator and the slot must keep one WCHAR for
// its zero.
BOOLEAN FitsSlot(PCUNICODE_STRING Text) { return Text->Length < PLV_OPEN_HANDLE_CHARS * sizeof(WCHAR); }

// Call FitsSlot first: the copy has no bound of its own. Zeroing the whole slot ends the text and
// wipes the rest of a longer earlier handle.
void PutSlot(WCHAR (&Slot)[PLV_OPEN_HANDLE_CHARS], PCUNICODE_STRING Text)
{
    RtlZeroMemory(Slot, sizeof Slot);
    RtlCopyMemory(Slot, Text->Buffer, Text->Length);
}

// The UTF-8 name keeps only its last component.
void CutToLastComponent(CHAR (&Name)[PLV_OPEN_NAME_UTF8_BYTES])
{
    // For Docs\a.txt, Length is 10 and Start stops at 5; the five bytes of a.txt move to the front
    // and the rest is zeroed. A name without a backslash stays as it is.
    ULONG Length = Str_LengthMax(Name, sizeof Name);
    ULONG Start = Length;
    while (Start > 0 && Name[Start - 1] != '\\')
        Start--;
    if (Start == 0)
        return;
    RtlMoveMemory(Name, Name + Start, Length - Start);
    RtlZeroMemory(Name + (Length - Start), sizeof Name - (Length - Start));
}

}  // namespace

NTSTATUS PlvLocalStore_ResolveServerObject(PRX_CONTEXT RxContext)
{
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    PUNICODE_STRING Path = RxContext_GetRemainingName(RxContext);
    if (Open == NULL || Fcb == NULL || Path == NULL || Open->OpenKind != PlvOpenKind_LocalFolder ||
        Open->PathDepth < 1)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING First, Below;
    if (UniStr_SplitFirstComponent(Path, &First, &Below) == 0)
        return STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(PlvCheckNetworkConnection(RxContext)))
        return STATUS_NETWORK_ACCESS_DENIED;
    // One WCHAR more than the slot, so that the text is terminated even if ParentHandle fills its
    // array.
    WCHAR Start[PLV_OPEN_HANDLE_CHARS + 1];
    RtlZeroMemory(Start, sizeof Start);
    RtlCopyMemory(Start, Fcb->ParentHandle, sizeof Fcb->ParentHandle);
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = PlvResolveRelativePath(RxContext, Start, &Below, &Entry);
    if (!NT_SUCCESS(Status)) {
        // Whatever made the resolution fail, the caller sees a missing name.
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
        goto Exit;
    }
    {
        UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        UNICODE_STRING Parents = PlvDirEntry_Text(Entry, Entry->ParentHandles);
        Status = STATUS_OBJECT_NAME_INVALID;
        // All checks come before the first PutSlot, so a refused answer leaves FCB and open
        // untouched. An empty parents list is accepted and clears the slot.
        if (!PlvLocalStore_IsSafeHandle(&Handle) || !FitsSlot(&Handle) || (Parents.Length != 0 && !AreSafeHandles(&Parents)) ||
            !FitsSlot(&Parents))
            goto Exit;
        PutSlot(Fcb->ObjectHandle, &Handle);
        PutSlot(Fcb->ParentHandle, &Parents);
        PutSlot(Open->ObjectHandle, &Handle);
        Open->BasicInfo.FileAttributes = Entry->Attributes;
        CutToLastComponent(Open->NameUtf8);
        Status = STATUS_SUCCESS;
    }
Exit:
    // Handle and Parents are views of the entry's text, so it is freed only after the slots hold
    // their copies.
    Pool_Free(Entry);
    return Status;
}
