// The message pump of the gateway's synchronous waits and of the sockets'
// wait loops, and the wait context it runs with. Closing messages are
// never dispatched from inside a wait: the pump stops at them and the
// caller ends its wait (a request is aborted, a send or drain fails).
#pragma once

#include "win32/win32.h"

// What a synchronous wait shows while it runs: the event window of the
// handler it waits for, and between WaitCursor's Begin and End the cursor
// it shows and the one that cursor replaced.
struct GatewayWaitContext {
    HWND Window = NULL;
    HCURSOR Cursor = NULL;
    HCURSOR PreviousCursor = NULL;
};

// Removes one message of the thread. WM_CLOSE, WM_QUERYENDSESSION,
// WM_ENDSESSION and WM_SYSCOMMAND with SC_CLOSE stay undispatched: the
// low word of the message number goes to *message and the step answers
// 0. Any other message is dispatched and the step answers 1. An empty
// queue answers 0 with *message 0, and sets the context's cursor again.
int PumpMessagesStep(GatewayWaitContext* context, UINT* message);
// Steps until the queue is empty (0) or a closing message stopped it (its
// number). context may be NULL.
UINT PumpMessagesUntilQuit(GatewayWaitContext* context);
