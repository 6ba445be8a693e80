// How tests read back what the enumeration test double collected.
#pragma once

#include "com/com.h"

inline const IID IID_IEnumDispProbe = {0x5E1C2A4F, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x3D, 0x7E, 0x5A, 0x0B, 0x9F, 0x11}};

struct IEnumDispProbe : IUnknown {
    virtual int Count() = 0;
    // The item's name and data text, new BSTRs; E_INVALIDARG past the end.
    virtual HRESULT Item(int index, BSTR* name, BSTR* data) = 0;
};
