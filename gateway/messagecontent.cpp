/*
 * Keeps the header buffer and the body of an HTTP message, with the choice of a file or a stream
 * for the body. Both are created on first demand, and the body is built on the header buffer, so
 * the header comes first and is deleted last. ApplyResultMedium has to run before EnsureBody to
 * have an effect, and again after FreeBuffers, which forgets the choice.
 */
#include "messagecontent.h"
#include "gatewaysettings.h"

#include "support/comroot.h"

#include <new>

// {B64E98B0-2AAD-11D4-9A2C-00A0CC33613B}
const IID IID_IMessageContent = {0xB64E98B0, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

namespace {

class CMessageContent : public MyIUnknownImpl2<IMessageContent, IID_IMessageContent> {
public:
    ~CMessageContent() override
    {
        FreeBuffers();
        if (m_array != NULL)
            m_array->Release();
    }

    // The first call fixes the kind of buffer; a later call gets the same one, whatever it passes.
    // NULL means that memory ran out.
    CHttpMessageHeaderBuffer* EnsureHeaderBuffer(BOOL contiguous) override
    {
        if (m_header == NULL)
            m_header = contiguous ? new (std::nothrow) CHttpMessageHeaderBufferContiguous
                                  : new (std::nothrow) CHttpMessageHeaderBuffer;
        return m_header;
    }
    CHttpMessageHeaderBuffer* GetHeaderBuffer() override { return m_header; }

    CHttpContentData* EnsureBody(BOOL external) override
    {
        // This also covers failure: without a header buffer m_body is still NULL.
        if (m_body != NULL || EnsureHeaderBuffer(FALSE) == NULL)
            return m_body;
        if (m_medium == STGMEDIUM_FILE) {
            if (m_path.empty() && !NewTemporaryPath())
                return NULL;
            m_body = new (std::nothrow) CHttpContentDataFile(m_header, external, (const WCHAR*)m_path.c_str());
        } else {
            m_body = new (std::nothrow) CHttpContentDataStream(m_header, external);
            // An undecided medium is settled as a stream here, so GetStorageMedium reports what is
            // in use.
            m_medium = STGMEDIUM_STREAM;
        }
        return m_body;
    }
    CHttpContentData* GetBody() override { return m_body; }
    DWORD GetStorageMedium() override { return m_medium; }

    void FreeBuffers() override
    {
        delete m_body;
        m_body = NULL;
        m_medium = STGMEDIUM_UNKNOWN;
        m_path.clear();
        delete m_header;
        m_header = NULL;
    }
    BOOL GetEnumerationMode() override { return m_enumerationMode; }
    void SetEnumerationMode(BOOL on) override { m_enumerationMode = on; }

    void ApplyResultMedium(CGatewaySettings* settings) override
    {
        m_medium = settings->GetResultStorageMedium();
        // A path left empty makes EnsureBody pick a temporary file.
        if (m_medium == STGMEDIUM_FILE)
            m_path = settings->ResultFile.IsEmpty() ? u"" : (const char16_t*)settings->ResultFile.GetText();
    }

    void AttachItemDescriptorArray(IUnknown* array) override
    {
        // The new array is referenced before the old one is released, so attaching the same array
        // again cannot destroy it. NULL just detaches.
        if (array != NULL)
            array->AddRef();
        if (m_array != NULL)
            m_array->Release();
        m_array = array;
    }

private:
    BOOL NewTemporaryPath()
    {
        WCHAR Folder[MAX_PATH];
        WCHAR Name[MAX_PATH];
        // Given 0, GetTempFileNameW finds an unused name and creates an empty file under it, which
        // keeps the name taken.
        if (GetTempPathW(MAX_PATH, Folder) == 0 || GetTempFileNameW(Folder, u"lvx", 0, Name) == 0)
            return FALSE;
        m_path = Name;
        return TRUE;
    }

    CHttpMessageHeaderBuffer* m_header = NULL;
    CHttpContentData* m_body = NULL;
    DWORD m_medium = STGMEDIUM_UNKNOWN;
    std::u16string m_path;
    BOOL m_enumerationMode = FALSE;
    IUnknown* m_array = NULL;
};

}  // namespace

HRESULT MessageContent_Create(IMessageContent** out)
{
    *out = new (std::nothrow) CMessageContent;
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}
