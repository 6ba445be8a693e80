// What the ZTQ reader calls of two objects outside this library: the
// enumeration that collects a query's parameters, and the data wrapper
// that holds one of them (a name and its data).
#pragma once

#include "com/com.h"

inline const CLSID CLSID_EnumDispObject = {0x7221DA7A, 0x9EBB, 0x491A,
                                           {0xAF, 0x30, 0x06, 0x73, 0xEC, 0x61, 0x6E, 0xDA}};
// The data wrapper's class and both interfaces are this library's numbers.
inline const CLSID CLSID_DataWrapperObject = {0x5E1C2A40, 0x8B3D, 0x4F6A,
                                              {0x9C, 0x21, 0x3D, 0x7E, 0x5A, 0x0B, 0x9F, 0x11}};
inline const IID IID_IEnumDisp = {0x5E1C2A41, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x3D, 0x7E, 0x5A, 0x0B, 0x9F, 0x11}};
inline const IID IID_IDataWrapper = {0x5E1C2A42, 0x8B3D, 0x4F6A, {0x9C, 0x21, 0x3D, 0x7E, 0x5A, 0x0B, 0x9F, 0x11}};

struct IDataWrapper : IUnknown {
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT put_Data(VARIANT data) = 0;
};

struct IEnumDisp : IUnknown {
    virtual HRESULT Add(IUnknown* item) = 0;
};
