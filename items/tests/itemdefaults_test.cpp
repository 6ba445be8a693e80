// Default-property templates: SaveDefaultProps renders the item into a
// template file, registers it for the item's class in a custom-property
// store of the server map (its test double keeps them in the registry) and
// switches GlobalFlags; a save without masks switches both back.
#include "itemdefaults.h"
#include "tests/itemtesting.h"

#include "support/dispatch.h"
#include "support/lvxinfobuild.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "xml/servermaps.h"

#include <string>

namespace {

const WCHAR CustomKey[] = u"Software\\PlvTest\\ServerMaps\\Custom\\5\\";
const WCHAR DoubleKey[] = u"Software\\PlvTest\\ServerMaps";

class ItemDefaultsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LvDefaultPropsState_Clear();
        for (const char* Module : {"PlvServerMaps.dll", "msxml3.dll", "XmlKit.dll"}) {
            int Status = -1;
            std::string Out = PlvTest_RunProgram({PLV_REGSVR, Module}, &Status, {}, -1, -1, true);
            ASSERT_EQ(Status, 0) << Out;
        }
        memcpy(m_savedCache, LvsupModuleCore.CacheFolder, sizeof m_savedCache);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
        ASSERT_EQ(CoCreateInstance(CLSID_ServerMapServer, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&Server),
                  S_OK);
        ASSERT_EQ(Dispatch_PutProperty(Server, u"InstanceId", TestArg(TestLong(5))), S_OK);
        BYTE* Block = NULL;
        const WCHAR* Names[] = {u"title"};
        const WCHAR* Values[] = {u"Quarterly report"};
        ASSERT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Block), 0);
        Item = new CItemObj(NULL, Block);
        GlobalFree(Block);
        Lvx_Put16(Item->m_infoBlock + LvxAtClass, 3);
        ASSERT_EQ(Item->AttachServerMap(Server, VARIANT_FALSE), S_OK);
    }
    void TearDown() override
    {
        if (Item != nullptr)
            Item->Release();
        if (Server != nullptr)
            Server->Release();
        LvDefaultPropsState_Clear();
        memcpy(LvsupModuleCore.CacheFolder, m_savedCache, sizeof m_savedCache);
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    static VARIANT Store(const WCHAR* name)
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
        TestArg Name(Store(store));
        return Item->SaveDefaultProps(core, props, Name.Value, result);
    }

    struct Entry {
        bool Exists = false;
        DWORD Flags = 0;
        std::u16string Value;
    };
    static Entry EntryOf(const std::u16string& store)
    {
        Entry Out;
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
        Text.resize(Read);
        return Text;
    }

    IDispatch* Server = nullptr;
    CItemObj* Item = nullptr;

private:
    WCHAR m_savedCache[MAX_PATH];
};

TEST_F(ItemDefaultsTest, ASaveWithMasksWritesTheTemplateRegistersItAndSwitchesDefaultsOn)
{
    SetGlobalFlags(0x4);
    LONG Result = 7;
    ASSERT_EQ(Save(0x12, 0x30000006, u"MyStore", &Result), S_OK);
    EXPECT_EQ(Result, 0);
    Entry Stored = EntryOf(u"MyStore");
    ASSERT_TRUE(Stored.Exists);
    EXPECT_EQ(Stored.Flags, 0x1u);
    EXPECT_EQ(Stored.Value.rfind(u"C:\\cache\\ENM-", 0), 0u) << std::string(Stored.Value.begin(), Stored.Value.end());
    EXPECT_EQ(Stored.Value.substr(Stored.Value.size() - 4), u".XML");
    std::string Text = FileText(Stored.Value);
    EXPECT_NE(Text.find("<prop><displayname>Quarterly report</displayname>"), std::string::npos) << Text;
    EXPECT_EQ(GlobalFlags(), 0x5u);
    LvDefaultPropsState State = LvDefaultPropsState_Get();
    EXPECT_NE(State.Remembered, 0u);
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
        std::u16string StoreName = C.Store != NULL ? C.Store : u"SDKProps";
        ASSERT_EQ(EntryOf(StoreName).Flags, 0x1u);
        EXPECT_EQ(GlobalFlags(), C.Before | 0x1);
        Result = 7;
        ASSERT_EQ(Save(0, 0, NULL, &Result), S_OK);
        EXPECT_EQ(Result, 0);
        Entry Stored = EntryOf(StoreName);
        EXPECT_EQ(Stored.Flags, 0x0u);
        EXPECT_FALSE(Stored.Value.empty());
        EXPECT_EQ(GlobalFlags(), C.After);
        EXPECT_EQ(LvDefaultPropsState_Get().Remembered, 0u);
    }
}

// Without a save of ours remembered, turning the default store off leaves
// its entry as it is; a named store's entry is turned off.
TEST_F(ItemDefaultsTest, TurningOffWithoutARememberedSave)
{
    PutEntry(u"SDKProps", 0x3);
    PutEntry(u"Other", 0x3);
    SetGlobalFlags(0x1);
    LONG Result = 7;
    ASSERT_EQ(Save(0, 0, NULL, &Result), S_OK);
    EXPECT_EQ(EntryOf(u"SDKProps").Flags, 0x3u);
    ASSERT_EQ(Save(0, 0, u"Other", &Result), S_OK);
    EXPECT_EQ(EntryOf(u"Other").Flags, 0x2u);
    EXPECT_EQ(GlobalFlags(), 0x1u);
}

TEST_F(ItemDefaultsTest, AStoreThatCannotBeSavedGivesMinus201)
{
    RegistryKey Double(HKEY_CURRENT_USER, DoubleKey);
    ASSERT_EQ(Double.Create(), ERROR_SUCCESS);
    Double.SetDword(u"SaveFails", 1);
    SetGlobalFlags(0);
    for (LONG Core : {0x2, 0x0}) {
        LONG Result = 7;
        EXPECT_EQ(Save(Core, 0, u"MyStore", &Result), S_FALSE);
        EXPECT_EQ(Result, -201);
        EXPECT_FALSE(EntryOf(u"MyStore").Exists);
    }
    EXPECT_EQ(GlobalFlags(), 0x0u);
    EXPECT_EQ(LvDefaultPropsState_Get().Remembered, 0u);
}

}  // namespace
