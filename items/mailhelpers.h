// The helpers of a mail message's creation and upload: before the request
// the message's content file becomes its "body", "contentType" and "size"
// and the mail-client properties ("xp" names) are held back; after it they
// go to the new message in a request of their own, and the message is
// removed again when they cannot be stored.
#pragma once

#include "items/linkedhelpers.h"
#include "items/uploadhelper.h"

// The whole stream as UTF-8 text in a new BSTR: E_INVALIDARG for 4 GB or
// more, E_FAIL for a short read, E_OUTOFMEMORY when a buffer or the text
// cannot be had.
HRESULT LvReadUtf8StreamText(IStream* stream, BSTR* text);
// Every control character but tab, line feed and carriage return becomes
// the replacement; nothing changes for a replacement below 0x20.
void LvReplaceControlCharacters(WCHAR* text, WCHAR replacement);
// The replacement a message body's control characters get: the DWORD
// "MsgbodyCtrlCodeReplacement" of the client key's "LVCMS", read once
// (again while it reads 0); 1 when it cannot be read.
WCHAR LvMessageBodyReplacement();
// The cached replacement forgotten (tests).
void LvMessageBodyReplacement_Reset();

class CreateHelperMailMessage : public CreateHelper {
public:
    using CreateHelper::CreateHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;

private:
    LvHeldBackProps m_held;
};

class MailMessageUploadHelper : public UploadHelper {
public:
    using UploadHelper::UploadHelper;
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status) override;

private:
    LvHeldBackProps m_held;
};
