// What the lock, delete, copy and move operations share beyond the
// request frame; the operation's handler is LvOperationHandler's
// (itemoperations.h).
#pragma once

#include "itemoperations.h"

// Custom classes are named by their handle texts in requests.
inline bool LvIsCustomClass(LONG type) { return type >= 33 && type <= 255; }
