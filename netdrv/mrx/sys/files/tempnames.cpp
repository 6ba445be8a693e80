/*
 * Remembers save-temporary files in a list on the device state, so that a later create in the same
 * folder can be traced back to the temporary file it replaces. Add derives a pattern from the
 * temporary name and stores it with the owner and folder; TakeMatch tests a new file's last name
 * component against those patterns. Callers get copies instead of nodes, so no pointer into the
 * list outlives the lock. Process and net root together decide ownership, except at process exit,
 * where the process alone counts. The removal routines differ only in the test they hand to
 * FreeNodes.
 */
#include "tempnames.h"

#include "astring.h"
#include "devstatelist.h"
#include "mapsession.h"
#include "openfile.h"
#include "pool.h"
#include "savetemp.h"
#include "servermap.h"
#include "textutil.h"

namespace {

// NULL, a missing buffer and an empty text all count as 0 characters, so optional texts need no
// separate test.
ULONG Chars(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL ? Text->Length / sizeof(WCHAR) : 0; }

BOOLEAN IsGiven(PCUNICODE_STRING Text) { return Chars(Text) != 0; }

// Link is not the first field of the node, so a list pointer cannot simply be cast.
PlvTempNameEntry* EntryOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvTempNameEntry, Link); }

BOOLEAN TextEquals(const PlvTempNameEntry* Entry, const PackedString& Packed, PCUNICODE_STRING Text,
                   BOOLEAN IgnoreCase)
{
    // A NULL or bufferless Text is compared as an empty one and therefore equals a text that was
    // stored empty.
    UNICODE_STRING Stored = PlvTempNameEntry_Text(Entry, Packed);
    UNICODE_STRING Given = {};
    if (Text != NULL && Text->Buffer != NULL)
        Given = *Text;
    return RtlEqualUnicodeString(&Stored, &Given, IgnoreCase);
}

// The node belongs to the process and the net root.
BOOLEAN IsOwnedBy(const PlvTempNameEntry* Entry, ULONGLONG ProcessId, PCUNICODE_STRING NetRootName)
{
    return Entry->ProcessId == ProcessId && TextEquals(Entry, Entry->NetRootName, NetRootName, TRUE);
}

// NULL when any step of the way is missing; Add, TakeMatch and Remove give up on it before they
// touch the list.
PCUNICODE_STRING NetRootNameOf(PMRX_FCB Fcb)
{
    return Fcb != NULL && Fcb->pNetRoot != NULL ? Fcb->pNetRoot->pNetRootName : NULL;
}

// Frees the nodes Unlink picks; the number freed.
template <typename Pick>
ULONG FreeNodes(PlvDeviceState* State, Pick Unlink)
{
    // Unlink answers TRUE for a node that is to be freed. The callers do not hold PlvGlobalLock
    // here.
    return PlvDeviceState_FreeRecords<PlvTempNameEntry>(State, &State->TempNames, Unlink);
}

}  // namespace

// The base must be the one PlvTempNameEntry_Create packs against. As the texts are found relative
// to the entry itself, a copy of the whole block reads its own texts.
UNICODE_STRING PlvTempNameEntry_Text(const PlvTempNameEntry* Entry, const PackedString& Packed)
{
    UNICODE_STRING View;
    PackedString_GetUniStr(&View, &Packed, (PUCHAR)Entry + sizeof(PlvTempNameEntry));
    return View;
}

NTSTATUS PlvTempNameEntry_Create(PCUNICODE_STRING NetRootName, PCUNICODE_STRING SecondName,
                                 PCUNICODE_STRING TempPath, PCUNICODE_STRING Pattern, PCUNICODE_STRING FolderHandle,
                                 ULONG MapHandle, ULONGLONG ProcessId, PlvTempNameEntry** Entry)
{
    *Entry = NULL;
    PCUNICODE_STRING Texts[] = {NetRootName, TempPath, SecondName, Pattern, FolderHandle};
    // Cursor first serves as a sum: each text needs its characters and one NUL. Texts of 10, 20,
    // 0, 8 and 6 characters need 44 + 5 = 49 characters, which adds 98 bytes to the fixed fields.
    ULONG Cursor = 0;
    for (PCUNICODE_STRING Text : Texts)
        Cursor += Chars(Text) + 1;
    // Offsets are counted in 16 bits.
    if (Cursor > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    ULONG Size = (ULONG)sizeof(PlvTempNameEntry) + Cursor * (ULONG)sizeof(WCHAR);
    auto* New = (PlvTempNameEntry*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_NO_MEMORY;
    New->Size = Size;
    New->ProcessId = ProcessId;
    New->MapHandle = MapHandle;
    PVOID Area = (PUCHAR)New + sizeof(PlvTempNameEntry);
    // Cursor starts over as the write position that the five calls share. They must pack no more
    // than was summed above, so a new text has to be added in both places.
    Cursor = 0;
    PackedString_PutUniStr(IsGiven(NetRootName) ? NetRootName : NULL, &New->NetRootName, Area, &Cursor);
    PackedString_PutUniStr(IsGiven(TempPath) ? TempPath : NULL, &New->TempPath, Area, &Cursor);
    PackedString_PutUniStr(IsGiven(SecondName) ? SecondName : NULL, &New->SecondName, Area, &Cursor);
    PackedString_PutUniStr(IsGiven(Pattern) ? Pattern : NULL, &New->Pattern, Area, &Cursor);
    PackedString_PutUniStr(IsGiven(FolderHandle) ? FolderHandle : NULL, &New->FolderHandle, Area, &Cursor);
    *Entry = New;
    return STATUS_SUCCESS;
}

NTSTATUS PlvTempNameList_Add(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING FolderHandle,
                             PCUNICODE_STRING SecondName, PCUNICODE_STRING TempPath, ULONGLONG ProcessId)
{
    PMRX_FCB Fcb = SrvOpen != NULL ? SrvOpen->pFcb : NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    UString Pattern;
    AString_Init(&Pattern);
    PCUNICODE_STRING NetRootName = NetRootNameOf(Fcb);
    UNICODE_STRING Folder = {};
    ULONG MapHandle = 0;
    // The same preference is applied to each stored node below. A node with second name "a" and
    // path "b" is therefore not found by a call that gives only path "b", and a second node is
    // added.
    PCUNICODE_STRING Key = IsGiven(SecondName) ? SecondName : TempPath;
    // A net-root name also proves that SrvOpen and its FCB exist, which the code below relies on
    // without testing again.
    if (NetRootName == NULL || !PlvIsSaveTempName(TempPath, NULL)) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // A name that passed fails now only for want of memory.
    if (!PlvIsSaveTempName(TempPath, &Pattern)) {
        Status = STATUS_NO_MEMORY;
        goto Exit;
    }
    // Folder only borrows its buffer; PlvTempNameEntry_Create copies the text. The extension's
    // handle is a fixed slot, so its length is measured within the slot and turned into bytes.
    if (FolderHandle != NULL) {
        Folder = *FolderHandle;
    } else if (const PlvFcbExtension* Extension = Fcb_GetExtension(Fcb)) {
        Folder.Buffer = const_cast<PWCH>(Extension->ParentHandle);
        Folder.Length = Folder.MaximumLength =
            (USHORT)(WStr_SlotLength(Extension->ParentHandle, PLV_OPEN_HANDLE_CHARS) * sizeof(WCHAR));
    }
    if (const PlvMapSession* Session = VNetRoot_GetMapSession(SrvOpen->pVNetRoot);
        Session != NULL && Session->ServerMap != NULL)
        MapHandle = Session->ServerMap->Handle;

    // Search and insertion share one hold of the lock; otherwise two calls for the same file could
    // both find nothing and both add a node. A node already there leaves Status at success.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->TempNames.Flink; Link != &State->TempNames; Link = Link->Flink) {
        const PlvTempNameEntry* Entry = EntryOf(Link);
        const PackedString& Stored = Entry->SecondName.Length != 0 ? Entry->SecondName : Entry->TempPath;
        if (IsOwnedBy(Entry, ProcessId, NetRootName) && TextEquals(Entry, Stored, Key, TRUE))
            goto Unlock;
    }
    // Declared without an initializer because the jump to Unlock passes over it, which C++ does
    // not allow for an initialized variable.
    PlvTempNameEntry* New;
    Status = PlvTempNameEntry_Create(NetRootName, SecondName, TempPath, &Pattern, &Folder, MapHandle, ProcessId, &New);
    // The newest node stands first, so TakeMatch prefers it when several patterns fit.
    if (NT_SUCCESS(Status))
        InsertHeadList(&State->TempNames, &New->Link);
Unlock:
    ExReleaseFastMutex(&State->PlvGlobalLock);
Exit:
    AString_Free(&Pattern);
    return Status;
}

NTSTATUS PlvTempNameList_TakeMatch(PlvDeviceState* State, PMRX_FCB Fcb, PCUNICODE_STRING FolderHandle,
                                   PCUNICODE_STRING NewName, ULONGLONG ProcessId, BOOLEAN Remove,
                                   PlvTempNameEntry** Copy)
{
    PCUNICODE_STRING NetRootName = NetRootNameOf(Fcb);
    if (Copy != NULL)
        *Copy = NULL;
    if (NetRootName == NULL || NewName == NULL || NewName->Buffer == NULL)
        return STATUS_NO_SUCH_FILE;
    // Walks back to just behind the last backslash: for "\dir\new.doc" Start goes from 12 to 5,
    // leaving the 7 characters "new.doc". A name without a backslash is taken whole.
    ULONG NameChars = Chars(NewName), Start = NameChars;
    while (Start > 0 && NewName->Buffer[Start - 1] != '\\')
        Start--;
    UNICODE_STRING Last = {(USHORT)((NameChars - Start) * sizeof(WCHAR)), (USHORT)((NameChars - Start) * sizeof(WCHAR)),
                           NewName->Buffer + Start};

    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    PlvTempNameEntry* Found = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->TempNames.Flink; Link != &State->TempNames; Link = Link->Flink) {
        PlvTempNameEntry* Entry = EntryOf(Link);
        UNICODE_STRING Pattern = PlvTempNameEntry_Text(Entry, Entry->Pattern);
        if (IsOwnedBy(Entry, ProcessId, NetRootName) && TextEquals(Entry, Entry->FolderHandle, FolderHandle, FALSE) &&
            PlvNameMatchesPattern(&Pattern, &Last)) {
            Found = Entry;
            break;
        }
    }
    // From here on Found means "unlinked, to be freed". It is reset when the node stays in the
    // list, either because Remove is off or because the copy failed, so a failed call can be
    // repeated.
    if (Found != NULL) {
        Status = STATUS_SUCCESS;
        if (Copy != NULL) {
            *Copy = (PlvTempNameEntry*)Pool_Duplicate(Found, Found->Size, PLV_TAG_MISC);
            if (*Copy == NULL)
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (NT_SUCCESS(Status) && Remove)
            RemoveEntryList(&Found->Link);
        else
            Found = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Once unlinked under the lock the node can no longer be reached through the list, so it is
    // freed after the release.
    if (Found != NULL)
        Pool_Free(Found);
    return Status;
}

NTSTATUS PlvTempNameList_Remove(PlvDeviceState* State, PMRX_FCB Fcb, ULONGLONG ProcessId, PCUNICODE_STRING TempPath)
{
    PCUNICODE_STRING NetRootName = NetRootNameOf(Fcb);
    if (NetRootName == NULL)
        return STATUS_NO_SUCH_FILE;
    // FreeNodes may offer further nodes after the first match; Done, captured by reference, turns
    // them down so that at most one goes.
    BOOLEAN Done = FALSE;
    ULONG Freed = FreeNodes(State, [&](const PlvTempNameEntry* Entry) {
        if (Done || !IsOwnedBy(Entry, ProcessId, NetRootName) || !TextEquals(Entry, Entry->TempPath, TempPath, TRUE))
            return FALSE;
        Done = TRUE;
        return TRUE;
    });
    return Freed != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

NTSTATUS PlvTempNameList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId)
{
    ULONGLONG Id = (ULONGLONG)(ULONG_PTR)ProcessId;
    // No net root is compared, so the process's nodes on every share go together.
    ULONG Freed = FreeNodes(State, [Id](const PlvTempNameEntry* Entry) { return Entry->ProcessId == Id; });
    return Freed != 0 ? STATUS_SUCCESS : STATUS_NO_SUCH_FILE;
}

void PlvTempNameList_Clear(PlvDeviceState* State)
{
    FreeNodes(State, [](const PlvTempNameEntry*) { return TRUE; });
}
