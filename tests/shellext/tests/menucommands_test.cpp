// The menus' commands run in plvexplorer on the real drive: lock and
// unlock of files and folders, the check-in of new versions and documents,
// the collection made through the server's form, and the copy of an item's
// address.
#include "commanddrive.h"

namespace {

class MenuCommandsTest : public CommandDriveTest {
protected:
    // Who holds each document's lock on the server, in the names' order.
    std::string Holders(std::initializer_list<const char*> Names)
    {
        std::string Out;
        for (const char* Name : Names)
            Out += ItemValue(Name, "i.get('locked_by')");
        return Out;
    }
    Lines LockRun(const char* Item, const std::string& Boxes = "")
    {
        return Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                        {"select", "Plan.txt", "Notes.txt", "Sub"},
                        {"menu", "normal"},
                        {"invoke", "item", Item}},
                       Boxes);
    }
};

TEST_F(MenuCommandsTest, LockAndUnlockReachEveryFileOfTheSelectionAndItsFolders)
{
    LockRun("Sperren");
    EXPECT_EQ(Holders({"Plan.txt", "Notes.txt", "Draft.txt", "Final.txt"}),
              "['User-5']\n['User-5']\n['User-5']\n['User-5']\n");
    EXPECT_EQ(ShownBoxes(), "");
    LockRun("Entsperren");
    EXPECT_EQ(Holders({"Plan.txt", "Notes.txt", "Draft.txt", "Final.txt"}), "[None]\n[None]\n[None]\n[None]\n");
    EXPECT_EQ(ShownBoxes(), "");
}

// "Ja" to the skip question after the first refused lock passes over the
// next refusal without asking; the folder's files are still locked.
TEST_F(MenuCommandsTest, YesToTheSkipQuestionPassesOverTheRestsPermissionProblems)
{
    QueueFault("Lock", "unavailable=1");
    QueueFault("Lock", "unavailable=1");
    LockRun("Sperren", "YES Berechtigungsproblem\n");
    EXPECT_EQ(Holders({"Plan.txt", "Notes.txt", "Draft.txt", "Final.txt"}),
              "[None]\n[None]\n['User-5']\n['User-5']\n");
    std::string Shown = ShownBoxes();
    EXPECT_NE(Shown.find("übergehen"), std::string::npos) << Shown;
    EXPECT_EQ(Shown.find("übergehen"), Shown.rfind("übergehen")) << "asked once: " << Shown;
}

// Bob's lock is left to him: the box says so and the run goes on.
TEST_F(MenuCommandsTest, AFileLockedByAnotherUserIsReportedAndLeftAlone)
{
    Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
             {"select", "Kept.txt", "Notes.txt"},
             {"menu", "normal"},
             {"invoke", "item", "Sperren"}},
            "OK anderen Benutzer\n");
    EXPECT_EQ(Holders({"Kept.txt", "Notes.txt"}), "['User-6']\n['User-5']\n");
    EXPECT_NE(ShownBoxes().find("Die Datei wurde bereits durch einen anderen Benutzer gesperrt."), std::string::npos)
        << ShownBoxes();
}

// The check-in form (the classic dialog the web library falls back to)
// takes the comment and the local file, which the shell copies onto the
// drive's document: a new version of its bytes, and the property file
// written for the driver is gone afterwards. (The mount's front opens every
// file shared, so the driver stores the copy from its work file and never
// reads the property file here.)
TEST_F(MenuCommandsTest, ANewVersionThroughTheFormIsCopiedOntoTheDocument)
{
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvClient\\Settings", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD Zero = 0;
    RegSetValueExW(Key, u"UseHtmlVersionCheckin", 0, REG_DWORD, (const BYTE*)&Zero, sizeof Zero);
    RegCloseKey(Key);
    std::string User = getpwuid(getuid())->pw_name;
    std::ofstream(Root() + "/C/Users/" + User + "/Plan.txt") << "Plan v2 with more lines\n";
    std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\nfixed the survey\nC:\\Users\\" << User << "\\Plan.txt\n";
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
                            {"select", "Plan.txt"},
                            {"menu", "normal"},
                            {"invoke", "item", "Neue Version einchecken"}});
    EXPECT_EQ(ShownBoxes(), "") << ::testing::PrintToString(Record);
    EXPECT_EQ(ItemValue("Plan.txt", "[v['size'] for v in i['versions']]"), "[[8, 24]]\n");
    int Status;
    EXPECT_EQ(PlvTest_RunProgram({"/usr/bin/find", LocalTemp + "/LVDrive", "-name", "*.props*"}, &Status), "");
    // Cancelled in the form: nothing is copied.
    std::ofstream(LocalTemp + "/LvCheckin.answer") << "0\n";
    Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
             {"select", "Plan.txt"},
             {"menu", "normal"},
             {"invoke", "item", "Neue Version einchecken"}});
    EXPECT_EQ(ItemValue("Plan.txt", "len(i['versions'])"), "[2]\n");
}

// With the legacy setting the small dialog takes the file and the comment
// and uploads the version through the item itself.
TEST_F(MenuCommandsTest, TheLegacyDialogUploadsTheVersionWithItsComment)
{
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD One = 1;
    RegSetValueExW(Key, u"LegacyVersionBrowseAndCheckin", 0, REG_DWORD, (const BYTE*)&One, sizeof One);
    RegCloseKey(Key);
    std::string User = getpwuid(getuid())->pw_name;
    std::ofstream(Root() + "/C/Users/" + User + "/Plan.txt") << "Plan v2\n";
    Explore({{"open", "\\\\PLV@srv\\Home\\Projects"},
             {"select", "Plan.txt"},
             {"menu", "normal"},
             {"invoke", "item", "Neue Version einchecken"}},
            "", "Dokumentversion einchecken\ttype 401 C:\\Users\\" + User + "\\Plan.txt\ttype 403 fixed the survey\tpress 1\n");
    EXPECT_EQ(ItemValue("Plan.txt", "len(i['versions'])"), "[2]\n");
    EXPECT_EQ(ItemValue("Plan.txt", "i['versions'][-1].get('comment')"), "['fixed the survey']\n");
}

// A local file dropped onto a drive document becomes its new version; a
// file of another type is asked about first, and two files are refused.
TEST_F(MenuCommandsTest, AVersionDropAsksAboutAnotherTypeAndChecksInTheFile)
{
    HKEY Key;
    // The installer's option that registers the drop handler for the types.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, PlvShextOptionsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD On = 1;
    RegSetValueExW(Key, u"DragdropExtensionForVersionCheckin", 0, REG_DWORD, (const BYTE*)&On, sizeof On);
    RegCloseKey(Key);
    int Registered = -1;
    std::string Out = PlvTest_RunProgram({PLV_REGSVR, "PLVSHEXT.DLL"}, &Registered, {}, -1, -1, true);
    ASSERT_EQ(Registered, 0) << Out;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.txt", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    RegSetValueExW(Key, u"", 0, REG_SZ, (const BYTE*)u"txtfile", sizeof u"txtfile");
    RegCloseKey(Key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvClient\\Settings", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD Zero = 0;
    RegSetValueExW(Key, u"UseHtmlVersionCheckin", 0, REG_DWORD, (const BYTE*)&Zero, sizeof Zero);
    RegCloseKey(Key);
    std::string User = getpwuid(getuid())->pw_name;
    std::string Local = "C:\\Users\\" + User + "\\";
    std::ofstream(Root() + "/C/Users/" + User + "/Plan.docx") << "other type\n";
    std::ofstream(Root() + "/C/Users/" + User + "/Plan.txt") << "dropped version\n";
    std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\ndropped\n";
    // A document named below the server's share is no target; through the
    // drive letter of the share it is.
    Lines Dropped = Explore({{"open", "\\\\PLV@srv\\Home\\Projects"}, {"drop", "Plan.txt", Local + "Plan.docx"}});
    EXPECT_EQ(Starting(Dropped, "Load\t").size(), 1u);
    EXPECT_NE(Starting(Dropped, "Load\t").front().find("\t0x80004001"), std::string::npos)
        << ::testing::PrintToString(Dropped);
    ASSERT_NO_FATAL_FAILURE(ConnectDriveLetter());
    Dropped = Explore({{"open", "Q:\\Projects"}, {"drop", "Plan.txt", Local + "Plan.docx"}},
                      "NO Dateityp der Quelldatei\n");
    EXPECT_NE(ShownBoxes().find("Quelldatei: " + Local + "Plan.docx"), std::string::npos) << ShownBoxes() << ::testing::PrintToString(Dropped);
    Explore({{"open", "Q:\\Projects"}, {"drop", "Plan.txt", Local + "Plan.docx", Local + "Plan.txt"}},
            "OK Mehrfachauswahl\n");
    EXPECT_NE(ShownBoxes().find("Mehrfachauswahl"), std::string::npos) << ShownBoxes();
    EXPECT_EQ(ItemValue("Plan.txt", "len(i['versions'])"), "[1]\n");
    Lines Record = Explore({{"open", "Q:\\Projects"}, {"drop", "Plan.txt", Local + "Plan.txt"}});
    EXPECT_EQ(ShownBoxes(), "") << ::testing::PrintToString(Record);
    EXPECT_EQ(ItemValue("Plan.txt", "[(v['size'], v.get('comment')) for v in i['versions']]"),
              "[[(8, ''), (16, 'dropped')]]\n");
}

// "Sammlung erstellen" on Projects: the server's form names the new
// collection, which the server then holds below Projects; a cancelled form
// makes none.
TEST_F(MenuCommandsTest, ACollectionIsMadeThroughTheServersForm)
{
    const Lines Invoke = {"invoke", "item", "Sammlung erstellen"};
    ASSERT_NO_FATAL_FAILURE(ServeForms({"NewObjectCollection.htm\tput ServiceRequest.RequestData.SourceItem.Title "
                                        "\"Reports\"\tcall FormWindow.Close 2"}));
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home"}, {"select", "Projects"}, {"menu", "normal"}, Invoke});
    EXPECT_EQ(PagesRun(), Lines{"PAGE NewObjectCollection.htm"}) << ::testing::PrintToString(Record);
    EXPECT_EQ(ItemValue("Reports", "(i['kind'], i['parent'])"), "[('Collection', 'Collection-10')]\n");
    EXPECT_EQ(ShownBoxes(), "");
    ASSERT_NO_FATAL_FAILURE(ServeForms({"NewObjectCollection.htm\tput ServiceRequest.RequestData.SourceItem.Title "
                                        "\"Later\"\tcall FormWindow.Close -1"}));
    Explore({{"open", "\\\\PLV@srv\\Home"}, {"select", "Projects"}, {"menu", "normal"}, Invoke});
    EXPECT_EQ(PagesRun(), Lines{"PAGE NewObjectCollection.htm"});
    EXPECT_EQ(ItemValue("Later", "i['kind']"), "[]\n");
}

// "Dokument(e) einchecken" on Projects: the files the form names are copied
// into the folder; a new one becomes a document, one whose name is there
// asks 534 first: "Nein" copies nothing, "Ja" runs the version dialog and
// makes the new version.
TEST_F(MenuCommandsTest, DocumentsAreCheckedInThroughTheAddFileForm)
{
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvClient\\Settings", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD Zero = 0;
    RegSetValueExW(Key, u"UseHtmlVersionCheckin", 0, REG_DWORD, (const BYTE*)&Zero, sizeof Zero);
    RegCloseKey(Key);
    std::filesystem::create_directories(Root() + "/C/Drops");
    std::ofstream(Root() + "/C/Drops/New.txt") << "new bytes\n";
    std::ofstream(Root() + "/C/Drops/Plan.txt") << "Plan from the drops\n";
    const std::vector<Lines> Script = {{"open", "\\\\PLV@srv\\Home"}, {"select", "Projects"}, {"menu", "normal"},
                                       {"invoke", "item", "Dokument(e) einchecken"}};
    auto Form = [](const char* File) {
        return "AddFile.htm\tput ServiceRequest.RequestData.SourceItem.Name \"C:\\Drops\\" + std::string(File) +
               "\"\tcall FormWindow.Close 2";
    };
    ASSERT_NO_FATAL_FAILURE(ServeForms({Form("New.txt")}));
    Lines Record = Explore(Script);
    EXPECT_EQ(PagesRun(), Lines{"PAGE AddFile.htm"}) << ::testing::PrintToString(Record);
    EXPECT_EQ(ServerItem("Projects/New.txt", "1\nnew bytes\n"), "1\nnew bytes\n");
    EXPECT_EQ(ShownBoxes(), "");

    ASSERT_NO_FATAL_FAILURE(ServeForms({Form("Plan.txt")}));
    Explore(Script, "NO bereits vorhanden\n");
    EXPECT_NE(ShownBoxes().find("1 Datei(en) ist/sind auf dem Server bereits vorhanden"), std::string::npos)
        << ShownBoxes();
    EXPECT_EQ(ItemValue("Plan.txt", "len(i['versions'])"), "[1]\n");

    ASSERT_NO_FATAL_FAILURE(ServeForms({Form("Plan.txt")}));
    std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\nfrom the drops\n";
    Explore(Script, "YES bereits vorhanden\n");
    EXPECT_NE(PlvTest_ReadFile(LocalTemp + "/LvCheckin.log").find("item=3-20"), std::string::npos);
    EXPECT_EQ(ServerItem("Projects/Plan.txt", "2\nPlan from the drops\n"), "2\nPlan from the drops\n");
    int Status;
    EXPECT_EQ(PlvTest_RunProgram({"/usr/bin/find", LocalTemp + "/LVDrive", "-name", "*.props*"}, &Status), "");
}

// The names the drive lists in the share's web check-out folder.
std::vector<std::u16string> WebCheckouts()
{
    std::vector<std::u16string> Names;
    WIN32_FIND_DATAW Entry;
    HANDLE Find = FindFirstFileW(u"\\\\PLV@srv\\Home\\(Web-Auschecken)\\*", &Entry);
    if (Find == INVALID_HANDLE_VALUE)
        return Names;
    do {
        std::u16string Name = Entry.cFileName;
        if (Name != u"." && Name != u"..")
            Names.push_back(Name);
    } while (FindNextFileW(Find, &Entry));
    FindClose(Find);
    return Names;
}

// The drive with its web check-out folder shown.
class WebCheckoutsTest : public MenuCommandsTest {
protected:
    void SetParameters() override
    {
        MenuCommandsTest::SetParameters();
        SetParameter(u"WebCheckoutsFolder", 1);
    }
};

// A document opened through the web check-out folder is listed there until
// "Auschecken rückgängig machen" on the folder is confirmed with "Ja".
TEST_F(WebCheckoutsTest, UndoingTheWebCheckOutsEmptiesTheirFolder)
{
    HANDLE File = CreateFileW(u"\\\\PLV@srv\\Home\\(Web-Auschecken)\\Document-21\\Notes.txt", GENERIC_READ,
                              FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    char Bytes[16] = {};
    DWORD Read = 0;
    EXPECT_TRUE(ReadFile(File, Bytes, sizeof Bytes, &Read, NULL));
    CloseHandle(File);
    EXPECT_EQ(std::string(Bytes, Read), "notes\n");
    std::vector<std::u16string> Listed = WebCheckouts();
    ASSERT_EQ(Listed.size(), 1u);
    const std::vector<Lines> Script = {{"open", "\\\\PLV@srv\\Home"}, {"select", "(Web-Auschecken)"}, {"menu", "normal"},
                                       {"invoke", "item", "Auschecken rückgängig machen"}};
    Explore(Script, "NO Auscheckvorgänge\n");
    EXPECT_NE(ShownBoxes().find("Wirklich alle Auscheckvorgänge rückgängig machen?"), std::string::npos)
        << ShownBoxes();
    EXPECT_EQ(WebCheckouts(), Listed);
    Lines Record = Explore(Script, "YES Auscheckvorgänge\n");
    EXPECT_EQ(WebCheckouts(), std::vector<std::u16string>{}) << ::testing::PrintToString(Record);
}

}  // namespace
