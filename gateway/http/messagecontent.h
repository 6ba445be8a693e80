// What a client request and a server response keep of their message in
// their content data: the header buffer and the body store with its
// medium. The content data object answers this in-process interface.
#pragma once

#include "gateway/http/contentdata.h"

class CGatewaySettings;

// In-process only; it stays out of the type library.
extern const IID IID_IMessageContent;

struct IMessageContent : public IUnknown {
    // The header buffer, made on first use (contiguous for a request).
    virtual CHttpMessageHeaderBuffer* EnsureHeaderBuffer(BOOL contiguous) = 0;
    virtual CHttpMessageHeaderBuffer* GetHeaderBuffer() = 0;
    // The body store, made on first use: a file store for the file medium
    // (a temporary file when no path is set), else a memory stream; NULL
    // when it cannot be made.
    virtual CHttpContentData* EnsureBody(BOOL external) = 0;
    virtual CHttpContentData* GetBody() = 0;
    virtual DWORD GetStorageMedium() = 0;
    // Frees the XML declaration, the header buffer and the body.
    virtual void FreeBuffers() = 0;
    virtual BOOL GetEnumerationMode() = 0;
    virtual void SetEnumerationMode(BOOL on) = 0;
    // Property replies read as link answers (on) or as properties.
    virtual void SetListMode(BOOL on) = 0;
    // The medium (and for the file medium the path) of the settings' results.
    virtual void ApplyResultMedium(CGatewaySettings* settings) = 0;
    // The item descriptor array that takes the parsed results (counted).
    virtual void AttachItemDescriptorArray(IUnknown* array) = 0;
    // The error text of the last reply parse; NULL when it had none.
    virtual const WCHAR* GetParseErrorText() = 0;
    // The lock owner's name the last Verify of a lock reply found; empty
    // when it found none.
    virtual const WCHAR* GetLockOwner() = 0;
};

// A new content data object (contentobject.cpp).
HRESULT MessageContent_Create(IMessageContent** out);
