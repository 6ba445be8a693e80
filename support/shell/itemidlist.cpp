/*
 * Walks an item id list by adding each id's size to its address until a size of 0, without
 * changing or owning the list.
 */
#include "support/shell/itemidlist.h"

#include <cstring>

namespace {
// Ids follow each other at any byte: their sizes are read byte-wise.
USHORT SizeOf(const ITEMIDLIST* id)
{
    USHORT Size;
    memcpy(&Size, id, sizeof Size);
    return Size;
}

const ITEMIDLIST* NextId(const ITEMIDLIST* id) { return (const ITEMIDLIST*)((const BYTE*)id + SizeOf(id)); }
}

UINT ItemIdList::GetSize(UINT* count) const
{
    UINT Bytes = 0, Ids = 0;
    // Ids of 20 and 30 bytes before the terminator give 50 bytes and a count of 2.
    for (const ITEMIDLIST* Id = m_first; Id != NULL && SizeOf(Id) != 0; Id = NextId(Id)) {
        Bytes += SizeOf(Id);
        Ids++;
    }
    if (count != NULL)
        *count = Ids;
    return Bytes;
}

const ITEMIDLIST* ItemIdList::GetLast() const
{
    const ITEMIDLIST* Last = NULL;
    for (const ITEMIDLIST* Id = m_first; Id != NULL && SizeOf(Id) != 0; Id = NextId(Id))
        Last = Id;
    return Last;
}
