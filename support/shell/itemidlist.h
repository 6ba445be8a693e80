// A view of a shell item id list: item ids back to back, each leading with
// its 16-bit size (the size included), ended by a size of 0.
#pragma once

#include "shell/strret.h"

class ItemIdList {
public:
    explicit ItemIdList(const ITEMIDLIST* first) : m_first(first) {}

    // The bytes of the ids without the terminator, and their number.
    UINT GetSize(UINT* count) const;
    // The last item id, NULL for an empty list.
    const ITEMIDLIST* GetLast() const;

private:
    const ITEMIDLIST* m_first;
};
