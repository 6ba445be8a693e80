// What a connection socket tells the HTTP client that owns it. The client
// implements it; the socket holds it without owning it.
#pragma once

#include "win32/win32.h"

class HttpSocketClient {
public:
    // Each with the Winsock error of the event, 0 when none.
    virtual void OnConnect(int error) = 0;
    virtual void OnReceive(int error) = 0;
    virtual void OnClose(int error) = 0;
    // A read failed.
    virtual void OnShutdown(int error) = 0;
    // Nonzero while the client has put off closing the socket.
    virtual int GetDeferredCloseCount() = 0;

protected:
    ~HttpSocketClient() = default;
};
