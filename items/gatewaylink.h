// The item's sink on the events of its request's gateway handler: each
// event becomes the item's own (worker or caller form, itemobj.h).
#pragma once

#include "items/itemobj.h"

#include "lvgateway.h"

// Event states a worker copy records (the last one wins).
constexpr BYTE ItemEventOpen = 1;
constexpr BYTE ItemEventConnect = 2;
constexpr BYTE ItemEventConnectComplete = 3;
constexpr BYTE ItemEventSend = 4;
constexpr BYTE ItemEventReceive = 5;
constexpr BYTE ItemEventClose = 6;
constexpr BYTE ItemEventTerminate = 7;

class GatewayLink : public MyIDispatchEventSinkImpl<_IGatewayHandlerEvents, DIID__IGatewayHandlerEvents> {
public:
    // The item is not counted: it owns the link for one request.
    explicit GatewayLink(CItemObj* item);
    ~GatewayLink() override;

    // Also answers the second event interface, whose Connect carries the handler.
    BOOL FindInterface(REFIID riid, void** out) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // Advises the link on the handler's events.
    HRESULT Connect(IDispatch* handler);
    // Unadvises it; S_FALSE when it was not connected.
    HRESULT Disconnect();

private:
    CItemObj* m_item;
    IConnectionPoint* m_point;    // referenced while connected
    DWORD m_cookie;
};

// The request id of a ClientRequest's Parameters: the hexadecimal number
// after a leading "ID="; 0 when the text does not begin so.
DWORD GatewayLink_RequestId(const WCHAR* parameters);
// The status code a Connect shows for an action id.
LONG GatewayLink_ActionStatusCode(LONG actionId);
