/*
 * Turns a search description into the method, target, content type and body of its inner client
 * request. SearchRequest_Build chooses by UseZTQ between a form-encoded body and an XML document;
 * both builders set the request line first and store the body last, through the content data. The
 * form builder leaves a request that is already complete as it is, while the XML builder writes
 * its own over it. The paging and sort helpers give the same settings as short texts, splitting
 * the sort lists by the same rule as the XML body.
 */
#include "gateway/objects/searchsubmit.h"
#include "gateway/http/accessdata.h"
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/propertyids.h"
#include "gateway/objects/searchrequest.h"
#include "gateway/objects/searchterms.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"

#include <string>
#include <vector>

namespace {

// Empty parts are kept so that sort keys and orders still match by position: "a,,b" gives "a", ""
// and "b", and a trailing comma gives a last empty part. Empty text gives no parts at all, which
// callers read as no sorting.
std::vector<std::u16string> Keys(const std::u16string& text)
{
    std::vector<std::u16string> Out;
    if (text.empty())
        return Out;
    size_t From = 0;
    for (size_t At = text.find(u','); At != std::u16string::npos; At = text.find(u',', From)) {
        Out.push_back(text.substr(From, At - From));
        From = At + 1;
    }
    Out.push_back(text.substr(From));
    return Out;
}

std::u16string Number(LONG value)
{
    std::string Text = std::to_string(value);
    return std::u16string(Text.begin(), Text.end());
}

// One field of an x-www-form-urlencoded body: a name or value holding
// "&", "=", "+" or "%" stays one field.
std::u16string Field(const std::u16string& name, const std::u16string& value)
{
    WString Name(name.c_str()), Value(value.c_str());
    Name.FormEncode();
    Value.FormEncode();
    return std::u16string(Name.GetText()) + u"=" + Value.GetText();
}

std::u16string TextOf(BSTR text) { return std::u16string(text != NULL ? text : u"", SysStringLen(text)); }

bool IsSet(BSTR text) { return SysStringLen(text) != 0; }

void AddField(std::u16string& form, const std::u16string& field)
{
    // The separator goes in only after an earlier field, so the form never starts with "&".
    if (!form.empty())
        form += u"&";
    form += field;
}

// The term fields of the ZTQ form: string values compared by eq or contains.
void AddTermFields(std::u16string& form, CSearchTermsCollection* collection)
{
    // The NULL test sits in the loop condition, so a request without terms adds nothing. Entries
    // that cannot be fetched are skipped and do not end the loop.
    for (int g = 0; collection != NULL && g < collection->Groups.GetCapacity(); g++) {
        LvComPtr<ISearchTerms> Group;
        if (collection->Groups.GetAt(g, Group.Put()) != S_OK)
            continue;
        auto* Terms = static_cast<CSearchTerms*>(Group.Get());
        for (int t = 0; t < Terms->Terms.GetCapacity(); t++) {
            LvComPtr<ISearchTerm> Item;
            if (Terms->Terms.GetAt(t, Item.Put()) != S_OK)
                continue;
            auto* Term = static_cast<CSearchTerm*>(Item.Get());
            // The operator only decides whether the term is taken, and it is not sent: name
            // "author", eq, value "lee" becomes "author=lee". Terms with another operator, no name
            // or a value that is not a string are left out without an error.
            bool Compared = Term->Operator != NULL &&
                            (_wcsicmp(Term->Operator, u"eq") == 0 || _wcsicmp(Term->Operator, u"contains") == 0);
            if (IsSet(Term->Name) && Compared && Term->Value.vt == VT_BSTR)
                AddField(form, Field(TextOf(Term->Name), TextOf(Term->Value.bstrVal)));
        }
    }
}

HRESULT SetText(IContentData* content, const std::u16string& text)
{
    BSTR Body = SysAllocStringLen(text.data(), (UINT)text.size());
    if (Body == NULL)
        return E_OUTOFMEMORY;
    HRESULT Hr = content->put_Text(Body);
    // The string stays this function's own, so it is freed whether or not put_Text succeeded.
    SysFreeString(Body);
    return Hr;
}

HRESULT SetRequestLine(CClientRequest* request, const WCHAR* method, const WCHAR* target, const WCHAR* type)
{
    BSTR Method = SysAllocString(method), Target = SysAllocString(target), Type = SysAllocString(type);
    // All three strings must exist before the first put, so running out of memory leaves the
    // request unchanged. A put that fails later does leave the earlier values set. SysFreeString
    // accepts NULL, so the cleanup needs no tests.
    HRESULT Hr = Method != NULL && Target != NULL && Type != NULL ? request->put_Method(Method) : E_OUTOFMEMORY;
    if (SUCCEEDED(Hr))
        Hr = request->put_RequestURI(Target);
    if (SUCCEEDED(Hr))
        Hr = request->put_ContentType(Type);
    SysFreeString(Method);
    SysFreeString(Target);
    SysFreeString(Type);
    return Hr;
}

// Fields go in a fixed order: scope, depth, free parameters, then terms. Scope "docs" with depth 1
// starts the form as "scope=docs&depth=1". An empty scope, a depth of 0 and parameters with empty
// text are left out.
HRESULT BuildZtq(CSearchRequest* request, CClientRequest* inner, IContentData* content)
{
    // A caller may have filled in the inner request beforehand; then it is sent as it stands and
    // the search fields are not used.
    if (SearchRequest_IsComplete(inner, content))
        return S_OK;
    HRESULT Hr = SetRequestLine(inner, u"POST", u"lvweb/ztqquery", u"application/x-www-form-urlencoded");
    if (FAILED(Hr))
        return Hr;
    std::u16string Form;
    if (!request->Scope.empty())
        AddField(Form, Field(u"scope", request->Scope));
    if (request->Depth != 0)
        AddField(Form, Field(u"depth", Number(request->Depth)));
    for (const auto& Param : request->Params)
        if (!Param.second.empty())
            AddField(Form, Field(Param.first, Param.second));
    AddTermFields(Form, request->SearchTerms);
    return SetText(content, Form);
}

// Gathers the property list, scope and terms before composing anything, and the first failure
// stops the rest. The body is then stored in one piece, so a failure while gathering leaves the
// earlier body in place, though the request line may already be changed.
HRESULT BuildXml(CSearchRequest* request, CGatewaySettings* settings, CLVAccessData* access, CClientRequest* inner,
                 IContentData* content)
{
    HRESULT Hr = SetRequestLine(inner, u"POST", u"Search", u"text/xml");
    std::u16string Props, Scope, Terms;
    if (SUCCEEDED(Hr))
        Hr = SearchRequest_PropertyList(settings, request, Props);
    if (SUCCEEDED(Hr))
        Hr = SearchRequest_ScopeTarget(access, request, Scope);
    if (SUCCEEDED(Hr) && request->SearchTerms != NULL) {
        LvBstr Text;
        Hr = request->SearchTerms->get_XMLText(Text.Put());
        Terms = TextOf(Text.Get());
    }
    if (FAILED(Hr))
        return Hr;
    std::u16string Body = u"<?xml version=\"1.0\"?>\r\n<searchrequest><simplesearch>\r\n<select><prop>\r\n" + Props +
                          u"</prop></select>\r\n<from><scope><href>" + Scope + u"</href></scope></from>\r\n";
    // Paging and the hit limit exclude each other. Offset 20 with size 10 sends both numbers and
    // no MaxHits; offset 0 sends MaxHits, 100 unless changed, and ignores PageSize.
    if (request->PageOffset != 0) {
        Body += u"<limit>\r\n<pageoffset>" + Number(request->PageOffset) + u"</pageoffset>\r\n";
        if (request->PageSize != 0)
            Body += u"<pageresults>" + Number(request->PageSize) + u"</pageresults>\r\n";
        Body += u"</limit>\r\n";
    } else {
        Body += u"<limit><nresults>" + Number(request->MaxHits) + u"</nresults></limit>\r\n";
    }
    std::vector<std::u16string> SortKeys = Keys(request->SortKey), Orders = Keys(request->SortOrder);
    if (!SortKeys.empty()) {
        Body += u"<orderby>\r\n";
        for (size_t i = 0; i < SortKeys.size(); i++) {
            Body += u"<sortspec>\r\n<propname>" + SortKeys[i] + u"</propname>\r\n";
            // Orders belong to keys by position and may be fewer: keys "name,date" with order
            // "desc" give the first key an order element and the second none.
            if (i < Orders.size() && !Orders[i].empty())
                Body += u"<" + Orders[i] + u"/>";
            Body += u"</sortspec>\r\n";
        }
        Body += u"</orderby>\r\n";
    }
    Body += u"<where>\r\n" + Terms + u"</where>\r\n</simplesearch></searchrequest>\r\n\r\n";
    return SetText(content, Body);
}

}  // namespace

// The result is not handed back but stays in the inner request that the search object holds; the
// pointers here only keep the objects alive during the build.
HRESULT SearchRequest_Build(CSearchRequest* request, CGatewaySettings* settings, CLVAccessData* access)
{
    LvComPtr<CClientRequest> Inner;
    LV_RETURN_IF_FAILED(request->GetInnerRequest(Inner.Put()));
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<IContentData> Content;
    HRESULT Hr = Inner->get_ContentData(Dispatch.Put());
    if (SUCCEEDED(Hr))
        Hr = Dispatch->QueryInterface(IID_IContentData, Content.PutVoid());
    if (SUCCEEDED(Hr))
        Hr = request->UseZTQ ? BuildZtq(request, Inner.Get(), Content.Get())
                             : BuildXml(request, settings, access, Inner.Get(), Content.Get());
    return Hr;
}

// Offset 20 and size 10 give "20:10", and a size of 0 is still written, as "20:0". Without an
// offset the result is false and out is empty.
bool SearchRequest_PagingText(CSearchRequest* request, std::u16string& out)
{
    out.clear();
    if (request->PageOffset == 0)
        return false;
    out = Number(request->PageOffset) + u":" + Number(request->PageSize);
    return true;
}

// Keys "name,date" with orders "desc" give "name:desc,date". Without keys the result is false and
// out keeps its content, unlike in SearchRequest_PagingText, which clears it first.
bool SearchRequest_SortText(CSearchRequest* request, std::u16string& out)
{
    std::vector<std::u16string> SortKeys = Keys(request->SortKey), Orders = Keys(request->SortOrder);
    if (SortKeys.empty())
        return false;
    out.clear();
    for (size_t i = 0; i < SortKeys.size(); i++) {
        if (i != 0)
            out += u",";
        out += SortKeys[i];
        if (i < Orders.size() && !Orders[i].empty())
            out += u":" + Orders[i];
    }
    return true;
}

// Complete means that method, target, content type and a body are all present. Length starts at 0,
// so a read that leaves it alone counts as no body.
bool SearchRequest_IsComplete(IClientRequest* request, IContentData* content)
{
    LvBstr Method, Target, Type;
    request->get_Method(Method.Put());
    request->get_RequestURI(Target.Put());
    request->get_ContentType(Type.Put());
    LONG Length = 0;
    content->get_Length(&Length);
    return IsSet(Method.Get()) && IsSet(Target.Get()) && IsSet(Type.Get()) && Length != 0;
}

// Base and scope are joined with nothing between them, so a slash needed there has to come from
// one of the two. Without a base URL out is left unchanged.
HRESULT SearchRequest_ScopeTarget(CLVAccessData* access, CSearchRequest* request, std::u16string& out)
{
    std::u16string Base = access != NULL ? access->GetCgiBaseUrl() : std::u16string();
    if (Base.empty())
        return E_INVALIDARG;
    out = Base + request->Scope;
    return S_OK;
}

HRESULT SearchRequest_PropertyList(CGatewaySettings* settings, CSearchRequest* request, std::u16string& out)
{
    out.clear();
    // The field is read directly because get_QueriedProperties would create an empty list, and the
    // settings' list would then never be reached.
    LvComPtr<IPropertyIDs> List(request->QueriedProperties);
    LvComPtr<IDispatch> FromSettings;
    if (!List && settings != NULL && SUCCEEDED(settings->get_QueriedProperties(FromSettings.Put())) && FromSettings)
        FromSettings->QueryInterface(IID_IPropertyIDs, List.PutVoid());
    FromSettings.Reset();
    // Having no list in either place is not an error; the select part of the XML then stays empty.
    if (!List)
        return S_OK;
    VARIANT Prefix, Suffix;
    VariantInit(&Prefix);
    VariantInit(&Suffix);
    Prefix.vt = Suffix.vt = VT_BSTR;
    Prefix.bstrVal = SysAllocString(u"<");
    Suffix.bstrVal = SysAllocString(u"/>\r\n");
    LvBstr Text;
    // The prefix and suffix let each name stand as an empty XML element on its own line.
    HRESULT Hr = Prefix.bstrVal != NULL && Suffix.bstrVal != NULL ? List->get_List(Prefix, Suffix, Text.Put()) : E_OUTOFMEMORY;
    out = TextOf(Text.Get());
    VariantClear(&Prefix);
    VariantClear(&Suffix);
    return Hr;
}
