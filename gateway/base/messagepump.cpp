/*
 * Drains the calling thread's queue one message at a time and stops at a message that asks a
 * window or the session to close, so that the waiting caller can react.
 */
#include "gateway/base/messagepump.h"

namespace {

bool IsClosingMessage(const MSG& m)
{
    // Windows uses the low four bits of wParam itself, so 0xF063 still has to match SC_CLOSE,
    // 0xF060.
    return m.message == WM_CLOSE || m.message == WM_QUERYENDSESSION || m.message == WM_ENDSESSION ||
           (m.message == WM_SYSCOMMAND && (m.wParam & 0xFFF0) == SC_CLOSE);
}

}  // namespace

int PumpMessagesStep(GatewayWaitContext* context, UINT* message)
{
    *message = 0;
    MSG M;
    if (!PeekMessageW(&M, NULL, 0, 0, PM_REMOVE)) {
        // A window under the cursor may have set its own meanwhile.
        if (context != NULL && context->Cursor != NULL)
            SetCursor(context->Cursor);
        return 0;
    }
    if (IsClosingMessage(M)) {
        *message = LOWORD(M.message);
        return 0;
    }
    TranslateMessage(&M);
    DispatchMessageW(&M);
    return 1;
}

UINT PumpMessagesUntilQuit(GatewayWaitContext* context)
{
    UINT Message = 0;
    while (PumpMessagesStep(context, &Message)) {
    }
    return Message;
}
