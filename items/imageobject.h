// The outside picture object, which reads an image file and hands out a
// picture of it. It is not part of the system: only these calls and the
// results relied on are fixed.
#pragma once

#include "com/com.h"

// {2F5C92A0-8609-11D3-9A2C-00A0CC33613B}
inline const CLSID CLSID_ImageObject = {0x2F5C92A0, 0x8609, 0x11D3, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};
// {2F5C92A2-8609-11D3-9A2C-00A0CC33613B}
inline const IID IID_IImageObject = {0x2F5C92A2, 0x8609, 0x11D3, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

// How a file is read: a picture of an address, a thumbnail.
constexpr LONG ImageObjectPicture = 1;
constexpr LONG ImageObjectThumbnail = 4;

struct IImageObject : public IUnknown {
    // Reads the image file in the mode; *status 0 when it holds a picture.
    virtual HRESULT LoadImageFile(BSTR path, LONG mode, LONG* status) = 0;
    // The picture read last (an IPictureDisp), referenced for the caller.
    virtual HRESULT GetPicture(IDispatch** picture) = 0;
};
