// A Server object of the server map library as far as the item library
// calls it for addresses and the current user: its LumavaultAddress, no
// folder of its own and no options, and CreateObject("ThisUser") answered
// by the test's own maker of the user's item.
#pragma once

#include "items/itemobj.h"

#include "support/tests/nameddispatch.h"

#include <functional>
#include <string>

class ServerDouble : public NamedDispatch<IID_IServer> {
public:
    explicit ServerDouble(std::u16string address)
        : NamedDispatch({u"LumavaultAddress", u"FolderType", u"FolderHandle", u"Options", u"CreateObject"}),
          m_address(std::move(address))
    {
    }
    // Makes the item of "ThisUser", referenced for the caller; NULL when it
    // cannot.
    std::function<IDispatch*()> ThisUser;
    // The handle texts CreateObject was asked for, in order.
    std::vector<std::u16string> Created;

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (flags & DISPATCH_PROPERTYPUT)
            return name == u"Options" ? S_OK : DISP_E_MEMBERNOTFOUND;
        if (result == NULL)
            return E_POINTER;
        if (name == u"LumavaultAddress") {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(m_address.c_str());
            return S_OK;
        }
        if (name != u"CreateObject") {
            result->vt = VT_I4;
            result->lVal = 0;
            return S_OK;
        }
        if (parameters.cArgs != 1 || parameters.rgvarg[0].vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        std::u16string Handle = parameters.rgvarg[0].bstrVal != NULL ? parameters.rgvarg[0].bstrVal : u"";
        Created.push_back(Handle);
        IDispatch* Object = Handle == u"ThisUser" && ThisUser ? ThisUser() : NULL;
        if (Object == NULL)
            return E_INVALIDARG;
        result->vt = VT_DISPATCH;
        result->pdispVal = Object;
        return S_OK;
    }

private:
    std::u16string m_address;
};
