// The outside logon dialog object: asked to show its dialog, it fills the
// access data's user name, password and related values when the user
// confirms (S_OK).
#pragma once

#include "com/com.h"
#include "outside.h"

class CGatewaySettings;
class CLVAccessData;

inline const IID IID_ILoginDialogObject = {0x1598F820, 0xF847, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

struct ILoginDialogObject : public IUnknown {
    virtual HRESULT Show(CGatewaySettings* settings, CLVAccessData* accessData, LONG* status) = 0;
};
