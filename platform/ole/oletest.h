// Hooks for tests of data transfer.
#pragma once

#include "win32/win32.h"

// The next step that a DoDragDrop of this process reads: the pointer at
// the screen point (X, Y), the buttons and keys of KeyState (MK_*), and
// whether Escape was pressed. Steps are taken in the order queued.
void OleTest_QueueDragStep(LONG X, LONG Y, DWORD KeyState, BOOL Escape = FALSE);
