// Class schemas: an enumerator built from a schema record, its natural and
// display orders, its load from a list of schema items, and the item
// schema's own members and its round trip through a record.
#include "items/enumschema.h"
#include "lvgateway.h"
#include "items/itemschema.h"
#include "items/propvalues.h"
#include "items/schemacache.h"
#include "itemtesting.h"
#include "schematesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxpropids.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// The schema cache is static and outlives a test. It is cleared on both sides, so that no test
// finds schemas left by an earlier one or leaves its own behind.
class SchemaTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LvItemSchemaRamCache::Clear();
    }
    void TearDown() override
    {
        LvItemSchemaRamCache::Clear();
        PlvRootTest::TearDown();
    }
};

// The entry of that Name, or null.
LvComPtr<IItemSchema> EntryNamed(IEnumSchema* schemas, const std::u16string& name)
{
    LONG Result = 0;
    // The search moves the enumerator's own position, so a walk that is under way in the same
    // enumerator is lost. The first entry with the name wins, and a failing Next ends the search
    // with null.
    schemas->reset(&Result);
    while (Result == 0) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(schemas->Next(&Result, Entry.Put())))
            break;
        BSTR Name = nullptr;
        Entry->get_Name(&Name);
        if (TestTakenText(Name) == name)
            return Entry;
    }
    return nullptr;
}

TEST_F(SchemaTest, NaturalOrderRanksCorePropertiesThenLabelsThenTheRest)
{
    SchemaRecord Record;
    // In record order: a node without type, parents (0x400, last of all),
    // description (0x8), handle (0x20, an unranked core property), two
    // custom properties and displayname (0x2).
    Record.Text(Record.Numbered(0x4000), 0x2, u"subscriptions");
    // Int returns the record, so the calls can be chained: the inner one sets the type under 0x1,
    // then Numbered names the same node again for the text under 0x2.
    Record.Text(Record.Int(Record.Numbered(0x400), 0x1, 11).Numbered(0x400), 0x2, u"parents");
    Record.Text(Record.Int(Record.Numbered(0x8), 0x1, 2).Numbered(0x8), 0x2, u"description");
    Record.Text(Record.Int(Record.Numbered(0x20), 0x1, 12).Numbered(0x20), 0x2, u"handle");
    Record.Definition(u"zeta_prop", 1, u"Zeta");
    Record.Definition(u"alpha_prop", 1, u"alpha");
    Record.Text(Record.Int(Record.Numbered(0x2), 0x1, 1).Numbered(0x2), 0x2, u"displayname");
    LvComPtr<IEnumSchema> Schemas = SchemaOf(Record);
    ASSERT_NE(Schemas.Get(), nullptr);
    LONG Length = 0;
    EXPECT_EQ(Schemas->get_Length(&Length), S_OK);
    // Seven nodes went in. The one for 0x4000 has no type under 0x1 and makes no entry, which
    // leaves six.
    EXPECT_EQ(Length, 6);
    // Capital letters sort before small ones.
    EXPECT_EQ(EntryTexts(Schemas.Get()),
              (std::vector<std::u16string>{u"displayname", u"description", u"zeta_prop", u"alpha_prop", u"handle",
                                           u"parents"}));
}

// The labels C, A, B give the natural order second, third, first. With positions 3, 1 and none,
// the display sequence is second, first, and third is left out. A position of 0 doesn't count as
// set: with only zeros no entry is dropped, and the two that carry a 0 come before the one that
// has none.
TEST_F(SchemaTest, DisplaySequenceHoldsThePositionedEntriesWhenAnyPositionIsSet)
{
    struct Case {
        const char* Name;
        const char16_t* Positions[3];
        std::vector<std::u16string> Expected;
    } Cases[] = {
        {"positions 3 and 1 and none", {u"3", u"1", nullptr}, {u"second", u"first"}},
        {"only zero positions", {u"0", nullptr, u"0"}, {u"first", u"third", u"second"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SchemaRecord Record;
        const char16_t* Names[] = {u"first", u"second", u"third"};
        const char16_t* Labels[] = {u"C", u"A", u"B"};
        for (int I = 0; I < 3; I++) {
            LvxProperty* Node = Record.Definition(Names[I], 1, Labels[I]);
            if (C.Positions[I] != nullptr)
                Record.Text(Node, 0x10000, C.Positions[I]);
        }
        LvComPtr<IEnumSchema> Schemas = SchemaOf(Record);
        ASSERT_NE(Schemas.Get(), nullptr);
        // Starts at 7 to show that the getter writes 0 even when it answers S_FALSE for a setting
        // that was never put.
        SHORT Setting = 7;
        EXPECT_EQ(Schemas->get_SortByDisplaySequence(&Setting), S_FALSE);
        EXPECT_EQ(Setting, 0);
        EXPECT_EQ(EntryTexts(Schemas.Get()), (std::vector<std::u16string>{u"second", u"third", u"first"}));
        // A changed setting sorts again at the next reset.
        EXPECT_EQ(Schemas->put_SortByDisplaySequence(1), S_OK);
        EXPECT_EQ(EntryTexts(Schemas.Get()), C.Expected);
        LONG Length = 0;
        Schemas->get_Length(&Length);
        EXPECT_EQ(Length, (LONG)C.Expected.size());
        // Switching back brings the left-out entry into the walk again, so the display sequence
        // may only hide entries and must not discard them.
        EXPECT_EQ(Schemas->put_SortByDisplaySequence(0), S_OK);
        EXPECT_EQ(EntryTexts(Schemas.Get()), (std::vector<std::u16string>{u"second", u"third", u"first"}));
    }
}

// Each attribute number in a definition node feeds one field of the entry. The test gives every
// kind of value a node of its own, as numbers, menus, dates, reals and bytes are stored and
// returned in different forms.
TEST_F(SchemaTest, AttributesOfANodeBecomeTheEntrysFields)
{
    SchemaRecord Record;
    LvxProperty* Count = Record.Definition(u"count", 5, u"Count");
    // Flags are read as zero or not zero: the 7 under 0x100 has to come back as VARIANT_TRUE from
    // get_IsReadOnly.
    Record.Text(Count, 0x20, u"How many").Int(Count, 0x40, 1).Int(Count, 0x80, 0).Int(Count, 0x100, 7);
    Record.Int(Count, 0x200, 42).Int(Count, 0x400, -3).Int(Count, 0x800, 99);
    // 0x4000 works the other way round from the other flags. The 1 here makes get_UseMenuItemOrder
    // answer false, while the 0 on the choice node makes it answer true.
    Record.Int(Count, 0x2000, 1).Int(Count, 0x8000, 0).Int(Count, 0x4000, 1).Text(Count, 0x10000, u"4");
    LvxProperty* Choice = Record.Definition(u"choice", 7, u"Choice");
    // A menu text is split at its colon into id and item, so r:Red is the item Red with the id r.
    // Green has no colon and gets an empty id.
    Record.Text(Choice, 0x8, u"r:Red").Text(Choice, 0x8, u"Green").Int(Choice, 0x4000, 0);
    LvxProperty* Due = Record.Definition(u"due", 8, u"Due");
    // 2020-01-01 00:00 UTC as a FILETIME.
    Record.Date(Due, 0x200, 0x01D5C036, 0x69050000);
    LvxProperty* Ratio = Record.Definition(u"ratio", 6, u"Ratio");
    Record.Real(Ratio, 0x200, 0.5).Real(Ratio, 0x400, 0.25).Real(Ratio, 0x800, 2.5);
    LvxProperty* Blob = Record.Definition(u"blob", 0, u"Blob");
    std::vector<BYTE> Packed = {14, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Record.Bytes(Blob, 0x200, Packed).Text(Blob, 0x400, u"low");
    LvxProperty* Short = Record.Definition(u"short_blob", 0, u"Short");
    Record.Bytes(Short, 0x200, {4, 0, 0, 1});
    LvComPtr<IEnumSchema> Schemas = SchemaOf(Record);
    ASSERT_NE(Schemas.Get(), nullptr);

    LvComPtr<IItemSchema> Entry = EntryNamed(Schemas.Get(), u"count");
    ASSERT_NE(Entry.Get(), nullptr);
    BSTR S = nullptr;
    EXPECT_EQ(Entry->get_HelpText(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"How many");
    VARIANT_BOOL Flag = 0;
    // The getters share one signature, so a table of member pointers can run them through the same
    // check. All six fields are stored in the node, hence S_OK even where the flag is false.
    const struct {
        HRESULT (IItemSchema::*Get)(VARIANT_BOOL*);
        VARIANT_BOOL Expected;
    } Flags[] = {{&IItemSchema::get_IsSystem, VARIANT_TRUE},      {&IItemSchema::get_IsRequired, VARIANT_FALSE},
                 {&IItemSchema::get_IsReadOnly, VARIANT_TRUE},    {&IItemSchema::get_IsSearchable, VARIANT_TRUE},
                 {&IItemSchema::get_IsVisible, VARIANT_FALSE},    {&IItemSchema::get_UseMenuItemOrder, VARIANT_FALSE}};
    for (const auto& F : Flags) {
        EXPECT_EQ((Entry.Get()->*F.Get)(&Flag), S_OK);
        EXPECT_EQ(Flag, F.Expected);
    }
    // The node has no attribute 0x1000. S_FALSE tells an absent field from one stored as false,
    // which answers S_OK.
    EXPECT_EQ(Entry->get_IsMultivalued(&Flag), S_FALSE);
    LvVariant V;
    EXPECT_EQ(Entry->get_DefaultValue(V.Get()), S_OK);
    EXPECT_EQ(V.Value.vt, VT_I4);
    EXPECT_EQ(V.Value.lVal, 42);
    // V can be passed again without a reset while it holds plain numbers. Further down it holds an
    // array and a text, which own memory, and there it is reset first.
    EXPECT_EQ(Entry->get_MinimumValue(V.Get()), S_OK);
    EXPECT_EQ(V.Value.lVal, -3);
    EXPECT_EQ(Entry->get_MaximumValue(V.Get()), S_OK);
    EXPECT_EQ(V.Value.lVal, 99);
    EXPECT_EQ(Entry->get_DisplayPosition(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"4");
    LONG Number = 0;
    EXPECT_EQ(Entry->get_ItemTypeNum(&Number), S_OK);
    // None of the attributes set on the node is a 3; the number is that of the class the whole
    // record describes.
    EXPECT_EQ(Number, 3);

    Entry = EntryNamed(Schemas.Get(), u"choice");
    ASSERT_NE(Entry.Get(), nullptr);
    EXPECT_EQ(Entry->get_UseMenuItemOrder(&Flag), S_OK);
    EXPECT_EQ(Flag, VARIANT_TRUE);
    EXPECT_EQ(Entry->get_MenuLength(&Number), S_OK);
    EXPECT_EQ(Number, 2);
    LvVariant Item;
    Item.Value.vt = VT_BSTR;
    Item.Value.bstrVal = SysAllocString(u"Red");
    // The lookup goes from the item's text to its id, so Red gives r.
    EXPECT_EQ(Entry->get_MenuId(Item.Value, &S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"r");
    LvBstr::Assign(Item.Value.bstrVal, u"Green");
    EXPECT_EQ(Entry->get_MenuId(Item.Value, &S), S_OK);
    // An item without an id is still found: the answer is S_OK with an empty text, where an
    // unknown item fails.
    EXPECT_EQ(TestTakenText(S), u"");
    Item.Reset();

    Entry = EntryNamed(Schemas.Get(), u"due");
    ASSERT_NE(Entry.Get(), nullptr);
    EXPECT_EQ(Entry->get_DefaultValue(V.Get()), S_OK);
    EXPECT_EQ(V.Value.vt, VT_DATE);
    // The FILETIME is turned into an automation date, which counts days from 30 December 1899; 1
    // January 2020 is day 43831.
    EXPECT_DOUBLE_EQ(V.Value.date, 43831.0);

    Entry = EntryNamed(Schemas.Get(), u"ratio");
    ASSERT_NE(Entry.Get(), nullptr);
    for (auto [Get, Expected] : {std::pair{&IItemSchema::get_DefaultValue, 0.5},
                                 std::pair{&IItemSchema::get_MinimumValue, 0.25},
                                 std::pair{&IItemSchema::get_MaximumValue, 2.5}}) {
        EXPECT_EQ((Entry.Get()->*Get)(V.Get()), S_OK);
        EXPECT_EQ(V.Value.vt, VT_R8);
        EXPECT_DOUBLE_EQ(V.Value.dblVal, Expected);
    }
    Entry.Reset();

    // A binary default only in the packed form; a binary minimum is text.
    Entry = EntryNamed(Schemas.Get(), u"blob");
    ASSERT_NE(Entry.Get(), nullptr);
    EXPECT_EQ(Entry->get_DefaultValue(V.Get()), S_OK);
    EXPECT_EQ(V.Value.vt, VT_ARRAY | VT_UI1);
    BYTE* Data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(V.Value.parray, (void**)&Data), S_OK);
    // The array holds the stored bytes unchanged, with the leading ones still in place.
    EXPECT_EQ(std::vector<BYTE>(Data, Data + Packed.size()), Packed);
    SafeArrayUnaccessData(V.Value.parray);
    V.Reset();
    EXPECT_EQ(Entry->get_MinimumValue(V.Get()), S_OK);
    EXPECT_EQ(V.Value.vt, VT_BSTR);
    V.Reset();
    Entry = EntryNamed(Schemas.Get(), u"short_blob");
    ASSERT_NE(Entry.Get(), nullptr);
    // The four bytes are not accepted as a default. The field then counts as absent, so the answer
    // is S_FALSE with an empty VARIANT and no error.
    EXPECT_EQ(Entry->get_DefaultValue(V.Get()), S_FALSE);
    EXPECT_EQ(V.Value.vt, VT_EMPTY);
}

TEST_F(SchemaTest, AMultiValuedDefaultIsAValueListOfItsValues)
{
    SchemaRecord Record;
    LvxProperty* Tags = Record.Definition(u"tags", 1, u"Tags");
    // The 1 under 0x1000 makes the property multi-valued. Both texts under 0x200 are then kept as
    // a list in record order; a single-valued default is returned as a plain value instead.
    Record.Int(Tags, 0x1000, 1).Text(Tags, 0x200, u"red").Text(Tags, 0x200, u"blue");
    LvComPtr<IEnumSchema> Schemas = SchemaOf(Record);
    ASSERT_NE(Schemas.Get(), nullptr);
    LvComPtr<IItemSchema> Entry = EntryNamed(Schemas.Get(), u"tags");
    ASSERT_NE(Entry.Get(), nullptr);
    LvVariant V;
    ASSERT_EQ(Entry->get_DefaultValue(V.Get()), S_OK);
    ASSERT_EQ(V.Value.vt, VT_DISPATCH);
    LvComPtr<IEnumPropValues> Values;
    // The default arrives as an object, so the caller has to ask it for the value enumerator
    // before it can walk the elements.
    ASSERT_EQ(V.Value.pdispVal->QueryInterface(IID_IEnumPropValues, Values.PutVoid()), S_OK);
    std::vector<std::u16string> Seen;
    LONG Result = 0;
    Values->reset(&Result);
    while (Result == 0) {
        LvComPtr<IPropValue> Value;
        ASSERT_EQ(Values->Next(&Result, Value.Put()), S_OK);
        LvVariant Element;
        EXPECT_EQ(Value->get_value(Element.Get()), S_OK);
        Seen.push_back(Element.Value.vt == VT_BSTR ? Element.Value.bstrVal : u"?");
    }
    EXPECT_EQ(Seen, (std::vector<std::u16string>{u"red", u"blue"}));
    Values.Reset();
    V.Reset();
    // Its values are the list, not one default.
    LvComPtr<IEnumSchemaProps> Props;
    EXPECT_EQ(Entry->get_PropsEnumerator(Props.Put()), E_NOTIMPL);
}

// A list of schema items answering the item enumerator's interface by name,
// in its call form: reset's result word is its retval, Next has two [out]
// parameters by reference and no retval.
class SchemaItemList : public NamedDispatch<IID_IEnumObj> {
public:
    // The list keeps a reference to each item, so the caller's own pointers may go. The two names
    // passed to the base are the members that Call has to tell apart.
    explicit SchemaItemList(std::vector<LvComPtr<IDispatch>> items)
        : NamedDispatch({u"reset", u"Next"}), m_items(std::move(items))
    {
    }

protected:
    // Call arguments arrive in reverse order: rgvarg[1] is the first parameter, the result word,
    // and rgvarg[0] the second, the place for the object. Both types are checked strictly, so a
    // caller that uses another call form gets an error instead of a list.
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (name == u"reset") {
            if (parameters.cArgs != 0)
                return DISP_E_BADPARAMCOUNT;
            m_at = 0;
            if (result != nullptr) {
                result->vt = VT_I4;
                // An empty list reports 259 at once, so a caller that obeys the result word never
                // calls Next on it.
                result->lVal = m_items.empty() ? 259 : 0;
            }
            return S_OK;
        }
        if (parameters.cArgs != 2 || parameters.rgvarg[1].vt != (VT_BYREF | VT_I4) ||
            parameters.rgvarg[0].vt != (VT_BYREF | VT_DISPATCH))
            return DISP_E_BADPARAMCOUNT;
        // Calling Next again after the 259 is an error and does not repeat the last item.
        if (m_at >= m_items.size())
            return E_UNEXPECTED;
        // The position moves before the result word is set, so 259 comes with the last item
        // itself. With two items the first call leaves m_at at 1 and reports 0, the second leaves
        // it at 2 and reports 259.
        m_items[m_at++].CopyTo((IDispatch**)parameters.rgvarg[0].byref);
        *(LONG*)parameters.rgvarg[1].byref = m_at < m_items.size() ? 0 : 259;
        return S_OK;
    }

private:
    std::vector<LvComPtr<IDispatch>> m_items;
    size_t m_at = 0;
};

// An object that answers IDispatch and no item members.
class NoItem : public NamedDispatch<IID_IDispatch> {
public:
    // With no names to answer to, the object stands for data that is neither a list nor an item
    // with a record.
    NoItem() : NamedDispatch({}) {}

protected:
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS&, VARIANT*) override { return E_NOTIMPL; }
};

// Makes an item of the given class whose record defines one property, with the same text as name
// and label. Detach and Attach pass the holder's single reference on to the result without adding
// one.
LvComPtr<IDispatch> ClassItem(WORD classType, const char16_t* property)
{
    SchemaRecord Record(classType);
    Record.Definition(property, 1, property);
    LvComPtr<IDispatch> Item;
    Item.Attach(static_cast<IItemObj*>(SchemaHolder(Record).Detach()));
    return Item;
}

// The list holds the classes 3, 2, 3. An empty class takes all of them, the number 2 takes only
// beta, and the text File stands for class 3 and takes alpha and gamma. The zeroed VARIANT of the
// first row is an empty one.
TEST_F(SchemaTest, LoadTakesTheSchemasOfTheClassAskedFromAList)
{
    struct Case {
        const char* Name;
        VARIANT Class;
        std::vector<std::u16string> Expected;
    } Cases[] = {
        {"every class", VARIANT{}, {u"alpha", u"beta", u"gamma"}},
        {"class 2 by number", TestLong(2), {u"beta"}},
        {"class 3 by handle", TestText(u"File"), {u"alpha", u"gamma"}},
    };
    for (Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LvComPtr<SchemaItemList> List;
        // Each row has its own list and enumerator, so neither a position in the list nor entries
        // from an earlier load can affect the next result.
        List.Attach(new SchemaItemList({ClassItem(3, u"alpha"), ClassItem(2, u"beta"), ClassItem(3, u"gamma")}));
        LvComPtr<CEnumSchema> Schemas = LvComPtr_Make<CEnumSchema>();
        VARIANT Data, None;
        VariantInit(&Data);
        VariantInit(&None);
        Data.vt = VT_DISPATCH;
        Data.pdispVal = List.Get();
        LONG Result = 99;
        EXPECT_EQ(Schemas->load(Data, C.Class, None, &Result), S_OK);
        EXPECT_EQ(Result, 0);
        EXPECT_EQ(EntryTexts(Schemas.Get()), C.Expected);
        // The text row owns its string, which is freed here; that is why the loop takes the rows
        // by a reference it may change.
        VariantClear(&C.Class);
    }
}

// A server response whose content's item descriptor array hands out the
// list for the enumerator flags 110.
class ResponsePart : public NamedDispatch<IID_IDispatch> {
public:
    // One link of a chain: it answers a single member and hands out the next object. The same
    // class serves as the content and as the descriptor array.
    ResponsePart(const char16_t* member, IDispatch* next) : NamedDispatch({member}), m_next(next) {}
    std::vector<LONG> FlagsAsked;

protected:
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        // Only calls with one argument are noted, so a plain property read leaves no trace. An
        // argument that is no VT_I4 is noted as -1 and would fail the comparison in the test.
        if (parameters.cArgs == 1)
            FlagsAsked.push_back(parameters.rgvarg[0].vt == VT_I4 ? parameters.rgvarg[0].lVal : -1);
        result->vt = VT_DISPATCH;
        return m_next.CopyTo(&result->pdispVal);
    }

private:
    LvComPtr<IDispatch> m_next;
};

// Answers to the server response interface, where SchemaItemList answers to that of the item
// enumerator. This is what sets the two kinds of load data apart.
class ServerResponse : public NamedDispatch<IID_IServerResponse> {
public:
    explicit ServerResponse(IDispatch* content) : NamedDispatch({u"ContentData"}), m_content(content) {}

protected:
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS&, VARIANT* result) override
    {
        result->vt = VT_DISPATCH;
        return m_content.CopyTo(&result->pdispVal);
    }

private:
    LvComPtr<IDispatch> m_content;
};

// The load has to follow the chain from the response through ContentData, ItemDescriptorArray and
// Enumerator to the list, and then take the items as it does from a list given directly.
TEST_F(SchemaTest, LoadTakesTheListOfAServerResponse)
{
    LvComPtr<SchemaItemList> List;
    List.Attach(new SchemaItemList({ClassItem(3, u"alpha")}));
    LvComPtr<ResponsePart> Array = LvComPtr_Make<ResponsePart>(u"Enumerator", List.Get());
    LvComPtr<ResponsePart> Content = LvComPtr_Make<ResponsePart>(u"ItemDescriptorArray", Array.Get());
    LvComPtr<ServerResponse> Response = LvComPtr_Make<ServerResponse>(Content.Get());
    LvComPtr<CEnumSchema> Schemas = LvComPtr_Make<CEnumSchema>();
    // None is passed for both the class and the server, so all classes are taken and no server is
    // set.
    VARIANT Data, None;
    VariantInit(&Data);
    VariantInit(&None);
    Data.vt = VT_DISPATCH;
    Data.pdispVal = Response.Get();
    LONG Result = 99;
    EXPECT_EQ(Schemas->load(Data, None, None, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // The comparison with the whole vector also shows that the enumerator was asked for exactly
    // once.
    EXPECT_EQ(Array->FlagsAsked, (std::vector<LONG>{110}));
    EXPECT_EQ(EntryTexts(Schemas.Get()), (std::vector<std::u16string>{u"alpha"}));
}

// Two channels report trouble. Unusable data and an item without a record come back as S_OK with a
// negative result word, while a wrong server argument is a failing HRESULT. A caller has to look
// at both.
TEST_F(SchemaTest, LoadReportsUnusableDataAndItemsWithoutRecords)
{
    LvComPtr<CEnumSchema> Schemas = LvComPtr_Make<CEnumSchema>();
    VARIANT None, Data, Server;
    VariantInit(&None);
    VariantInit(&Data);
    VariantInit(&Server);
    LONG Result = 0;
    EXPECT_EQ(Schemas->load(None, None, None, &Result), S_OK);
    EXPECT_EQ(Result, -222);
    LvComPtr<NoItem> Other = LvComPtr_Make<NoItem>();
    Data.vt = VT_DISPATCH;
    Data.pdispVal = Other.Get();
    EXPECT_EQ(Schemas->load(Data, None, None, &Result), S_OK);
    EXPECT_EQ(Result, -222);
    // A server object must be one.
    Server.vt = VT_DISPATCH;
    Server.pdispVal = Other.Get();
    // Data is still the unusable object here, yet the answer is E_INVALIDARG and not -222: the
    // server argument is checked before the data.
    EXPECT_EQ(Schemas->load(Data, None, Server, &Result), E_INVALIDARG);
    LvComPtr<SchemaItemList> List;
    List.Attach(new SchemaItemList({ClassItem(3, u"alpha"), LvComPtr<IDispatch>(Other.Get()), ClassItem(3, u"never")}));
    Data.pdispVal = List.Get();
    EXPECT_EQ(Schemas->load(Data, None, None, &Result), S_OK);
    EXPECT_EQ(Result, -202);
    // The load stops at the item that has no record. The entry taken before it stays, and the item
    // behind it is not reached, hence no "never" in the list.
    EXPECT_EQ(EntryTexts(Schemas.Get()), (std::vector<std::u16string>{u"alpha"}));
}

TEST_F(SchemaTest, EntriesAreAddedRemovedAndWalked)
{
    LvComPtr<CEnumSchema> Schemas = LvComPtr_Make<CEnumSchema>();
    LONG Result = 0;
    LvComPtr<IItemSchema> Entry;
    // An empty enumerator answers S_OK with 259, so the end has to be read from the result word
    // and not from the HRESULT.
    EXPECT_EQ(Schemas->reset(&Result), S_OK);
    EXPECT_EQ(Result, 259);
    EXPECT_EQ(Schemas->Next(&Result, Entry.Put()), E_UNEXPECTED);
    // The two out parameters are refused with different codes: E_POINTER for the result word,
    // E_INVALIDARG for the entry.
    EXPECT_EQ(Schemas->Next(nullptr, Entry.Put()), E_POINTER);
    EXPECT_EQ(Schemas->Next(&Result, nullptr), E_INVALIDARG);
    LvComPtr<IItemSchema> First;
    LvComPtr<IItemSchema> Second;
    ASSERT_EQ(Schemas->newItem(First.Put()), S_OK);
    ASSERT_EQ(Schemas->newItem(Second.Put()), S_OK);
    LvBstr Name(u"b");
    Second->put_Name(Name.Get());
    EXPECT_EQ(Schemas->RemoveItem(First.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Schemas->RemoveItem(First.Get(), &Result), S_OK);
    // Removing an entry that is no longer in the list is not a failure; the result word 1 reports
    // it, where 0 meant removed.
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(Schemas->RemoveItem(nullptr, &Result), E_INVALIDARG);
    EXPECT_EQ(Schemas->reset(&Result), S_OK);
    LONG Position = 0;
    EXPECT_EQ(Schemas->get_NextPos(&Position), S_OK);
    // The position is not zero while an entry is still to come and turns 0 once the last one has
    // been taken. The test relies on nothing else about its value.
    EXPECT_NE(Position, 0);
    // The last entry comes with 259, and nextItem then says S_FALSE.
    EXPECT_EQ(Schemas->get_nextItem(Entry.Put()), S_FALSE);
    // Only Second is left after the removal, and the walk hands out that very object, not a copy
    // of it.
    ASSERT_EQ(Entry.Get(), Second.Get());
    Entry.Reset();
    EXPECT_EQ(Schemas->get_NextPos(&Position), S_OK);
    EXPECT_EQ(Position, 0);
}

// The type numbers 0 and 14 get the text for an unknown type, and so does a schema whose type was
// never put, which the -1 row stands for.
TEST_F(SchemaTest, TypeTextsComeFromTheStringTable)
{
    const struct {
        LONG Type;
        const char16_t* Text;
    } Cases[] = {{-1, u"Eigenschaftstyp unbekannt"}, {0, u"Eigenschaftstyp unbekannt"}, {1, u"Zeichenfolge"},
                 {4, u"Wahr/Falsch"}, {6, u"Fließkomma"}, {7, u"Menü"}, {13, u"Datei"}, {14, u"Eigenschaftstyp unbekannt"}};
    for (const auto& C : Cases) {
        LvComPtr<CItemSchema> Schema = LvComPtr_Make<CItemSchema>();
        // -1 is never stored; it only marks the row that leaves the type absent.
        if (C.Type >= 0)
            Schema->put_TypeNum(C.Type);
        BSTR S = nullptr;
        EXPECT_EQ(Schema->get_TypeStr(&S), S_OK);
        EXPECT_EQ(TestTakenText(S), C.Text) << C.Type;
    }
}

// The limit is version 0x30000. Below it a stored flag reads as true even when false was put, so
// 0x2FFFF is the last version that does so. A version of 0 is not treated as old.
TEST_F(SchemaTest, OldServersShowEveryStoredFlagAsSetAndAbsentFieldsAnswerFalse)
{
    const struct {
        LONG Version;
        VARIANT_BOOL Shown;
    } Cases[] = {{0x20000, VARIANT_TRUE}, {0x2FFFF, VARIANT_TRUE}, {0x30000, VARIANT_FALSE}, {0, VARIANT_FALSE}};
    for (const auto& C : Cases) {
        LvComPtr<CItemSchema> Schema = LvComPtr_Make<CItemSchema>();
        LvComPtr<VersionedServer> Server = LvComPtr_Make<VersionedServer>(C.Version);
        EXPECT_EQ(Schema->put_Server(Server.Get()), S_OK);
        VARIANT_BOOL Flag = 7;
        // Nothing has been put yet, so the answer is false with S_FALSE whatever the version: the
        // rule for old servers applies only to stored flags.
        EXPECT_EQ(Schema->get_IsVisible(&Flag), S_FALSE);
        EXPECT_EQ(Flag, VARIANT_FALSE);
        Schema->put_IsVisible(VARIANT_FALSE);
        Schema->put_IsSearchable(VARIANT_FALSE);
        EXPECT_EQ(Schema->get_IsVisible(&Flag), S_OK);
        EXPECT_EQ(Flag, C.Shown) << C.Version;
        EXPECT_EQ(Schema->get_IsSearchable(&Flag), S_OK);
        EXPECT_EQ(Flag, C.Shown) << C.Version;
    }
    // A new schema without a server or any field. Each getter has to report S_FALSE and still fill
    // its out parameter with an empty text, 0, an empty VARIANT or null.
    LvComPtr<CItemSchema> Schema = LvComPtr_Make<CItemSchema>();
    BSTR S = nullptr;
    VARIANT V;
    LONG Number = 5;
    EXPECT_EQ(Schema->get_Label(&S), S_FALSE);
    EXPECT_EQ(TestTakenText(S), u"");
    EXPECT_EQ(Schema->get_TypeNum(&Number), S_FALSE);
    EXPECT_EQ(Number, 0);
    // V goes in uninitialised, so the getter has to set it as a whole and must not clear what was
    // there.
    EXPECT_EQ(Schema->get_DefaultValue(&V), S_FALSE);
    EXPECT_EQ(V.vt, VT_EMPTY);
    EXPECT_EQ(Schema->get_Label(nullptr), E_POINTER);
    IDispatch* Server = (IDispatch*)1;
    EXPECT_EQ(Schema->get_Server(&Server), S_FALSE);
    EXPECT_EQ(Server, nullptr);
}

// The menu keeps its items in the order they were added and accepts the same text twice, but
// refuses an empty one. Walking it follows the result words of the enumerators, with 259 alongside
// the last item.
TEST_F(SchemaTest, MenuItemsAreAddedWalkedAndRemoved)
{
    LvComPtr<CItemSchema> Schema = LvComPtr_Make<CItemSchema>();
    LONG Result = 0;
    LvBstr Red(u"Red");
    LvBstr Green(u"Green");
    LvBstr Empty(u"");
    EXPECT_EQ(Schema->ResetMenu(&Result), S_OK);
    EXPECT_EQ(Result, 259);
    EXPECT_EQ(Schema->NewMenuItem(Empty.Get(), &Result), E_INVALIDARG);
    for (BSTR Item : {Red.Get(), Green.Get(), Red.Get()})
        EXPECT_EQ(Schema->NewMenuItem(Item, &Result), S_OK);
    std::vector<std::u16string> Walked;
    EXPECT_EQ(Schema->ResetMenu(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    while (Result == 0) {
        BSTR Item = nullptr;
        ASSERT_EQ(Schema->NextMenu(&Result, &Item), S_OK);
        Walked.push_back(TestTakenText(Item));
    }
    EXPECT_EQ(Walked, (std::vector<std::u16string>{u"Red", u"Green", u"Red"}));
    BSTR Item = nullptr;
    // The 259 that came with the third item ended the walk, so a further call fails.
    EXPECT_EQ(Schema->NextMenu(&Result, &Item), E_UNEXPECTED);
    // Both entries of an item that occurs twice go, reported as 1168.
    EXPECT_EQ(Schema->RemoveMenuItem(Red.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 1168);
    EXPECT_EQ(Schema->RemoveMenuItem(Green.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Schema->RemoveMenuItem(Green.Get(), &Result), S_OK);
    // Green is gone by now, so here 1168 means that nothing was found. The same code came back for
    // Red, whose two entries were removed; only 0 stands for exactly one removal.
    EXPECT_EQ(Result, 1168);
    EXPECT_EQ(Schema->get_MenuLength(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    VARIANT Index;
    VariantInit(&Index);
    Index.vt = VT_I4;
    // The index type is judged before the menu is searched: a number is not implemented and a real
    // is invalid. Only a text is looked up, and it fails with E_FAIL because the menu is empty by
    // now.
    EXPECT_EQ(Schema->get_MenuId(Index, &Item), E_NOTIMPL);
    Index.vt = VT_R8;
    EXPECT_EQ(Schema->get_MenuId(Index, &Item), E_INVALIDARG);
    Index.vt = VT_BSTR;
    Index.bstrVal = Red.Get();
    EXPECT_EQ(Schema->get_MenuId(Index, &Item), E_FAIL);
}

// A server object that makes item objects by handle text, recording them.
class ObjectMaker : public NamedDispatch<IID_IServer> {
public:
    // Answers as a server of version 0x30000, from which on flags are no longer shown as set by
    // the old rule.
    ObjectMaker() : NamedDispatch({u"Version", u"CreateObject"}) {}
    std::vector<std::u16string> Asked;

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS& parameters, VARIANT* result) override
    {
        if (name == u"Version") {
            result->vt = VT_I4;
            result->lVal = 0x30000;
            return S_OK;
        }
        // Notes the text the schema passes for the object, so the test can tell which handle was
        // asked for.
        Asked.push_back(parameters.rgvarg[0].bstrVal);
        result->vt = VT_DISPATCH;
        // The new item starts with one reference, which passes to the caller through the result.
        result->pdispVal = static_cast<IItemObj*>(new CItemObj);
        return S_OK;
    }
};

// Without a server the schema makes an item itself and gives it the class number 2. With a server
// set it asks that server instead and passes the class as text, Collection for 2.
TEST_F(SchemaTest, ItemObjectIsMadeByTheServerForItsClassOrAsANewItem)
{
    LvComPtr<CItemSchema> Schema = LvComPtr_Make<CItemSchema>();
    Schema->put_ItemTypeNum(2);
    LvComPtr<IDispatch> Made;
    ASSERT_EQ(Schema->get_ItemObject(Made.Put()), S_OK);
    LvComPtr<IItemObj> Item;
    ASSERT_EQ(Made->QueryInterface(IID_IItemObj, Item.PutVoid()), S_OK);
    LONG Type = 0;
    Item->get_TypeNum(&Type);
    EXPECT_EQ(Type, 2);
    Item.Reset();
    Made.Reset();
    LvComPtr<ObjectMaker> Server = LvComPtr_Make<ObjectMaker>();
    ASSERT_EQ(Schema->put_Server(Server.Get()), S_OK);
    ASSERT_EQ(Schema->get_ItemObject(Made.Put()), S_OK);
    Made.Reset();
    // One entry shows that the server was asked once, and that the first item, made before the
    // server was put, did not go through it.
    EXPECT_EQ(Server->Asked, (std::vector<std::u16string>{u"Collection"}));
}

// The target starts with a help text and a menu item that the source doesn't have. Only with these
// can the test tell a copy that replaces everything from one that merely adds to it.
TEST_F(SchemaTest, CopyToGivesTheTargetEveryFieldAndTheMenu)
{
    LvComPtr<CItemSchema> Source = LvComPtr_Make<CItemSchema>();
    LvComPtr<CItemSchema> Target = LvComPtr_Make<CItemSchema>();
    LvBstr Name(u"status"), Label(u"Status"), Item(u"Open"), Id(u"o"), Help(u"old help");
    LONG Result = 0;
    Source->put_Name(Name.Get());
    Source->put_Label(Label.Get());
    Source->put_TypeNum(7);
    Source->put_IsRequired(VARIANT_TRUE);
    Source->NewMenuItemEx(Item.Get(), Id.Get(), &Result);
    Target->put_HelpText(Help.Get());
    Target->NewMenuItem(Label.Get(), &Result);
    // The result pointer and the target are checked separately, with E_POINTER for the first and
    // E_INVALIDARG for the second.
    EXPECT_EQ(Source->CopyTo(Target.Get(), nullptr), E_POINTER);
    EXPECT_EQ(Source->CopyTo(nullptr, &Result), E_INVALIDARG);
    EXPECT_EQ(Source->CopyTo(Target.Get(), &Result), S_OK);
    BSTR S = nullptr;
    EXPECT_EQ(Target->get_Name(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"status");
    // A field the source lacks arrives empty.
    EXPECT_EQ(Target->get_HelpText(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"");
    VARIANT_BOOL Flag = 0;
    EXPECT_EQ(Target->get_IsRequired(&Flag), S_OK);
    EXPECT_EQ(Flag, VARIANT_TRUE);
    EXPECT_EQ(Target->get_MenuLength(&Result), S_OK);
    // The target's own menu item is gone and only the source's is left; a menu that was added to
    // would have two.
    EXPECT_EQ(Result, 1);
    VARIANT Index;
    VariantInit(&Index);
    // A text index may also come by reference. Index borrows the string from Item and is not
    // cleared.
    Index.vt = VT_BSTR | VT_BYREF;
    Index.pbstrVal = &Item.Bstr;
    EXPECT_EQ(Target->get_MenuId(Index, &S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"o");
}

// The enumerator holds one property made from the schema's own name, type and default, here count,
// 5 and 12. A multi-valued schema has no such enumerator, as its values are a list already.
TEST_F(SchemaTest, PropsEnumeratorOfASingleValuedSchemaHoldsItsDefault)
{
    LvComPtr<CItemSchema> Schema = LvComPtr_Make<CItemSchema>();
    LvBstr Name(u"count");
    Schema->put_Name(Name.Get());
    Schema->put_TypeNum(5);
    Schema->put_DefaultValue(TestLong(12));
    LvComPtr<IEnumSchemaProps> Props;
    ASSERT_EQ(Schema->get_PropsEnumerator(Props.Put()), S_OK);
    LvComPtr<IEnumSchemaProps> Again;
    ASSERT_EQ(Schema->get_PropsEnumerator(Again.Put()), S_OK);
    // The second call returns the same object, so a walk begun through one pointer moves the
    // position seen through the other.
    EXPECT_EQ(Props.Get(), Again.Get());
    Again.Reset();
    LONG Length = 0, Result = 0;
    EXPECT_EQ(Props->get_Length(&Length), S_OK);
    EXPECT_EQ(Length, 1);
    EXPECT_EQ(Props->reset(&Result), S_OK);
    LvComPtr<ISchemaProp> Prop;
    ASSERT_EQ(Props->Next(&Result, Prop.Put()), S_OK);
    EXPECT_EQ(Result, 259);
    LONG Type = 0;
    Prop->get_TypeNum(&Type);
    EXPECT_EQ(Type, 5);
    BSTR S = nullptr;
    Prop->get_Name(&S);
    EXPECT_EQ(TestTakenText(S), u"count");
    VARIANT V;
    EXPECT_EQ(Prop->get_value(&V), S_OK);
    EXPECT_EQ(V.vt, VT_I4);
    EXPECT_EQ(V.lVal, 12);
}

// The definitions go from a record into an enumerator, from there into another item's record, and
// back into a new enumerator. What survives shows which fields the writing side covers.
TEST_F(SchemaTest, AnEnumeratorPutIntoAnItemIsReadBackFromItsRecord)
{
    SchemaRecord Record;
    LvxProperty* Status = Record.Definition(u"status", 7, u"Status");
    Record.Text(Status, 0x20, u"Where it stands").Int(Status, 0x80, 1);
    Record.Text(Status, 0x8, u"o:Open").Text(Status, 0x8, u"c:Closed").Text(Status, 0x10000, u"2");
    LvxProperty* Amount = Record.Definition(u"amount", 6, u"Amount");
    Record.Real(Amount, 0x400, 0.5).Real(Amount, 0x800, 2.5);
    // Not written: no label.
    Record.Definition(u"nolabel", 1, nullptr);
    LvComPtr<IEnumSchema> Schemas = SchemaOf(Record);
    ASSERT_NE(Schemas.Get(), nullptr);

    TestItem Target;
    Target.OfType(3);
    EXPECT_EQ(Target.Item->put_SchemaEnumerator(Schemas.Get()), S_OK);
    // Released before the reading starts, so the entries checked below have to come from the
    // target item.
    Schemas.Reset();
    // Marks the item as one that holds a schema, after the put and before the read, so that
    // get_SchemaEnumerator takes the definitions from the item's own record.
    Target.Item->m_options |= ItemOptSchemaHolder;
    LvComPtr<IDispatch> Read;
    ASSERT_EQ(Target.Item->get_SchemaEnumerator(Read.Put()), S_OK);
    LvComPtr<IEnumSchema> Again;
    ASSERT_EQ(Read->QueryInterface(IID_IEnumSchema, Again.PutVoid()), S_OK);
    Read.Reset();
    // The order is the natural one by label, Amount before Status, and not that of the first
    // record. The definition without a label is missing.
    EXPECT_EQ(EntryTexts(Again.Get()), (std::vector<std::u16string>{u"amount", u"status"}));
    LvComPtr<IItemSchema> Entry = EntryNamed(Again.Get(), u"status");
    ASSERT_NE(Entry.Get(), nullptr);
    BSTR S = nullptr;
    Entry->get_HelpText(&S);
    EXPECT_EQ(TestTakenText(S), u"Where it stands");
    Entry->get_DisplayPosition(&S);
    // The display position is kept as text through both records and comes back as the text 2.
    EXPECT_EQ(TestTakenText(S), u"2");
    VARIANT_BOOL Flag = 0;
    EXPECT_EQ(Entry->get_IsRequired(&Flag), S_OK);
    EXPECT_EQ(Flag, VARIANT_TRUE);
    LvVariant Index;
    Index.Value.vt = VT_BSTR;
    Index.Value.bstrVal = SysAllocString(u"Closed");
    EXPECT_EQ(Entry->get_MenuId(Index.Value, &S), S_OK);
    // Id and item have to be joined again on writing and split again on reading for Closed to give
    // c.
    EXPECT_EQ(TestTakenText(S), u"c");
    Index.Reset();
    Entry = EntryNamed(Again.Get(), u"amount");
    ASSERT_NE(Entry.Get(), nullptr);
    VARIANT V;
    EXPECT_EQ(Entry->get_MinimumValue(&V), S_OK);
    // The limits keep their type as well as their value: a real is written as a real and not as
    // text.
    EXPECT_EQ(V.vt, VT_R8);
    EXPECT_EQ(Entry->get_MaximumValue(&V), S_OK);
    EXPECT_DOUBLE_EQ(V.dblVal, 2.5);
}

}  // namespace
