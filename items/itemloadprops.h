// What the property loads give the other operations.
#pragma once

#include "itemobj.h"

// Makes a document's version number known.
HRESULT ResolveVersionNum(CItemObj* item, LONG* status);
