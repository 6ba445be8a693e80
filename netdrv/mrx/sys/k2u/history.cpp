// The file-activity history: records are added and drained under
// PlvGlobalLock; allocation and packing happen outside it.
#include "plvk2u.h"

#include "packedstring.h"
#include "pool.h"
#include "textutil.h"

namespace {

// Keeps a first-in, first-out list of activity records in the device state. History_Add builds a
// record and its texts in one pool block and links it at the tail; History_Drain copies records
// from the head into the caller's buffer and frees them, and History_Clear frees them all. The
// list and HistoryCount change together under PlvGlobalLock, so the count matches the list
// whenever the lock is free.
static_assert(sizeof(PlvTextRef) == sizeof(PackedString) && offsetof(PlvTextRef, Offset) == offsetof(PackedString, Offset));

struct HistoryNode {
    // Has to stay the first member: FreeOldestLocked frees the address of the list entry as the
    // address of the pool block.
    LIST_ENTRY Links;
    PlvHistoryRecord Record;  // its text area follows
};

USHORT TextBytes(PCUNICODE_STRING Text) { return Text != NULL && Text->Buffer != NULL ? Text->Length : 0; }

// A record's part of its size for one text.
ULONG SizeFor(USHORT Bytes) { return Bytes != 0 ? Bytes + sizeof(WCHAR) : 0; }

// The caller holds PlvGlobalLock and has checked that the list is not empty; on an empty list
// RemoveHeadList returns the list head itself, which is no pool block.
void FreeOldestLocked(PlvDeviceState* State)
{
    Pool_Free(RemoveHeadList(&State->History));
    State->HistoryCount--;
}

}  // namespace

NTSTATUS History_Add(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle, PCUNICODE_STRING Name,
                     PCUNICODE_STRING Path, ULONG Kind, ULONG Value1, ULONG Value2, ULONGLONG Value3,
                     ULONGLONG Value4)
{
    // Taken before any wait for the lock, so Time is the moment of the call. The list is in order
    // of insertion, which can differ when two threads add at once.
    LONGLONG Now = Time_Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Trimmed in one sweep: past the limit the history falls back to one record.
    if (State->HistoryCount > PLV_HISTORY_LIMIT)
        for (ULONG i = 0; i < PLV_HISTORY_LIMIT && !IsListEmpty(&State->History); i++)
            FreeOldestLocked(State);
    ExReleaseFastMutex(&State->PlvGlobalLock);

    UNICODE_STRING Server = {};
    if (Map != NULL)
        Server = UniStr_SlotView(Map->ServerName, ARRAYSIZE(Map->ServerName));
    // A text of 10 bytes adds 12, an empty or absent one adds 0. Four 16-bit lengths cannot
    // overflow the ULONG, so the limit test below sees the true sum.
    ULONG Size = PLV_HISTORY_RECORD_MIN + SizeFor(Server.Length) + SizeFor(TextBytes(Path)) +
                 SizeFor(TextBytes(Name)) + SizeFor(TextBytes(Handle));
    // The size and the offsets have 16 bits.
    if (Size > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    auto* Node = (HistoryNode*)Pool_Alloc(FIELD_OFFSET(HistoryNode, Record) + Size, PLV_TAG_MISC);
    if (Node == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvHistoryRecord* R = &Node->Record;
    R->Size = (USHORT)Size;
    R->Time = Now;
    R->MapHandle = Map != NULL ? Map->Handle : 0;
    R->Kind = Kind;
    R->Value1 = Value1;
    R->Value2 = Value2;
    R->Value3 = Value3;
    R->Value4 = Value4;
    PUCHAR Area = (PUCHAR)R + PLV_HISTORY_RECORD_HEAD;
    ULONG Cursor = 0;
    // The four texts share Cursor, so each call continues in the area where the one before it
    // stopped. The casts rely on the layout asserted at the top.
    PackedString_PutUniStr(&Server, (PackedString*)&R->ServerName, Area, &Cursor);
    PackedString_PutUniStr(TextBytes(Path) != 0 ? Path : NULL, (PackedString*)&R->Path, Area, &Cursor);
    PackedString_PutUniStr(TextBytes(Name) != 0 ? Name : NULL, (PackedString*)&R->Name, Area, &Cursor);
    PackedString_PutUniStr(TextBytes(Handle) != 0 ? Handle : NULL, (PackedString*)&R->Handle, Area, &Cursor);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    InsertTailList(&State->History, &Node->Links);
    State->HistoryCount++;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

NTSTATUS History_Drain(PlvDeviceState* State, PVOID Out, ULONG OutLength, PULONG Information)
{
    *Information = 0;
    RtlZeroMemory(Out, OutLength);
    NTSTATUS Status = STATUS_NO_MORE_ENTRIES;
    ULONG Used = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    while (!IsListEmpty(&State->History)) {
        auto* Node = CONTAINING_RECORD(State->History.Flink, HistoryNode, Links);
        ULONG Size = Node->Record.Size;
        // With 801 bytes of output and two records of 400, the first passes (801 >= 402) and the
        // second does not (401 < 402): one record is returned, the other stays queued. Only when
        // not even the first fits is the status STATUS_BUFFER_TOO_SMALL.
        if (OutLength - Used < Size + 2) {
            if (Used == 0)
                Status = STATUS_BUFFER_TOO_SMALL;
            break;
        }
        // Copies follow each other unaligned.
        PUCHAR Copy = (PUCHAR)Out + Used;
        RtlCopyMemory(Copy, &Node->Record, Size);
        FreeOldestLocked(State);
        // Counted after the record has left the list, so the last one reports 0; a count above
        // 65535 is reported as 65535.
        USHORT Remaining = (USHORT)(State->HistoryCount < MAXUSHORT ? State->HistoryCount : MAXUSHORT);
        RtlCopyMemory(Copy + offsetof(PlvHistoryRecord, Remaining), &Remaining, sizeof Remaining);
        Used += Size;
        Status = STATUS_SUCCESS;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Status))
        *Information = Used;
    return Status;
}

VOID History_Clear(PlvDeviceState* State)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    while (!IsListEmpty(&State->History))
        FreeOldestLocked(State);
    ExReleaseFastMutex(&State->PlvGlobalLock);
}
