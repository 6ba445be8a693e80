// A read-cache entry's bytes as a run of pool blocks: copying in and out
// across blocks, growing at the tail, cutting either end and joining two
// entries by their block descriptors.
#include "readcache.h"

#include "devstate.h"
#include "pool.h"
#include "readcachepriv.h"

namespace {

constexpr ULONG BlockBytes = PLV_READCACHE_BLOCK_BYTES;

ULONG Round16(ULONG Length) { return (Length + 15) & ~15u; }

PlvReadCacheBlock* FirstBlock(const PlvReadCacheEntry* Entry) { return Entry->Blocks + Entry->First; }
PlvReadCacheBlock* LastBlock(const PlvReadCacheEntry* Entry)
{
    return Entry->Count != 0 ? Entry->Blocks + Entry->First + Entry->Count - 1 : NULL;
}

// The block that holds the file offset At, which lies in the entry.
const PlvReadCacheBlock* BlockOf(const PlvReadCacheEntry* Entry, LONGLONG At)
{
    // The last block starting at or before At: an empty block shares its
    // offset with the one behind it, which is taken.
    const PlvReadCacheBlock* Low = FirstBlock(Entry);
    ULONG Count = Entry->Count;
    while (Count > 1) {
        ULONG Half = Count / 2;
        if (Low[Half].Offset <= At) {
            Low += Half;
            Count -= Half;
        } else {
            Count = Half;
        }
    }
    return Low;
}

void Account(PlvDeviceState* State, PlvReadCacheEntry* Entry, LONGLONG Change)
{
    Entry->AllocSize = (ULONG)((LONGLONG)Entry->AllocSize + Change);
    State->ReadCacheBytes = (ULONG)((LONGLONG)State->ReadCacheBytes + Change);
}

// Room for Front more descriptors before the first and Back more behind
// the last.
BOOLEAN Reserve(PlvReadCacheEntry* Entry, ULONG Front, ULONG Back)
{
    if (Entry->First >= Front && Entry->Capacity - Entry->First - Entry->Count >= Back)
        return TRUE;
    ULONGLONG Needed = (ULONGLONG)Entry->Count + Front + Back;
    ULONGLONG Capacity = Needed * 2 > 8 ? Needed * 2 : 8;
    if (Capacity * sizeof(PlvReadCacheBlock) > MAXULONG)
        return FALSE;
    auto* Blocks = static_cast<PlvReadCacheBlock*>(
        Pool_Alloc((SIZE_T)(Capacity * sizeof(PlvReadCacheBlock)), PLV_TAG_MISC));
    if (Blocks == NULL)
        return FALSE;
    // The slack goes to the side that asked for room, half each when both did.
    ULONG Slack = (ULONG)(Capacity - Needed);
    ULONG First = Front + (Back == 0 ? Slack : Front == 0 ? 0 : Slack / 2);
    if (Entry->Count != 0)
        RtlCopyMemory(Blocks + First, FirstBlock(Entry), Entry->Count * sizeof(PlvReadCacheBlock));
    Pool_Free(Entry->Blocks);
    Entry->Blocks = Blocks;
    Entry->First = First;
    Entry->Capacity = (ULONG)Capacity;
    return TRUE;
}

// The sizes Append gives its blocks for Length bytes: a grown last block
// (Grow, 0 for none) and then Count new blocks, whole but the last (Tail
// bytes of it), all without spare room.
struct AppendPlan {
    ULONG Grow;
    ULONG InLast;  // bytes that go into the last block, grown or not
    ULONG Count;
    ULONG Tail;
};

AppendPlan Plan(const PlvReadCacheEntry* Entry, ULONG Length)
{
    AppendPlan P = {};
    const PlvReadCacheBlock* Last = Entry != NULL ? LastBlock(Entry) : NULL;
    if (Last != NULL) {
        ULONG Room = Last->Size - Last->Head - Last->Length;
        if (Length > Room && Last->Size < BlockBytes) {
            // The grown block drops the cut head it had, so it may hold the
            // bytes without growing.
            ULONG Want = Last->Length + Length;
            P.Grow = Want < BlockBytes ? Round16(Want) : BlockBytes;
            P.Grow = P.Grow > Last->Size ? P.Grow : Last->Size;
            Room = P.Grow - Last->Length;
        }
        P.InLast = Length < Room ? Length : Room;
    }
    ULONG Rest = Length - P.InLast;
    P.Count = Rest / BlockBytes + (Rest % BlockBytes != 0);
    P.Tail = Rest - (P.Count != 0 ? (P.Count - 1) * BlockBytes : 0);
    return P;
}

ULONGLONG CostOf(const PlvReadCacheEntry* Entry, const AppendPlan& P)
{
    ULONGLONG Cost = P.Grow != 0 ? P.Grow - LastBlock(Entry)->Size : 0;
    if (P.Count != 0)
        Cost += (ULONGLONG)(P.Count - 1) * BlockBytes + Round16(P.Tail);
    return Cost;
}

// A block of Size bytes holding a copy of Length bytes of Data at file
// offset Offset; the spare bytes behind them are left as they come.
BOOLEAN MakeBlock(PlvReadCacheBlock* Block, LONGLONG Offset, const UCHAR* Data, ULONG Length, ULONG Size)
{
    Block->Data = static_cast<PUCHAR>(Pool_AllocUninitialized(Size, PLV_TAG_MISC));
    if (Block->Data == NULL)
        return FALSE;
    RtlCopyMemory(Block->Data, Data, Length);
    Block->Offset = Offset;
    Block->Head = 0;
    Block->Length = Length;
    Block->Size = Size;
    return TRUE;
}

// The block holding its own bytes in an allocation of Size bytes; FALSE
// when none can be had.
BOOLEAN Reallocate(PlvReadCacheBlock* Block, ULONG Size)
{
    PlvReadCacheBlock New;
    if (!MakeBlock(&New, Block->Offset, Block->Data + Block->Head, Block->Length, Size))
        return FALSE;
    Pool_Free(Block->Data);
    *Block = New;
    return TRUE;
}

// Puts the first block's bytes from Skip on into new blocks of the block
// size, so that a handed-over buffer trimmed once is cut cheaply after;
// its first Skip bytes go. FALSE when a block cannot be had.
BOOLEAN SplitFirst(PlvDeviceState* State, PlvReadCacheEntry* Entry, ULONG Skip)
{
    PlvReadCacheBlock Old = *FirstBlock(Entry);
    ULONG Left = Old.Length - Skip;
    ULONG Pieces = Left / BlockBytes + (Left % BlockBytes != 0);
    if (!Reserve(Entry, Pieces - 1, 0))
        return FALSE;
    PlvReadCacheBlock* New = FirstBlock(Entry) - (Pieces - 1);
    ULONG Made = 0;
    LONGLONG Change = -(LONGLONG)Old.Size;
    for (ULONG At = Skip; Made < Pieces; Made++, At += BlockBytes) {
        ULONG Bytes = Old.Length - At < BlockBytes ? Old.Length - At : BlockBytes;
        if (!MakeBlock(&New[Made], Old.Offset + At, Old.Data + Old.Head + At, Bytes, Round16(Bytes))) {
            // The first block's descriptor is the last of them: restore it.
            while (Made > 0)
                Pool_Free(New[--Made].Data);
            New[Pieces - 1] = Old;
            return FALSE;
        }
        Change += New[Made].Size;
    }
    Pool_Free(Old.Data);
    Entry->First -= Pieces - 1;
    Entry->Count += Pieces - 1;
    Entry->Offset += Skip;
    Entry->Length -= Skip;
    Account(State, Entry, Change);
    return TRUE;
}

}  // namespace

PUCHAR PlvReadCache_Run(const PlvReadCacheEntry* Entry, ULONG At, ULONG Count, PULONG Run)
{
    LONGLONG Offset = Entry->Offset + At;
    const PlvReadCacheBlock* Block = BlockOf(Entry, Offset);
    ULONG Into = (ULONG)(Offset - Block->Offset);
    ULONG Left = Block->Length - Into;
    *Run = Count < Left ? Count : Left;
    return Block->Data + Block->Head + Into;
}

void ReadCache_CopyOut(const PlvReadCacheEntry* Entry, ULONG At, PVOID To, ULONG Count)
{
    auto* Target = static_cast<PUCHAR>(To);
    for (ULONG Run = 0; Count != 0; At += Run, Target += Run, Count -= Run) {
        // The run's length is known only once its start is: two statements,
        // as the order in which a call's arguments are taken is not fixed.
        PUCHAR Bytes = PlvReadCache_Run(Entry, At, Count, &Run);
        RtlCopyMemory(Target, Bytes, Run);
    }
}

void ReadCache_CopyIn(PlvReadCacheEntry* Entry, ULONG At, PCVOID From, ULONG Count)
{
    auto* Source = static_cast<const UCHAR*>(From);
    for (ULONG Run = 0; Count != 0; At += Run, Source += Run, Count -= Run) {
        PUCHAR Bytes = PlvReadCache_Run(Entry, At, Count, &Run);
        RtlCopyMemory(Bytes, Source, Run);
    }
}

ULONGLONG ReadCache_AppendCost(const PlvReadCacheEntry* Entry, ULONG Length)
{
    return CostOf(Entry, Plan(Entry, Length));
}

NTSTATUS ReadCache_Append(PlvDeviceState* State, PlvReadCacheEntry* Entry, PCVOID Data, ULONG Length,
                          ULONGLONG Room)
{
    AppendPlan P = Plan(Entry, Length);
    ULONGLONG Cost = CostOf(Entry, P);
    auto* Source = static_cast<const UCHAR*>(Data);
    LONGLONG End = ReadCache_End(Entry);
    // An entry that grows keeps as much room again behind its last block's
    // bytes, within a block and the room given, so that a file read in
    // small pieces copies each byte a bounded number of times.
    ULONG TailSize = P.Count != 0 ? Round16(P.Tail) : 0;
    if (Entry->Count != 0) {
        ULONG& Size = P.Count != 0 ? TailSize : P.Grow;
        ULONG Held = P.Count != 0 ? P.Tail : LastBlock(Entry)->Length + P.InLast;
        if (Size != 0) {
            ULONGLONG Want = (ULONGLONG)Round16(Held) * 2;
            ULONGLONG Most = Size + (Room & ~(ULONGLONG)15);
            Want = Want < Most ? Want : Most;
            Want = Want < BlockBytes ? Want : BlockBytes;
            if (Want > Size) {
                Cost += Want - Size;
                Size = (ULONG)Want;
            }
        }
    }
    if (P.Count != 0 && !Reserve(Entry, 0, P.Count))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The new blocks first, in the descriptors behind the last, so that a
    // failure leaves the entry as it was.
    PlvReadCacheBlock* New = Entry->Blocks + Entry->First + Entry->Count;
    ULONG Made = 0;
    const UCHAR* From = Source + P.InLast;
    LONGLONG At = End + P.InLast;
    for (; Made < P.Count; Made++) {
        ULONG Bytes = Made + 1 < P.Count ? BlockBytes : P.Tail;
        if (!MakeBlock(&New[Made], At, From, Bytes, Made + 1 < P.Count ? BlockBytes : TailSize))
            break;
        From += Bytes;
        At += Bytes;
    }
    PlvReadCacheBlock* Last = LastBlock(Entry);
    if (Made < P.Count || (P.Grow != 0 && !Reallocate(Last, P.Grow))) {
        while (Made > 0)
            Pool_Free(New[--Made].Data);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (P.InLast != 0)
        RtlCopyMemory(Last->Data + Last->Head + Last->Length, Source, P.InLast);
    if (Last != NULL)
        Last->Length += P.InLast;
    Entry->Count += P.Count;
    Entry->Length += Length;
    Account(State, Entry, (LONGLONG)Cost);
    return STATUS_SUCCESS;
}

BOOLEAN ReadCache_CutHead(PlvDeviceState* State, PlvReadCacheEntry* Entry, ULONG Count, BOOLEAN Release)
{
    while (Count != 0) {
        PlvReadCacheBlock* Block = FirstBlock(Entry);
        ULONG Cut = Count < Block->Length ? Count : Block->Length;
        if (Cut == Block->Length) {
            Account(State, Entry, -(LONGLONG)Block->Size);
            Pool_Free(Block->Data);
            Entry->First++;
            Entry->Count--;
        } else {
            PlvReadCacheBlock Left = *Block;
            Left.Head += Cut;
            Left.Length -= Cut;
            Left.Offset += Cut;
            if (Release && Left.Length > BlockBytes)
                return SplitFirst(State, Entry, Cut);
            if (Release) {
                if (!Reallocate(&Left, Round16(Left.Length)))
                    return FALSE;
                Account(State, Entry, (LONGLONG)Left.Size - Block->Size);
            }
            *Block = Left;
        }
        Entry->Offset += Cut;
        Entry->Length -= Cut;
        Count -= Cut;
    }
    return TRUE;
}

void ReadCache_CutTail(PlvDeviceState* State, PlvReadCacheEntry* Entry, ULONG Keep)
{
    LONGLONG End = Entry->Offset + Keep;
    for (PlvReadCacheBlock* Last = LastBlock(Entry); Last->Offset >= End && Entry->Count > 1; Last--) {
        Account(State, Entry, -(LONGLONG)Last->Size);
        Pool_Free(Last->Data);
        Entry->Count--;
    }
    PlvReadCacheBlock* Last = LastBlock(Entry);
    Last->Length = (ULONG)(End - Last->Offset);
    Entry->Length = Keep;
}

ULONG ReadCache_GiveBackSpare(PlvDeviceState* State, PlvReadCacheEntry* Entry)
{
    PlvReadCacheBlock* Last = LastBlock(Entry);
    if (Last == NULL)
        return 0;
    ULONG Size = Last->Size;
    if (Round16(Last->Length) >= Size || !Reallocate(Last, Round16(Last->Length)))
        return 0;
    Account(State, Entry, (LONGLONG)Last->Size - Size);
    return Size - Last->Size;
}

NTSTATUS ReadCache_Join(PlvDeviceState* State, PlvReadCacheEntry* Entry, PlvReadCacheEntry* From)
{
    BOOLEAN Behind = From->Offset == ReadCache_End(Entry);
    if (From->Count != 0 && !Reserve(Entry, Behind ? 0 : From->Count, Behind ? From->Count : 0))
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!Behind && ReadCache_End(From) > Entry->Offset)
        ReadCache_CutTail(State, From, (ULONG)(Entry->Offset - From->Offset));
    SIZE_T Bytes = From->Count * sizeof(PlvReadCacheBlock);
    if (Behind) {
        RtlCopyMemory(Entry->Blocks + Entry->First + Entry->Count, FirstBlock(From), Bytes);
    } else {
        Entry->First -= From->Count;
        RtlCopyMemory(FirstBlock(Entry), FirstBlock(From), Bytes);
        Entry->Offset = From->Offset;
    }
    Entry->Count += From->Count;
    Entry->Length += From->Length;
    Entry->AllocSize += From->AllocSize;
    From->Count = 0;
    From->Length = 0;
    From->AllocSize = 0;
    return STATUS_SUCCESS;
}

void ReadCache_FreeBlocks(PlvReadCacheEntry* Entry)
{
    for (ULONG I = 0; I < Entry->Count; I++)
        Pool_Free(Entry->Blocks[Entry->First + I].Data);
    Pool_Free(Entry->Blocks);
    Entry->Blocks = NULL;
    Entry->First = Entry->Count = Entry->Capacity = 0;
    Entry->Length = 0;
}
