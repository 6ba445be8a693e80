// The search LVFind asks for: the gateway's search request filled from a
// container and a text, a date, a criteria item or nothing, read back term
// by term; and the local matches of a criteria item.
#include "items/itemcustom.h"
#include "items/itemfind.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// A search term as read back from the request. The defaulted comparison lets a test compare whole
// lists of groups at once, order included.
struct Term {
    std::u16string Name, Operator, Value;
    bool operator==(const Term&) const = default;
};
struct Group {
    std::u16string Conjunct;
    std::vector<Term> Terms;
    bool operator==(const Group&) const = default;
};

// Cuts each UTF-16 unit to a char, which suits the ASCII texts used here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// GoogleTest finds this by its name and argument type and uses it when a comparison fails. A group
// with one type reads "or( entitytype eq [File] )".
void PrintTo(const Group& group, std::ostream* out)
{
    *out << Narrow(group.Conjunct) << "(";
    for (const auto& T : group.Terms)
        *out << " " << Narrow(T.Name) << " " << Narrow(T.Operator) << " [" << Narrow(T.Value) << "]";
    *out << " )";
}

// A term's value as the term keeps it: a text (a date as the server's
// date text).
std::u16string ValueText(const VARIANT& value)
{
    // A null BSTR is a valid empty string and reads as such. A value of another type becomes "?",
    // so it can't pass for an expected text.
    if (value.vt == VT_BSTR)
        return value.bstrVal != NULL ? value.bstrVal : u"";
    return u"?";
}

class ItemFindTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        // The gateway must be registered before CoCreateInstance can find the request's class. A
        // failed assertion here keeps the test body from running.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVGateway.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_EQ(CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest,
                                   Request.PutVoid()),
                  S_OK);
    }
    void TearDown() override
    {
        // The request goes first, because CoFreeUnusedLibraries can't unload a module that still
        // has a live object. The base class is torn down last.
        Request.Reset();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // The request's term groups, in order.
    std::vector<Group> Groups(std::u16string* conjunct)
    {
        // Walks the request from the outside in: the collection and its conjunct, then each group
        // with its own conjunct, then each group's terms. Indexes start at 0, and the order is
        // kept because the tests compare it. The conjunct pointer must not be null.
        std::vector<Group> Out;
        LvComPtr<IDispatch> Dispatch;
        EXPECT_EQ(Request->get_SearchTermsCollection(Dispatch.Put()), S_OK);
        LvComPtr<ISearchTermsCollection> Collection;
        Dispatch.As(IID_ISearchTermsCollection, &Collection);
        Dispatch.Reset();
        BSTR Word = NULL;
        Collection->get_Conjunct(&Word);
        *conjunct = TestTakenText(Word);
        LONG Count = 0;
        Collection->get_Count(&Count);
        for (LONG g = 0; g < Count; g++) {
            LvComPtr<IDispatch> GroupDispatch;
            EXPECT_EQ(Collection->get_Terms(g, GroupDispatch.Put()), S_OK);
            LvComPtr<ISearchTerms> Terms;
            GroupDispatch.As(IID_ISearchTerms, &Terms);
            GroupDispatch.Reset();
            // A new group for each round, so terms of the previous one don't carry over.
            Group Read;
            BSTR GroupWord = NULL;
            Terms->get_Conjunct(&GroupWord);
            Read.Conjunct = TestTakenText(GroupWord);
            LONG TermCount = 0;
            Terms->get_Count(&TermCount);
            for (LONG t = 0; t < TermCount; t++) {
                LvComPtr<IDispatch> TermDispatch;
                EXPECT_EQ(Terms->get_Term(t, TermDispatch.Put()), S_OK);
                LvComPtr<ISearchTerm> One;
                TermDispatch.As(IID_ISearchTerm, &One);
                TermDispatch.Reset();
                BSTR Name = NULL, Operator = NULL;
                LvVariant Value;
                One->get_Name(&Name);
                One->get_Operator(&Operator);
                One->get_Value(Value.Get());
                Read.Terms.push_back({TestTakenText(Name), TestTakenText(Operator), ValueText(Value.Value)});
            }
            Out.push_back(Read);
        }
        return Out;
    }
    std::u16string Scope()
    {
        // Reads the container as type name and handle, such as "Collection-11"; it is empty for a
        // container without a handle.
        BSTR Value = NULL;
        Request->get_Scope(&Value);
        return TestTakenText(Value);
    }
    LONG MaxHits()
    {
        // The limit is 10000 unless a criteria item brings its own MaxHits.
        LONG Value = 0;
        Request->get_MaxHits(&Value);
        return Value;
    }

    // SetUp creates it and TearDown releases it; a test with several cases has to replace it for
    // each one.
    LvComPtr<ISearchRequest> Request;
};

Group Types(std::vector<std::u16string> names)
{
    // A container may hold several types, so their terms are joined by "or": an entity matches if
    // it is one of them.
    Group Out{u"or", {}};
    for (const auto& Name : names)
        Out.Terms.push_back({u"entitytype", u"eq", Name});
    return Out;
}

// Takes the setter as a member pointer, so one helper serves title, name, keywords and summary,
// and checks the result each time.
void PutText(CItemObj* item, HRESULT (CItemObj::*put)(BSTR), const char16_t* text)
{
    LvBstr Value(text);
    EXPECT_EQ((item->*put)(Value.Get()), S_OK);
}

TEST_F(ItemFindTest, TextsAndDatesSearchTheContainersClasses)
{
    // A DATE counts days from 30 December 1899, so 45000 is midnight on 15 March 2023, the day
    // expected in the server's date text below.
    const DATE Since = 45000;
    VARIANT Date;
    VariantInit(&Date);
    Date.vt = VT_DATE;
    Date.date = Since;
    // Each quoted word is searched in both displayname and document, so two words give four terms
    // joined by "or". A word without quotes leaves the value group empty but still present.
    struct Case {
        const char* What;
        WORD Type;
        LONG Handle;
        VARIANT Criteria;
        std::u16string Scope;
        std::vector<Group> Expected;
    } Cases[] = {
        {"two quoted words in a collection", 2, 11, TestText(u"\"bridge\", \"harbour plan\""), u"Collection-11",
         {Types({u"File", u"URL", u"BulletinBoard", u"Calendar", u"Collection"}),
          {u"or",
           {{u"displayname", u"contains", u"bridge"},
            {u"document", u"contains", u"bridge"},
            {u"displayname", u"contains", u"harbour plan"},
            {u"document", u"contains", u"harbour plan"}}}}},
        {"a word without quotes gives no value terms", 5, 30, TestText(u"visit"), u"Calendar-30",
         {Types({u"Event"}), {u"or", {}}}},
        {"a date on the server", 1, 0, Date, u"",
         {Types({u"Collection"}), {u"and", {{u"getlastmodified", u"gte", u"Wed, 15 Mar 2023 00:00:00 GMT"}}}}},
        {"nothing in a calendar", 5, 30, TestLong(0), u"Calendar-30",
         {Types({u"Calendar", u"Event"}), {u"and", {}}}},
        {"nothing in a group", 15, 8, TestLong(0), u"Group-8", {Types({u"Group", u"User"}), {u"and", {}}}},
        {"nothing in a collection", 2, 11, TestLong(0), u"Collection-11",
         {Types({u"Collection", u"File", u"Calendar", u"BulletinBoard", u"URL"}), {u"and", {}}}},
    };
    // Taken by reference, because the loop changes the criteria's type and clears it at the end.
    for (auto& C : Cases) {
        SCOPED_TRACE(C.What);
        // Rows that search for nothing hold TestLong(0), which is turned into an empty variant
        // here.
        if (C.Criteria.vt == VT_I4)
            C.Criteria.vt = VT_EMPTY;
        TestItem Container;
        Container.OfType(C.Type);
        Container.Item->put_HandleNum(C.Handle);
        // Each case starts with a new request, so that terms added by the case before can't show
        // up in its groups.
        Request.Reset();
        ASSERT_EQ(CoCreateInstance(CLSID_SearchRequest, NULL, CLSCTX_INPROC_SERVER, IID_ISearchRequest,
                                   Request.PutVoid()),
                  S_OK);
        // Starts at -1 so that the 0 checked below must have been written by the call.
        LONG Depth = -1;
        ASSERT_EQ(BuildSearchRequest(&Depth, Container.Item, C.Criteria, Request.Get()), S_OK);
        std::u16string Conjunct;
        // The order of types counts too: a text search in a collection lists File first, an empty
        // one Collection first.
        EXPECT_EQ(Groups(&Conjunct), C.Expected);
        // The outer "and" ties the type group to the value group, whatever conjunct each uses
        // inside.
        EXPECT_EQ(Conjunct, u"and");
        EXPECT_EQ(Scope(), C.Scope);
        EXPECT_EQ(MaxHits(), 10000);
        EXPECT_EQ(Depth, 0);
        VariantClear(&C.Criteria);
    }
}

TEST_F(ItemFindTest, ACriteriaItemGivesATermPerValueItHolds)
{
    TestItem Container, Criteria;
    Container.OfType(2);
    Container.Item->put_HandleNum(11);
    Criteria.OfType(3);
    PutText(Criteria.Item, &CItemObj::put_Title, u"plan");
    PutText(Criteria.Item, &CItemObj::put_Keywords, u"bridge");
    // An empty text gives no term: the expected list has none for the summary.
    PutText(Criteria.Item, &CItemObj::put_Summary, u"");
    ASSERT_EQ(Criteria.Item->put_TimeModified(45000), S_OK);
    LvVariant Status;
    Status.Value = TestText(u"draft");
    // A custom property becomes a term under its own name, here status, after the built-in ones.
    ASSERT_EQ(PutCustomProp(Criteria.Item, 0, 1, u"status", Status.Get()), S_OK);
    Status.Reset();
    VARIANT None;
    VariantInit(&None);
    // This error code in a VT_ERROR variant is COM's way of saying that an optional argument was
    // left out.
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    // These local properties steer the search and add no terms: 50 replaces the limit of 10000, 2
    // becomes the depth, and "or" joins the value terms.
    struct Param {
        const char16_t* Name;
        LONG TypeId;
        VARIANT Value;
    } Params[] = {{u"MaxHits", LvxTypeInteger, TestLong(50)},
                   {u"QueryDepth", LvxTypeInteger, TestLong(2)},
                   {u"Conjunct", LvxTypeString, TestText(u"or")}};
    for (auto& P : Params) {
        LvBstr Name(P.Name);
        VARIANT Type = TestLong(P.TypeId);
        ASSERT_EQ(Criteria.Item->put_LocalProp(Name.Get(), None, Type, P.Value), S_OK);
        VariantClear(&P.Value);
    }
    VARIANT Given;
    VariantInit(&Given);
    Given.vt = VT_DISPATCH;
    // The pointer is borrowed without AddRef, so this variant must not be cleared; the criteria
    // item has to outlive the call.
    Given.pdispVal = static_cast<IItemObj*>(Criteria.Item);
    LONG Depth = 0;
    ASSERT_EQ(BuildSearchRequest(&Depth, Container.Item, Given, Request.Get()), S_OK);
    std::u16string Conjunct;
    // The criteria item's type 3 narrows the search to File, although the container is a
    // collection that could hold more types.
    const std::vector<Group> Expected = {Types({u"File"}),
                                         {u"or",
                                          {{u"displayname", u"contains", u"plan"},
                                           {u"keywords", u"contains", u"bridge"},
                                           {u"getlastmodified", u"gte", u"Wed, 15 Mar 2023 00:00:00 GMT"},
                                           {u"status", u"contains", u"draft"}}}};
    EXPECT_EQ(Groups(&Conjunct), Expected);
    EXPECT_EQ(MaxHits(), 50);
    EXPECT_EQ(Depth, 2);
    EXPECT_EQ(Scope(), u"Collection-11");
}

TEST_F(ItemFindTest, AUserCriteriaItemsNameIsItsUserName)
{
    TestItem Container, Criteria;
    Container.OfType(15);
    Criteria.OfType(14);
    // For a criteria item of type 14 the name is searched as username, not as displayname.
    PutText(Criteria.Item, &CItemObj::put_Name, u"bob");
    VARIANT Given;
    VariantInit(&Given);
    Given.vt = VT_DISPATCH;
    Given.pdispVal = static_cast<IItemObj*>(Criteria.Item);
    LONG Depth = 0;
    ASSERT_EQ(BuildSearchRequest(&Depth, Container.Item, Given, Request.Get()), S_OK);
    std::u16string Conjunct;
    // Without a Conjunct property the value terms are joined by "and".
    const std::vector<Group> Expected = {Types({u"User"}), {u"and", {{u"username", u"contains", u"bob"}}}};
    EXPECT_EQ(Groups(&Conjunct), Expected);
    EXPECT_EQ(Scope(), u"");
}

TEST_F(ItemFindTest, APatternKeepsNamesWithItsHeadAndTail)
{
    // The text before the star must start the name and the text after it must end it, without
    // overlapping: "Rep*rep" needs six letters, so "Rep" fails. A pattern without a star excludes
    // nothing. The type counts as well: against a candidate of type 3, pattern types 0, 3 and 16
    // pass and 2 does not.
    struct Case {
        const char16_t* Pattern;
        WORD PatternType;
        const char16_t* Name;
        bool Kept;
    } Cases[] = {
        {u"Rep*.txt", 0, u"Report.txt", true},   {u"rep*.TXT", 0, u"Report.txt", true},
        {u"Rep*.txt", 0, u"Report.doc", false},  {u"Rep*.txt", 0, u"Re.txt", false},
        {u"Rep*rep", 0, u"Rep", false},          {u"*", 0, u"anything", true},
        {u"plain", 0, u"other", true},           {u"Rep*", 16, u"Report.txt", true},
        {u"Rep*", 3, u"Report.txt", true},       {u"Rep*", 2, u"Report.txt", false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Pattern, C.Pattern + std::char_traits<char16_t>::length(C.Pattern)));
        TestItem Criteria, Candidate;
        Criteria.OfType(C.PatternType);
        Candidate.OfType(3);
        // The pattern is read from the criteria item's title but compared with the candidate's
        // name.
        PutText(Criteria.Item, &CItemObj::put_Title, C.Pattern);
        PutText(Candidate.Item, &CItemObj::put_Name, C.Name);
        EXPECT_EQ(MatchItemPattern(Criteria.Item, Candidate.Item), C.Kept);
    }
}

TEST_F(ItemFindTest, AMatchIsCopiedIntoTheCriteriaItem)
{
    // 0 means a match and 1 none. An equal handle is enough even if the titles differ; with handle
    // 0 the title decides. A different type rules the candidate out even when handle and title
    // agree, while type 0 accepts it.
    struct Case {
        const char* What;
        WORD CriteriaType;
        LONG CriteriaHandle;
        const char16_t* CriteriaTitle;
        int Expected;
    } Cases[] = {
        {"the same handle", 15, 8, u"other", 0},
        {"the title without regard to case", 15, 0, u"ENGINEERS", 0},
        {"another title", 15, 0, u"Managers", 1},
        {"another type", 14, 8, u"Engineers", ItemFindOtherType},
        {"no type", 0, 0, u"Engineers", 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        TestItem Criteria, Candidate;
        Criteria.OfType(C.CriteriaType);
        Criteria.Item->put_HandleNum(C.CriteriaHandle);
        PutText(Criteria.Item, &CItemObj::put_Title, C.CriteriaTitle);
        Candidate.OfType(15);
        Candidate.Item->put_HandleNum(8);
        PutText(Candidate.Item, &CItemObj::put_Title, u"Engineers");
        EXPECT_EQ(MatchItem(Criteria.Item, Candidate.Item), C.Expected);
        BSTR Title = NULL;
        Criteria.Item->get_Title(&Title);
        // A match overwrites the criteria's title, so "other" and "ENGINEERS" both become
        // "Engineers"; without a match, "Managers" stays as it was.
        EXPECT_EQ(TestTakenText(Title), C.Expected == 0 ? u"Engineers" : C.CriteriaTitle);
    }
}

}  // namespace
