// What the event window drives of the HTTP client running on it. The
// client sets itself, as its EventWindowClient, into the window property
// "HttpClientPtr" while it runs and removes it when it ends.
#pragma once

#include "win32/win32.h"

#define EVENTWINDOW_CLIENT_PROPERTY u"HttpClientPtr"

class EventWindowClient {
public:
    virtual ~EventWindowClient() = default;
    // Runs one step (100 to 109) of the request's state machine; a step
    // that fails throws.
    virtual LRESULT RunStep(UINT step) = 0;
    // The abort message: the request ends.
    virtual void OnAbortMessage() = 0;
    // The reply of an asynchronous host lookup: its task and the error and
    // length word of the reply.
    virtual void OnHostResolved(HANDLE task, DWORD errorAndLength) = 0;
    // A socket notification (socket, FD_* event with its error in the high
    // word) handed to the client's socket; FALSE when the client has no
    // socket or another one.
    virtual BOOL OnSocketNotification(WPARAM socket, LPARAM event) = 0;
    // An event of the outside TLS component's worker: 1 connected, 2 data
    // arrived, 3 data sent, 4 closed.
    virtual void OnWorkerSocketEvent(int event, int error) = 0;
};
