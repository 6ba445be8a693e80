// The menu of a right-button drop in plvexplorer: both copies on a folder
// of the drive (quick copy greyed for a single file, missing with fewer
// than two workers), none on a local folder or in the offline library; the
// copy with the check-in form through the server's bulk form, the host
// living on until the copy's thread ended.
#include "commanddrive.h"
#include "testing/uishot.h"

#include <filesystem>

namespace {

class DropMenuTest : public CommandDriveTest {
protected:
    // plvexplorer copies as Explorer does: the driver streams the new files
    // it copies in, and the uploader reads their side files.
    void SetParameters() override { SetTextParameter(u"ListSeqwriteApps", u"plvexplorer"); }
    // The installer's choice that registers the folder drop menu.
    void SetUp() override
    {
        CommandDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        HKEY Options;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, PlvShextOptionsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Options, NULL),
            ERROR_SUCCESS);
        DWORD One = 1;
        RegSetValueExW(Options, u"DragdropExtensionForBulkCheckin", 0, REG_DWORD, (const BYTE*)&One, sizeof One);
        RegCloseKey(Options);
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PLVSHEXT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
};

// The items the drop added, as "text state", "|" between them.
std::string DropMenuOf(const CommandLines& Record)
{
    std::string Out;
    for (const std::string& Line : Record) {
        if (Line.rfind("item\t", 0) != 0)
            continue;
        std::string Text = CommandField(Line, 2), State = CommandField(Line, 3);
        Out += (Out.empty() ? "" : "|") + (Text.empty() ? std::string("-") : Text + (State == "-" ? "" : " " + State));
    }
    return Out;
}

TEST_F(DropMenuTest, TheCopiesAreOfferedOnFoldersOfTheDriveOnly)
{
    std::filesystem::create_directories(Root() + "/C/Drops/Folder");
    std::filesystem::create_directories(Root() + "/C/Local");
    for (const char* Name : {"one.txt", "two.txt", "Folder/in.txt"})
        std::ofstream(Root() + "/C/Drops/" + Name) << Name;
    const std::string Both = "Mit Eincheckformular kopieren|Schnellkopie";
    const struct {
        const char* Folder;
        const char* Target;
        std::vector<std::string> Files;
        std::string Menu;
    } Cases[] = {
        {"\\\\PLV@srv\\Home", "Projects", {"C:\\Drops\\one.txt"}, "Mit Eincheckformular kopieren|Schnellkopie grayed"},
        {"\\\\PLV@srv\\Home", "Projects", {"C:\\Drops\\one.txt", "C:\\Drops\\two.txt"}, Both},
        {"\\\\PLV@srv\\Home\\Projects", ".", {"C:\\Drops\\Folder"}, Both},
        {"\\\\PLV@srv\\Offline Files", ".", {"C:\\Drops\\one.txt", "C:\\Drops\\two.txt"}, ""},
        {"C:\\", "Local", {"C:\\Drops\\one.txt", "C:\\Drops\\two.txt"}, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Folder) + " " + C.Target + " " + C.Files.front());
        Lines Step = {"dropmenu", C.Target};
        Step.insert(Step.end(), C.Files.begin(), C.Files.end());
        Lines Record = Explore({{"open", C.Folder}, Step});
        EXPECT_EQ(DropMenuOf(Record), C.Menu);
    }
    // With fewer than two workers there is no quick copy.
    HKEY Transport;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\NetworkTransport", 0,
                              NULL, 0, KEY_ALL_ACCESS, NULL, &Transport, NULL),
              ERROR_SUCCESS);
    DWORD One = 1;
    RegSetValueExW(Transport, u"MaxHighspeedThreads", 0, REG_DWORD, (const BYTE*)&One, sizeof One);
    RegCloseKey(Transport);
    EXPECT_EQ(DropMenuOf(Explore({{"open", "\\\\PLV@srv\\Home"},
                                  {"dropmenu", "Projects", "C:\\Drops\\one.txt", "C:\\Drops\\two.txt"}})),
              "Mit Eincheckformular kopieren");
}

// Three new local files: the bulk form runs once for the three, its script
// gives each a status, and the server holds three documents with their
// bytes and that status; no side file is left.
TEST_F(DropMenuTest, NewFilesAreCopiedThroughTheBulkForm)
{
    std::filesystem::create_directories(Root() + "/C/Drops");
    const std::string Status = "put ServiceRequest.RequestData.SourceItems.nextItem.CustomProp \"status\" 1 \"review\"";
    ASSERT_NO_FATAL_FAILURE(ServeForms(
        {"BulkCheckin.htm\tcall ServiceRequest.RequestData.SourceItems.reset\t" + Status + "\t" + Status + "\t" + Status +
         "\tcall FormWindow.Close 2"}));
    const char* Names[] = {"One.txt", "Two.txt", "Three.txt"};
    Lines Step = {"dropmenu", "Projects"};
    for (const char* Name : Names) {
        std::ofstream(Root() + "/C/Drops/" + Name) << Name << " bytes\n";
        Step.push_back(std::string("C:\\Drops\\") + Name);
    }
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home"}, Step, {"invoke", "item", "Mit Eincheckformular kopieren"}});
    EXPECT_EQ(Starting(Record, "threads"), Lines{"threads\tended"});
    EXPECT_EQ(PagesRun(), Lines{"PAGE BulkCheckin.htm"});
    for (const char* Name : Names) {
        SCOPED_TRACE(Name);
        std::string Bytes = std::string(Name) + " bytes\n";
        EXPECT_EQ(ServerItem(std::string("Projects/") + Name, "1\n" + Bytes), "1\n" + Bytes);
        EXPECT_EQ(ItemValue(Name, "i['properties'].get('status')"), "['review']\n");
    }
    EXPECT_EQ(ShownBoxes(), "");
    int Found;
    EXPECT_EQ(PlvTest_RunProgram({"/usr/bin/find", LocalTemp, "-name", "*.props*"}, &Found), "");
}

// The drop menu as a person sees it: both items with their pictures and
// underlined mnemonics, clean under tools/uishot --lint.
TEST_F(DropMenuTest, TheDropMenusPictureShowsItsItemsWithTheirBitmaps)
{
    std::filesystem::create_directories(Root() + "/C/Drops");
    for (const char* Name : {"one.txt", "two.txt"})
        std::ofstream(Root() + "/C/Drops/" + Name) << Name;
    std::string File = Root() + "/dropmenu.html";
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home"},
                            {"dropmenu", "Projects", "C:\\Drops\\one.txt", "C:\\Drops\\two.txt"},
                            {"menushot", File}});
    EXPECT_EQ(Starting(Record, "menushot\t"), Lines{"menushot\t" + File + "\twritten"})
        << ::testing::PrintToString(Record);
    int Status = 0;
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);
    std::ifstream In(File);
    std::string Page((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(Page.find("Mit Eincheck<u>f</u>ormular kopieren"), std::string::npos);
    EXPECT_NE(Page.find("<u>S</u>chnellkopie"), std::string::npos);
    size_t Pictures = 0;
    for (size_t At = Page.find("data:image/bmp;base64,"); At != std::string::npos;
         At = Page.find("data:image/bmp;base64,", At + 1))
        Pictures++;
    EXPECT_EQ(Pictures, 2u);
}

// The quick copy from the menu: the host lives on until its workers' job
// ended, and the server holds both files.
TEST_F(DropMenuTest, TheQuickCopyFromTheMenuReachesTheServer)
{
    std::filesystem::create_directories(Root() + "/C/Drops");
    std::ofstream(Root() + "/C/Drops/Quick1.txt") << "first quick\n";
    std::ofstream(Root() + "/C/Drops/Quick2.txt") << "second quick\n";
    Lines Record = Explore({{"open", "\\\\PLV@srv\\Home"},
                            {"dropmenu", "Projects", "C:\\Drops\\Quick1.txt", "C:\\Drops\\Quick2.txt"},
                            {"invoke", "item", "Schnellkopie"}});
    EXPECT_EQ(Starting(Record, "threads"), Lines{"threads\tended"});
    EXPECT_EQ(ServerItem("Projects/Quick1.txt", "1\nfirst quick\n"), "1\nfirst quick\n");
    EXPECT_EQ(ServerItem("Projects/Quick2.txt", "1\nsecond quick\n"), "1\nsecond quick\n");
    EXPECT_EQ(ShownBoxes(), "");
}

}  // namespace
