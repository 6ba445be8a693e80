// The outside mail conversion object, which writes a message file from a
// mail item's properties and attachments. It is not part of the system:
// only these calls, their order and the results relied on are fixed.
#pragma once

#include "com/com.h"

inline constexpr WCHAR MailConverter_ProgId[] = u"LvMailMsgLib.LvMapiPropParser";
// {29A9775F-41A8-411A-BE5F-1CC2E77CA412}
inline const IID IID_ILvMapiPropParser = {0x29A9775F, 0x41A8, 0x411A, {0xBE, 0x5F, 0x1C, 0xC2, 0xE7, 0x7C, 0xA4, 0x12}};

struct ILvMapiPropParser : public IUnknown {
    // Called first, with 0; a failure ends the conversion.
    virtual HRESULT Open(LONG flags) = 0;
    // The mail item (its attachments attached, its MAPI properties put as
    // custom properties), the message file's path (VT_BSTR) and the flags
    // (VT_I4); *result 0 when the file was written.
    virtual HRESULT Convert(IDispatch* mailItem, VARIANT path, VARIANT flags, LONG* result) = 0;
    virtual HRESULT Close() = 0;
};
