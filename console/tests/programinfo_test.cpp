// The program information as the about box is handed it: the component's
// product name and version read through the version-information object,
// the console's own where the component has none, and the console after it
// when asked for.
#include "console/programinfo.h"

#include "console/tests/logframe.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {

// The fixed handle makes the owner visible in the log: the about box's line starts with owner=2A0
// only if this frame's window handle was passed on to it.
class InfoFrame : public LogFrame {
public:
    HWND GetWindowHandle() override { return (HWND)(UINT_PTR)0x2A0; }
};

class ProgramInfoTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // COM is asked to unload the component DLLs this test brought in before the base class
        // takes down the environment they were registered in.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    std::string Shown() { return PlvTest_ReadFile(Root() + "/C/AboutBox.log"); }

    InfoFrame Frame;
};

TEST_F(ProgramInfoTest, TheAboutBoxShowsTheComponentThenTheConsole)
{
    // Nothing is registered yet, so creating the about box fails and the log stays empty, yet the
    // frame has still logged the call.
    EXPECT_EQ(ShowProgramInfo(&Frame, u"SDK", FALSE), REGDB_E_CLASSNOTREG) << "no about box";
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(Frame.Logged("ShowProgramInfo"));

    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvAboutBox.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    EXPECT_EQ(ShowProgramInfo(&Frame, u"SDK", FALSE), S_OK);
    EXPECT_EQ(Shown(), "owner=2A0|Lumavault Drive 10005 2 30\n") << "no version object: the console's own";

    Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvUtilityObject.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    std::filesystem::create_directories(Root() + "/C/Progs");
    std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Progs/LVKVT.DLL");
    std::filesystem::copy_file(PLV_ABOUTBOX, Root() + "/C/Progs/Plain.dll");
    // Products is the text expected after the owner: one entry for the component and, when
    // WithConsole is TRUE, a second for the console. Since the console's version stands in for a
    // missing component version, Plain.dll with WithConsole TRUE shows the same entry twice.
    struct Case {
        const char* What;
        const WCHAR* Component;
        BOOL WithConsole;
        std::string Products;
    } Cases[] = {
        {"a component with its version", u"C:\\Progs\\LVKVT.DLL", FALSE, "|Lumavault 30001 0 0"},
        {"and the console after it", u"C:\\Progs\\LVKVT.DLL", TRUE, "|Lumavault 30001 0 0|Lumavault Drive 10005 2 30"},
        {"a component that is no file", u"SDK", FALSE, "|Lumavault Drive 10005 2 30"},
        {"a module without a version block", u"C:\\Progs\\Plain.dll", TRUE,
         "|Lumavault Drive 10005 2 30|Lumavault Drive 10005 2 30"},
        {"none", NULL, FALSE, "|Lumavault Drive 10005 2 30"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The old log goes first, so that a case in which nothing is written cannot pass on the
        // line of the case before.
        std::filesystem::remove(Root() + "/C/AboutBox.log");
        EXPECT_EQ(ShowProgramInfo(&Frame, C.Component, C.WithConsole), S_OK);
        EXPECT_EQ(Shown(), "owner=2A0" + C.Products + "\n");
    }
}

}  // namespace
