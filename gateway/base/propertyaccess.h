// The bodies of an automation object's plain property accessors.
#pragma once

#include "com/com.h"

#include <string>

// Plain assignment: a raw pointer would go out without a reference of its own.
template <typename T> HRESULT ValueOut(T stored, T* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = stored;
    return S_OK;
}

template <typename T> HRESULT StoreValue(T& field, T value)
{
    field = value;
    return S_OK;
}

inline HRESULT TextOut(const std::u16string& text, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), (UINT)text.size());
    // Empty text still gives a non-NULL string, so NULL means out of memory.
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}
