// The icon exports: item kinds and their indexes, documents by the
// checksum of their extension, the resource icons handed out, and file-type
// icons from the registry.
#include "items/itemfields.h"
#include "items/itemicons.h"
#include "itemtesting.h"

#include "support/lvsupcore.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinfobuild.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class ItemIconsTest : public ItemResourcesTest {
protected:
    // A record of a type with named texts and core texts.
    struct Record {
        TestItem Item;
        Record(WORD Type, std::initializer_list<std::pair<const WCHAR*, const WCHAR*>> Named = {},
               std::initializer_list<std::pair<DWORD, const WCHAR*>> Core = {})
        {
            Item.OfType(Type);
            for (const auto& N : Named)
                EXPECT_EQ(LvxInfo_SetProperty(N.first, N.second, 1, &Item.Item->m_infoBlock), S_OK);
            for (const auto& C : Core)
                EXPECT_EQ(PutStringProp(Item.Item, C.second, C.first), S_OK);
        }
        BYTE* Block() { return Item.Item->m_infoBlock; }
        void Version(WORD Value) { Lvx_Put16(Item.Item->m_infoBlock + LvxAtVersion, Value); }
    };

    static LONG IndexOf(BYTE* Block, LONG Open)
    {
        LONG Index = -1;
        EXPECT_EQ(GetLvxItemIconIndex(Block, Open, &Index), S_OK);
        return Index;
    }
    static void SetText(const std::u16string& Key, const std::u16string& Value)
    {
        RegistryKey Entry(HKEY_CLASSES_ROOT, Key.c_str());
        Entry.SetString(Value.c_str(), NULL);
    }
    static WORD Source(HICON Icon, HMODULE* Module = NULL) { return Win32_IconSource(Icon, Module); }
};

TEST_F(ItemIconsTest, EachKindHasItsClosedAndOpenIndex)
{
    struct Case {
        const char* Name;
        WORD Type;
        WORD Version;
        const WCHAR* ClientData;
        const WCHAR* Associated;
        LONG Closed, Open;
    } Cases[] = {
        {"the client root", 0, 0, NULL, NULL, 13, 47},
        {"a server", 1, 0, NULL, NULL, 1, 35},
        {"a plain collection", 2, 0, NULL, NULL, 2, 36},
        {"a mail folder by version", 2, 3, NULL, NULL, 18, 52},
        {"an associated collection by version", 2, 8, NULL, NULL, 15, 49},
        {"an associated collection by attribute", 2, 0, NULL, u"1", 15, 49},
        {"a folder class token", 2, 0, u"x OutlookFolderClass(IPF.Task)", NULL, 19, 53},
        {"an unknown folder class", 2, 0, u"OutlookFolderClass(IPF.Other)", NULL, 2, 36},
        {"a token inside a word", 2, 0, u"xOutlookFolderClass(IPF.Task)", NULL, 2, 36},
        {"a mail source collection", 2, 0, u"LVClientSourceCollectionOf(Inbox)", NULL, 14, 48},
        {"a calendar", 5, 0, NULL, NULL, 4, 38},
        {"a URL", 7, 0, NULL, NULL, 7, 41},
        {"a saved query", 9, 0, NULL, NULL, 6, 40},
        {"a rendition without handle", 11, 0, NULL, NULL, 12, 46},
        {"a user", 14, 0, NULL, NULL, 10, 44},
        {"a mail message", 19, 0, NULL, NULL, 30, 64},
        {"a weblog", 22, 0, NULL, NULL, 33, 67},
        {"another type", 16, 0, NULL, NULL, 13, 47},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Record R(C.Type);
        if (C.Version != 0)
            R.Version(C.Version);
        if (C.ClientData != NULL) {
            ASSERT_EQ(LvxInfo_SetProperty(u"client_data", C.ClientData, 1, &R.Item.Item->m_infoBlock), S_OK);
        }
        if (C.Associated != NULL) {
            ASSERT_EQ(LvxInfo_SetProperty(u"isAssociatedCollection", C.Associated, 1, &R.Item.Item->m_infoBlock),
                      S_OK);
        }
        EXPECT_EQ(IndexOf(R.Block(), 0), C.Closed);
        EXPECT_EQ(IndexOf(R.Block(), 1), C.Open);
    }
    LONG Index = 0;
    EXPECT_EQ(GetLvxItemIconIndex(NULL, 0, &Index), E_INVALIDARG);
}

// The administrator's setting turns the folder kinds into the plain
// collection, but not an associated collection.
TEST_F(ItemIconsTest, TheGenericFolderSettingLeavesOnlyAssociatedCollections)
{
    LVClientRegistryKey AdminCfg(u"LvKvt\\Servers\\AdminCfg");
    AdminCfg.SetDword(u"generic_folder_icon_for_all", 1);
    Record MailFolder(2);
    MailFolder.Version(3);
    EXPECT_EQ(IndexOf(MailFolder.Block(), 0), 2);
    EXPECT_EQ(IndexOf(MailFolder.Block(), 1), 36);
    Record Associated(2);
    Associated.Version(8);
    EXPECT_EQ(IndexOf(Associated.Block(), 0), 15);
}

TEST_F(ItemIconsTest, ADocumentsIndexIsTheChecksumOfItsExtension)
{
    // ".txt" as UTF-16 bytes 2E 00 74 00 78 00 74 00: 2E + 78 into byte 0,
    // 74 + 74 into byte 2.
    EXPECT_EQ(LvExtensionChecksum(u".txt"), 0x00E800A6u);
    EXPECT_EQ(LvExtensionChecksum(u".TXT"), LvExtensionChecksum(u".txt"));
    Record Upper(3, {}, {{ItemPropTitle, u"PLAN.TXT"}});
    Record Lower(3, {}, {{ItemPropTitle, u"notes.txt"}});
    LONG Expected = (LONG)(0x00E800A6u + 34);
    EXPECT_EQ(IndexOf(Upper.Block(), 0), Expected);
    EXPECT_EQ(IndexOf(Lower.Block(), 0), Expected);
    EXPECT_EQ(IndexOf(Lower.Block(), 1), 37);
    // No extension and a type neither the registry nor the table knows.
    Record Bare(3, {}, {{ItemPropTitle, u"Budget"}, {ItemPropContentType, u"application/x-unheard-of"}});
    EXPECT_EQ(IndexOf(Bare.Block(), 0), 3);
    // The extension comes from the MIME type when the name has none.
    Record Typed(3, {}, {{ItemPropTitle, u"Budget"}, {ItemPropContentType, u"text/plain"}});
    EXPECT_EQ(IndexOf(Typed.Block(), 0), Expected);
    // A page of a known message class shows the message.
    Record Message(3, {{u"client_data", u"OutlookMessageClass(IPM.Note.Draft)"}}, {{ItemPropTitle, u"Mail.htm"}});
    EXPECT_EQ(IndexOf(Message.Block(), 0), 23);
    LONG File = 0;
    EXPECT_EQ(GetLvxFileIconIndex(Message.Block(), &File), 0);
    EXPECT_EQ(File, 23);
}

TEST_F(ItemIconsTest, ItemIconsAreCopiesOfTheTablesResources)
{
    struct Case {
        const char* Name;
        WORD Type;
        LONG Open;
        HRESULT Result;
        LONG Index;
        WORD Large, Small;
    } Cases[] = {
        {"a mail message", 19, 0, 0, 30, 5094, 5093},
        {"an open mail message", 19, 1, 0, 64, 5091, 5092},
        {"the client root", 0, 0, 0, 0, 5002, 5003},
        {"an open server", 1, 1, 0, 35, 5010, 5008},
        {"a document without a file icon", 3, 0, 1, 3, 5015, 5013},
        {"an open document", 3, 1, 0, 37, 5016, 5017},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Record R(C.Type, {}, {{ItemPropTitle, u"Plan.unregistered"}});
        HICON Large = NULL, Small = NULL;
        LONG Index = -1;
        EXPECT_EQ(LoadLvxItemIcon(R.Block(), C.Open, &Large, &Small, &Index), C.Result);
        EXPECT_EQ(Index, C.Index);
        HMODULE From = NULL;
        EXPECT_EQ(Source(Large, &From), C.Large);
        EXPECT_EQ(From, GetModuleHandleW(NULL));
        EXPECT_EQ(Source(Small), C.Small);
        // Copies: the caller destroys them, the shared ones stay.
        EXPECT_TRUE(DestroyIcon(Large));
        EXPECT_TRUE(DestroyIcon(Small));
    }
    HICON Large = NULL, Small = NULL;
    Record Any(19);
    EXPECT_EQ(LoadLvxItemIcon(NULL, 0, &Large, &Small, NULL), E_INVALIDARG);
    EXPECT_EQ(LoadLvxItemIcon(Any.Block(), 0, NULL, &Small, NULL), E_POINTER);
}

// A file type's DefaultIcon names a file and an index, or "%1" its icon
// handler; a type without one gets the library's file icons; an
// unregistered name gets nothing.
TEST_F(ItemIconsTest, FileTypeIconsComeFromTheRegistry)
{
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    HMODULE Library = LoadLibraryW(u"ITEMCAT.DLL");
    ASSERT_NE(Library, nullptr);
    SetText(u".lvplan", u"LvTest.Plan");
    SetText(u"LvTest.Plan\\DefaultIcon", u"ITEMCAT.DLL, 2");
    SetText(u".lvbare", u"LvTest.Bare");

    HICON Large = NULL, Small = NULL;
    EXPECT_EQ(ExtractIconFor(u".lvplan", &Large, &Small), 1);
    HMODULE From = NULL;
    // Position 2 of the module's icons by id: 5001, 5002, 5003.
    EXPECT_EQ(Source(Large, &From), 5003);
    EXPECT_EQ(From, Library);
    EXPECT_EQ(Source(Small), 5003);
    DestroyIcon(Large);
    DestroyIcon(Small);

    EXPECT_EQ(ExtractIconFor(u".lvbare", &Large, &Small), 1);
    EXPECT_EQ(Source(Large), IconFileTypeLarge);
    EXPECT_EQ(Source(Small), IconFileTypeSmall);
    DestroyIcon(Large);
    DestroyIcon(Small);

    EXPECT_EQ(ExtractIconFor(u".lvnothing", &Large, &Small), 0);
    EXPECT_EQ(Large, nullptr);
    EXPECT_EQ(Small, nullptr);

    // "%1": the class's icon handler, loaded with a file of the extension,
    // names the location; its answer S_FALSE leaves the extraction here.
    std::string Registered = PlvTest_RegisterModules({PLV_REGSVR, "PlvIconHandler.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Registered;
    SetText(u".lvsheet", u"LvTest.Sheet");
    SetText(u"LvTest.Sheet\\DefaultIcon", u"%1");
    SetText(u"LvTest.Sheet\\shellex\\IconHandler", u"{6C1D2E40-51A7-4B9E-9A31-7E0C442B195D}");
    EXPECT_EQ(ExtractIconFor(u".lvsheet", &Large, &Small), 1);
    EXPECT_EQ(Source(Large), 5005) << "position 4 of the module's icons";
    EXPECT_EQ(Source(Small), 5005);
    DestroyIcon(Large);
    DestroyIcon(Small);

    // A document of the registered type shows the type's icon and its index.
    Record Plan(3, {}, {{ItemPropTitle, u"Spring.lvplan"}});
    LONG Index = -1;
    ASSERT_EQ(LoadLvxItemIcon(Plan.Block(), 0, &Large, &Small, &Index), 0);
    EXPECT_EQ(Source(Large), 5003);
    EXPECT_EQ(Index, (LONG)(LvExtensionChecksum(u".lvplan") + 34));
    DestroyIcon(Large);
    DestroyIcon(Small);
    FreeLibrary(Library);
}

}  // namespace
