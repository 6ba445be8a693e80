/*
 * Asks the gateway for an item's properties: builds a POST with an XML PROPFIND body, submits it,
 * and digs the wanted element out of the XML reply. LvRequestPropNames runs the whole chain, from
 * LvNewPropfindRequest through the handler's Submit to LvReplyRoot and LvFindElementPath. Submit
 * has to come first, because LvReplyRoot reads the reply from the handler and not from the
 * request. Failures come back as an HRESULT, with a separate status number for the gateway's own
 * answer.
 */
#include "items/gatewayrequest.h"

#include "items/propfindbody.h"

#include "support/bstring.h"

#include <string>
#include <utility>

namespace {
constexpr LONG StatusNoResources = -202;
constexpr LONG StatusNoXml = -232;
const WCHAR PropNamesBody[] = u"<propfind>\r\n\t<propname/>\r\n</propfind>\r\n";

// The type test comes first because text and comment nodes sit among the children too. The name
// comparison is exact, case included.
bool TagIs(IXMLDOMNode* node, const std::u16string& name)
{
    DOMNodeType Type = NODE_INVALID;
    if (FAILED(node->get_nodeType(&Type)) || Type != NODE_ELEMENT)
        return false;
    LvBstr Tag;
    bool Same = SUCCEEDED(node->get_nodeName(Tag.Put())) && Tag.Get() != NULL && name == Tag.Get();
    return Same;
}

}  // namespace

DWORD LvGatewayVersionNumber(IGatewayHandler* handler)
{
    LvBstr Text;
    if (handler == NULL || FAILED(handler->get_LVVersion(Text.Put())) || Text.Get() == NULL)
        return 0;
    std::u16string Version(Text.Get(), SysStringLen(Text.Get()));
    Text.Reset();
    if (Version.empty())
        return 0;
    // "5.12" gives (5 << 16) | 12 = 327692 and "5" gives 327680. In "5.12.3" the minor part is
    // read from "12.3", where _wtoi stops at the second dot, so it is still 12.
    size_t Dot = Version.find(u'.');
    DWORD Major = (DWORD)_wtoi(Version.substr(0, Dot).c_str());
    DWORD Minor = Dot == std::u16string::npos ? 0 : (DWORD)_wtoi(Version.substr(Dot + 1).c_str());
    // The mask keeps a minor number above 65535 from spilling into the major half.
    return (Major << 16) | (Minor & 0xFFFF);
}

HRESULT LvFindChildElement(IXMLDOMElement** out, const WCHAR* name, IXMLDOMNode* parent)
{
    *out = NULL;
    std::u16string Name = name != NULL ? name : u"";
    LvComPtr<IXMLDOMNode> Child;
    if (parent == NULL || FAILED(parent->get_firstChild(Child.Put())))
        return E_FAIL;
    // A node without children leaves Child null, so the loop is skipped and the answer is E_FAIL.
    while (Child) {
        if (TagIs(Child.Get(), Name)) {
            HRESULT Hr = Child->QueryInterface(IID_IXMLDOMElement, (void**)out);
            Child.Reset();
            return SUCCEEDED(Hr) ? S_OK : E_FAIL;
        }
        LvComPtr<IXMLDOMNode> Next;
        // A failed step to the next sibling ends the search as if the children had run out.
        if (FAILED(Child->get_nextSibling(Next.Put())))
            Next.Reset();
        Child = std::move(Next);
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
    LvComPtr<IXMLDOMNode> At(start);
    // For "a/b" From goes 0, 2, 4 and the loop ends past size 3. The <= lets a trailing "/"
    // produce one more, empty name, which no element has, so "a/" fails with E_FAIL.
    for (size_t From = 0; From <= Path.size();) {
        size_t Slash = Path.find(u'/', From);
        size_t End = Slash == std::u16string::npos ? Path.size() : Slash;
        LvComPtr<IXMLDOMElement> Step;
        HRESULT Hr = LvFindChildElement(Step.Put(), Path.substr(From, End - From).c_str(), At.Get());
        At.Reset();
        LV_RETURN_HR_IF(E_FAIL, FAILED(Hr));
        // The found element's reference moves into At and becomes the parent for the next step. As
        // the path is not empty, At holds an element after the loop, which is what the cast back
        // relies on.
        At.Attach(Step.Detach());
        From = End + 1;
    }
    *out = static_cast<IXMLDOMElement*>(At.Detach());
    return S_OK;
}

HRESULT LvNewPropfindRequest(CItemObj* item, const VARIANT& depth, const WCHAR* body, IClientRequest** request)
{
    *request = NULL;
    LvComPtr<IClientRequest> Request;
    if (FAILED(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest,
                                Request.PutVoid())))
        return E_FAIL;
    WString Path;
    HRESULT Hr = LvPropfindPath(item, Path);
    if (FAILED(Hr))
        return Hr;
    LvBstr Method(u"POST"), Uri(Path.GetText()), Depth(u"Depth"), Body(body);
    if (Method.Bstr == NULL || Uri.Bstr == NULL || Depth.Bstr == NULL || Body.Bstr == NULL)
        return E_OUTOFMEMORY;
    // From here the first failure skips the remaining steps and is returned at the end; the
    // caller's pointer stays NULL until the request is complete.
    Hr = Request->put_Method(Method.Bstr);
    if (SUCCEEDED(Hr))
        Hr = Request->put_RequestURI(Uri.Bstr);
    if (SUCCEEDED(Hr))
        Hr = Request->put_Header(Depth.Bstr, depth);
    LvComPtr<IDispatch> ContentDispatch;
    if (SUCCEEDED(Hr))
        Hr = Request->get_ContentData(ContentDispatch.Put());
    LvComPtr<IContentData> Content;
    if (SUCCEEDED(Hr))
        Hr = ContentDispatch.Get() != NULL ? ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid())
                                       : E_UNEXPECTED;
    if (SUCCEEDED(Hr)) {
        // Version and encoding left out: the declaration's defaults.
        VARIANT Default;
        VariantInit(&Default);
        Hr = Content->DeclareXML(Default, Default);
    }
    if (SUCCEEDED(Hr))
        Hr = Content->put_Text(Body.Bstr);
    if (FAILED(Hr))
        return Hr;
    *request = Request.Detach();
    return S_OK;
}

void LvSetChildList(CItemObj* item, IEnumObj* list)
{
    // The new list is referenced before the old one is released: if both are the same object, the
    // release could otherwise destroy it. The list must not be NULL.
    list->AddRef();
    if (item->m_childList != NULL)
        item->m_childList->Release();
    item->m_childList = list;
}

HRESULT LvReplyRoot(IGatewayHandler* handler, CItemObj* item, IXMLDOMElement** root, LONG* status)
{
    *root = NULL;
    LvComPtr<IServerResponse> Response;
    HRESULT Hr = handler->get_ServerResponse(Response.Put());
    if (FAILED(Hr) || Response.Get() == NULL)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LONG Code = 0;
    // When the code cannot be read, the item keeps its earlier m_errorCode.
    if (SUCCEEDED(Response->get_HTTPResultCode(&Code)))
        item->m_errorCode = Code;
    LvComPtr<IDispatch> ContentDispatch;
    LvComPtr<IContentData> Content;
    LvComPtr<IUnknown> DomUnknown;
    LvComPtr<IXMLDOMDocument> Document;
    // Each call needs the pointer the one before it delivered, so the order of this chain is
    // fixed.
    if (FAILED(Response->get_ContentData(ContentDispatch.Put())) || ContentDispatch.Get() == NULL ||
        FAILED(ContentDispatch->QueryInterface(IID_IContentData, Content.PutVoid())) ||
        FAILED(Content->get_XMLDOM(DomUnknown.Put())) || DomUnknown.Get() == NULL ||
        FAILED(DomUnknown->QueryInterface(IID_IXMLDOMDocument, Document.PutVoid()))) {
        *status = StatusNoXml;
        return E_UNEXPECTED;
    }
    // An empty document answers S_FALSE with no element, hence the test against S_OK. *status is
    // left as it was in that case.
    if (Document->get_documentElement(root) != S_OK || *root == NULL)
        return E_FAIL;
    return S_OK;
}

HRESULT LvRequestPropNames(IGatewayHandler* handler, CItemObj* item, IXMLDOMNodeList** out, LONG* status)
{
    *out = NULL;
    LvComPtr<IClientRequest> Request;
    VARIANT Zero;
    VariantInit(&Zero);
    Zero.vt = VT_I4;
    Zero.lVal = 0;
    HRESULT Hr = LvNewPropfindRequest(item, Zero, PropNamesBody, Request.Put());
    if (FAILED(Hr)) {
        *status = StatusNoResources;
        return Hr;
    }
    *status = 0;
    Hr = handler->Submit(Request.Get(), status);
    if (FAILED(Hr))
        return Hr;
    // Submit can succeed as a call while the gateway reports an error; the caller then gets E_FAIL
    // and finds the number in *status.
    if (*status != 0)
        return E_FAIL;
    LvComPtr<IXMLDOMElement> Root, Prop;
    Hr = LvReplyRoot(handler, item, Root.Put(), status);
    if (FAILED(Hr))
        return Hr;
    // The path starts below the document element, so that element's own name is not part of it.
    Hr = LvFindElementPath(Prop.Put(), u"response/propstat/prop", Root.Get());
    if (FAILED(Hr))
        return Hr;
    return Prop->get_childNodes(out);
}
