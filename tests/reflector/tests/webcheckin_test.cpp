// The web check-in on the real mount: the user closes a document he wrote
// on the drive, the driver asks his reflector (plvk2u) for the check-in,
// and the reflector shows the server's check-in form in its form dialog
// with the session's cookie. The page's script, as the test plays it,
// enters the comment or a property through window.external and closes the
// form; the server then holds the new version or document with what was
// entered, exactly. A cancelled form makes none, and the saved bytes wait
// in the user's work file for the check-in to come.
#include "checkinground.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string Comment = "Gr\xC3\xBC\xC3\x9F" "e";
const std::string FormFolder = "en/LVClient/Forms/LvWebCheckinUI/";

class WebCheckinTest : public PlvMountCheckinTest {
protected:
    void SetUp() override
    {
        PlvMountCheckinTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int Registered = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "ieframe.dll", "ConfKit.dll", "msxml3.dll", "LvWebCheckinUI.dll"}, &Registered);
        ASSERT_EQ(Registered, 0) << Out;
        std::filesystem::copy(PlvTest_SourceDir() + "/tests/server/forms", Server.Folder(),
                              std::filesystem::copy_options::recursive);
        // The user's own map of the server, as the console keeps it beside
        // the driver's: the same number, and the server's address.
        std::u16string Map = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0";
        std::string Url = ServerUrl();
        ASSERT_NO_FATAL_FAILURE(SetUserDword(User->pw_uid, Map, u"Handle", MapNumber()));
        ASSERT_NO_FATAL_FAILURE(SetUserText(User->pw_uid, Map, u"Title", u"srv"));
        ASSERT_NO_FATAL_FAILURE(SetUserText(User->pw_uid, Map, u"ServerName", u"srv"));
        ASSERT_NO_FATAL_FAILURE(SetUserText(User->pw_uid, Map, u"BaseURL", std::u16string(Url.begin(), Url.end())));
        ASSERT_NO_FATAL_FAILURE(SetUserText(User->pw_uid, Map, u"UserName", u"bob"));
        // A new version is checked in through the server's form too.
        ASSERT_NO_FATAL_FAILURE(
            SetUserDword(User->pw_uid, u"Software\\Pelam\\Lumavault Client\\LvClient\\Settings",
                         u"UseHtmlVersionCheckin", 1));
        Pages = Temp + "/pages";
    }
    // The number plvconnect gives the user's map of srv, as the console
    // numbers its maps.
    ULONG MapNumber() const
    {
        ULONG Number = 2166136261u;
        for (char C : std::string(User->pw_name) + '\0' + "srv")
            Number = (Number ^ (unsigned char)C) * 16777619u;
        return (Number & 0x7FFFFFFF) | 1;
    }
    // The page script's lines; the reflector started with them and the
    // share connected.
    void Start(const std::vector<std::string>& Lines)
    {
        std::string Text;
        for (const std::string& Line : Lines)
            Text += Line + "\n";
        ASSERT_NO_FATAL_FAILURE(WriteUserFile(Pages, Text));
        ASSERT_NO_FATAL_FAILURE(StartAndConnect({"PLV_PAGE_SCRIPT=" + Pages}));
    }
    // What the page script ran: "PAGE <url>" lines and the failed steps.
    std::vector<std::string> PagesRun()
    {
        std::vector<std::string> Lines;
        std::ifstream In(Pages + ".log");
        for (std::string Line; std::getline(In, Line);)
            Lines.push_back(Line);
        return Lines;
    }
    // The server's log lines that asked for the form Page.
    std::vector<std::string> FormRequests(const std::string& Page)
    {
        std::vector<std::string> Found;
        for (const std::string& Line : Server.LogLines())
            if (Line.find("GET /" + FormFolder + Page) != std::string::npos)
                Found.push_back(Line);
        return Found;
    }

    std::string Pages;
};

TEST_F(WebCheckinTest, TheFormsCommentArrivesOnTheNewVersion)
{
    ASSERT_NO_FATAL_FAILURE(Start({"DocVersionCheckin.htm\tput ServiceRequest.RequestData.SourceItem.Comment \"" +
                                   Comment + "\"\tcall FormWindow.Close 2"}));
    Run Saved = SaveOnTheMount("Projects/Plan.txt", "Plan v2\n");
    EXPECT_EQ(Saved.Exit, 0) << Saved.Out;
    ASSERT_TRUE(AwaitLines(u"CheckinUI completed", 1)) << Logged();
    EXPECT_EQ(PagesRun(), std::vector<std::string>{"PAGE " + ServerUrl() + FormFolder + "DocVersionCheckin.htm"});
    std::vector<std::string> Asked = FormRequests("DocVersionCheckin.htm");
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_NE(Asked[0].find("Cookie: VelinUser="), std::string::npos) << "the form is asked for in the session";
    // The upload follows the answer: the new version, its comment intact
    // (the repository's JSON escapes what is not ASCII).
    EXPECT_TRUE(AwaitRepository("\"comment\": \"Gr\\u00fc\\u00dfe\"")) << Repository();
    EXPECT_EQ(ReadOnTheMount("Projects/Plan.txt"), "Plan v2\n");
}

TEST_F(WebCheckinTest, TheFormsPropertyArrivesOnTheNewDocument)
{
    ASSERT_NO_FATAL_FAILURE(Start({"DocCheckin.htm\tput ServiceRequest.RequestData.SourceItem.CustomProp \"status\" 1 "
                                   "\"review\"\tcall FormWindow.Close 2"}));
    Run Saved = SaveOnTheMount("Projects/Notes.txt", "Notes\n");
    EXPECT_EQ(Saved.Exit, 0) << Saved.Out;
    ASSERT_TRUE(AwaitLines(u"CheckinDlg completed", 1)) << Logged();
    EXPECT_EQ(PagesRun(), std::vector<std::string>{"PAGE " + ServerUrl() + FormFolder + "DocCheckin.htm"});
    EXPECT_TRUE(AwaitRepository("\"status\": \"review\"")) << Repository();
    EXPECT_NE(Repository().find("Notes.txt"), std::string::npos);
}

// The form's cancel: the reflector answers that the user put the check-in
// off, the driver keeps it for later, and the server gets no new version.
TEST_F(WebCheckinTest, ACancelledFormMakesNoVersionAndKeepsTheBytes)
{
    ASSERT_NO_FATAL_FAILURE(Start({"DocVersionCheckin.htm\tcall FormWindow.Close -1"}));
    Run Saved = SaveOnTheMount("Projects/Plan.txt", "Plan v2\n");
    EXPECT_EQ(Saved.Exit, 0) << Saved.Out;
    ASSERT_TRUE(AwaitLines(u"CheckinUI canceled", 1)) << Logged();
    ASSERT_TRUE(AwaitLines(u"Checkin queued.", 1)) << Logged();
    EXPECT_EQ(PagesRun(), std::vector<std::string>{"PAGE " + ServerUrl() + FormFolder + "DocVersionCheckin.htm"});
    for (const std::string& Line : Server.LogLines())
        EXPECT_EQ(Line.find("ApplyUpload"), std::string::npos) << Line.substr(0, 200);
    EXPECT_EQ(Repository().find("\"videntifier\": 2"), std::string::npos);
    // The saved bytes wait in the user's work file, marked for the check-in
    // to come.
    std::string Work = Root() + "/C/Users/" + User->pw_name + "/LVDrive/WorkFiles/srv";
    std::vector<std::string> Kept;
    for (const auto& Entry : std::filesystem::directory_iterator(Work)) {
        std::string Name = Entry.path().filename().string();
        if (Name.size() > 8 && Name.compare(Name.size() - 8, 8, "Plan.txt") == 0)
            Kept.push_back(Read(Entry.path().string()) +
                           (std::filesystem::exists(Entry.path().string() + ":PlvPending") ? " pending" : ""));
    }
    EXPECT_EQ(Kept, std::vector<std::string>{"Plan v2\n pending"});
}

}  // namespace
