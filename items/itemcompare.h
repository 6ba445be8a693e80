// Comparing items by their keys, names and servers.
#pragma once

#include "items/itemobj.h"

// The keys that flags select, in their
// fixed order, up to the first that differs.
HRESULT CompareKeys(CItemObj* item, LONG* result, DWORD flags, IItemObj* other);

// The title order of the enumerator's sort; equal titles put the larger
// type first.
int CompareByName(CItemObj* left, CItemObj* right);

// 0 with the result of the servers' comparison; 1 when an item has no
// server-map id, or (result 0xFFFF) when a Server object is not found.
HRESULT IsSameServer(IItemObj* other, CItemObj* item, LONG* result);
