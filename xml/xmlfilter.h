// The XML filter object: callers hand it a server reply (a global block or
// a stream, with the server's version and address), ask for one parse and
// take the results: counts, the container, the parents, the output records.
#pragma once

#include "xml/itemrefs.h"
#include "xml/xmlentity.h"

#include "support/classfactory.h"

class CItemProps;
class CXmlParser;

class CXmlFilter : public MyIUnknownImpl<ILvOstraXmlEntity3> {
public:
    CXmlFilter() = default;
    ~CXmlFilter() override;

    BOOL FindInterface(REFIID riid, void** out) override;

    LONG ConvertHtmlText(const WCHAR* text, HGLOBAL* out, DWORD flags) override;
    LONG ReservedMethod(DWORD first, DWORD second) override { return 17; }
    LONG DetachOutput(HGLOBAL* out, DWORD* length) override;
    LONG SaveOutputToFile(const WCHAR* path, DWORD* length) override;
    LONG Parse(LONG kind, DWORD flags) override;
    LONG ParseSpecialReply(LONG kind, DWORD handle, DWORD type, DWORD* outHandle) override;
    LONG ConvertToLvxInfo(ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) override;
    DWORD GetItemCount() override { return m_itemCount; }
    DWORD GetParentType() override { return m_containerType; }
    DWORD GetParentHandle() override { return m_containerHandle; }
    DWORD GetFirstParentHandle() override;
    HGLOBAL GetLockInfo() override { return m_lockInfo; }
    HRESULT SetCallback(IUnknown* converter) override;
    LONG SetInputBuffer(HGLOBAL block, DWORD length, DWORD serverVersion, const WCHAR* serverAddress) override;
    DWORD GetFirstParentType() override;
    const WCHAR* GetSourceName() override { return m_serverAddress; }
    LONG SetInputStream(IStream* stream, DWORD serverVersion, const WCHAR* serverAddress) override;
    LONG DetachOutputStream(IStream** out) override;
    LONG GetErrorText(BSTR* text) override;
    LONG ParseToLvxInfo(ULONG_PTR r1, ULONG_PTR r2, HGLOBAL* r3) override;
    LONG SetParentContext(DWORD type, DWORD handle) override;
    LONG SetParentHandles(LONG count, const DWORD* types, const DWORD* handles) override;
    LONG ConvertToLvxInfoList(ULONG_PTR q1, ULONG_PTR q2, ULONG_PTR q3, ULONG_PTR q4, ULONG_PTR q5) override;
    HRESULT GetResultEnumerator(DWORD ignored, IDispatch** out) override;
    LONG ConvertToLvxInfoEx(ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, ULONG_PTR p5) override;
    LONG ConvertToLvxInfoListEx(ULONG_PTR q1, ULONG_PTR q2, ULONG_PTR q3, ULONG_PTR q4, ULONG_PTR q5,
                                ULONG_PTR q6) override;

    // The pairs SetParentHandles gave; the upload reader's renditions take
    // the first as their parent.
    const LvxItemHandles& ParentHandles() const { return m_parentHandles; }

private:
    bool InputPresent() const { return m_inputStream != NULL || (m_inputBlock != NULL && m_inputLength != 0); }
    void ClearInput();
    void ClearResult();
    // Stores a copy of the address (NULL keeps the old one): 0, or 1.
    LONG CopyAddress(const WCHAR* address);
    LONG RunParser(CXmlParser& parser);
    // Parse kind 12: the input record rendered as a multistatus document.
    LONG RenderItem(DWORD flags);
    DWORD LoadInput(CXmlParser& parser);
    DWORD LoadMailReply(CXmlParser& parser);
    LONG ParseDefinitions(LONG count, const WCHAR* const* names, HGLOBAL* record);
    void TakeResults(const CXmlParser& parser);
    void DropResults(const CXmlParser& parser);
    LONG CheckItem(DWORD handle, DWORD type, DWORD* outHandle);
    // A property reply read into the model, the results taken from the
    // reader; on failure its error text is kept when asked. A broken mail
    // reply is repaired when asked.
    DWORD ReadProperties(CXmlParser& reader, CItemProps& model, bool keepError, bool repairMail = false);
    LONG ConvertMatched(DWORD options, LONG count, const WCHAR* const* names, HGLOBAL* values, HGLOBAL* labels,
                        DWORD* flags, bool repairMail);

    LvxItemHandles m_resultHandles;
    LvxItemHandles m_parentHandles;
    IUnknown* m_converter = NULL;
    IStream* m_inputStream = NULL;
    IStream* m_outputStream = NULL;
    HGLOBAL m_inputBlock = NULL;
    HGLOBAL m_outputBlock = NULL;
    DWORD m_inputLength = 0;
    DWORD m_outputLength = 0;
    DWORD m_itemCount = 0;
    DWORD m_containerType = 0;
    DWORD m_containerHandle = 0;
    WCHAR* m_serverAddress = NULL;
    HGLOBAL m_lockInfo = NULL;
    BSTR m_errorText = NULL;
    DWORD m_serverVersion = 0;
    IUnknown* m_enumerator = NULL;
};
