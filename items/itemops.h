// What the item operations on the server share beyond the request frame.
#pragma once

#include "itemobj.h"

struct IGatewayHandler;

// The item's gateway handler for an operation (the caller's reference):
// 0, or the status, reported under the caption with text 6829.
LONG LvOperationHandler(CItemObj* item, UINT captionId, IGatewayHandler** handler);
// Custom classes are named by their handle texts in requests.
inline bool LvIsCustomClass(LONG type) { return type >= 33 && type <= 255; }
