// Who sent the message a window procedure is handling.
#pragma once

#include "win32/win32.h"

// The process that sent the message the calling thread's window procedure
// is running: for SendMessage from another process its id as the window
// socket's peer credentials tell it, for one from this process this
// process's id; 0 for a posted message or outside a sent one.
DWORD Win32_SenderProcessId();
