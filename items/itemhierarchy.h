// What the item's relations share: the types that live inside a document
// and new items bound to the same server as another.
#pragma once

#include "items/itemobj.h"

// Versions, version objects, renditions and content elements.
bool LvIsInsideDocument(LONG type);
// A new item with a record, bound like the item; E_OUTOFMEMORY.
HRESULT LvNewBoundItem(CItemObj* item, CItemObj** out);

// The item itself or the nearest item of the type up the parents (down
// the objects CreateObject gives): E_FAIL for a type with none,
// E_UNEXPECTED when a step cannot be had.
HRESULT FindAncestorOfType(CItemObj* item, LONG type, IItemObj** result);

HRESULT FindDescendantOfType(CItemObj* item, LONG type, IItemObj** result);
