// A double of a dual interface whose callers reach it through its vtable
// alone: it answers IDispatch, but with no type information and no names.
#pragma once

#include "support/comroot.h"

template <typename I, const IID& Iid> class VtableDouble : public MyIUnknownImpl2<I, Iid> {
public:
    BOOL FindInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            return TRUE;
        }
        return MyIUnknownImpl2<I, Iid>::FindInterface(riid, out);
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count == NULL)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info != NULL)
            *info = NULL;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};
