/*
 * Maintains one record per server holding three comma-separated class lists, and answers
 * membership, lookup and copy requests on them. Readers never work on a linked record: they take a
 * pool copy through ClassList_Find and parse it after PlvGlobalLock is released. Changes to a
 * single class also start from such a copy, build the new comma list beside it and hand all three
 * lists to ClassList_Add, which rewrites the linked record in place or swaps in a larger one. The
 * last functions derive the server key from a URL or a server map and feed in class names cut from
 * item handles.
 */
#include "classlist.h"

#include "astring.h"
#include "devstate.h"
#include "logname.h"
#include "mapsession.h"
#include "httpurl.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"

namespace {

constexpr ULONG CLASSLIST_LOG_LEVEL = 2;
// Bytes before the text area. offsetof is used rather than sizeof because sizeof would also count
// the placeholder Texts[1] and any tail padding.
constexpr ULONG ENTRY_HEADER = offsetof(PlvClassEntry, Texts);

// Entry points that pick a list check this first, because EntryList treats an unknown value as the
// workspace list instead of rejecting it.
BOOLEAN IsBaseType(ULONG BaseType)
{
    return BaseType == CLASSLIST_BASE_DOCUMENT || BaseType == CLASSLIST_BASE_COLLECTION ||
           BaseType == CLASSLIST_BASE_WORKSPACE;
}

// Turns NULL into an empty string, so that optional lists can be measured and copied, and optional
// names printed with %s, without separate checks.
PCSTR Text(PCSTR Value)
{
    return Value != NULL ? Value : "";
}

// The result points into Entry and is valid only as long as that record is, so callers finish with
// it before they free their copy.
PCSTR EntryList(const PlvClassEntry* Entry, ULONG BaseType)
{
    switch (BaseType) {
    case CLASSLIST_BASE_DOCUMENT:
        return Entry->Texts + Entry->DocumentOffset;
    case CLASSLIST_BASE_COLLECTION:
        return Entry->Texts + Entry->CollectionOffset;
    default:
        return Entry->Texts + Entry->WorkspaceOffset;
    }
}

// Caller holds PlvGlobalLock.
PlvClassEntry* FindLocked(PlvDeviceState* State, PCSTR ServerKey)
{
    for (PLIST_ENTRY Link = State->ClassEntries.Flink; Link != &State->ClassEntries; Link = Link->Flink) {
        PlvClassEntry* Entry = CONTAINING_RECORD(Link, PlvClassEntry, Link);
        // The server key is the first string in Texts, so the start of the text area is compared
        // directly.
        if (Str_Compare(Entry->Texts, ServerKey, TRUE) == 0)
            return Entry;
    }
    return NULL;
}

// Offset of Name as a whole element of the comma list, -1 when absent.
LONG FindName(PCSTR List, PCSTR Name)
{
    // An element runs from Start to the next comma or the NUL, and both its length and its bytes
    // must match. For "abc" in "ab,abc" the element ending at 2 is too short, Start becomes 3, and
    // the one ending at 6 matches, giving 3. An empty Name matches an empty element, so it is
    // found at offset 0 of an empty list.
    ULONG NameLength = Str_Length(Name);
    ULONG Start = 0;
    for (ULONG I = 0;; I++) {
        if (List[I] == ',' || List[I] == 0) {
            if (I - Start == NameLength && RtlCompareMemory(List + Start, Name, NameLength) == NameLength)
                return (LONG)Start;
            if (List[I] == 0)
                return -1;
            Start = I + 1;
        }
    }
}

// Weights each byte by its position counted from 1, so the order of the letters matters: "AB"
// gives 1*65 + 2*66 = 197, "BA" gives 196. The cast to UCHAR keeps bytes above 0x7F from being
// sign-extended. Different names can still share a sum.
ULONG ByteWeightedSum(PCSTR Name, ULONG Length)
{
    ULONG Sum = 0;
    for (ULONG I = 0; I < Length; I++)
        Sum += (I + 1) * (ULONG)(UCHAR)Name[I];
    return Sum;
}

// Packs the key and the three lists back to back and records where each list starts. With key
// "h:80/a", documents "A,B" and two empty lists, the offsets are 7, 11 and 12, and EndOffset is
// 13. RecordSize must already be set and large enough. The inputs must not point into Entry, whose
// texts are wiped before the copy.
void FillTexts(PlvClassEntry* Entry, PCSTR ServerKey, PCSTR Lists[3])
{
    ULONG Offset = 0;
    // The zeroes supply the terminators, since the copies below leave them out, and clear
    // leftovers of longer texts when a record is reused.
    RtlZeroMemory(Entry->Texts, Entry->RecordSize - ENTRY_HEADER);
    PCSTR Parts[4] = {ServerKey, Lists[0], Lists[1], Lists[2]};
    USHORT* Offsets[3] = {&Entry->DocumentOffset, &Entry->CollectionOffset, &Entry->WorkspaceOffset};
    for (ULONG I = 0; I < 4; I++) {
        if (I > 0)
            *Offsets[I - 1] = (USHORT)Offset;
        ULONG Length = Str_Length(Parts[I]);
        RtlCopyMemory(Entry->Texts + Offset, Parts[I], Length);
        Offset += Length + 1;
    }
    // EndOffset tells how much text is in use, while RecordSize remains the capacity and may be
    // larger after a list has shrunk.
    Entry->EndOffset = (USHORT)Offset;
}

// A pool copy of the entry of the server, NULL with the reason in Status.
PlvClassEntry* CopyEntry(PlvDeviceState* State, PCSTR ServerKey, NTSTATUS* Status)
{
    // The caller owns the copy and releases it with Pool_Free. Copy stays NULL on every failure,
    // so callers test the pointer and then return Status.
    PlvClassEntry* Copy = NULL;
    *Status = ClassList_Find(State, ServerKey, &Copy);
    return Copy;
}

}  // namespace

// Replaces all three lists at once; nothing is merged, so a caller changing one list must pass the
// other two unchanged. The texts are copied, and the caller's buffers can be freed afterwards.
NTSTATUS ClassList_Add(PlvDeviceState* State, PCSTR ServerKey, PCSTR Documents, PCSTR Collections, PCSTR Workspaces)
{
    if (State == NULL || ServerKey == NULL || ServerKey[0] == 0)
        return STATUS_INVALID_PARAMETER;
    PCSTR Lists[3] = {Text(Documents), Text(Collections), Text(Workspaces)};
    ULONG Needed = ENTRY_HEADER + Str_Length(ServerKey) + 1;
    for (PCSTR List : Lists)
        Needed += Str_Length(List) + 1;
    // The offsets and the record size are 16-bit.
    if (Needed > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;

    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvClassEntry* Entry = FindLocked(State, ServerKey);
    // A record with enough room is rewritten in place without an allocation. RecordSize is left
    // alone, so space freed by a shorter list can serve a later, longer one.
    if (Entry != NULL && Entry->RecordSize >= Needed) {
        FillTexts(Entry, ServerKey, Lists);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return STATUS_SUCCESS;
    }
    // The lock is dropped for the allocation, and the new record is filled while no other thread
    // can see it.
    ExReleaseFastMutex(&State->PlvGlobalLock);

    PlvClassEntry* New = static_cast<PlvClassEntry*>(Pool_Alloc(Needed, PLV_TAG_MISC));
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    New->RecordSize = (USHORT)Needed;
    FillTexts(New, ServerKey, Lists);

    // Whatever entry the server has by now is replaced by the new one.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // The lookup is repeated because the first result may have been unlinked and freed while the
    // lock was not held.
    Entry = FindLocked(State, ServerKey);
    if (Entry != NULL)
        RemoveEntryList(&Entry->Link);
    InsertTailList(&State->ClassEntries, &New->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    // Once unlinked, the old record is out of reach: lookups run under the lock and hand out only
    // copies. It can therefore be freed after the release.
    if (Entry != NULL)
        Pool_Free(Entry);
    return STATUS_SUCCESS;
}

NTSTATUS ClassList_Find(PlvDeviceState* State, PCSTR ServerKey, PlvClassEntry** Copy)
{
    if (Copy != NULL)
        *Copy = NULL;
    if (State == NULL || ServerKey == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvClassEntry* Entry = FindLocked(State, ServerKey);
    if (Entry != NULL) {
        Status = STATUS_SUCCESS;
        // The copy is made under the lock because ClassList_Add may rewrite the record in place.
        // Offsets count from Texts and so hold in the copy too, but its links would point at live
        // neighbours and are cleared; a copy must not be passed to RemoveEntryList. With Copy NULL
        // the call is a mere existence test.
        if (Copy != NULL) {
            *Copy = static_cast<PlvClassEntry*>(Pool_Duplicate(Entry, Entry->RecordSize, PLV_TAG_MISC));
            if (*Copy == NULL) {
                Status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                (*Copy)->Link.Flink = (*Copy)->Link.Blink = NULL;
            }
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Status;
}

NTSTATUS ClassList_Get(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, AString* Result)
{
    if (!IsBaseType(BaseType) || Result == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status;
    PlvClassEntry* Entry = CopyEntry(State, ServerKey, &Status);
    if (Entry == NULL)
        return Status;
    if (!AString_Assign(Result, EntryList(Entry, BaseType), -1))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    Pool_Free(Entry);
    return Status;
}

NTSTATUS ClassList_Contains(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR ClassName)
{
    if (!IsBaseType(BaseType) || ClassName == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status;
    PlvClassEntry* Entry = CopyEntry(State, ServerKey, &Status);
    if (Entry == NULL)
        return Status;
    // A server without a record and a record without the class both yield
    // STATUS_OBJECT_NAME_NOT_FOUND, so the caller cannot tell them apart.
    Status = FindName(EntryList(Entry, BaseType), ClassName) >= 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    Pool_Free(Entry);
    return Status;
}

NTSTATUS ClassList_FindByHash(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, ULONG Number, UString* ClassName)
{
    if (!IsBaseType(BaseType) || ClassName == NULL)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status;
    PlvClassEntry* Entry = CopyEntry(State, ServerKey, &Status);
    if (Entry == NULL)
        return Status;
    Status = STATUS_OBJECT_NAME_NOT_FOUND;
    PCSTR List = EntryList(Entry, BaseType);
    ULONG Start = 0;
    for (ULONG I = 0;; I++) {
        if (List[I] != ',' && List[I] != 0)
            continue;
        // Empty elements are skipped, as their sum of 0 would otherwise match Number 0. When
        // several names share a sum, the earliest in the list wins.
        if (I > Start && ByteWeightedSum(List + Start, I - Start) == Number) {
            Status = UString_AssignAnsi(ClassName, List + Start, (LONG)(I - Start)) ? STATUS_SUCCESS
                                                                                    : STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        if (List[I] == 0)
            break;
        Start = I + 1;
    }
    Pool_Free(Entry);
    return Status;
}

NTSTATUS PlvObjectClassList_AddClassEntry(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR ClassName)
{
    if (!IsBaseType(BaseType))
        return STATUS_INVALID_PARAMETER;
    // Log calls here are made without PlvGlobalLock held. Trace ring producers take that same
    // lock, and a thread cannot acquire a fast mutex twice.
    PlvLog_Printf(TRACE_UTILITY | TRACE_TRANSPORT, CLASSLIST_LOG_LEVEL,
                  "PlvObjectClassList_AddClassEntry start: Server=%s, Class=%s (BaseType=0x%X)", Text(ServerKey),
                  Text(ClassName), BaseType);
    NTSTATUS Status = STATUS_SUCCESS;
    PlvClassEntry* Entry = NULL;
    PCHAR Joined = NULL;
    if (ClassName == NULL || ClassName[0] == 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    Entry = CopyEntry(State, ServerKey, &Status);
    if (Entry == NULL) {
        // Only a missing record leads to creating one; other failures, such as a failed copy, are
        // returned as they are.
        if (Status != STATUS_OBJECT_NAME_NOT_FOUND)
            goto Exit;
        PCSTR Lists[3] = {"", "", ""};
        Lists[BaseType == CLASSLIST_BASE_DOCUMENT ? 0 : BaseType == CLASSLIST_BASE_COLLECTION ? 1 : 2] = ClassName;
        Status = ClassList_Add(State, ServerKey, Lists[0], Lists[1], Lists[2]);
        goto Exit;
    }
    {
        // The inner block ends the scope of these initialised locals before Exit, since C++ does
        // not allow a goto to jump past their initialisation into their scope.
        PCSTR List = EntryList(Entry, BaseType);
        // A name already listed counts as success: Status still holds the success of CopyEntry,
        // and nothing is written.
        if (FindName(List, ClassName) >= 0)
            goto Exit;
        ULONG ListLength = Str_Length(List);
        ULONG NameLength = Str_Length(ClassName);
        // Room for the old list, a comma, the name and a NUL: adding "B" to "A" takes 1 + 1 + 1 +
        // 1 = 4 bytes.
        Joined = static_cast<PCHAR>(Pool_Alloc(ListLength + 1 + NameLength + 1, PLV_TAG_MISC));
        if (Joined == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        RtlCopyMemory(Joined, List, ListLength);
        // An empty list gets no comma, which would create an empty first element.
        if (ListLength != 0)
            Joined[ListLength++] = ',';
        RtlCopyMemory(Joined + ListLength, ClassName, NameLength);
        PCSTR Lists[3] = {Entry->Texts + Entry->DocumentOffset, Entry->Texts + Entry->CollectionOffset,
                          Entry->Texts + Entry->WorkspaceOffset};
        // The two other lists still point into the private copy, so Entry and Joined are freed
        // only after ClassList_Add has taken its own copy.
        Lists[BaseType == CLASSLIST_BASE_DOCUMENT ? 0 : BaseType == CLASSLIST_BASE_COLLECTION ? 1 : 2] = Joined;
        Status = ClassList_Add(State, ServerKey, Lists[0], Lists[1], Lists[2]);
    }
Exit:
    if (Joined != NULL)
        Pool_Free(Joined);
    if (Entry != NULL)
        Pool_Free(Entry);
    PlvLog_Printf(TRACE_UTILITY | TRACE_TRANSPORT, CLASSLIST_LOG_LEVEL,
                  "PlvObjectClassList_AddClassEntry stop: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvObjectClassList_RemoveClassEntry(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR ClassName)
{
    if (!IsBaseType(BaseType))
        return STATUS_INVALID_PARAMETER;
    PlvLog_Printf(TRACE_UTILITY | TRACE_TRANSPORT, CLASSLIST_LOG_LEVEL,
                  "PlvObjectClassList_RemoveClassEntry start: Server=%s, Class=%s (BaseType=0x%X)", Text(ServerKey),
                  Text(ClassName), BaseType);
    NTSTATUS Status;
    PCHAR Remaining = NULL;
    PlvClassEntry* Entry = CopyEntry(State, ServerKey, &Status);
    if (Entry != NULL) {
        ULONG Slot = BaseType == CLASSLIST_BASE_DOCUMENT ? 0 : BaseType == CLASSLIST_BASE_COLLECTION ? 1 : 2;
        PCSTR Lists[3] = {Entry->Texts + Entry->DocumentOffset, Entry->Texts + Entry->CollectionOffset,
                          Entry->Texts + Entry->WorkspaceOffset};
        // Without a class name the whole list is emptied. The record itself stays linked even when
        // all three lists are empty, so ClassList_Find still succeeds for that server.
        if (ClassName == NULL || ClassName[0] == 0) {
            Lists[Slot] = "";
            Status = ClassList_Add(State, ServerKey, Lists[0], Lists[1], Lists[2]);
        } else {
            // Only the first occurrence is removed. ClassList_Add stores lists as given, so a
            // repeated name can remain after one call.
            LONG Offset = FindName(Lists[Slot], ClassName);
            if (Offset < 0) {
                Status = STATUS_OBJECT_NAME_NOT_FOUND;
            } else {
                // The name goes with the comma that separates it from a neighbour.
                ULONG ListLength = Str_Length(Lists[Slot]);
                // Cut and CutEnd bound the bytes to drop. Removing "B" from "A,B,C" starts with 2
                // and 3, takes the following comma and leaves "A,C". Removing "C" starts with 4
                // and 5, has no following comma, so Cut moves back to 3 and leaves "A,B". A sole
                // name leaves an empty list.
                ULONG Cut = (ULONG)Offset;
                ULONG CutEnd = Cut + Str_Length(ClassName);
                if (CutEnd < ListLength)
                    CutEnd++;
                else if (Cut > 0)
                    Cut--;
                Remaining = static_cast<PCHAR>(Pool_Alloc(ListLength + 1, PLV_TAG_MISC));
                if (Remaining == NULL) {
                    Status = STATUS_INSUFFICIENT_RESOURCES;
                } else {
                    RtlCopyMemory(Remaining, Lists[Slot], Cut);
                    RtlCopyMemory(Remaining + Cut, Lists[Slot] + CutEnd, ListLength - CutEnd);
                    Lists[Slot] = Remaining;
                    Status = ClassList_Add(State, ServerKey, Lists[0], Lists[1], Lists[2]);
                }
            }
        }
        Pool_Free(Entry);
    }
    if (Remaining != NULL)
        Pool_Free(Remaining);
    PlvLog_Printf(TRACE_UTILITY | TRACE_TRANSPORT, CLASSLIST_LOG_LEVEL,
                  "PlvObjectClassList_RemoveClassEntry stop: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS ClassList_AddList(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR List)
{
    if (List == NULL || List[0] == 0)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Start = 0;
    // Names added before a failure stay in the list; there is no rollback.
    for (ULONG I = 0; NT_SUCCESS(Status); I++) {
        if (List[I] != ',' && List[I] != 0)
            continue;
        // Empty elements are passed over, so "A,,B" adds just "A" and "B".
        if (I > Start) {
            PCHAR Name = static_cast<PCHAR>(Pool_Alloc(I - Start + 1, PLV_TAG_MISC));
            if (Name == NULL)
                return STATUS_INSUFFICIENT_RESOURCES;
            RtlCopyMemory(Name, List + Start, I - Start);
            Status = PlvObjectClassList_AddClassEntry(State, ServerKey, BaseType, Name);
            Pool_Free(Name);
        }
        if (List[I] == 0)
            break;
        Start = I + 1;
    }
    return Status;
}

NTSTATUS ClassList_GetIoctl(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PVOID Buffer, ULONG BufferSize,
                            PULONG Length)
{
    // Length is cleared first, so it reads 0 when the server has no record or the arguments are
    // rejected.
    if (Length != NULL)
        *Length = 0;
    if (Length == NULL || (Buffer == NULL && BufferSize != 0))
        return STATUS_INVALID_PARAMETER;
    AString List;
    AString_Init(&List);
    NTSTATUS Status = ClassList_Get(State, ServerKey, BaseType, &List);
    if (!NT_SUCCESS(Status))
        return Status;
    *Length = (ULONG)List.Length + 1;
    // A NULL Buffer with size 0 serves as a size query: "A,B" sets Length to 4 and returns
    // STATUS_BUFFER_TOO_SMALL. Nothing is copied in part. An empty list still needs one byte for
    // its NUL.
    if (BufferSize < *Length)
        Status = STATUS_BUFFER_TOO_SMALL;
    else
        RtlCopyMemory(Buffer, List.Buffer != NULL ? List.Buffer : "", *Length);
    AString_Free(&List);
    return Status;
}

void ClassList_FreeAll(PlvDeviceState* State)
{
    if (State == NULL)
        return;
    // The records are freed from a local list head, so this function does not hold PlvGlobalLock
    // across the frees.
    LIST_ENTRY Taken;
    PlvDeviceState_TakeList(State, &State->ClassEntries, &Taken);
    while (!IsListEmpty(&Taken)) {
        PLIST_ENTRY Link = RemoveHeadList(&Taken);
        Pool_Free(CONTAINING_RECORD(Link, PlvClassEntry, Link));
    }
}

NTSTATUS ClassList_ServerKey(PCWSTR Url, AString* Key)
{
    URLString Parsed;
    RtlZeroMemory(&Parsed, sizeof Parsed);
    if (Url == NULL || URLString_AssignW(&Parsed, Url) != 1)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The format has no separator between port and path, so the slash in the key comes from Path
    // itself. Host and Path are counted strings, hence %Z.
    BOOLEAN Formed = AString_Printf(Key, 0xFFFF, "%Z:%d%Z", static_cast<PANSI_STRING>(&Parsed.Host), (LONG)Parsed.Port,
                                    static_cast<PANSI_STRING>(&Parsed.Path));
    URLString_Free(&Parsed);
    return Formed ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS ClassList_ServerKeyOfMap(const PlvServerMap* Map, AString* Key)
{
    // The field is terminated only when it does not fill its width.
    WCHAR Address[RTL_NUMBER_OF(Map->ServerAddress) + 1];
    RtlZeroMemory(Address, sizeof Address);
    RtlCopyMemory(Address, Map->ServerAddress, sizeof Map->ServerAddress);
    return ClassList_ServerKey(Address, Key);
}

NTSTATUS ClassList_AddFromItem(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG BaseType, PCWSTR Handle)
{
    ULONG Count = Handle != NULL ? (ULONG)wcslen(Handle) : 0;
    // Scans back to just after the last hyphen, so hyphens inside the class name survive: for
    // "my-class-0012" Count stops at 9, and dropping the hyphen leaves the 8 characters
    // "my-class".
    while (Count > 0 && Handle[Count - 1] != '-')
        Count--;
    // 0 means there is no hyphen and 1 that the only one comes first; either way no class name
    // precedes it. This is decided before the session is looked at, so such handles succeed even
    // without a server map.
    if (Count <= 1)
        return STATUS_SUCCESS;
    Count--;  // the hyphen
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL || Session->ServerMap == NULL)
        return STATUS_INVALID_PARAMETER;
    AString Key, Name;
    // Both strings are initialised before the first step that can fail, so the two frees at the
    // end suit every path from here on.
    AString_Init(&Key);
    AString_Init(&Name);
    NTSTATUS Status = ClassList_ServerKeyOfMap(Session->ServerMap, &Key);
    if (NT_SUCCESS(Status) && !AString_AssignWide(&Name, Handle, (LONG)Count))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(Status))
        Status = PlvObjectClassList_AddClassEntry(State, Key.Buffer, BaseType, Name.Buffer);
    AString_Free(&Name);
    AString_Free(&Key);
    return Status;
}
