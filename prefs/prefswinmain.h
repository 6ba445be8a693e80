// The preferences program's entry: the elevated instance that applies a
// change file ("-s@<path>"), or the one settings sheet of the desktop.
#pragma once

#include "win32/win32.h"

// The program's exit code.
int PrefsWinMain(HINSTANCE Instance, HINSTANCE PreviousInstance, const char* CommandLine, int ShowCommand);
// The sheet another instance shows, under either caption; NULL for none.
HWND FindRunningPrefsWindow();
