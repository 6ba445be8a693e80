// The narrow form of the process's command line.
#pragma once

#include "win32/win32.h"

// GetCommandLineW in the ANSI code page, made once.
LPSTR GetCommandLineA();
