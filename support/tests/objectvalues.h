// How the tests read back what the record-list double was given.
#pragma once

#include "com/com.h"

inline const IID IID_IRecordListProbe = {0x5E1C2A4E, 0x8B3D, 0x4F6A,
                                         {0x9C, 0x21, 0x3D, 0x7E, 0x5A, 0x0B, 0x9F, 0x11}};

struct IRecordListProbe : IUnknown {
    virtual int Count() = 0;
    // A copy of the entry's field (VT_EMPTY when it was never set).
    virtual HRESULT Field(int entry, LONG index, VARIANT* value) = 0;
};
