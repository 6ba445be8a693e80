// Output for a debugger: there is none to attach here, so the text goes to
// standard error.
#pragma once

#include "win32/win32.h"

void OutputDebugStringA(LPCSTR lpOutputString);
