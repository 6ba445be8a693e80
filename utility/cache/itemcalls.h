// The item library's item objects (IItemObj) and enumerators (IEnumObj)
// as the hierarchy cache calls them, created in-process by class id: the
// interfaces are the library's own, generated from its type library, so
// that their slots cannot differ. Calls with a result word report refusal
// in it (0 on success).
#pragma once

#include "com/com.h"
#include "support/comptr.h"

#include "itemcat.h"

// EnumObjects: the item's parents.
constexpr LONG ItemObjParents = 1;
