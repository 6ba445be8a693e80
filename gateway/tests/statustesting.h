// A status object of the tests' own, handed to the progress dialogs
// through the settings' StatusObject.
#pragma once

#include "gateway/ui/statusdlg.h"

#include "support/comroot.h"

#include <map>
#include <string>
#include <vector>

// Keeps every put and call as a line, answers gets from what was put or
// preset; with Extended it also answers the richer face (the same object).
inline std::string StatusNarrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// GetIDsOfNames makes each DISPID an index into m_names and Invoke turns it back into the name, so
// an id has to come from this same object. Puts and calls leave a line in Lines; gets read Values
// and leave none.
class RecordingStatus : public MyIUnknownImpl2<IDispatch, IID_IStatusObj> {
public:
    explicit RecordingStatus(bool extended) : m_extended(extended) {}

    BOOL FindInterface(REFIID riid, void** out) override
    {
        // Both interface ids lead to the same IDispatch pointer, so the richer face differs only
        // in being found or not.
        if (riid == IID_IDispatch || (m_extended && riid == IID_IStatusObjProgress)) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<IDispatch, IID_IStatusObj>::FindInterface(riid, out);
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // One name per lookup; a request that also asks for argument names is refused.
        if (count != 1)
            return DISP_E_UNKNOWNNAME;
        std::u16string Name = names[0];
        for (size_t Index = 0; Index < m_names.size(); Index++)
            if (m_names[Index] == Name) {
                ids[0] = (DISPID)Index;
                return S_OK;
            }
        // An unknown name is learned, not refused: the first gets id 0, the second id 1. A
        // property nobody put or preset therefore fails only at its get in Invoke. Names are
        // compared with their case.
        m_names.push_back(Name);
        ids[0] = (DISPID)m_names.size() - 1;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        std::string Name = StatusNarrow(m_names[(size_t)id]);
        if (flags & DISPATCH_PROPERTYPUT) {
            VARIANT& Given = params->rgvarg[0];
            // A NULL BSTR counts as empty text; a value of another type is read through lVal.
            std::string Value = Given.vt == VT_BSTR ? StatusNarrow(Given.bstrVal != NULL ? Given.bstrVal : u"")
                                                     : std::to_string(Given.lVal);
            Lines.push_back(Name + "=" + Value);
            Values[Name] = Value;
            return S_OK;
        }
        // A caller that sets both the method and the get flag falls through to the get below.
        if (flags & DISPATCH_METHOD && !(flags & DISPATCH_PROPERTYGET)) {
            Lines.push_back(Name + "()");
            return S_OK;
        }
        auto Found = Values.find(Name);
        if (Found == Values.end())
            return DISP_E_MEMBERNOTFOUND;
        if (Name == "IconPath") {
            result->vt = VT_BSTR;
            std::u16string Wide(Found->second.begin(), Found->second.end());
            result->bstrVal = SysAllocString(Wide.c_str());
        } else {
            result->vt = VT_I4;
            // std::stol throws on text that is no number, so a preset value other than IconPath
            // has to be numeric.
            result->lVal = std::stol(Found->second);
        }
        return S_OK;
    }
    // The lines since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> Taken;
        Taken.swap(Lines);
        return Taken;
    }

    std::vector<std::string> Lines;
    std::map<std::string, std::string> Values;

private:
    bool m_extended;
    std::vector<std::u16string> m_names;
};

