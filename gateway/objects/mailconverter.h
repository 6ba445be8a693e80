// The outside mail conversion object, which writes a message file from a
// mail item's properties and attachments, or reads a message file into an
// item's properties. It is not part of the system: only these calls, their
// order, their places in the interface and the results relied on are
// fixed. The gateway and the item library reach it through the same
// dual interface.
#pragma once

#include "com/com.h"

inline constexpr WCHAR MailConverter_ProgId[] = u"LvMailMsgLib.LvMapiPropParser";
// The class the item library creates to read a message file other than
// ".eml". {342B507C-8222-4CCD-AF78-F653F9EAF760}
inline const CLSID CLSID_LvMailFileConverter = {0x342B507C, 0x8222, 0x4CCD, {0xAF, 0x78, 0xF6, 0x53, 0xF9, 0xEA, 0xF7, 0x60}};
// {29A9775F-41A8-411A-BE5F-1CC2E77CA412}
inline const IID IID_ILvMapiPropParser = {0x29A9775F, 0x41A8, 0x411A, {0xBE, 0x5F, 0x1C, 0xC2, 0xE7, 0x7C, 0xA4, 0x12}};

struct ILvMapiPropParser : public IDispatch {
    // Members of the object that this system never calls; they keep the
    // places of the ones it does.
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    // Called first, with 0; a failing HRESULT ends the conversion, and so
    // does a *status other than 0 where the caller reads it.
    virtual HRESULT Open(LONG flags, LONG* status) = 0;
    virtual HRESULT Close() = 0;
    // The message file (VT_BSTR) read into the item's properties with the
    // options (VT_I4); *status 0 when it was read.
    virtual HRESULT ReadMessageFile(VARIANT path, IDispatch* item, VARIANT options, LONG* status) = 0;
    virtual HRESULT Reserved8() = 0;
    // The mail item (its attachments attached, its MAPI properties put as
    // custom properties), the message file's path (VT_BSTR) and the flags
    // (VT_I4); *result 0 when the file was written.
    virtual HRESULT Convert(IDispatch* mailItem, VARIANT path, VARIANT flags, LONG* result) = 0;
};
