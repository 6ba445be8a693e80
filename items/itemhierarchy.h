// What the item's relations share: the types that live inside a document
// and new items bound to the same server as another.
#pragma once

#include "itemobj.h"

// Versions, version objects, renditions and content elements.
bool LvIsInsideDocument(LONG type);
// A new item with a record, bound like the item; E_OUTOFMEMORY.
HRESULT LvNewBoundItem(CItemObj* item, CItemObj** out);
