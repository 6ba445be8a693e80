// The shell extension's check-out on the real mount as the reflector's
// user: the document is locked on the server, its type's table editor is
// started with the "edit" verb, and the reflector hears of the checked-out
// file; an editor that cannot start leaves the document unlocked.
#include "reflectorhost.h"

#include "shell/shell.h"
#include "testing/waitfor.h"

#include <fstream>
#include <string>

namespace {

class ShellCheckoutTest : public PlvReflectorMountTest {
protected:
    void SetUp() override
    {
        PlvReflectorMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int Registered = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll", "ITEMCAT.DLL", "LVSvrMap.dll"},
            &Registered);
        ASSERT_EQ(Registered, 0) << Out;
        PrepareMount(R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"},)"
                     R"( {"username": "bob", "password": "pw2", "handle": "User-6"}],)"
                     R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
                     R"({"kind": "File", "name": "Budget.xlsx", "versions": [{"document": "Budget.xlsx", "content": "cells"}]},)"
                     R"({"kind": "File", "name": "Data.csv", "versions": [{"document": "Data.csv", "content": "a;b"}]}]}]})");
        if (IsSkipped() || HasFatalFailure())
            return;
        // A table editor edits .xlsx; the program that would edit .csv is not there.
        const struct {
            const char16_t* Key;
            std::u16string Text;
        } Classes[] = {{u"Software\\Classes\\.xlsx", u"Sheet.Document"},
                       {u"Software\\Classes\\Sheet.Document\\shell\\edit\\command", u"plvtable.exe \"%1\""},
                       {u"Software\\Classes\\.csv", u"Rows.Document"},
                       {u"Software\\Classes\\Rows.Document\\shell\\edit\\command", u"missingeditor.exe \"%1\""}};
        for (const auto& C : Classes)
            ASSERT_NO_FATAL_FAILURE(SetMachineValue(C.Key, u"", REG_SZ, C.Text.c_str(),
                                                    (ULONG)(C.Text.size() + 1) * sizeof(char16_t)));
        ASSERT_NO_FATAL_FAILURE(StartGround(User));
        StartReflector(User);
        ASSERT_TRUE(AwaitParkedWorkers(4));
        std::string Secret = Root() + "/console/password";
        std::ofstream(Secret) << "pw\n";
        ASSERT_EQ(chown(Secret.c_str(), User->pw_uid, User->pw_gid), 0);
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        Run Connected = RunAs(User, {"/bin/sh", "-c", "exec \"$0\" --server srv --url \"$1\" --account alice < \"$2\"",
                                     PLV_CONNECT, Url, Secret});
        ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
        // His store's map of the share, under the number plvconnect gave the driver's.
        ULONG Number = 2166136261u;
        for (char C : std::string(User->pw_name) + '\0' + "srv")
            Number = (Number ^ (unsigned char)C) * 16777619u;
        Run Stored = RunAs(User, {PLV_STOREMAP, "--name", "srv", "--url", Url, "--user", "alice", "--drive", "Q:",
                                  "--id", std::to_string((Number & 0x7FFFFFFF) | 1)});
        ASSERT_EQ(Stored.Exit, 0) << Stored.Out;
        Answers = Root() + "/console/messagebox";
    }
    // The check-out of a document of Projects as the user, his message
    // boxes answered by Answer: the command's printed result. The editor
    // it starts stays while the file Hold is there.
    std::string CheckOut(const std::string& Name, const std::string& Answer = "", const std::string& Hold = "")
    {
        std::ofstream(Answers) << Answer;
        EXPECT_EQ(chown(Answers.c_str(), User->pw_uid, User->pw_gid), 0);
        Run Done = RunAs(User, {"/usr/bin/env", "PLV_MESSAGEBOX_SCRIPT=" + Answers, "PLVTABLE_HOLD=" + Hold,
                                PLV_SHEXTCMD, "checkout", "\\\\PLV@srv\\Home\\Projects\\" + Name});
        EXPECT_EQ(Done.Exit, 0) << Done.Out;
        return Done.Out;
    }
    std::string LockHolder(const char* Name)
    {
        int Status;
        return PlvTest_RunProgram({"/usr/bin/python3", "-c",
                                   "import json, sys\n"
                                   "items = json.load(open(sys.argv[1]))['items']\n"
                                   "print([i.get('locked_by') for i in items if i['name'] == sys.argv[2]])",
                                   Root() + "/repository/repository.json", Name},
                                  &Status);
    }

    std::string Answers;
};

// The lock lasts while the editor runs; the editor's end, with nothing
// changed, gives it back.
TEST_F(ShellCheckoutTest, TheDocumentIsLockedTheEditorStartedAndTheReflectorTold)
{
    std::string Hold = Root() + "/console/editor-runs";
    std::ofstream(Hold) << "runs\n";
    EXPECT_EQ(CheckOut("Budget.xlsx", "", Hold), "result 0x00000000\n");
    EXPECT_EQ(LockHolder("Budget.xlsx"), "['User-5']\n");
    std::vector<std::string> Executions = ShellTest_Executions();
    ASSERT_FALSE(Executions.empty());
    EXPECT_EQ(Executions.back().rfind("edit\t\\\\PLV@srv\\Home\\Projects\\Budget.xlsx\t", 0), 0u) << Executions.back();
    EXPECT_NE(Executions.back().find("plvtable"), std::string::npos) << Executions.back();
    EXPECT_TRUE(AwaitLines(u"Checked out file.", 1));
    EXPECT_EQ(LockHolder("Budget.xlsx"), "['User-5']\n");

    unlink(Hold.c_str());
    EXPECT_TRUE(PlvTest_WaitFor([&] { return LockHolder("Budget.xlsx") == "[None]\n"; }, 30));
}

TEST_F(ShellCheckoutTest, ARedirectedCheckoutWhoseCopyFailsGivesTheLockBack)
{
    // The check-out goes to the offline copy, which this user's map cannot
    // load without a logon of its own.
    ASSERT_NO_FATAL_FAILURE(SetUserDword(User->pw_uid, u"Software\\Pelam\\LumavaultDrive\\Preferences\\OfflineFiles",
                                         u"RedirectCheckout", 1));
    std::string Home = "C:\\Users\\" + std::string(User->pw_name) + "\\LVDrive";
    ASSERT_NO_FATAL_FAILURE(SetUserText(User->pw_uid, u"Software\\Pelam\\Lumavault Client\\Location", u"LVDrive",
                                        std::u16string(Home.begin(), Home.end())));
    size_t Started = ShellTest_Executions().size();
    EXPECT_EQ(CheckOut("Budget.xlsx", "OK Dateieigenschaften\n"), "result 0x80004005\n");
    EXPECT_EQ(LockHolder("Budget.xlsx"), "[None]\n");
    EXPECT_EQ(ShellTest_Executions().size(), Started);
    EXPECT_EQ(CountLines(u"Checked out file."), 0u);
}

TEST_F(ShellCheckoutTest, AnEditorThatCannotStartLeavesTheDocumentUnlocked)
{
    std::string Out = CheckOut("Data.csv", "OK Eine verknüpfte Bearbeitungsanwendung\n");
    // The box was answered; the result is the launch's error.
    EXPECT_EQ(Out.rfind("result 0x", 0), 0u) << Out;
    EXPECT_NE(Out, "result 0x00000000\n");
    EXPECT_EQ(LockHolder("Data.csv"), "[None]\n");
    EXPECT_EQ(CountLines(u"Checked out file."), 0u);
    // It was locked for the editor, and given back when none started.
    size_t Locks = 0, Unlocks = 0;
    for (const std::string& Line : Server.LogLines()) {
        Locks += Line.find("lv.py/Lock/") != std::string::npos;
        Unlocks += Line.find("lv.py/Unlock/") != std::string::npos;
    }
    EXPECT_EQ(Locks, 1u);
    EXPECT_EQ(Unlocks, 1u);
}

}  // namespace
