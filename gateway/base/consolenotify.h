// The one-way alert to the drive console's window (support/consolealert.h
// gives the record).
#pragma once

#include "win32/win32.h"

// Sends the alert to the console (its message window when it has one): 1
// when sent; 0 without text or caption, without a console, or when the two
// strings take more than 510 bytes together.
int NotifyDriveConsole(const WCHAR* text, const WCHAR* caption);
