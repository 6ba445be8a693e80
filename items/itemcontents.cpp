// The item's content as a caller sees it: a file name or a stream it holds,
// handed out as the object its MIME type calls for (a Word document, an XML
// or HTML document, a text) or as the stream.
#include "itemobj.h"
#include "streamonfile.h"

#include "msxml/msxml.h"
#include "support/dispatch.h"
#include "support/filestream.h"
#include "support/wstring.h"

#include <new>
#include <string>

namespace {

// A content copied into a caller's stream is at most this long.
constexpr ULONGLONG ContentCopyLimit = 0x7FFF0000;

HRESULT Rewind(IStream* stream)
{
    LARGE_INTEGER Zero = {};
    return stream->Seek(Zero, STREAM_SEEK_SET, NULL);
}

// The document of the class loaded from the stream, as IDispatch.
HRESULT LoadDocument(REFCLSID type, IStream* content, IDispatch** out)
{
    IPersistStreamInit* Persist = NULL;
    HRESULT Hr = CoCreateInstance(type, NULL, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit, (void**)&Persist);
    if (FAILED(Hr))
        return Hr;
    if (SUCCEEDED(Hr = Rewind(content)) && SUCCEEDED(Hr = Persist->Load(content)))
        Hr = Persist->QueryInterface(IID_IDispatch, (void**)out);
    Persist->Release();
    return Hr;
}

// The file in a running or new Word application's documents.
HRESULT OpenInWord(const WCHAR* file, IDispatch** out)
{
    IDispatch* Word = NULL;
    HRESULT Hr = Dispatch_GetObject(u"Word.Application", &Word, 0);
    if (FAILED(Hr))
        return Hr;
    VARIANT Documents, Opened, Name;
    VariantInit(&Documents);
    VariantInit(&Opened);
    Name.vt = VT_BSTR;
    Name.bstrVal = SysAllocString(file);
    Hr = Dispatch_GetProperty(Word, u"Documents", VT_DISPATCH, &Documents);
    if (Hr == S_OK)
        Hr = Dispatch_CallByName(Documents.pdispVal, u"Open", DISPATCH_METHOD, {Name}, &Opened);
    else if (SUCCEEDED(Hr))
        Hr = E_FAIL;
    if (SUCCEEDED(Hr) && Opened.vt == VT_DISPATCH && Opened.pdispVal != NULL) {
        *out = Opened.pdispVal;
        VariantInit(&Opened);
    } else if (SUCCEEDED(Hr)) {
        Hr = E_FAIL;
    }
    VariantClear(&Name);
    VariantClear(&Opened);
    VariantClear(&Documents);
    Word->Release();
    return Hr;
}

// An XML DOM or HTML document saved into a new memory stream.
HRESULT SaveDocument(IDispatch* document, IStream** out)
{
    IXMLDOMDocument* Xml = NULL;
    IPersistStreamInit* Persist = NULL;
    if (SUCCEEDED(document->QueryInterface(IID_IXMLDOMDocument, (void**)&Xml)))
        Xml->Release();
    IPersist* Kind = NULL;
    CLSID Class = {};
    bool Html = SUCCEEDED(document->QueryInterface(IID_IPersist, (void**)&Kind)) && SUCCEEDED(Kind->GetClassID(&Class)) &&
                Class == CLSID_HTMLDocument;
    if (Kind != NULL)
        Kind->Release();
    if ((Xml == NULL && !Html) || FAILED(document->QueryInterface(IID_IPersistStreamInit, (void**)&Persist)))
        return E_NOTIMPL;
    IStream* Stream = NULL;
    HRESULT Hr = CreateStreamOnHGlobal(NULL, TRUE, &Stream);
    if (FAILED(Hr)) {
        Persist->Release();
        return E_FAIL;
    }
    if (SUCCEEDED(Hr = Persist->Save(Stream, FALSE)))
        Hr = Rewind(Stream);
    Persist->Release();
    if (FAILED(Hr)) {
        Stream->Release();
        return Hr;
    }
    *out = Stream;
    return S_OK;
}

}  // namespace

HRESULT CItemObj::OpenContent(IStream** stream, std::u16string& file)
{
    *stream = NULL;
    file.clear();
    WString Local;
    GetStringProp(this, ItemPropName, Local);
    if (!Local.IsEmpty())
        file = Local.GetText();
    IStream* Held = NULL;
    if (m_contentsObject != NULL && SUCCEEDED(m_contentsObject->QueryInterface(IID_IStream, (void**)&Held))) {
        HRESULT Hr = Rewind(Held);
        if (FAILED(Hr)) {
            Held->Release();
            return Hr;
        }
        *stream = Held;
        return S_OK;
    }
    if (file.empty() && !m_contentsPath.IsEmpty())
        file = m_contentsPath.Get();
    if (file.empty())
        return E_FAIL;
    auto* File = new (std::nothrow) items::CStreamOnFile();
    if (File == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = File->Open(file.c_str(), items::StreamFileRead);
    if (FAILED(Hr)) {
        File->Release();
        return Hr;
    }
    *stream = File;
    return S_OK;
}

HRESULT CItemObj::get_Contents(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    IStream* Content = NULL;
    std::u16string File;
    HRESULT Hr = OpenContent(&Content, File);
    if (FAILED(Hr))
        return Hr;
    if (pVal->vt == VT_UNKNOWN && pVal->punkVal != NULL) {
        IStream* Target = NULL;
        if (SUCCEEDED(Hr = pVal->punkVal->QueryInterface(IID_IStream, (void**)&Target))) {
            ULARGE_INTEGER Limit, Read = {}, Written = {};
            Limit.QuadPart = ContentCopyLimit;
            Hr = Content->CopyTo(Target, Limit, &Read, &Written);
            Target->Release();
        }
        Content->Release();
        return Hr;
    }
    if (pVal->vt == VT_UNKNOWN) {
        pVal->punkVal = Content;
        return S_OK;
    }
    if (pVal->vt != VT_EMPTY) {
        Content->Release();
        return Hr;
    }
    BSTR Type = NULL;
    std::u16string Mime;
    if (SUCCEEDED(get_MimeType(&Type)) && Type != NULL)
        Mime.assign(Type, SysStringLen(Type) < 128 ? SysStringLen(Type) : 128);
    SysFreeString(Type);
    IDispatch* Document = NULL;
    HRESULT Road = E_FAIL;
    if (Mime == u"application/msword" && !File.empty())
        Road = OpenInWord(File.c_str(), &Document);
    else if (Mime == u"text/xml")
        Road = LoadDocument(CLSID_DOMDocument, Content, &Document);
    else if (Mime == u"text/html")
        Road = LoadDocument(CLSID_HTMLDocument, Content, &Document);
    if (SUCCEEDED(Road) && Document != NULL) {
        pVal->vt = VT_DISPATCH;
        pVal->pdispVal = Document;
        Content->Release();
        return S_OK;
    }
    if (Mime.compare(0, 5, u"text/") == 0 && Mime != u"text/xml" && Mime != u"text/html") {
        WString Text;
        if (SUCCEEDED(Text.ReadTextStream(Content)) && SUCCEEDED(Text.ToBstr(&pVal->bstrVal))) {
            pVal->vt = VT_BSTR;
            Content->Release();
            return S_OK;
        }
    }
    // Every other road, and each that failed, ends with the stream.
    Rewind(Content);
    pVal->vt = VT_UNKNOWN;
    pVal->punkVal = Content;
    return S_OK;
}

HRESULT CItemObj::put_Contents(VARIANT newVal)
{
    auto Replace = [this](IUnknown* content) {
        if (m_contentsObject != NULL)
            m_contentsObject->Release();
        m_contentsObject = content;
    };
    switch (newVal.vt) {
    case VT_BSTR:
        if (!m_contentsPath.Assign(newVal.bstrVal))
            return E_OUTOFMEMORY;
        Replace(NULL);
        return S_OK;
    case VT_UNKNOWN: {
        IStream* Stream = NULL;
        if (newVal.punkVal == NULL)
            return E_NOTIMPL;
        HRESULT Hr = newVal.punkVal->QueryInterface(IID_IStream, (void**)&Stream);
        if (FAILED(Hr))
            return Hr;
        Replace(Stream);
        return S_OK;
    }
    case VT_DISPATCH: {
        IStream* Saved = NULL;
        if (newVal.pdispVal == NULL)
            return E_NOTIMPL;
        HRESULT Hr = SaveDocument(newVal.pdispVal, &Saved);
        if (FAILED(Hr))
            return Hr;
        Replace(Saved);
        return S_OK;
    }
    case VT_EMPTY:
        m_contentsPath.Clear();
        Replace(NULL);
        // The related items let go of theirs too; the answer says that
        // no content was set.
        for (CItemObj* Related : {m_compoundContainer, m_viewItem, m_referrerItem})
            if (Related != NULL)
                Related->put_Contents(newVal);
        return E_NOTIMPL;
    default:
        return E_INVALIDARG;
    }
}
