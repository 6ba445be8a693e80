// What the TLS socket's proxy tunnel asks of an authentication session: an
// answer to the proxy's NTLM challenge for the CONNECT request. The
// client's own NTLM sessions answer unless a test installs a factory of
// its own.
#pragma once

#include "win32/win32.h"

#include <string>

class TunnelAuthSession {
public:
    virtual ~TunnelAuthSession() = default;
    // Set up for NTLM with the proxy at host:port; FALSE on failure.
    virtual BOOL InitForProxy(const char* host, int port) = 0;
    // Takes the proxy's challenge (the Proxy-Authenticate value); TRUE
    // when an answer was produced.
    virtual BOOL TakeChallenge(const std::string& challenge) = 0;
    // The Proxy-Authorization value: 0, or a failure with Error() set.
    virtual HRESULT GetAuthorization(std::string& value) = 0;
    virtual DWORD Error() const = 0;
};

// Makes the session of a client's AuthOptions (bit 0x1: the gateway's own
// NTLM, else the system's package); NULL when there is none.
using TunnelAuthSessionFactory = TunnelAuthSession* (*)(DWORD authOptions);
// The client's sessions (the default factory).
TunnelAuthSession* NewProxyTunnelSession(DWORD authOptions);
void SetTunnelAuthSessionFactory(TunnelAuthSessionFactory factory);
TunnelAuthSession* CreateTunnelAuthSession(DWORD authOptions);
