// The HTTP client's peers that later parts of the gateway fill in: the
// request object that owns the client and hears its progress, and the
// authentication sessions with the re-authentication stages that make and
// drive them. Each is the narrow side the client calls.
#pragma once

#include "clientrequest.h"

#include <string>

class CHttpClient;
class CServerResponse;
class CHttpSocket;

// The owner's advise sink. Cancel points at the client's cancel flag,
// which the owner may set.
class HttpClientOwner {
public:
    virtual ~HttpClientOwner() = default;
    // The handler's event window, NULL when it has none.
    virtual HWND GetEventWindow() = 0;
    // The request and response become the advise record's event targets.
    virtual void SetEventTargets(CClientRequest* request, CServerResponse* response) = 0;
    virtual void OnConnected() = 0;
    virtual void OnTransfer(LONG total, LONG done, LONG* cancel) = 0;
    virtual void OnProgress(LONG total, LONG done, LONG* cancel) = 0;
    // Once per exchange; the owner may release the client inside it.
    virtual void OnComplete(int kind, int code) = 0;
};

// One authentication session of a slot (0 web server, 1 proxy, 2 J5 login
// service, 3 the server's own login).
class HttpAuthSession {
public:
    virtual ~HttpAuthSession() = default;
    virtual int GetKind() = 0;
    // The socket for the session's handshake; FALSE when it refuses it.
    virtual BOOL BeginRound(CHttpSocket* socket) = 0;
    // The server's challenge data; FALSE when it is refused (GetError says why).
    virtual BOOL SetChallenge(const std::string& challenge) = 0;
    virtual int GetError() = 0;
    virtual void ForgetCredentials(BOOL cancelled) = 0;
};

// The re-authentication stages around the exchange.
class HttpClientAuth {
public:
    virtual ~HttpClientAuth() = default;
    // The driver's scheme for the server address (0 when it has none).
    virtual int QueryScheme(CHttpClient* client) = 0;
    // A new session of the slot and kind, NULL when it cannot be made.
    virtual HttpAuthSession* CreateSession(CHttpClient* client, int slot, int kind) = 0;
    // The sessions' authorization lines added to the request; negative on failure.
    virtual int AddAuthorizationHeaders(CHttpClient* client) = 0;
    // Step 108: the next attempt, on this connection or a new one.
    virtual void ReconnectForAuth(CHttpClient* client) = 0;
};
