// Records across renames: finding a renamed-away record, updating and
// moving a record, and the two rename patterns of set-information.
#include "workfilelist.h"

#include "workfilelistpriv.h"

#include "workfileinfo.h"

#include "mapsession.h"
#include "pool.h"
#include "textutil.h"

namespace {

// The record's Name lies below Folder (Folder a proper prefix, case ignored).
BOOLEAN IsBelow(const PlvWorkFileRecord* Record, PCUNICODE_STRING Folder)
{
    // The strict length test leaves out a record whose name equals the folder itself. Name is only
    // a view of the record's text.
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Record->Name);
    return Name.Length > Folder->Length && RtlPrefixUnicodeString(Folder, &Name, TRUE);
}

// Compares a zero-terminated slot with a counted string; an empty slot equals an empty Text.
// Object handles are compared with case (FALSE), file names without.
BOOLEAN SlotEquals(const WCHAR* Slot, PCUNICODE_STRING Text, BOOLEAN CaseInsensitive)
{
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Slot);
    return RtlEqualUnicodeString(&View, Text, CaseInsensitive);
}

// Walks the list and returns the first record of this key that lies below Folder and carries
// FormerName. The result points into the shared list, so PlvGlobalLock must be held for the search
// and for as long as the pointer is used.
PlvWorkFileRecord* FindRenamedAway(PlvDeviceState* State, const WorkFileKey* Key, PCUNICODE_STRING Folder,
                                   PCUNICODE_STRING FormerName)
{
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        if (WorkFileList_IsOwn(Record, Key) && IsBelow(Record, Folder) &&
            SlotEquals(Record->FormerName, FormerName, TRUE))
            return Record;
    }
    return NULL;
}

// Picks the record to update by the first key at hand: the name when given, else the work file
// path in Image, else four slots of Image together. It returns a list entry, so it runs under the
// lock that PlvWorkFileList_Rename holds.
PlvWorkFileRecord* FindForImage(PlvDeviceState* State, const WorkFileKey* Key, PCUNICODE_STRING Name,
                                const PlvWorkFileRecord* Image)
{
    if (Name != NULL)
        return WorkFileList_Find(State, Key, Name);
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Image->WorkFilePath);
    if (Path.Length != 0)
        return WorkFileList_FindByPath(State, Key, &Path);
    UNICODE_STRING Handle, Former, Current, Root;
    RtlInitUnicodeString(&Handle, Image->ObjectHandle);
    RtlInitUnicodeString(&Former, Image->FormerName);
    RtlInitUnicodeString(&Current, Image->CurrentName);
    RtlInitUnicodeString(&Root, Image->NetRootName);
    for (PLIST_ENTRY Link = State->WorkFileList.Flink; Link != &State->WorkFileList; Link = Link->Flink) {
        auto* Record = CONTAINING_RECORD(Link, PlvWorkFileRecord, Link);
        // All four slots have to agree, empty ones included: an Image without a FormerName matches
        // only a record whose FormerName is empty too.
        if (SlotEquals(Record->ObjectHandle, &Handle, FALSE) && SlotEquals(Record->FormerName, &Former, TRUE) &&
            SlotEquals(Record->CurrentName, &Current, TRUE) && SlotEquals(Record->NetRootName, &Root, TRUE) &&
            WorkFileList_IsOwn(Record, Key))
            return Record;
    }
    return NULL;
}

// The record under its new name, its folder kept: a new block that takes
// over the entries; the old one is unlinked and freed by the caller.
NTSTATUS MoveToName(PlvDeviceState* State, PlvWorkFileRecord* Record, const PlvWorkFileRecord* Image,
                    PlvWorkFileRecord** Old)
{
    // Folder ends up as the number of characters up to and including the last backslash. For
    // "\docs\a.docx" it is 6, and with a CurrentName of "b.docx" the new name becomes
    // "\docs\b.docx".
    ULONG NameChars = WStr_Length(Record->Name);
    ULONG Folder = NameChars;
    while (Folder > 0 && Record->Name[Folder - 1] != '\\')
        Folder--;
    // Without a backslash there is no folder to keep. The list and the record are still untouched
    // here, as they are when the allocation below fails.
    if (Folder == 0)
        return STATUS_INTERNAL_ERROR;
    ULONG Current = WStr_Length(Image->CurrentName);
    SIZE_T Size = sizeof(PlvWorkFileRecord) + (Folder + Current) * sizeof(WCHAR) + 4;
    auto* Moved = (PlvWorkFileRecord*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Moved == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The copies below bring no terminator; the zeroed tail of the block supplies it.
    RtlZeroMemory(Moved, Size);
    // This takes over the fixed fields, the Opens pointer among them. The copied Link is stale
    // until InsertHeadList sets it.
    RtlCopyMemory(Moved, Record, offsetof(PlvWorkFileRecord, Name));
    RtlCopyMemory(Moved->Name, Record->Name, Folder * sizeof(WCHAR));
    RtlCopyMemory(Moved->Name + Folder, Image->CurrentName, Current * sizeof(WCHAR));
    // Moved owns the entries now. Without this, both records would point to them when the caller
    // frees the old one.
    Record->Opens = NULL;
    RemoveEntryList(&Record->Link);
    InsertHeadList(&State->WorkFileList, &Moved->Link);
    *Old = Record;
    return STATUS_SUCCESS;
}

PlvWorkFileRecord* NewImage()
{
    auto* Image = (PlvWorkFileRecord*)Pool_Alloc(sizeof(PlvWorkFileRecord), PLV_TAG_MISC);
    if (Image != NULL)
        RtlZeroMemory(Image, sizeof *Image);
    return Image;
}

// A text that does not fit with its terminator leaves the slot empty rather than cut short: a slot
// of 260 characters takes at most 259. A NULL Text or Buffer empties the slot as well.
void SetSlot(WCHAR* Slot, ULONG Chars, PCUNICODE_STRING Text)
{
    RtlZeroMemory(Slot, Chars * sizeof(WCHAR));
    if (Text != NULL && Text->Buffer != NULL && Text->Length < Chars * sizeof(WCHAR))
        RtlCopyMemory(Slot, Text->Buffer, Text->Length);
}

}  // namespace

// The record is copied while the lock is held, so the caller can read it afterwards without the
// lock. The caller owns the copy and releases it with Pool_Free.
NTSTATUS PlvWorkFileList_FindByPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                    PCUNICODE_STRING FolderPath, PCUNICODE_STRING FormerName, PlvWorkFileCopy** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Status = WorkFileList_CopyForOpen(FindRenamedAway(State, &Key, FolderPath, FormerName), Open, Copy);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvWorkFileList_RemoveRenamedOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING FolderPath,
                                           PCUNICODE_STRING FormerName, PCUNICODE_STRING NewName)
{
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Only the yes or no leaves the lock, not the pointer: once the mutex is released, a rename on
    // another thread may unlink and free the record.
    BOOLEAN Found = FindRenamedAway(State, &Key, FolderPath, FormerName) != NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (!Found)
        return STATUS_NO_SUCH_FILE;
    UString Name;
    AString_Init(&Name);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    // FolderPath has to come without its trailing backslash, because one is added here: "\docs"
    // and "b.docx" give "\docs\b.docx".
    if (UString_AssignUniStr(&Name, FolderPath) && UString_Append(&Name, u"\\", 1) &&
        UString_AppendUniStr(&Name, NewName))
        Status = PlvWorkFileList_RemoveOpen(State, VNetRoot, 0, (HANDLE)(LONG_PTR)-1, &Name);
    AString_Free(&Name);
    return Status;
}

// Applies the slots of Image that the bits of Operation select to one record, all under one hold
// of the lock. Slots that are not selected are ignored, so callers may pass a mostly zeroed Image.
NTSTATUS PlvWorkFileList_Rename(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                const PlvWorkFileRecord* Image, ULONG Operation)
{
    WorkFileKey Key;
    if (!WorkFileList_KeyOf(VNetRoot, &Key))
        return STATUS_NO_SUCH_FILE;
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    PlvWorkFileRecord* Old = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvWorkFileRecord* Record = FindForImage(State, &Key, Name, Image);
    if (Record == NULL)
        goto Exit;
    if (Operation & PLV_WORK_UPDATE_FLAGS) {
        Record->Flags = Image->Flags;
        // An empty parent handle in Image does not wipe the one the record already has.
        if ((Image->Flags & PLV_WORK_DEFERRED_CLOSE) && Image->ParentHandleUtf8[0] != 0)
            RtlCopyMemory(Record->ParentHandleUtf8, Image->ParentHandleUtf8, sizeof Record->ParentHandleUtf8);
    }
    if (Operation & PLV_WORK_UPDATE_FORMER)
        RtlCopyMemory(Record->FormerName, Image->FormerName, sizeof Record->FormerName);
    if (Operation & PLV_WORK_UPDATE_CURRENT)
        RtlCopyMemory(Record->CurrentName, Image->CurrentName, sizeof Record->CurrentName);
    if ((Operation & PLV_WORK_UPDATE_HANDLE) && Image->ObjectHandle[0] != 0)
        RtlCopyMemory(Record->ObjectHandle, Image->ObjectHandle, sizeof Record->ObjectHandle);
    // The move comes after the slot updates because it copies the record's fixed fields, which
    // carries those updates into the new block. If the move fails, the updates stay in the old
    // record.
    if (Operation & PLV_WORK_UPDATE_MOVE) {
        Status = MoveToName(State, Record, Image, &Old);
        if (!NT_SUCCESS(Status))
            goto Exit;
        // MoveToName inserted the new block at the head of the list, and the lock has been held
        // since, so the head is the moved record.
        Record = CONTAINING_RECORD(State->WorkFileList.Flink, PlvWorkFileRecord, Link);
    }
    if (Operation & PLV_WORK_UPDATE_DROP_OPENS) {
        PtrVector_FreeItems(Record->Opens);
        RtlZeroMemory(Record->WorkFilePath, sizeof Record->WorkFilePath);
    }
    // Finding the record is not enough for success: one of these five bits must be set. An
    // Operation of 0 returns STATUS_NO_SUCH_FILE.
    Status = (Operation & (PLV_WORK_UPDATE_FLAGS | PLV_WORK_UPDATE_MOVE | PLV_WORK_UPDATE_FORMER |
                           PLV_WORK_UPDATE_CURRENT | PLV_WORK_UPDATE_HANDLE))
                 ? STATUS_SUCCESS
                 : STATUS_NO_SUCH_FILE;
Exit:
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // The old block is already unlinked, so no other thread can reach it and it can be freed
    // outside the lock.
    if (Old != NULL)
        WorkFileList_FreeRecord(Old);
    return Status;
}

// Registers the open first, so that the update by Name has a record to find. If a later step
// fails, that registration stays.
NTSTATUS PlvWorkFileList_RenameLocal(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                                     PCUNICODE_STRING Name, PCUNICODE_STRING NewName, ULONG Value)
{
    NTSTATUS Status = PlvWorkFileList_AddForOpen(State, SrvOpen, Open, Name);
    if (!NT_SUCCESS(Status))
        return Status;
    PlvWorkFileRecord* Image = NewImage();
    if (Image == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    SetSlot(Image->CurrentName, PLV_WORK_NAME_CHARS, NewName);
    Image->Flags = Value;
    Status =
        PlvWorkFileList_Rename(State, SrvOpen->pVNetRoot, Name, Image, PLV_WORK_UPDATE_FLAGS | PLV_WORK_UPDATE_CURRENT);
    Pool_Free(Image);
    return Status;
}

NTSTATUS PlvWorkFileList_SmartSaveRename(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, const PlvFobxExtension* OldOpen,
                                         PlvFobxExtension* Open, PCUNICODE_STRING Name, PCUNICODE_STRING NewName,
                                         ULONG Value)
{
    // The old open's entry goes before the new open is added under the same Name.
    if (OldOpen->WorkFileHandle != NULL)
        PlvWorkFileList_RemoveForOpen(State, SrvOpen->pVNetRoot, OldOpen, Name);
    NTSTATUS Status = PlvWorkFileList_AddForOpen(State, SrvOpen, Open, Name);
    if (!NT_SUCCESS(Status))
        return Status;
    PlvWorkFileRecord* Image = NewImage();
    UString Former;
    AString_Init(&Former);
    // The length is bounded by the field size, so a name that fills the field without a terminator
    // is not read past its end.
    ULONG FormerBytes = Str_LengthMax(OldOpen->NameUtf8, PLV_OPEN_NAME_UTF8_BYTES);
    Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Image == NULL || (FormerBytes != 0 && !UString_AssignUtf8(&Former, OldOpen->NameUtf8, (LONG)FormerBytes)))
        goto Exit;
    // CurrentName holds the new name and FormerName the one the old open had. FindRenamedAway
    // later matches on that FormerName.
    SetSlot(Image->CurrentName, PLV_WORK_NAME_CHARS, NewName);
    SetSlot(Image->FormerName, PLV_WORK_NAME_CHARS, &Former);
    Image->Flags = Value;
    Status = PlvWorkFileList_Rename(State, SrvOpen->pVNetRoot, Name, Image,
                                    PLV_WORK_UPDATE_FLAGS | PLV_WORK_UPDATE_FORMER | PLV_WORK_UPDATE_CURRENT);
Exit:
    Pool_Free(Image);
    AString_Free(&Former);
    return Status;
}

// Returns TRUE when a record below the same folder was renamed away from this name, has the same
// object handle, and its current name can still be queried. When that query fails, the record's
// open is removed as outdated.
BOOLEAN PlvWorkFileList_CheckRenamedAway(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                         PCUNICODE_STRING Handle)
{
    PMRX_V_NET_ROOT VNetRoot = RxContext_GetVNetRoot(RxContext);
    const PlvFcbExtension* FcbExt = Fcb_GetExtension(RxContext != NULL ? RxContext->pFcb : NULL);
    ULONG Count = Name != NULL && Name->Buffer != NULL ? Name->Length / sizeof(WCHAR) : 0;
    // Splits at the last backslash. "\docs\a.docx" has Count 12 and Cut 6, giving Folder "\docs\",
    // Bare "\docs" and Component "a.docx". A name without a backslash, or ending in one, returns
    // FALSE.
    ULONG Cut = Count;
    while (Cut > 0 && Name->Buffer[Cut - 1] != '\\')
        Cut--;
    if (FcbExt == NULL || Cut == 0 || Cut == Count)
        return FALSE;
    UNICODE_STRING Folder, Component, Bare;
    Folder.Buffer = Bare.Buffer = Name->Buffer;
    Folder.Length = Folder.MaximumLength = (USHORT)(Cut * sizeof(WCHAR));
    Bare.Length = Bare.MaximumLength = (USHORT)((Cut - 1) * sizeof(WCHAR));
    Component.Buffer = Name->Buffer + Cut;
    Component.Length = Component.MaximumLength = (USHORT)((Count - Cut) * sizeof(WCHAR));
    PlvWorkFileCopy* Copy = NULL;
    BOOLEAN Renamed = FALSE;
    if (!NT_SUCCESS(PlvWorkFileList_FindByPath(State, VNetRoot, NULL, &Folder, &Component, &Copy)))
        return FALSE;
    if (SlotEquals(Copy->Record.ObjectHandle, Handle, FALSE)) {
        FILE_BASIC_INFORMATION Basic;
        Renamed = NT_SUCCESS(
            PlvWorkFile_QueryInfoByText(State, VNetRoot, Copy->Record.CurrentName, FcbExt->ParentHandle, &Basic, NULL));
        if (!Renamed) {
            UNICODE_STRING Current;
            RtlInitUnicodeString(&Current, Copy->Record.CurrentName);
            PlvWorkFileList_RemoveRenamedOpen(State, VNetRoot, &Bare, &Component, &Current);
        }
    }
    // Current points into the copy, so the copy is freed only after the removal.
    Pool_Free(Copy);
    return Renamed;
}
