// The Advanced page's machine-wide logging settings as an administrator
// without elevation applies them: the question, the consent, the elevated
// PlvPrefs applying the change file and telling the driver. A refused
// consent or a standard user changes nothing and leaves the page to apply
// again; an apply that changes nothing machine-wide asks for nothing. The
// elevated instance refuses a change file that is not what was handed over.
#include "prefsground.h"

#include "prefs/changescript.h"
#include "prefs/elevation.h"
#include "win32/tests/inchild.h"
#include "support/productkeys.h"

#include <cstring>

namespace {
const WCHAR Parameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
// The Advanced page's tab, its event log switch, and the sheet's Apply.
const std::string EnableEventLog = "Eigenschaften\tchoose 12320 Erweitert\tcheck 1103\tpress 12321";
const std::string Question = "OK Admin-Berechtigungen\n";

DWORD EventLogOptions()
{
    return RegistryKeyHolder(HKEY_LOCAL_MACHINE, Parameters, NULL).QueryDword(u"EventLogOptions", 0xDEAD);
}

class ElevatedApplyTest : public PlvPrefsTest {};

// Who the program takes its user for: an administrator without elevation,
// a standard user, and root, which runs elevated.
TEST_F(ElevatedApplyTest, TheElevationFlagsTellAnAdministratorFromAnElevatedProcess)
{
    passwd Admin, Standard;
    if (!TestUser("plvtest2", true, Admin) || !TestUser("plvtest3", false, Standard))
        GTEST_SKIP() << "needs plvtest2 in plvadmins and plvtest3 outside (tools/setup)";
    const struct {
        const char* Name;
        const passwd* User;
        WORD IsAdministrator, IsElevated;
    } Cases[] = {{"plvtest2", &Admin, 1, 0}, {"plvtest3", &Standard, 0, 0}, {"root", nullptr, 1, 1}};
    for (const auto& C : Cases) {
        int Differs = Win32Test_InChild(
            [&] {
                ProcessElevationFlags Out = {7, 7};
                return SUCCEEDED(IsProcessElevated(&Out)) && Out.IsAdministrator == C.IsAdministrator &&
                       Out.IsElevated == C.IsElevated;
            },
            C.User != nullptr ? (int)C.User->pw_uid : -1, C.User != nullptr ? (int)C.User->pw_gid : -1);
        EXPECT_EQ(Differs, 0) << C.Name;
    }
}

TEST_F(ElevatedApplyTest, AnAdministratorsConsentAppliesTheLoggingSwitchAndTheDriverHasIt)
{
    passwd Admin;
    if (!TestUser("plvtest2", true, Admin))
        GTEST_SKIP() << "needs plvtest2 in plvadmins (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(Broker.Start(Root(), "YES"));
    std::string Out;
    // Applied, the page has nothing left to apply: OK closes the sheet
    // without a second question.
    EXPECT_EQ(RunPrefs(Admin, EnableEventLog + "\tpress 1\n", Question + Question, {}, &Out), 0) << Out;
    EXPECT_EQ(Seen(BoxLog, "Admin-Berechtigungen"), 1u) << PlvTest_ReadFile(BoxLog);
    EXPECT_EQ(Broker.Asked(), 1u);
    EXPECT_EQ(EventLogOptions(), 0x10000u);
    EXPECT_EQ(MachineParam(24), 0x10000u);
}

TEST_F(ElevatedApplyTest, ARefusedConsentOrAStandardUserChangesNothingAndThePageStaysToApply)
{
    passwd Admin, Standard;
    if (!TestUser("plvtest2", true, Admin) || !TestUser("plvtest3", false, Standard))
        GTEST_SKIP() << "needs plvtest2 in plvadmins and plvtest3 outside (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(Broker.Start(Root(), "NO"));
    ULONG Before = MachineParam(24);
    std::string Out;
    // Each Apply asks again: the page is still changed.
    EXPECT_EQ(RunPrefs(Admin, EnableEventLog + "\tpress 12321\tpress 2\n", Question + Question, {}, &Out), 0) << Out;
    EXPECT_EQ(Seen(BoxLog, "Admin-Berechtigungen"), 2u) << PlvTest_ReadFile(BoxLog);
    EXPECT_EQ(Broker.Asked(), 2u);
    EXPECT_EQ(EventLogOptions(), 0xDEADu);
    EXPECT_EQ(MachineParam(24), Before);

    // No consent is asked for a standard user; the broker refuses him.
    EXPECT_EQ(RunPrefs(Standard, EnableEventLog + "\tpress 12321\tpress 2\n", Question + Question, {}, &Out), 0)
        << Out;
    EXPECT_EQ(Seen(BoxLog, "Admin-Berechtigungen"), 2u) << PlvTest_ReadFile(BoxLog);
    EXPECT_EQ(Broker.Asked(), 2u);
    EXPECT_EQ(EventLogOptions(), 0xDEADu);
    EXPECT_EQ(MachineParam(24), Before);
}

TEST_F(ElevatedApplyTest, AnApplyThatChangesNothingMachineWideAsksForNothing)
{
    passwd Admin;
    if (!TestUser("plvtest2", true, Admin))
        GTEST_SKIP() << "needs plvtest2 in plvadmins (tools/setup)";
    ASSERT_NO_FATAL_FAILURE(Broker.Start(Root(), "YES"));
    std::string Out;
    EXPECT_EQ(RunPrefs(Admin, "Eigenschaften\tchoose 12320 Erweitert\tcheck 1103\tuncheck 1103\tpress 12321\tpress 1\n",
                       Question, {}, &Out),
              0)
        << Out;
    EXPECT_EQ(Seen(BoxLog, "Admin-Berechtigungen"), 0u) << PlvTest_ReadFile(BoxLog);
    EXPECT_EQ(Broker.Asked(), 0u);
    EXPECT_EQ(EventLogOptions(), 0xDEADu);
}

// The elevated instance's side: only an elevated PlvPrefs applies, only a
// file that is what was handed over, and it says so by its exit code.
TEST_F(ElevatedApplyTest, TheElevatedInstanceRefusesAFileThatIsNotWhatWasHandedOver)
{
    passwd Standard;
    if (!TestUser("plvtest3", false, Standard))
        GTEST_SKIP() << "needs plvtest3 outside plvadmins (tools/setup)";
    std::string Folder = Root() + "/C/changes";
    std::filesystem::create_directories(Folder);
    auto WriteFile = [&](const std::string& Bytes) {
        std::ofstream(Folder + "/plvp1.tmp", std::ios::binary) << Bytes;
        return std::string("-s@C:\\changes\\plvp1.tmp");
    };
    PrefsChangeScript Wanted;
    Wanted.AddParametersDword(u"EventLogOptions", 0x10000);
    std::string Good = Wanted.Image();
    PrefsChangeScript Outside;
    Outside.AddChangeLineString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"Evil",
                                u"C:\\evil.exe");
    std::string PastEnd = Good;
    DWORD Huge = 0x10000;
    memcpy(&PastEnd[16 + 4], &Huge, 4);

    struct Case {
        const char* What;
        std::string Written;
        std::string HashOf;
        const passwd* User;
        int Exit;
    } Cases[] = {
        {"swapped after hashing", Outside.Image(), Good, nullptr, 2},
        {"a key outside the allowed ones", Outside.Image(), Outside.Image(), nullptr, 2},
        {"an entry past the end", PastEnd, PastEnd, nullptr, 2},
        {"not elevated", Good, Good, &Standard, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        std::vector<std::string> Argv = {PLV_PREFS, WriteFile(C.Written), Hex(Sha256(C.HashOf).data(), 32)};
        int Exit = -1;
        if (C.User != nullptr) {
            Exit = RunAs(C.User, Argv).Exit;
        } else {
            int Status;
            std::string Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root()}, -1, -1, true);
            Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        }
        EXPECT_EQ(Exit, C.Exit);
        EXPECT_EQ(EventLogOptions(), 0xDEADu);
        HKEY Run = NULL;
        EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ,
                                &Run),
                  ERROR_SUCCESS);
        EXPECT_TRUE(std::filesystem::exists(Folder + "/plvp1.tmp"));
    }
    // The file as handed over is applied, and goes.
    int Status;
    std::string Out = PlvTest_RunProgram({PLV_PREFS, WriteFile(Good), Hex(Sha256(Good).data(), 32)}, &Status,
                                         {"PLV_ROOT=" + Root()}, -1, -1, true);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
    EXPECT_EQ(EventLogOptions(), 0x10000u);
    EXPECT_EQ(MachineParam(24), 0x10000u);
    EXPECT_FALSE(std::filesystem::exists(Folder + "/plvp1.tmp"));
}
}
