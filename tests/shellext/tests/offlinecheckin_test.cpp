// The check-in of offline edits on the real drive: an edited offline copy
// becomes the document's new version, a new file of the offline folder a
// new document in the server folder the user chooses, linked under its
// storage name only once the server holds it.
#include "offlinedrive.h"

#include "shellext/offlinecheckin.h"
#include "shellext/offlinecommands.h"

#include "shell/namespace.h"
#include "shell/shell.h"
#include "shell/progressdialog.h"
#include "shell/shellfolder.h"
#include "win32/win32test.h"

#include <filesystem>

namespace {

class OfflineCheckinTest : public OfflineDriveTest {
protected:
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
    }
    static std::u16string Home(const char16_t* Below) { return std::u16string(u"\\\\PLV@srv\\Home\\Projects\\") + Below; }
    static std::u16string Offline(const char16_t* Name) { return std::u16string(u"\\\\PLV@srv\\Offline Files\\") + Name; }
    std::string Handle(const char* Name)
    {
        std::string Text = ItemValue(Name, "i['handle']");
        return Text.size() > 4 ? Text.substr(2, Text.find('\'', 2) - 2) : "";
    }
    void SetRunCheckinUI(DWORD Value)
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\OfflineFiles", 0,
                                  NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        RegSetValueExW(Key, u"RunCheckinUI", 0, REG_DWORD, (const BYTE*)&Value, sizeof Value);
        RegCloseKey(Key);
    }
};

TEST_F(OfflineCheckinTest, AnEditedOfflineCopyBecomesTheNewVersion)
{
    LvComPtr<IItemObj> Notes;
    ASSERT_EQ(ResolveServerObject(TRUE, Home(u"Notes.txt").c_str(), Notes.Put()), S_OK);
    ASSERT_EQ(CmdIncludeFileOffline(NULL, Notes.Get(), Home(u"Notes.txt").c_str(), NULL), S_OK);
    std::string Copy = OfflineFolder + "/[" + Handle("Notes.txt") + "@" + Handle("Projects") + "]Notes.txt";
    ASSERT_TRUE(std::filesystem::exists(Copy));
    std::filesystem::permissions(Copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::ofstream(Copy) << "notes edited offline\n";
    SetRunCheckinUI(0x10000);
    // The document is not locked: the user checks the edit in anyway.
    Win32Test_AnswerMessageBox(IDYES, u"nicht gesperrt");
    EXPECT_EQ(CmdCheckinOfflineFile(NULL, Offline(u"Notes.txt").c_str()), S_OK);
    EXPECT_EQ(ItemValue("Notes.txt", "[v['size'] for v in i['versions']]"), "[[6, 21]]\n");
    EXPECT_EQ(PlvTest_ReadFile(Copy), "notes edited offline\n");
    EXPECT_TRUE(Win32Test_MessageBoxes().size() == 1u);
}

TEST_F(OfflineCheckinTest, ANewOfflineFileBecomesADocumentOfTheChosenFolderLinkedUnderItsStorageName)
{
    std::filesystem::create_directories(OfflineFolder);
    std::ofstream(OfflineFolder + "/New.txt") << "brand new\n";
    // No form: the document's item is made here before its upload.
    SetRunCheckinUI(0x10001);
    std::u16string Title;
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) -> LPITEMIDLIST {
        Title = Info.lpszTitle != NULL ? Info.lpszTitle : u"";
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(u"\\\\PLV@srv\\Home\\Projects", NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    EXPECT_EQ(CmdCheckinOfflineFile(NULL, Offline(u"New.txt").c_str()), S_OK);
    EXPECT_NE(Title.find(u"eine Lumavault-Sammlung"), std::u16string::npos);
    EXPECT_EQ(ItemValue("New.txt", "(i['parent'], [v['size'] for v in i['versions']])"),
              "[('" + Handle("Projects") + "', [10])]\n");
    std::string Linked = OfflineFolder + "/[" + Handle("New.txt") + "@" + Handle("Projects") + "]New.txt";
    EXPECT_EQ(PlvTest_ReadFile(Linked), "brand new\n");
    EXPECT_FALSE(std::filesystem::exists(OfflineFolder + "/New.txt"));
    EXPECT_NE(PlvOfflineFileList::Global().Find(u"New.txt", NULL, u"srv"), nullptr);
}

// A failed upload leaves the new file where it was, unlinked.
TEST_F(OfflineCheckinTest, AFailedUploadLeavesTheNewFileUnlinked)
{
    std::filesystem::create_directories(OfflineFolder);
    std::ofstream(OfflineFolder + "/Refused.txt") << "refused\n";
    SetRunCheckinUI(0x10001);
    ShellTest_AnswerBrowse([](const BROWSEINFOW&, HWND) -> LPITEMIDLIST {
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(u"\\\\PLV@srv\\Home\\Projects", NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    QueueFault("ApplyUpload", "status=500");
    Win32Test_AnswerMessageBox(IDOK, u"nicht eingecheckt werden");
    EXPECT_NE(CmdCheckinOfflineFile(NULL, Offline(u"Refused.txt").c_str()), S_OK);
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/Refused.txt"), "refused\n");
    EXPECT_EQ(PlvOfflineFileList::Global().Find(u"Refused.txt", NULL, u"srv"), nullptr);
}

TEST_F(OfflineCheckinTest, TheShareItselfAsksFirstAndCancelDoesNothing)
{
    Win32Test_AnswerMessageBox(IDCANCEL, u"Dateien ohne Serververknüpfung sind ausgeschlossen");
    EXPECT_EQ(CmdCheckinOfflineFolder(NULL, u"\\\\PLV@srv\\Offline Files"), 1);
    EXPECT_TRUE(ShellTest_ProgressDialogs().empty());
}

}  // namespace
