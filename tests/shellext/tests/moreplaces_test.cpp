// More Places on the real drive: a collection chosen by its handle or by
// its view address shows in the share's "(Mehr Umgebungen)" and goes again
// when its map is removed; a document's map, once removed, is remembered
// under History\FileMaps; what the dialogs and the command refuse.
#include "offlinedrive.h"

#include "shellext/placescommands.h"

#include "testing/pictures.h"
#include "win32/win32player.h"
#include "win32/win32test.h"
#include "win32/win32window.h"

#include <filesystem>
#include <algorithm>
#include <set>

namespace {

class MorePlacesTest : public OfflineDriveTest {
protected:
    // Beside the drive's tree: a collection of the root that the root does
    // not list (an orphan) and a document of the root.
    std::string SeedItems() const override
    {
        std::string Items = ShellDriveTest::SeedItems();
        Items.pop_back();
        return Items + R"(, {"kind": "Collection", "name": "Hidden", "unlisted": true, "children": []},)"
                       R"( {"kind": "File", "name": "Loose.txt", "versions": [{"document": "Loose.txt", "content": "loose\n"}]}])";
    }
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The searches report their errors to the outside error report object.
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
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

// Lets the dialog run until Done holds (its workers answer on threads of
// their own), for at most 30 s.
template <typename Done> bool WaitFor(Win32TestDialog& D, Done done)
{
    for (int I = 0; I < 600 && !done(); I++) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
        D.Settle();
    }
    return done();
}

bool Lists(Win32TestDialog& D, const std::u16string& Entry)
{
    std::vector<std::u16string> Items = D.Items(1015);
    return std::find(Items.begin(), Items.end(), Entry) != Items.end();
}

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

TEST_F(MorePlacesTest, CollectionsAreFoundAsOrphansByBrowsingAndByTitle)
{
    LvComPtr<IItemObj> Chosen = Item(u"Projects\\Notes.txt");
    ASSERT_TRUE(Chosen);
    const std::u16string Sub = Handle("Sub");
    std::vector<std::u16string> Orphans, TopLevel, Inside, Found;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            // The orphan search runs as the dialog opens; a collection the
            // root lists is none.
            EXPECT_EQ(D.Text(1003), u"Durchsuchen von Lumavault nach verwaisten Sammlungen...");
            EXPECT_TRUE(WaitFor(D, [&] { return D.Text(1003).empty(); }));
            Orphans = D.Items(1015);
            // A pause in typing searches the titles.
            D.Type(1015, u"Hid");
            EXPECT_TRUE(WaitFor(D, [&] { return Lists(D, u"Hidden") && D.Text(601).empty(); }));
            Found = D.Items(1015);
            // A backslash lists the top level, a chosen title and a
            // backslash what it holds, one level in.
            D.Type(1015, u"\\");
            EXPECT_TRUE(WaitFor(D, [&] { return Lists(D, u"Projects") && D.Text(601).empty(); }));
            TopLevel = D.Items(1015);
            D.Choose(1015, u"Projects");
            D.Settle();
            EXPECT_EQ(D.Text(1003), Handle("Projects"));
            D.Type(1015, u"Projects\\");
            EXPECT_TRUE(WaitFor(D, [&] { return Lists(D, u"  Sub") && D.Text(601).empty(); }));
            Inside = D.Items(1015);
            D.Type(1015, u"Projects\\");
            EXPECT_TRUE(WaitFor(D, [&] { return Lists(D, u"  Sub") && D.Text(601).empty(); }));
            D.Choose(1015, u"  Sub");
            D.Settle();
            EXPECT_EQ(D.Text(1003), Sub);
            EXPECT_EQ(D.Text(1015), u"Projects\\Sub");
            EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/mapcollection510.html"), "");
            D.Press(IDOK);
        },
        CollectionDialog);
    ASSERT_EQ(CmdMapCollection(NULL, Chosen.Get()), S_OK);
    EXPECT_EQ(Orphans, std::vector<std::u16string>{u"Hidden"});
    EXPECT_EQ(TopLevel, std::vector<std::u16string>{u"Projects"});
    EXPECT_EQ(Inside, (std::vector<std::u16string>{u"Projects", u"  Sub"}));
    EXPECT_EQ(Found, std::vector<std::u16string>{u"Hidden"});
    EXPECT_EQ(MorePlaces().count("Sub"), 1u);
}

TEST_F(MorePlacesTest, AnOrphanedDocumentIsChosenFromTheList)
{
    LvComPtr<IItemObj> Chosen = Item(u"Projects\\Notes.txt");
    ASSERT_TRUE(Chosen);
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_TRUE(WaitFor(D, [&] { return D.Text(1019) == u"(1 files found)"; })) << D.Text(1019).size();
            EXPECT_EQ(D.Items(1015), std::vector<std::u16string>{u"Loose.txt"});
            EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/mapfile511.html"), "");
            D.Choose(1015, u"Loose.txt");
            D.Press(IDOK);
        },
        u"Datei zuweisen");
    ASSERT_EQ(CmdMapFile(NULL, Chosen.Get()), S_OK);
    EXPECT_EQ(MorePlaces().count("Loose.txt"), 1u);
}

TEST_F(MorePlacesTest, AMapTakesTheNewTitleOfItsCollection)
{
    LvComPtr<IItemObj> Chosen = Item(u"Projects\\Notes.txt");
    ASSERT_TRUE(Chosen);
    Answer(CollectionDialog, Handle("Sub"));
    ASSERT_EQ(CmdMapCollection(NULL, Chosen.Get()), S_OK);
    std::error_code Error;
    std::filesystem::rename(Home + "/Projects/Sub", Home + "/Projects/Drafts", Error);
    ASSERT_FALSE(Error) << Error.message();
    // The map still shows the old title until its titles are refreshed.
    const std::u16string Stale = u"\\\\PLV@srv\\Home\\(Mehr Umgebungen)\\Sub";
    ASSERT_EQ(RefreshFolderMapTitles(Stale.c_str()), S_OK);
    EXPECT_EQ(MorePlaces(), std::set<std::string>{"Drafts"});
    ASSERT_EQ(CmdRemoveCollectionMap(Item(u"Projects\\Drafts").Get()), S_OK);
    EXPECT_TRUE(MorePlaces().empty());
    EXPECT_EQ(RefreshFolderMapTitles(u"C:\\Local\\x"), E_INVALIDARG);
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
