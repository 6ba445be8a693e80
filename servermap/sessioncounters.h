// The sessions this process holds of each map: one counter per map index,
// bound to the Handle that first used the index and to this process; a
// counter never goes below 0. A map's counter the index of another Handle holds reads 0, and
// adding to it binds the index to the map afresh.
#pragma once

#include "win32/win32.h"

LONG ProcessSessions_Get(DWORD mapIndex, DWORD handle);
// The counter after the change.
LONG ProcessSessions_Add(DWORD mapIndex, DWORD handle, LONG amount);
