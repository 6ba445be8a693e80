// Alerts for the drive console: a WM_COPYDATA record (dwData 3,
// COPYDATA_ALERT) of 24 zero bytes, the caption and the text in UTF-16 with
// their NULs, and 8 zero bytes, sent to the console's message-only window
// when it has one, else to its main window. A console that does not run
// drops the alert.
#pragma once

#include "win32/win32.h"

// The console's message-only window (class LumavaultDriveMessagingWindow)
// when its main window (class LumavaultDriveUI) exists, else the main
// window; NULL when the console does not run.
HWND FindConsoleWindow();
// Sends the record and returns once the console has taken it: 1 when sent;
// 0 without a target, text or caption, when the two strings take more than
// 510 bytes together, or when memory is short.
int SendConsoleAlert(HWND target, const WCHAR* text, const WCHAR* caption);
