// What a connection socket tells the HTTP client that owns it. The socket
// calls these on the event window's thread, from its event handlers and
// from inside its own wait loops.
#pragma once

#include "win32/win32.h"

class CHttpEventSink {
public:
    virtual ~CHttpEventSink() = default;
    // The connect finished; 0 or the Winsock error.
    virtual void OnConnect(int error) = 0;
    // Data arrived and was handed to the response.
    virtual void OnReceive(int error) = 0;
    // The server closed the connection, or the response is complete.
    virtual void OnClose(int code) = 0;
    // A read failed and the socket shuts the connection down.
    virtual void OnShutdown(int code) = 0;
    // Non-zero while the client has put off a close.
    virtual int GetDeferredCloseCount() = 0;
};
