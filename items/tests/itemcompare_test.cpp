// Comparing items by keys and records, and copying one into another.
#include "items/clientprops.h"
#include "items/itemcompare.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itempropsets.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"

#include "nls/nls.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An item of a type with a title and a handle number.
CItemObj* NewItem(LONG type, const WCHAR* title, LONG handle = 0)
{
    // The caller gets the item's first reference and must release it, through a Pair or a smart
    // pointer. A NULL title is never put, which leaves the item with no title at all, as the
    // missing-title case needs.
    CItemObj* Item = new CItemObj;
    Item->put_TypeNum(type);
    Item->put_HandleNum(handle);
    if (title != NULL) {
        LvBstr Title(title);
        Item->put_Title(Title.Get());
    }
    return Item;
}

// Owns one reference to each of two items and releases both, even when an ASSERT ends the test
// early. Both members must be set, since the destructor does not check for null.
struct Pair {
    CItemObj* A;
    CItemObj* B;
    ~Pair()
    {
        A->Release();
        B->Release();
    }
};

TEST(ItemCompareTest, KeysAreComparedInTheirOrderAndDirection)
{
    // The type outranks the title when both are keys: "type first" gives -1 because 2 is below 3,
    // though Zed sorts after Alpha. The bit 0x80000000 turns the order round, so 2 against 3 gives
    // 1 in "descending".
    struct Case {
        const char* What;
        LONG TypeA;
        const WCHAR* TitleA;
        LONG HandleA;
        LONG TypeB;
        const WCHAR* TitleB;
        LONG HandleB;
        // Case is ignored unless 0x20000000 is set. With it, Alpha comes before alpha because the
        // unit 0x41 is below 0x61.
        DWORD Flags;
        // With no flags, equal titles answer S_FALSE and the handles 1 and 2 play no part. S_FALSE
        // is not the general sign of equality: equal records answer S_OK with a result of 0.
        HRESULT Result;
        int Sign;    // of pRes
    } Cases[] = {
        {"titles without case, no secondary key", 3, u"Alpha", 1, 3, u"alpha", 2, 0, S_FALSE, 0},
        {"titles by code units", 3, u"Alpha", 1, 3, u"alpha", 2, 0x20000101, S_OK, -1},
        {"type first", 2, u"Zed", 1, 3, u"Alpha", 2, 0x101, S_OK, -1},
        {"descending", 2, u"X", 1, 3, u"X", 1, 0x80000001, S_OK, 1},
        {"handle as a secondary key", 3, u"Same", 5, 3, u"Same", 9, 0x20101, S_OK, -1},
        {"handle as a primary key", 3, u"A", 12, 3, u"B", 7, 0x2, S_OK, 1},
        {"a missing title is lower", 3, NULL, 1, 3, u"B", 1, 0x100, S_OK, -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Pair P{NewItem(C.TypeA, C.TitleA, C.HandleA), NewItem(C.TypeB, C.TitleB, C.HandleB)};
        LONG Result = 99;
        // The flags are kept as DWORD because 0x80000001 does not fit a positive LONG, hence the
        // cast.
        EXPECT_EQ(P.A->Compare(P.B, (LONG)C.Flags, &Result), C.Result);
        // Reduces the result to 1, 0 or -1, so the table fixes its sign and not its size.
        EXPECT_EQ((Result > 0) - (Result < 0), C.Sign) << Result;
    }
}

TEST(ItemCompareTest, DatesCompareTheOtherWayRound)
{
    // Type and title are alike, so only the dates can decide.
    Pair P{NewItem(3, u"A"), NewItem(3, u"A")};
    // Both items get the option before their dates are put, so the two dates are handled alike.
    P.A->m_options |= ItemOptUtcDates;
    P.B->m_options |= ItemOptUtcDates;
    ASSERT_EQ(P.A->put_TimeModified(45000.0), S_OK);
    ASSERT_EQ(P.B->put_TimeModified(45001.0), S_OK);
    LONG Result = 0;
    // 45000 is one day before 45001, yet the earlier date gives 1 and the later one -1: newer
    // items sort first.
    EXPECT_EQ(P.A->Compare(P.B, 0x2000, &Result), S_OK);
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(P.B->Compare(P.A, 0x2000, &Result), S_OK);
    EXPECT_EQ(Result, -1);
}

TEST(ItemCompareTest, RecordsCompareBySizeThenByByte)
{
    Pair P{NewItem(3, u"Same", 4), NewItem(3, u"Same", 4)};
    LONG Result = 99;
    // 0x8000000 compares the whole records instead of chosen keys. Two items made with the same
    // type, title and handle have equal records.
    EXPECT_EQ(P.A->Compare(P.B, 0x8000000, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    ASSERT_EQ(P.B->put_HandleNum(5), S_OK);
    EXPECT_EQ(P.A->Compare(P.B, 0x8000000, &Result), S_OK);
    // Handle 4 against 5 gives 1 here, while the handle as a key gives a negative result for the
    // lower number. The sign of a record comparison must not be read as a sort order of the keys.
    EXPECT_EQ(Result, 1);
    LvBstr Longer(u"Same but longer");
    ASSERT_EQ(P.B->put_Title(Longer.Get()), S_OK);
    EXPECT_EQ(P.A->Compare(P.B, 0x8000000, &Result), S_OK);
    // For records of different sizes the result is the exact difference, the other item's size
    // less this one's, so it is positive when the other record is longer.
    EXPECT_EQ(Result, (LONG)(LvxInfoBlock_Size(P.B->m_infoBlock) - LvxInfoBlock_Size(P.A->m_infoBlock)));
    EXPECT_GT(Result, 0);

    // The record and server comparisons stand alone: adding the key bit 0x1 to either is refused.
    EXPECT_EQ(P.A->Compare(P.B, 0x8000001, &Result), E_INVALIDARG);
    EXPECT_EQ(P.A->Compare(P.B, 0x10000001, &Result), E_INVALIDARG);
    // A missing item is an invalid argument, a missing result pointer is E_POINTER. CopyTo makes
    // the same distinction.
    EXPECT_EQ(P.A->Compare(NULL, 0, &Result), E_INVALIDARG);
    EXPECT_EQ(P.A->Compare(P.B, 0, NULL), E_POINTER);
}

TEST(ItemCompareTest, ItemsOfOneServerMapAreOnTheSameServer)
{
    Pair P{NewItem(3, u"A"), NewItem(3, u"B")};
    // The ids are written straight into the fields, so no server is needed. The differing titles
    // do not count in this comparison.
    P.A->m_serverMapId = 3;
    P.B->m_serverMapId = 3;
    LONG Result = 99;
    EXPECT_EQ(P.A->Compare(P.B, 0x10000000, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    P.B->m_serverMapId = 0;
    // Items with different map ids answer S_FALSE, so callers have to look at the status as well
    // as the result.
    EXPECT_EQ(P.A->Compare(P.B, 0x10000000, &Result), S_FALSE);
}

TEST(ItemCompareTest, EqualTitlesPutTheLargerTypeFirst)
{
    // The titles differ only in case and count as equal, so the type decides, larger first: 3 goes
    // before 2. Swapping the arguments swaps the sign.
    Pair P{NewItem(3, u"Report"), NewItem(2, u"report")};
    EXPECT_LT(CompareByName(P.A, P.B), 0);
    EXPECT_GT(CompareByName(P.B, P.A), 0);
    // Different titles settle the order before the type is looked at. Alpha with type 2 goes
    // before Beta with type 3, though the tie rule alone would put type 3 first.
    Pair Q{NewItem(2, u"Alpha"), NewItem(3, u"Beta")};
    EXPECT_LT(CompareByName(Q.A, Q.B), 0);
}

TEST(ItemRecordCopyTest, ACopyTakesTheRecordBindingOptionsAndData)
{
    // The target starts blank, so a handle, binding or data value found in it later came from the
    // copy.
    Pair P{NewItem(3, u"Plan.txt", 41), new CItemObj};
    P.A->m_serverMapId = 6;
    // Of 0x6040, the part 0x6000 goes over to the target and 0x40 does not, as the expected
    // options below show.
    P.A->m_options = 0x6040 | ItemOptUtcDates | 0x1000;
    // ItemOptHoldsServer is set on the target alone and has to survive the copy, although most
    // other options are overwritten.
    P.B->m_options = ItemOptionsAtStart | ItemOptHoldsServer;
    P.A->m_data.vt = VT_I4;
    P.A->m_data.lVal = 77;
    LONG Result = 99;
    ASSERT_EQ(P.A->CopyTo(P.B, 0, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    LONG Same = 99;
    // Comparing the records shows at once that type, title and handle all went over.
    EXPECT_EQ(P.A->Compare(P.B, 0x8000000, &Same), S_OK);
    EXPECT_EQ(Same, 0);
    EXPECT_EQ(P.B->m_serverMapId, 6);
    // The options come from the copied item except for the target's own bits.
    EXPECT_EQ(P.B->m_options, (DWORD)(0x6000 | ItemOptUtcDates | 0x1000 | ItemOptHoldsServer));
    EXPECT_EQ(P.B->m_data.vt, VT_I4);
    EXPECT_EQ(P.B->m_data.lVal, 77);

    // Flags leave out the binding, the options and the data.
    LvComPtr<CItemObj> Other = LvComPtr_Make<CItemObj>();
    // Other is a new item, so what the three flags leave out must still have its starting value:
    // map id 0, the starting options and an empty variant.
    ASSERT_EQ(P.A->CopyTo(Other.Get(), 0x4 | 0x200 | 0x400, &Result), S_OK);
    EXPECT_EQ(Other->m_serverMapId, 0);
    EXPECT_EQ(Other->m_options, ItemOptionsAtStart);
    EXPECT_EQ(Other->m_data.vt, VT_EMPTY);
    Other.Reset();
    // And the properties.
    Other.Attach(new CItemObj);
    ASSERT_EQ(P.A->CopyTo(Other.Get(), 0x800, &Result), S_OK);
    LONG Handle = -1;
    EXPECT_EQ(Other->get_HandleNum(&Handle), S_OK);
    // The handle stays 0 instead of becoming 41, while the map id 6 below still goes over: 0x800
    // holds back the record but not the binding.
    EXPECT_EQ(Handle, 0);
    EXPECT_EQ(Other->m_serverMapId, 6);
}

TEST(ItemRecordCopyTest, AVersionCopyMakesTheTargetAVersionWithTheItemsNameAndTitle)
{
    Pair P{NewItem(3, u"Plan.txt", 12), new CItemObj};
    LvBstr Name(u"C:\\Work\\Plan.txt");
    P.A->put_Name(Name.Get());
    LONG Result = 99;
    // 0x1000 asks for a version copy. The item has type 3, but the target ends up with type 4, so
    // this is not a plain record copy.
    ASSERT_EQ(P.A->CopyTo(P.B, 0x1000, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    LONG Type = -1;
    P.B->get_TypeNum(&Type);
    EXPECT_EQ(Type, 4);
    LvBstr Title;
    LvBstr Copied;
    EXPECT_EQ(P.B->get_Title(Title.Put()), S_OK);
    EXPECT_EQ(std::u16string(Title.Get()), u"Plan.txt");
    P.B->get_Name(Copied.Put());
    EXPECT_EQ(std::u16string(Copied.Get()), u"C:\\Work\\Plan.txt");
}

// Copies property by property go through a property-id list of the
// gateway library, registered in the test's root.
class ItemCopyByPropertyTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1 so that a registration which sets no status counts as failed.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVGateway.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // Undoes the zone a test may have set. It is done here because TearDown still runs after
        // an ASSERT has ended the test body, and a zone left behind would affect later tests.
        Nls_SetTimeZone(NULL);
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    static std::u16string Texts(IPropertyIDs* List)
    {
        // Joins the texts in list order with commas, so the expected strings check the order as
        // well as the names. An id that cannot be read appears as a question mark in its place
        // instead of being skipped.
        std::u16string Out;
        LONG Count = 0;
        List->get_Count(&Count);
        for (LONG i = 0; i < Count; i++) {
            VARIANT Index;
            Index.vt = VT_I4;
            Index.lVal = i;
            LvComPtr<IDispatch> Element;
            LvComPtr<IPropertyID> Id;
            LvBstr Text;
            if (SUCCEEDED(List->get_PropertyID(Index, Element.Put())) &&
                SUCCEEDED(Element->QueryInterface(IID_IPropertyID, Id.PutVoid())))
                Id->get_Text(Text.Put());
            Out += (Out.empty() ? u"" : u",") + std::u16string(Text.Get() != NULL ? Text.Get() : u"?");
        }
        return Out;
    }
};

TEST_F(ItemCopyByPropertyTest, ThePropertyIdsAreTheItemsLessTheExcludedOnes)
{
    LvComPtr<CItemObj> Item;
    // Attach takes over the reference NewItem returns, without adding another.
    Item.Attach(NewItem(3, u"Plan", 41));
    LvVariant Red;
    // The variant owns the string. It serves both puts below and is released after them.
    Red.Value.vt = VT_BSTR;
    Red.Value.bstrVal = SysAllocString(u"red");
    ASSERT_EQ(PutCustomProp(Item.Get(), 0, 1, u"colour", Red.Get()), S_OK);
    // This property is there to be left out: it appears in none of the expected lists, whereas
    // colour does in the first.
    ASSERT_EQ(PutCustomProp(Item.Get(), 0, 1, u"LVXAttrib Hidden", Red.Get()), S_OK);
    Red.Reset();
    // The second case loses colour and built-in ids such as summary and handle, which leaves just
    // three class ids. The third expects an empty list, yet filling it still succeeds.
    const struct {
        const char* What;
        DWORD Excluded, ExcludedCore;
        bool SkipCore;
        const WCHAR* Names;
    } Cases[] = {
        {"a document's own and class ids", 0x80000FF0, 0xD800 | 0x1FF00, false,
         u"colour,displayname,summary,description,keywords,handle,entityowner,creationdate,expiration_date,isRecord,"
         u"readyForDeclare,document,getcontenttype,author,isInteract"},
        {"only the class ids", 0x80000FF0 | 0x1000, 0xD801, true, u"document,getcontenttype,author"},
        {"another class's exclusions leave out every class id", 0x40000002, 0xFFFFFFFF, false, u""},
    };
    for (const auto& Case : Cases) {
        LvComPtr<IPropertyIDs> List;
        // A new list for each case keeps one case's ids out of the next one's text.
        ASSERT_EQ(CoCreateInstance(CLSID_PropertyIDs, NULL, CLSCTX_INPROC_SERVER, IID_IPropertyIDs, List.PutVoid()),
                  S_OK);
        // Both masks are set again on each pass, so nothing carries over from the case before.
        Item->m_excludedProps = Case.Excluded;
        Item->m_excludedCoreProps = Case.ExcludedCore;
        EXPECT_EQ(FillPropertyIds(Item.Get(), List.Get(), Case.SkipCore), S_OK) << Case.What;
        EXPECT_EQ(Texts(List.Get()), Case.Names) << Case.What;
    }
}

TEST_F(ItemCopyByPropertyTest, ACopyByPropertyLeavesOutTheExcludedAndKeepsTheDatesAsStored)
{
    // A zone with an offset makes a date conversion visible. With no offset, a wrongly converted
    // date would look the same as the stored one.
    NLS_TIME_ZONE East = {-60, 0, 0, {}, {}};
    ASSERT_TRUE(Nls_SetTimeZone(&East));
    Pair P{NewItem(3, u"Plan", 41), new CItemObj};
    LvBstr Summary(u"A plan");
    // The item must really have a summary, or its absence from the target would prove nothing.
    P.A->put_Summary(Summary.Get());
    LvVariant Red;
    Red.Value.vt = VT_BSTR;
    Red.Value.bstrVal = SysAllocString(u"red");
    ASSERT_EQ(PutCustomProp(P.A, 0, 1, u"colour", Red.Get()), S_OK);
    Red.Reset();
    // Stores the date that get_TimeCreated reads back from the target at the end.
    ASSERT_EQ(PutDateProp(P.A, 0x80, 46373.5), S_OK);
    // The added 0x4 leaves out the summary. The title and the custom property are still expected
    // in the target.
    P.A->m_excludedCoreProps = 0xD800 | 0x4;
    LONG Result = 99;
    ASSERT_EQ(P.A->CopyTo(P.B, 0x10000, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // The copied item must come out without the UTC option, or its own dates would be read
    // differently afterwards.
    EXPECT_EQ(P.A->m_options & ItemOptUtcDates, 0u);
    LvBstr Title;
    LvBstr Copied;
    P.B->get_Title(Title.Put());
    EXPECT_EQ(std::u16string(Title.Get() != NULL ? Title.Get() : u""), u"Plan");
    // S_FALSE means that the target has no summary.
    EXPECT_EQ(P.B->get_Summary(Copied.Put()), S_FALSE);
    LvVariant Colour;
    ASSERT_EQ(GetCustomProp(P.B, 0, 1, u"colour", Colour.Get()), S_OK);
    EXPECT_EQ(std::u16string(Colour.Value.bstrVal), u"red");
    Colour.Reset();
    // Set only after the copy, so that the date is read as stored and not shifted into the zone
    // chosen above.
    P.B->m_options |= ItemOptUtcDates;
    DATE Created = 0;
    EXPECT_EQ(P.B->get_TimeCreated(&Created), S_OK);
    EXPECT_DOUBLE_EQ(Created, 46373.5);
}

TEST(ItemRecordCopyTest, AClientPropertyCopyMergesTheItemsIntoTheTargets)
{
    // Both items have a title and a handle of their own, so anything copied beyond the client
    // properties would show.
    Pair P{NewItem(3, u"Plan.txt", 41), NewItem(3, u"Other", 42)};
    ASSERT_EQ(SetClientPropText(P.A, u"ShowInOutlookClient", u"0"), S_OK);
    ASSERT_EQ(SetClientPropText(P.A, u"LVClientSourceObject", u"File-9,.doc"), S_OK);
    ASSERT_EQ(SetClientPropText(P.B, u"LVClientSourceObject", u"File-8,.txt"), S_OK);
    ASSERT_EQ(SetClientPropText(P.B, u"W32FAHidden", u"1"), S_OK);
    LONG Result = 99;
    // 0x4000 merges by name. LVClientSourceObject is in both, and the copied item's File-9,.doc
    // replaces File-8,.txt. ShowInOutlookClient is added, and W32FAHidden, which only the target
    // has, stays.
    ASSERT_EQ(P.A->CopyTo(P.B, 0x4000, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    LvBstr Text;
    ASSERT_EQ(ClientPropsText(P.B, Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"LVClientSourceObject(File-9,.doc), ShowInOutlookClient(0), W32FAHidden(1)");
    // Nothing else of the item goes over.
    LvBstr Title;
    P.B->get_Title(Title.Put());
    EXPECT_EQ(std::u16string(Title.Get()), u"Other");
}

// Named properties written straight into an item's record: a type and at
// most one value of that type (none for nullptr).
void PutNamed(CItemObj* item, const WCHAR* name, LONG type, const WCHAR* text, LONG number = 0, double real = 0)
{
    // The ASSERT below returns from this helper alone, so the calling test carries on after such a
    // failure.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(item->m_infoBlock);
    ASSERT_NE(Editor, nullptr);
    LvxProperty* Property = LvxInfoEditor_NewProperty(Editor, name);
    LvxInfoEditor_AddInt(Editor, LvxInfoEditor_AddProperty(Editor, Property, LvxGroupType), type);
    // The text doubles as a switch. Numbers pass an empty string to say that a value follows,
    // taken from number or real. With nullptr no value group is added, which leaves a property
    // with a type and no value.
    if (text != nullptr) {
        LvxValueList* Values = LvxInfoEditor_AddProperty(Editor, Property, LvxGroupValues);
        if (type == LvxTypeInteger)
            LvxInfoEditor_AddInt(Editor, Values, number);
        else if (type == LvxTypeFloat)
            LvxInfoEditor_AddDouble(Editor, Values, real);
        else
            LvxInfoEditor_AddString(Editor, Values, text);
    }
    // The edits reach the item only when they are serialised back into its m_infoBlock, so this
    // has to come before the editor is closed.
    EXPECT_EQ(LvxInfoEditor_Serialise(Editor, &item->m_infoBlock), S_OK);
    LvxInfoEditor_Close(Editor);
}

std::u16string CustomText(CItemObj* item, const WCHAR* name)
{
    // Looks for the name first, so that a property which is missing can be told from one that is
    // there without a value.
    if (LvxInfo_HasNamedProp(item->m_infoBlock, name) != S_OK)
        return u"(none)";
    LvVariant Value;
    LvVariant Text;
    HRESULT Hr = GetCustomProp(item, 0, 0, name, Value.Get());
    // S_FALSE is tested by itself because it is not a failure code: it would pass the FAILED test
    // and go on to the conversion with no value to convert.
    std::u16string Out = Hr == S_FALSE                                              ? u"(no value)"
                         : FAILED(Hr)                                               ? u"(none)"
                         : SUCCEEDED(VariantChangeType(Text.Get(), Value.Get(), 0, VT_BSTR)) ? Text.Value.bstrVal
                                                                                    : u"?";
    // Out already has its own copy of the characters, so both variants can be released.
    Text.Reset();
    Value.Reset();
    return Out;
}

TEST(ItemRecordCopyTest, ACustomPropertyCopyWritesEachCustomPropertyWithItsTypeIntoTheTarget)
{
    Pair P{NewItem(3, u"Plan.txt", 41), NewItem(3, u"Other", 42)};
    PutNamed(P.A, u"colour", LvxTypeString, u"red");
    PutNamed(P.A, u"count", LvxTypeInteger, u"", 5);
    PutNamed(P.A, u"ratio", LvxTypeFloat, u"", 0, 0.5);
    // A password goes over as a property without its value: the target has pin, but reading it
    // gives "(no value)".
    PutNamed(P.A, u"pin", LvxTypePassword, u"1234");
    // With no value in the copied item, gone is removed from the target, where it held "old"
    // before the copy.
    PutNamed(P.A, u"gone", LvxTypeString, nullptr);
    PutNamed(P.A, u"LVXAttrib Kind", LvxTypeString, u"x");
    // The target's own colour must give way, so blue becomes red.
    PutNamed(P.B, u"colour", LvxTypeString, u"blue");
    PutNamed(P.B, u"gone", LvxTypeString, u"old");
    LONG Result = 99;
    ASSERT_EQ(P.A->CopyTo(P.B, 0x100, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // Values are compared as text, so the integer 5 is expected as "5" and the float as "0.5".
    const struct {
        const WCHAR* Name;
        const WCHAR* Value;
    } Expected[] = {
        {u"colour", u"red"},      {u"count", u"5"},      {u"ratio", u"0.5"},
        {u"pin", u"(no value)"},  {u"gone", u"(none)"},  {u"LVXAttrib Kind", u"(none)"},
    };
    for (const auto& E : Expected)
        EXPECT_EQ(CustomText(P.B, E.Name), E.Value) << std::string(E.Name, E.Name + std::char_traits<char16_t>::length(E.Name));
    // The title is no custom property.
    LvBstr Title;
    P.B->get_Title(Title.Put());
    EXPECT_EQ(std::u16string(Title.Get()), u"Other");
}

TEST(ItemRecordCopyTest, RefusedFormsLeaveTheTargetAsItWas)
{
    Pair P{NewItem(3, u"Plan.txt", 41), new CItemObj};
    // Both forms answer E_NOTIMPL, and the target's handle stays 0 instead of becoming 41.
    for (LONG Flags : {0x40, 0x80}) {
        LONG Result = 99;
        EXPECT_EQ(P.A->CopyTo(P.B, Flags, &Result), E_NOTIMPL);
        LONG Handle = -1;
        EXPECT_EQ(P.B->get_HandleNum(&Handle), S_OK);
        EXPECT_EQ(Handle, 0);
    }
    // Null arguments are tried with flags 0, a form that works when both pointers are given.
    LONG Result = 0;
    EXPECT_EQ(P.A->CopyTo(NULL, 0, &Result), E_INVALIDARG);
    EXPECT_EQ(P.A->CopyTo(P.B, 0, NULL), E_POINTER);
}

}  // namespace
