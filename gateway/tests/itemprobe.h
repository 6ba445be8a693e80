// An item object as the requests read it: named properties only, served
// late-bound, numbers as VT_I4 and texts as VT_BSTR.
#pragma once

#include "support/comroot.h"

#include <map>
#include <string>
#include <vector>

class ItemProbe : public MyIUnknownImpl2<IDispatch, IID_IDispatch> {
public:
    void SetNumber(const std::u16string& name, LONG value) { Numbers[Index(name)] = value; }
    void SetText(const std::u16string& name, const std::u16string& value) { Texts[Index(name)] = value; }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        for (UINT At = 0; At < count; At++) {
            ids[At] = DISPID_UNKNOWN;
            for (size_t Known = 0; Known < Names.size(); Known++)
                if (Names[Known] == names[At])
                    ids[At] = (DISPID)Known + 1;
            if (ids[At] == DISPID_UNKNOWN)
                return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        if ((flags & DISPATCH_PROPERTYGET) == 0 || result == NULL)
            return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        if (Numbers.count(id) != 0) {
            result->vt = VT_I4;
            result->lVal = Numbers[id];
            return S_OK;
        }
        if (Texts.count(id) != 0) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(Texts[id].c_str());
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    DISPID Index(const std::u16string& name)
    {
        for (size_t Known = 0; Known < Names.size(); Known++)
            if (Names[Known] == name)
                return (DISPID)Known + 1;
        Names.push_back(name);
        return (DISPID)Names.size();
    }

    std::vector<std::u16string> Names;
    std::map<DISPID, LONG> Numbers;
    std::map<DISPID, std::u16string> Texts;
};
