// The check-in of offline edits on the real drive: an edited offline copy
// becomes the document's new version, a new file of the offline folder a
// new document in the server folder the user chooses, linked under its
// storage name only once the server holds it, with the properties the
// server's check-in form gave it.
#include "commanddrive.h"

#include "shellext/offlinecheckin.h"
#include "shellext/offlinecommands.h"

#include "shell/namespace.h"
#include "shell/shell.h"
#include "shell/progressdialog.h"
#include "shell/shellfolder.h"
#include "win32/win32test.h"

#include <filesystem>

namespace {

// The tests look at a check-in from three sides: the command's result, the server's item through
// ItemValue, and the file on disk in OfflineFolder. Home and Offline build the drive paths the
// commands take, which carry plain names, while the disk holds a linked copy as
// "[handle@parent]name". Answers to message boxes, folder browsing and forms must be set up before
// the command that asks for them, because the command runs to its end inside the one call.
class OfflineCheckinTest : public CommandDriveTest {
protected:
    static std::u16string Home(const char16_t* Below) { return std::u16string(u"\\\\PLV@srv\\Home\\Projects\\") + Below; }
    static std::u16string Offline(const char16_t* Name) { return std::u16string(u"\\\\PLV@srv\\Offline Files\\") + Name; }
};

TEST_F(OfflineCheckinTest, AnEditedOfflineCopyBecomesTheNewVersion)
{
    LvComPtr<IItemObj> Notes;
    ASSERT_EQ(ResolveServerObject(TRUE, Home(u"Notes.txt").c_str(), Notes.Put()), S_OK);
    ASSERT_EQ(CmdIncludeFileOffline(NULL, Notes.Get(), Home(u"Notes.txt").c_str(), NULL), S_OK);
    std::string Copy = OfflineFolder + "/[" + Handle("Notes.txt") + "@" + Handle("Projects") + "]Notes.txt";
    ASSERT_TRUE(std::filesystem::exists(Copy));
    // The owner's write permission is added first, so that the stream below can open the copy even
    // where it was stored read-only.
    std::filesystem::permissions(Copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::ofstream(Copy) << "notes edited offline\n";
    SetRunCheckinUI(0x10000);
    // The document is not locked: the user checks the edit in anyway.
    Win32Test_AnswerMessageBox(IDYES, u"nicht gesperrt");
    EXPECT_EQ(CmdCheckinOfflineFile(NULL, Offline(u"Notes.txt").c_str()), S_OK);
    // The new version is added after the old one and does not replace it: "notes\n" is 6 bytes,
    // "notes edited offline\n" is 21, hence [6, 21].
    EXPECT_EQ(ItemValue("Notes.txt", "[v['size'] for v in i['versions']]"), "[[6, 21]]\n");
    EXPECT_EQ(PlvTest_ReadFile(Copy), "notes edited offline\n");
    // The question about the missing lock has to be the only box; a second one, such as an error
    // report, would make the count 2.
    EXPECT_TRUE(Win32Test_MessageBoxes().size() == 1u);
}

TEST_F(OfflineCheckinTest, ANewOfflineFileBecomesADocumentOfTheChosenFolderLinkedUnderItsStorageName)
{
    std::filesystem::create_directories(OfflineFolder);
    std::ofstream(OfflineFolder + "/New.txt") << "brand new\n";
    // No form: the document's item is made here before its upload.
    SetRunCheckinUI(0x10001);
    std::u16string Title;
    // The callback stands in for the user's choice in the folder dialog. If the path cannot be
    // parsed, Chosen stays NULL, which is the same answer as choosing nothing.
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) -> LPITEMIDLIST {
        Title = Info.lpszTitle != NULL ? Info.lpszTitle : u"";
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(u"\\\\PLV@srv\\Home\\Projects", NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    EXPECT_EQ(CmdCheckinOfflineFile(NULL, Offline(u"New.txt").c_str()), S_OK);
    EXPECT_NE(Title.find(u"eine Lumavault-Sammlung"), std::u16string::npos);
    // ItemValue gives a printed list with one element for each item found, so this also shows that
    // just one New.txt exists. Its single version has the 10 bytes of "brand new\n".
    EXPECT_EQ(ItemValue("New.txt", "(i['parent'], [v['size'] for v in i['versions']])"),
              "[('" + Handle("Projects") + "', [10])]\n");
    std::string Linked = OfflineFolder + "/[" + Handle("New.txt") + "@" + Handle("Projects") + "]New.txt";
    EXPECT_EQ(PlvTest_ReadFile(Linked), "brand new\n");
    // Linking renames the file, so the plain name must be gone from the disk; the list below still
    // finds the entry by that plain name.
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
    // The folder is chosen normally and the fault hits the later ApplyUpload request, so the
    // failure comes at the point where the file could already have been renamed.
    QueueFault("ApplyUpload", "status=500");
    Win32Test_AnswerMessageBox(IDOK, u"nicht eingecheckt werden");
    // Any result but S_OK will do here; what counts is the state of the file and the list
    // afterwards.
    EXPECT_NE(CmdCheckinOfflineFile(NULL, Offline(u"Refused.txt").c_str()), S_OK);
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/Refused.txt"), "refused\n");
    EXPECT_EQ(PlvOfflineFileList::Global().Find(u"Refused.txt", NULL, u"srv"), nullptr);
}

// With the form, the server's DocCheckin form runs for the new document and
// its property arrives with the upload; a cancelled form uploads nothing.
TEST_F(OfflineCheckinTest, ANewOfflineFileTakesTheFormsProperty)
{
    std::filesystem::create_directories(OfflineFolder);
    std::ofstream(OfflineFolder + "/Form.txt") << "with a form\n";
    std::ofstream(OfflineFolder + "/Later.txt") << "not yet\n";
    SetRunCheckinUI(0x10000);
    ShellTest_AnswerBrowse([](const BROWSEINFOW&, HWND) -> LPITEMIDLIST {
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(u"\\\\PLV@srv\\Home\\Projects", NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    // The script sets the property "status" to "review" and then closes the form with 2. The
    // second run further down closes with -1 and sets nothing, which the command reports as
    // E_ABORT.
    ASSERT_NO_FATAL_FAILURE(ServeForms({"DocCheckin.htm\tput ServiceRequest.RequestData.SourceItem.CustomProp \"status\" 1 "
                                        "\"review\"\tcall FormWindow.Close 2"}));
    EXPECT_EQ(CmdCheckinOfflineFile(NULL, Offline(u"Form.txt").c_str()), S_OK);
    EXPECT_EQ(PagesRun(), Lines{"PAGE DocCheckin.htm"});
    // The property is read back from the server's item, so it must have travelled with the
    // check-in; 12 is the length of "with a form\n".
    EXPECT_EQ(ItemValue("Form.txt", "(i['parent'], i['properties'].get('status'), [v['size'] for v in i['versions']])"),
              "[('" + Handle("Projects") + "', 'review', [12])]\n");
    std::string Linked = OfflineFolder + "/[" + Handle("Form.txt") + "@" + Handle("Projects") + "]Form.txt";
    EXPECT_EQ(PlvTest_ReadFile(Linked), "with a form\n");

    // An answer to the folder dialog serves one browse, so the second check-in needs its own.
    ShellTest_AnswerBrowse([](const BROWSEINFOW&, HWND) -> LPITEMIDLIST {
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(u"\\\\PLV@srv\\Home\\Projects", NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    ASSERT_NO_FATAL_FAILURE(ServeForms({"DocCheckin.htm\tcall FormWindow.Close -1"}));
    EXPECT_EQ(CmdCheckinOfflineFile(NULL, Offline(u"Later.txt").c_str()), E_ABORT);
    EXPECT_EQ(PagesRun(), Lines{"PAGE DocCheckin.htm"});
    // An empty list means that the server has no item of this name at all, not merely one without
    // a version.
    EXPECT_EQ(ItemValue("Later.txt", "i['kind']"), "[]\n");
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/Later.txt"), "not yet\n");
    EXPECT_EQ(PlvOfflineFileList::Global().Find(u"Later.txt", NULL, u"srv"), nullptr);
}

TEST_F(OfflineCheckinTest, TheShareItselfAsksFirstAndCancelDoesNothing)
{
    Win32Test_AnswerMessageBox(IDCANCEL, u"Dateien ohne Serververknüpfung sind ausgeschlossen");
    // Cancelling is not an error for the folder command: it returns 1, a success code, where the
    // single-file command gives E_ABORT. No progress dialog may have appeared, since the question
    // comes before the work.
    EXPECT_EQ(CmdCheckinOfflineFolder(NULL, u"\\\\PLV@srv\\Offline Files"), 1);
    EXPECT_TRUE(ShellTest_ProgressDialogs().empty());
}

}  // namespace
