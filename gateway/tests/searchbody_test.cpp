// The search bodies: the CGI form of the terms, and the XML searchrequest
// built from ready texts and from terms by name (paging, sorting, classes,
// titles, content types, dates and free conditions), each read back by
// xmllint.
#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/objects/lvobjsearch.h"
#include "searchtesting.h"

#include "testing/plvtest.h"

#include "support/comptr.h"
#include "support/texthelpers.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Feeds lists of named terms to a search object and asks xmllint for parts of the resulting XML,
// so a test depends on the structure and not on the exact text. Packed turns a TermList into two
// strings, Build passes them to BuildSearchRequest and takes the body out of formText, and Query
// evaluates one XPath on it. The fixture makes one CLvXmlSearch for each test, and successive
// builds within a test share it and the utf8 flag of Access. The form body needs no XML, so its
// test drives a CLvObjPost directly and decodes the value by hand.
typedef std::vector<std::pair<std::u16string, std::u16string>> TermList;

// Names and values back to back, each ending in a NUL.
std::pair<std::u16string, std::u16string> Packed(const TermList& Terms)
{
    std::pair<std::u16string, std::u16string> Out;
    for (const auto& T : Terms) {
        // The nth name belongs to the nth value, so both strings grow in step: page=20 and
        // gwtitle=Plan give "page\0gwtitle\0" and "20\0Plan\0". An empty value still adds its NUL,
        // which keeps the later pairs aligned.
        Out.first += T.first + u'\0';
        Out.second += T.second + u'\0';
    }
    return Out;
}

class SearchBodyTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Settings = LvComPtr_Make<CGatewaySettings>();
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
        // The search gets bare pointers, so Access and Settings have to exist before it and
        // outlive it.
        Search = new CLvXmlSearch(Access.Get(), NULL, Settings.Get());
    }
    void TearDown() override
    {
        // Deleted before the two objects it was built from, so that they are still there while its
        // destructor runs.
        delete Search;
        Access.Reset();
        Settings.Reset();
        PlvRootTest::TearDown();
    }
    std::string Build(const TermList& Terms, const WCHAR* ScopeHref = u"http://server/lvcgi/lv.py/")
    {
        // A named local keeps both strings alive during the call. The pointers from c_str() carry
        // no length and the text has NULs inside, which is why the number of terms goes along.
        auto Lists = Packed(Terms);
        // A result of 0 means failure. EXPECT is used because a gtest ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_NE(Search->BuildSearchRequest(Lists.first.c_str(), Lists.second.c_str(), (int)Terms.size(), ScopeHref),
                  0);
        // Returned as a string of its own, so a body stays usable after the next Build has
        // refilled formText.
        return Search->formText.GetText();
    }
    // xmllint's answer for the body; the body must be well-formed.
    std::string Query(const std::string& Body, const char* XPath)
    {
        // Starts at a failing value, so a run that sets no status does not pass for a good one.
        int Status = -1;
        std::string Out = PlvTest_XmlLint(Root(), Body, XPath, &Status);
        EXPECT_EQ(Status, 0) << XPath << "\n" << Body;
        return Out;
    }

    LvComPtr<CGatewaySettings> Settings;
    LvComPtr<CLVAccessData> Access;
    // Owned by the fixture: made in SetUp and deleted in TearDown.
    CLvXmlSearch* Search = NULL;
};

// An XPath expression and the exact text xmllint must give for it. Numbers are compared as text
// too, so a count of two is "2".
struct Check {
    const char* XPath;
    const char* Answer;
};

// The order of Terms matters, since a prop counts only when op and literal follow it directly.
struct Case {
    const char* What;
    TermList Terms;
    std::vector<Check> Checks;
};

TEST_F(SearchBodyTest, TermsByNameGiveTheBodysParts)
{
    // Absence is tested with count(...) equal to "0", because string() of a missing node is just
    // empty. Some paths climb back with "..": prop/displayname/../../literal finds the literal of
    // the very condition that names displayname. For paging, "20:0" means offset 20 and size 0,
    // and the size falls back to 10, as it does for a plain "20". A wildcard turns contains into
    // eq, both for titles and for content types.
    const Case Cases[] = {
        {"page alone: ten results",
         {{u"page", u"20"}, {u"gwtitle", u"Plan"}},
         {{"string(/searchrequest/simplesearch/limit/pageoffset)", "20"},
          {"string(/searchrequest/simplesearch/limit/pageresults)", "10"}}},
        {"page with a size of 0",
         {{u"page", u"20:0"}, {u"gwtitle", u"Plan"}},
         {{"string(/searchrequest/simplesearch/limit/pageoffset)", "20"},
          {"string(/searchrequest/simplesearch/limit/pageresults)", "10"}}},
        {"page wins over max_hits",
         {{u"max_hits", u"5"}, {u"page", u"0:50"}},
         {{"string(/searchrequest/simplesearch/limit/pageoffset)", "0"},
          {"string(/searchrequest/simplesearch/limit/pageresults)", "50"},
          {"count(/searchrequest/simplesearch/limit/nresults)", "0"}}},
        {"max_hits",
         {{u"max_hits", u"5"}, {u"gwtitle", u"Plan"}},
         {{"string(/searchrequest/simplesearch/limit/nresults)", "5"}}},
        {"no limit without page or max_hits",
         {{u"gwtitle", u"Plan"}, {u"conjunct", u"and"}},
         {{"count(/searchrequest/simplesearch/limit)", "0"}}},
        {"two sort keys",
         {{u"sort_by", u"title:descending,Object.date"}, {u"gwtitle", u"Plan"}},
         {{"count(//orderby/sortspec)", "2"},
          {"string(//sortspec[1]/propname)", "Object.title"},
          {"count(//sortspec[1]/descending)", "1"},
          {"string(//sortspec[2]/propname)", "Object.date"},
          {"count(//sortspec[2]/*)", "1"}}},
        {"two classes",
         {{u"object_type", u"Document+Collection"}, {u"gwtitle", u""}},
         {{"count(/searchrequest/simplesearch/where/and/or/eq/prop/entitytype)", "2"},
          {"string(/searchrequest/simplesearch/where/and/or/eq[1]/literal)", "Document"},
          {"string(/searchrequest/simplesearch/where/and/or/eq[2]/literal)", "Collection"},
          {"count(/searchrequest/simplesearch/select/prop/document)", "1"},
          {"count(/searchrequest/simplesearch/select/prop/memberlength)", "1"},
          {"count(/searchrequest/simplesearch/select/prop/first_name)", "0"}}},
        {"one class",
         {{u"object_type", u"Collection"}, {u"max_hits", u"3"}},
         {{"string(/searchrequest/simplesearch/where/and/eq/literal)", "Collection"},
          {"count(/searchrequest/simplesearch/select/prop/document)", "0"}}},
        {"a title with a wildcard",
         {{u"gwtitle", u"Plan*"}, {u"max_hits", u"3"}},
         {{"string(/searchrequest/simplesearch/where/and/eq/prop/displayname/../../literal)", "Plan*"}}},
        {"a title without one",
         {{u"gwtitle", u"Plan"}, {u"max_hits", u"3"}},
         {{"count(/searchrequest/simplesearch/where/and/contains/prop/displayname)", "1"}}},
        {"a literal that holds the end of a CDATA section",
         {{u"gwtitle", u"a]]>b"}, {u"max_hits", u"3"}},
         {{"string(/searchrequest/simplesearch/where/and/contains/literal)", "a]]>b"}}},
        {"a negated free condition",
         {{u"prop", u"keywords"}, {u"op", u"!contains"}, {u"literal", u"draft"}},
         {{"string(/searchrequest/simplesearch/where/and/not/contains/prop/keywords/../../literal)", "draft"}}},
        {"a prop not followed by op and literal",
         {{u"prop", u"keywords"}, {u"literal", u"draft"}, {u"op", u"eq"}},
         {{"count(/searchrequest/simplesearch/where/and/*)", "0"}}},
        {"free conditions joined by the conjunct",
         {{u"conjunct", u"or"},
          {u"prop", u"keywords"}, {u"op", u"eq"}, {u"literal", u"a"},
          {u"prop", u"any"}, {u"op", u"contains"}, {u"literal", u"b"}},
         {{"count(/searchrequest/simplesearch/where/and/or/*)", "2"},
          {"count(/searchrequest/simplesearch/where/and/or/contains/prop/*)", "0"},
          {"string(/searchrequest/simplesearch/where/and/or/contains/literal)", "b"}}},
        {"content types, a pattern by eq",
         {{u"gwcontent_type", u"text/*,application/pdf"}, {u"max_hits", u"3"}},
         {{"string(/searchrequest/simplesearch/where/and/or/eq/literal)", "text/*"},
          {"string(/searchrequest/simplesearch/where/and/or/contains/literal)", "application/pdf"}}},
        {"any content type",
         {{u"gwcontent_type", u"ANY"}, {u"max_hits", u"3"}},
         {{"count(/searchrequest/simplesearch/where/and/*)", "0"}}},
        {"date bounds",
         {{u"gwcreate_date_entry1", u"2024-01-01T00:00:00Z"}, {u"gwmodified_date_entry2", u"Mon, 04 Mar 2024 GMT"}},
         {{"string(/searchrequest/simplesearch/where/and/gte/prop/creationdate/../../literal)",
           "2024-01-01T00:00:00Z"},
          {"string(/searchrequest/simplesearch/where/and/lte/prop/getlastmodified/../../literal)",
           "Mon, 04 Mar 2024 GMT"}}},
        {"the scope term",
         {{u"scope", u"http://server/lvcgi/lv.py/Collection-7"}, {u"gwtitle", u"Plan"}},
         {{"string(/searchrequest/simplesearch/from/scope/href)", "http://server/lvcgi/lv.py/Collection-7"}}},
        {"the default scope",
         {{u"gwtitle", u"Plan"}, {u"max_hits", u"1"}},
         {{"string(/searchrequest/simplesearch/from/scope/href)", "http://server/lvcgi/lv.py/"},
          {"count(/searchrequest/simplesearch/select/prop/displayname)", "1"}}},
    };
    for (const Case& C : Cases) {
        // The cases share one search object, so each build must start clean: the case without a
        // limit runs right after max_hits=5 and would find a leftover limit.
        std::string Body = Build(C.Terms);
        for (const Check& K : C.Checks)
            EXPECT_EQ(Query(Body, K.XPath), K.Answer) << C.What << ": " << K.XPath << "\n" << Body;
    }
}

TEST_F(SearchBodyTest, ReadyTextsAndUtf8)
{
    // One term: its name is the number of results, its value the condition.
    std::string Body = Build({{u"25", u"<eq><prop><handle/></prop><literal>File-3</literal></eq>"}},
                             u"http://server/lvcgi/lv.py/");
    EXPECT_EQ(Query(Body, "string(/searchrequest/simplesearch/limit/nresults)"), "25");
    // The condition is inserted as markup, not escaped as text; otherwise there would be no eq
    // element to find here.
    EXPECT_EQ(Query(Body, "string(/searchrequest/simplesearch/where/and/eq/literal)"), "File-3");
    // Every class's word is asked for.
    EXPECT_EQ(Query(Body, "count(/searchrequest/simplesearch/select/prop/first_name)"), "1");

    // No terms: the value is the body, in UTF-8.
    const std::u16string Whole = u"<?xml version=\"1.0\"?><searchrequest>Größe</searchrequest>";
    // Cleared first, so that the TRUE expected below can only come from the build.
    Access->utf8 = FALSE;
    // A count of 0 selects the ready body. Names and scope may be NULL here, as the value already
    // holds the whole document.
    EXPECT_NE(Search->BuildSearchRequest(NULL, Whole.c_str(), 0, NULL), 0);
    EXPECT_EQ(std::string(Search->formText.GetText()), Wide_ToUtf8(Whole));
    EXPECT_TRUE(Access->utf8);

    // A title beyond ASCII goes as UTF-8 and marks the request.
    Body = Build({{u"gwtitle", u"Brücke"}, {u"max_hits", u"2"}});
    EXPECT_EQ(Query(Body, "string(//contains/literal)"), "Brücke");
    EXPECT_TRUE(Access->utf8);
    Body = Build({{u"gwtitle", u"Bridge"}, {u"max_hits", u"2"}});
    // The flag follows the latest body: the title with an umlaut left it TRUE, and a plain ASCII
    // one must bring it back to FALSE.
    EXPECT_FALSE(Access->utf8);
}

TEST_F(SearchBodyTest, TheFormBodyEncodesEachValue)
{
    auto* Post = new CLvObjPost(Access.Get(), NULL, Settings.Get());
    auto Lists = Packed({{u"gwtitle", u"a&b=c+d%"}, {u"max_hits", u"5"}});
    // The count must match the pairs in both lists, here two.
    EXPECT_NE(Post->SetSearchTerms(2, Lists.first.c_str(), Lists.second.c_str()), 0);
    std::string Body = Post->formText.GetText();
    // The name and its equals sign take 8 characters, so the encoded value starts at offset 8 in
    // the checks below.
    EXPECT_EQ(Body.substr(0, 8), "gwtitle=");
    // The first ampersand of the body has to be the separator before max_hits, which shows that
    // the one in "a&b" was encoded.
    EXPECT_EQ(Body.find('&'), Body.find("&max_hits=5"));
    // Likewise, the first equals sign after offset 8 must be the one of max_hits, not the one in
    // "b=c".
    EXPECT_EQ(Body.find('=', 8), Body.find("=5"));
    // Decoded, the value is the term's own.
    std::string Encoded = Body.substr(8, Body.find('&') - 8);
    std::string Decoded;
    for (size_t i = 0; i < Encoded.size(); i++) {
        // Only a percent sign with two more characters behind it is taken as an escape; one nearer
        // the end is copied as it stands.
        if (Encoded[i] == '%' && i + 2 < Encoded.size()) {
            // Two hex digits make one byte: "%26" gives 0x26, the ampersand.
            Decoded += (char)std::stoi(Encoded.substr(i + 1, 2), NULL, 16);
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            // A bare plus stands for a space in a form body, so the plus in "c+d" survives only if
            // it was sent as an escape.
            Decoded += Encoded[i] == '+' ? ' ' : Encoded[i];
        }
    }
    EXPECT_EQ(Decoded, "a&b=c+d%");
    // Set again, the body starts anew.
    EXPECT_NE(Post->SetSearchTerms(1, u"a\0", u"1\0"), 0);
    EXPECT_EQ(std::string(Post->formText.GetText()), "a=1");
    // The EXPECT checks above do not leave the test when they fail, so this line is reached either
    // way.
    delete Post;
}

}  // namespace
