// Captions and titles from the program's string table.
#pragma once

#include "com/com.h"

// The text of string id, kept until a text of another id is loaded (asking
// again for the same id reloads nothing); "" when the table has no such
// string or it does not fit the largest buffer tried.
const WCHAR* LoadResString(UINT id);
