// The handler's posts and searches: caller-given form fields, or an XML
// body, posted to a URL, and a search by name/value terms (the synchronous
// query with its flag words is handlerquery.cpp).
#include "gateway/handler/gatewayhandler.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/objects/lvobjsearch.h"
#include "gateway/objects/xmlentityrequest.h"

#include "support/texthelpers.h"
#include "support/valueenum.h"

#include <new>
#include <string>

namespace {

// A field list as NUL-ended entries back to back: the quoted-list text
// with count items, or a byte array holding count NUL-ended entries of
// the ANSI code page; false for any other form or count.
bool FieldList(LONG count, const VARIANT& value, std::u16string& out)
{
    out.clear();
    if (value.vt == VT_BSTR) {
        QuotedCSVEnumerator Items(value.bstrVal != NULL ? value.bstrVal : u"");
        if (Items.GetCount() != count)
            return false;
        for (int n = 1; n <= count; n++)
            out += std::u16string(Items.GetAt(n)) + u'\0';
        return true;
    }
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == NULL)
        return false;
    SAFEARRAY* Array = value.parray;
    LONG Lower = 0, Upper = -1;
    SafeArrayGetLBound(Array, 1, &Lower);
    SafeArrayGetUBound(Array, 1, &Upper);
    const char* Bytes = NULL;
    if (FAILED(SafeArrayAccessData(Array, (void**)&Bytes)))
        return false;
    std::string Text(Bytes, Upper >= Lower ? (size_t)(Upper - Lower + 1) : 0);
    SafeArrayUnaccessData(Array);
    size_t From = 0;
    for (LONG n = 0; n < count; n++) {
        size_t End = Text.find('\0', From);
        if (End == std::string::npos)
            return false;
        WString Entry;
        if (!Entry.AssignAnsi(Text.substr(From, End - From).c_str()))
            return false;
        out += std::u16string(Entry.GetText()) + u'\0';
        From = End + 1;
    }
    return true;
}

bool IsByteArray(const VARIANT& value) { return value.vt == (VT_ARRAY | VT_UI1); }

// The bits of an XML post's flags: the low 16 the depth code, then the
// UTF-8 body switch and the conversion of the body to escaped UTF-8.
constexpr DWORD XmlPostDepthMask = 0xFFFF;
constexpr DWORD XmlPostUtf8Body = 0x10000;
constexpr DWORD XmlPostConvertBody = 0x100000;

}  // namespace

HRESULT CGatewayHandler::InitiatePost(LONG cProps, VARIANT pvPropNames, VARIANT pvPropValues, BSTR pszURL,
                                      BSTR pszAuthToken, BSTR pszProxyAddr, BSTR pszOutFile, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // One text and a number: an XML body and its flags.
    BOOL XmlBody = cProps == 1 && pvPropNames.vt == VT_BSTR && (pvPropValues.vt == VT_I4 || pvPropValues.vt == VT_I2);
    std::u16string Names, Values;
    if (!XmlBody && (IsByteArray(pvPropNames) != IsByteArray(pvPropValues) || cProps < 0 ||
                     !FieldList(cProps, pvPropNames, Names) || !FieldList(cProps, pvPropValues, Values)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    settings->put_File(pszOutFile);
    // The token and proxy only: the server stays.
    std::string Token = Wide_ToNarrow(pszAuthToken != NULL ? pszAuthToken : u"", CP_ACP);
    accessData->SetConnection(NULL, Token.c_str(), pszProxyAddr);
    std::u16string Url = JoinGatewayUrl(UrlBase(), pszURL != NULL ? pszURL : u"");
    if (XmlBody) {
        DWORD Flags = pvPropValues.vt == VT_I4 ? (DWORD)pvPropValues.lVal : (DWORD)(USHORT)pvPropValues.iVal;
        return PostXmlBody(pvPropNames.bstrVal, Flags, Url.c_str(), Status);
    }
    auto* Post = new (std::nothrow) CLvObjPost(accessData, this, settings);
    if (Post == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    Post->SetSearchTerms(cProps, Names.c_str(), Values.c_str());
    return StartRequestAt(Post, Url.c_str(), Status);
}

HRESULT CGatewayHandler::PostXmlBody(BSTR body, DWORD flags, const WCHAR* url, LONG* Status)
{
    accessData->utf8 = (flags & XmlPostUtf8Body) != 0;
    const WCHAR* Body = body != NULL ? body : u"";
    WString Converted;
    if (flags & XmlPostConvertBody) {
        int Made = Text_Utf8Widened(Body, Converted);
        if (Made < 0)
            return Answer(LVOSTR_E_SYSRES, Status);
        if (Made > 0)
            Body = Converted.GetText();
    }
    auto* Request = new (std::nothrow) CLvXmlEntity(accessData, this, settings);
    if (Request == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    activeRequest = Request;
    BeginStart();
    int Result = Request->Execute(url, (int)(flags & XmlPostDepthMask), 0, Body);
    m_starting = FALSE;
    return EndStart(Result, Status);
}

HRESULT CGatewayHandler::InitiateSearch(LONG cProps, VARIANT pvPropNames, VARIANT pvPropValues, BSTR pszServerUrl,
                                        BSTR pszAuthToken, BSTR pszProxyAddr, BSTR pszResultFile, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    std::u16string Names, Values;
    if (!IsByteArray(pvPropNames) || !IsByteArray(pvPropValues) || cProps < 0 ||
        !FieldList(cProps, pvPropNames, Names) || !FieldList(cProps, pvPropValues, Values))
        return Answer(LVOSTR_E_BADPARAM, Status);
    ApplyServer(pszServerUrl, pszAuthToken, pszProxyAddr);
    settings->put_ItemDescriptorArrayFile(pszResultFile);
    std::u16string Base = UrlBase();
    CLvObjSearch* Request;
    if (UsesXmlInterface()) {
        auto* Xml = new (std::nothrow) CLvXmlSearch(accessData, this, settings);
        if (Xml != NULL && !Xml->BuildSearchRequest(Names.c_str(), Values.c_str(), cProps, Base.c_str())) {
            delete Xml;
            return Answer(LVOSTR_E_SYSRES, Status);
        }
        Request = Xml;
    } else {
        Request = new (std::nothrow) CLvObjSearch(accessData, this, settings);
        if (Request != NULL)
            Request->SetSearchTerms(cProps, Names.c_str(), Values.c_str());
    }
    return StartRequestAt(Request, Base.c_str(), Status);
}
