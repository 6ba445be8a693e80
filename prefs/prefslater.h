// What the pages call of the program's parts that are not built yet: the
// proxy review of the Network page. It refuses plainly and changes nothing.
#pragma once

#include "win32/win32.h"

// Each server map's proxy compared with the driver's copy of the map.
int ReviewServerProxySettings(HWND Owner);
