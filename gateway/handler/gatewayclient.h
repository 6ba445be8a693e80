// The GatewayClient object: a program registers its window, name and id
// with a handler and learns the window and message that cancel the
// handler's request (posting CancelCode to CancelWindow).
#pragma once

#include "lvgateway.h"

#include "support/dispatchroot.h"

typedef MyIDispatchImpl<IGatewayClient, IID_IGatewayClient, LIBID_LVGATEWAYLib> GatewayClientBase;

// The dispatch id, not in the type library, of a method that keeps one
// number; nothing in the gateway reads it.
constexpr DISPID GatewayClientExtraValueId = 0x10001;

class CGatewayClient : public GatewayClientBase {
public:
    CGatewayClient() = default;
    ~CGatewayClient() override;

    HRESULT get_WindowHandle(LONG* value) override;
    HRESULT put_WindowHandle(LONG value) override;
    HRESULT get_Name(BSTR* value) override;
    HRESULT put_Name(BSTR value) override;
    HRESULT get_ID(LONG* value) override;
    HRESULT put_ID(LONG value) override;
    HRESULT get_CancelWindow(LONG* value) override;
    HRESULT get_CancelCode(LONG* value) override;
    HRESULT get_IPAddress(BSTR* value) override;
    HRESULT get_Port(LONG* value) override;

    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // The handler's event window, copied in each time the handler hands
    // the object out.
    void SetCancelWindow(HWND window) { m_cancelWindow = (DWORD)(ULONG_PTR)window; }
    DWORD GetExtraValue() const { return m_extraValue; }

private:
    DWORD m_windowHandle = 0;
    BSTR m_name = NULL;
    DWORD m_id = 0;
    DWORD m_cancelWindow = 0;
    DWORD m_extraValue = 0;
};
