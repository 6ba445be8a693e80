// Whether a folder holds a file, in itself or in any folder below it
// (names beginning with "." are passed over).
#pragma once

#include "com/com.h"

bool HasFilesBelow(const WCHAR* path);
