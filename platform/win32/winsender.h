// Who sent the message a window procedure is handling, and who posted the
// message a thread took.
#pragma once

#include "win32/win32.h"

// The process that sent the message the calling thread's window procedure
// is running: for SendMessage from another process its id as the window
// socket's peer credentials tell it, for one from this process this
// process's id; 0 for a posted message or outside a sent one.
DWORD Win32_SenderProcessId();
// The process that posted the message the calling thread took last from
// its queue (GetMessageW, PeekMessageW with PM_REMOVE): another process's id
// as the window socket's peer credentials tell it, this process's id for
// its own posts; 0 when that message was not posted (WM_QUIT, WM_TIMER) or
// nothing was taken yet.
DWORD Win32_PosterProcessId();
