// What the property loads give the other operations.
#pragma once

#include "items/itemobj.h"

// Makes a document's version number known.
HRESULT ResolveVersionNum(CItemObj* item, LONG* status);
