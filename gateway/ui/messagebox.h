// The gateway's message boxes: over the active window, with the gateway's
// caption when the caller names none.
#pragma once

#include "win32/win32.h"

// Shows text with the flags; without a caption the string-table text 2389
// is the caption, and without an active window the box is topmost. The
// button pressed.
int GatewayMessageBox(const WCHAR* caption, UINT flags, const WCHAR* text);
// The string-table text id formatted with the arguments, in the gateway's
// box with its caption; the button pressed, 0 when the text cannot be made.
int GatewayMessageBoxFormat(UINT flags, UINT id, ...);
