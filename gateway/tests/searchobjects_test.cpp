// The search objects: a term's stored values and date texts, the XML of
// terms, groups and collections read back by xmllint, the search
// request's parameters, and saved objects loaded again, with foreign
// classes and truncated or oversized streams refused.
#include "gateway/objects/searchrequest.h"
#include "gateway/objects/searchterms.h"
#include "searchtesting.h"

#include "nls/nls.h"
#include "ole32/ole32.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include "support/texthelpers.h"
#include "support/variantholder.h"

#include <string>
#include <vector>

namespace {

// Exercises search terms, groups, collections and requests through their COM methods, comparing
// their XML, stored values and saved bytes. Small helpers make VARIANTs, and AddTerm and AddGroup
// build a tree whose parents own the children, so the bare pointers they return last only as long
// as the parent keeps the child. XmlOf renders an object, and Lint puts XPath questions to the
// result. Saved and LoadInto carry objects through a memory stream; the tests that damage saved
// bytes rely on fixed offsets, and so on the exact texts of the samples.
VARIANT Text(const char16_t* Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    // A fresh BSTR, which whoever receives the VARIANT has to free; AddTerm does that for its
    // value.
    Out.bstrVal = SysAllocString(Value);
    return Out;
}

// Fills the whole 64-bit member, and the narrower ones then read its low bytes: 70000 comes back
// from lVal as 70000. The bits are not converted, so VT_R8 is used here only with 0, whose bits
// are also 0.0.
VARIANT Typed(VARTYPE Type, LONGLONG Bits)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = Type;
    Out.llVal = Bits;
    return Out;
}

// Kept apart from Typed because a DATE is a double and must be stored as one, not as integer bits.
VARIANT Date(DATE Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_DATE;
    Out.date = Value;
    return Out;
}

// VariantInit alone gives VT_EMPTY, the "no value" of these tests.
VARIANT None()
{
    VARIANT Out;
    VariantInit(&Out);
    return Out;
}

// Takes over the BSTR and frees it, so the caller must not use it again. NULL becomes "(null)",
// which lets a test tell a missing text from an empty one.
std::u16string TakeText(BSTR Value)
{
    std::u16string Out = Value != NULL ? std::u16string(Value, SysStringLen(Value)) : u"(null)";
    SysFreeString(Value);
    return Out;
}

template <typename T> std::u16string XmlOf(T* Object)
{
    // Stays NULL if the call fails, and the comparison then shows "(null)" next to the failed
    // result.
    BSTR Out = NULL;
    EXPECT_EQ(Object->get_XMLText(&Out), S_OK);
    return TakeText(Out);
}

// Lets tests pass a smart pointer as well as the bare pointers from AddTerm and AddGroup.
template <typename T> std::u16string XmlOf(const LvComPtr<T>& Object) { return XmlOf(Object.Get()); }

// A term added to the group with the given name, operator and value (the
// value is the caller's and cleared here).
CSearchTerm* AddTerm(CSearchTerms* Group, const char16_t* Name, const char16_t* Operator, VARIANT Value)
{
    LvVariant N, O;
    N.Value = Text(Name);
    O.Value = Text(Operator);
    LvComPtr<IDispatch> Added;    // the group holds the term
    EXPECT_EQ(Group->Add(N.Value, O.Value, Value, Added.Put()), S_OK);
    N.Reset();
    O.Reset();
    // The parameter is a copy of the VARIANT but shares its BSTR, so a text passed in is gone for
    // the caller too.
    VariantClear(&Value);
    // Added lets go on return, so the pointer is valid only while the group keeps the term. The
    // cast goes down through ISearchTerm, the interface the IDispatch belongs to, and a NULL from
    // a failed Add stays NULL.
    return static_cast<CSearchTerm*>(static_cast<ISearchTerm*>(Added.Get()));
}

CSearchTerms* AddGroup(CSearchTermsCollection* Collection, const char16_t* Id)
{
    LvVariant V;
    // Without an id the group is added with an empty VARIANT.
    V.Value = Id != NULL ? Text(Id) : None();
    LvComPtr<IDispatch> Added;    // the collection holds the group
    EXPECT_EQ(Collection->Add(V.Value, Added.Put()), S_OK);
    V.Reset();
    return static_cast<CSearchTerms*>(static_cast<ISearchTerms*>(Added.Get()));
}

std::string Bytes(IStream* Stream)
{
    STATSTG Stat = {};
    // STATFLAG_NONAME leaves out the stream's name, which would otherwise have to be freed.
    Stream->Stat(&Stat, STATFLAG_NONAME);
    std::string Out((size_t)Stat.cbSize.QuadPart, '\0');
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    // Saving left the position at the end, so reading has to start over from the front.
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    ULONG Read = 0;
    Stream->Read(Out.data(), (ULONG)Out.size(), &Read);
    return Out;
}

// The object's saved bytes.
template <typename T> std::string Saved(const LvComPtr<T>& Object)
{
    LvComPtr<IStream> Stream;
    // TRUE hands the memory to the stream, which frees it on its last release. That is why the
    // bytes are copied out before Stream goes.
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    EXPECT_EQ(Object->SaveStream(Stream.Get(), TRUE), S_OK);
    return Bytes(Stream.Get());
}

// A fresh object of the class loaded from the bytes: the load's result.
template <typename T> HRESULT LoadInto(const LvComPtr<T>& Object, const std::string& Data)
{
    LvComPtr<IStream> Stream;
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    Stream->Write(Data.data(), (ULONG)Data.size(), NULL);
    LARGE_INTEGER Zero;
    Zero.QuadPart = 0;
    // Writing moved the position to the end; without the rewind even good data would look
    // truncated.
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    return Object->LoadStream(Stream.Get());
}

// Adds module registration and XPath checks to the root fixture, and clears up the time zone and
// loaded modules after each test.
class SearchObjectsTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        Nls_SetTimeZone(NULL);
        // Lets COM unload in-process servers that are no longer in use. The test body has returned
        // by now, so its local smart pointers have already released their objects.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    void Register()
    {
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVGateway.dll"}, &Status);
        // A failed ASSERT leaves only this method, not the test that called it; that test goes on
        // to its own check of the ProgID.
        ASSERT_EQ(Status, 0) << Out;
    }
    // What xmllint reads with the expression from the fragment; its
    // status must be 0.
    std::string Lint(const std::u16string& Fragment, const char* XPath)
    {
        int Status = -1;
        // The fragment is UTF-16, while the body handed to xmllint is made of bytes, hence the
        // conversion to UTF-8.
        std::string Out = PlvTest_XmlLint(Root(), Wide_ToUtf8(Fragment), XPath, &Status);
        EXPECT_EQ(Status, 0) << Out << "\n" << Wide_ToUtf8(Fragment);
        return Out;
    }
};

TEST_F(SearchObjectsTest, AddStoresValuesByTypeAndRefusesOthers)
{
    LvComPtr<CSearchTerms> Group = LvComPtr_Make<CSearchTerms>();
    // The VARIANT passed in, and the type and number the term must hold afterwards.
    struct Case {
        VARIANT Value;
        VARTYPE Stored;
        LONGLONG Bits;
    };
    // VARIANT_TRUE is -1 but must be stored as the number 1 in a VT_I2. The other integers keep
    // their type, and an empty value stays empty.
    const Case Cases[] = {
        {Typed(VT_BOOL, (LONGLONG)(SHORT)VARIANT_TRUE), VT_I2, 1},
        {Typed(VT_BOOL, VARIANT_FALSE), VT_I2, 0},
        {Typed(VT_I4, 70000), VT_I4, 70000},
        {Typed(VT_I2, 7), VT_I2, 7},
        {None(), VT_EMPTY, 0},
    };
    for (const Case& C : Cases) {
        CSearchTerm* Term = AddTerm(Group.Get(), u"size", u"gt", C.Value);
        ASSERT_NE(Term, nullptr);
        EXPECT_EQ(Term->Value.vt, C.Stored);
        // Reads only the member that fits the stored type; for VT_EMPTY there is none, and 0
        // stands in for it.
        LONGLONG Stored = C.Stored == VT_I2 ? Term->Value.iVal : C.Stored == VT_I4 ? Term->Value.lVal : 0;
        EXPECT_EQ(Stored, C.Bits);
    }
    LvVariant Name, Operator;
    Name.Value = Text(u"size");
    Operator.Value = Text(u"gt");
    for (VARIANT Bad : {Typed(VT_UI4, 3), Typed(VT_CY, 3)}) {
        // A pointer that is not NULL to begin with, so the check below proves that a refused Add
        // clears its result.
        IDispatch* Added = reinterpret_cast<IDispatch*>(1);
        EXPECT_EQ(Group->Add(Name.Value, Operator.Value, Bad, &Added), E_INVALIDARG);
        EXPECT_EQ(Added, nullptr);
    }
    // Here the name is the culprit: it has to be a text, and a number is refused even with a good
    // operator and value.
    EXPECT_EQ(Group->Add(Typed(VT_I4, 1), Operator.Value, Typed(VT_I4, 1), NULL), E_INVALIDARG);
    LONG Count = 0;
    Group->get_Count(&Count);
    // Five values were accepted above; the refused calls must not have left terms behind.
    EXPECT_EQ(Count, 5);
}

TEST_F(SearchObjectsTest, DateValuesBecomeUtcTextsWithTheEndOfDayForUpperBounds)
{
    // One hour east of UTC, no daylight time: local midnight is 23:00 UTC
    // of the day before.
    NLS_TIME_ZONE Zone = {-60, 0, 0, {}, {}};
    ASSERT_TRUE(Nls_SetTimeZone(&Zone));
    // The third field is the day of the week, which SystemTimeToVariantTime ignores; the date is 5
    // March 2024.
    SYSTEMTIME Midnight = {2024, 3, 0, 5, 0, 0, 0, 0};
    DATE Day = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&Midnight, &Day));
    SYSTEMTIME Noon = Midnight;
    Noon.wHour = 12;
    DATE Midday = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&Noon, &Midday));
    struct Case {
        const char16_t* Name;
        const char16_t* Operator;
        DATE Value;
        const char16_t* Stored;
    };
    // An upper bound at local midnight is moved to the day's last second: 5 March 23:59:59 local
    // is 22:59:59 UTC. A lower bound stays at 00:00:00, which is 23:00:00 UTC on 4 March. Midday
    // already has a time, so even with lte it is only shifted, from 12:00 to 11:00. The property
    // name, matched without regard to case, picks the format: ISO for creationdate, the HTTP style
    // for getlastmodified.
    const Case Cases[] = {
        {u"creationdate", u"lte", Day, u"2024-03-05T22:59:59Z"},
        {u"CreationDate", u"gte", Day, u"2024-03-04T23:00:00Z"},
        {u"getlastmodified", u"lte", Day, u"Tue, 05 Mar 2024 22:59:59 GMT"},
        {u"getlastmodified", u"gte", Day, u"Mon, 04 Mar 2024 23:00:00 GMT"},
        {u"creationdate", u"lte", Midday, u"2024-03-05T11:00:00Z"},
    };
    LvComPtr<CSearchTerms> Group = LvComPtr_Make<CSearchTerms>();
    for (const Case& C : Cases) {
        CSearchTerm* Term = AddTerm(Group.Get(), C.Name, C.Operator, Date(C.Value));
        ASSERT_NE(Term, nullptr);
        // Add has already turned the date into text, so the group stores a BSTR and not a VT_DATE.
        ASSERT_EQ(Term->Value.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(Term->Value.bstrVal), C.Stored) << (const char*)Wide_ToUtf8(C.Name).c_str();
    }
    Group.Reset();

    // A date put straight into a term keeps its midnight in the XML.
    LvComPtr<CSearchTerm> Term = LvComPtr_Make<CSearchTerm>();
    VARIANT Value = Date(Day);
    Term->put_Value(Value);
    LvBstr Name(u"creationdate"), Operator(u"lte");
    Term->put_Name(Name.Get());
    Term->put_Operator(Operator.Get());
    // Only Add moves upper bounds: the same day with lte became 22:59:59Z of 5 March in the group
    // above. Here the date is just converted to UTC when the XML is written.
    EXPECT_EQ(XmlOf(Term),
              u"<lte><prop><creationdate/></prop><literal><![CDATA[2024-03-04T23:00:00Z]]></literal></lte>");
}

TEST_F(SearchObjectsTest, TermsRenderTheirConditionAndSplitCData)
{
    LvComPtr<CSearchTerms> Group = LvComPtr_Make<CSearchTerms>();
    CSearchTerm* Number = AddTerm(Group.Get(), u"size", u"gt", Typed(VT_I4, 42));
    // A number is written bare, while texts are wrapped in CDATA.
    EXPECT_EQ(XmlOf(Number), u"<gt><prop><size/></prop><literal>42</literal></gt>");
    CSearchTerm* Tricky = AddTerm(Group.Get(), u"displayname", u"contains", Text(u"a]]>b<&"));
    std::u16string Xml = XmlOf(Tricky);
    // A CDATA section ends at the first "]]>", so that sequence is cut after its brackets: one
    // section holds "a]]" and the next ">b<&". The parser joins them again, as the next check
    // shows.
    EXPECT_EQ(Xml, u"<contains><prop><displayname/></prop><literal><![CDATA[a]]]]><![CDATA[>b<&]]></literal>"
                   u"</contains>");
    EXPECT_EQ(Lint(Xml, "string(/contains/literal)"), "a]]>b<&");
    CSearchTerm* Empty = AddTerm(Group.Get(), u"keywords", u"eq", None());
    // An empty value still gives a literal element, only with nothing in it.
    EXPECT_EQ(XmlOf(Empty), u"<eq><prop><keywords/></prop><literal></literal></eq>");

    // Without a name or an operator there is no condition to write.
    LvComPtr<CSearchTerm> Bare = LvComPtr_Make<CSearchTerm>();
    LvBstr Out;
    // The operator names the outer element and the name the inner one, so a term lacking both
    // reports an error instead of broken XML.
    EXPECT_EQ(Bare->get_XMLText(Out.Put()), E_POINTER);
}

TEST_F(SearchObjectsTest, GroupsAndCollectionsJoinTheirPartsByConjunct)
{
    LvComPtr<CSearchTermsCollection> Collection = LvComPtr_Make<CSearchTermsCollection>();
    // An empty collection gives an empty text and not NULL, which TakeText would have shown as
    // "(null)".
    EXPECT_EQ(XmlOf(Collection), u"");
    CSearchTerms* Single = AddGroup(Collection.Get(), u"one");
    AddTerm(Single, u"displayname", u"contains", Text(u"Plan"));
    const std::u16string PlanTerm =
        u"<contains><prop><displayname/></prop><literal><![CDATA[Plan]]></literal></contains>";
    // One part alone is written without a joining element...
    EXPECT_EQ(XmlOf(Single), PlanTerm);
    EXPECT_EQ(XmlOf(Collection), PlanTerm);
    // ...unless it is negated.
    Single->put_Conjunct(LvBstr(u"not").Get());
    // The joining element is written with a line break after each of its tags, while the term
    // inside has none.
    EXPECT_EQ(XmlOf(Single), u"<not>\r\n" + PlanTerm + u"</not>\r\n");

    CSearchTerms* Pair = AddGroup(Collection.Get(), NULL);
    AddTerm(Pair, u"getcontenttype", u"eq", Text(u"text/plain"));
    AddTerm(Pair, u"size", u"lt", Typed(VT_I4, 100));
    CSearchTerms* Inner = NULL;
    {
        LvComPtr<IDispatch> Nested;
        // The nested collection is reached through its group, and what is added to it shows up in
        // the XML of that group.
        ASSERT_EQ(Pair->get_NestedTerms(Nested.Put()), S_OK);
        auto* NestedCollection =
            static_cast<CSearchTermsCollection*>(static_cast<ISearchTermsCollection*>(Nested.Get()));
        Inner = AddGroup(NestedCollection, u"inner");
        AddTerm(Inner, u"keywords", u"contains", Text(u"bridge"));
    }
    std::u16string Xml = XmlOf(Collection);
    // A nested collection comes first in its group; unset conjuncts are
    // "or" for groups and "and" for collections.
    EXPECT_EQ(Lint(Xml, "name(/*)"), "and");
    // The first group keeps its "not" when it becomes one part of the larger condition.
    EXPECT_EQ(Lint(Xml, "count(/and/not/contains)"), "1");
    // The nested part was added last but is written first. It holds one group with one term, so no
    // joining element comes between "or" and "contains".
    EXPECT_EQ(Lint(Xml, "name(/and/or/*[1])"), "contains");
    EXPECT_EQ(Lint(Xml, "string(/and/or/*[1]/literal)"), "bridge");
    EXPECT_EQ(Lint(Xml, "string(/and/or/eq/literal)"), "text/plain");
    EXPECT_EQ(Lint(Xml, "string(/and/or/lt/literal)"), "100");
    BSTR Word = NULL;
    EXPECT_EQ(Pair->get_Conjunct(&Word), S_OK);
    // Reading an unset conjunct returns the default word, not an empty text.
    EXPECT_EQ(TakeText(Word), u"or");
    EXPECT_EQ(Collection->get_Conjunct(&Word), S_OK);
    EXPECT_EQ(TakeText(Word), u"and");
}

TEST_F(SearchObjectsTest, ListsRemoveBySlotObjectAndName)
{
    LvComPtr<CSearchTerms> Group = LvComPtr_Make<CSearchTerms>();
    AddTerm(Group.Get(), u"a", u"eq", Text(u"1"));
    LvComPtr<CSearchTerm> B(AddTerm(Group.Get(), u"b", u"eq", Text(u"2")));    // kept past its removal
    AddTerm(Group.Get(), u"c", u"eq", Text(u"3"));
    AddTerm(Group.Get(), u"d", u"eq", Text(u"4"));
    VARIANT ByObject = None();
    // This VARIANT only borrows the pointer: it takes no reference and is not cleared, so B must
    // stay alive while it is in use.
    ByObject.vt = VT_DISPATCH;
    ByObject.pdispVal = static_cast<ISearchTerm*>(B.Get());
    EXPECT_EQ(Group->Remove(ByObject), S_OK);
    // The object still exists but is no longer in the group. That is E_INVALIDARG, while an
    // unknown name below gives E_FAIL.
    EXPECT_EQ(Group->Remove(ByObject), E_INVALIDARG);
    B.Reset();
    LvVariant ByName;
    ByName.Value = Text(u"c");
    EXPECT_EQ(Group->Remove(ByName.Value), S_OK);
    EXPECT_EQ(Group->Remove(ByName.Value), E_FAIL);
    ByName.Reset();
    // Only "a" and "d" are left by now, so slot 0 is "a" and "d" remains.
    EXPECT_EQ(Group->Remove(Typed(VT_I4, 0)), S_OK);
    EXPECT_EQ(Group->Remove(Typed(VT_I4, -1)), E_INVALIDARG);
    // A floating-point number is not accepted as a slot, even when its value is 0.
    EXPECT_EQ(Group->Remove(Typed(VT_R8, 0)), E_INVALIDARG);
    // What is left moved to the front.
    LvComPtr<IDispatch> First;
    ASSERT_EQ(Group->get_Term(0, First.Put()), S_OK);
    EXPECT_EQ(std::u16string(static_cast<CSearchTerm*>(static_cast<ISearchTerm*>(First.Get()))->Name), u"d");
    // With one term left the only valid index is 0; an index equal to the count is refused.
    EXPECT_EQ(Group->get_Term(1, First.Put()), E_INVALIDARG);
    Group.Reset();

    LvComPtr<CSearchTermsCollection> Empty = LvComPtr_Make<CSearchTermsCollection>();
    // An empty collection answers E_POINTER to a removal, unlike the E_INVALIDARG for a bad slot
    // in a filled group.
    EXPECT_EQ(Empty->Remove(Typed(VT_I2, 0)), E_POINTER);
    EXPECT_EQ(Empty->get_Terms(0, First.Put()), E_INVALIDARG);
}

TEST_F(SearchObjectsTest, RequestParamsAreTextsInTheOrderFirstSet)
{
    LvComPtr<CSearchRequest> Request = LvComPtr_Make<CSearchRequest>();
    LONG Hits = 0;
    Request->get_MaxHits(&Hits);
    // The limit of a new request before anyone sets it.
    EXPECT_EQ(Hits, 100);
    struct Case {
        const char16_t* Name;
        VARIANT Value;
        const char16_t* Text;
    };
    // Unsigned values must not be read as signed: 4000000000 would come out as -294967296. TRUE
    // becomes "1" and not "-1", and no value becomes an empty text. The last row sets "big" a
    // second time.
    const Case Cases[] = {
        {u"big", Typed(VT_UI4, 4000000000LL), u"4000000000"},
        {u"neg", Typed(VT_I4, -5), u"-5"},
        {u"small", Typed(VT_I2, -2), u"-2"},
        {u"flag", Typed(VT_BOOL, (LONGLONG)(SHORT)VARIANT_TRUE), u"1"},
        {u"none", None(), u""},
        {u"big", Typed(VT_UI2, 65535), u"65535"},
    };
    for (const Case& C : Cases) {
        LvBstr Name(C.Name);
        EXPECT_EQ(Request->put_Param(Name.Get(), C.Value), S_OK);
        VARIANT Out;
        EXPECT_EQ(Request->get_Param(Name.Get(), &Out), S_OK);
        EXPECT_EQ(Out.vt, VT_BSTR);
        // The returned BSTR belongs to the caller, and TakeText frees it after the copy.
        EXPECT_EQ(TakeText(Out.bstrVal), C.Text);
    }
    // Six settings but five names: the second "big" replaced the value and kept its first place.
    ASSERT_EQ(Request->Params.size(), 5u);
    EXPECT_EQ(Request->Params[0].first, u"big");
    LvBstr Missing(u"Big");
    VARIANT Out;
    // Names are compared with case, so "Big" does not find "big".
    EXPECT_EQ(Request->get_Param(Missing.Get(), &Out), E_INVALIDARG);
    EXPECT_EQ(Request->put_Param(Missing.Get(), Typed(VT_R8, 0)), E_INVALIDARG);
    EXPECT_EQ(Request->put_Param(NULL, None()), E_POINTER);
    LvComPtr<IDispatch> Terms, Again;
    EXPECT_EQ(Request->get_SearchTermsCollection(Terms.Put()), S_OK);
    EXPECT_EQ(Request->get_SearchTermsCollection(Again.Put()), S_OK);
    // The request makes one collection and hands out the same one each time, so terms added
    // through either pointer end up together.
    EXPECT_EQ(Terms.Get(), Again.Get());
}

// A collection of two groups, one with a nested collection, with texts,
// numbers and an empty value.
LvComPtr<CSearchTermsCollection> SampleCollection()
{
    LvComPtr<CSearchTermsCollection> Collection = LvComPtr_Make<CSearchTermsCollection>();
    // The conjunct's two characters take 4 bytes in the saved form, and the offsets in the test of
    // oversized counts depend on that.
    Collection->put_Conjunct(LvBstr(u"or").Get());
    CSearchTerms* First = AddGroup(Collection.Get(), u"first");
    AddTerm(First, u"displayname", u"contains", Text(u"Harbour ]]> bridge"));
    AddTerm(First, u"size", u"gt", Typed(VT_I4, 12));
    AddTerm(First, u"keywords", u"eq", None());
    LvComPtr<IDispatch> Nested;
    // Gives the first group a nested collection, so that saving and loading have to go down more
    // than one level.
    First->get_NestedTerms(Nested.Put());
    CSearchTerms* Inner =
        AddGroup(static_cast<CSearchTermsCollection*>(static_cast<ISearchTermsCollection*>(Nested.Get())), u"inner");
    AddTerm(Inner, u"entitytype", u"eq", Text(u"Document"));
    Nested.Reset();
    CSearchTerms* Second = AddGroup(Collection.Get(), NULL);
    // A double, next to the text, integer and empty values above, so that saving meets several
    // value types.
    AddTerm(Second, u"score", u"gte", Typed(VT_R8, 0));
    return Collection;
}

TEST_F(SearchObjectsTest, SavedObjectsLoadWithEqualXml)
{
    LvComPtr<CSearchTermsCollection> Collection = SampleCollection();
    std::string Data = Saved(Collection);
    // The saved form starts with its version, 2.
    EXPECT_EQ((BYTE)Data[0], 2);
    LvComPtr<CSearchTermsCollection> Loaded = LvComPtr_Make<CSearchTermsCollection>();
    ASSERT_EQ(LoadInto(Loaded, Data), S_OK);
    EXPECT_EQ(XmlOf(Loaded), XmlOf(Collection));
    // Rules out that the two texts matched only because both were empty.
    EXPECT_NE(XmlOf(Loaded), u"");
    // Saving the loaded copy must give the same bytes, which also covers parts the XML does not
    // show, such as the group ids.
    EXPECT_EQ(Saved(Loaded), Data);

    // Loading empties what the object held before.
    ASSERT_EQ(LoadInto(Loaded, Data), S_OK);
    LONG Count = 0;
    Loaded->get_Count(&Count);
    // Two and not four: the second load replaced the groups instead of adding to them.
    EXPECT_EQ(Count, 2);
}

TEST_F(SearchObjectsTest, EveryTruncationOfASavedTermFails)
{
    LvComPtr<CSearchTerm> Term = LvComPtr_Make<CSearchTerm>();
    LvBstr Name(u"displayname"), Operator(u"contains");
    Term->put_Name(Name.Get());
    Term->put_Operator(Operator.Get());
    LvVariant Value;
    Value.Value = Text(u"Plan");
    Term->put_Value(Value.Value);
    std::string Data = Saved(Term);
    // Tries each shorter length, from no bytes up to one byte missing, so a cut falls inside every
    // field once.
    for (size_t Length = 0; Length < Data.size(); Length++) {
        // A new term for each length, so nothing from an earlier partial load can influence the
        // next.
        HRESULT Hr = LoadInto(LvComPtr_Make<CSearchTerm>(), Data.substr(0, Length));
        EXPECT_TRUE(FAILED(Hr)) << Length;
    }
    LvComPtr<CSearchTerm> Whole = LvComPtr_Make<CSearchTerm>();
    EXPECT_EQ(LoadInto(Whole, Data), S_OK);
    EXPECT_EQ(XmlOf(Whole), XmlOf(Term));
    Whole.Reset();

    // Another version is refused as such.
    std::string Other = Data;
    // Byte 0 holds the version, so this changes a 2 into a 3 and leaves the rest intact.
    Other[0] = 3;
    EXPECT_EQ(LoadInto(LvComPtr_Make<CSearchTerm>(), Other), E_INVALIDARG);
}

TEST_F(SearchObjectsTest, CountsAndLengthsBeyondTheStreamAreRefused)
{
    std::string Data = Saved(SampleCollection());
    struct Case {
        size_t Offset;    // of a 32-bit field in the saved collection
        const char* What;
    };
    // The collection's head: groups at 4, conjunct length at 8; the first
    // group's head follows the conjunct "or" at 16: conjunct, id, terms,
    // nested groups.
    const Case Cases[] = {{4, "groups"}, {8, "conjunct"}, {20, "group conjunct"}, {24, "group id"},
                          {28, "terms"}, {32, "nested groups"}};
    for (const Case& C : Cases) {
        // Each case damages a new copy, so only one field is wrong at a time.
        std::string Bad = Data;
        // The largest positive 32-bit signed number: a test for negative values alone would let it
        // through, but the stream holds far fewer bytes.
        DWORD Huge = 0x7FFFFFFF;
        memcpy(&Bad[C.Offset], &Huge, 4);
        EXPECT_TRUE(FAILED(LoadInto(LvComPtr_Make<CSearchTermsCollection>(), Bad))) << C.What;
    }
}

TEST_F(SearchObjectsTest, ObjectValuesLoadOnlyAsSearchClasses)
{
    Register();
    // A group made by the module, the value of a term.
    CLSID GroupClass;
    // The ProgID is looked up in the registry, so the module has to be registered first.
    ASSERT_EQ(CLSIDFromProgID(u"LVGateway.SearchTerms", &GroupClass), S_OK);
    EXPECT_EQ(GroupClass, CLSID_SearchTerms);
    LvComPtr<ISearchTerms> Group;
    // Made through COM by the registered module, unlike the objects that other tests create
    // directly.
    ASSERT_EQ(CoCreateInstance(GroupClass, NULL, CLSCTX_INPROC_SERVER, IID_ISearchTerms, Group.PutVoid()), S_OK);
    LvVariant N, O, V;
    N.Value = Text(u"title");
    O.Value = Text(u"eq");
    V.Value = Text(u"x");
    // A caller that does not need the new term may pass NULL for it.
    ASSERT_EQ(Group->Add(N.Value, O.Value, V.Value, NULL), S_OK);
    LvComPtr<CSearchTerm> Term = LvComPtr_Make<CSearchTerm>();
    Term->put_Name(N.Value.bstrVal);
    Term->put_Operator(O.Value.bstrVal);
    VARIANT Object = None();
    Object.vt = VT_DISPATCH;
    // Borrowed from Group without a new reference, so Object must not be cleared.
    Object.pdispVal = Group.Get();
    Term->put_Value(Object);
    std::string Data = Saved(Term);
    LvComPtr<CSearchTerm> Loaded = LvComPtr_Make<CSearchTerm>();
    ASSERT_EQ(LoadInto(Loaded, Data), S_OK);
    // The value comes back as a live object, made anew from the class named in the stream.
    ASSERT_EQ(Loaded->Value.vt, VT_DISPATCH);
    LvComPtr<ISearchTerms> Copy;
    ASSERT_EQ(Loaded->Value.pdispVal->QueryInterface(IID_ISearchTerms, Copy.PutVoid()), S_OK);
    LvBstr Original, Again;
    Group->get_XMLText(Original.Put());
    Copy->get_XMLText(Again.Put());
    // Detach gives up the BSTR so that TakeText can free it; otherwise it would be freed twice.
    EXPECT_EQ(TakeText(Again.Detach()), TakeText(Original.Detach()));
    Copy.Reset();
    Loaded.Reset();

    // The same stream naming another class of the module, one that could be
    // made, is refused before anything is made.
    CLSID Settings;
    ASSERT_EQ(CLSIDFromProgID(u"LVGateway.GatewaySettings", &Settings), S_OK);
    // The two texts "title" and "eq" have 7 characters of 2 bytes each, so the class id starts at
    // 20 + 14 + 2 = 36. Other texts above would move it.
    size_t At = 20 + 2 * (5 + 2) + 2;    // head, the texts, the value's type
    std::string Foreign = Data;
    // Overwrites just the 16 bytes of the class id; the rest of the stream stays a valid saved
    // term.
    memcpy(&Foreign[At], &Settings, sizeof Settings);
    EXPECT_EQ(LoadInto(LvComPtr_Make<CSearchTerm>(), Foreign), E_INVALIDARG);

    // An object that cannot be saved is saved as no value.
    LvComPtr<CSearchRequest> Plain = LvComPtr_Make<CSearchRequest>();
    Object.pdispVal = static_cast<ISearchRequest*>(Plain.Get());
    Term->put_Value(Object);
    // The test drops its own reference before saving, so the object now lives on through the term
    // alone.
    Plain.Reset();
    Data = Saved(Term);
    LvComPtr<CSearchTerm> Reloaded = LvComPtr_Make<CSearchTerm>();
    ASSERT_EQ(LoadInto(Reloaded, Data), S_OK);
    // Saving succeeds in spite of the object, and the reader finds an empty value in its place.
    EXPECT_EQ(Reloaded->Value.vt, VT_EMPTY);

}

}  // namespace
