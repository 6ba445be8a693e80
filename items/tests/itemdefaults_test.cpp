// Default-property templates: SaveDefaultProps renders the item into a
// template file, registers it for the item's class in a custom-property
// store of the server map (its test double keeps them in the registry) and
// switches GlobalFlags; a save without masks switches both back.
#include "items/itemcustom.h"
#include "items/itemdefaults.h"
#include "items/enumschema.h"
#include "items/itemschema.h"
#include "items/schemacache.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxpropids.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "xml/servermaps.h"

#include <string>

namespace {

// The 5 is the InstanceId that SetUp gives the server; change both together. The store name is
// appended directly, so the closing backslash is needed.
const WCHAR CustomKey[] = u"Software\\PlvTest\\ServerMaps\\Custom\\5\\";
const WCHAR DoubleKey[] = u"Software\\PlvTest\\ServerMaps";

// Gives each test a document attached to a server map and helpers that read and write the registry
// entries behind it. The remembered save, the schema cache and the cache folder outlive a single
// test object, so SetUp and TearDown both deal with them.
class ItemDefaultsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The remembered save and the cached schemas are shared state. Left over from an earlier
        // test, they would change what a save without masks turns off and which defaults are
        // loaded.
        LvDefaultPropsState_Clear();
        LvItemSchemaRamCache::Clear();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvServerMaps.dll", "msxml3.dll", "XmlKit.dll"},
                                                   &Status);
        ASSERT_EQ(Status, 0) << Out;
        // Kept before the folder is redirected, so that TearDown can put the module's own path
        // back.
        memcpy(m_savedCache, LvsupModuleCore.CacheFolder, sizeof m_savedCache);
        // CreateDirectoryW fails if the folder already exists, so the test needs a root in which
        // it hasn't been made yet.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Server.PutVoid()),
                  S_OK);
        // Must match the number at the end of CustomKey, or EntryOf and PutEntry would look under
        // another server's stores.
        ASSERT_EQ(Dispatch_PutProperty(Server.Get(), u"InstanceId", TestArg(TestLong(5))), S_OK);
        BYTE* Block = NULL;
        const WCHAR* Names[] = {u"title"};
        const WCHAR* Values[] = {u"Quarterly report"};
        ASSERT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Block), 0);
        Item.Attach(new CItemObj(NULL, Block));
        // The block is freed right after the item is built from it, so the item has to work on its
        // own copy.
        GlobalFree(Block);
        // Class 3 is also what UseSchema files its schema under; with another class here the item
        // would not find it.
        Lvx_Put16(Item->m_infoBlock + LvxAtClass, 3);
        ASSERT_EQ(Item->AttachServerMap(Server.Get(), VARIANT_FALSE), S_OK);
    }
    void TearDown() override
    {
        // The item and the server are released first, so that CoFreeUnusedLibraries can unload the
        // modules that no object uses any more.
        Item.Reset();
        Server.Reset();
        LvDefaultPropsState_Clear();
        LvItemSchemaRamCache::Clear();
        memcpy(LvsupModuleCore.CacheFolder, m_savedCache, sizeof m_savedCache);
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // A NULL name gives an empty VARIANT, the way to name no store. A save with masks then uses
    // the store "SDKProps".
    static VARIANT StoreArg(const WCHAR* name)
    {
        VARIANT Out;
        VariantInit(&Out);
        if (name != NULL) {
            Out.vt = VT_BSTR;
            Out.bstrVal = SysAllocString(name);
        }
        return Out;
    }
    HRESULT Save(LONG core, LONG props, const WCHAR* store, LONG* result)
    {
        TestArg Name(StoreArg(store));
        return Item->SaveDefaultProps(core, props, Name.Value, result);
    }

    // Exists tells a missing entry from one that is there but switched off, because Flags is 0 in
    // both cases.
    struct Entry {
        bool Exists = false;
        DWORD Flags = 0;
        std::u16string Value;
    };
    static Entry EntryOf(const std::u16string& store)
    {
        Entry Out;
        // For "MyStore" this is Software\PlvTest\ServerMaps\Custom\5\MyStore\DefaultProps.File
        // under the current user.
        std::u16string Path = CustomKey + store + u"\\DefaultProps.File";
        RegistryKey Key(HKEY_CURRENT_USER, Path.c_str());
        if (Key.Open(KEY_QUERY_VALUE) != ERROR_SUCCESS)
            return Out;
        Out.Exists = true;
        Out.Flags = Key.QueryDword(u"Flags", 0);
        WCHAR Text[1024] = {};
        Key.QueryStringOrEmpty(u"Value", 1024, Text);
        Out.Value = Text;
        return Out;
    }
    // Writes the flags but no file path, which is enough for tests that look only at how an entry
    // is switched on or off.
    static void PutEntry(const std::u16string& store, DWORD flags)
    {
        std::u16string Path = CustomKey + store + u"\\DefaultProps.File";
        RegistryKey Key(HKEY_CURRENT_USER, Path.c_str());
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(u"Flags", flags);
    }
    static DWORD GlobalFlags()
    {
        LVClientRegistryKey Key(u"LvOstra\\Settings");
        // The fallback tells a value that was never written from one that is 0, so a test
        // expecting 0 fails if the value is missing.
        return Key.QueryDword(u"GlobalFlags", 0xDEAD);
    }
    static void SetGlobalFlags(DWORD value)
    {
        LVClientRegistryKey Key(u"LvOstra\\Settings");
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(u"GlobalFlags", value);
    }
    // The template file's bytes, as the document saved them.
    static std::string FileText(const std::u16string& path)
    {
        HANDLE File = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return "(not opened)";
        std::string Text(65536, 0);
        DWORD Read = 0;
        ReadFile(File, Text.data(), (DWORD)Text.size(), &Read, NULL);
        CloseHandle(File);
        // Cuts the buffer to what was read; anything past 65536 bytes is not returned.
        Text.resize(Read);
        return Text;
    }

    // One schema entry; -1 leaves a flag unset.
    struct SchemaRow {
        const WCHAR* Name;
        LONG Type;
        int Required = -1;
        bool System = false;
        int ReadOnly = -1;
        const WCHAR* Default = NULL;
    };
    // The class schema of documents of the test's server.
    void UseSchema(std::initializer_list<SchemaRow> rows)
    {
        LvItemSchemaRamCache::Clear();
        LvComPtr<CEnumSchema> Schemas = LvComPtr_Make<CEnumSchema>();
        for (const SchemaRow& R : rows) {
            LvComPtr<CItemSchema> Entry;
            // The list hands out the new entry, which is then filled through this pointer; there
            // is no later step that adds it.
            ASSERT_EQ(Schemas->NewEntry(Entry.Put()), S_OK);
            Entry->put_Name(LvBstr(R.Name).Get());
            Entry->put_TypeNum(R.Type);
            Entry->put_IsSystem(R.System ? VARIANT_TRUE : VARIANT_FALSE);
            // The setter is skipped for -1, because an entry with the flag unset must stay
            // distinct from one set to false. The max_versions test depends on that difference.
            if (R.Required >= 0)
                Entry->put_IsRequired(R.Required ? VARIANT_TRUE : VARIANT_FALSE);
            if (R.ReadOnly >= 0)
                Entry->put_IsReadOnly(R.ReadOnly ? VARIANT_TRUE : VARIANT_FALSE);
            if (R.Default != NULL) {
                TestArg Default(TestText(R.Default));
                Entry->put_DefaultValue(Default.Value);
            }
        }
        // The schema is filed under the server and class 3, so it serves the items attached to
        // this server with that class.
        ASSERT_EQ(LvItemSchemaRamCache::Add(Schemas.Get(), Server.Get(), 3), S_OK);
    }

    LvComPtr<IDispatch> Server;
    LvComPtr<CItemObj> Item;

private:
    WCHAR m_savedCache[MAX_PATH];
};

TEST_F(ItemDefaultsTest, ASaveWithMasksWritesTheTemplateRegistersItAndSwitchesDefaultsOn)
{
    // Starts with a bit that isn't the one the save switches. It must survive, so 0x4 becomes 0x5.
    SetGlobalFlags(0x4);
    LONG Result = 7;
    ASSERT_EQ(Save(0x12, 0x30000006, u"MyStore", &Result), S_OK);
    EXPECT_EQ(Result, 0);
    Entry Stored = EntryOf(u"MyStore");
    ASSERT_TRUE(Stored.Exists);
    EXPECT_EQ(Stored.Flags, 0x1u);
    // rfind with position 0 looks for the prefix at the very start, so this checks that the path
    // begins with the redirected cache folder.
    EXPECT_EQ(Stored.Value.rfind(u"C:\\cache\\ENM-", 0), 0u) << std::string(Stored.Value.begin(), Stored.Value.end());
    EXPECT_EQ(Stored.Value.substr(Stored.Value.size() - 4), u".XML");
    std::string Text = FileText(Stored.Value);
    EXPECT_NE(Text.find("<prop><displayname>Quarterly report</displayname>"), std::string::npos) << Text;
    EXPECT_EQ(GlobalFlags(), 0x5u);
    LvDefaultPropsState State = LvDefaultPropsState_Get();
    EXPECT_NE(State.Remembered, 0u);
    // The remembered value is the one from before the save, 0x4 and not 0x5. Turning the defaults
    // off later needs it to know whether bit 0x1 was already set.
    EXPECT_EQ(State.GlobalFlags, 0x4u);
    EXPECT_EQ(std::u16string(State.StoreName), u"MyStore");
    EXPECT_EQ(State.CoreMask, 0x12u);
    EXPECT_EQ(State.ClassMask, 0x30000006u);

    // Each save makes a new template file; the entry names the newest.
    ASSERT_EQ(Save(0x2, 0, u"MyStore", &Result), S_OK);
    EXPECT_NE(EntryOf(u"MyStore").Value, Stored.Value);
}

// A save without masks and without a store turns the remembered store's
// entry off and puts GlobalFlags bit 0x1 back as it was before the save.
TEST_F(ItemDefaultsTest, ASaveWithoutMasksTurnsTheRememberedEntryOffAndRestoresGlobalFlags)
{
    // In the row 0x4 the flags go 0x4, 0x5, 0x4. In the row 0x1 the bit was set before the save,
    // so it must stay set after the defaults are turned off.
    struct Case {
        DWORD Before;
        const WCHAR* Store;
        DWORD After;
    } Cases[] = {
        {0x0, u"MyStore", 0x0},
        {0x4, u"MyStore", 0x4},
        {0x1, u"MyStore", 0x1},
        {0x0, NULL, 0x0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "GlobalFlags before " << C.Before << ", named store " << (C.Store != NULL));
        SetGlobalFlags(C.Before);
        LONG Result = 7;
        ASSERT_EQ(Save(0x2, 0, C.Store, &Result), S_OK);
        // The row without a store checks the default name, "SDKProps".
        std::u16string StoreName = C.Store != NULL ? C.Store : u"SDKProps";
        ASSERT_EQ(EntryOf(StoreName).Flags, 0x1u);
        EXPECT_EQ(GlobalFlags(), C.Before | 0x1);
        // Set to 7 again so that the 0 checked below can't be left over from the first save.
        Result = 7;
        ASSERT_EQ(Save(0, 0, NULL, &Result), S_OK);
        EXPECT_EQ(Result, 0);
        Entry Stored = EntryOf(StoreName);
        EXPECT_EQ(Stored.Flags, 0x0u);
        // Turning the entry off clears its flag but leaves the path of the template file in place.
        EXPECT_FALSE(Stored.Value.empty());
        EXPECT_EQ(GlobalFlags(), C.After);
        // The remembered save is used up by turning it off, so the next row starts without one.
        EXPECT_EQ(LvDefaultPropsState_Get().Remembered, 0u);
    }
}

// Without a save of ours remembered, turning the default store off leaves
// its entry as it is; a named store's entry is turned off.
TEST_F(ItemDefaultsTest, TurningOffWithoutARememberedSave)
{
    // Bit 0x2 is there to show that only bit 0x1 is cleared: "Other" goes from 0x3 to 0x2, while
    // the default store keeps 0x3.
    PutEntry(u"SDKProps", 0x3);
    PutEntry(u"Other", 0x3);
    SetGlobalFlags(0x1);
    LONG Result = 7;
    ASSERT_EQ(Save(0, 0, NULL, &Result), S_OK);
    EXPECT_EQ(EntryOf(u"SDKProps").Flags, 0x3u);
    ASSERT_EQ(Save(0, 0, u"Other", &Result), S_OK);
    EXPECT_EQ(EntryOf(u"Other").Flags, 0x2u);
    // With no remembered save there is no earlier value to put back, so GlobalFlags stays as it
    // was set, even after the named store is turned off.
    EXPECT_EQ(GlobalFlags(), 0x1u);
}

TEST_F(ItemDefaultsTest, AStoreThatCannotBeSavedGivesMinus201)
{
    RegistryKey Double(HKEY_CURRENT_USER, DoubleKey);
    ASSERT_EQ(Double.Create(), ERROR_SUCCESS);
    // Tells the test double to refuse saving a store.
    Double.SetDword(u"SaveFails", 1);
    SetGlobalFlags(0);
    // Runs both paths, switching on with a mask and switching off without one. Both must report
    // the failure in the same way.
    for (LONG Core : {0x2, 0x0}) {
        LONG Result = 7;
        EXPECT_EQ(Save(Core, 0, u"MyStore", &Result), S_FALSE);
        EXPECT_EQ(Result, -201);
        EXPECT_FALSE(EntryOf(u"MyStore").Exists);
    }
    // A store that can't be saved leaves GlobalFlags alone and nothing remembered, so a later call
    // has nothing to undo.
    EXPECT_EQ(GlobalFlags(), 0x0u);
    EXPECT_EQ(LvDefaultPropsState_Get().Remembered, 0u);
}

// Loading defaults reads the class schema, which the test puts in the
// schema cache for the server, and the template saved for the class.
class LoadDefaultsTest : public ItemDefaultsTest {
protected:
    void SetUp() override
    {
        ItemDefaultsTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the schema would be built on a server that may not exist.
        if (HasFatalFailure())
            return;
        SetGlobalFlags(0);
        // The rows differ so that each criterion shows: reviewer is required but has no default,
        // stage has a default but isn't required, notes has both, and summary has a default that
        // differs from the template's text.
        UseSchema({
            {u"summary", 1, 0, true, -1, u"Schema summary"},
            {u"reviewer", 1, 1},
            {u"stage", 1, 0, false, -1, u"Draft"},
            {u"notes", 1, 1, false, -1, u"n/a"},
            {u"secret", 1, 0, false, -1, u"hidden"},
        });
    }

    // Summary is a core property with its own setter; the other names are written as custom
    // properties of type 1, the type Text reads them with.
    static void SetText(CItemObj* item, const WCHAR* name, const WCHAR* text)
    {
        TestArg Value(TestText(text));
        if (std::u16string(name) == u"summary")
            ASSERT_EQ(item->put_Summary(Value.Value.bstrVal), S_OK);
        else
            ASSERT_EQ(PutCustomProp(item, 0, 1, name, &Value.Value), S_OK);
    }
    static std::u16string Text(CItemObj* item, const WCHAR* name)
    {
        LvBstr Got;
        if (std::u16string(name) == u"summary") {
            item->get_Summary(Got.Put());
        } else {
            LvBstr Name(name);
            LvVariant Value;
            item->get_CustomProp(Name.Get(), 1, Value.Get());
            if (Value.Value.vt == VT_BSTR)
                Got.Assign(Value.Value.bstrVal);
        }
        // The returned string is built from the BSTR before Got is destroyed, so the caller gets
        // its own copy. "(none)" stands for a property that gave no text.
        return Got.Get() != NULL ? Got.Get() : u"(none)";
    }
    // A new document of the test's server, with stage already set.
    CItemObj* NewTarget()
    {
        auto* Target = new CItemObj;
        Lvx_Put16(Target->m_infoBlock + LvxAtClass, 3);
        // EXPECT rather than ASSERT, since a function that returns a value can't use gtest's
        // ASSERT macros.
        EXPECT_EQ(Target->AttachServerMap(Server.Get(), VARIANT_FALSE), S_OK);
        SetText(Target, u"stage", u"Final");
        return Target;
    }
    // The fixture's item, with a summary and a reviewer, saved as the template.
    void SaveTemplate()
    {
        SetText(Item.Get(), u"summary", u"Template summary");
        SetText(Item.Get(), u"reviewer", u"Bo");
        LONG Result = 7;
        ASSERT_EQ(Save(0x1, 0, u"MyStore", &Result), S_OK);
    }
    // Looks the bit up by name, so the tests don't depend on its number. The first load test
    // asserts that it isn't 0 and has none of the top four bits set, so that it can go into the
    // core mask.
    static DWORD SummaryBit() { return LvxInfo_NameToBitsInClass(u"summary", 0, 0); }
};

TEST_F(LoadDefaultsTest, TheTemplateAndTheSchemaDefaultsFillWhatTheCriteriaAccept)
{
    ASSERT_NE(SummaryBit(), 0u);
    ASSERT_EQ(SummaryBit() & 0xF0000000, 0u);
    SaveTemplate();
    // With every property accepted, stage turns from "Final" to "Draft". Under 0x2 it keeps
    // "Final" because it already has a value, and under 0x1 because it isn't required. A text as
    // criteria accepts nothing, yet the call still succeeds.
    const struct {
        const char* What;
        VARIANT Criteria;
        const WCHAR *Summary, *Reviewer, *Stage, *Notes;
    } Cases[] = {
        {"every property", VARIANT{}, u"Template summary", u"Bo", u"Draft", u"n/a"},
        {"required only", TestLong(0x1), u"", u"Bo", u"Final", u"n/a"},
        {"empty only", TestLong(0x2), u"Template summary", u"Bo", u"Final", u"n/a"},
        {"another type", TestText(u"x"), u"", u"(none)", u"Final", u"(none)"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        LvComPtr<CItemObj> Target;
        Target.Attach(NewTarget());
        // The exclusion list is separated by commas and may hold names the schema lacks, such as
        // "other". It keeps secret unset in each row, even where every property is accepted.
        TestArg Store(StoreArg(u"MyStore")), Excluded(TestText(u"other,secret")), Criteria(C.Criteria);
        LONG Result = 7;
        EXPECT_EQ(Target->LoadDefaultProps((LONG)(0x1 | SummaryBit()), 0, Store.Value, Excluded.Value,
                                           Criteria.Value, &Result),
                  S_OK);
        // A load that finds its template leaves Result untouched, so the 7 from before the call
        // must still be there. Callers need to set it beforehand.
        EXPECT_EQ(Result, 7);
        // Where both have a value the template wins: the text is "Template summary", not the
        // schema's "Schema summary".
        EXPECT_EQ(Text(Target.Get(), u"summary"), C.Summary);
        EXPECT_EQ(Text(Target.Get(), u"reviewer"), C.Reviewer);
        EXPECT_EQ(Text(Target.Get(), u"stage"), C.Stage);
        EXPECT_EQ(Text(Target.Get(), u"notes"), C.Notes);
        EXPECT_EQ(Text(Target.Get(), u"secret"), u"(none)");
    }
}

// Without a template the schema defaults are still applied, and Result
// says why there was none; a bad exclusion list stops the call.
TEST_F(LoadDefaultsTest, WithoutATemplateTheSchemaDefaultsStillApply)
{
    // The entry exists but is switched off, and it must give the same Result, 2, as a store that
    // has no entry.
    PutEntry(u"Off", 0x0);
    const struct {
        const WCHAR* Store;
        LONG Result;
    } Cases[] = {{u"Missing", 2}, {u"Off", 2}};
    for (const auto& C : Cases) {
        LvComPtr<CItemObj> Target;
        Target.Attach(NewTarget());
        TestArg Store(StoreArg(C.Store)), None(VARIANT{}), Criteria(VARIANT{});
        LONG Result = 7;
        EXPECT_EQ(Target->LoadDefaultProps(0x1, 0, Store.Value, None.Value, Criteria.Value, &Result), S_OK);
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(Text(Target.Get(), u"notes"), u"n/a");
        // No names are excluded here, so secret gets its schema default, unlike in the test
        // before.
        EXPECT_EQ(Text(Target.Get(), u"secret"), u"hidden");
    }
    LvComPtr<CItemObj> Target;
    Target.Attach(NewTarget());
    TestArg Store(StoreArg(u"Missing")), Empty(TestText(u"")), Criteria(VARIANT{});
    LONG Result = 7;
    EXPECT_EQ(Target->LoadDefaultProps(0x1, 0, Store.Value, Empty.Value, Criteria.Value, &Result), S_FALSE);
    EXPECT_EQ(Result, -222);
    // Notes has a schema default and got it in the loop above. That it is missing here shows that
    // the call stopped before applying defaults.
    EXPECT_EQ(Text(Target.Get(), u"notes"), u"(none)");
}

// A class without a schema copies the masked properties of the template by
// name; without a template there is nothing to load.
TEST_F(LoadDefaultsTest, WithoutASchemaTheTemplateIsCopiedByName)
{
    SaveTemplate();
    // Cleared after the template is saved, so the load finds the template but no schema.
    LvItemSchemaRamCache::Clear();
    for (bool WithTemplate : {true, false}) {
        SCOPED_TRACE(WithTemplate ? "with a template" : "without a template");
        LvComPtr<CItemObj> Target;
        Target.Attach(NewTarget());
        TestArg Store(StoreArg(WithTemplate ? u"MyStore" : u"Missing")), None(VARIANT{}), Criteria(VARIANT{});
        LONG Result = 7;
        EXPECT_EQ(Target->LoadDefaultProps((LONG)(0x1 | SummaryBit()), 0, Store.Value, None.Value, Criteria.Value,
                                           &Result),
                  WithTemplate ? S_OK : E_FAIL);
        EXPECT_EQ(Text(Target.Get(), u"summary"), WithTemplate ? u"Template summary" : u"");
        // The template was saved with reviewer "Bo", but without a schema it isn't copied,
        // although the load passes the same mask bit 0x1 as the save.
        EXPECT_EQ(Text(Target.Get(), u"reviewer"), u"(none)");
    }
}

TEST_F(ItemDefaultsTest, TheMaxVersionsDefaultAndTheEntityOwnerEntry)
{
    // A default for max_versions counts when the entry is required or leaves that flag unset;
    // marked as not required, it gives E_INVALIDARG. The entityowner entry is writable unless
    // marked read-only. Both names must match in case, as the last row shows.
    const struct {
        const char* What;
        std::initializer_list<SchemaRow> Rows;
        HRESULT MaxVersions;
        LONG Versions;
        HRESULT Owner;
        bool Writable;
    } Cases[] = {
        {"defaults", {{u"max_versions", 5, -1, false, -1, u"7"}, {u"entityowner", 11}}, S_OK, 7, S_OK, true},
        {"required, read-only owner",
         {{u"max_versions", 5, 1, false, -1, u"3"}, {u"entityowner", 11, -1, false, 1}}, S_OK, 3, S_OK, false},
        {"no default", {{u"max_versions", 5}, {u"entityowner", 11, -1, false, 0}}, HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS),
         0, S_OK, true},
        {"not required", {{u"max_versions", 5, 0, false, -1, u"7"}}, E_INVALIDARG, 0, S_FALSE, false},
        {"other names", {{u"Max_Versions", 5, -1, false, -1, u"7"}, {u"EntityOwner", 11}}, E_INVALIDARG, 0, S_FALSE,
         false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        UseSchema(C.Rows);
        // The item is shared by the rows, so the 7 or 3 from an earlier row must be wiped for the
        // failing rows to read 0.
        ASSERT_EQ(Item->put_MaxVersions(0), S_OK);
        EXPECT_EQ(GetMaxVersionsDefault(Item.Get()), C.MaxVersions);
        LONG Versions = -1;
        Item->get_MaxVersions(&Versions);
        EXPECT_EQ(Versions, C.Versions);
        bool Writable = false;
        EXPECT_EQ(LvHasEntityOwner(Item.Get(), &Writable), C.Owner);
        EXPECT_EQ(Writable, C.Writable);
    }
    LvItemSchemaRamCache::Clear();
    // This item has no server map and the cache is empty, so there is no schema to search. That
    // gives E_FAIL, where a schema without a usable entry gives E_INVALIDARG.
    LvComPtr<CItemObj> Alone = LvComPtr_Make<CItemObj>();
    Lvx_Put16(Alone->m_infoBlock + LvxAtClass, 3);
    // Starts as true, unlike in the loop, to show that the call leaves the flag alone when it
    // finds no owner entry. Callers must set it before the call.
    bool Writable = true;
    EXPECT_EQ(GetMaxVersionsDefault(Alone.Get()), E_FAIL);
    EXPECT_EQ(LvHasEntityOwner(Alone.Get(), &Writable), S_FALSE);
    EXPECT_TRUE(Writable);
}

// An entry whose file is gone gives -210.
TEST_F(LoadDefaultsTest, ATemplateFileThatCannotBeOpenedGivesMinus210)
{
    SaveTemplate();
    Entry Stored = EntryOf(u"MyStore");
    // Deletes only the file; the registry entry stays switched on and still names it, so the load
    // gets as far as opening the template.
    ASSERT_TRUE(DeleteFileW(Stored.Value.c_str()));
    LvComPtr<CItemObj> Target;
    Target.Attach(NewTarget());
    TestArg Store(StoreArg(u"MyStore")), None(VARIANT{}), Criteria(VARIANT{});
    LONG Result = 7;
    EXPECT_EQ(Target->LoadDefaultProps(0x1, 0, Store.Value, None.Value, Criteria.Value, &Result), S_OK);
    // The call still returns S_OK, and the missing file shows only in Result. Reviewer could come
    // from the template alone and stays unset, while notes gets its schema default.
    EXPECT_EQ(Result, -210);
    EXPECT_EQ(Text(Target.Get(), u"reviewer"), u"(none)");
    EXPECT_EQ(Text(Target.Get(), u"notes"), u"n/a");
}

}  // namespace
