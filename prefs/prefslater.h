// What the pages call of the program's parts that are not built yet: the
// server maps' side of the Network page. Each refuses plainly and changes
// nothing.
#pragma once

#include "win32/win32.h"

// The server maps' side of the Network page: the web credentials of
// integrated logon removed, and each map's proxy compared with the driver's.
HRESULT ResetGatewayCredentials();
int ReviewServerProxySettings(HWND Owner);
