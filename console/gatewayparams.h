// The gateway's logging switches, set from the console for a
// troubleshooting session.
#pragma once

#include "win32/win32.h"

// The value record of the gateway's exports GetParam and SetParam.
struct GatewayParamBlock {
    DWORD Size;
    void* Data;
};

// Flags: 0x1 parameter 1 on, 0x2 parameter 2 at 7, 0x4 parameter 4 on.
// 1 when the gateway's SetParam was called, 0 when its library or export
// is missing.
int CallGatewaySetParam(int Flags);
