// A VARIANT holder beside LvBstr and LvComPtr.
#pragma once

#include "com/com.h"

// One VARIANT, cleared when the holder goes.
class LvVariant {
public:
    LvVariant() { VariantInit(&Value); }
    ~LvVariant() { VariantClear(&Value); }
    LvVariant(const LvVariant&) = delete;
    LvVariant& operator=(const LvVariant&) = delete;

    // The cleared VARIANT for an out-parameter that fills it.
    VARIANT* Put()
    {
        VariantClear(&Value);
        return &Value;
    }
    VARIANT* Get() { return &Value; }
    const VARIANT* Get() const { return &Value; }
    void Reset() { VariantClear(&Value); }
    // Moves the value into the caller's target, cleared first, and is left
    // empty: E_POINTER without a target, or the target's failed clear.
    HRESULT Detach(VARIANT* target)
    {
        if (target == NULL)
            return E_POINTER;
        HRESULT Hr = VariantClear(target);
        if (FAILED(Hr))
            return Hr;
        *target = Value;
        VariantInit(&Value);
        return S_OK;
    }
    // A copy into the caller's target (VariantInit'ed here first).
    HRESULT CopyTo(VARIANT* target) const
    {
        if (target == NULL)
            return E_POINTER;
        VariantInit(target);
        return VariantCopy(target, &Value);
    }

    VARIANT Value;
};

// VARIANTs that borrow their value, for arguments that stay the caller's:
// never cleared.
inline VARIANT Variant_Long(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}
inline VARIANT Variant_Text(BSTR text)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = text;
    return V;
}
inline VARIANT Variant_Object(IDispatch* object)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_DISPATCH;
    V.pdispVal = object;
    return V;
}
