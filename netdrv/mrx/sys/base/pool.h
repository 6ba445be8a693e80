// The driver's pool wrappers and list helpers: every block but an
// uninitialized one is zero-filled, and all are freed without a tag check.
#pragma once

#include "nt/nt.h"

// Pool tags read as text in a pool dump: the bytes of "PvMs" in memory order.
constexpr ULONG PoolTag(const char (&Text)[5])
{
    return (ULONG)(UCHAR)Text[0] | (ULONG)(UCHAR)Text[1] << 8 | (ULONG)(UCHAR)Text[2] << 16 | (ULONG)(UCHAR)Text[3] << 24;
}
constexpr ULONG PLV_TAG_MISC = PoolTag("PvMs");
constexpr ULONG PLV_TAG_NONPAGED = PoolTag("PvNp");

PVOID Pool_Alloc(SIZE_T Size, ULONG Tag);
// A paged block left as the pool gives it, for bytes copied over it at once.
PVOID Pool_AllocUninitialized(SIZE_T Size, ULONG Tag);
PVOID Pool_AllocNonPaged(SIZE_T Size);
PVOID Pool_Realloc(PVOID Old, SIZE_T OldSize, SIZE_T Extra, ULONG Tag);
void Pool_Free(PVOID Block);
// A copy of Size bytes of Block in a new block; NULL when none can be had.
PVOID Pool_Duplicate(const void* Block, SIZE_T Size, ULONG Tag);

ULONG List_Count(PLIST_ENTRY Head);
void List_MoveAll(PLIST_ENTRY Source, PLIST_ENTRY Target);
void List_FreeAll(PLIST_ENTRY Head);
