// Check-in on the real mount through plvk2u and the outside check-in
// program: the user saves a document of the drive, the driver asks his
// reflector for the check-in, the reflector confirms it (the scripted user
// says yes), hands the request to the PLVCHKIN.exe double in the user's own
// exchange folder and answers with its reply; the server's new version
// carries the comment the program gave, or none is made when it cancels;
// the saved file is announced to the change notifier and the shell.
#include "checkinground.h"

#include "shell/shell.h"

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

constexpr const char* Document = "Projects/Plan.txt";
const std::string Comment = "Gr\xC3\xBC\xC3\x9F" "e";

class CheckinProgramTest : public PlvMountCheckinTest {
protected:
    void SetControlFlags(ULONG Flags)
    {
        SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration\\CheckinUI",
                        u"ControlFlags", REG_DWORD, &Flags, sizeof Flags);
    }
    void Answer(const std::string& Text) { WriteUserFile(Temp + "/PLVCHKIN.answer", Text); }
    // The reflector started, the share connected as bob and the document
    // saved on the mount.
    void SaveOnTheMount()
    {
        ASSERT_NO_FATAL_FAILURE(StartAndConnect());
        Saved = PlvMountCheckinTest::SaveOnTheMount(Document, "Plan v2\n");
    }
    // Whether the server's repository holds a version with the comment (its
    // JSON text escapes what is not ASCII).
    bool RepositoryHoldsComment() { return AwaitRepository("\"comment\": \"Gr\\u00fc\\u00dfe\""); }

    Run Saved;
};

TEST_F(CheckinProgramTest, TheProgramsCommentArrivesOnTheNewVersion)
{
    // Bit 0x1000 keeps the request file for the look below.
    SetControlFlags(0x1001);
    ASSERT_NO_FATAL_FAILURE(Answer("comment:" + Comment + "\n"));
    ASSERT_NO_FATAL_FAILURE(SaveOnTheMount());
    EXPECT_EQ(Saved.Exit, 0) << Saved.Out;
    ASSERT_TRUE(AwaitLines(u"RunCheckinDialogEx completed", 1)) << Logged();
    std::string Log = Read(Temp + "/PLVCHKIN.log");
    EXPECT_NE(Log.find("/t=4 "), std::string::npos) << Log;
    EXPECT_NE(Log.find("name=Plan.txt"), std::string::npos) << Log;
    // The request lies in the user's own folder, readable by him alone.
    std::string Folder = Temp + "/LVDrive/~exchkin~";
    struct stat Info;
    ASSERT_EQ(stat(Folder.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0700u);
    EXPECT_EQ(Info.st_uid, User->pw_uid);
    DIR* Dir = opendir(Folder.c_str());
    ASSERT_NE(Dir, nullptr);
    size_t Requests = 0;
    while (dirent* Entry = readdir(Dir)) {
        std::string Name = Entry->d_name;
        if (Name.size() > 8 && Name.substr(Name.size() - 8) == ".reqdata") {
            Requests++;
            ASSERT_EQ(stat((Folder + "/" + Name).c_str(), &Info), 0);
            EXPECT_EQ(Info.st_mode & 0777, 0600u) << Name;
        }
    }
    closedir(Dir);
    EXPECT_EQ(Requests, 1u);
    // The upload follows the answer: the new version with its comment.
    EXPECT_TRUE(RepositoryHoldsComment()) << Repository();
    for (const std::u16string& Line : LogLines())
        EXPECT_EQ(Line.find(u"LvSession"), std::u16string::npos) << std::string(Line.begin(), Line.end());
}

}  // namespace

namespace {

// The program ends without a reply: the reflector answers that the user put
// the check-in off, the driver queues it, and the server gets no new version.
TEST_F(CheckinProgramTest, AProgramThatCancelsMakesNoVersion)
{
    SetControlFlags(0x1);
    ASSERT_NO_FATAL_FAILURE(SaveOnTheMount());
    ASSERT_TRUE(AwaitLines(u"RunCheckinDialogEx cancelled", 1)) << Logged();
    // The driver tells of the check-in it keeps for later once it took the
    // answer.
    ASSERT_TRUE(AwaitLines(u"Checkin queued.", 1)) << Logged();
    EXPECT_NE(Read(Temp + "/PLVCHKIN.log").find("name=Plan.txt"), std::string::npos);
    for (const std::string& Line : Server.LogLines())
        EXPECT_EQ(Line.find("ApplyUpload"), std::string::npos) << Line.substr(0, 200);
    EXPECT_EQ(Repository().find("\"videntifier\": 2"), std::string::npos);
}

}  // namespace

namespace {

// With the explorer integration and the home share's notifications on, the
// saved file is announced to the change notifier once and to the shell
// under the drive letter and the UNC path.
TEST_F(CheckinProgramTest, ASavedFileIsAnnouncedToTheNotifierAndTheShell)
{
    ULONG On = 1;
    ASSERT_NO_FATAL_FAILURE(
        SetMachineValue(u"SOFTWARE\\Pelam\\Lumavault Client\\Installer", u"ExplorerIntegration", REG_DWORD, &On, 4));
    // The network provider installed, which tells the drive of the share.
    auto Text = [this](const char16_t* Path, const char16_t* Name, const std::u16string& Value) {
        SetMachineValue(Path, Name, REG_SZ, Value.c_str(), (ULONG)(Value.size() + 1) * 2);
    };
    Text(u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", u"PLVMRX");
    Text(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"ProviderPath",
         u"C:\\Windows\\System32\\PLVNP.dll");
    Text(u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"Name", u"Pelam Lumavault Network");
    std::string Announced = Root() + "/C/IpcChangeNotifier.log";
    std::ofstream(Announced).flush();
    ASSERT_EQ(chown(Announced.c_str(), User->pw_uid, User->pw_gid), 0);
    SetControlFlags(0x1);
    ASSERT_NO_FATAL_FAILURE(Answer("comment:saved\n"));
    ASSERT_NO_FATAL_FAILURE(SaveOnTheMount());
    ASSERT_TRUE(AwaitLines(u"ShEventId=", 2)) << Logged();
    // The shell's records follow the lines that announce them.
    std::vector<std::string> Expected = {
        std::to_string(SHCNE_ATTRIBUTES) + "\t" + std::to_string(SHCNF_PATHW) + "\tQ:\\Projects\\Plan.txt\t",
        std::to_string(SHCNE_ATTRIBUTES) + "\t" + std::to_string(SHCNF_PATHW) +
            "\t\\\\PLV@srv\\Home\\Projects\\Plan.txt\t"};
    for (int i = 0; i < 200 && ShellTest_Changes().size() < Expected.size(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ShellTest_Changes(), Expected);
    std::string Notified = Read(Announced);
    EXPECT_EQ(Notified.rfind("00000010 0 03", 0), 0u) << Notified;
    EXPECT_EQ(std::count(Notified.begin(), Notified.end(), '\n'), 1) << Notified;
}

}  // namespace
