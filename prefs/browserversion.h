// Whether the browser is recent enough for the Web check-out page.
#pragma once

#include "win32/win32.h"

// The installed browser's major version, 0 when none is recorded.
DWORD GetBrowserVersion();
// The lowest browser version for the Web check-out page (10 by default).
DWORD ReadMinBrowserVersion();
