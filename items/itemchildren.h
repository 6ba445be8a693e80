// Binding a loaded child list to the item it belongs to.
#pragma once

#include "items/itemobj.h"

// Mode 1 the server map, 2 also the
// parent's handle number, 3 the parent and the item's binding.
HRESULT BindChildren(int mode, CItemObj* item);
