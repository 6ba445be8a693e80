// Hooks for tests of user-mode code on the Win32 stand-in.
#pragma once

#include "win32.h"

// The next Count allocations of the calling thread through GlobalAlloc,
// GlobalReAlloc, LocalAlloc and the BSTR family fail.
void Win32Test_FailAllocations(ULONG Count);
// Handles open now; the platform reset closes those left open.
ULONG Win32Test_OpenHandleCount();
