// The preferences program and the help file as the shell is asked for them:
// from their folders, elevated only for an administrator without elevation
// who holds Shift, and a refusal of the shell reported.
#include "console/launchers.h"

#include "console/tests/logframe.h"
#include "console/tests/shiftkey.h"
#include "shell/shell.h"
#include "win32/win32test.h"
#include "testing/plvtest.h"

namespace {

class LaunchersTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        HoldShift(false);
        PlvRootTest::TearDown();
    }
    LogFrame Frame;
};

TEST_F(LaunchersTest, ThePreferencesProgramIsElevatedOnlyForAnAdministratorHoldingShift)
{
    struct Case {
        bool Shift;
        DWORD Flags;
        const char* Verb;
    } Cases[] = {
        {false, 0, ""},
        {true, 0, ""},
        {false, DRVUIFLAG_ADMINNOTELEVATED, ""},
        {true, DRVUIFLAG_ADMINNOTELEVATED, "runas"},
    };
    // A full build makes the program: the shell must find none to run.
    Win32Test_RemoveImage(u"PLVPREFS.EXE");
    size_t Seen = ShellTest_Executions().size();
    for (const Case& C : Cases) {
        HoldShift(C.Shift);
        Frame.ModifyFlags(DRVUIFLAG_ADMINNOTELEVATED, C.Flags);
        // No such program is installed here: the shell refuses.
        EXPECT_EQ(ViewPrefs(&Frame), E_FAIL);
        auto Calls = ShellTest_Executions();
        ASSERT_EQ(Calls.size(), Seen + 1);
        Seen = Calls.size();
        std::string Call = Calls.back();
        EXPECT_EQ(Call.substr(0, Call.find('\t')), C.Verb) << Call;
        EXPECT_NE(Call.find("\\PLVPREFS.EXE\t"), std::string::npos) << Call;
        EXPECT_EQ(Call.find("\\\\PLVPREFS"), std::string::npos) << "one backslash: " << Call;
    }
    EXPECT_TRUE(Frame.Logged("ViewPrefs"));
    EXPECT_NE(Frame.Log().find("ShellExecute: RES="), std::string::npos) << Frame.Log();
}

TEST_F(LaunchersTest, HelpOpensTheDataFoldersFileWithoutAVerbEvenForAnAdministrator)
{
    Frame.DataFolder = u"C:\\ProgramData\\LumavaultDrive";
    HoldShift(true);
    Frame.ModifyFlags(0, DRVUIFLAG_ADMINNOTELEVATED);
    EXPECT_EQ(OpenHelp(&Frame), E_FAIL);
    std::string Call = ShellTest_Executions().back();
    EXPECT_EQ(Call.rfind("\tC:\\ProgramData\\LumavaultDrive\\LVDrive.chm\t", 0), 0u) << Call;
    EXPECT_TRUE(Frame.Logged("OpenHelp"));
    EXPECT_NE(Frame.Log().find("Path=C:\\ProgramData\\LumavaultDrive\\LVDrive.chm"), std::string::npos) << Frame.Log();
}

}
