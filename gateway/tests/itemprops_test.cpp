// The property table from selection flags, item properties with their
// value forms and own dispatch names, the collection, and the item
// descriptor array's list storage.
#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/content/itemproperties.h"
#include "gateway/base/propertyids.h"
#include "gateway/content/propertytable.h"

#include "support/filestream.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinforead.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// Texts handed by value stay here until the test ends.
std::vector<BSTR> Handed;

// Builds a VT_BSTR whose string is also recorded in Handed and freed in TearDown. Callers pass it
// by value and must not clear it themselves, or the string would be freed twice.
VARIANT Text(const WCHAR* Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    Out.bstrVal = SysAllocString(Value);
    Handed.push_back(Out.bstrVal);
    return Out;
}

VARIANT Long(LONG Value)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_I4;
    Out.lVal = Value;
    return Out;
}

// A string array (the caller's to clear).
VARIANT Strings(std::initializer_list<const WCHAR*> Words)
{
    // Each word is copied twice: LvBstr makes a temporary BSTR and SafeArrayPutElement stores its
    // own copy of that. The temporary can therefore end with each pass while the array stays
    // whole.
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_ARRAY | VT_BSTR;
    Out.parray = SafeArrayCreateVector(VT_BSTR, 0, (ULONG)Words.size());
    LONG i = 0;
    for (const WCHAR* Word : Words) {
        LvBstr Copy(Word);
        SafeArrayPutElement(Out.parray, &i, Copy.Get());
        i++;
    }
    return Out;
}

// Turns a table's name array into a comparable list. A NULL entry becomes "(null)", so a missing
// name shows up as a mismatch in the failure text instead of being read as a string.
std::vector<std::u16string> ListOf(WCHAR** Texts, DWORD Count)
{
    std::vector<std::u16string> Out;
    for (DWORD i = 0; i < Count; i++)
        Out.push_back(Texts[i] != NULL ? Texts[i] : u"(null)");
    return Out;
}

class ItemPropsTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // Handed outlives the single test because it sits at namespace scope, so it has to be
        // emptied as well as freed. Otherwise the next teardown would free the same strings again.
        for (BSTR Value : Handed)
            SysFreeString(Value);
        Handed.clear();
        PlvRootTest::TearDown();
    }
};

// Runs ParseProperties over pairs of flag words and compares two lists: the names to ask the
// server for and the names the values are filed under. They differ in length when one query name
// feeds several results, as entityowner does with owner.title and owner.handle.
TEST_F(ItemPropsTest, SelectionFlagsGiveQueryAndResultNames)
{
    typedef std::vector<std::u16string> Names;
    // The same flag can mean different names by item type: standard bit 0x8000 asks for
    // mail_message_tree with type 19 and document_tree with type 3, both filed as children. Extra
    // names are split at commas, lose their outer blanks and appear unchanged in both lists.
    const struct {
        int ItemType;
        DWORD Standard, Class;
        const WCHAR* Extra;
        Names Queries, Results;
    } Cases[] = {
        {3, 0x42, 0, NULL, {u"displayname", u"entityowner"}, {u"title", u"owner.title", u"owner.handle"}},
        {3, 0, 0x800, NULL, {u"lockdiscovery"}, {u"locked_by", u"locked_by.handle"}},
        {15, 0, 0x10, NULL, {u"memberlength"}, {u"n_items"}},
        {2, 0, 0x10, u" Mine,Other.Name ", {u"memberlength", u"Mine", u"Other.Name"},
         {u"n_items", u"Mine", u"Other.Name"}},
        // The top four bits of the class flags name the group, not properties.
        {1, 0, 0x10000002, NULL, {u"read_only"}, {u"server.readonly"}},
        {19, 0x8000, 0, NULL, {u"mail_message_tree"}, {u"children"}},
        {3, 0x8000, 0, NULL, {u"document_tree"}, {u"children"}},
        {2, 0x8000 | 0x400, 0, NULL, {u"parents", u"children"}, {u"parent.title", u"parent.handle", u"parents", u"children"}},
        {14, 0, 0x2100, NULL, {u"password", u">getclassificationdatalist>processed"},
         {u"password", u"getclassificationdatalist"}},
        {3, 0, 0x4 | 0x40, NULL, {u"getcontenttype", u"getcontentlength"}, {u"content_type", u"size"}},
    };
    for (const auto& Case : Cases) {
        PropertyTable Table;
        ASSERT_TRUE(Table.ParseProperties(Case.ItemType, Case.Standard, Case.Class, Case.Extra, TRUE));
        EXPECT_EQ(ListOf(Table.QueryNames, Table.QueryCount), Case.Queries) << Case.ItemType;
        EXPECT_EQ(ListOf(Table.Names, Table.EntryCount), Case.Results) << Case.ItemType;
        // The value array exists as soon as the names are parsed, but its first slot stays NULL
        // until a value is set.
        ASSERT_NE(Table.Values, nullptr);
        EXPECT_EQ(Table.Values[0], nullptr);
    }
    PropertyTable Empty;
    // A table of zero entries is refused and leaves the count at 0 and the name array NULL, so
    // there is nothing to walk or free.
    EXPECT_FALSE(Empty.Allocate(0));
    EXPECT_EQ(Empty.EntryCount, 0u);
    EXPECT_EQ(Empty.Names, nullptr);
    PropertyTable Lineage;
    // The lineage table has a fixed pair of names. Here parents yields parent.handle alone, while
    // the flag case above also files parent.title and parents from it.
    ASSERT_TRUE(Lineage.InitForLineage());
    EXPECT_EQ(ListOf(Lineage.QueryNames, Lineage.QueryCount), (Names{u"displayname", u"parents"}));
    EXPECT_EQ(ListOf(Lineage.Names, Lineage.EntryCount), (Names{u"title", u"parent.handle"}));
}

// Builds a record from a two-entry table and reads it back. The header's size field is capped at
// 0x7FFFFFFF, and from that value on the full size travels as text: 50 fits and adds no text,
// 2147483647 equals the cap and is written in both places, and 5000000000 is readable only from
// the text.
TEST_F(ItemPropsTest, ATableBecomesARecordThatKeepsASizeItsHeaderCannotHold)
{
    const struct {
        const WCHAR* Size;
        DWORD Header;
        const WCHAR* Wide;    // the "LVCLIENT GCL64" value, NULL for none
    } Cases[] = {
        {u"50", 50, NULL},
        {u"2147483647", 0x7FFFFFFF, u"2147483647"},
        {u"5000000000", 0x7FFFFFFF, u"5000000000"},
    };
    for (const auto& Case : Cases) {
        PropertyTable Table;
        ASSERT_TRUE(Table.ParseProperties(3, 0x2, 0x40, NULL, TRUE));
        // The later SetValue calls go by position, so this fixes that entry 0 is the title and
        // entry 1 the size.
        ASSERT_EQ(ListOf(Table.Names, Table.EntryCount), (std::vector<std::u16string>{u"title", u"size"}));
        ASSERT_TRUE(Table.SetValue(0, u"Plan.txt", 0));
        ASSERT_TRUE(Table.SetValue(1, Case.Size, 0));
        BYTE* Record = NULL;
        // Success is 0. The record is then the caller's and is released with GlobalFree at the end
        // of the pass.
        ASSERT_EQ(PropertyTable_BuildRecord(Table, 12, &Record), 0);
        EXPECT_EQ(Lvx_Get16(Record + LvxAtClass), 12) << Case.Header;
        EXPECT_EQ(std::u16string(LvxInfo_GetTitle(Record)), u"Plan.txt");
        EXPECT_EQ(Lvx_Get32(Record + LvxAtCount), Case.Header) << Case.Header;
        const WCHAR* Wide = NULL;
        HRESULT Found = LvxInfo_GetString(Record, u"LVCLIENT GCL64", &Wide);
        if (Case.Wide == NULL) {
            // Wide is only looked at when the lookup succeeds; for a small size the lookup itself
            // must fail.
            EXPECT_NE(Found, S_OK) << Case.Header;
        } else {
            ASSERT_EQ(Found, S_OK) << Case.Header;
            EXPECT_EQ(std::u16string(Wide), Case.Wide);
        }
        GlobalFree(Record);
    }
}

// Follows one value block from a property into a table, back into the collection and out again as
// a copy. Along the way it checks the length and the comma-joined text of a single, a multi-valued
// and a date value.
TEST_F(ItemPropsTest, ValueFormsCountTheirPartsAndFlatten)
{
    LvComPtr<CItemProperty> Property = LvComPtr_Make<CItemProperty>();
    LvVariant Values;
    Values.Value = Strings({u"red", u"green", u"blue"});
    ASSERT_EQ(Property->put_Value(Values.Value), S_OK);
    Values.Reset();
    // For an array of texts the flags hold the number of values, here 3. The property keeps its
    // own block, which is why the source array could be cleared just before.
    EXPECT_EQ(Property->ValueFlags, 3u);

    LvComPtr<CItemProperties> Collection = LvComPtr_Make<CItemProperties>();
    VARIANT Id = Text(u"colours");
    VARIANT None;
    VariantInit(&None);
    None.vt = VT_ERROR;
    LvComPtr<IDispatch> Added;
    ASSERT_EQ(Collection->Add(Id, Text(u"one"), None, Added.Put()), S_OK);
    Added.Reset();
    PropertyTable* Table = NULL;
    // The table now carries the collection's values and the collection refuses changes until
    // WriteBackTable is called, so each MakeTable needs its matching write-back.
    ASSERT_EQ(Collection->MakeTable(&Table), S_OK);
    // While the table is out the collection is busy.
    EXPECT_EQ(Collection->Add(None, None, None, Added.Put()), E_UNEXPECTED);
    EXPECT_EQ(Collection->Clear(), E_UNEXPECTED);
    // The table holds the value block of "one"; a multi-valued block and a
    // date block written into it count and flatten all their parts.
    std::u16string Flat;
    // The length counts the terminator: "one" is 3 characters plus 1.
    EXPECT_EQ(Table->ValueLength(0), 4u);
    // The old block has to be released before the slot is overwritten, since the table holds it by
    // plain pointer.
    GatewayText_Free(&Table->Values[0]);
    Table->Values[0] = GatewayText_CopyChars(Property->Value, ValueBlock_Chars(Property->Value, Property->ValueFlags));
    // Block and flags belong together: without the 3 the table would not know that more values
    // follow the first. The "11" inside the block is the character count of what comes after it,
    // "green" with its terminator (6) plus "blue" with its own (5).
    Table->Flags[0] = Property->ValueFlags;
    // "red", "11" and "green" "blue" with their terminators.
    EXPECT_EQ(Table->ValueLength(0), 4u + 3u + 11u);
    ASSERT_TRUE(Table->FlattenedValue(0, Flat));
    EXPECT_EQ(Flat, u"red,green,blue");
    // Hands the table's blocks and flags back to the property objects and ends the busy state. The
    // flags read below, 3 instead of those of "one", show that the edited entry arrived.
    Collection->WriteBackTable(TRUE);
    EXPECT_FALSE(Collection->Busy);
    LvComPtr<IDispatch> Back;
    ASSERT_EQ(Collection->get_ItemProperty(Long(0), Back.Put()), S_OK);
    // The collection gives out IDispatch, so the cast goes through IItemProperty first to reach
    // the class. It holds only because the collection's items are CItemProperty objects.
    auto* Written = static_cast<CItemProperty*>(static_cast<IItemProperty*>(Back.Get()));
    EXPECT_EQ(Written->ValueFlags, 3u);
    VARIANT Date;
    VariantInit(&Date);
    Date.vt = VT_DATE;
    Date.date = 45000.5;
    ASSERT_EQ(Written->put_Value(Date), S_OK);
    PropertyTable Copy;
    // TRUE makes the table copy the blocks, so the collection keeps its values while the table is
    // in use.
    ASSERT_EQ(Copy.FromItemProperties(Collection.Get(), TRUE), S_OK);
    ASSERT_TRUE(Copy.FlattenedValue(0, Flat));
    // A flattened date has its parts joined by commas as well. The check avoids the exact text and
    // asks only for a colon, as in a time of day, after the last comma.
    size_t Comma = Flat.rfind(u',');
    ASSERT_NE(Comma, std::u16string::npos);
    EXPECT_NE(Flat.find(u':', Comma), std::u16string::npos);
    // For a date the reported length is exactly what the flattened text needs, with one character
    // for the terminator.
    EXPECT_EQ(Copy.ValueLength(0), Flat.size() + 1);
    Back.Reset();
    Collection.Reset();
    Property.Reset();

    // A block whose count runs past its end is read up to its end only.
    PropertyTable Short;
    ASSERT_TRUE(Short.Allocate(1));
    // Seven characters: "a", the claim that 500 more follow, and then a single "b". The literal is
    // split after each \0 because "\0500" in one piece would be read as the octal escape \050
    // followed by a 0.
    Short.Values[0] = GatewayText_CopyChars(u"a\0" u"500\0" u"b", 7);
    Short.Flags[0] = 2;
    // The limit is the allocation's size in characters, which GlobalSize may report as larger than
    // the 7 asked for. For that reason only an upper bound is checked, and below only the start of
    // the flattened text.
    EXPECT_LE(Short.ValueLength(0), GlobalSize(Short.Values[0]) / sizeof(WCHAR));
    ASSERT_TRUE(Short.FlattenedValue(0, Flat));
    EXPECT_EQ(Flat.substr(0, 3), u"a,b");
}

// Sends both block layouts through each reader of a block: splitting, measuring, flattening from a
// copied and a taken table, the counted copy and get_Value. All but get_Value on a counted block
// must give every value.
TEST_F(ItemPropsTest, MoreValuesOfEitherFormArriveWhole)
{
    typedef std::vector<std::u16string> Values;
    // The counted form the gateway writes itself, and the XML library's
    // form of terminated values and one more terminator (bit 0x10000, the
    // values counted in the low bits), whose second value a counted
    // reading takes as the count.
    const struct {
        // The sizes are passed explicitly because a plain literal would end at its first
        // terminator. For example "red", "green" and "blue" take 4 + 6 + 5 characters and the
        // closing terminator makes 16. In the last case two empty values come first, so only the
        // count of 3, not an empty value, can tell where the list ends.
        std::u16string Block;
        DWORD Flags;
        Values Listed;
        SIZE_T Chars;
        bool Array;    // the item property gives all values as an array
    } Cases[] = {
        {std::u16string(u"red\0" u"11\0" u"green\0blue\0", 18), 3, {u"red", u"green", u"blue"}, 18, false},
        {std::u16string(u"red\0green\0blue\0\0", 16), 0x10003, {u"red", u"green", u"blue"}, 16, true},
        {std::u16string(u"7\0" u"12\0" u"345\0\0", 10), 0x10003, {u"7", u"12", u"345"}, 10, true},
        {std::u16string(u"Shared (Collection-12)\0Projects (Collection-9)\0\0", 48), 0x10002,
         {u"Shared (Collection-12)", u"Projects (Collection-9)"}, 48, true},
        {std::u16string(u"solo\0\0", 6), 0x10001, {u"solo"}, 6, true},
        {std::u16string(u"\0\0b\0\0", 5), 0x10003, {u"", u"", u"b"}, 5, true},
    };
    for (const auto& Case : Cases) {
        std::string At = std::to_string(Case.Flags) + " " + std::to_string(Case.Block.size());
        LvComPtr<CItemProperties> Collection = LvComPtr_Make<CItemProperties>();
        LvComPtr<IDispatch> Added;
        VARIANT None;
        VariantInit(&None);
        None.vt = VT_ERROR;
        ASSERT_EQ(Collection->Add(Text(u"list"), None, None, Added.Put()), S_OK);
        auto* Property = static_cast<CItemProperty*>(static_cast<IItemProperty*>(Added.Get()));
        // The block and its flags are set directly to get exactly the layout of the case. The
        // assignment frees nothing, so it relies on the property having been added without a
        // value.
        Property->Value = GatewayText_CopyChars(Case.Block.data(), Case.Block.size());
        Property->ValueFlags = Case.Flags;

        Values Split;
        ASSERT_TRUE(ValueBlock_Split(Property->Value, Case.Flags, Split)) << At;
        EXPECT_EQ(Split, Case.Listed) << At;
        EXPECT_EQ(ValueBlock_Chars(Property->Value, Case.Flags), Case.Chars) << At;
        std::u16string Joined;
        for (size_t i = 0; i < Case.Listed.size(); i++)
            Joined += (i == 0 ? u"" : u",") + Case.Listed[i];
        // A copied table and a table that takes the block both flatten
        // every value.
        for (BOOL Copy : {TRUE, FALSE}) {
            // The copying pass comes first, while the property still owns its block; the second
            // pass moves the block into the table.
            PropertyTable Table;
            ASSERT_EQ(Table.FromItemProperties(Collection.Get(), Copy), S_OK) << At;
            if (!Copy) {
                EXPECT_EQ(Table.ValueLength(0), Case.Chars) << At;
            }
            std::u16string Flat;
            ASSERT_TRUE(Table.FlattenedValue(0, Flat)) << At;
            EXPECT_EQ(Flat, Joined) << At << " copy " << Copy;
            if (!Copy) {
                // The taken block goes back to the property and the table's slot is cleared before
                // the table ends, so the block has one owner again and the checks after the loop
                // can still read it.
                Property->Value = Table.Values[0];
                Table.Values[0] = NULL;
            }
        }
        // The record builder's counted form keeps every value.
        WCHAR* Counted = ValueBlock_CountedCopy(Property->Value, Case.Flags);
        ASSERT_NE(Counted, nullptr) << At;
        // The flags passed here are the bare number of values without bit 0x10000, which selects
        // the counted reading. For the "7", "12", "345" case this proves that "12" was kept as a
        // value and not taken for a length.
        ASSERT_TRUE(ValueBlock_Split(Counted, (DWORD)Case.Listed.size(), Split)) << At;
        EXPECT_EQ(Split, Case.Listed) << At;
        GatewayText_Free(&Counted);

        LvVariant Read;
        ASSERT_EQ(Property->get_Value(Read.Get()), S_OK) << At;
        if (Case.Array) {
            ASSERT_EQ(Read.Value.vt, VT_ARRAY | VT_BSTR) << At;
            // With -1 as the start value a failed bound query leaves the loop without a pass, and
            // the comparison below then reports the missing elements.
            LONG Upper = -1;
            SafeArrayGetUBound(Read.Value.parray, 1, &Upper);
            Values Elements;
            for (LONG i = 0; i <= Upper; i++) {
                LvBstr Element;
                SafeArrayGetElement(Read.Value.parray, &i, Element.Put());
                // An empty BSTR may legally be a NULL pointer, so NULL counts as the empty text.
                Elements.push_back(Element.Get() != NULL ? Element.Get() : u"");
            }
            EXPECT_EQ(Elements, Case.Listed) << At;
        } else {
            // A counted block without bit 0x10000 gives only its first value as a plain text,
            // although its flags count three.
            ASSERT_EQ(Read.Value.vt, VT_BSTR) << At;
            EXPECT_EQ(std::u16string(Read.Value.bstrVal), Case.Listed[0]) << At;
        }
    }

    // A count beyond the block's values reads to the block's end only.
    WCHAR* Short = GatewayText_CopyChars(u"a\0b", 3);
    Values Split;
    // The flags claim five values where two exist. Since the claimed end is never reached, the
    // measured length is the whole allocation.
    ASSERT_TRUE(ValueBlock_Split(Short, 0x10005, Split));
    EXPECT_EQ(Split, (Values{u"a", u"b"}));
    EXPECT_EQ(ValueBlock_Chars(Short, 0x10005), GlobalSize(Short) / sizeof(WCHAR));
    GatewayText_Free(&Short);
}

TEST_F(ItemPropsTest, ValuesReadAsNumbersDatesAndLists)
{
    LvComPtr<CItemProperty> Property = LvComPtr_Make<CItemProperty>();
    const struct {
        const WCHAR* Stored;
        HRESULT Result;
        LONG Number;
    } Numbers[] = {{u"-12", S_OK, -12}, {u"+7", S_OK, 7}, {u"12a", E_FAIL, 0}, {u"", E_FAIL, 0}};
    for (const auto& Case : Numbers) {
        ASSERT_EQ(Property->put_Value(Text(Case.Stored)), S_OK);
        // The type already in the variant tells get_Value what is wanted: VT_I4 asks for a number.
        // With an empty variant, as further down, the same kind of value comes back as text. A
        // number must use up the whole text, so "12a" and "" fail.
        VARIANT Out = Long(0);
        EXPECT_EQ(Property->get_Value(&Out), Case.Result);
        if (Case.Result == S_OK) {
            EXPECT_EQ(Out.lVal, Case.Number);
        }
    }
    ASSERT_EQ(Property->put_Value(Long(42)), S_OK);
    LvVariant Out;
    ASSERT_EQ(Property->get_Value(Out.Get()), S_OK);
    EXPECT_EQ(std::u16string(Out.Value.bstrVal), u"42");
    Out.Reset();

    VARIANT Date;
    VariantInit(&Date);
    Date.vt = VT_DATE;
    Date.date = 45291.75;    // 31 Dec 2023 18:00
    ASSERT_EQ(Property->put_Value(Date), S_OK);
    // A VT_DATE value is marked by flag 0x20000 instead of a plain count, and this mark makes
    // get_Value return a VT_DATE again.
    EXPECT_EQ(Property->ValueFlags, 0x20000u);
    ASSERT_EQ(Property->get_Value(Out.Get()), S_OK);
    EXPECT_EQ(Out.Value.vt, VT_DATE);
    EXPECT_DOUBLE_EQ(Out.Value.date, 45291.75);
    // Date texts of the other two forms.
    const struct {
        DWORD Flags;
        const WCHAR* Stored;
        HRESULT Result;
    } Dates[] = {
        {0x80000, u"2023/12/31 18:00:00", S_OK},
        {0x100000, u"2023-12-31T18:00:00Z", S_OK},
        {0x100000, u"2023-12-31 18:00:00", E_FAIL},
        {0x80000, u"2023-12-31", E_FAIL},
    };
    for (const auto& Case : Dates) {
        ASSERT_EQ(Property->put_Value(Text(Case.Stored)), S_OK);
        // The flags are set after put_Value because put_Value writes them itself. In the other
        // order the date form would be lost and the text read as plain text.
        Property->ValueFlags = Case.Flags;
        Out.Reset();
        EXPECT_EQ(Property->get_Value(Out.Get()), Case.Result);
        if (Case.Result == S_OK) {
            // Both accepted texts give the same day number as the stored date: 45291 for the day
            // and .75 for 18:00. The trailing Z shifts nothing.
            EXPECT_DOUBLE_EQ(Out.Value.date, 45291.75);
        }
    }
    // A three-text array: three values, not multi-valued, read as its first.
    LvVariant Values;
    Values.Value = Strings({u"a", u"bb", u"ccc"});
    ASSERT_EQ(Property->put_Value(Values.Value), S_OK);
    ASSERT_EQ(Property->get_Value(Out.Get()), S_OK);
    EXPECT_EQ(std::u16string(Out.Value.bstrVal), u"a");
    Out.Reset();
    // Setting the bit changes how the same stored block is returned: an array now, with upper
    // bound 2 for three elements.
    Property->ValueFlags |= 0x10000;
    ASSERT_EQ(Property->get_Value(Out.Get()), S_OK);
    ASSERT_EQ(Out.Value.vt, VT_ARRAY | VT_BSTR);
    LONG Upper = -1;
    SafeArrayGetUBound(Out.Value.parray, 1, &Upper);
    EXPECT_EQ(Upper, 2);
    Out.Reset();
    Values.Reset();
    // Other types are refused; an absent value reads as empty.
    VARIANT Object;
    VariantInit(&Object);
    Object.vt = VT_DISPATCH;
    // The refused put also drops the earlier value: the property held three texts before, and the
    // read that follows finds none and answers S_FALSE.
    EXPECT_EQ(Property->put_Value(Object), E_INVALIDARG);
    EXPECT_EQ(Property->get_Value(Out.Get()), S_FALSE);
    EXPECT_EQ(Out.Value.vt, VT_EMPTY);
}

// Calls the property's own members through IDispatch. The names are matched without regard to
// case, ids from 0x20001 answer only property reads and 0x10001 only method calls.
TEST_F(ItemPropsTest, OwnDispatchNamesAndFormattedValues)
{
    LvComPtr<CItemProperty> Property = LvComPtr_Make<CItemProperty>();
    LvVariant Values;
    Values.Value = Strings({u"x", u"y"});
    ASSERT_EQ(Property->put_Value(Values.Value), S_OK);
    Values.Reset();
    const struct {
        const WCHAR* Name;
        DISPID Id;
    } Names[] = {{u"valuecount", 0x20001}, {u"ISMULTIVALUED", 0x20002}, {u"HasTwoDateFields", 0x20003},
                 {u"IsDocTree", 0x20004}, {u"FormatValue", 0x10001}};
    for (const auto& Name : Names) {
        LPOLESTR List[1] = {(LPOLESTR)Name.Name};
        DISPID Id = -1;
        EXPECT_EQ(Property->GetIDsOfNames(IID_NULL, List, 1, 0, &Id), S_OK);
        EXPECT_EQ(Id, Name.Id);
    }
    DISPPARAMS NoArguments = {};
    LvVariant Out;
    ASSERT_EQ(Property->Invoke(0x20001, IID_NULL, 0, DISPATCH_PROPERTYGET, &NoArguments, Out.Get(), NULL, NULL), S_OK);
    EXPECT_EQ(Out.Value.lVal, 2);
    ASSERT_EQ(Property->Invoke(0x20002, IID_NULL, 0, DISPATCH_PROPERTYGET, &NoArguments, Out.Get(), NULL, NULL), S_OK);
    // Two values alone do not make the property multi-valued, because put_Value leaves bit 0x10000
    // unset for an array.
    EXPECT_EQ(Out.Value.boolVal, VARIANT_FALSE);
    // A known id called with the wrong kind of flag is E_INVALIDARG, in both directions, and a
    // read with nowhere to put the result is E_POINTER.
    EXPECT_EQ(Property->Invoke(0x20001, IID_NULL, 0, DISPATCH_METHOD, &NoArguments, Out.Get(), NULL, NULL),
        E_INVALIDARG);
    EXPECT_EQ(Property->Invoke(0x20001, IID_NULL, 0, DISPATCH_PROPERTYGET, &NoArguments, NULL, NULL, NULL), E_POINTER);
    EXPECT_EQ(Property->Invoke(0x10001, IID_NULL, 0, DISPATCH_PROPERTYGET, &NoArguments, Out.Get(), NULL, NULL),
              E_INVALIDARG);

    // Each value is wrapped in the separator on both sides, so two stand between neighbours:
    // options 0 with "|" gives "|x||y|". Option 1 drops the leading one and option 2 the trailing
    // one. Without a separator each value is followed by a line feed, and options 3 joins the
    // values with nothing between them.
    const struct {
        LONG Options;
        const WCHAR* Separator;
        const WCHAR* Result;
    } Formats[] = {{3, u",", u"x,,y"}, {0, u"|", u"|x||y|"}, {1, u";", u"x;;y;"}, {2, u";", u";x;;y"},
                   {0, NULL, u"x\ny\n"}, {3, NULL, u"xy"}};
    for (const auto& Case : Formats) {
        // Arguments come last first.
        VARIANT Arguments[2] = {Case.Separator != NULL ? Text(Case.Separator) : VARIANT{}, Long(Case.Options)};
        // VT_ERROR is how automation marks an argument that was left out.
        if (Case.Separator == NULL)
            Arguments[0].vt = VT_ERROR;
        DISPPARAMS Params = {Arguments, NULL, 2, 0};
        ASSERT_EQ(Property->Invoke(0x10001, IID_NULL, 0, DISPATCH_METHOD, &Params, Out.Get(), NULL, NULL), S_OK);
        EXPECT_EQ(std::u16string(Out.Value.bstrVal), (const char16_t*)Case.Result) << Case.Options;
        Out.Reset();
        }
}

// Covers how positions behave: a removal leaves a gap instead of moving later properties up, while
// CopyTo closes such gaps and shares the property objects.
TEST_F(ItemPropsTest, CollectionIndexesRemovalsAndCopies)
{
    LvComPtr<CItemProperties> Collection = LvComPtr_Make<CItemProperties>();
    VARIANT None;
    VariantInit(&None);
    for (const WCHAR* Name : {u"title", u"summary", u"handle"}) {
        VARIANT Id = Text(Name);
        ASSERT_EQ(Collection->Add(Id, None, None, NULL), S_OK);
        }
    LONG Count = 0;
    ASSERT_EQ(Collection->get_Count(&Count), S_OK);
    EXPECT_EQ(Count, 3);
    LvComPtr<IDispatch> Property;
    EXPECT_EQ(Collection->get_ItemProperty(Long(5), Property.Put()), E_FAIL);
    EXPECT_EQ(Collection->get_ItemProperty(Long(-1), Property.Put()), E_FAIL);
    // Absent means the first; a text index is read as its number.
    VARIANT Missing;
    VariantInit(&Missing);
    Missing.vt = VT_ERROR;
    ASSERT_EQ(Collection->get_ItemProperty(Missing, Property.Put()), S_OK);
    LvVariant Id;
    ASSERT_EQ(static_cast<CItemProperty*>(static_cast<IItemProperty*>(Property.Get()))->get_ID(Id.Get()), S_OK);
    EXPECT_EQ(std::u16string(Id.Value.bstrVal), u"title");
    Id.Reset();
    Property.Reset();
    VARIANT One = Text(u"1");
    // Removes summary. Position 1 then answers E_FAIL while handle stays at 2, so an index held by
    // a caller keeps pointing at the same property.
    EXPECT_EQ(Collection->Remove(One), S_OK);
    EXPECT_EQ(Collection->get_ItemProperty(One, Property.Put()), E_FAIL);

    LvComPtr<CItemProperties> Target = LvComPtr_Make<CItemProperties>();
    VARIANT Old = Text(u"old");
    ASSERT_EQ(Target->Add(Old, None, None, NULL), S_OK);
    // The target's own "old" entry is replaced, leaving the two remaining properties at 0 and 1.
    // Handle is at 1 here and at 2 in the source, and the pointer comparison below shows it is one
    // object, so a change made through either collection is seen in both.
    ASSERT_EQ(Collection->CopyTo(static_cast<IItemProperties*>(Target.Get())), S_OK);
    ASSERT_EQ(Target->get_Count(&Count), S_OK);
    EXPECT_EQ(Count, 2);
    ASSERT_EQ(Target->get_ItemProperty(Long(1), Property.Put()), S_OK);
    LvComPtr<IDispatch> Same;
    ASSERT_EQ(Collection->get_ItemProperty(Long(2), Same.Put()), S_OK);
    EXPECT_EQ(Property.Get(), Same.Get());
    Same.Reset();
    Property.Reset();
    EXPECT_EQ(Collection->CopyTo(NULL), E_FAIL);
    // The table made from the collection gives the properties back to their objects.
    PropertyTable Names;
    Names.Allocate(2);
    Names.SetName(0, u"a");
    Names.SetName(1, u"b");
    // The names move into new property objects, which leaves the table's slots NULL. The target's
    // previous content is replaced, so the count is 2 and not 4.
    ASSERT_EQ(Names.ToItemProperties(Target.Get()), S_OK);
    EXPECT_EQ(Names.Names[0], nullptr);
    ASSERT_EQ(Target->get_Count(&Count), S_OK);
    EXPECT_EQ(Count, 2);
}

// Walks the descriptor array through its storage states: Reset forgets the list's size but keeps
// where it is stored, while Clear drops the file and the medium too.
TEST_F(ItemPropsTest, ListStorageKeepsOrDropsItsFileAndMedium)
{
    LvComPtr<CItemDescriptorArray> Array = LvComPtr_Make<CItemDescriptorArray>();
    LvBstr Path(u"C:\\lists\\out.dat");
    ASSERT_EQ(Array->put_File(Path.Get()), S_OK);
    EXPECT_EQ(Array->StorageMedium, STGMEDIUM_FILE);
    Array->ListSize = 9;
    Array->Reset();
    EXPECT_EQ(Array->StorageMedium, STGMEDIUM_FILE);
    EXPECT_EQ(Array->ListFile, u"C:\\lists\\out.dat");
    EXPECT_EQ(Array->ListSize, 0u);
    Array->Clear();
    EXPECT_EQ(Array->StorageMedium, STGMEDIUM_UNKNOWN);
    EXPECT_TRUE(Array->ListFile.empty());
    LvBstr Empty(u"");
    // An empty path is accepted but selects no file storage.
    ASSERT_EQ(Array->put_File(Empty.Get()), S_OK);
    EXPECT_EQ(Array->StorageMedium, STGMEDIUM_UNKNOWN);
    // Without a stream or a list file there is nothing to enumerate.
    VARIANT None;
    VariantInit(&None);
    IDispatch* Enumerator = NULL;
    EXPECT_EQ(Array->get_Enumerator(None, &Enumerator), E_FAIL);
    // The medium alone is not enough: with STGMEDIUM_FILE but an empty list file there is still
    // nothing to open.
    Array->StorageMedium = STGMEDIUM_FILE;
    EXPECT_EQ(Array->get_Enumerator(None, &Enumerator), E_FAIL);
    Array->StorageMedium = STGMEDIUM_UNKNOWN;
    EXPECT_EQ(Array->CopyToFile(u"C:\\missing\\list.dat"), LVOSTR_NOCHANGE);
    // The medium says stream, but no stream has been taken yet, so the save reports that nothing
    // was changed.
    Array->StorageMedium = STGMEDIUM_STREAM;
    EXPECT_EQ(Array->SaveStreamToFile(u"C:\\saved.dat"), LVOSTR_NOCHANGE);
    IUnknown* Params = NULL;
    EXPECT_EQ(Array->get_ParamEnumerator(&Params), E_FAIL);
    // An object saves itself as the list.
    LvComPtr<IStream> Stream;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    // The array writes into its own stream, so this fails until TakeStream has been called.
    EXPECT_EQ(Array->WriteToStream(Stream.Get()), E_UNEXPECTED);
    // The array holds its own reference from here on, so the local one can be released.
    Array->TakeStream(Stream.Get(), 0);
    Stream.Reset();
    LvComPtr<CPropertyIDs> Ids = LvComPtr_Make<CPropertyIDs>();
    ASSERT_EQ(Array->WriteToStream(static_cast<IPropertyIDs*>(Ids.Get())), S_OK);
    Ids.Reset();
    // Version byte, three zero bytes and the count.
    EXPECT_EQ(Array->ListSize, 8u);
    ULARGE_INTEGER Position = {};
    LARGE_INTEGER Zero = {};
    // Moving by zero from the current place only asks for the position. It is 0, so WriteToStream
    // rewinds after writing and a reader can start at once.
    Array->Stream->Seek(Zero, STREAM_SEEK_CUR, &Position);
    EXPECT_EQ(Position.QuadPart, 0u);
    // The settings' list medium, and for files their list file.
    LvComPtr<CGatewaySettings> Settings = LvComPtr_Make<CGatewaySettings>();
    Settings->ListMedium = STGMEDIUM_FILE;
    Settings->ListFile.Assign(u"C:\\lists\\from-settings.lst");
    Array->ApplySettings(Settings.Get());
    EXPECT_EQ(Array->StorageMedium, STGMEDIUM_FILE);
    EXPECT_EQ(Array->ListFile, u"C:\\lists\\from-settings.lst");
    Settings.Reset();
    // With TRUE the parse state returns to its starting values, where -1 stands for a handle and a
    // hit count not yet received.
    ResponseParseState::Reset(Array.Get(), TRUE);
    EXPECT_EQ(Array->ParsedResultHandle, -1);
    EXPECT_EQ(Array->ReturnableHitCount, -1);
    EXPECT_TRUE(Array->SchemaResult);
}

TEST_F(ItemPropsTest, ListsLoadIntoTheStreamOrOverTheListFileAndSaveBack)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\lists", NULL));
    {
        // Root() is the directory that stands in for the drives, so C:\lists is /C/lists below it.
        // The enclosing block closes the stream and so writes the bytes out before the list is
        // loaded.
        std::ofstream Out(Root() + "/C/lists/source.lst", std::ios::binary);
        Out << "RECORDS-0123456789";
    }
    const struct {
        const WCHAR* ListFile;
        LVX_STGMEDIUM Medium;
    } Cases[] = {{u"", STGMEDIUM_STREAM}, {u"C:\\lists\\copy.lst", STGMEDIUM_FILE}};
    for (const auto& Case : Cases) {
        LvComPtr<CItemDescriptorArray> Array = LvComPtr_Make<CItemDescriptorArray>();
        Array->ListFile = Case.ListFile;
        // The medium is chosen by whether a list file is set.
        EXPECT_EQ(Array->CopyToFile(u"C:\\lists\\source.lst"), LVOSTR_SUCCESS);
        EXPECT_EQ(Array->StorageMedium, Case.Medium);
        // "RECORDS-" is 8 characters and the digits are 10, and the size is the same whichever
        // medium holds the list.
        EXPECT_EQ(Array->ListSize, 18u);
        EXPECT_EQ(Array->Stream != NULL, Case.Medium == STGMEDIUM_STREAM);
        EXPECT_EQ(Array->SaveStreamToFile(u"C:\\lists\\saved.lst"), LVOSTR_SUCCESS);
        std::ifstream In(Root() + "/C/lists/saved.lst", std::ios::binary);
        std::string Saved((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Saved, "RECORDS-0123456789");
        // A missing source gives a different code by medium: loading into a stream fails at
        // opening the source, copying over the list file fails as a file that could not be
        // created.
        EXPECT_EQ(Array->CopyToFile(u"C:\\lists\\absent.lst"),
                  Case.Medium == STGMEDIUM_STREAM ? LVOSTR_E_OPENFILE : LVOSTR_E_CREATEFILE);
    }
    LvComPtr<CItemDescriptorArray> Array = LvComPtr_Make<CItemDescriptorArray>();
    Array->StorageMedium = STGMEDIUM_FILE;
    Array->ListFile = u"C:\\lists\\source.lst";
    // The source exists here, so the error comes from the target, whose folders are not created on
    // the way.
    EXPECT_EQ(Array->SaveStreamToFile(u"C:\\nofolder\\x\\saved.lst"), LVOSTR_E_CREATEFILE);
}

}  // namespace
