// A VARIANT of its own, cleared (its BSTR freed, its interface released,
// its array destroyed) when the holder goes.
#pragma once

#include "com/com.h"

class LvVariant {
public:
    LvVariant() noexcept { VariantInit(&V); }
    LvVariant(const LvVariant&) = delete;
    LvVariant& operator=(const LvVariant&) = delete;
    ~LvVariant() { VariantClear(&V); }

    // The cleared VARIANT for an out-parameter that fills it.
    VARIANT* Put() noexcept
    {
        VariantClear(&V);
        return &V;
    }
    VARIANT* Get() noexcept { return &V; }
    const VARIANT* Get() const noexcept { return &V; }
    void Reset() noexcept { VariantClear(&V); }
    // Hands the value to the caller's out-parameter, leaving this one empty:
    // E_POINTER without one.
    HRESULT Detach(VARIANT* out) noexcept
    {
        if (out == NULL)
            return E_POINTER;
        *out = V;
        VariantInit(&V);
        return S_OK;
    }
    // A copy into the caller's out-parameter (VariantInit'ed by the caller
    // or empty).
    HRESULT CopyTo(VARIANT* out) const noexcept
    {
        if (out == NULL)
            return E_POINTER;
        VariantInit(out);
        return VariantCopy(out, &V);
    }

    VARIANT V;
};
