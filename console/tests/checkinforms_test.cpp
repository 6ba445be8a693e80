// The check-in forms: a cabinet made with gcab unpacked by the system's
// cabinet tool (cabextract behind extrac32.exe), the record that keeps a
// second run from unpacking it again, a broken cabinet tried again by the
// next run, and the removal, which leaves what a link in the forms points to.
#include "console/checkinforms.h"

#include "support/productkeys.h"
#include "console/tests/logframe.h"

#include "fs/fsmap.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The C: spelling that the frames are given. SetUp maps it to a host path in Data, so a test
// plants and reads files with host calls while the code under test sees only this path.
const WCHAR DataFolder[] = u"C:\\ProgramData\\LumavaultDrive";

// Every test starts with an empty data folder and one frame pointing at it. A test that makes a
// second run takes a fresh LogFrame, so that its log holds that run's messages alone, and must set
// DataFolder on it itself.
class CheckinFormsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Frame.DataFolder = DataFolder;
        // CreateDirectoryW makes one level at a time and fails for a folder that exists, so the
        // parent comes first and the root must not hold it yet.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData", NULL));
        ASSERT_TRUE(CreateDirectoryW(DataFolder, NULL));
        ASSERT_EQ(plvfs::MapPath(DataFolder, Data), 0);
        // Only the path is put together here; the folder is not made, so the unpacking has to
        // create Scripts and Forms itself.
        Forms = Data + "/Scripts/Forms";
    }

    // A cabinet of the files (name, content) in the data folder, dated Stamp.
    void MakeCabinet(const std::vector<std::pair<std::string, std::string>>& Files, const char* Stamp)
    {
        std::string Work = Root() + "/cabfiles";
        // The result is not checked because a second cabinet in the same test finds the folder
        // already there.
        mkdir(Work.c_str(), 0700);
        // With -n gcab stores bare file names. Stored paths would put the forms in subfolders of
        // Forms, where the tests do not look.
        std::vector<std::string> Argv = {"/usr/bin/gcab", "-c", "-n", Data + "/CheckinForms.cab"};
        for (const auto& F : Files) {
            // The temporary stream closes at the end of this statement, so the content is on disk
            // before gcab reads it.
            std::ofstream(Work + "/" + F.first) << F.second;
            Argv.push_back(Work + "/" + F.first);
        }
        int Status = -1;
        std::string Output = PlvTest_RunProgram(Argv, &Status);
        ASSERT_EQ(Status, 0) << Output;
        Touch(Stamp);
    }

    // Sets the file time that UnpackForms records as CheckinForms.CabTime. An ASSERT in a void
    // helper only leaves the helper, which is why the tests wrap these calls in
    // ASSERT_NO_FATAL_FAILURE.
    void Touch(const char* Stamp)
    {
        int Status = -1;
        PlvTest_RunProgram({"/usr/bin/touch", "-d", Stamp, Data + "/CheckinForms.cab"}, &Status);
        ASSERT_EQ(Status, 0);
    }

    // False makes the caller skip. In CI a failure is recorded first, and it outlasts the skip, so
    // missing tools cannot pass unnoticed there.
    static bool CabinetTools()
    {
        bool Have = access("/usr/bin/gcab", X_OK) == 0 && access("/usr/bin/cabextract", X_OK) == 0;
        if (!Have && PlvTest_InCi())
            ADD_FAILURE() << "CI has gcab and cabextract (tools/packages.txt)";
        return Have;
    }

    // 0xDEAD stands for a missing value. That keeps a stored 0, left by a failed extraction, apart
    // from a value that the removal has deleted.
    static DWORD Recorded(const WCHAR* Name)
    {
        ProductKey Record(u"Install");
        return Record.QueryDword(Name, 0xDEAD);
    }

    LogFrame Frame;
    std::string Data, Forms;
};

// Three runs over one data folder: the first unpacks and records the cabinet's time, the second
// finds the same time and leaves the forms alone, the third meets another time and unpacks again.
TEST_F(CheckinFormsTest, UnpacksOnceAndAgainForANewerCabinet)
{
    if (!CabinetTools())
        GTEST_SKIP() << "needs gcab and cabextract (tools/packages.txt)";
    ASSERT_NO_FATAL_FAILURE(MakeCabinet({{"checkin.html", "<form/>"}, {"checkin.js", "var a;"}}, "2026-03-01 10:00"));
    EXPECT_EQ(UnpackForms(&Frame), S_OK) << Frame.Log();
    EXPECT_EQ(PlvTest_ReadFile(Forms + "/checkin.html"), "<form/>");
    EXPECT_EQ(PlvTest_ReadFile(Forms + "/checkin.js"), "var a;");
    EXPECT_TRUE(Frame.Logged("UnpackForms succeeded")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("Destination: C:\\ProgramData\\LumavaultDrive\\Scripts\\Forms")) << Frame.Log();
    EXPECT_EQ(Recorded(u"CheckinForms.Installed"), 1u);
    EXPECT_GT(Recorded(u"CheckinForms.ExtractResult"), 32u);
    DWORD Stamp = Recorded(u"CheckinForms.CabTime");
    // MS-DOS date high, time low: 2026-03-01 10:00.
    EXPECT_EQ(Stamp, ((DWORD)(((2026 - 1980) << 9) | (3 << 5) | 1) << 16 | (10 << 11)));

    // The same cabinet again: nothing is started.
    std::ofstream(Forms + "/checkin.html") << "changed";
    LogFrame Second;
    Second.DataFolder = DataFolder;
    // 1 is S_FALSE, a success code for nothing done. The edited checkin.html is the real proof: a
    // second extraction would have put the old text back.
    EXPECT_EQ(UnpackForms(&Second), (HRESULT)1);
    char Expected[64];
    snprintf(Expected, sizeof Expected, "Already installed (Timestamp=%X)", Stamp);
    EXPECT_TRUE(Second.Logged(Expected)) << Second.Log();
    EXPECT_EQ(PlvTest_ReadFile(Forms + "/checkin.html"), "changed");

    // A newer cabinet overwrites the forms.
    ASSERT_NO_FATAL_FAILURE(MakeCabinet({{"checkin.html", "<form v2/>"}}, "2026-04-01 10:00"));
    LogFrame Third;
    Third.DataFolder = DataFolder;
    // April turns the date word into 0x5C81, so the stamp 0x5C815000 no longer equals the recorded
    // 0x5C615000.
    EXPECT_EQ(UnpackForms(&Third), S_OK) << Third.Log();
    EXPECT_EQ(PlvTest_ReadFile(Forms + "/checkin.html"), "<form v2/>");
}

TEST_F(CheckinFormsTest, ABrokenCabinetIsTriedAgainNextRun)
{
    if (!CabinetTools())
        GTEST_SKIP() << "needs gcab and cabextract (tools/packages.txt)";
    // The file exists and has a date, so the run gets past finding it and fails only in the
    // extraction.
    std::ofstream(Data + "/CheckinForms.cab") << "MSCF but not a cabinet";
    ASSERT_NO_FATAL_FAILURE(Touch("2026-03-01 10:00"));
    EXPECT_EQ(UnpackForms(&Frame), E_FAIL);
    EXPECT_TRUE(Frame.Logged("Extraction failed (ERR=1)")) << Frame.Log();
    // The value is there and 0, not missing: the failed run does write its record.
    EXPECT_EQ(Recorded(u"CheckinForms.Installed"), 0u);

    // The delivered cabinet, with the same date, is unpacked by the next run.
    ASSERT_NO_FATAL_FAILURE(MakeCabinet({{"checkin.html", "<form/>"}}, "2026-03-01 10:00"));
    // The date is the same on purpose. If the stamp alone decided, this run would report the forms
    // as installed; the 0 in Installed has to make it try again.
    LogFrame Next;
    Next.DataFolder = DataFolder;
    EXPECT_EQ(UnpackForms(&Next), S_OK) << Next.Log();
    EXPECT_EQ(PlvTest_ReadFile(Forms + "/checkin.html"), "<form/>");
    EXPECT_EQ(Recorded(u"CheckinForms.Installed"), 1u);
}

TEST_F(CheckinFormsTest, MissingPiecesAreReported)
{
    // No cabinet.
    EXPECT_EQ(UnpackForms(&Frame), (HRESULT)0x80070002) << Frame.Log();
    // The same error twice: 0x80070002 is the HRESULT form of Win32 error 2, file not found.
    EXPECT_TRUE(Frame.Logged("FindFirstFile failed (ERR=2)")) << Frame.Log();
    // A data folder too short to be one.
    LogFrame Short;
    Short.DataFolder = u"C:\\";
    EXPECT_EQ(UnpackForms(&Short), E_UNEXPECTED);
    EXPECT_TRUE(Short.Logged("Invalid source or destination path"));
    // The tool not installed.
    Win32Test_RemoveImage(u"extrac32.exe");
    LogFrame NoTool;
    NoTool.DataFolder = DataFolder;
    // There is still no cabinet in this test, yet the result is not 0x80070002: the tool is looked
    // for before the cabinet.
    EXPECT_EQ(UnpackForms(&NoTool), E_UNEXPECTED);
    EXPECT_TRUE(NoTool.Logged("Utility program 'C:\\Windows\\System32\\extrac32.exe' not found")) << NoTool.Log();
}

TEST_F(CheckinFormsTest, RemovalLeavesWhatALinkPointsTo)
{
    // Nothing to remove: the record stays.
    {
        ProductKey Record(u"Install");
        Record.SetDword(u"CheckinForms.Installed", 1);
    }
    EXPECT_EQ(RemoveForms(&Frame), (HRESULT)1);
    EXPECT_TRUE(Frame.Logged("'Scripts' does not exist"));
    EXPECT_EQ(Recorded(u"CheckinForms.Installed"), 1u);

    // Outside lies beside the data folder's tree, so the removal can reach keep.txt only by
    // following the link made below.
    std::string Outside = Root() + "/outside";
    ASSERT_EQ(mkdir(Outside.c_str(), 0700), 0);
    std::ofstream(Outside + "/keep.txt") << "keep";
    ASSERT_EQ(mkdir((Data + "/Scripts").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Forms.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Forms + "/sub").c_str(), 0700), 0);
    std::ofstream(Forms + "/sub/form.html") << "x";
    // A recursive delete that took this link for a plain folder would empty Outside; the link
    // itself has to go, or Forms could not be removed.
    ASSERT_EQ(symlink(Outside.c_str(), (Forms + "/elsewhere").c_str()), 0);

    LogFrame Remove;
    Remove.DataFolder = DataFolder;
    EXPECT_EQ(RemoveForms(&Remove), S_OK) << Remove.Log();
    EXPECT_EQ(PlvTest_ReadFile(Outside + "/keep.txt"), "keep");
    struct stat Info;
    // lstat looks at the entry itself and follows no link, so a non-zero result means that nothing
    // of that name is left.
    EXPECT_NE(lstat(Forms.c_str(), &Info), 0);
    EXPECT_NE(lstat((Data + "/Scripts").c_str(), &Info), 0);
    EXPECT_TRUE(Remove.Logged("Result: 0")) << Remove.Log();
    EXPECT_TRUE(Remove.Logged("RemoveForms stopped"));
    // After a real removal the value is deleted, not set to 0.
    EXPECT_EQ(Recorded(u"CheckinForms.Installed"), 0xDEADu);
}
}
