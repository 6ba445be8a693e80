// The class schema of the emulated server as the item library's callers
// see it: a gateway handler logged in to the server fills a class item
// with its schema, and the item, as the class holder, hands out the schema
// enumerator in natural and in display order; the item's built-in
// properties are read through its property list.
#include "itemcat.h"
#include "gatewaylogin.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// Takes a class schema from an emulated server into an item and checks what the item hands out.
// SetUp registers the modules and writes the seed file, which must exist before a server test
// starts its server with it. The schema then reaches an item either straight from GetSchema or as
// a record cut out of a class listing file. From there both ways are the same: SchemaOfHolder
// marks the item as holder and fetches its enumerator, and Entries reads that into a list to
// compare. The test of built-in properties needs no server and works on a bare item.
VARIANT SchemaServerTest_Long(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

// A document class "File" whose properties are listed in one order, shown
// in another, and two of them placed in the display sequence.
const char SchemaSeed[] = R"("schema": {"version": "3", "classes": [
  {"name": "File", "base_class": "Document", "label": "File",
   "props": [{"name": "zeta", "label": "Zeta", "type": "String"},
             {"name": "alpha", "label": "alpha", "type": "String"},
             {"name": "budget", "label": "Budget", "type": "Float", "required": true},
             {"name": "stage", "label": "Stage", "type": "Integer"}],
   "display": [{"name": "stage", "position": 2}, {"name": "budget", "position": 1}]}]},
)";

class SchemaServerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.DLL"}, &Status);
        // A fatal failure here keeps the test body from running, so no test goes on to create
        // objects from modules that were not registered.
        ASSERT_EQ(Status, 0) << Out;
        // The demo repository with the class schema added.
        std::string Seed = PlvTest_ReadFile(PlvTest_SourceDir() + "/tests/server/samples/demo.json");
        // The schema goes in right behind the opening brace, so the sample has to begin with one.
        // SchemaSeed ends in a comma, which lets the sample's own first member follow it.
        ASSERT_EQ(Seed.substr(0, 1), "{");
        Seed.insert(1, SchemaSeed);
        SeedFile = Root() + "/schema-seed.json";
        // The temporary stream closes at the end of this statement, so the whole seed is on disk
        // before a server reads it.
        std::ofstream(SeedFile) << Seed;
    }
    void TearDown() override
    {
        // The test body's pointers have gone out of scope by now, so modules without live objects
        // can be unloaded before the base class cleans up.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // Creates the item by its ProgID, hence through the registration made in SetUp. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value; callers test the
    // pointer themselves.
    static LvComPtr<IDispatch> NewItem()
    {
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        LvComPtr<IDispatch> Item;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Item.PutVoid()), S_OK);
        return Item;
    }
    static VARIANT Long(LONG value) { return SchemaServerTest_Long(value); }
    // The labels of the enumeration, and the type number of each.
    static std::vector<std::pair<std::u16string, LONG>> Entries(IEnumSchema* schemas)
    {
        std::vector<std::pair<std::u16string, LONG>> Out;
        LONG Result = 0;
        EXPECT_EQ(schemas->reset(&Result), S_OK);
        // Next delivers the last entry together with a nonzero Result, so an entry is stored
        // before Result is looked at again. With four entries the fourth call ends the loop and
        // still adds its entry. A nonzero Result from reset gives an empty list.
        while (Result == 0) {
            LvComPtr<IItemSchema> Entry;
            if (FAILED(schemas->Next(&Result, Entry.Put())))
                break;
            LvBstr Label;
            LONG Type = 0;
            Entry->get_Label(Label.Put());
            Entry->get_TypeNum(&Type);
            // A missing label is kept as an empty text, since a string cannot be built from a null
            // pointer.
            Out.push_back({Label.Get() != NULL ? Label.Get() : u"", Type});
        }
        return Out;
    }
    std::string SeedFile;
};

// The schema enumerator of an item that holds its class's schema.
IEnumSchema* SchemaOfHolder(IDispatch* item)
{
    // Bit 31 adds the bit: the item is the holder of its class's schema.
    EXPECT_EQ(Dispatch_PutProperty(item, u"Options", SchemaServerTest_Long((LONG)0x80008000)), S_OK);
    LvVariant Schemas;
    EXPECT_EQ(Dispatch_GetProperty(item, u"SchemaEnumerator", VT_DISPATCH, &Schemas.Value), S_OK);
    IEnumSchema* Enumerator = NULL;
    if (Schemas.Value.vt == VT_DISPATCH && Schemas.Value.pdispVal != NULL) {
        // The reference gained here passes to the caller, who attaches it to a smart pointer.
        // Schemas releases only its own, and NULL is returned when the item gave no object.
        EXPECT_EQ(Schemas.Value.pdispVal->QueryInterface(IID_IEnumSchema, (void**)&Enumerator), S_OK);
    }
    return Enumerator;
}

using Listing = std::vector<std::pair<std::u16string, LONG>>;

TEST_F(SchemaServerTest, TheSchemaReadForAClassItemSortsInNaturalOrder)
{
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed", SeedFile}));
    LvComPtr<IGatewayHandler> Handler;
    Handler.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Handler.Get(), nullptr);
    ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);

    LvComPtr<IDispatch> Item = NewItem();
    ASSERT_NE(Item.Get(), nullptr);
    // The type number has to be set first: GetSchema is given the item but no class name, and 3 is
    // the File class that the seed describes.
    ASSERT_EQ(Dispatch_PutProperty(Item.Get(), u"TypeNum", Long(3)), S_OK);
    // Starting from 99 shows whether the call wrote the status, as an untouched 0 would look like
    // success.
    LONG Status = 99;
    ASSERT_EQ(Handler->GetSchema(0, Item.Get(), &Status), S_OK);
    ASSERT_EQ(Status, 0);
    LvComPtr<IEnumSchema> Enumerator;
    Enumerator.Attach(SchemaOfHolder(Item.Get()));
    ASSERT_NE(Enumerator.Get(), nullptr);
    // Custom properties by label, capitals before small letters.
    EXPECT_EQ(Entries(Enumerator.Get()), (Listing{{u"Budget", 6}, {u"Stage", 5}, {u"Zeta", 1}, {u"alpha", 1}}));
    LvComPtr<IItemSchema> Budget;
    LONG Result = 0;
    // Entries has run to the end of the enumeration, so it must be reset before Next can give the
    // first entry, Budget, again. That is the one property the seed marks as required.
    ASSERT_EQ(Enumerator->reset(&Result), S_OK);
    ASSERT_EQ(Enumerator->Next(&Result, Budget.Put()), S_OK);
    // Through IDispatch by name, as scripts use it.
    LvVariant Type;
    EXPECT_EQ(Dispatch_GetProperty(Budget.Get(), u"TypeStr", VT_BSTR, &Type.Value), S_OK);
    // The type's text is German, so the seed's Float reads as the word for floating point, with
    // the sharp s written as an escape.
    EXPECT_EQ(std::u16string(Type.Value.bstrVal), u"Flie\u00DFkomma");
    VARIANT_BOOL Required = VARIANT_FALSE;
    EXPECT_EQ(Budget->get_IsRequired(&Required), S_OK);
    EXPECT_EQ(Required, VARIANT_TRUE);
}

// The same schema arrives by another way here: as a record in a file that the test hands to the
// item itself, without GetSchema.
TEST_F(SchemaServerTest, TheClassListingsRecordSortsInDisplayOrder)
{
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed", SeedFile}));
    LvComPtr<IGatewayHandler> Handler;
    Handler.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Handler.Get(), nullptr);
    ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    // The class listing as an item-list file of class records.
    LONG Before = 0, Status = 99;
    ASSERT_EQ(Handler->SetMode(0x80, 0x80, &Before), S_OK);
    LvBstr File(u"C:\\classes.lst");
    ASSERT_EQ(Handler->InitiateSchema(File.Get(), NULL, NULL, NULL, &Status), S_OK);
    // The listing may be read only after this wait. Its status replaces the one from
    // InitiateSchema and is the one checked.
    ASSERT_EQ(Handler->AwaitCompletion(&Status), S_OK);
    ASSERT_EQ(Status, 0);
    // Drive C: of the test environment is the folder C below the root.
    std::string List = PlvTest_ReadFile(Root() + "/C/classes.lst");
    std::string Record;
    // Records lie end to end, each starting with its own size. With records of 200 and 300 bytes
    // in a list of 500, the second starts at 200, and at 500 no further header fits, so the loop
    // ends. It also ends once a record has been taken.
    for (size_t At = 0; At + LvxHeaderSize <= List.size() && Record.empty();) {
        const BYTE* Entry = (const BYTE*)List.data() + At;
        DWORD Size = Lvx_Get32(Entry);
        // A size smaller than the header, zero above all, might never move At forward, and one
        // beyond the list would read past its end. Either ends the search.
        if (Size < LvxHeaderSize || At + Size > List.size())
            break;
        if (Lvx_Get16(Entry + LvxAtClass) == 3)
            Record.assign((const char*)Entry, Size);
        At += Size;
    }
    // The list's size in the message tells an empty file from one that holds no record of class 3.
    ASSERT_FALSE(Record.empty()) << List.size();

    LvComPtr<IDispatch> Item = NewItem();
    ASSERT_NE(Item.Get(), nullptr);
    LvVariant Array, Refused;
    // TypeNum is not set on this item; the record carries class 3 in its header.
    ASSERT_EQ(LvxInfoBlock_ToVariant((const BYTE*)Record.data(), &Array.Value), S_OK);
    ASSERT_EQ(Dispatch_CallByName(Item.Get(), u"SetPropStruct", DISPATCH_METHOD, {Array.Value}, &Refused.Value), S_OK);
    LvComPtr<IEnumSchema> Enumerator;
    Enumerator.Attach(SchemaOfHolder(Item.Get()));
    ASSERT_NE(Enumerator.Get(), nullptr);
    EXPECT_EQ(Entries(Enumerator.Get()), (Listing{{u"Budget", 6}, {u"Stage", 5}, {u"Zeta", 1}, {u"alpha", 1}}));
    // The display sequence holds the two placed properties, by position.
    ASSERT_EQ(Enumerator->put_SortByDisplaySequence(1), S_OK);
    // Entries resets the enumerator, which brings the new order into force. Budget has position 1
    // and stage 2, although the seed names stage first. Zeta and alpha have no position and are
    // left out.
    EXPECT_EQ(Entries(Enumerator.Get()), (Listing{{u"Budget", 6}, {u"Stage", 5}}));
    // The natural order again from the next reset on.
    ASSERT_EQ(Enumerator->put_SortByDisplaySequence(0), S_OK);
    LONG Result = 0;
    ASSERT_EQ(Enumerator->reset(&Result), S_OK);
    LvVariant Length;
    EXPECT_EQ(Dispatch_GetProperty(Enumerator.Get(), u"Length", VT_I4, &Length.Value), S_OK);
    // All four count again, so the display order had only hidden the other two.
    EXPECT_EQ(Length.Value.lVal, 4);
}

// The title is written on one side and read on the other, in both directions: set on the item and
// read from its property list, then set through the list and read from the item.
TEST_F(SchemaServerTest, BuiltinPropertiesReadAndWriteTheItemThroughItsAccessors)
{
    LvComPtr<IDispatch> Item = NewItem();
    ASSERT_NE(Item.Get(), nullptr);
    ASSERT_EQ(Dispatch_PutProperty(Item.Get(), u"TypeNum", Long(3)), S_OK);
    LvVariant Title;
    Title.Value.vt = VT_BSTR;
    Title.Value.bstrVal = SysAllocString(u"Harbour plan");
    ASSERT_EQ(Dispatch_PutProperty(Item.Get(), u"Title", Title.Value), S_OK);
    // The caller's string is freed at once, so the reads below succeed only if the item keeps a
    // copy.
    Title.Reset();
    LvVariant List;
    VARIANT Flags = Long(0x10);
    ASSERT_EQ(Dispatch_CallByName(Item.Get(), u"EnumProps", DISPATCH_METHOD, {Flags}, &List.Value), S_OK);
    ASSERT_EQ(List.Value.vt, VT_DISPATCH);
    LvComPtr<IEnumItemProps> Props;
    ASSERT_EQ(List.Value.pdispVal->QueryInterface(IID_IEnumItemProps, Props.PutVoid()), S_OK);
    IItemProp* Found = NULL;
    LONG Result = 0;
    Props->reset(&Result);
    // Next may hand over the last property along with a nonzero Result, so its name is compared
    // before the loop condition is tested again. The match keeps the reference that Next gave; the
    // others are released on the spot.
    while (Result == 0 && Found == NULL) {
        IItemProp* Prop = NULL;
        ASSERT_EQ(Props->Next(&Result, &Prop), S_OK);
        LvBstr Name;
        Prop->get_Name(Name.Put());
        if (std::u16string(Name.Get()) == u"Title")
            Found = Prop;
        else
            Prop->Release();
    }
    ASSERT_NE(Found, nullptr);
    LvVariant Value;
    ASSERT_EQ(Found->get_value(Value.Get()), S_OK);
    EXPECT_EQ(std::u16string(Value.Value.bstrVal), u"Harbour plan");
    // Frees the string that get_value returned before its pointer is overwritten.
    Value.Reset();
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(u"Bridge plan");
    EXPECT_EQ(Found->put_value(Value.Value), S_OK);
    Value.Reset();
    LvVariant Read;
    EXPECT_EQ(Dispatch_GetProperty(Item.Get(), u"Title", VT_BSTR, &Read.Value), S_OK);
    EXPECT_EQ(std::u16string(Read.Value.bstrVal), u"Bridge plan");
    // Its value list holds the one value, shown as text.
    LvComPtr<IEnumPropValues> Values;
    ASSERT_EQ(Found->EnumValues(0, Values.Put()), S_OK);
    LvComPtr<IPropValue> Only;
    ASSERT_EQ(Values->reset(&Result), S_OK);
    ASSERT_EQ(Values->Next(&Result, Only.Put()), S_OK);
    // The end is reported along with the last value and not by a further call, so with a single
    // value the first Next already says so.
    EXPECT_EQ(Result, 259);
    LvBstr Shown;
    VARIANT NoFormat;
    VariantInit(&NoFormat);
    EXPECT_EQ(Only->get_FormattedValue(NoFormat, Shown.Put()), S_OK);
    EXPECT_EQ(std::u16string(Shown.Get()), u"Bridge plan");
    // Gives back the reference kept since the search loop.
    Found->Release();
}

}  // namespace
