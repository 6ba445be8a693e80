// The ground of the check-in tests on the real mount: the emulated server
// holding Projects/Plan.txt at its first version, the driver asking the
// user's reflector for the check-in of every changed document, the
// reflector's own temporary folder with the user's answer to its question
// (yes, check it in), and the share connected as bob, as the console
// connects it.
#pragma once

#include "reflectorhost.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class PlvMountCheckinTest : public PlvReflectorMountTest {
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
        ASSERT_NO_FATAL_FAILURE(WriteUserFile(Script, "IDYES\n"));
    }
    // A file of the user's in the reflector's folder.
    void WriteUserFile(const std::string& Path, const std::string& Text)
    {
        std::ofstream(Path) << Text;
        ASSERT_EQ(chown(Path.c_str(), User->pw_uid, User->pw_gid), 0);
    }
    // The reflector started with Environment besides its temporary folder
    // and answers, and the share connected as bob.
    void StartAndConnect(const std::vector<std::string>& Environment = {})
    {
        std::vector<std::string> Variables = {"TEMP=C:\\k2utemp", "PLV_MESSAGEBOX_SCRIPT=" + Script};
        Variables.insert(Variables.end(), Environment.begin(), Environment.end());
        StartReflector(User, {}, Variables);
        ASSERT_TRUE(AwaitParkedWorkers(4)) << "parked: " << CountLines(u"IoctlSetupRequestCall Pending");
        std::string Secret = Temp + "/password";
        ASSERT_NO_FATAL_FAILURE(WriteUserFile(Secret, "pw2\n"));
        Run Connected = RunAs(User, {"/bin/sh", "-c", "exec \"$0\" --server srv --url \"$1\" --account bob < \"$2\"",
                                     PLV_CONNECT, ServerUrl(), Secret});
        ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    }
    // The user writes Text into the share's file Document and closes it.
    Run SaveOnTheMount(const std::string& Document, const std::string& Text)
    {
        return RunAs(User, {"/bin/sh", "-c", "printf '%s' \"$1\" > \"$0\"", Home() + "/" + Document, Text});
    }
    // The share's file Document as the user reads it.
    std::string ReadOnTheMount(const std::string& Document)
    {
        Run Got = RunAs(User, {"/bin/cat", Home() + "/" + Document});
        return Got.Exit == 0 ? Got.Out : "(cat: " + std::to_string(Got.Exit) + ") " + Got.Out;
    }
    std::string ServerUrl() { return "http://127.0.0.1:" + std::to_string(Server.Port()) + "/"; }
    // What the reflector logged, for a failure's message.
    std::string Logged()
    {
        std::string Text;
        for (const std::u16string& Line : LogLines())
            Text += std::string(Line.begin(), Line.end()) + "\n";
        return Text;
    }
    std::string Home() { return UserMount(User->pw_uid) + "/PLV@srv/Home"; }
    static std::string Read(const std::string& Path)
    {
        std::ifstream In(Path, std::ios::binary);
        std::stringstream Text;
        Text << In.rdbuf();
        return Text.str();
    }
    std::string Repository() { return Read(Root() + "/repository/repository.json"); }
    // Waits up to 10 s for the server's repository to hold Text.
    bool AwaitRepository(const std::string& Text)
    {
        for (int i = 0; i < 200 && Repository().find(Text) == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Repository().find(Text) != std::string::npos;
    }

    std::string Temp, Script;
};
