// The Shift key as the console reads it (GetKeyState), held or let go for
// the test's thread.
#pragma once

#include "win32/win32.h"

inline void HoldShift(bool Held)
{
    BYTE Keys[256] = {};
    Keys[VK_SHIFT] = Held ? 0x80 : 0;
    SetKeyboardState(Keys);
}
