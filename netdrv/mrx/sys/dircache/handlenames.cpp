#include "handlenames.h"

#include "astring.h"
#include "devstate.h"
#include "entryrecord.h"
#include "mapsession.h"
#include "nfcache.h"
#include "pathutil.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"

PlvHandleNameServices PlvHandleNameHooks;

namespace {

struct VisMapNode {
    LIST_ENTRY Link;
    PlvHandleVisMap Record;  // Size bytes
};

VisMapNode* NodeOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, VisMapNode, Link); }

UNICODE_STRING HandleOf(const PlvHandleVisMap* Record)
{
    return UniStr_SlotView(Record->ObjectHandle, PLV_VISMAP_HANDLE_CHARS);
}

// The display name runs to its NUL or to the record's Size, whichever comes first.
UNICODE_STRING DisplayNameOf(const PlvHandleVisMap* Record)
{
    ULONG Chars = (Record->Size - offsetof(PlvHandleVisMap, DisplayName)) / sizeof(WCHAR);
    return UniStr_SlotView(Record->DisplayName, Chars);
}

BOOLEAN RecordIsValid(const PlvHandleVisMap* Record, ULONG InputLength)
{
    return Record != NULL && InputLength >= PLV_VISMAP_FIXED_SIZE && Record->Size == InputLength;
}

BOOLEAN SameKey(const PlvHandleVisMap* A, const PlvHandleVisMap* B)
{
    UNICODE_STRING HandleA = HandleOf(A), HandleB = HandleOf(B);
    return A->MapHandle == B->MapHandle && UserKey_Equal(&A->SysuserId, &B->SysuserId) &&
           RtlEqualUnicodeString(&HandleA, &HandleB, FALSE);
}

}  // namespace

BOOLEAN PlvMapRecord_OfMap(const SysuserId* Owner, ULONG MapHandle, const PlvServerMap* Map)
{
    return MapHandle == Map->Handle && (Map->SysuserId.Name[0] == 0 || UserKey_Equal(Owner, &Map->SysuserId));
}

namespace {

BOOLEAN ListReady(PlvDeviceState* State) { return State->HandleVisMaps.Flink != NULL; }

VisMapNode* FindKeyLocked(PlvDeviceState* State, const PlvHandleVisMap* Record)
{
    for (PLIST_ENTRY Link = State->HandleVisMaps.Flink; Link != &State->HandleVisMaps; Link = Link->Flink) {
        if (SameKey(&NodeOf(Link)->Record, Record))
            return NodeOf(Link);
    }
    return NULL;
}

BOOLEAN IsEmpty(PCUNICODE_STRING Text) { return Text == NULL || Text->Buffer == NULL || Text->Length == 0; }

// The session's server map has a visibility entry of Handle.
BOOLEAN HandleIsMapped(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle)
{
    if (Session == NULL || Session->ServerMap == NULL || IsEmpty(Handle))
        return FALSE;
    return NT_SUCCESS(PlvHandleVisMapList_Find(State, Session->ServerMap, Handle, PLV_VISMAP_FIND_BY_HANDLE, NULL));
}

ULONG BitsWhenOn(const PlvNameBitSets& Bits)
{
    ULONG Result = Bits.On | Bits.Enabled | Bits.Always;
    if ((PlvFilenameOptions & PLV_FILENAME_FOLDER_BIT) != 0)
        Result |= Bits.Extra;
    return Result;
}

// The bracketed-handle test of a listed name of an item of ObjectType.
BOOLEAN BracketMatches(ULONG NamingMode, PCUNICODE_STRING Name, USHORT ObjectType, PCUNICODE_STRING LongName,
                       PLONG Result)
{
    if (ObjectType != PLV_OBJECT_TYPE_DOCUMENT && (NamingMode & PLV_NAMING_FOLDER_HANDLES) == 0)
        return FALSE;
    UNICODE_STRING Handle, Base, Extension;
    if (!UniStr_SplitBracketHandle(LongName, &Handle, &Base, &Extension))
        return FALSE;
    ULONG BaseChars = Base.Length / sizeof(WCHAR), Chars = BaseChars + Extension.Length / sizeof(WCHAR);
    *Result = 1;
    if (Name == NULL || Name->Length != Chars * sizeof(WCHAR))
        return TRUE;
    for (ULONG I = 0; I < Chars; I++) {
        WCHAR Stored = I < BaseChars ? Base.Buffer[I] : Extension.Buffer[I - BaseChars];
        if (RtlUpcaseUnicodeChar(Stored) != RtlUpcaseUnicodeChar(Name->Buffer[I]))
            return TRUE;
    }
    *Result = 0;
    return TRUE;
}

}  // namespace

NTSTATUS PlvHandleVisMapList_Add(PlvDeviceState* State, const PlvHandleVisMap* Record, ULONG InputLength,
                                 PULONG Reply)
{
    if (!RecordIsValid(Record, InputLength) || Reply == NULL || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    // The node is made first, so a failed allocation leaves the list as it was.
    VisMapNode* New = (VisMapNode*)Pool_Alloc(offsetof(VisMapNode, Record) + Record->Size, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(&New->Record, Record, Record->Size);
    UNICODE_STRING NewName = DisplayNameOf(&New->Record);

    ExAcquireFastMutex(&State->PlvGlobalLock);
    VisMapNode* Old = FindKeyLocked(State, Record);
    *Reply = PLV_MAPLIST_ADDED;
    if (Old != NULL) {
        UNICODE_STRING OldName = DisplayNameOf(&Old->Record);
        if (NewName.Length != 0 && !RtlEqualUnicodeString(&NewName, &OldName, FALSE)) {
            RemoveEntryList(&Old->Link);
            Pool_Free(Old);
            *Reply = PLV_MAPLIST_REPLACED;
        } else {
            *Reply = PLV_MAPLIST_UNCHANGED;
        }
    }
    if (*Reply != PLV_MAPLIST_UNCHANGED) {
        InsertTailList(&State->HandleVisMaps, &New->Link);
        New = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(New);
    return STATUS_SUCCESS;
}

NTSTATUS PlvHandleVisMapList_Remove(PlvDeviceState* State, const PlvHandleVisMap* Record, ULONG InputLength,
                                    PULONG Reply)
{
    if (!RecordIsValid(Record, InputLength) || Reply == NULL || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    VisMapNode* Old = FindKeyLocked(State, Record);
    if (Old != NULL) {
        RemoveEntryList(&Old->Link);
        Pool_Free(Old);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    *Reply = Old != NULL ? PLV_MAPLIST_REMOVED : PLV_MAPLIST_NOT_FOUND;
    return STATUS_SUCCESS;
}

NTSTATUS PlvHandleVisMapList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map)
{
    if (Map == NULL || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PLIST_ENTRY Link = State->HandleVisMaps.Flink;
    while (Link != &State->HandleVisMaps) {
        VisMapNode* Node = NodeOf(Link);
        Link = Link->Flink;
        if (PlvMapRecord_OfMap(&Node->Record.SysuserId, Node->Record.MapHandle, Map)) {
            RemoveEntryList(&Node->Link);
            Pool_Free(Node);
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

ULONG PlvHandleVisMapList_Count(PlvDeviceState* State, const PlvServerMap* Map)
{
    if (Map == NULL || !ListReady(State))
        return 0;
    ULONG Count = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->HandleVisMaps.Flink; Link != &State->HandleVisMaps; Link = Link->Flink) {
        if (PlvMapRecord_OfMap(&NodeOf(Link)->Record.SysuserId, NodeOf(Link)->Record.MapHandle, Map))
            Count++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Count;
}

NTSTATUS PlvHandleVisMapList_Enumerate(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                       BOOLEAN ByName, ULONG Index, PVOID Output, ULONG OutputLength, PULONG Size)
{
    if (Map == NULL || Output == NULL || Size == NULL || (ByName && IsEmpty(Name)) || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ULONG Position = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->HandleVisMaps.Flink; Link != &State->HandleVisMaps; Link = Link->Flink) {
        const PlvHandleVisMap* Record = &NodeOf(Link)->Record;
        if (!PlvMapRecord_OfMap(&Record->SysuserId, Record->MapHandle, Map))
            continue;
        ULONG Here = Position++;
        UNICODE_STRING Handle = HandleOf(Record);
        BOOLEAN Answer = ByName ? Here >= Index && RtlEqualUnicodeString(&Handle, Name, FALSE) : Here == Index;
        if (!Answer)
            continue;
        if (OutputLength < Record->Size) {
            Status = STATUS_BUFFER_OVERFLOW;
        } else {
            RtlCopyMemory(Output, Record, Record->Size);
            *Size = Record->Size;
            Status = STATUS_SUCCESS;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS PlvHandleVisMapList_Find(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name, ULONG Mode,
                                  PlvHandleVisMap** Copy)
{
    if (Map == NULL || IsEmpty(Name) || !ListReady(State))
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->HandleVisMaps.Flink; Link != &State->HandleVisMaps; Link = Link->Flink) {
        const PlvHandleVisMap* Record = &NodeOf(Link)->Record;
        if (!PlvMapRecord_OfMap(&Record->SysuserId, Record->MapHandle, Map))
            continue;
        UNICODE_STRING Handle = HandleOf(Record), Display = DisplayNameOf(Record);
        BOOLEAN Found = (Mode & PLV_VISMAP_FIND_BY_HANDLE) != 0 ? RtlEqualUnicodeString(&Handle, Name, FALSE)
                                                                : UniStr_CompareFileName(Name, &Display) == 0;
        if (!Found)
            continue;
        Status = STATUS_SUCCESS;
        if (Copy != NULL) {
            *Copy = (PlvHandleVisMap*)Pool_Duplicate(Record, Record->Size, PLV_TAG_MISC);
            if (*Copy == NULL)
                Status = STATUS_INSUFFICIENT_RESOURCES;
        }
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

void PlvHandleVisMapList_Clear(PlvDeviceState* State)
{
    if (!ListReady(State))
        return;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    while (!IsListEmpty(&State->HandleVisMaps))
        Pool_Free(NodeOf(RemoveHeadList(&State->HandleVisMaps)));
    ExReleaseFastMutex(&State->PlvGlobalLock);
}

ULONG PlvHandleNameBits_FromOptions(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                    const PlvNameBitSets& Bits)
{
    UNREFERENCED_PARAMETER(State);
    UNREFERENCED_PARAMETER(Session);
    UNREFERENCED_PARAMETER(Handle);
    if ((PlvFilenameOptions & PLV_FILENAME_HANDLES_OFF) != 0)
        return Bits.Always;
    if ((PlvFilenameOptions & PLV_FILENAME_HANDLES_ALWAYS) != 0)
        return BitsWhenOn(Bits);
    return Bits.Enabled | Bits.Always;
}

ULONG PlvHandleNameBits_ForFolder(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                  const PlvNameBitSets& Bits)
{
    if ((PlvFilenameOptions & PLV_FILENAME_HANDLES_OFF) != 0)
        return Bits.Always;
    if ((PlvFilenameOptions & PLV_FILENAME_HANDLES_ALWAYS) != 0 || HandleIsMapped(State, Session, Handle))
        return BitsWhenOn(Bits);
    return Bits.Enabled | Bits.Always;
}

ULONG PlvHandleNameBits_ForFolderChecked(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                         const PlvNameBitSets& Bits)
{
    BOOLEAN Pending = PlvHandleNameHooks.IsRenamePending != NULL && Session != NULL && Session->ServerMap != NULL &&
                      PlvHandleNameHooks.IsRenamePending(State, Session->ServerMap->Handle,
                                                         IsEmpty(Handle) ? NULL : Handle);
    if (!Pending)
        return PlvHandleNameBits_ForFolder(State, Session, Handle, Bits);
    return (PlvFilenameOptions & PLV_FILENAME_HANDLES_OFF) != 0 ? 0 : Bits.Enabled;
}

ULONG PlvHandleNameBits_ForFolderText(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                      const PlvNameBitSets& Bits)
{
    UNICODE_STRING View = {};
    if (Handle != NULL && !NT_SUCCESS(RtlInitUnicodeStringEx(&View, Handle)))
        View = {};
    return PlvHandleNameBits_ForFolderChecked(State, Session, &View, Bits);
}

ULONG PlvHandleNameBits_ForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                   const PlvNameBitSets& Bits)
{
    return PlvHandleNameBits_ForFolderChecked(State, RxContext_GetMapSession(RxContext), Handle, Bits);
}

ULONG PlvHandleNameBits_ForContextText(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle,
                                       const PlvNameBitSets& Bits)
{
    return PlvHandleNameBits_ForFolderText(State, RxContext_GetMapSession(RxContext), Handle, Bits);
}

NTSTATUS PlvItem_MakeUniqueName(BOOLEAN Folder, PCUNICODE_STRING LongName, PCUNICODE_STRING Handle, UString* Result)
{
    if (IsEmpty(LongName) || IsEmpty(Handle) || Result == NULL)
        return STATUS_INVALID_PARAMETER;
    if (Folder && (UniStr_CompareWide(Handle, u"Collection-2", -1, FALSE) == 0 ||
                   UniStr_CompareWide(Handle, u"Collection-3", -1, FALSE) == 0))
        return STATUS_INVALID_PARAMETER;
    // " [" + handle + "]" goes before the extension of a file.
    UNICODE_STRING Stem = *LongName, Extension = {};
    if (!Folder) {
        UNICODE_STRING Head, Tail;
        if (UniStr_SplitAtLastChar(LongName, '.', &Head, &Tail)) {
            Stem = Head;
            Extension.Buffer = Tail.Buffer - 1;
            Extension.Length = Extension.MaximumLength = (USHORT)(Tail.Length + sizeof(WCHAR));
        }
    }
    ULONG Bytes = (ULONG)LongName->Length + Handle->Length + 3 * sizeof(WCHAR);
    if (Bytes + sizeof(WCHAR) > MAXUSHORT)
        return STATUS_NAME_TOO_LONG;
    UString Name;
    AString_Init(&Name);
    NTSTATUS Status = STATUS_SUCCESS;
    if (!UString_AssignUniStr(&Name, &Stem) || !UString_Append(&Name, u" [", 2) || !UString_AppendUniStr(&Name, Handle) ||
        !UString_Append(&Name, u"]", 1) || (Extension.Length != 0 && !UString_AppendUniStr(&Name, &Extension)))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(Status))
        AString_MoveOwned(&Name, Result);
    AString_Free(&Name);
    return Status;
}

BOOLEAN PlvDirEntry_BracketHandleMatches(ULONG NamingMode, PCUNICODE_STRING Name, const PlvDirEntry* Entry,
                                         PLONG Result)
{
    UNICODE_STRING Long = PlvDirEntry_Text(Entry, Entry->LongName);
    return BracketMatches(NamingMode, Name, Entry->ObjectType, &Long, Result);
}

BOOLEAN PlvNFEntry_BracketHandleMatches(ULONG NamingMode, PCUNICODE_STRING Name, const PlvNFEntry* Record,
                                        PLONG Result)
{
    UNICODE_STRING Long = PlvNFEntry_Text(Record, Record->LongName);
    return BracketMatches(NamingMode, Name, (USHORT)Record->ObjectType, &Long, Result);
}
