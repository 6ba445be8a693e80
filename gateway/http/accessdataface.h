// The access data's automation face (ILVAccessData), handed out by the
// handler's LVAccessData: each face holds a counted reference to the
// access data and reads and writes it through its own property rules.
#pragma once

#include "gateway/http/accessdata.h"

#include "lvgateway.h"
#include "support/dispatchroot.h"

typedef MyIDispatchImpl<ILVAccessData, IID_ILVAccessData, LIBID_LVGATEWAYLib> LVAccessDataBase;

class CLVAccessDataFace : public LVAccessDataBase {
public:
    explicit CLVAccessDataFace(CLVAccessData* accessData);
    ~CLVAccessDataFace() override;

    HRESULT get_ServerMap(VARIANT* value) override;
    HRESULT put_ServerMap(VARIANT value) override;
    HRESULT get_CapabilityFlags(LONG* value) override;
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

private:
    CLVAccessData* m_access;
};
