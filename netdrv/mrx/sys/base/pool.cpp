/*
 * Allocates and frees pool blocks, and counts, moves and frees whole LIST_ENTRY lists. The
 * allocators ask the pool for at least one byte, so NULL means failure and not a zero size. Blocks
 * go back through Pool_Free, which accepts NULL.
 */
#include "pool.h"

PVOID Pool_Alloc(SIZE_T Size, ULONG Tag)
{
    return ExAllocatePoolWithTag(PagedPool, Size != 0 ? Size : 1, Tag);
}

PVOID Pool_AllocUninitialized(SIZE_T Size, ULONG Tag)
{
    return ExAllocatePoolUninitialized(PagedPool, Size != 0 ? Size : 1, Tag);
}

PVOID Pool_AllocNonPaged(SIZE_T Size)
{
    return ExAllocatePoolWithTag(NonPagedPool, Size != 0 ? Size : 1, PLV_TAG_NONPAGED);
}

PVOID Pool_Realloc(PVOID Old, SIZE_T OldSize, SIZE_T Extra, ULONG Tag)
{
    PVOID New = Pool_Alloc(OldSize + Extra, Tag);
    if (New == NULL)
        return NULL;    // the caller still owns Old
    if (Old != NULL) {
        RtlCopyMemory(New, Old, OldSize);
        Pool_Free(Old);
    }
    return New;
}

PVOID Pool_Duplicate(const void* Block, SIZE_T Size, ULONG Tag)
{
    PVOID Copy = Pool_Alloc(Size, Tag);
    if (Copy != NULL)
        RtlCopyMemory(Copy, Block, Size);
    return Copy;
}

void Pool_Free(PVOID Block)
{
    if (Block != NULL)
        ExFreePoolWithTag(Block, 0);
}

ULONG List_Count(PLIST_ENTRY Head)
{
    ULONG Count = 0;
    for (PLIST_ENTRY Entry = Head->Flink; Entry != Head; Entry = Entry->Flink)
        Count++;
    return Count;
}

void List_MoveAll(PLIST_ENTRY Source, PLIST_ENTRY Target)
{
    // With an empty Source, Target would end up linked to Source's own head. Target's old links
    // are overwritten, so it must hold no entries.
    NT_ASSERT(!IsListEmpty(Source));
    Target->Flink = Source->Flink;
    Target->Blink = Source->Blink;
    Target->Flink->Blink = Target;
    Target->Blink->Flink = Target;
    // The source must be initialised again before it is used.
    Source->Flink = NULL;
    Source->Blink = NULL;
}

void List_FreeAll(PLIST_ENTRY Head)
{
    if (Head == NULL)
        return;
    // The entry's address is freed as the block's address, so the LIST_ENTRY must come first in
    // its block. Head itself is not freed.
    while (!IsListEmpty(Head))
        Pool_Free(RemoveHeadList(Head));
}
