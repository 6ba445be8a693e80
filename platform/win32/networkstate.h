// Whether the machine has a network: a LAN or a modem connection is up. The
// RAS stand-in's dial state keeps it (ras/dialstate.h); windows read it for
// GetSystemMetrics(SM_NETWORK).
#pragma once

#include "win32/win32.h"

BOOL DialState_NetworkPresent();
