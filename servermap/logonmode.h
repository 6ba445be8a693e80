// The logon mode of the user's network preferences: 3 enables the root
// folder; 4 and 5 keep a map's password in the Windows credential store too.
#pragma once

#include "win32/win32.h"

// Read on every call; 0 when the value is missing or unreadable.
DWORD GetLogonMode();
