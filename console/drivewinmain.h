// plvdrive's entry: reads the command line, hands a command to the
// instance already running for the user, runs the command-line operations
// in a text console, else makes the main window and runs its loop.
#pragma once

#include "win32/win32.h"

// Line: the command line after the program name. The exit code.
int PlvDriveWinMain(HINSTANCE Instance, const WCHAR* Line);
