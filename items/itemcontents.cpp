// The item's content as a caller sees it: a file name or a stream it holds,
// handed out as the object its MIME type calls for (a Word document, an XML
// or HTML document, a text) or as the stream.
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/memorystreamonfile.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/filestream.h"
#include "support/variantholder.h"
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
    LvComPtr<IPersistStreamInit> Persist;
    LV_RETURN_IF_FAILED(CoCreateInstance(type, NULL, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit, Persist.PutVoid()));
    // The content may have been read already, and Load starts at the current position.
    LV_RETURN_IF_FAILED(Rewind(content));
    LV_RETURN_IF_FAILED(Persist->Load(content));
    return Persist->QueryInterface(IID_IDispatch, (void**)out);
}

// The file in a running or new Word application's documents.
HRESULT OpenInWord(const WCHAR* file, IDispatch** out)
{
    LvComPtr<IDispatch> Word;
    LV_RETURN_IF_FAILED(Dispatch_GetObject(u"Word.Application", Word.Put(), 0));
    LvVariant Documents, Opened, Name;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(file);
    HRESULT Hr = Dispatch_GetProperty(Word.Get(), u"Documents", VT_DISPATCH, Documents.Put());
    // Only S_OK says that pdispVal holds the collection; another success code is turned into
    // E_FAIL so that Open is not called on nothing.
    if (Hr == S_OK)
        Hr = Dispatch_CallByName(Documents.Value.pdispVal, u"Open", DISPATCH_METHOD, {Name.Value}, Opened.Put());
    else if (SUCCEEDED(Hr))
        Hr = E_FAIL;
    if (SUCCEEDED(Hr) && Opened.Value.vt == VT_DISPATCH && Opened.Value.pdispVal != NULL) {
        *out = Opened.Value.pdispVal;
        // The reference has moved to *out. Emptying the variant without clearing it keeps its
        // destructor from releasing the document a second time.
        VariantInit(&Opened.Value);
    } else if (SUCCEEDED(Hr)) {
        Hr = E_FAIL;
    }
    return Hr;
}

// An XML DOM or HTML document saved into a new memory stream.
HRESULT SaveDocument(IDispatch* document, IStream** out)
{
    LvComPtr<IXMLDOMDocument> Xml;
    LvComPtr<IPersist> Kind;
    LvComPtr<IPersistStreamInit> Persist;
    document->QueryInterface(IID_IXMLDOMDocument, Xml.PutVoid());
    CLSID Class = {};
    // An XML document is known by its interface, an HTML one by its class id. Other objects get
    // E_NOTIMPL, which put_Contents returns while keeping the content it had.
    bool Html = SUCCEEDED(document->QueryInterface(IID_IPersist, Kind.PutVoid())) && SUCCEEDED(Kind->GetClassID(&Class)) &&
                Class == CLSID_HTMLDocument;
    if ((!Xml && !Html) || FAILED(document->QueryInterface(IID_IPersistStreamInit, Persist.PutVoid())))
        return E_NOTIMPL;
    LvComPtr<IStream> Stream;
    LV_RETURN_HR_IF(E_FAIL, FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put())));
    LV_RETURN_IF_FAILED(Persist->Save(Stream.Get(), FALSE));
    // Save leaves the position at the end, and a reader of the new stream would find nothing
    // there.
    LV_RETURN_IF_FAILED(Rewind(Stream.Get()));
    *out = Stream.Detach();
    return S_OK;
}

}  // namespace

// A held stream comes first, then the local file, then m_contentsPath. With a held stream the file
// is the local name or empty, and m_contentsPath is not consulted; get_Contents then cannot take
// the Word road, which needs a file.
HRESULT CItemObj::OpenContent(IStream** stream, std::u16string& file)
{
    *stream = NULL;
    file.clear();
    WString Local;
    GetStringProp(this, ItemPropName, Local);
    if (!Local.IsEmpty())
        file = Local.GetText();
    LvComPtr<IStream> Held;
    if (m_contentsObject != NULL && SUCCEEDED(m_contentsObject->QueryInterface(IID_IStream, Held.PutVoid()))) {
        // The caller receives the held object itself and not a copy, so both share one position;
        // hence the rewind on each opening.
        LV_RETURN_IF_FAILED(Rewind(Held.Get()));
        *stream = Held.Detach();
        return S_OK;
    }
    if (file.empty() && !m_contentsPath.IsEmpty())
        file = m_contentsPath.Get();
    if (file.empty())
        return E_FAIL;
    LvComPtr<items::CMemoryStreamOnFile> File;
    File.Attach(new (std::nothrow) items::CMemoryStreamOnFile());
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, File.Get());
    LV_RETURN_IF_FAILED(File->Open(file.c_str(), items::StreamFileRead));
    *stream = File.Detach();
    return S_OK;
}

// What the caller puts into the variant chooses the answer: a stream there is filled, VT_UNKNOWN
// with NULL asks for the stream itself, and VT_EMPTY lets the MIME type decide between document,
// text and stream.
HRESULT CItemObj::get_Contents(VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    LvComPtr<IStream> Content;
    std::u16string File;
    HRESULT Hr = OpenContent(Content.Put(), File);
    LV_RETURN_IF_FAILED(Hr);
    if (pVal->vt == VT_UNKNOWN && pVal->punkVal != NULL) {
        LvComPtr<IStream> Target;
        // An object that is no stream gives its QueryInterface failure back, and nothing is
        // copied.
        if (SUCCEEDED(Hr = pVal->punkVal->QueryInterface(IID_IStream, Target.PutVoid()))) {
            ULARGE_INTEGER Limit, Read = {}, Written = {};
            Limit.QuadPart = ContentCopyLimit;
            Hr = Content->CopyTo(Target.Get(), Limit, &Read, &Written);
        }
        return Hr;
    }
    if (pVal->vt == VT_UNKNOWN) {
        pVal->punkVal = Content.Detach();
        return S_OK;
    }
    if (pVal->vt != VT_EMPTY)
        return Hr;
    std::u16string Mime;
    {
        LvBstr Type;
        // At most 128 characters are taken; a missing MIME type leaves the text empty, which
        // matches none of the roads below and ends with the stream.
        if (SUCCEEDED(get_MimeType(Type.Put())) && Type.Get() != NULL)
            Mime.assign(Type.Get(), SysStringLen(Type.Get()) < 128 ? SysStringLen(Type.Get()) : 128);
    }
    LvComPtr<IDispatch> Document;
    HRESULT Road = E_FAIL;
    // Word opens by file name, so it reads the file and not Content.
    if (Mime == u"application/msword" && !File.empty())
        Road = OpenInWord(File.c_str(), Document.Put());
    else if (Mime == u"text/xml")
        Road = LoadDocument(CLSID_DOMDocument, Content.Get(), Document.Put());
    else if (Mime == u"text/html")
        Road = LoadDocument(CLSID_HTMLDocument, Content.Get(), Document.Put());
    if (SUCCEEDED(Road) && Document) {
        pVal->vt = VT_DISPATCH;
        pVal->pdispVal = Document.Detach();
        return S_OK;
    }
    // XML and HTML are left out because their documents were tried above: if that failed, the
    // caller gets the stream and not a plain string. A MIME type shorter than five characters
    // compares unequal.
    if (Mime.compare(0, 5, u"text/") == 0 && Mime != u"text/xml" && Mime != u"text/html") {
        WString Text;
        if (SUCCEEDED(Text.ReadTextStream(Content.Get())) && SUCCEEDED(Text.ToBstr(&pVal->bstrVal))) {
            // Set only after the string exists, so a failed conversion leaves the variant empty
            // for the stream below.
            pVal->vt = VT_BSTR;
            return S_OK;
        }
    }
    // Every other road, and each that failed, ends with the stream.
    Rewind(Content.Get());
    // The reference goes to the caller together with the type.
    pVal->vt = VT_UNKNOWN;
    pVal->punkVal = Content.Detach();
    return S_OK;
}

HRESULT CItemObj::put_Contents(VARIANT newVal)
{
    // Takes over the reference it is given and releases the one before; NULL just drops the
    // content.
    auto Replace = [this](IUnknown* content) {
        if (m_contentsObject != NULL)
            m_contentsObject->Release();
        m_contentsObject = content;
    };
    switch (newVal.vt) {
    case VT_BSTR:
        // The path is assigned first, so running out of memory leaves the old stream in place.
        if (!m_contentsPath.Assign(newVal.bstrVal))
            return E_OUTOFMEMORY;
        // OpenContent prefers a held stream to the path, so an old stream left here would hide the
        // new file.
        Replace(NULL);
        return S_OK;
    case VT_UNKNOWN: {
        IStream* Stream = NULL;
        if (newVal.punkVal == NULL)
            return E_NOTIMPL;
        HRESULT Hr = newVal.punkVal->QueryInterface(IID_IStream, (void**)&Stream);
        if (FAILED(Hr))
            return Hr;
        // QueryInterface added the reference that the member now keeps.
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
