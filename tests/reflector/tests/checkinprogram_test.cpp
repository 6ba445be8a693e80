// Check-in on the real mount through plvk2u and the outside check-in
// program: the user saves a document of the drive, the driver asks his
// reflector for the check-in, the reflector confirms it (the scripted user
// says yes), hands the request to the PLVCHKIN.exe double in the user's own
// exchange folder and answers with its reply; the server's new version
// carries the comment the program gave, or none is made when it cancels;
// the saved file is announced to the change notifier and the shell.
#include "reflectorhost.h"

#include "shell/shell.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* Document = "Projects/Plan.txt";
const std::string Comment = "Gr\xC3\xBC\xC3\x9F" "e";

class CheckinProgramTest : public PlvReflectorMountTest {
protected:
    void SetUp() override
    {
        PlvReflectorMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int Registered = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "ITEMCAT.DLL"}, &Registered);
        ASSERT_EQ(Registered, 0) << Out;
        PrepareMount(std::string(R"({"users": [{"username": "bob", "password": "pw2", "handle": "User-6"}],)") +
                     R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)" +
                     R"({"kind": "File", "name": "Plan.txt", "versions": [{"document": "Plan.txt",)" +
                     R"( "content": "Plan v1\n"}]}]}]})");
        if (IsSkipped() || HasFatalFailure())
            return;
        // Every upload of a changed document asks for the check-in, held by
        // an editor or not (0x200000); the reflector tells the shell of the
        // home share's changes (0x2000).
        ASSERT_NO_FATAL_FAILURE(SetParameter(u"AdminOptions", 0x200000 | 0x2000));
        ASSERT_NO_FATAL_FAILURE(StartGround(User));
        // The console lets the user's closes ask for the check-in (4) and
        // tells the driver that user mode is ready (1).
        ASSERT_NO_FATAL_FAILURE(SetSwitch(4, 1, User));
        ASSERT_NO_FATAL_FAILURE(SetSwitch(1, 1));
        // The outside program as an administrator sets it up.
        std::u16string Programs = u"C:\\Program Files\\Pelam\\LVDrive";
        ASSERT_NO_FATAL_FAILURE(SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer", u"Programs", REG_SZ,
                                                Programs.c_str(), (ULONG)(Programs.size() + 1) * 2));
        // The reflector's temporary folder, his own, and his answers.
        mkdir((Root() + "/C").c_str(), 0755);
        Temp = Root() + "/C/k2utemp";
        ASSERT_EQ(mkdir(Temp.c_str(), 0700), 0);
        ASSERT_EQ(chown(Temp.c_str(), User->pw_uid, User->pw_gid), 0);
        ASSERT_EQ(chmod(Temp.c_str(), 0700), 0);
        Script = Temp + "/messagebox";
        std::ofstream(Script) << "IDYES\n";
        ASSERT_EQ(chown(Script.c_str(), User->pw_uid, User->pw_gid), 0);
    }
    void SetControlFlags(ULONG Flags)
    {
        SetMachineValue(u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration\\CheckinUI",
                        u"ControlFlags", REG_DWORD, &Flags, sizeof Flags);
    }
    void Answer(const std::string& Text)
    {
        std::string File = Temp + "/PLVCHKIN.answer";
        std::ofstream(File) << Text;
        ASSERT_EQ(chown(File.c_str(), User->pw_uid, User->pw_gid), 0);
    }
    // The reflector started, the share connected as bob and the document
    // saved on the mount.
    void SaveOnTheMount()
    {
        StartReflector(User, {}, {"TEMP=C:\\k2utemp", "PLV_MESSAGEBOX_SCRIPT=" + Script});
        ASSERT_TRUE(AwaitParkedWorkers(4)) << "parked: " << CountLines(u"IoctlSetupRequestCall Pending");
        std::string Secret = Temp + "/password";
        std::ofstream(Secret) << "pw2\n";
        ASSERT_EQ(chown(Secret.c_str(), User->pw_uid, User->pw_gid), 0);
        Run Connected = RunAs(User, {"/bin/sh", "-c", "exec \"$0\" --server srv --url \"$1\" --account bob < \"$2\"",
                                     PLV_CONNECT, "http://127.0.0.1:" + std::to_string(Server.Port()) + "/", Secret});
        ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
        Saved = RunAs(User, {"/bin/sh", "-c", "printf 'Plan v2\\n' > \"$0\"", Home() + "/" + Document});
    }
    // What the reflector logged, for a failure's message.
    std::string Logged()
    {
        std::string Text;
        for (const std::u16string& Line : LogLines())
            Text += std::string(Line.begin(), Line.end()) + "\n";
        return Text;
    }
    std::string Home() { return UserMount(User->pw_uid) + "/PLV@srv/Home"; }
    std::string Read(const std::string& Path)
    {
        std::ifstream In(Path, std::ios::binary);
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }
    // Whether the server's repository holds a version with the comment (its
    // JSON text escapes what is not ASCII).
    bool RepositoryHoldsComment()
    {
        return Read(Root() + "/repository/repository.json").find("\"comment\": \"Gr\\u00fc\\u00dfe\"") !=
               std::string::npos;
    }

    std::string Temp, Script;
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
    for (int i = 0; i < 200 && !RepositoryHoldsComment(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(RepositoryHoldsComment()) << Read(Root() + "/repository/repository.json");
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
    EXPECT_EQ(Read(Root() + "/repository/repository.json").find("\"videntifier\": 2"), std::string::npos);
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
