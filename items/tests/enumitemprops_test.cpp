// An item's property list: which properties each load flag adds, and the
// members of one property that need no server.
#include "items/enumitemprops.h"
#include "items/itemschema.h"
#include "items/propvalues.h"
#include "itemtesting.h"
#include "schematesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

using ItemPropsTest = PlvRootTest;

// One property of a list reduced to plain values, so that whole lists can be compared with a
// single expectation, order included.
struct Listed {
    LONG Type;
    LONG Scope;
    std::u16string Name;
    bool operator==(const Listed& other) const
    {
        // Names are compared exactly, so a difference in letter case makes two entries unequal.
        return Type == other.Type && Scope == other.Scope && Name == other.Name;
    }
};

// GoogleTest finds this by argument lookup, which is why it stands in the namespace of Listed. The
// name is narrowed character by character, which suits the ASCII names used here.
void PrintTo(const Listed& entry, std::ostream* out)
{
    *out << "{" << entry.Type << "," << entry.Scope << "," << std::string(entry.Name.begin(), entry.Name.end()) << "}";
}

// Loads the list with the given flags and walks it from the start. The entry that arrives together
// with a nonzero Result is still stored, because the loop condition is tested after the push. If
// the list cannot be had, the result is empty.
std::vector<Listed> PropsOf(CItemObj* item, LONG flags)
{
    std::vector<Listed> Out;
    LvComPtr<IDispatch> List;
    EXPECT_EQ(item->EnumProps(flags, List.Put()), S_OK);
    LvComPtr<IEnumItemProps> Props;
    if (List.Get() == nullptr || FAILED(List.As(IID_IEnumItemProps, &Props)))
        return Out;
    List.Reset();
    LONG Result = 0;
    // Result decides whether the loop is entered at all, so a reset that reports a nonzero value
    // gives an empty list without a call to Next.
    Props->reset(&Result);
    while (Result == 0) {
        LvComPtr<IItemProp> Prop;
        if (FAILED(Props->Next(&Result, Prop.Put())))
            break;
        ITEMOBJPROPTYPE Type;
        ITEMOBJPROPSCOPE Scope;
        Prop->get_Type(&Type);
        Prop->get_Scope(&Scope);
        BSTR Name = nullptr;
        // The HRESULT is not tested, since a built-in property answers S_FALSE and still gives its
        // name, as Title does further down.
        Prop->get_Name(&Name);
        Out.push_back({Type, Scope, TestTakenText(Name)});
    }
    return Out;
}

TEST_F(ItemPropsTest, TheDefaultLoadGivesTheSchemaPropertiesBySystemMark)
{
    // Number and creator get the 0x40 mark and are expected with type 1. Colour has no mark and is
    // expected with type 2. The record is built as number, creator, colour, but the list is
    // expected as colour, creator, number, and the comparison depends on that order.
    SchemaRecord Record;
    Record.Int(Record.Definition(u"number", 5, u"Number"), 0x40, 1);
    Record.Int(Record.Definition(u"creator", 1, u"Creator"), 0x40, 1);
    Record.Definition(u"colour", 1, u"Colour");
    LvComPtr<CItemObj> Item = SchemaHolder(Record);
    EXPECT_EQ(PropsOf(Item.Get(), 0), (std::vector<Listed>{{2, 1, u"colour"}, {1, 1, u"creator"}, {1, 1, u"number"}}));
    // 0x101 takes the system ones alone, 0x100 none.
    EXPECT_EQ(PropsOf(Item.Get(), 0x101), (std::vector<Listed>{{1, 1, u"creator"}, {1, 1, u"number"}}));
    EXPECT_EQ(PropsOf(Item.Get(), 0x100), std::vector<Listed>{});
}

TEST_F(ItemPropsTest, BuiltinRowsAreLeftOutByTheirFlagsAndBaseType)
{
    // Server and Contents are expected for a document under 0x40010 and not under 0x10010, so
    // there the flags decide. Name is expected for the documents and not for the collection.
    struct Case {
        const char* Name;
        WORD Class;
        LONG Flags;
        std::vector<std::u16string> Absent;
        std::vector<std::u16string> Present;
    } Cases[] = {
        {"a document, 0x40000", 3, 0x40010, {u"Picture", u"Thumbnail", u"Logo"}, {u"Server", u"Contents", u"Name"}},
        {"a document, 0x10000", 3, 0x10010, {u"Server", u"Picture", u"Thumbnail", u"Contents"}, {u"Title", u"Name"}},
        {"a collection", 2, 0x10, {u"Name", u"Picture"}, {u"Logo", u"BackgroundImage", u"Server"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem Item;
        Item.OfType(C.Class);
        std::vector<Listed> Props = PropsOf(Item.Item, C.Flags);
        // A name counts as present only with type 1 and scope 2. The same name listed with another
        // type or scope would be taken as absent.
        auto Has = [&](const std::u16string& name) {
            for (const Listed& P : Props)
                if (P.Name == name && P.Type == 1 && P.Scope == 2)
                    return true;
            return false;
        };
        for (const auto& Name : C.Absent)
            EXPECT_FALSE(Has(Name)) << std::string(Name.begin(), Name.end());
        for (const auto& Name : C.Present)
            EXPECT_TRUE(Has(Name)) << std::string(Name.begin(), Name.end());
    }
}

TEST_F(ItemPropsTest, CustomNamesOfTheRecordAreServerOrClientProperties)
{
    // Each name gets an integer under 0x1 and a text under 0x10. The integer is what the last
    // check reads back as the type id, which is why xpWeight has 5 where the others have 1.
    SchemaRecord Record;
    Record.Text(Record.Int(Record.Named(u"colour"), 0x1, 1).Named(u"colour"), 0x10, u"red");
    Record.Text(Record.Int(Record.Named(u"xpWeight"), 0x1, 5).Named(u"xpWeight"), 0x10, u"3");
    Record.Text(Record.Int(Record.Named(u"LVServer Mark"), 0x1, 1).Named(u"LVServer Mark"), 0x10, u"x");
    // The block is freed right after the item is made from it, so the lists below have to come
    // from the item's own copy.
    BYTE* Block = Record.Block();
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>(nullptr, Block);
    GlobalFree(Block);
    // The same xpWeight is given with type 2 under 0x200 and with type 4 under 0x400, while the
    // LVServer name appears under 0x20 alone, with scope 2.
    EXPECT_EQ(PropsOf(Item.Get(), 0x200), (std::vector<Listed>{{2, 1, u"colour"}, {2, 1, u"xpWeight"}}));
    EXPECT_EQ(PropsOf(Item.Get(), 0x400), (std::vector<Listed>{{4, 1, u"xpWeight"}}));
    EXPECT_EQ(PropsOf(Item.Get(), 0x20), (std::vector<Listed>{{2, 2, u"LVServer Mark"}}));
    // The type id comes from the record.
    LvComPtr<IDispatch> List;
    ASSERT_EQ(Item->EnumProps(0x400, List.Put()), S_OK);
    // Props borrows List's reference, so List must stay set while it is used.
    auto* Props = static_cast<CEnumItemProps*>(static_cast<IEnumItemProps*>(List.Get()));
    // Indexes count from 0, and xpWeight is the single entry under 0x400.
    VARIANT Index = TestLong(0);
    LvComPtr<IItemProp> Prop;
    ASSERT_EQ(Props->get_item(Index, Prop.Put()), S_OK);
    EXPECT_EQ(static_cast<CItemProp*>(Prop.Get())->m_typeId, 5u);
}

TEST_F(ItemPropsTest, APropertyAnswersItsNamesIdsAndLabels)
{
    TestItem Item;
    Item.OfType(3);
    LvComPtr<IDispatch> List;
    ASSERT_EQ(Item.Item->EnumProps(0x10, List.Put()), S_OK);
    LvComPtr<IEnumItemProps> Props;
    ASSERT_EQ(List->QueryInterface(IID_IEnumItemProps, Props.PutVoid()), S_OK);
    List.Reset();
    // Title is the ninth entry of this list, so a change in the order of the built-in rows ahead
    // of it moves this index.
    VARIANT Index = TestLong(8);
    LvComPtr<IItemProp> Title;
    ASSERT_EQ(Props->get_item(Index, Title.Put()), S_OK);
    BSTR S = nullptr;
    EXPECT_EQ(Title->get_Name(&S), S_FALSE);
    EXPECT_EQ(TestTakenText(S), u"Title");
    EXPECT_EQ(Title->get_XMLName(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"displayname");
    // The starting 9 shows that get_ID writes 0 even though it answers S_FALSE.
    LONG Id = 9;
    EXPECT_EQ(Title->get_ID(&Id), S_FALSE);
    EXPECT_EQ(Id, 0);
    EXPECT_EQ(Title->put_ID(1), E_NOTIMPL);
    // A property has no label until one is put, and E_NOTIMPL is how it says so.
    EXPECT_EQ(Title->get_Label(&S), E_NOTIMPL);
    LvBstr Label(u"Heading");
    EXPECT_EQ(Title->put_Label(Label.Get()), S_OK);
    EXPECT_EQ(Title->get_Label(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"Heading");
    IDispatch* Control = nullptr;
    EXPECT_EQ(Title->CreateControl(nullptr, 0, &Control), E_NOTIMPL);
    Title.Reset();
    // A 16-bit index is accepted as well as a long one, while a name is refused further down even
    // though a property called Title exists.
    Index.vt = VT_I2;
    Index.iVal = 0;
    LvComPtr<IItemProp> First;
    EXPECT_EQ(Props->get_item(Index, First.Put()), S_OK);
    First.Reset();
    LvVariant Name;
    Name.Value = TestText(u"Title");
    EXPECT_EQ(Props->get_item(Name.Value, First.Put()), E_INVALIDARG);
    Name.Reset();

    // A server-scope core property gives its name's bit id; a custom one 1.
    LvComPtr<IItemProp> Added;
    // newItem also puts the new property into the list, which is why RemoveItem can find it at the
    // end.
    ASSERT_EQ(Props->newItem(Added.Put()), S_OK);
    Added->put_Scope(ITEMOBJPROPSCOPE_SERVER);
    Added->put_Type(ITEMOBJPROPTYPE_CORE);
    LvBstr Core(u"description");
    Added->put_Name(Core.Get());
    EXPECT_EQ(Added->get_ID(&Id), S_OK);
    EXPECT_EQ(Id, 0x8);
    EXPECT_EQ(Added->get_XMLName(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"description");
    Added->put_Type(ITEMOBJPROPTYPE_CUSTOM);
    EXPECT_EQ(Added->get_ID(&Id), S_OK);
    EXPECT_EQ(Id, 1);
    // RemoveItem answers S_OK both times, and Result tells the cases apart: 0 when the property
    // was removed, 1 when it was no longer in the list. Added keeps the object alive between the
    // two calls.
    LONG Result = 9;
    EXPECT_EQ(Props->RemoveItem(Added.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Props->RemoveItem(Added.Get(), &Result), S_OK);
    EXPECT_EQ(Result, 1);
}

TEST_F(ItemPropsTest, ASchemaMadeThroughThePropertySetsItsTypeIdAndGoesWithAnotherName)
{
    TestItem Item;
    // The property is made on its own, outside any list, and is then bound to the item.
    LvComPtr<CItemProp> Prop = LvComPtr_Make<CItemProp>();
    Prop->Bind(Item.Item, nullptr);
    LvComPtr<IDispatch> Made;
    ASSERT_EQ(Prop->get_ItemSchema(Made.Put()), S_OK);
    LvComPtr<IItemSchema> Schema;
    ASSERT_EQ(Made->QueryInterface(IID_IItemSchema, Schema.PutVoid()), S_OK);
    Made.Reset();
    // The schema passes the type number on to the property it was made through, so m_typeId
    // follows without a call on the property.
    EXPECT_EQ(Schema->put_TypeNum(8), S_OK);
    EXPECT_EQ(Prop->m_typeId, 8u);
    LvBstr Name(u"due"), Label(u"Due date");
    Schema->put_Name(Name.Get());
    Schema->put_Label(Label.Get());
    BSTR S = nullptr;
    // Neither the name nor the label was put on the property itself. Both are read from the linked
    // schema.
    EXPECT_EQ(Prop->get_Name(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"due");
    EXPECT_EQ(Prop->get_Label(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"Due date");
    // The same name in other letters keeps the schema; another drops it.
    LvBstr Same(u"DUE"), Other(u"start");
    EXPECT_EQ(Prop->put_Name(Same.Get()), S_OK);
    EXPECT_EQ(Prop->get_Label(&S), S_OK);
    EXPECT_EQ(TestTakenText(S), u"Due date");
    EXPECT_EQ(Prop->put_Name(Other.Get()), S_OK);
    EXPECT_EQ(Prop->get_Label(&S), E_NOTIMPL);
    // The schema outlives its link to the property.
    EXPECT_EQ(Schema->put_TypeNum(5), S_OK);
    // The type id stays at 8 because the link was cut when the name changed to start, so the 5 put
    // on the schema no longer reaches the property.
    EXPECT_EQ(Prop->m_typeId, 8u);
    Schema.Reset();
    EXPECT_EQ(Prop->put_ItemObject(nullptr), E_INVALIDARG);
    IDispatch* Bound = nullptr;
    // The property gives no item here, even though Bind was called with one.
    EXPECT_EQ(Prop->get_ItemObject(&Bound), E_UNEXPECTED);
}

}  // namespace
