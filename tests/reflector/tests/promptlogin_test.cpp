// The driver's login prompts answered by plvk2u with the real host and
// mount: the server refused the password of the user's map, the driver
// asks user mode when a connection names another account than the map's,
// the reflector shows the product's prompt marked as a failed logon, and
// what the scripted user answers decides whether a program reads the
// document. A session the server ends later, whose silent logon it
// refuses too, is told to the console as an automatic logout.
#include "reflectorhost.h"

#include "netdrv/mrx/inc/plvmrxio.h"
#include "testing/waitfor.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* Document = "Reports/Summary.txt";
constexpr const char* DocumentBytes = "Quarter summary\nrevenue up\n";
// The credential prompt's flag of a prompt after a failed logon.
constexpr ULONG IncorrectPassword = 0x1;

class PromptLoginTest : public PlvReflectorMountTest {
protected:
    void SetUp() override
    {
        PlvReflectorMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        PrepareMount(std::string(R"({"users": [{"username": "bob", "password": "pw2", "handle": "User-6"}],)") +
                     R"( "items": [{"kind": "Collection", "name": "Reports", "children": [)" +
                     R"({"kind": "File", "name": "Summary.txt", "versions": [{"document": "Summary.txt",)" +
                     R"( "content": "Quarter summary\nrevenue up\n"}]}]}]})",
                     {"--fault-queue", Faults()});
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartGround(User));
        // The console lets a login ask user mode (3) and tells the driver
        // that user mode is ready (1).
        ASSERT_NO_FATAL_FAILURE(SetSwitch(3, 1));
        ASSERT_NO_FATAL_FAILURE(SetSwitch(1, 1));
        // The scripted user's answers, readable by him; the prompts are
        // recorded beside them.
        std::string Folder = Root() + "/answers";
        ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(Folder.c_str(), User->pw_uid, User->pw_gid), 0);
        Script = Folder + "/credui";
    }
    void TearDown() override
    {
        unsetenv("PLV_CREDUI_SCRIPT");
        PlvReflectorMountTest::TearDown();
    }

    // The answers the scripted user gives, one line per prompt; the reflector
    // started after them.
    void StartAnsweredReflector(const std::string& Answers)
    {
        {
            std::ofstream(Script) << Answers;
        }
        ASSERT_EQ(chown(Script.c_str(), User->pw_uid, User->pw_gid), 0);
        setenv("PLV_CREDUI_SCRIPT", Script.c_str(), 1);
        StartReflector(User);
        ASSERT_TRUE(AwaitParkedWorkers(4)) << "parked: " << CountLines(u"IoctlSetupRequestCall Pending");
    }
    // The prompts and confirmations the scripted user saw.
    std::vector<std::string> ScriptLog()
    {
        std::vector<std::string> Lines;
        std::ifstream In(Script + ".log");
        for (std::string Line; std::getline(In, Line);)
            Lines.push_back(Line);
        return Lines;
    }

    Run AsUser(const std::vector<std::string>& Argv) { return RunAs(User, Argv); }
    // plvconnect of \\PLV@srv\Home on Q: as the user, with the account bob.
    // The password goes on its standard input; an empty one leaves the
    // map's stored password as it is.
    Run Connect(const std::string& Password)
    {
        std::string Secret = Root() + "/answers/password";
        std::ofstream(Secret) << Password << "\n";
        EXPECT_EQ(chown(Secret.c_str(), User->pw_uid, User->pw_gid), 0);
        return AsUser({"/bin/sh", "-c", "exec \"$0\" --server srv --url \"$1\" --account bob < \"$2\"", PLV_CONNECT,
                       "http://127.0.0.1:" + std::to_string(Server.Port()) + "/", Secret});
    }
    // ADDMAP (or DELMAP, by Code) of the user's own map of the server Name
    // at the emulated server: Account, Password and StateFlags as given.
    void AddMap(const std::string& Name, const std::string& Account, const std::string& Password, ULONG State = 0,
                const char* Code = "ADDMAP")
    {
        PlvServerMap Map{};
        auto Put = [](WCHAR* Slot, const std::string& Text) {
            for (size_t i = 0; i < Text.size(); i++)
                Slot[i] = (WCHAR)(unsigned char)Text[i];
        };
        std::string Me = User->pw_name;
        for (size_t i = 0; i < Me.size(); i++)
            Map.SysuserId.Name[i] = (Me[i] >= 'a' && Me[i] <= 'z') ? (CHAR)(Me[i] - 32) : Me[i];
        Put(Map.ServerName, Name);
        Put(Map.ServerAddress, "http://127.0.0.1:" + std::to_string(Server.Port()) + "/");
        Put(Map.UserName, Account);
        Put(Map.Password, Password);
        Map.StateFlags = State;
        Run Added = AsUser({PLV_IOCTL, "--write", "--in", Hex(&Map, sizeof Map), Code});
        explicit_bzero(&Map, sizeof Map);
        ASSERT_EQ(Added.Exit, 0) << Added.Out;
    }
    // ADDCONN of \\PLV@srv\Home on Q: as the user, with the credentials of
    // a connection made for another account (domain\user).
    Run ConnectAs(const std::string& Account, const std::string& Password)
    {
        std::vector<unsigned char> In(sizeof(PlvConnectRequest));
        auto* Request = (PlvConnectRequest*)In.data();
        Request->Size = sizeof(PlvConnectRequest);
        Request->Flags = PLV_CONNECT_CREDENTIALS;
        std::string Path = "\\Device\\PLVMRX\\;Q:\\PLV@srv\\Home";
        for (size_t i = 0; i < Path.size(); i++)
            Request->Path[i] = (WCHAR)(unsigned char)Path[i];
        Request->User = {(USHORT)(Account.size() * 2), 0};
        Request->Password = {(USHORT)(Password.size() * 2), (USHORT)Account.size()};
        In.resize(PLV_CONNECT_TEXT_AREA);
        for (char C : Account + Password) {
            In.push_back((unsigned char)C);
            In.push_back(0);
        }
        if (In.size() < sizeof(PlvConnectRequest))
            In.resize(sizeof(PlvConnectRequest));
        return AsUser({PLV_IOCTL, "--write", "--in", Hex(In.data(), In.size()), "ADDCONN"});
    }
    // The user's map of srv with a wrong password: the connection is
    // refused (0xC000006D). The console then keeps the map as the driver
    // left it, the account without a password, its last login failed.
    void RefusedMap()
    {
        Run Refused = Connect("wrong");
        ASSERT_EQ(Refused.Exit, 1) << Refused.Out;
        ASSERT_NE(Refused.Out.find("0xC000006D"), std::string::npos) << Refused.Out;
        ASSERT_NO_FATAL_FAILURE(AddMap("srv", "bob", "", 0, "DELMAP"));
        ASSERT_NO_FATAL_FAILURE(AddMap("srv", "bob", "", 0x4));
    }
    // The StateFlags of the one login request in the reflector's log.
    ULONG RequestState()
    {
        std::vector<std::u16string> Requests;
        for (const std::u16string& Line : LogLines())
            if (Line.find(u"LoginDlg StateFlags=") != std::u16string::npos)
                Requests.push_back(Line);
        EXPECT_EQ(Requests.size(), 1u);
        if (Requests.size() != 1)
            return 0;
        std::u16string After = Requests[0].substr(Requests[0].find(u"StateFlags=") + 11);
        return std::stoul(std::string(After.begin(), After.begin() + After.find(u',')), nullptr, 16);
    }
    static std::vector<std::string> Split(const std::string& Line)
    {
        std::vector<std::string> Fields;
        size_t At = 0;
        for (size_t Tab; (Tab = Line.find('\t', At)) != std::string::npos; At = Tab + 1)
            Fields.push_back(Line.substr(At, Tab - At));
        Fields.push_back(Line.substr(At));
        return Fields;
    }
    std::string Home() { return UserMount(User->pw_uid) + "/PLV@srv/Home"; }

    std::string Script;
    // The emulated server's queue of faults for its next requests.
    std::string Faults() { return Root() + "/faults"; }
};

// The answered prompt: the product's prompt for PLV@srv, marked as a failed
// logon, with the product's caption; the request carries the failed login
// and none of the states of the web prompt or the later logins; the answer
// is the map's password from then on.
TEST_F(PromptLoginTest, RefusedPasswordRaisesTheProductPromptAndTheAnswerLogsIn)
{
    ASSERT_NO_FATAL_FAILURE(StartAnsweredReflector("ANSWER bob\tpw2\n"));
    ASSERT_NO_FATAL_FAILURE(RefusedMap());
    // The connection with credentials of another account is refused by the
    // server; the prompt's answer logs in, and the connection stands.
    Run Answered = ConnectAs("HOME\\" + std::string(User->pw_name), "x");
    EXPECT_EQ(Answered.Exit, 0) << Answered.Out;
    std::vector<std::string> Prompts = ScriptLog();
    ASSERT_EQ(Prompts.size(), 1u);
    std::vector<std::string> Fields = Split(Prompts[0]);
    ASSERT_EQ(Fields.size(), 5u) << Prompts[0];
    EXPECT_EQ(Fields[0], "PROMPT PLV@srv");
    EXPECT_EQ(std::stoul(Fields[2]) & IncorrectPassword, IncorrectPassword) << Prompts[0];
    EXPECT_EQ(Fields[4], "Lumavault-Benutzeranmeldung");
    ULONG Flags = RequestState();
    EXPECT_EQ(Flags & 0x4, 0x4u) << std::hex << Flags;
    EXPECT_EQ(Flags & (0x10 | 0x40 | 0x80 | 0x100), 0u) << std::hex << Flags;
    // The console connects again without any password: the typed one is
    // the map's now, and the read returns the server's bytes.
    Run Connected = Connect("");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    Run Read = AsUser({"/bin/cat", Home() + "/" + Document});
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, DocumentBytes);
    // The typed password is in no line of the reflector's log.
    for (const std::u16string& Line : LogLines())
        EXPECT_EQ(Line.find(u"pw2"), std::u16string::npos) << std::string(Line.begin(), Line.end());
}

// The cancelled prompt: plvk2u answers 0xC0000120, the driver ends the
// login as aborted (0xC0000241), the map gets no password, and no read
// reaches the document.
TEST_F(PromptLoginTest, CancelledPromptFailsTheLoginAndTheRead)
{
    ASSERT_NO_FATAL_FAILURE(StartAnsweredReflector("CANCEL\n"));
    ASSERT_NO_FATAL_FAILURE(RefusedMap());
    Run Cancelled = ConnectAs("HOME\\" + std::string(User->pw_name), "x");
    EXPECT_NE(Cancelled.Exit, 0);
    EXPECT_NE(Cancelled.Out.find("0xC0000241"), std::string::npos) << Cancelled.Out;
    EXPECT_EQ(ScriptLog().size(), 1u);
    EXPECT_EQ(CountLines(u"RunLVLoginDialog is canceled"), 1u);
    Run Connected = Connect("");
    EXPECT_NE(Connected.Exit, 0) << Connected.Out;
    Run Read = AsUser({"/bin/cat", Home() + "/" + Document});
    EXPECT_NE(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out.find("Quarter summary"), std::string::npos) << Read.Out;
}

// The prompt's answer supplied the map's logon, so the driver tells user
// mode what becomes of its session: when the server ends it and refuses
// the driver's logon with the answered password as well, the reflector
// sends the console the automatic logout of the map (NOTIFYCHANGE code 3,
// the driver's change code 0x80000000, the map's handle and name), which
// the real console renews (the console's end-to-end tests).
TEST_F(PromptLoginTest, ASessionTheServerEndsReachesTheConsoleAsAnAutomaticLogout)
{
    ASSERT_NO_FATAL_FAILURE(StartAnsweredReflector("ANSWER bob\tpw2\n"));
    ASSERT_NO_FATAL_FAILURE(RefusedMap());
    Run Answered = ConnectAs("HOME\\" + std::string(User->pw_name), "x");
    ASSERT_EQ(Answered.Exit, 0) << Answered.Out;
    Run Read = AsUser({"/bin/cat", Home() + "/" + Document});
    ASSERT_EQ(Read.Exit, 0) << Read.Out;
    auto Notices = [this] {
        std::vector<std::string> Found;
        std::ifstream In(ConsoleRecord);
        for (std::string Line; std::getline(In, Line);)
            if (Line.rfind("messaging 5 ", 0) == 0)
                Found.push_back(Line.substr(12));
        return Found;
    };
    EXPECT_TRUE(Notices().empty());

    std::ofstream(Faults()) << "PROPFIND session=expired\nLogin error=2\n";
    AsUser({"/bin/cat", Home() + "/" + Document});
    ASSERT_TRUE(PlvTest_WaitFor([&] { return !Notices().empty(); }, 20)) << PlvTest_ReadFile(ConsoleRecord);
    std::vector<std::string> Found = Notices();
    ASSERT_EQ(Found.size(), 1u);
    // Code 3, size 120, change code 0x80000000, then the handle and "srv".
    EXPECT_EQ(Found[0].size(), 2u * 132);
    EXPECT_EQ(Found[0].substr(0, 24), "030000007800000000000080") << Found[0];
    EXPECT_EQ(Found[0].substr(32, 16), "7300720076000000") << Found[0];
    EXPECT_EQ(Found[0].find_first_not_of('0', 48), std::string::npos) << Found[0];
}

}  // namespace
