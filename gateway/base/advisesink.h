// The callbacks that run between a request, the task or request that owns
// it, and the gateway handler at the top: every request, task and handler
// is a CAdviseSink, and each passes what it hears on to its owner. The
// handler is also the event source: the object that holds the event window
// the transport runs on and the exchange's request and response.
#pragma once

#include "win32/win32.h"

class CClientRequest;
class CLvUser;
class CServerResponse;

// What GetEventSource hands out, with a reference.
class GatewayEventSource {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // The window the transport's messages and timers go to; NULL without one.
    virtual HWND GetEventWindow() = 0;
    // The record with the registered client and the exchange's request and
    // response.
    virtual CLvUser& GetUserRecord() = 0;

protected:
    virtual ~GatewayEventSource() = default;
};

// Slot order is fixed: OnStart first, GetEventSource last.
class CAdviseSink {
public:
    virtual void OnStart(LONG startInfo) = 0;
    virtual void OnConnected() = 0;
    // Send progress; the owner may set *cancel to cancel.
    virtual void OnTransfer(LONG total, LONG done, LONG* cancel) = 0;
    // Receive progress.
    virtual void OnProgress(LONG total, LONG done, LONG* cancel) = 0;
    // A request hands on its completion kind mapped to a gateway status.
    virtual void OnComplete(int status, int code) = 0;
    // A step of a request starts; reserved is passed on, never read.
    virtual void OnStatus(LONG commandId, UINT actionTextId, const WCHAR* name, DWORD handleNumber, LONG itemType,
                          LONG reserved) = 0;
    virtual void OnClosed(int status, int code) = 0;
    virtual void OnStatusValues(LONG value1, LONG value2) = 0;
    // The event source with a reference; E_FAIL without one.
    virtual HRESULT GetEventSource(GatewayEventSource** out) = 0;

protected:
    virtual ~CAdviseSink() = default;
};

// The owner of a request whose events nobody is to hear: it lends the
// event source of another sink and drops everything else.
class CQuietAdviseSink : public CAdviseSink {
public:
    explicit CQuietAdviseSink(CAdviseSink* lender) : m_lender(lender) {}
    void OnStart(LONG) override {}
    void OnConnected() override {}
    void OnTransfer(LONG, LONG, LONG*) override {}
    void OnProgress(LONG, LONG, LONG*) override {}
    void OnComplete(int, int) override {}
    void OnStatus(LONG, UINT, const WCHAR*, DWORD, LONG, LONG) override {}
    void OnClosed(int, int) override {}
    void OnStatusValues(LONG, LONG) override {}
    HRESULT GetEventSource(GatewayEventSource** out) override { return m_lender->GetEventSource(out); }

private:
    CAdviseSink* m_lender;
};

struct AdviseTargets {
    // Each of the source's two references is replaced only when the given
    // object differs from the one held; always TRUE.
    static BOOL Assign(CClientRequest* request, CServerResponse* response, GatewayEventSource* source);
};
