// IdentifyUser: who the session's user is, asked of the server's
// user-properties API with the given session cookie or the browser's.
#include "servermap/server.h"
#include "servermap/accessparams.h"
#include "servermap/submitrequest.h"
#include "servermap/xmlelements.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/wstring.h"
#include "msxml/msxml.h"
#include "outside.h"

namespace {

constexpr LONG IdentifyFromCurrentUrl = 0x1;
// Delivered as a number in Result along with S_OK, so a caller has to look at the variant's type
// and not just the return code.
constexpr LONG NoBrowserCookie = -507;
constexpr int CookieAddressChars = 128;

// Takes the flags as a number or as text; any other variant type, or none, means no flags.
LONG IdentifyFlags(const VARIANT* options)
{
    if (options == NULL)
        return 0;
    if (options->vt == VT_I4)
        return options->lVal;
    // Going through USHORT prevents sign extension: an iVal of -1 gives 0xFFFF, not all 32 bits.
    if (options->vt == VT_I2)
        return (LONG)(USHORT)options->iVal;
    // A search with case for the word anywhere in the text, so it may stand among others.
    if (options->vt == VT_BSTR && options->bstrVal != NULL && wcsstr(options->bstrVal, u"FromCurrentUrl") != NULL)
        return IdentifyFromCurrentUrl;
    return 0;
}

}  // namespace

HRESULT CServer::ReadUserProperties(IXMLDOMDocument* reply, BSTR* handleText)
{
    *handleText = NULL;
    LvComPtr<IXMLDOMElement> Root;
    HRESULT Hr = reply->get_documentElement(Root.Put());
    if (FAILED(Hr))
        return Hr;
    // An empty document has no root, and MSXML reports that with S_FALSE, which FAILED lets pass;
    // hence the separate test of the pointer.
    if (!Root)
        return E_FAIL;
    CSafeXmlDomElement Object(Root.Get());
    if (!Object.IsNamed(u"object"))
        return E_FAIL;
    LvBstr Handle;
    // Stays 0 when the root has no handle attribute, and 0 makes the whole reply count as unusable
    // further down.
    int Number = 0;
    if (Object.AttributeText(u"handle", Handle.Put()))
        Number = LVXITEM_StringHandle(Handle.Get()).GetNumber();
    // The walk steps over the whitespace and comments between the
    // elements: an indented reply has them before every element.
    LvBstr Name, Domain;
    CXmlDomElementEnum Children(Root.Get());
    for (LONG Cursor = Children.HasElements() ? 1 : 0; Cursor != 0;) {
        LvComPtr<IXMLDOMElement> Child;
        // Attach takes over the reference that Next returns. If an element occurs twice, the later
        // text replaces the earlier one.
        Child.Attach(Children.Next(Cursor));
        if (!Child)
            break;
        CSafeXmlDomElement Element(Child.Get());
        LvBstr* Target = Element.IsNamed(u"username") ? &Name : Element.IsNamed(u"domain") ? &Domain : nullptr;
        if (Target != nullptr && Element.Text() != NULL)
            Target->Assign(Element.Text());
    }
    if (Number == 0)
        return E_FAIL;
    // What the reply said is taken only once it is known to be whole.
    put_UserHandle(Number);
    // A reply without one of these elements leaves the stored value as it was.
    if (Name.Get() != NULL)
        put_UserName(Name.Get());
    if (Domain.Get() != NULL)
        put_Domain(Domain.Get());
    *handleText = Handle.Detach();
    return S_OK;
}

// Settles the session token first, then sends the request and turns the answer into a handle text.
// The answer may be an item, which is just asked for its handle, or an XML document, from which
// ReadUserProperties also stores the user's number, name and domain.
HRESULT CServer::IdentifyUser(BSTR Cookie, VARIANT* Options, VARIANT* Result)
{
    if (Result == NULL)
        return E_POINTER;
    // The variant must come in initialised, because its old content is freed here. It remains
    // empty on every failure after this.
    VariantClear(Result);
    LONG Flags = IdentifyFlags(Options);
    if (!(Flags & IdentifyFromCurrentUrl)) {
        // Without the flag, a missing or empty cookie keeps the token already set; with the flag,
        // Cookie is ignored.
        if (Cookie != NULL && *Cookie != 0)
            LV_RETURN_IF_FAILED(put_AuthToken(Cookie));
    } else {
        WString Address(Map.Text(SlotBaseURL).GetText());
        if (Address.GetLength() > CookieAddressChars)
            Address.AssignCount(Map.Text(SlotBaseURL).GetText(), CookieAddressChars);
        WString Browser;
        // Nonzero means no cookie was obtained. The call then ends without sending a request or
        // changing the token.
        if (ReadBrowserCookie(Address.GetText(), Browser) != 0) {
            Result->vt = VT_I4;
            Result->lVal = NoBrowserCookie;
            return S_OK;
        }
        LvBstr Token(Browser.GetText());
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Token.Get());
        LV_RETURN_IF_FAILED(put_AuthToken(Token.Get()));
    }

    LvComPtr<IClientRequest> Request;
    LV_RETURN_IF_FAILED(SubmitRequest_Create(u"GET", u"lvweb/API2/User/properties", true, Request.Put()));
    VARIANT Sent, Kinds, Answer;
    VariantInit(&Sent);
    Sent.vt = VT_DISPATCH;
    // Borrowed from Request without a reference, so Sent must not be cleared; Request outlives the
    // call.
    Sent.pdispVal = Request.Get();
    VariantInit(&Kinds);
    Kinds.vt = VT_I4;
    Kinds.lVal = (LONG)(SubmitAnswerXml | SubmitAnswerItem);
    VariantInit(&Answer);
    HRESULT Hr = SubmitHTTPRequest(&Sent, &Kinds, NULL, &Answer);
    if (FAILED(Hr))
        return Hr;
    // An answer that is not an object is dropped, and the call succeeds with an empty Result.
    if (Answer.vt != VT_DISPATCH || Answer.pdispVal == NULL) {
        VariantClear(&Answer);
        return Hr;
    }
    LvComPtr<IDispatch> Object;
    // Takes over the reference held by Answer, which therefore must not be cleared after this.
    Object.Attach(Answer.pdispVal);
    LvBstr Handle;
    LvComPtr<IItemObj> Item;
    LvComPtr<IXMLDOMDocument> Document;
    if (SUCCEEDED(Object->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
        Hr = Item->get_Handle(Handle.Put());
    } else if (SUCCEEDED(Object->QueryInterface(IID_IXMLDOMDocument, Document.PutVoid()))) {
        Hr = ReadUserProperties(Document.Get(), Handle.Put());
    } else {
        return E_UNEXPECTED;
    }
    if (SUCCEEDED(Hr)) {
        Result->vt = VT_BSTR;
        Result->bstrVal = Handle.Detach();
        // A NULL string is replaced by an allocated empty one, so a VT_BSTR result has a real
        // string behind it. If that fails too, the type goes back to VT_EMPTY before the error is
        // returned.
        if (Result->bstrVal == NULL) {
            Result->bstrVal = SysAllocString(u"");
            if (Result->bstrVal == NULL) {
                Result->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
        }
    }
    return Hr;
}
