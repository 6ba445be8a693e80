/*
 * Keeps what a program tells the handler about itself, its window, name and id, and answers with
 * what the program needs to cancel a request or reach the gateway's local address and port.
 * Getters refuse a NULL pointer with E_POINTER. Strings are copied in both directions, so neither
 * side holds the other's BSTR.
 */
#include "gateway/handler/gatewayclient.h"

#include "gateway/transport/eventwindow.h"
#include "gateway/base/gatewayapp.h"

#include <string>

CGatewayClient::~CGatewayClient() { SysFreeString(m_name); }

HRESULT CGatewayClient::get_WindowHandle(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)m_windowHandle;
    return S_OK;
}

HRESULT CGatewayClient::put_WindowHandle(LONG value)
{
    m_windowHandle = (DWORD)value;
    return S_OK;
}

HRESULT CGatewayClient::get_Name(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // An object without a name answers NULL and S_OK, not an error.
    if (m_name == NULL)
        return S_OK;
    *value = SysAllocStringLen(m_name, SysStringLen(m_name));
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGatewayClient::put_Name(BSTR value)
{
    BSTR Copy = NULL;
    // The copy is made before the old name is freed, so short memory keeps the old name. A NULL
    // value clears it.
    if (value != NULL && (Copy = SysAllocStringLen(value, SysStringLen(value))) == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(m_name);
    m_name = Copy;
    return S_OK;
}

HRESULT CGatewayClient::get_ID(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)m_id;
    return S_OK;
}

HRESULT CGatewayClient::put_ID(LONG value)
{
    m_id = (DWORD)value;
    return S_OK;
}

HRESULT CGatewayClient::get_CancelWindow(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)m_cancelWindow;
    return S_OK;
}

HRESULT CGatewayClient::get_CancelCode(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)EventWindowAbort;
    return S_OK;
}

HRESULT CGatewayClient::get_IPAddress(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    std::string Address = GatewayApp.GetLocalIpAddress();
    // Widened byte by byte, which is right for ASCII text only.
    std::u16string Wide(Address.begin(), Address.end());
    *value = SysAllocStringLen(Wide.c_str(), (UINT)Wide.size());
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGatewayClient::get_Port(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)GatewayApp.GetLocalPort();
    return S_OK;
}

HRESULT CGatewayClient::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    // Just this id, called as a method, is handled here; the rest goes to the base class.
    if (dispIdMember != GatewayClientExtraValueId || !(wFlags & DISPATCH_METHOD))
        return GatewayClientBase::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                         puArgErr);
    if (pDispParams == NULL || pDispParams->cArgs != 1)
        return E_INVALIDARG;
    const VARIANT& Argument = pDispParams->rgvarg[0];
    // A VT_I8 argument keeps its low 32 bits: 0x100000001 is stored as 1.
    if (Argument.vt == VT_I4)
        m_extraValue = (DWORD)Argument.lVal;
    else if (Argument.vt == VT_I8)
        m_extraValue = (DWORD)Argument.llVal;
    else
        return E_INVALIDARG;
    return S_OK;
}
