// The panel an item view draws where it has no list or picture to show:
// a framed white area with grey lines of text saying why.
#pragma once

#include "itemcat.h"

#include "gdi/gdi.h"

// The face of the panels' font ("FontFace" under LvKvt\ItemPane, "Tahoma"
// by default), read while the process has none.
const WCHAR* ItemPaneFontFace();

// With errorId and an item: that line, "Item: %s" with the item's name or
// title and, with an error text, "Error: %s" and the extra line. Else the
// text line and the extra line. Ids of 0 are not drawn. Returns 0.
int DrawMessagePanel(HDC dc, const RECT& area, UINT textId, UINT errorId, IItemObj* item, const WCHAR* errorText,
                     UINT extraId);
