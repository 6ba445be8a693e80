// Display values: the texts hosts show for an item, and the text form of
// a value.
#pragma once

#include "items/itemobj.h"

// Display values ("!" names of Prop): S_FALSE when the item has none.
HRESULT GetDisplayValue(CItemObj* item, const WCHAR* name, VARIANT* value, VARTYPE requested);

// The value in the requested type, texts as they are shown.
HRESULT FormatAsText(VARIANT* value, VARTYPE requested);
