// Copying and moving items.
#pragma once

#include "items/itemobj.h"

// 0 when the item already is a child
// of the destination (whose properties are loaded first for an item
// without parents), 1 when not; E_ACCESSDENIED when they cannot be
// loaded, E_FAIL for a destination without type or handle.
HRESULT IsInsideDocument(CItemObj* destination, CItemObj* item);
