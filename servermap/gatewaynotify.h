// What a gateway session reports of its exchange, to the object it runs for.
#pragma once

#include "com/com.h"

class CGatewayNotify {
public:
    virtual ~CGatewayNotify() = default;

    virtual void Connect() = 0;
    virtual void ConnectComplete() = 0;
    // Byte counts, signed 32-bit values as the status UI passes them; a
    // receive total of -1 is unknown.
    virtual void Send(DWORD total, DWORD done) = 0;
    virtual void Receive(DWORD total, DWORD done) = 0;
    virtual void Close() = 0;
    // TRUE when the last answer of the status UI was a cancel.
    virtual BOOL IsCancelled() = 0;
    // The gateway handler of the exchange.
    virtual void SetGateway(IUnknown* gateway) = 0;
};
