// Whether the program runs elevated, and whether its user is an
// administrator at all (through the linked token of a filtered logon).
#pragma once

#include "win32/win32.h"

struct ProcessElevationFlags {
    WORD IsAdministrator;
    WORD IsElevated;
};

// Filled once at start-up.
extern ProcessElevationFlags ProcessElevation;

// Both flags clear on any failure, whose error is the result.
HRESULT IsProcessElevated(ProcessElevationFlags* Out);
