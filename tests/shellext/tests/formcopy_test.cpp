// The drop menu's copy with the check-in form on the real drive: a file
// that replaces a server document becomes its new version through the
// version dialog, the side files are gone afterwards, and a cancelled
// question copies nothing.
#include "commanddrive.h"

#include "shellext/dropmenu.h"
#include "shellext/checkinforms.h"
#include "shellext/formcopy.h"
#include "shellext/serverresolve.h"

#include "support/variantholder.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include <filesystem>

namespace {

class FormCopyTest : public CommandDriveTest {
protected:
    void SetUp() override
    {
        CommandDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(UseClassicVersionDialog());
        std::filesystem::create_directories(Root() + "/C/Drops");
        Menu.Attach(new PLvFolderDropMenuImpl);
        Menu->targetFolder.Assign(u"\\\\PLV@srv\\Home\\Projects");
    }
    void Drop(const std::string& Name, const std::string& Content)
    {
        std::ofstream(Root() + "/C/Drops/" + Name) << Content;
        Menu->droppedItems.push_back(u"C:\\Drops\\" + std::u16string(Name.begin(), Name.end()));
    }
    std::string SideFiles()
    {
        int Status;
        return PlvTest_RunProgram({"/usr/bin/find", LocalTemp, "-name", "*.props*"}, &Status);
    }
    LvComPtr<PLvFolderDropMenuImpl> Menu;
};

TEST_F(FormCopyTest, AFileOfAnExistingNameBecomesANewVersionThroughTheVersionDialog)
{
    Drop("Plan.txt", "Plan v2\n");
    std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\nnew survey\n";
    Win32Test_AnswerMessageBox(IDOK, u"Plan.txt\n\nSoll es ersetzt werden?");
    ASSERT_EQ(CopyWithCheckinForm(*Menu.Get()), S_OK);
    EXPECT_EQ(Menu->checkinMode, 3u);
    EXPECT_EQ(ServerItem("Projects/Plan.txt", "2\nPlan v2\n"), "2\nPlan v2\n");
    // The version dialog ran for the server document. (This process is not
    // listed for sequential writes, so the copy is stored from its work file
    // without the comment's side file; CopySourcesTest streams it.)
    EXPECT_NE(PlvTest_ReadFile(LocalTemp + "/LvCheckin.log").find("item=3-20"), std::string::npos);
    EXPECT_EQ(SideFiles(), "");
}

TEST_F(FormCopyTest, ACancelledQuestionCopiesNothing)
{
    Drop("Plan.txt", "Plan v2\n");
    Drop("Notes.txt", "notes v2\n");
    // Two clashes: the question counts the further one; then the question
    // of the one dialog is cancelled.
    Win32Test_AnswerMessageBox(IDOK, u"Der Zielordner enthält 1 weitere Objekte");
    Win32Test_AnswerMessageBox(IDCANCEL, u"The same comments will be applied to all of the replaced files.");
    EXPECT_EQ(CopyWithCheckinForm(*Menu.Get()), E_ABORT);
    EXPECT_EQ(Menu->checkinMode, 4u);
    EXPECT_EQ(ItemValue("Plan.txt", "len(i['versions'])"), "[1]\n");
    EXPECT_EQ(ItemValue("Notes.txt", "len(i['versions'])"), "[1]\n");
    // The replace question itself cancelled.
    LvComPtr<PLvFolderDropMenuImpl> Again;
    Again.Attach(new PLvFolderDropMenuImpl);
    Again->targetFolder.Assign(u"\\\\PLV@srv\\Home\\Projects");
    Again->droppedItems = Menu->droppedItems;
    Win32Test_AnswerMessageBox(IDCANCEL, u"Soll es ersetzt werden?");
    EXPECT_EQ(CopyWithCheckinForm(*Again.Get()), E_ABORT);
    EXPECT_EQ(ItemValue("Plan.txt", "len(i['versions'])"), "[1]\n");
    EXPECT_EQ(SideFiles(), "");
}

// The bulk form's answers come back onto the items it was given, and its
// close decides how the copy goes on.
TEST_F(FormCopyTest, TheBulkFormsAnswersAndCloseReachTheCaller)
{
    LvComPtr<IServer> Server;
    ASSERT_EQ(OpenServerStoreEntry(u"\\\\PLV@srv\\Home\\Projects", FALSE, Server.Put()), S_OK);
    LvComPtr<IItemObj> Folder;
    ASSERT_EQ(ResolveServerObject(TRUE, u"\\\\PLV@srv\\Home\\Projects", Folder.Put()), S_OK);
    const std::string Status = "put ServiceRequest.RequestData.SourceItems.nextItem.CustomProp \"status\" 1 \"review\"";
    const struct {
        const char* Close;
        HRESULT Result;
        bool Answered;
        const char* Box;
    } Cases[] = {
        {"2", S_OK, true, nullptr},
        {"-1", E_ABORT, false, nullptr},
        {"3", S_FALSE, false, nullptr},
        {"7", E_FAIL, false, "Statuscode: 7"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Close);
        ASSERT_NO_FATAL_FAILURE(ServeForms({"BulkCheckin.htm\tcall ServiceRequest.RequestData.SourceItems.reset\t" +
                                            Status + "\t" + Status + "\tcall FormWindow.Close " + C.Close}));
        if (C.Box != nullptr)
            Win32Test_AnswerMessageBox(IDOK, std::u16string(C.Box, C.Box + strlen(C.Box)).c_str());
        std::vector<LvComPtr<IItemObj>> Items;
        for (const char16_t* Name : {u"C:\\Drops\\One.txt", u"C:\\Drops\\Two.txt"}) {
            LvComPtr<IItemObj> Item;
            ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
            LONG Map = 0;
            Server->get_InstanceId(&Map);
            Item->put_LVServerMapId(Map);
            Item->put_TypeNum(3);
            LvBstr Text(Name);
            Item->put_Name(Text.Get());
            Items.push_back(Item);
        }
        EXPECT_EQ(BulkCheckinWithForm(*Menu.Get(), Items, Folder.Get(), Server.Get(), FALSE), C.Result);
        EXPECT_EQ(PagesRun(), Lines{"PAGE BulkCheckin.htm"});
        if (!C.Answered)
            continue;
        for (const LvComPtr<IItemObj>& Item : Items) {
            LvBstr Name(u"status");
            LvVariant Value;
            ASSERT_EQ(Item->get_CustomProp(Name.Get(), 1, Value.Put()), S_OK);
            ASSERT_EQ(Value.Get()->vt, VT_BSTR);
            EXPECT_EQ(std::u16string(Value.Get()->bstrVal), u"review");
        }
    }
}

// New and replacing files in one drop: the two-dialogs question, then the
// bulk form for the new file and the version dialog for the replaced one;
// the server holds the new document and the new version.
TEST_F(FormCopyTest, NewAndReplacingFilesRunBothDialogs)
{
    ASSERT_NO_FATAL_FAILURE(ServeForms({"BulkCheckin.htm\tcall FormWindow.Close 2"}));
    Drop("Fresh.txt", "fresh\n");
    Drop("Plan.txt", "Plan v2\n");
    std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\nmixed drop\n";
    Win32Test_AnswerMessageBox(IDOK, u"Plan.txt\n\nSoll es ersetzt werden?");
    Win32Test_AnswerMessageBox(IDOK, u"two check-in dialogs will be run");
    ASSERT_EQ(CopyWithCheckinForm(*Menu.Get()), S_OK);
    EXPECT_EQ(Menu->checkinMode, 2u);
    EXPECT_EQ(PagesRun(), Lines{"PAGE BulkCheckin.htm"});
    EXPECT_NE(PlvTest_ReadFile(LocalTemp + "/LvCheckin.log").find("item=3-20"), std::string::npos);
    EXPECT_EQ(ServerItem("Projects/Fresh.txt", "1\nfresh\n"), "1\nfresh\n");
    EXPECT_EQ(ServerItem("Projects/Plan.txt", "2\nPlan v2\n"), "2\nPlan v2\n");
    EXPECT_EQ(SideFiles(), "");
}

// A dropped folder that exists on the server: its new files take the bulk
// form once, on the first of them, whose answers become the file defaults
// (mode 5); with a file that replaces one of the folder's too, the version
// dialog follows for the first of those (mode 7). The server holds the
// folder's files afterwards.
TEST_F(FormCopyTest, ADroppedExistingFolderTakesTheFormOnItsFirstFiles)
{
    const struct {
        std::vector<std::string> Files;
        DWORD Mode;
        bool VersionDialog;
    } Cases[] = {
        {{"Extra.txt"}, 5, false},
        {{"Other.txt", "Draft.txt"}, 7, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Mode);
        std::filesystem::remove_all(Root() + "/C/Drops/Sub");
        std::filesystem::create_directories(Root() + "/C/Drops/Sub");
        for (const std::string& Name : C.Files)
            std::ofstream(Root() + "/C/Drops/Sub/" + Name) << Name << " dropped\n";
        LvComPtr<PLvFolderDropMenuImpl> Drop;
        Drop.Attach(new PLvFolderDropMenuImpl);
        Drop->targetFolder.Assign(u"\\\\PLV@srv\\Home\\Projects");
        Drop->droppedItems.push_back(u"C:\\Drops\\Sub");
        ASSERT_NO_FATAL_FAILURE(ServeForms({"BulkCheckin.htm\tput ServiceRequest.RequestData.SourceItem.CustomProp "
                                            "\"status\" 1 \"review\"\tcall FormWindow.Close 2"}));
        std::filesystem::remove(LocalTemp + "/LvCheckin.log");
        std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\nfolder drop\n";
        Win32Test_AnswerMessageBox(IDOK, u"Sub\n\nSoll es ersetzt werden?");
        if (C.VersionDialog)
            Win32Test_AnswerMessageBox(IDOK, u"two check-in dialogs will be run");
        ASSERT_EQ(CopyWithCheckinForm(*Drop.Get()), S_OK);
        EXPECT_EQ(Drop->checkinMode, C.Mode);
        EXPECT_EQ(PagesRun(), Lines{"PAGE BulkCheckin.htm"});
        EXPECT_EQ(std::filesystem::exists(LocalTemp + "/LvCheckin.log"), C.VersionDialog);
        // The form's answer on the first file became the folder's file defaults.
        ASSERT_TRUE(Drop->fileDefaults);
        LvBstr Title, Status(u"status");
        LvVariant Value;
        Drop->fileDefaults->get_Title(Title.Put());
        EXPECT_EQ(std::u16string(Title.Get() != NULL ? Title.Get() : u""), u"DefaultProps.File");
        ASSERT_EQ(Drop->fileDefaults->get_CustomProp(Status.Get(), 1, Value.Put()), S_OK);
        ASSERT_EQ(Value.Get()->vt, VT_BSTR);
        EXPECT_EQ(std::u16string(Value.Get()->bstrVal), u"review");
        for (const std::string& Name : C.Files) {
            std::string Bytes = Name + " dropped\n";
            std::string Held = ServerItem("Projects/Sub/" + Name, [&](const std::string& H) {
                return H.size() > Bytes.size() && H.compare(H.size() - Bytes.size(), Bytes.size(), Bytes) == 0;
            });
            EXPECT_NE(Held.find(Bytes), std::string::npos) << Name << ": " << Held;
        }
        EXPECT_EQ(SideFiles(), "");
    }
}

// The version dialog confirmed for several replaced files: each server
// document of the list takes the first one's comment, a new item none.
TEST_F(FormCopyTest, TheVersionCommentGoesToEveryReplacedDocument)
{
    LvComPtr<IServer> Server;
    ASSERT_EQ(OpenServerStoreEntry(u"\\\\PLV@srv\\Home\\Projects", FALSE, Server.Put()), S_OK);
    LONG Map = 0;
    Server->get_InstanceId(&Map);
    std::vector<LvComPtr<IItemObj>> Items;
    for (LONG Number : {20, 21, 22, 0}) {
        LvComPtr<IItemObj> Item;
        ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
        Item->put_LVServerMapId(Map);
        Item->put_TypeNum(3);
        Item->put_HandleNum(Number);
        LvBstr Name(u"C:\\Drops\\Plan.txt");
        Item->put_Name(Name.Get());
        Items.push_back(Item);
    }
    std::ofstream(LocalTemp + "/LvCheckin.answer") << "1\nsame for all\n";
    ASSERT_EQ(OpenVersionCheckinUI(Items, NULL, Server.Get()), S_OK);
    std::vector<std::u16string> Comments;
    for (const LvComPtr<IItemObj>& Item : Items) {
        LvBstr Comment;
        Item->get_Comment(Comment.Put());
        Comments.push_back(Comment.Get() != NULL ? Comment.Get() : u"");
    }
    EXPECT_EQ(Comments, (std::vector<std::u16string>{u"same for all", u"same for all", u"same for all", u""}));
    // The dialog showed the first file only.
    std::string Log = PlvTest_ReadFile(LocalTemp + "/LvCheckin.log");
    EXPECT_NE(Log.find("item=3-20"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("item=3-21"), std::string::npos) << Log;
}

}  // namespace
