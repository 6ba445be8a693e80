// The HTML document class: a page read from a stream by the platform's one
// HTML parser (platform/browser/htmlparse.h: no network, no DTD, recovering
// from what it cannot read) and saved back as its markup. It carries only
// its persistence and a dispatch face with no members by name, which is
// what callers here hand documents around with.
#include "msxmlint.h"

#include "browser/htmlparse.h"

#include <string>

namespace {

class HtmlDocument final : public DomNoMembers<IDispatch>, public IPersistStreamInit {
public:
    HtmlDocument() { DomObjectCount++; }
    ~HtmlDocument()
    {
        if (m_doc != NULL)
            xmlFreeDoc(m_doc);
        DomObjectCount--;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        if (riid == IID_IUnknown || riid == IID_IDispatch)
            *ppv = static_cast<IDispatch*>(this);
        else if (riid == IID_IPersistStreamInit || riid == IID_IPersist)
            *ppv = static_cast<IPersistStreamInit*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }

    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = CLSID_HTMLDocument;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // The page's bytes, to the stream's end; a <meta> charset names their
    // encoding, else they are UTF-8.
    HRESULT Load(IStream* pStm) override
    {
        if (pStm == NULL)
            return E_INVALIDARG;
        std::string Bytes;
        HRESULT Hr = Dom_ReadStream(pStm, Bytes);
        if (FAILED(Hr))
            return Hr;
        return Take(HtmlParse_Document(Bytes, NULL));
    }
    // The page as UTF-8 markup.
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override
    {
        if (pStm == NULL)
            return E_INVALIDARG;
        if (m_doc == NULL)
            return S_OK;
        std::string Markup = HtmlParse_Markup((xmlNodePtr)m_doc, false);
        ULONG Written = 0;
        HRESULT Hr = pStm->Write(Markup.data(), (ULONG)Markup.size(), &Written);
        return SUCCEEDED(Hr) && Written != Markup.size() ? STG_E_MEDIUMFULL : Hr;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override { return E_NOTIMPL; }
    HRESULT InitNew() override { return Take(HtmlParse_Document(std::string(), NULL)); }

private:
    HRESULT Take(xmlDocPtr Doc)
    {
        if (Doc == NULL)
            return E_OUTOFMEMORY;
        if (m_doc != NULL)
            xmlFreeDoc(m_doc);
        m_doc = Doc;
        return S_OK;
    }

    std::atomic<ULONG> m_refs{1};
    xmlDocPtr m_doc = NULL;
};

}  // namespace

HRESULT Html_CreateDocument(REFIID Iid, void** Out)
{
    auto* Made = new (std::nothrow) HtmlDocument();
    if (Made == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = Made->QueryInterface(Iid, Out);
    Made->Release();
    return Hr;
}
