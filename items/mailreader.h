// The outside message reader, which reads a message file (".eml") into a
// message object: its header fields and its tree of parts. It is not part
// of the system; the item library relies only on these calls and on texts
// coming back as BSTRs (NULL or empty when the message has none).
#pragma once

#include "com/com.h"
#include "outside.h"

// {0D7AE922-67FE-11D4-9A2C-00A0CC33613B}
inline const IID IID_ILvMessageReader = {0x0D7AE922, 0x67FE, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};
// {5C1E0A3B-7D42-4F86-9B1D-2E6A8C4F1D07}
inline const IID IID_ILvMailMessage = {0x5C1E0A3B, 0x7D42, 0x4F86, {0x9B, 0x1D, 0x2E, 0x6A, 0x8C, 0x4F, 0x1D, 0x07}};
// {5C1E0A3C-7D42-4F86-9B1D-2E6A8C4F1D07}
inline const IID IID_ILvMailPart = {0x5C1E0A3C, 0x7D42, 0x4F86, {0x9B, 0x1D, 0x2E, 0x6A, 0x8C, 0x4F, 0x1D, 0x07}};

struct ILvMailPart;

struct ILvMailMessage : public IUnknown {
    virtual HRESULT get_Subject(BSTR* text) = 0;
    virtual HRESULT get_SenderName(BSTR* text) = 0;
    virtual HRESULT get_SenderAddress(BSTR* text) = 0;
    virtual HRESULT get_To(BSTR* text) = 0;
    virtual HRESULT get_Cc(BSTR* text) = 0;
    virtual HRESULT get_Date(BSTR* text) = 0;
    virtual HRESULT get_Importance(BSTR* text) = 0;
    // The message's content: one part, a multipart holding the others.
    virtual HRESULT get_Content(ILvMailPart** part) = 0;
};

struct ILvMailPart : public IUnknown {
    // "type/subtype" in lower case, without parameters.
    virtual HRESULT get_ContentType(BSTR* text) = 0;
    // "inline", "attachment" (lower case) or empty.
    virtual HRESULT get_Disposition(BSTR* text) = 0;
    // The name the message gives the part, as it stands there.
    virtual HRESULT get_FileName(BSTR* text) = 0;
    // The parts of a multipart; 0 for any other.
    virtual HRESULT get_PartCount(LONG* count) = 0;
    virtual HRESULT GetPart(LONG index, ILvMailPart** part) = 0;
    // The decoded content as text.
    virtual HRESULT get_Text(BSTR* text) = 0;
    // The decoded content as a new file.
    virtual HRESULT SaveTo(BSTR path) = 0;
    // The message a "message/rfc822" part holds; E_FAIL for others.
    virtual HRESULT GetMessage(ILvMailMessage** message) = 0;
};

struct ILvMessageReader : public IUnknown {
    virtual HRESULT LoadFile(BSTR path) = 0;
    virtual HRESULT Parse() = 0;
    virtual HRESULT GetMessage(ILvMailMessage** message) = 0;
};
