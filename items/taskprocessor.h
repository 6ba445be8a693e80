// The task processor plug-in that upload and download helpers create by
// the ProgID an item property names.
#pragma once

#include "com/com.h"

// {8877A809-BBCA-4CDD-9C5F-81B872BA952D}, dual.
inline const IID IID_ILvTaskProcessorExtension = {0x8877A809, 0xBBCA, 0x4CDD, {0x9C, 0x5F, 0x81, 0xB8, 0x72, 0xBA, 0x95, 0x2D}};

struct ILvTaskProcessorExtension : public IDispatch {
    // The item (its IItemObj), whether it is sent as a compound, the status:
    // 0 go on, 5 nothing to do, 7 stop without error, anything else failure.
    virtual HRESULT Init(IDispatch* LvObject, LONG UseCompoundFormat, LONG* Result) = 0;
    // Options: a VT_I4 with the processing pass.
    virtual HRESULT Run(VARIANT Options, LONG* Result) = 0;
};
