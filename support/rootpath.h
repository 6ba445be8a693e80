// Whether a path names the root of a drive or of a server.
#pragma once

#include "com/com.h"

// 1 for "\", "X:\" and "\\server\" (the next backslash after the two is the
// last character), else 0.
int IsRootPath(const WCHAR* path);
