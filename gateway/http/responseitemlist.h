// What the server response uses of its item descriptor array; the array
// class answers it.
#pragma once

#include "com/com.h"

class CGatewaySettings;

// In-process only; it stays out of the type library.
extern const IID IID_IResponseItemList;

// What the response uses of its item descriptor array.
struct IResponseItemList : public IUnknown {
    // Releases the stream and zeroes the counts; list file and medium stay.
    virtual void Reset() = 0;
    // Releases the stream, zeroes the counts and clears the list file.
    virtual void Clear() = 0;
    // The list medium and file of the settings.
    virtual void ApplySettings(CGatewaySettings* settings) = 0;
    // A stored listing loaded into the array; a gateway status.
    virtual LONG CopyToFile(const WCHAR* source) = 0;
    virtual LONG SaveStreamToFile(const WCHAR* path) = 0;
    // The length of the listing the array holds.
    virtual LONG GetListLength() = 0;
    // The items as an enumeration object, the flags a VT_I4 (or VT_I2).
    virtual HRESULT get_Enumerator(VARIANT Flags, IDispatch** value) = 0;
};
