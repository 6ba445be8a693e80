// The lists of classes EnumObjects hands out: the server's classes of the
// item's own type, and the classes the item's schema lets it hold.
#pragma once

#include "items/itemobj.h"

// The classes of the item's server map whose TypeNum or BaseTypeNum is the
// item's TypeNum, in a list of their own: E_UNEXPECTED without a server
// map, E_FAIL when it gives no class list.
HRESULT EnumClassSchemas(CItemObj* item, IDispatch** out);
// One item per value of the item's "legal_children" schema entries, bound
// to the item's server map: E_UNEXPECTED without one; an empty list when
// the item has no schema enumerator.
HRESULT EnumLegalChildren(CItemObj* item, IDispatch** out);
