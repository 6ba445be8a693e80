// The masks of the properties an item holds or can hold.
#include "items/enumschema.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "lvgateway.h"
#include "items/schemacache.h"
#include "itemtesting.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

namespace {
// In get_CorePropIds and get_PropIds VARIANT_TRUE asks for the ids the item's class can have, and
// VARIANT_FALSE for a short list of the held ones. The full list of held ids is asked for with an
// empty VARIANT, which the tests build by hand.
VARIANT Flag(bool on)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BOOL;
    V.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return V;
}

// Mask starts at -1 because 0 is a real answer, as for the server item below; a call that wrote
// nothing would otherwise pass for one. A failed call is recorded and the test still goes on to
// compare the mask.
LONG Core(CItemObj* item, VARIANT want)
{
    LONG Mask = -1;
    EXPECT_EQ(item->get_CorePropIds(want, &Mask), S_OK);
    return Mask;
}

TEST(ItemPropSetsTest, CoreIdsFollowTheServersVersionAndTheCustomProperties)
{
    TestItem Document;
    Document.OfType(3);
    // Bit 0 stands for the custom properties and is clear while the item holds none. Once Budget
    // is put, the same question gives 0x1DFFFF, with the rest of the mask unchanged.
    EXPECT_EQ(Core(Document.Item, Flag(true)), 0x1DFFFE);
    LvVariant Value;
    Value.Value = TestText(u"4000");
    ASSERT_EQ(PutCustomProp(Document.Item, 0, 1, u"Budget", Value.Get()), S_OK);
    Value.Reset();
    EXPECT_EQ(Core(Document.Item, Flag(true)), 0x1DFFFF);
    // The number 255 is taken as true although VARIANT_TRUE itself is -1, so the argument need not
    // be a VT_BOOL.
    EXPECT_EQ(Core(Document.Item, TestLong(255)), 0x1DFFFF);
    // Of the excluded bits only bit 0 leaves this mask. Taking the whole of 0xD801 out of 0x1DFFFF
    // would give 0x1D27FE, but the expected answer is 0x1DFFFE.
    Document.Item->put_ExcludedCoreProps(0xD801);
    EXPECT_EQ(Core(Document.Item, Flag(true)), 0x1DFFFE);

    // A server older than client_data has no such property.
    TestItem Old;
    Old.OfType(3);
    // The new server's first reference goes straight into m_server, and the option bit set next
    // marks it as held by the item. Fill further down sets the same pair, with an AddRef because
    // the fixture keeps a reference too.
    Old.Item->m_server = new VersionedServer(0x20001);
    Old.Item->m_options |= ItemOptHoldsServer;
    // The difference from 0x1DFFFE is 0x10000, the bit of client_data, which version 0x20001 is
    // too old for.
    EXPECT_EQ(Core(Old.Item, Flag(true)), 0x1CFFFE);
    TestItem Server;
    Server.OfType(1);
    EXPECT_EQ(Core(Server.Item, Flag(true)), 0);
}

// One property of each storage kind is put: texts under 0x2, 0x4 and 0x10000, a number under
// 0x2000, a reference under 0x40 and a date under 0x80. VARIANT_FALSE leaves out the last two,
// giving 0x12006, while an empty VARIANT adds them, giving 0x120C6.
TEST(ItemPropSetsTest, HeldCoreIdsAddReferencesAndDatesOnlyInFull)
{
    TestItem H;
    H.OfType(3);
    ASSERT_EQ(PutStringProp(H.Item, u"Plan", 0x2), S_OK);
    ASSERT_EQ(PutStringProp(H.Item, u"A plan", 0x4), S_OK);
    ASSERT_EQ(PutStringProp(H.Item, u"LVC3_A(b)", 0x10000), S_OK);
    ASSERT_EQ(PutNumberProp(H.Item, 0x2000, 1), S_OK);
    ASSERT_EQ(PutReferenceProp(H.Item, u"ann", 7, 0x40, 14), S_OK);
    ASSERT_EQ(PutDateProp(H.Item, 0x80, 46373.5), S_OK);
    // client_data is a named property, yet not a custom one.
    EXPECT_EQ(Core(H.Item, Flag(false)), 0x2 | 0x4 | 0x2000 | 0x10000);
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(Core(H.Item, Empty), 0x2 | 0x4 | 0x2000 | 0x10000 | 0x40 | 0x80);
}

// The ids of a class carry a high tag bit besides their own: 0x80000000 for the document of type 3
// and 0x40000000 for the collection of type 2. Type 12 has no such ids, so its mask is 0 and the
// call still succeeds.
TEST(ItemPropSetsTest, ClassIdsByTheItemsType)
{
    LONG Mask = -1;
    TestItem Version;
    Version.OfType(12);
    EXPECT_EQ(Version.Item->get_PropIds(Flag(true), &Mask), S_OK);
    EXPECT_EQ(Mask, 0);
    LvVariant Text;
    Text.Value = TestText(u"all");
    // A text is no yes or no and is refused. The VARIANT is passed by value, so the string still
    // belongs to Text and is freed by the Reset that follows.
    EXPECT_EQ(Version.Item->get_PropIds(Text.Value, &Mask), E_INVALIDARG);
    Text.Reset();

    TestItem Document;
    Document.OfType(3);
    EXPECT_EQ(Document.Item->get_PropIds(Flag(true), &Mask), S_OK);
    // Mask is a signed LONG and the document tag is its top bit, so the value is negative; the
    // cast lets it be compared with the unsigned constant.
    EXPECT_EQ((DWORD)Mask, 0x80001CDEu);
    ASSERT_EQ(PutStringProp(Document.Item, u"text/plain", 0x80000004), S_OK);
    // An empty text does not count as held: 0x80000008 is missing from both masks read below, even
    // from the full one.
    ASSERT_EQ(PutStringProp(Document.Item, u"", 0x80000008), S_OK);
    ASSERT_EQ(PutStringProp(Document.Item, u"Plan.txt", 0x80000002), S_OK);
    ASSERT_EQ(PutNumberProp(Document.Item, 0x80000040, 12), S_OK);
    // The short list names 0x80000004 alone, though the file name and the number are held as well.
    // They appear when the empty VARIANT asks in full.
    EXPECT_EQ(Document.Item->get_PropIds(Flag(false), &Mask), S_OK);
    EXPECT_EQ((DWORD)Mask, 0x80000004u);
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(Document.Item->get_PropIds(Empty, &Mask), S_OK);
    EXPECT_EQ((DWORD)Mask, 0x80000004u | 0x80000002u | 0x80000040u);

    TestItem Collection;
    Collection.OfType(2);
    // For a collection the id ending in 2 is part of the short list, unlike the document's
    // 0x80000002 above, so the two classes don't share one rule for what is left out.
    ASSERT_EQ(PutStringProp(Collection.Item, u"logo.png", 0x40000002), S_OK);
    EXPECT_EQ(Collection.Item->get_PropIds(Flag(false), &Mask), S_OK);
    EXPECT_EQ((DWORD)Mask, 0x40000002u);
}

// Required properties are read against the class schema, which the test
// puts in the schema cache for its server; a property-id list in Data
// comes from the gateway library, registered in the test's root.
class RequiredPropsTest : public PlvRootTest {
protected:
    // The server the schema is cached for. The same object goes into LvItemSchemaRamCache::Add and
    // into each item's m_server, which is how an item of type 3 leads to this schema.
    class NumberedServer : public NamedDispatch<IID_IServer> {
    public:
        NumberedServer() : NamedDispatch({u"InstanceId", u"HostServer", u"Version"}) {}

    protected:
        HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
        {
            result->vt = VT_I4;
            // Each name is answered as a VT_I4: 7 for InstanceId, 0x30000 for Version and 0 for
            // HostServer.
            result->lVal = name == u"InstanceId" ? 7 : name == u"Version" ? 0x30000 : 0;
            return S_OK;
        }
    };

    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The cache is reached through static methods and outlives a test, so it is emptied both
        // before the schema is added and again in TearDown.
        LvItemSchemaRamCache::Clear();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVGateway.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        Server.Attach(new NumberedServer);
        LvComPtr<CEnumSchema> Schemas = LvComPtr_Make<CEnumSchema>();
        // Title is required but no test sets it, and the item still passes, so this system entry
        // is not demanded. Author is excused by its default. Stage has a default too, but
        // b_l_a_n_k marks a menu with nothing chosen and does not count as a value.
        const struct {
            const WCHAR* Name;
            LONG Type;
            bool Required, System;
            const WCHAR* Default;
        } Entries[] = {
            {u"summary", 1, true, true, NULL},    {u"title", 1, true, true, NULL},
            {u"author", 1, true, false, u"Ann"},  {u"reviewer", 1, true, false, NULL},
            {u"stage", 7, true, false, u"b_l_a_n_k"}, {u"notes", 2, false, false, NULL},
        };
        for (const auto& E : Entries) {
            LvComPtr<CItemSchema> Entry;
            ASSERT_EQ(Schemas->NewEntry(Entry.Put()), S_OK);
            LvBstr Name(E.Name);
            Entry->put_Name(Name.Get());
            Entry->put_TypeNum(E.Type);
            Entry->put_IsRequired(E.Required ? VARIANT_TRUE : VARIANT_FALSE);
            Entry->put_IsSystem(E.System ? VARIANT_TRUE : VARIANT_FALSE);
            // An entry without default is left untouched rather than given an empty text, as
            // having a default is what excuses a required entry.
            if (E.Default != NULL) {
                TestArg Default(TestText(E.Default));
                Entry->put_DefaultValue(Default);
            }
        }
        ASSERT_EQ(LvItemSchemaRamCache::Add(Schemas.Get(), Server.Get(), 3), S_OK);
    }
    void TearDown() override
    {
        // Cached schemas and the server go first, because CoFreeUnusedLibraries can unload a
        // library only when none of its objects are left. The test's root is taken down last.
        LvItemSchemaRamCache::Clear();
        Server.Reset();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // A document of the test's server with the given texts set.
    void Fill(TestItem& item, std::initializer_list<std::pair<const WCHAR*, const WCHAR*>> values)
    {
        item.OfType(3);
        // Only the first Fill of an item attaches the server. A second one, as in the id-list
        // test, keeps it, so no further reference is added that nothing would release.
        if (item.Item->m_server == NULL) {
            Server->AddRef();
            item.Item->m_server = Server.Get();
            item.Item->m_options |= ItemOptHoldsServer;
        }
        for (const auto& [Name, Text] : values) {
            TestArg Value(TestText(Text));
            // The summary is a built-in field with its own setter; the other names used here are
            // custom properties.
            if (std::u16string(Name) == u"summary") {
                item.Item->put_Summary(Value.Value.bstrVal);
                continue;
            }
            // Stage is put with its schema type 7 and the rest as type 1, notes too, whose entry
            // says 2. A failed ASSERT leaves Fill but not the test that called it.
            ASSERT_EQ(PutCustomProp(item.Item, 0, std::u16string(Name) == u"stage" ? 7 : 1, Name, &Value.Value),
                      S_OK);
        }
    }
    static VARIANT_BOOL Answer(TestItem& item)
    {
        VARIANT_BOOL Set = 99;
        EXPECT_EQ(item.Item->get_RequiredPropsAreSet(&Set), S_OK);
        return Set;
    }
    LvComPtr<IDispatch> Server;
};

// An item passes once summary, reviewer and stage have values. Each failing case lacks or blanks
// at least one of them: an empty text is as good as missing, and so is the menu's b_l_a_n_k.
TEST_F(RequiredPropsTest, EveryRequiredEntryWithoutDefaultNeedsAValue)
{
    const struct {
        const char* What;
        std::initializer_list<std::pair<const WCHAR*, const WCHAR*>> Values;
        VARIANT_BOOL Set;
    } Cases[] = {
        {"nothing set", {}, VARIANT_FALSE},
        {"all set", {{u"summary", u"S"}, {u"reviewer", u"Bo"}, {u"stage", u"Draft"}}, VARIANT_TRUE},
        {"the menu still blank", {{u"summary", u"S"}, {u"reviewer", u"Bo"}, {u"stage", u"b_l_a_n_k"}}, VARIANT_FALSE},
        {"an empty text", {{u"summary", u"S"}, {u"reviewer", u""}, {u"stage", u"Draft"}}, VARIANT_FALSE},
        {"no summary", {{u"reviewer", u"Bo"}, {u"stage", u"Draft"}}, VARIANT_FALSE},
    };
    for (const auto& Case : Cases) {
        TestItem Item;
        Fill(Item, Case.Values);
        EXPECT_EQ(Answer(Item), Case.Set) << Case.What;
    }
    // Without a schema there is no answer.
    TestItem Alone;
    // This item has no server, so no schema can be found for it. The call then fails with E_FAIL
    // instead of answering VARIANT_FALSE.
    Alone.OfType(3);
    VARIANT_BOOL Set = 99;
    EXPECT_EQ(Alone.Item->get_RequiredPropsAreSet(&Set), E_FAIL);
    EXPECT_EQ(Alone.Item->get_RequiredPropsAreSet(NULL), E_POINTER);
}

// The list replaces the usual check altogether. Once notes has a value the answer is VARIANT_TRUE,
// though notes is not a required entry and summary, reviewer and stage are still missing. The name
// unknown has no schema entry and does not hold the answer back.
TEST_F(RequiredPropsTest, AnIdListInDataChecksOnlyTheCustomPropertiesItNames)
{
    IPropertyIDs* Ids = NULL;
    ASSERT_EQ(CoCreateInstance(CLSID_PropertyIDs, NULL, CLSCTX_INPROC_SERVER, IID_IPropertyIDs, (void**)&Ids), S_OK);
    for (const WCHAR* Name : {u"notes", u"unknown"}) {
        TestArg Text(TestText(Name));
        ASSERT_EQ(Ids->Add(Text, TestArg(VARIANT{}), NULL), S_OK);
    }
    TestItem Item;
    Fill(Item, {});
    // The pointer goes into m_data without an AddRef and the test does not release it, so the one
    // reference from CoCreateInstance passes to the item.
    Item.Item->m_data.vt = VT_DISPATCH;
    Item.Item->m_data.pdispVal = Ids;
    // notes is a schema entry the item lacks; unknown is none.
    EXPECT_EQ(Answer(Item), VARIANT_FALSE);
    Fill(Item, {{u"notes", u"n"}});
    EXPECT_EQ(Answer(Item), VARIANT_TRUE);
}
}  // namespace

// Preloading walks a schema of its own, one custom entry of each kind.
class PreloadTest : public RequiredPropsTest {
protected:
    void SetUp() override
    {
        RequiredPropsTest::SetUp();
        // An ASSERT that fails in the base class returns from its SetUp alone. Without this check
        // the code below would run on with no server.
        if (HasFatalFailure())
            return;
        // The base class has just cached its own schema for the same server and type 3; it has to
        // go before another is added for that pair.
        LvItemSchemaRamCache::Clear();
        LvComPtr<CEnumSchema> Schemas = LvComPtr_Make<CEnumSchema>();
        const struct {
            const WCHAR* Name;
            LONG Type;
            bool System;
            const WCHAR* Default;
        } Entries[] = {
            {u"summary", 1, true, u"S"}, {u"author", 1, false, u"Ann"}, {u"reviewer", 1, false, NULL},
            {u"count", 5, false, NULL},  {u"flag", 4, false, NULL},     {u"ratio", 6, false, NULL},
            {u"due", 8, false, NULL},    {u"blob", 0, false, NULL},     {u"owner", 11, false, NULL},
            {u"memo", 2, false, NULL},   {u"stage", 7, false, u"Draft"}, {u"notes", 1, false, u"n/a"},
        };
        for (const auto& E : Entries) {
            LvComPtr<CItemSchema> Entry;
            ASSERT_EQ(Schemas->NewEntry(Entry.Put()), S_OK);
            LvBstr Name(E.Name);
            Entry->put_Name(Name.Get());
            Entry->put_TypeNum(E.Type);
            Entry->put_IsSystem(E.System ? VARIANT_TRUE : VARIANT_FALSE);
            if (E.Default != NULL) {
                TestArg Default(TestText(E.Default));
                Entry->put_DefaultValue(Default.Value);
            }
        }
        ASSERT_EQ(LvItemSchemaRamCache::Add(Schemas.Get(), Server.Get(), 3), S_OK);
    }
    // The custom property as read with its type: the HRESULT and the value.
    static std::pair<HRESULT, VARTYPE> Read(TestItem& item, const WCHAR* name, LONG type, VARIANT* value = NULL)
    {
        LvBstr Name(name);
        LvVariant Value;
        HRESULT Hr = item.Item->get_CustomProp(Name.Get(), type, Value.Get());
        // The type is noted before Detach hands the value to the caller. When no value is asked
        // for, LvVariant frees it at the end.
        VARTYPE Type = Value.Value.vt;
        if (value != NULL)
            Value.Detach(value);
        return {Hr, Type};
    }
};

// Of the twelve entries nine are counted: summary is a system entry, and author and owner are
// passed over. Author has the same type 1 as reviewer, so its type is not what keeps it out.
TEST_F(PreloadTest, NamesOnlyCreatesEachMissingCustomPropertyWithAnEmptyValue)
{
    TestItem Item;
    Fill(Item, {{u"reviewer", u"Bo"}});
    LONG Count = -1;
    ASSERT_EQ(Item.Item->PreloadCustomProps(VARIANT_TRUE, &Count), S_OK);
    // reviewer held; count, flag, ratio, due, blob, memo, stage and notes made.
    EXPECT_EQ(Count, 9);
    const struct {
        const WCHAR* Name;
        LONG Type;
        VARTYPE Vt;
    } Made[] = {
        {u"count", 5, VT_I4}, {u"flag", 4, VT_BOOL}, {u"ratio", 6, VT_R8}, {u"due", 8, VT_DATE},
        {u"memo", 2, VT_BSTR}, {u"stage", 7, VT_BSTR}, {u"notes", 1, VT_BSTR},
    };
    for (const auto& M : Made) {
        LvVariant Value;
        auto [Hr, Vt] = Read(Item, M.Name, M.Type, Value.Get());
        EXPECT_EQ(Hr, S_OK) << std::string(M.Name, M.Name + std::char_traits<WCHAR>::length(M.Name));
        EXPECT_EQ(Vt, M.Vt) << std::string(M.Name, M.Name + std::char_traits<WCHAR>::length(M.Name));
        // Stage and notes have defaults in the schema but come out empty here, since preloading
        // names alone does not write defaults.
        if (Vt == VT_BSTR) {
            EXPECT_EQ(std::u16string(Value.Value.bstrVal), u"");
        }
    }
    LvVariant Reviewer;
    ASSERT_EQ(Read(Item, u"reviewer", 1, Reviewer.Get()).first, S_OK);
    EXPECT_EQ(std::u16string(Reviewer.Value.bstrVal), u"Bo");
    Reviewer.Reset();
    EXPECT_NE(Read(Item, u"owner", 11).first, S_OK);
    EXPECT_NE(Read(Item, u"author", 1).first, S_OK);
    // A second preload finds them all held.
    ASSERT_EQ(Item.Item->PreloadCustomProps(VARIANT_TRUE, &Count), S_OK);
    // The count covers held properties as well as new ones, so a second run that has nothing to
    // make still says 9.
    EXPECT_EQ(Count, 9);
}

// Two entries are written, stage and notes, and the default replaces the value notes already had:
// "mine" becomes "n/a". Author has the default Ann but is left out as before, and count, which has
// none, is not made.
TEST_F(PreloadTest, WithoutNamesOnlyTheDefaultsAreWritten)
{
    TestItem Item;
    Fill(Item, {{u"notes", u"mine"}});
    LONG Count = -1;
    ASSERT_EQ(Item.Item->PreloadCustomProps(VARIANT_FALSE, &Count), S_OK);
    EXPECT_EQ(Count, 2);
    for (const auto& [Name, Text] : {std::pair{u"stage", u"Draft"}, std::pair{u"notes", u"n/a"}}) {
        LvVariant Value;
        ASSERT_EQ(Read(Item, Name, 1, Value.Get()).first, S_OK);
        EXPECT_EQ(std::u16string(Value.Value.bstrVal), Text);
    }
    EXPECT_NE(Read(Item, u"count", 5).first, S_OK);
    EXPECT_NE(Read(Item, u"author", 1).first, S_OK);

    TestItem Alone;
    Alone.OfType(3);
    // Count still holds 2 from the first item, so reading 0 shows that it is set even when there
    // is no schema.
    EXPECT_EQ(Alone.Item->PreloadCustomProps(VARIANT_TRUE, &Count), S_FALSE);
    EXPECT_EQ(Count, 0);
}

// With Options bit 0x100000 every id the class can have includes the custom
// properties the schema names, which the item then holds.
TEST_F(PreloadTest, AllCoreIdsCountTheSchemasCustomPropertiesWhenPreloadIsOn)
{
    for (bool Preload : {false, true}) {
        TestItem Item;
        Fill(Item, {});
        if (Preload)
            Item.Item->m_options |= 0x100000;
        // Asking for the mask is what makes the properties, so the read of memo has to come after
        // it. With the option bit 0 is set and memo can be read; without it the mask ends in E and
        // the read gives S_FALSE.
        EXPECT_EQ(Core(Item.Item, Flag(true)), Preload ? 0x1DFFFF : 0x1DFFFE);
        EXPECT_EQ(Read(Item, u"memo", 2).first, Preload ? S_OK : S_FALSE);
    }
}
