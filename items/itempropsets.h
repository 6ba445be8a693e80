// The sets of properties an item holds or can hold.
#pragma once

#include "items/itemobj.h"

// The named properties of class 1 under the classification flags,
// joined by commas; bit 0x1 of *mask set when there is one. The length.
int GetCorePropNames(CItemObj* item, WString& names, DWORD* mask, DWORD flags);

// The core properties the item holds; full adds the references, dates
// and record flags.
DWORD GetCorePropMask(CItemObj* item, bool full);

// Adds to the list the ids of the properties the item holds or its
// class can have, less the excluded ones: its custom properties by
// name, the core ids the list can name (none with skipCore) and the
// class ids. S_OK.
HRESULT FillPropertyIds(CItemObj* item, IPropertyIDs* list, bool skipCore);
