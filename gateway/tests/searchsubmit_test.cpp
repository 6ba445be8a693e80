// A search request as the request it is sent as: the ZTQ form with its
// field order, left-out operators and encoded values, a ready inner request
// kept as it is, the searchrequest document read back by xmllint, and the
// paging and sort texts.
#include "gateway/http/accessdata.h"
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/objects/searchrequest.h"
#include "gateway/objects/searchsubmit.h"
#include "gateway/objects/searchterms.h"
#include "searchtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "testing/plvtest.h"

#include "support/texthelpers.h"
#include "support/variantholder.h"

#include <string>

namespace {

// The string is allocated here and belongs to whoever takes the VARIANT. The callers in this file
// put it straight into an LvVariant.
VARIANT Text(const char16_t* Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    Out.bstrVal = SysAllocString(Value);
    return Out;
}

// Holds one search request with the settings and access data it is built from. A test fills the
// request, calls SearchRequest_Build, then reads the result from Request->Inner through Property
// and Body, so neither helper may be called before a build has succeeded.
class SearchSubmitTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Settings = LvComPtr_Make<CGatewaySettings>();
        Settings->AddLVCGI = 1;
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
        Access->SetSettings(Settings.Get());
        Access->serverAddress = u"http://server:8480";
        Request = LvComPtr_Make<CSearchRequest>();
    }
    void TearDown() override
    {
        // The objects go before the base class tears down its environment. Left to the member
        // destructors, they would be released only after it.
        Request.Reset();
        Access.Reset();
        Settings.Reset();
        PlvRootTest::TearDown();
    }
    // A group of the request's conditions holding the terms.
    CSearchTerms* NewGroup()
    {
        LvComPtr<IDispatch> Collection;
        EXPECT_EQ(Request->get_SearchTermsCollection(Collection.Put()), S_OK);
        // An empty variant fills the argument for which the test has no value.
        VARIANT None;
        VariantInit(&None);
        LvComPtr<IDispatch> Group;
        EXPECT_EQ(static_cast<ISearchTermsCollection*>(Collection.Get())->Add(None, Group.Put()), S_OK);
        Collection.Reset();
        // The pointer carries no reference of its own: it stays valid because the request's
        // collection holds the group, so it must not be released or used after the request is
        // gone. The two casts step down through the interface the IDispatch pointer belongs to.
        return static_cast<CSearchTerms*>(static_cast<ISearchTerms*>(Group.Get()));
    }
    void AddTerm(CSearchTerms* Group, const char16_t* Name, const char16_t* Operator, const char16_t* Value)
    {
        // The holders keep the three strings until Add has returned. The NULL below says that the
        // new term is not wanted back.
        LvVariant N, O, V;
        N.Value = Text(Name);
        O.Value = Text(Operator);
        V.Value = Text(Value);
        EXPECT_EQ(Group->Add(N.Value, O.Value, V.Value, NULL), S_OK);
    }
    // Takes the getter as a member pointer, so that one helper serves each BSTR property of the
    // inner request.
    std::u16string Property(HRESULT (CClientRequest::*Get)(BSTR*))
    {
        LvBstr Out;
        (Request->Inner->*Get)(Out.Put());
        // A null BSTR is read as empty text, because a std::u16string must not be constructed from
        // a null pointer.
        std::u16string Value = Out.Get() != NULL ? Out.Get() : u"";
        return Value;
    }
    std::u16string Body()
    {
        LvComPtr<IDispatch> Dispatch;
        EXPECT_EQ(Request->Inner->get_ContentData(Dispatch.Put()), S_OK);
        LvComPtr<IContentData> Content;
        Dispatch->QueryInterface(IID_IContentData, Content.PutVoid());
        LvBstr Out;
        Content->get_Text(Out.Put());
        std::u16string Value = Out.Get() != NULL ? Out.Get() : u"";
        Content.Reset();
        Dispatch.Reset();
        return Value;
    }
    std::string Query(const std::u16string& Document, const char* XPath)
    {
        int Status = -1;
        // Status starts at -1, so a run that never sets it fails the check. The result is
        // xmllint's printed text, which is why counts are compared with strings such as "2".
        std::string Out = PlvTest_XmlLint(Root(), Wide_ToUtf8(Document), XPath, &Status);
        EXPECT_EQ(Status, 0) << XPath << "\n" << Wide_ToUtf8(Document);
        return Out;
    }

    LvComPtr<CGatewaySettings> Settings;
    LvComPtr<CLVAccessData> Access;
    LvComPtr<CSearchRequest> Request;
};

TEST_F(SearchSubmitTest, TheZtqFormHasItsFieldsInOrderEachEncoded)
{
    // This switch selects the form. The tests that leave it unset get the XML document.
    Request->UseZTQ = 1;
    Request->Scope = u"Collection-4";
    Request->Depth = 1;
    LvBstr Name(u"lang");
    LvVariant Value;
    Value.Value = Text(u"de");
    Request->put_Param(Name.Get(), Value.Value);
    // The variant is emptied before the build, yet "lang=de" is expected in the form, so the
    // request must keep its own copy of the value.
    Value.Reset();
    CSearchTerms* Group = NewGroup();
    // The value holds the form's own separators, "&" and "=", besides "+", "%" and blanks. Any of
    // them sent unencoded would change the fields or values split out below.
    AddTerm(Group, u"displayname", u"contains", u"Harbour & bridge=1+2 %");
    AddTerm(Group, u"creationdate", u"gte", u"2024-01-01T00:00:00Z");
    // The operator in capitals must be recognised too: this term is expected in the form.
    AddTerm(Group, u"keywords", u"EQ", u"plan");
    ASSERT_EQ(SearchRequest_Build(Request.Get(), Settings.Get(), Access.Get()), S_OK);
    EXPECT_EQ(Property(&CClientRequest::get_Method), u"POST");
    EXPECT_EQ(Property(&CClientRequest::get_RequestURI), u"lvweb/ztqquery");
    EXPECT_EQ(Property(&CClientRequest::get_ContentType), u"application/x-www-form-urlencoded");
    std::u16string Form = Body();
    // Split at "&" and "=", the fields are the request's and the term
    // with "gte" is left out.
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Narrow = Wide_ToUtf8(Form);
    // The content data ends a text without a line end with CR LF CR LF.
    ASSERT_EQ(Narrow.substr(Narrow.size() - 4), "\r\n\r\n");
    Narrow.resize(Narrow.size() - 4);
    size_t From = 0;
    // The bound includes the size itself, so a form ending in "&" yields one more, empty field,
    // and the comparison with Expected fails instead of missing it.
    while (From <= Narrow.size()) {
        size_t End = Narrow.find('&', From);
        std::string Pair = Narrow.substr(From, End == std::string::npos ? std::string::npos : End - From);
        size_t Equals = Pair.find('=');
        std::string Decoded;
        // Without a "=", Equals is npos and npos + 1 wraps to 0, so the whole pair becomes both
        // name and value and shows up as a mismatch.
        std::string Encoded = Pair.substr(Equals + 1);
        for (size_t i = 0; i < Encoded.size(); i++) {
            // Both hex digits must be there: "%2B" has size 3, and 0 + 2 < 3 holds. The decoded
            // "+" is appended directly and the digits are skipped, so it is not turned into a
            // blank as a raw "+" is.
            if (Encoded[i] == '%' && i + 2 < Encoded.size()) {
                Decoded += (char)std::stoi(Encoded.substr(i + 1, 2), NULL, 16);
                i += 2;
            } else {
                Decoded += Encoded[i] == '+' ? ' ' : Encoded[i];
            }
        }
        Fields.emplace_back(Pair.substr(0, Equals), Decoded);
        if (End == std::string::npos)
            break;
        From = End + 1;
    }
    // The order counts: scope and depth, then the added parameter, then the terms as they were
    // added.
    const std::vector<std::pair<std::string, std::string>> Expected = {
        {"scope", "Collection-4"}, {"depth", "1"}, {"lang", "de"},
        {"displayname", "Harbour & bridge=1+2 %"}, {"keywords", "plan"}};
    EXPECT_EQ(Fields, Expected) << Narrow;

    // Built again, the complete inner request stays as it is.
    Request->Scope = u"Collection-5";
    ASSERT_EQ(SearchRequest_Build(Request.Get(), Settings.Get(), Access.Get()), S_OK);
    EXPECT_EQ(Body(), Form);
}

TEST_F(SearchSubmitTest, TheXmlDocumentHasLimitSortAndConditions)
{
    Request->Scope = u"Collection-4";
    ASSERT_EQ(SearchRequest_Build(Request.Get(), Settings.Get(), Access.Get()), S_OK);
    EXPECT_EQ(Property(&CClientRequest::get_RequestURI), u"Search");
    EXPECT_EQ(Property(&CClientRequest::get_ContentType), u"text/xml");
    std::u16string Document = Body();
    // No page size has been set yet, so the limit is the default of 100 results.
    EXPECT_EQ(Query(Document, "string(/searchrequest/simplesearch/limit/nresults)"), "100");
    // The address from SetUp has no path. The href must have /lvcgi/lv.py between it and the
    // scope.
    EXPECT_EQ(Query(Document, "string(/searchrequest/simplesearch/from/scope/href)"),
              "http://server:8480/lvcgi/lv.py/Collection-4");
    EXPECT_EQ(Query(Document, "count(/searchrequest/simplesearch/where/*)"), "0");

    // A build keeps a complete inner request, so the old one has to go before the changed fields
    // can take effect. The pointer is cleared because the request's reference has just been given
    // back.
    Request->Inner->Release();
    Request->Inner = NULL;
    Request->PageOffset = 20;
    Request->PageSize = 10;
    Request->SortKey = u"Object.title,Object.date";
    Request->SortOrder = u"descending";
    CSearchTerms* Group = NewGroup();
    // "]]>" would end a CDATA section early, so the literal comes back whole only if the writer
    // deals with it.
    AddTerm(Group, u"displayname", u"contains", u"a]]>b");
    AddTerm(Group, u"keywords", u"eq", u"plan");
    ASSERT_EQ(SearchRequest_Build(Request.Get(), Settings.Get(), Access.Get()), S_OK);
    Document = Body();
    EXPECT_EQ(Query(Document, "string(/searchrequest/simplesearch/limit/pageoffset)"), "20");
    EXPECT_EQ(Query(Document, "string(/searchrequest/simplesearch/limit/pageresults)"), "10");
    EXPECT_EQ(Query(Document, "count(//orderby/sortspec)"), "2");
    EXPECT_EQ(Query(Document, "count(//sortspec[1]/descending)"), "1");
    // One order was given for two keys. It applies to the first, and the second must still have
    // exactly one direction element.
    EXPECT_EQ(Query(Document, "count(//sortspec[2]/*)"), "1");
    // The group's terms stand side by side under "or", each in an element named after its
    // operator.
    EXPECT_EQ(Query(Document, "string(/searchrequest/simplesearch/where/or/contains/literal)"), "a]]>b");
    EXPECT_EQ(Query(Document, "string(/searchrequest/simplesearch/where/or/eq/literal)"), "plan");
    // The settings' queried properties are the select list.
    EXPECT_NE(Query(Document, "count(/searchrequest/simplesearch/select/prop/*)"), "0");

    std::u16string Paging, Sort;
    EXPECT_TRUE(SearchRequest_PagingText(Request.Get(), Paging));
    EXPECT_EQ(Paging, u"20:10");
    EXPECT_TRUE(SearchRequest_SortText(Request.Get(), Sort));
    EXPECT_EQ(Sort, u"Object.title:descending,Object.date");
    // Offset 0 means no paging text, although the page size is still 10. The call must also empty
    // Paging, which holds "20:10" from before.
    Request->PageOffset = 0;
    Request->SortKey.clear();
    EXPECT_FALSE(SearchRequest_PagingText(Request.Get(), Paging));
    EXPECT_EQ(Paging, u"");
    EXPECT_FALSE(SearchRequest_SortText(Request.Get(), Sort));
}

TEST_F(SearchSubmitTest, WithoutAServerAddressTheXmlFormFails)
{
    Access->serverAddress.clear();
    EXPECT_EQ(SearchRequest_Build(Request.Get(), Settings.Get(), Access.Get()), E_INVALIDARG);
}

}  // namespace
