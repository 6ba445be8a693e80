// The listing snapshot: records appended back to back, found again by
// walking record sizes from the cursor of the last lookup.
#include "querysnapshot.h"

#include "textutil.h"

namespace {

// Keeps the entries of a directory listing in one growing block: a header followed by
// variable-sized records, each with its names behind a fixed part. Append adds at the end and
// doubles the block when it is full, while Reserve enlarges it once for a known number of records.
// Find turns an index into a record by walking the sizes, and PlvSnapshotRecord_GetSource turns
// that record into views of its texts. Growing may move the block, so record pointers and views
// taken earlier are invalid after an Append or Reserve. Header and fixed part are multiples of 8
// bytes, which keeps the 64-bit fields aligned.
constexpr ULONG FixedBytes = offsetof(PlvSnapshotRecord, Names);
static_assert(FixedBytes % 8 == 0 && sizeof(PlvQuerySnapshot) % 8 == 0);
// A snapshot never outgrows what a ULONG of record bytes can count.
constexpr ULONG MaxCapacity = 0x40000000;

PUCHAR RecordArea(PlvQuerySnapshot* Snapshot) { return (PUCHAR)Snapshot + sizeof(PlvQuerySnapshot); }

void CopySlot(WCHAR* Slot, ULONG Chars, PCUNICODE_STRING Text)
{
    // Longer text is cut to the slot. No NUL is written, and a full slot holds none, so readers
    // must bound the text by the slot's size as TextAt does.
    ULONG N = Text->Length / sizeof(WCHAR);
    if (N > Chars)
        N = Chars;
    if (N != 0)
        memcpy(Slot, Text->Buffer, N * sizeof(WCHAR));
}

// The view of a NUL-terminated text of at most Chars characters.
UNICODE_STRING TextAt(const WCHAR* Text, ULONG Chars) { return UniStr_SlotView(Text, Chars); }

NTSTATUS GrowSnapshot(PlvQuerySnapshot** Snapshot, ULONG Capacity)
{
    PlvQuerySnapshot* S = *Snapshot;
    auto* Grown = static_cast<PlvQuerySnapshot*>(
        Pool_Realloc(S, sizeof(PlvQuerySnapshot) + S->Capacity, Capacity - S->Capacity, PLV_TAG_QUERY_SNAPSHOT));
    if (Grown == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The caller's pointer changes only after success; on failure it still names the old snapshot
    // with its old capacity.
    Grown->Capacity = Capacity;
    *Snapshot = Grown;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvQuerySnapshot_New(PlvQuerySnapshot** Snapshot)
{
    NTSTATUS Status = STATUS_SUCCESS;
    auto* New = static_cast<PlvQuerySnapshot*>(
        Pool_Alloc(sizeof(PlvQuerySnapshot) + PLV_SNAPSHOT_INITIAL_CAPACITY, PLV_TAG_QUERY_SNAPSHOT));
    if (New == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // Only Capacity is written, so Used, Count and the cursor rely on Pool_Alloc returning zeroed
    // memory.
    New->Capacity = PLV_SNAPSHOT_INITIAL_CAPACITY;
    *Snapshot = New;
Exit:
    return Status;
}

NTSTATUS PlvQuerySnapshot_Append(PlvQuerySnapshot** Snapshot, const PlvSnapshotFields* Fields)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvQuerySnapshot* S = *Snapshot;
    ULONG NameBytes = Fields->LongName.Length + sizeof(WCHAR);
    if (Fields->Title.Length != 0)
        NameBytes += Fields->Title.Length + sizeof(WCHAR);
    // Rounds up to the next multiple of 8 so that the following record is aligned. A long name of
    // 5 characters without title needs 12 bytes, and FixedBytes + 12 becomes FixedBytes + 16.
    ULONG Size = (FixedBytes + NameBytes + 7) & ~7u;
    // Compared by subtraction, which cannot wrap because Used never exceeds Capacity.
    if (Size > S->Capacity - S->Used) {
        ULONG Capacity = S->Capacity;
        // Doubling stops at MaxCapacity, so the value stays below 0x80000000 and cannot overflow a
        // ULONG.
        while (Capacity - S->Used < Size && Capacity < MaxCapacity)
            Capacity *= 2;
        if (Capacity - S->Used < Size) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        Status = GrowSnapshot(Snapshot, Capacity);
        if (!NT_SUCCESS(Status))
            goto Exit;
        // The block may have moved, so the old pointer must not be used any more.
        S = *Snapshot;
    }
    {
        auto* R = reinterpret_cast<PlvSnapshotRecord*>(RecordArea(S) + S->Used);
        R->RecordSize = Size;
        R->Index = (ULONG)S->Count;
        R->EndOfFile = Fields->EndOfFile;
        R->AllocationSize = Fields->AllocationSize;
        // Stored as given: the caller has to set PLV_SNAPSHOT_HAS_TITLE itself along with a title,
        // since GetSource looks for one only by that bit.
        R->Attributes = Fields->Attributes;
        R->CreationTime = Fields->CreationTime;
        R->LastAccessTime = Fields->LastAccessTime;
        R->LastWriteTime = Fields->LastWriteTime;
        R->ChangeTime = Fields->ChangeTime;
        CopySlot(R->ObjectHandle, PLV_SNAPSHOT_HANDLE_CHARS, &Fields->ObjectHandle);
        CopySlot(R->ShortName, PLV_SNAPSHOT_SHORT_CHARS, &Fields->ShortName);
        memcpy(R->Names, Fields->LongName.Buffer, Fields->LongName.Length);
        if (Fields->Title.Length != 0)
            memcpy((PUCHAR)R->Names + Fields->LongName.Length + sizeof(WCHAR), Fields->Title.Buffer,
                   Fields->Title.Length);
        S->Used += Size;
        S->Count++;
    }
Exit:
    return Status;
}

NTSTATUS PlvQuerySnapshot_Reserve(PlvQuerySnapshot** Snapshot, ULONG Records, ULONGLONG NameBytes)
{
    PlvQuerySnapshot* S = *Snapshot;
    // Each record at most: the fixed part, two NULs and the padding.
    ULONGLONG Needed = (ULONGLONG)S->Used + (ULONGLONG)Records * (FixedBytes + 2 * sizeof(WCHAR) + 7) + NameBytes;
    if (Needed <= S->Capacity)
        return STATUS_SUCCESS;
    if (Needed > MaxCapacity)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG Unit = PLV_SNAPSHOT_INITIAL_CAPACITY;
    // Rounds up to whole units: one byte more than two units reserves three.
    return GrowSnapshot(Snapshot, (ULONG)((Needed + Unit - 1) / Unit * Unit));
}

PlvSnapshotRecord* PlvQuerySnapshot_Find(PlvQuerySnapshot* Snapshot, LONG Index)
{
    if (Index < 0 || Index >= Snapshot->Count)
        return NULL;
    LONG At = 0;
    ULONG Offset = 0;
    // Going forward resumes at the cursor, so a listing read in order takes one step per call; a
    // smaller index starts again at record 0. With the cursor at index 1, offset 400, and a record
    // of 408 bytes there, index 2 is found at 808. Appending leaves the cursor valid, as earlier
    // records keep their offsets.
    if (Index >= Snapshot->CursorIndex) {
        At = Snapshot->CursorIndex;
        Offset = Snapshot->CursorOffset;
    }
    PUCHAR Area = RecordArea(Snapshot);
    while (At < Index) {
        ULONG Size = reinterpret_cast<PlvSnapshotRecord*>(Area + Offset)->RecordSize;
        // A record of size 0 ends the walk there.
        if (Size == 0 || Offset + Size >= Snapshot->Used)
            break;
        Offset += Size;
        At++;
    }
    Snapshot->CursorIndex = At;
    Snapshot->CursorOffset = Offset;
    return reinterpret_cast<PlvSnapshotRecord*>(Area + Offset);
}

void PlvSnapshotRecord_GetSource(const PlvSnapshotRecord* Record, PlvDirInfoSource* Source)
{
    Source->Index = Record->Index;
    Source->EndOfFile = Record->EndOfFile;
    Source->AllocationSize = Record->AllocationSize;
    Source->Attributes = Record->Attributes;
    Source->CreationTime = Record->CreationTime;
    Source->LastAccessTime = Record->LastAccessTime;
    Source->LastWriteTime = Record->LastWriteTime;
    Source->ChangeTime = Record->ChangeTime;
    Source->ObjectHandle = TextAt(Record->ObjectHandle, PLV_SNAPSHOT_HANDLE_CHARS);
    Source->ShortName = TextAt(Record->ShortName, PLV_SNAPSHOT_SHORT_CHARS);
    // This counts the NULs and the padding too; it is only the upper bound within which TextAt
    // looks for the end.
    ULONG NameChars = (Record->RecordSize - FixedBytes) / sizeof(WCHAR);
    Source->LongName = TextAt(Record->Names, NameChars);
    Source->Title = {0, 0, NULL};
    if (Record->Attributes & PLV_SNAPSHOT_HAS_TITLE) {
        // The title starts one character past the long name's NUL, and its bound is what remains
        // of the record.
        const WCHAR* Title = Record->Names + Source->LongName.Length / sizeof(WCHAR) + 1;
        Source->Title = TextAt(Title, NameChars - Source->LongName.Length / sizeof(WCHAR) - 1);
    }
}

void PlvQuerySnapshot_Free(PlvQuerySnapshot* Snapshot)
{
    if (Snapshot != NULL)
        Pool_Free(Snapshot);
}
