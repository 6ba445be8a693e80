// A Server object of a map, as the item operations call it.
#pragma once

#include "items/itemobj.h"

#include "support/dispatch.h"
#include "support/tests/nameddispatch.h"
#include "support/variantholder.h"

#include <string>

// The Server object of a user's map (alice's unless named): its network
// name, his handle number and the Home share; for transfers also its id,
// address and session token (two maps are one server when their ids are
// equal).
class MapServer : public NamedDispatch<IID_IServer> {
public:
    explicit MapServer(LONG userHandle, LONG id = 0, std::u16string address = u"", std::u16string token = u"",
                       std::u16string userName = u"alice")
        : NamedDispatch({u"LumavaultAddress", u"UserHandle", u"Name", u"Options", u"FolderType", u"FolderHandle",
                         u"UserName", u"InstanceId", u"AuthToken", u"UseProxy", u"ProxyAddress", u"Compare"}),
          m_userHandle(userHandle), m_id(id), m_address(std::move(address)), m_token(std::move(token)),
          m_userName(std::move(userName))
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (flags & DISPATCH_PROPERTYPUT)
            return S_OK;
        if (name == u"Compare") {
            // The other server and the flags; the answer is the retval.
            if (parameters.cArgs != 2)
                return DISP_E_BADPARAMCOUNT;
            VARIANT& A = parameters.rgvarg[1];
            LONG Other = -1;
            LvVariant Id;
            if (A.vt == VT_DISPATCH && A.pdispVal != nullptr &&
                Dispatch_GetProperty(A.pdispVal, u"InstanceId", VT_I4, &Id.Value) == S_OK)
                Other = Id.Value.lVal;
            if (result != nullptr) {
                VariantInit(result);
                result->vt = VT_I4;
                result->lVal = Other == m_id ? 0 : 1;
            }
            return S_OK;
        }
        if (result == nullptr)
            return S_OK;
        VariantInit(result);
        if (name == u"LumavaultAddress" || name == u"Name" || name == u"UserName" || name == u"AuthToken" ||
            name == u"ProxyAddress") {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(name == u"Name"               ? u"srv"
                                             : name == u"UserName"         ? m_userName.c_str()
                                             : name == u"LumavaultAddress" ? m_address.c_str()
                                             : name == u"AuthToken"        ? m_token.c_str()
                                                                           : u"");
            return S_OK;
        }
        result->vt = VT_I4;
        result->lVal = name == u"UserHandle" ? m_userHandle : name == u"InstanceId" ? m_id : 0;
        return S_OK;
    }

private:
    LONG m_userHandle;
    LONG m_id;
    std::u16string m_address, m_token, m_userName;
};
