// The cursor a synchronous wait shows while it pumps messages for a
// handler's request.
#pragma once

#include "gateway/base/messagepump.h"

class WaitCursor {
public:
    // The handler's event window goes into the context; with a cursor in
    // the context, that cursor is shown and the one it replaced kept.
    static void Begin(HWND eventWindow, GatewayWaitContext* context);
    // The kept cursor is shown again; cursor, kept cursor and window are cleared.
    static void End(GatewayWaitContext* context);
};
