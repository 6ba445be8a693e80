// The version of the server an item's properties follow.
#pragma once

#include "items/itemobj.h"

// The version of the item's server (its Revision into *revision when
// given); 0x30000 for an item bound to none.
DWORD GetServerVersion(CItemObj* item, LONG* revision = NULL);
