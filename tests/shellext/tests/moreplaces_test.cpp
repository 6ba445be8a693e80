// More Places on the real drive: a collection chosen by its handle or by
// its view address shows in the share's "(Mehr Umgebungen)" and goes again
// when its map is removed; a document's map, once removed, is remembered
// under History\FileMaps; what the dialogs and the command refuse.
#include "offlinedrive.h"

#include "shellext/placescommands.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include <filesystem>
#include <set>

namespace {

class MorePlacesTest : public OfflineDriveTest {
protected:
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
    }
    std::u16string Handle(const char* Name)
    {
        std::string Text = ItemValue(Name, "i['handle']");
        return Text.size() > 4 ? std::u16string(Text.begin() + 2, Text.begin() + (long)Text.find('\'', 2)) : u"";
    }
    LvComPtr<IItemObj> Item(const char16_t* Below)
    {
        LvComPtr<IItemObj> Resolved;
        EXPECT_EQ(ResolveServerObject(TRUE, (std::u16string(u"\\\\PLV@srv\\Home\\") + Below).c_str(), Resolved.Put()),
                  S_OK);
        return Resolved;
    }
    std::set<std::string> MorePlaces()
    {
        std::set<std::string> Names;
        std::error_code Error;
        for (const auto& Entry : std::filesystem::directory_iterator(Home + "/(Mehr Umgebungen)", Error))
            Names.insert(Entry.path().filename().string());
        return Names;
    }
    // The person types Text into the dialog's combo box and presses OK.
    static void Answer(const WCHAR* Caption, const std::u16string& Text, bool Cancel = false)
    {
        Win32Test_Play(
            [Text, Cancel](Win32TestDialog& D) {
                D.Type(1015, Text);
                D.Press(Cancel ? IDCANCEL : IDOK);
            },
            Caption);
    }
    std::u16string ServerAddress() const
    {
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        return std::u16string(Url.begin(), Url.end());
    }
};

constexpr const WCHAR* CollectionDialog = u"Sammlung/Workspace zuweisen";
constexpr const WCHAR* FileDialog = u"Datei zuweisen";

TEST_F(MorePlacesTest, ACollectionMappedByHandleOrViewAddressShowsInMorePlacesUntilRemoved)
{
    const std::u16string Sub = Handle("Sub");
    ASSERT_FALSE(Sub.empty());
    EXPECT_EQ(MorePlaces().count("Sub"), 0u);
    LvComPtr<IItemObj> Chosen = Item(u"Projects\\Notes.txt");
    ASSERT_TRUE(Chosen);
    Answer(CollectionDialog, Sub);
    ASSERT_EQ(CmdMapCollection(NULL, Chosen.Get()), S_OK);
    EXPECT_EQ(MorePlaces().count("Sub"), 1u);
    // The same map again: the driver holds it unchanged.
    Answer(CollectionDialog, ServerAddress() + u"lvweb/View/" + Sub);
    EXPECT_EQ(CmdMapCollection(NULL, Chosen.Get()), S_FALSE);
    LvComPtr<IItemObj> Mapped = Item(u"Projects\\Sub");
    ASSERT_EQ(CmdRemoveCollectionMap(Mapped.Get()), S_OK);
    EXPECT_EQ(MorePlaces().count("Sub"), 0u);
    EXPECT_EQ(CmdRemoveCollectionMap(Mapped.Get()), S_FALSE);

    // By its view address.
    Answer(CollectionDialog, ServerAddress() + u"lvweb/View/" + Sub);
    ASSERT_EQ(CmdMapCollection(NULL, Chosen.Get()), S_OK);
    EXPECT_EQ(MorePlaces().count("Sub"), 1u);
    ASSERT_EQ(CmdRemoveCollectionMap(Item(u"Projects\\Sub").Get()), S_OK);
    EXPECT_EQ(MorePlaces().count("Sub"), 0u);
}

TEST_F(MorePlacesTest, WhatIsNoCollectionOfThisServerIsRefused)
{
    LvComPtr<IItemObj> Chosen = Item(u"Projects\\Notes.txt");
    ASSERT_TRUE(Chosen);
    // Another server's address and an address that is no view stay in the
    // dialog until the person cancels.
    Win32Test_AnswerMessageBox(IDOK, u"nicht auf den aktuellen Server");
    Win32Test_AnswerMessageBox(IDOK, u"keine Anzeige-URL");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Type(1015, u"http://elsewhere.example/lvweb/View/Collection-7");
            D.Press(IDOK);
            D.Type(1015, ServerAddress() + u"lvweb/Get/Collection-7");
            D.Press(IDOK);
            D.Type(1015, u"");
            D.Press(IDOK);
            D.Type(1015, u"no handle at all");
            D.Press(IDOK);
            EXPECT_FALSE(D.Ended());
            D.Press(IDCANCEL);
        },
        CollectionDialog);
    EXPECT_EQ(CmdMapCollection(NULL, Chosen.Get()), E_ABORT);
    EXPECT_EQ(Win32Test_Beeps(), 1u);
    // A document's handle passes the dialog; the command refuses it.
    Answer(CollectionDialog, u"File-20");
    Win32Test_AnswerMessageBox(IDOK, u"weder einer Sammlung noch einem Workspace");
    EXPECT_EQ(CmdMapCollection(NULL, Chosen.Get()), E_FAIL);
    Answer(CollectionDialog, u"Collection-999");
    Win32Test_AnswerMessageBox(IDOK, u"Collection-999");
    EXPECT_EQ(CmdMapCollection(NULL, Chosen.Get()), E_FAIL);
    EXPECT_TRUE(MorePlaces().empty());
}

TEST_F(MorePlacesTest, ARemovedFileMapIsRememberedUnderHistory)
{
    LvComPtr<IItemObj> Chosen = Item(u"Projects\\Notes.txt");
    ASSERT_TRUE(Chosen);
    Answer(FileDialog, u"File-20");
    ASSERT_EQ(CmdMapFile(NULL, Chosen.Get()), S_OK);
    EXPECT_EQ(MorePlaces().count("Plan.txt"), 1u);
    // Mapped already; a collection is no document.
    Win32Test_AnswerMessageBox(IDOK, u"already been mapped");
    Win32Test_AnswerMessageBox(IDOK, u"keinem Lumavault-Dokument");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Type(1015, ServerAddress() + u"lvweb/Get/File-20/Plan.txt");
            D.Press(IDOK);
            D.Type(1015, Handle("Sub"));
            D.Press(IDOK);
            D.Press(IDCANCEL);
        },
        FileDialog);
    EXPECT_EQ(CmdMapFile(NULL, Chosen.Get()), E_ABORT);

    ASSERT_EQ(CmdRemoveFileMap(Item(u"Projects\\Plan.txt").Get()), S_OK);
    EXPECT_EQ(MorePlaces().count("Plan.txt"), 0u);
    WCHAR Name[64] = {};
    DWORD Bytes = sizeof Name;
    HKEY History = NULL;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\History\\FileMaps\\srv", 0, KEY_READ,
                            &History),
              ERROR_SUCCESS);
    DWORD Type = 0;
    EXPECT_EQ(RegQueryValueExW(History, u"File-20", NULL, &Type, (BYTE*)Name, &Bytes), ERROR_SUCCESS);
    RegCloseKey(History);
    EXPECT_EQ(Type, (DWORD)REG_SZ);
    EXPECT_EQ(std::u16string(Name), u"Plan.txt");
}

}  // namespace
