#include "gatewayrequest.h"

#include "propfind.h"

#include "support/bstring.h"

#include <string>

namespace {
constexpr LONG StatusNoResources = -202;
constexpr LONG StatusNoXml = -232;
const WCHAR PropNamesBody[] = u"<propfind>\r\n\t<propname/>\r\n</propfind>\r\n";

bool TagIs(IXMLDOMNode* node, const std::u16string& name)
{
    DOMNodeType Type = NODE_INVALID;
    if (FAILED(node->get_nodeType(&Type)) || Type != NODE_ELEMENT)
        return false;
    BSTR Tag = NULL;
    bool Same = SUCCEEDED(node->get_nodeName(&Tag)) && Tag != NULL && name == Tag;
    SysFreeString(Tag);
    return Same;
}

}  // namespace

DWORD LvGatewayVersionNumber(IGatewayHandler* handler)
{
    BSTR Text = NULL;
    if (handler == NULL || FAILED(handler->get_LVVersion(&Text)) || Text == NULL) {
        SysFreeString(Text);
        return 0;
    }
    std::u16string Version(Text, SysStringLen(Text));
    SysFreeString(Text);
    if (Version.empty())
        return 0;
    size_t Dot = Version.find(u'.');
    DWORD Major = (DWORD)_wtoi(Version.substr(0, Dot).c_str());
    DWORD Minor = Dot == std::u16string::npos ? 0 : (DWORD)_wtoi(Version.substr(Dot + 1).c_str());
    return (Major << 16) | (Minor & 0xFFFF);
}

HRESULT LvFindChildElement(IXMLDOMElement** out, const WCHAR* name, IXMLDOMNode* parent)
{
    *out = NULL;
    std::u16string Name = name != NULL ? name : u"";
    IXMLDOMNode* Child = NULL;
    if (parent == NULL || FAILED(parent->get_firstChild(&Child)))
        return E_FAIL;
    while (Child != NULL) {
        if (TagIs(Child, Name)) {
            HRESULT Hr = Child->QueryInterface(IID_IXMLDOMElement, (void**)out);
            Child->Release();
            return SUCCEEDED(Hr) ? S_OK : E_FAIL;
        }
        IXMLDOMNode* Next = NULL;
        if (FAILED(Child->get_nextSibling(&Next)))
            Next = NULL;
        Child->Release();
        Child = Next;
    }
    return E_FAIL;
}

HRESULT LvFindElementPath(IXMLDOMElement** out, const WCHAR* path, IXMLDOMNode* start)
{
    *out = NULL;
    std::u16string Path = path != NULL ? path : u"";
    if (Path.empty())
        return E_INVALIDARG;
    if (start == NULL)
        return E_FAIL;
    IXMLDOMNode* At = start;
    At->AddRef();
    for (size_t From = 0; From <= Path.size();) {
        size_t Slash = Path.find(u'/', From);
        size_t End = Slash == std::u16string::npos ? Path.size() : Slash;
        IXMLDOMElement* Step = NULL;
        HRESULT Hr = LvFindChildElement(&Step, Path.substr(From, End - From).c_str(), At);
        At->Release();
        if (FAILED(Hr))
            return E_FAIL;
        At = Step;
        From = End + 1;
    }
    *out = static_cast<IXMLDOMElement*>(At);
    return S_OK;
}

HRESULT LvNewPropfindRequest(CItemObj* item, const VARIANT& depth, const WCHAR* body, IClientRequest** request)
{
    *request = NULL;
    LvHeld<IClientRequest> Request;
    if (FAILED(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest,
                                (void**)&Request.P)))
        return E_FAIL;
    WString Path;
    HRESULT Hr = LvPropfindPath(item, Path);
    if (FAILED(Hr))
        return Hr;
    LvBstr Method(u"POST"), Uri(Path.GetText()), Depth(u"Depth"), Body(body);
    if (Method.Bstr == NULL || Uri.Bstr == NULL || Depth.Bstr == NULL || Body.Bstr == NULL)
        return E_OUTOFMEMORY;
    Hr = Request.P->put_Method(Method.Bstr);
    if (SUCCEEDED(Hr))
        Hr = Request.P->put_RequestURI(Uri.Bstr);
    if (SUCCEEDED(Hr))
        Hr = Request.P->put_Header(Depth.Bstr, depth);
    LvHeld<IDispatch> ContentDispatch;
    if (SUCCEEDED(Hr))
        Hr = Request.P->get_ContentData(&ContentDispatch.P);
    LvHeld<IContentData> Content;
    if (SUCCEEDED(Hr))
        Hr = ContentDispatch.P != NULL ? ContentDispatch.P->QueryInterface(IID_IContentData, (void**)&Content.P)
                                       : E_UNEXPECTED;
    if (SUCCEEDED(Hr)) {
        // Version and encoding left out: the declaration's defaults.
        VARIANT Default;
        VariantInit(&Default);
        Hr = Content.P->DeclareXML(Default, Default);
    }
    if (SUCCEEDED(Hr))
        Hr = Content.P->put_Text(Body.Bstr);
    if (FAILED(Hr))
        return Hr;
    *request = Request.P;
    Request.P = NULL;
    return S_OK;
}

HRESULT LvResponseContent(IGatewayHandler* handler, IContentData** content)
{
    *content = NULL;
    LvHeld<IServerResponse> Response;
    HRESULT Hr = handler->get_ServerResponse(&Response.P);
    if (FAILED(Hr) || Response.P == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LvHeld<IDispatch> ContentDispatch;
    Hr = Response.P->get_ContentData(&ContentDispatch.P);
    if (FAILED(Hr) || ContentDispatch.P == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    return ContentDispatch.P->QueryInterface(IID_IContentData, (void**)content);
}

HRESULT LvContentEnumerator(IContentData* content, LONG flags, IEnumObj** list)
{
    *list = NULL;
    LvHeld<IDispatch> ArrayDispatch;
    HRESULT Hr = content->get_ItemDescriptorArray(&ArrayDispatch.P);
    if (FAILED(Hr) || ArrayDispatch.P == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LvHeld<IItemDescriptorArray> Array;
    Hr = ArrayDispatch.P->QueryInterface(IID_IItemDescriptorArray, (void**)&Array.P);
    if (FAILED(Hr))
        return Hr;
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_I4;
    Flags.lVal = flags;
    LvHeld<IDispatch> ListDispatch;
    Hr = Array.P->get_Enumerator(Flags, &ListDispatch.P);
    if (FAILED(Hr) || ListDispatch.P == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    return ListDispatch.P->QueryInterface(IID_IEnumObj, (void**)list);
}

void LvSetChildList(CItemObj* item, IEnumObj* list)
{
    list->AddRef();
    if (item->m_childList != NULL)
        item->m_childList->Release();
    item->m_childList = list;
}

HRESULT LvReplyRoot(IGatewayHandler* handler, CItemObj* item, IXMLDOMElement** root, LONG* status)
{
    *root = NULL;
    LvHeld<IServerResponse> Response;
    HRESULT Hr = handler->get_ServerResponse(&Response.P);
    if (FAILED(Hr) || Response.P == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LONG Code = 0;
    if (SUCCEEDED(Response.P->get_HTTPResultCode(&Code)))
        item->m_errorCode = Code;
    LvHeld<IDispatch> ContentDispatch;
    LvHeld<IContentData> Content;
    LvHeld<IUnknown> DomUnknown;
    LvHeld<IXMLDOMDocument> Document;
    if (FAILED(Response.P->get_ContentData(&ContentDispatch.P)) || ContentDispatch.P == NULL ||
        FAILED(ContentDispatch.P->QueryInterface(IID_IContentData, (void**)&Content.P)) ||
        FAILED(Content.P->get_XMLDOM(&DomUnknown.P)) || DomUnknown.P == NULL ||
        FAILED(DomUnknown.P->QueryInterface(IID_IXMLDOMDocument, (void**)&Document.P))) {
        *status = StatusNoXml;
        return E_UNEXPECTED;
    }
    if (Document.P->get_documentElement(root) != S_OK || *root == NULL)
        return E_FAIL;
    return S_OK;
}

HRESULT LvRequestPropNames(IGatewayHandler* handler, CItemObj* item, IXMLDOMNodeList** out, LONG* status)
{
    *out = NULL;
    LvHeld<IClientRequest> Request;
    VARIANT Zero;
    VariantInit(&Zero);
    Zero.vt = VT_I4;
    Zero.lVal = 0;
    HRESULT Hr = LvNewPropfindRequest(item, Zero, PropNamesBody, &Request.P);
    if (FAILED(Hr)) {
        *status = StatusNoResources;
        return Hr;
    }
    *status = 0;
    Hr = handler->Submit(Request.P, status);
    if (FAILED(Hr))
        return Hr;
    if (*status != 0)
        return E_FAIL;
    LvHeld<IXMLDOMElement> Root, Prop;
    Hr = LvReplyRoot(handler, item, &Root.P, status);
    if (FAILED(Hr))
        return Hr;
    Hr = LvFindElementPath(&Prop.P, u"response/propstat/prop", Root.P);
    if (FAILED(Hr))
        return Hr;
    return Prop.P->get_childNodes(out);
}
