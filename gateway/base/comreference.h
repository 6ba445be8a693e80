// A counted reference kept in a member: the new one taken, then the old
// one released, so that replacing a reference by itself keeps it alive.
#pragma once

template <typename T> void Reference_Replace(T*& slot, T* value)
{
    if (value != NULL)
        value->AddRef();
    if (slot != NULL)
        slot->Release();
    slot = value;
}
