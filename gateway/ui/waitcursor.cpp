/*
 * Shows a context's wait cursor when a synchronous wait begins and, when it ends, puts the
 * replaced one back and empties the context.
 */
#include "gateway/ui/waitcursor.h"

void WaitCursor::Begin(HWND eventWindow, GatewayWaitContext* context)
{
    context->Window = eventWindow;
    if (context->Cursor != NULL)
        context->PreviousCursor = SetCursor(context->Cursor);
}

void WaitCursor::End(GatewayWaitContext* context)
{
    if (context->Cursor != NULL)
        SetCursor(context->PreviousCursor);
    context->Cursor = NULL;
    context->PreviousCursor = NULL;
    context->Window = NULL;
}
