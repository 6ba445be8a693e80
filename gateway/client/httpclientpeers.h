// The HTTP client's peer that a later part of the gateway fills in: the
// request object that owns the client and hears its progress. It is the
// narrow side the client calls.
#pragma once

#include "gateway/http/clientrequest.h"

#include <string>

class CServerResponse;

// The owner's advise sink. Cancel points at the client's cancel flag,
// which the owner may set.
class HttpClientOwner {
public:
    virtual ~HttpClientOwner() = default;
    // The handler's event window, NULL when it has none.
    virtual HWND GetEventWindow() = 0;
    // The request and response become the advise record's event targets.
    virtual void SetEventTargets(CClientRequest* request, CServerResponse* response) = 0;
    // Each time the client opens its connection, before connecting.
    virtual void OnStart(LONG startInfo) = 0;
    virtual void OnConnected() = 0;
    virtual void OnTransfer(LONG total, LONG done, LONG* cancel) = 0;
    virtual void OnProgress(LONG total, LONG done, LONG* cancel) = 0;
    // Once per exchange; the owner may release the client inside it.
    virtual void OnComplete(int kind, int code) = 0;
};
