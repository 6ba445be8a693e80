// The item as an XML document and back, both through the XML library's
// filter object, and the raw result a saved query left on the item.
#include "items/enumobj.h"
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/taskcontrol.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"
#include "xml/xmlentity.h"

#include <string>

namespace {

// Filter kinds and flags.
constexpr LONG RenderItemKind = 12;
constexpr DWORD RenderFlags = 0x1010;
// Or'ed into the render flags by get_XMLDOM unless the task settings ask for the client properties
// to be left out.
constexpr DWORD RenderKeepsClientProps = 0x2;

// The server's address and version when a Server object is bound; empty
// and 0 otherwise.
void ServerContext(CItemObj* item, BSTR* address, DWORD* version)
{
    *address = NULL;
    *version = 0;
    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    // An item without a usable Server object is no error here: the callers pass the NULL address
    // and version 0 on to the filter.
    if (FAILED(GetServerMap(item, Server.Put(), &Error)) || !Server)
        return;
    LvVariant Value;
    if (Dispatch_GetProperty(Server.Get(), u"LumavaultAddress", VT_BSTR, Value.Put()) == S_OK) {
        *address = Value.Get()->bstrVal;
        // VariantInit forgets the string without freeing it. *address holds the same pointer by
        // now, so clearing the variant instead would leave the caller with freed memory.
        VariantInit(Value.Get());
    }
    if (Dispatch_GetProperty(Server.Get(), u"Version", VT_I4, Value.Put()) == S_OK)
        *version = (DWORD)Value.Get()->lVal;
}

// Of the settings text: the value after key, up to the next ";" or the end.
bool Setting(const std::u16string& text, const std::u16string& key, std::u16string& value)
{
    // The key is given with its "=". In "wrap=row;type=text" the key "wrap=" is found at 0, the
    // value starts at 5, the ";" is at 8, and the result is "row". A missing key leaves value as
    // it was, so a caller can preset a default.
    size_t At = text.find(key);
    if (At == std::u16string::npos)
        return false;
    At += key.size();
    size_t End = text.find(u';', At);
    value = text.substr(At, End == std::u16string::npos ? std::u16string::npos : End - At);
    return true;
}

HRESULT NewDocument(IXMLDOMDocument** document)
{
    return CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, (void**)document);
}

}  // namespace

// A list as a document: a new, empty one.
HRESULT CEnumObj::get_XMLDOM(IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    // IXMLDOMDocument derives from IDispatch, so the pointer stored through this cast can be used
    // as the IDispatch the caller expects.
    return NewDocument((IXMLDOMDocument**)pVal);
}

bool CItemObj::KeepsClientProps() const
{
    // An item without task settings keeps its client properties; only a settings object with the
    // flag set turns them off.
    auto* Settings = static_cast<CTaskControlSettings*>(static_cast<ITaskControlSettings*>(m_taskControlSettings));
    return Settings == NULL || Settings->m_dontKeepClientPropsInXmlDom == 0;
}

void CItemObj::ParentContext(DWORD* type, DWORD* handle)
{
    // Both values fall back to 0: the type when the parent type can't be had, the handle by being
    // preset before the record is read.
    LONG Type = 0;
    *type = SUCCEEDED(get_ParentTypeNum(&Type)) ? (DWORD)Type : 0;
    *handle = 0;
    LvxBlockReader Reader(m_infoBlock);
    Reader.U32(LvxAtFirstParent, *handle);
}

// The record goes through three forms: a copy of the info block, the XML stream the filter renders
// from it, and a DOM document that loads this stream. The item's own record is not changed.
HRESULT CItemObj::get_XMLDOM(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LV_RETURN_HR_IF(E_UNEXPECTED, m_infoBlock == NULL);
    LvComPtr<ILvOstraXmlEntity3> Filter;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_CXmlFilter, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3, Filter.PutVoid()));
    LvBstr Address;
    DWORD Version = 0, ParentType = 0, ParentHandle = 0;
    ServerContext(this, Address.Put(), &Version);
    ParentContext(&ParentType, &ParentHandle);
    // The filter reads a copy without the password.
    BYTE* Outgoing = NULL;
    LvComPtr<IStream> Rendered;
    HRESULT Hr = LvxInfo_Copy(m_infoBlock, &Outgoing);
    if (SUCCEEDED(Hr)) {
        // The property is removed before the size is taken, since the size handed to the filter
        // has to describe the block as it is then.
        LvxInfo_RemoveProp(&Outgoing, ItemPropUserPassword);
        // The calls depend on their order: input, parent context, parse, then the finished stream.
        // The first answer other than 0 skips the rest, and whichever call it was, the caller sees
        // E_FAIL.
        Hr = Filter->SetInputBuffer(Outgoing, LvxInfoBlock_Size(Outgoing), Version, Address.Get()) != 0 ||
                     Filter->SetParentContext(ParentType, ParentHandle) != 0 ||
                     Filter->Parse(RenderItemKind, RenderFlags | (KeepsClientProps() ? RenderKeepsClientProps : 0)) != 0 ||
                     Filter->DetachOutputStream(Rendered.Put()) != 0 || !Rendered
                 ? E_FAIL
                 : S_OK;
    }
    // The filter was handed pointers to the copy and to the address, so it is released before
    // either of them is freed.
    Filter.Reset();
    if (Outgoing != NULL)
        GlobalFree(Outgoing);
    Address.Reset();
    LV_RETURN_IF_FAILED(Hr);
    LvComPtr<IXMLDOMDocument> Document;
    LvComPtr<IPersistStream> Persist;
    LARGE_INTEGER Zero = {};
    // Load reads from the stream's current position, hence the rewind before it. Each step runs
    // only if the one before succeeded, and Hr keeps the first failure.
    if (SUCCEEDED(Hr = NewDocument(Document.Put())) &&
        SUCCEEDED(Hr = Document->QueryInterface(IID_IPersistStream, Persist.PutVoid())) &&
        SUCCEEDED(Hr = Rendered->Seek(Zero, STREAM_SEEK_SET, NULL)) && SUCCEEDED(Hr = Persist->Load(Rendered.Get())))
        Hr = Document->QueryInterface(IID_IDispatch, (void**)pVal);
    return Hr;
}

// The reverse way: the document is read through its IStream, the filter parses it into a new info
// block, and that block replaces the whole record instead of being merged into it. An object that
// offers no IStream is turned away with the error of QueryInterface.
HRESULT CItemObj::put_XMLDOM(IDispatch* newVal)
{
    if (newVal == NULL)
        return E_INVALIDARG;
    LvComPtr<IStream> Stream;
    LV_RETURN_IF_FAILED(newVal->QueryInterface(IID_IStream, Stream.PutVoid()));
    LvComPtr<ILvOstraXmlEntity3> Filter;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_CXmlFilter, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3, Filter.PutVoid()));
    LvBstr Address;
    DWORD Version = 0, ParentType = 0, ParentHandle = 0;
    ServerContext(this, Address.Put(), &Version);
    ParentContext(&ParentType, &ParentHandle);
    HGLOBAL Parsed = NULL;
    LARGE_INTEGER Zero = {};
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    HRESULT Hr = Filter->SetInputStream(Stream.Get(), Version, Address.Get()) != 0 ||
                         Filter->SetParentContext(ParentType, ParentHandle) != 0 ||
                         Filter->ParseToLvxInfo(0, 0, &Parsed) != 0 || Parsed == NULL
                     ? E_FAIL
                     : S_OK;
    Filter.Reset();
    Stream.Reset();
    Address.Reset();
    if (FAILED(Hr)) {
        // A failed call can still have produced a block. It is freed here, and the item keeps its
        // old record.
        if (Parsed != NULL)
            GlobalFree(Parsed);
        return Hr;
    }
    // The old record goes only once the new one is there.
    if (m_infoBlock != NULL)
        GlobalFree(m_infoBlock);
    // The item owns the new block from here on and frees it with GlobalFree at the next
    // replacement. Using the handle as a pointer relies on fixed global memory. Pointers into the
    // old record are no longer valid.
    m_infoBlock = (BYTE*)Parsed;
    return S_OK;
}

HRESULT CItemObj::get_QueryResult(VARIANT Params, VARIANT* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    VariantInit(pVal);
    const WCHAR* Stored = NULL;
    if (m_infoBlock == NULL || LvxInfo_GetString(m_infoBlock, u"ZTQQuery Result", &Stored) != S_OK || Stored == NULL)
        return S_FALSE;
    // These defaults hold when Params is no string or lacks a setting: no declaration, a "result"
    // element around the text, and a document as the answer.
    std::u16string Declaration, Wrap = u"result", Value;
    bool AsText = false;
    if (Params.vt == VT_BSTR && Params.bstrVal != NULL) {
        std::u16string Text(Params.bstrVal, SysStringLen(Params.bstrVal));
        Setting(Text, u"declare=", Declaration);
        // "wrap=none" and an empty "wrap=" both leave Wrap empty, and the stored text is then used
        // without an element around it.
        if (Setting(Text, u"wrap=", Value))
            Wrap = Value == u"none" ? u"" : Value;
        AsText = Text.find(u"type=text") != std::u16string::npos;
    }
    std::u16string Result = Declaration;
    if (!Wrap.empty())
        Result += u"<" + Wrap + u">" + Stored + u"</" + Wrap + u">";
    else
        Result += Stored;
    LvBstr Text;
    Text.Attach(SysAllocStringLen(Result.data(), (UINT)Result.size()));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    if (AsText) {
        pVal->vt = VT_BSTR;
        pVal->bstrVal = Text.Detach();
        return S_OK;
    }
    LvComPtr<IXMLDOMDocument> Document;
    LV_RETURN_IF_FAILED(NewDocument(Document.Put()));
    // A result that does not parse leaves the document empty, unreported.
    VARIANT_BOOL Loaded = VARIANT_FALSE;
    Document->loadXML(Text.Get(), &Loaded);
    Text.Reset();
    // The type is set only after the interface was obtained. On failure the variant stays
    // VT_EMPTY, and the caller can clear it without releasing a bad pointer.
    HRESULT Hr = Document->QueryInterface(IID_IDispatch, (void**)&pVal->pdispVal);
    if (SUCCEEDED(Hr))
        pVal->vt = VT_DISPATCH;
    return Hr;
}
