// Item id lists (namespace.h): sizes, walking, copies and joins in the
// shell allocator's memory.
#include "namespace.h"

#include <cstring>

// Walks lists of ids that each begin with their own byte size and end at an id of size zero. Each
// walk stops at that terminator, so a list must have one. Sizes count its two bytes as well.
// Clones and joins are both built by ILCombine, in memory that ILFree gives back.
UINT ILGetSize(LPCITEMIDLIST pidl)
{
    if (pidl == NULL)
        return 0;
    UINT Size = sizeof(USHORT);
    for (const BYTE* At = (const BYTE*)pidl; ((LPCITEMIDLIST)At)->mkid.cb != 0; At += ((LPCITEMIDLIST)At)->mkid.cb)
        Size += ((LPCITEMIDLIST)At)->mkid.cb;
    return Size;
}

LPITEMIDLIST ILGetNext(LPCITEMIDLIST pidl)
{
    // A terminator has no next, but the last id does: the result is then the terminator, not NULL.
    // ILFindLastID tests the size for that reason.
    if (pidl == NULL || pidl->mkid.cb == 0)
        return NULL;
    return (LPITEMIDLIST)((const BYTE*)pidl + pidl->mkid.cb);
}

LPITEMIDLIST ILFindLastID(LPCITEMIDLIST pidl)
{
    if (pidl == NULL)
        return NULL;
    LPCITEMIDLIST Last = pidl;
    for (LPCITEMIDLIST Next = ILGetNext(pidl); Next != NULL && Next->mkid.cb != 0; Next = ILGetNext(Next))
        Last = Next;
    return (LPITEMIDLIST)Last;
}

LPITEMIDLIST ILClone(LPCITEMIDLIST pidl) { return pidl == NULL ? NULL : ILCombine(pidl, NULL); }

LPITEMIDLIST ILCombine(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2)
{
    if (pidl1 == NULL && pidl2 == NULL)
        return NULL;
    // Both terminators are dropped and one is written at the end: lists of 22 and 14 bytes join as
    // 20 + 12 + 2 = 34.
    UINT First = pidl1 == NULL ? 0 : ILGetSize(pidl1) - sizeof(USHORT);
    UINT Second = pidl2 == NULL ? 0 : ILGetSize(pidl2) - sizeof(USHORT);
    BYTE* Copy = (BYTE*)CoTaskMemAlloc(First + Second + sizeof(USHORT));
    if (Copy == NULL)
        return NULL;
    if (First != 0)
        memcpy(Copy, pidl1, First);
    if (Second != 0)
        memcpy(Copy + First, pidl2, Second);
    memset(Copy + First + Second, 0, sizeof(USHORT));
    return (LPITEMIDLIST)Copy;
}

void ILFree(LPITEMIDLIST pidl) { CoTaskMemFree(pidl); }

BOOL ILIsEqual(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2)
{
    if (pidl1 == NULL || pidl2 == NULL)
        return pidl1 == pidl2;
    UINT Size = ILGetSize(pidl1);
    return Size == ILGetSize(pidl2) && memcmp(pidl1, pidl2, Size) == 0;
}
