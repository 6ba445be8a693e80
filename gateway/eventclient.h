// What the event window drives of the HTTP client running on it. The
// client sets itself, as its EventWindowClient, into the window property
// "HttpClientPtr" while it runs and removes it when it ends.
#pragma once

#include "win32/win32.h"

#define EVENTWINDOW_CLIENT_PROPERTY u"HttpClientPtr"

// The client's socket, told of its network events with their Winsock error.
class EventWindowSocket {
public:
    virtual ~EventWindowSocket() = default;
    virtual UINT_PTR GetSocketHandle() const = 0;
    virtual void OnConnect(int error) = 0;
    virtual void OnReceive(int error) = 0;
    virtual void OnSend(int error) = 0;
    virtual void OnClose(int error) = 0;
};

class EventWindowClient {
public:
    virtual ~EventWindowClient() = default;
    // Runs one step (100 to 109) of the request's state machine; a step
    // that fails throws.
    virtual LRESULT RunStep(UINT step) = 0;
    virtual void Abort() = 0;
    // The reply of an asynchronous host lookup: its task and the error and
    // length word of the reply.
    virtual void OnHostResolved(HANDLE task, LPARAM errorAndLength) = 0;
    // NULL while the client has no socket.
    virtual EventWindowSocket* GetSocket() = 0;
};
