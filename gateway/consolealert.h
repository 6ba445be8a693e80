// The one-way alert to the drive console's window: a WM_COPYDATA record
// (dwData 3) of 24 zero bytes, the caption and the text in UTF-16 with
// their NULs, and zero bytes to 36 bytes beyond the strings' own.
#pragma once

#include "win32/win32.h"

// Sends the alert to the console (its message window when it has one): 1
// when sent; 0 without text or caption, without a console, or when the two
// strings take more than 510 bytes together.
int NotifyDriveConsole(const WCHAR* text, const WCHAR* caption);
