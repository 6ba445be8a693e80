// A counted reference kept in a member: replaced by taking the new one before
// the old one goes, so that replacing a reference by itself keeps it alive,
// or released with the member left empty.
#pragma once

#include <cstddef>

template <typename T> void Reference_Replace(T*& slot, T* value)
{
    if (value != NULL)
        value->AddRef();
    if (slot != NULL)
        slot->Release();
    slot = value;
}

template <typename T> void Reference_Release(T*& slot)
{
    if (slot != NULL)
        slot->Release();
    slot = NULL;
}
