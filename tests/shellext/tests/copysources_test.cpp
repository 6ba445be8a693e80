// Local trees copied into a drive folder, looked at before the copy: which
// files are new there and which replace a server file (with the first of
// each as an item), and a dropped folder whose files replace documents
// checked in as their new versions through the version dialog.
#include "commanddrive.h"

#include "shellext/dropmenu.h"
#include "shellext/filecollection.h"
#include "shellext/formcopy.h"

#include "support/bstring.h"

#include "confkit.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include <filesystem>

namespace {

class CopySourcesTest : public CommandDriveTest {
protected:
    // This process copies as Explorer does: the driver streams the copies of
    // the applications listed for sequential writes.
    void SetParameters() override { SetTextParameter(u"ListSeqwriteApps", u"e2e_copysources_test"); }
    void SetUp() override
    {
        CommandDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(UseClassicVersionDialog());
    }
    // A drop of the local path onto Projects, the version dialog's double
    // answering with the comment.
    LvComPtr<PLvFolderDropMenuImpl> DropOnProjects(const char16_t* Dropped, const std::string& Comment)
    {
        LvComPtr<PLvFolderDropMenuImpl> Menu;
        Menu.Attach(new PLvFolderDropMenuImpl);
        Menu->targetFolder.Assign(u"\\\\PLV@srv\\Home\\Projects");
        Menu->droppedItems.push_back(Dropped);
        std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\n" << Comment << "\n";
        return Menu;
    }
    // The local files (paths below C:\Drops, '/' between folders).
    void Files(const std::vector<std::pair<std::string, std::string>>& Tree)
    {
        for (const auto& [Path, Content] : Tree) {
            std::filesystem::path Local = Root() + "/C/Drops/" + Path;
            std::filesystem::create_directories(Local.parent_path());
            std::ofstream(Local) << Content;
        }
    }
    static std::u16string NameOf(IItemObj* Item)
    {
        LvBstr Value;
        Item->get_Name(Value.Put());
        return Value.Get() != NULL ? Value.Get() : u"";
    }
    static std::u16string HandleOf(IItemObj* Item)
    {
        LvBstr Value;
        Item->get_Handle(Value.Put());
        return Value.Get() != NULL ? Value.Get() : u"";
    }
};

TEST_F(CopySourcesTest, TheWalkTellsNewFilesFromThoseThatReplaceServerFiles)
{
    Files({{"Sub/Deep/More.txt", "more\n"}, {"Sub/New.txt", "new\n"}, {"Sub/Draft.txt", "draft v2\n"},
           {"Fresh/A.txt", "a\n"}, {"Fresh/Deep/B.txt", "b\n"}, {"Fresh/Deep/Deeper/C.txt", "c\n"}});
    const struct {
        const char16_t *source, *target;
        HRESULT result;
        LONG newFiles, existingFiles;
    } Cases[] = {
        // Draft.txt is on the server: the walk ends once both kinds are met.
        {u"C:\\Drops\\Sub", u"\\\\PLV@srv\\Home\\Projects\\Sub", S_OK, 1, 1},
        // A tree of new files only is walked whole.
        {u"C:\\Drops\\Fresh", u"\\\\PLV@srv\\Home\\Projects\\Fresh", 1, 3, 0},
        // Without a target every file counts as new.
        {u"C:\\Drops\\Sub", u"", 1, 3, 0},
        // A folder that cannot be listed.
        {u"C:\\Drops\\Missing", u"\\\\PLV@srv\\Home\\Projects", 1, 0, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.source, Case.source + std::char_traits<char16_t>::length(Case.source)));
        CopySourceWalk Walk;
        Walk.sourceRoot = Case.source;
        Walk.targetRoot = Case.target;
        EXPECT_EQ(ClassifyCopySources(Walk, u""), Case.result);
        EXPECT_EQ(Walk.newFiles, Case.newFiles);
        EXPECT_EQ(Walk.existingFiles, Case.existingFiles);
        EXPECT_EQ(!!Walk.firstNew, Case.newFiles != 0);
        EXPECT_EQ(!!Walk.firstExisting, Case.existingFiles != 0);
        if (Walk.firstNew) {
            LONG Type = 0;
            Walk.firstNew->get_TypeNum(&Type);
            EXPECT_EQ(Type, 3);
            std::u16string Name = NameOf(Walk.firstNew.Get());
            EXPECT_EQ(Name.rfind(Case.target, 0), 0u);
            EXPECT_EQ(Name.size() > std::u16string(Case.target).size(), *Case.target != 0);
        }
    }
    CopySourceWalk Walk;
    Walk.sourceRoot = u"C:\\Drops\\Sub";
    Walk.targetRoot = u"\\\\PLV@srv\\Home\\Projects\\Sub";
    ClassifyCopySources(Walk, u"");
    ASSERT_TRUE(Walk.firstExisting);
    EXPECT_EQ(NameOf(Walk.firstExisting.Get()), u"\\\\PLV@srv\\Home\\Projects\\Sub\\Draft.txt");
    EXPECT_EQ(HandleOf(Walk.firstExisting.Get()), u"File-24");
}

TEST_F(CopySourcesTest, ADroppedFolderOfReplacingFilesChecksThemInAsVersions)
{
    Files({{"Sub/Draft.txt", "draft v2\n"}, {"Sub/Final.txt", "final v2\n"}});
    LvComPtr<PLvFolderDropMenuImpl> Menu = DropOnProjects(u"C:\\Drops\\Sub", "folder pass");
    Win32Test_AnswerMessageBox(IDOK, u"Sub\n\nSoll es ersetzt werden?");
    Win32Test_AnswerMessageBox(IDOK, u"Only the first file will be shown.");
    ASSERT_EQ(CopyWithCheckinForm(*Menu.Get()), S_OK);
    EXPECT_EQ(Menu->checkinMode, 6u);
    // The dialog was shown the first replacing file.
    EXPECT_NE(PlvTest_ReadFile(LocalTemp + "/LvCheckin.log").find("item=3-2"), std::string::npos);
    EXPECT_EQ(ServerItem("Projects/Sub/Draft.txt", "2\ndraft v2\n"), "2\ndraft v2\n");
    EXPECT_EQ(ServerItem("Projects/Sub/Final.txt", "2\nfinal v2\n"), "2\nfinal v2\n");
    int Status;
    EXPECT_EQ(PlvTest_RunProgram({"/usr/bin/find", LocalTemp, "-name", "*.props*"}, &Status), "");
}

// The configuration object's shared word: bit 0 is set and the other bits
// are kept.
TEST_F(CopySourcesTest, TheSharedOptionWordKeepsItsBitsWhenBitZeroIsSet)
{
    LvComPtr<ILvKvtConfigObject> Config;
    ASSERT_EQ(CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                               Config.PutVoid()),
              S_OK);
    ASSERT_EQ(Config->SetOstraGlobalFlags(0x120), S_OK);
    EXPECT_EQ(ReadOstraGlobalFlags(), 0x120u);
    SetOstraGlobalFlagsBit0();
    EXPECT_EQ(ReadOstraGlobalFlags(), 0x121u);
}

// A dropped file that replaces a document is copied onto it by the shell:
// the drive streams the copy and applies the property file the version
// dialog's answers went into, so the new version carries the comment.
TEST_F(CopySourcesTest, TheVersionCommentReachesTheServerWithTheCopy)
{
    Files({{"Plan.txt", "Plan v2\n"}});
    LvComPtr<PLvFolderDropMenuImpl> Menu = DropOnProjects(u"C:\\Drops\\Plan.txt", "new survey");
    Win32Test_AnswerMessageBox(IDOK, u"Plan.txt\n\nSoll es ersetzt werden?");
    ASSERT_EQ(CopyWithCheckinForm(*Menu.Get()), S_OK);
    EXPECT_EQ(Menu->checkinMode, 3u);
    EXPECT_EQ(ServerItem("Projects/Plan.txt", "2\nPlan v2\n"), "2\nPlan v2\n");
    EXPECT_EQ(ItemValue("Plan.txt", "[(v['comment'], v['size']) for v in i['versions']]"),
              "[[('', 8), ('new survey', 8)]]\n");
    int Status;
    EXPECT_EQ(PlvTest_RunProgram({"/usr/bin/find", LocalTemp, "-name", "*.props*"}, &Status), "");
}

}  // namespace
