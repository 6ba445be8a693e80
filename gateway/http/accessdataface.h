// The access data's automation face (ILVAccessData), handed out by the
// handler's LVAccessData: each face holds a counted reference to the
// access data and reads and writes it through its own property rules.
#pragma once

#include "gateway/http/accessdata.h"

#include "lvgateway.h"
#include "support/dispatchroot.h"

// Binds the dispatch implementation to the interface and its type library; a property added to
// ILVAccessData needs an override in the class below.
typedef MyIDispatchImpl<ILVAccessData, IID_ILVAccessData, LIBID_LVGATEWAYLib> LVAccessDataBase;

class CLVAccessDataFace : public LVAccessDataBase {
public:
    // The LVAccessData class: access data of its own, without settings.
    CLVAccessDataFace();
    // Adds a reference of its own; the caller keeps the one it has. The pointer is used at once
    // and must not be NULL.
    explicit CLVAccessDataFace(CLVAccessData* accessData);
    ~CLVAccessDataFace() override;

    // The variant is read as well as written: VT_I4 on entry asks for the id, anything else for
    // the map object.
    HRESULT get_ServerMap(VARIANT* value) override;
    HRESULT put_ServerMap(VARIANT value) override;
    HRESULT get_CapabilityFlags(LONG* value) override;
    // Takes the complete flag word, not a mask of bits to add.
    HRESULT put_CapabilityFlags(LONG value) override;
    HRESULT get_NewPassword(BSTR* value) override;
    HRESULT put_NewPassword(BSTR value) override;
    HRESULT get_UserName(BSTR* value) override;
    HRESULT put_UserName(BSTR value) override;
    HRESULT get_Password(BSTR* value) override;
    HRESULT put_Password(BSTR value) override;
    HRESULT get_Domain(BSTR* value) override;
    HRESULT put_Domain(BSTR value) override;
    HRESULT get_AuthToken(BSTR* value) override;
    HRESULT put_AuthToken(BSTR value) override;
    HRESULT get_LumavaultAddress(BSTR* value) override;
    HRESULT put_LumavaultAddress(BSTR value) override;
    HRESULT get_ProxyAddress(BSTR* value) override;
    HRESULT put_ProxyAddress(BSTR value) override;
    HRESULT get_Protocol(BSTR* value) override;
    HRESULT put_Protocol(BSTR value) override;
    HRESULT get_HostName(BSTR* value) override;
    HRESULT put_HostName(BSTR value) override;
    HRESULT get_IPAddress(BSTR* value) override;
    HRESULT put_IPAddress(BSTR value) override;
    HRESULT get_Port(LONG* value) override;
    HRESULT put_Port(LONG value) override;
    HRESULT get_LVVersionNumber(LONG* value) override;
    HRESULT put_LVVersionNumber(LONG value) override;
    HRESULT get_LVRevisionNumber(LONG* value) override;
    HRESULT put_LVRevisionNumber(LONG value) override;
    HRESULT get_UserHandle(VARIANT* value) override;
    HRESULT put_UserHandle(VARIANT value) override;
    HRESULT get_IsUserLoggedIn(VARIANT_BOOL* value) override;
    HRESULT get_UseProxy(VARIANT_BOOL* value) override;
    HRESULT put_UseProxy(VARIANT_BOOL value) override;
    HRESULT get_GatewaySettings(IGatewaySettings** value) override;
    // Takes any IDispatch but accepts only a CGatewaySettings or NULL; other objects give
    // E_INVALIDARG.
    HRESULT put_GatewaySettings(IDispatch* value) override;
    HRESULT get_VirtualRoot(BSTR* value) override;
    HRESULT put_VirtualRoot(BSTR value) override;
    HRESULT get_SupportLV1x(VARIANT_BOOL* value) override;
    HRESULT put_SupportLV1x(VARIANT_BOOL value) override;
    // Works by id underneath: putting an object stores its instance id, and getting one opens the
    // map with that id.
    HRESULT get_BrokerMap(VARIANT* value) override;
    HRESULT put_BrokerMap(VARIANT value) override;

private:
    // One counted reference, set in the constructor and held until the destructor, so the methods
    // use it without a NULL test. Other holders may share the object and change its fields between
    // two calls.
    CLVAccessData* m_access;
};
