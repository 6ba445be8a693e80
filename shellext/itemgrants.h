// What the user may do with a server item: whether its server is read-only
// and whether the item's access list grants him writing.
#pragma once

#include "itemcat.h"

// The item's server is read-only; 0 when the item has no server.
BOOL IsItemServerReadOnly(IItemObj* item);
// Every access entry of the user (by his number) grants writing (bit 2);
// true also when his entries cannot be loaded or there are none.
BOOL UserHasWriteGrant(IItemObj* item);
