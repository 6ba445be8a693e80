#include "registry/regstore.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class RegistrationTest : public PlvRootTest {
protected:
    // A root of its own below the test's, named by PLV_ROOT from now on.
    std::string UseRoot(const std::string& Name)
    {
        std::string Folder = Root() + "/" + Name;
        fs::create_directories(Folder);
        setenv("PLV_ROOT", Folder.c_str(), 1);
        return Folder;
    }
    // Roots a, b, c, d whose registries hold the same bytes: a value that no
    // other test writes, so that the first registration into a finds nothing
    // remembered.
    void MakeEqualRoots()
    {
        static std::atomic<int> Made{0};
        std::string A = UseRoot("a");
        m_mark = "[\\Registry\\Machine\\Software\\PlvTest\\Registration]\n\"Mark\"=\"" +
                 std::to_string(getpid()) + "-" + std::to_string(Made++) + "\"\n";
        ASSERT_EQ(plvreg::LoadFixture(m_mark, 0), 0);
        for (const char* Other : {"b", "c", "d"})
            fs::create_directory(Root() + "/" + Other), fs::copy(A + "/registry", Root() + "/" + Other + "/registry",
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ASSERT_EQ(Registry("a", true), Registry("b", true));
    }
    // The registry folder of a root: each file's mode, owner and bytes by its
    // path. Without times, the times of the keys are left out, which a run
    // writes as it finds the clock.
    std::map<std::string, std::string> Registry(const std::string& Name, bool WithTimes) const
    {
        std::map<std::string, std::string> Files;
        std::string Top = Root() + "/" + Name + "/registry";
        for (const auto& E : fs::recursive_directory_iterator(Top)) {
            struct stat St;
            EXPECT_EQ(lstat(E.path().c_str(), &St), 0);
            std::string Text = std::to_string(St.st_mode) + " " + std::to_string(St.st_uid) + " " +
                               std::to_string(St.st_gid) + "\n";
            if (S_ISREG(St.st_mode)) {
                std::istringstream Lines(PlvTest_ReadFile(E.path()));
                for (std::string Line; std::getline(Lines, Line);) {
                    // key <id> <parent> <time> <name>
                    if (!WithTimes && Line.rfind("key ", 0) == 0) {
                        size_t Time = Line.find(' ', Line.find(' ', 4) + 1) + 1;
                        Line.replace(Time, Line.find(' ', Time) - Time, "T");
                    }
                    Text += Line + "\n";
                }
            }
            Files[E.path().string().substr(Top.size())] = Text;
        }
        return Files;
    }
    // Whether this process's registry store finds Path below the hive of
    // the registration's classes.
    static bool Finds(bool User, const std::u16string& Path)
    {
        std::u16string Full = (User ? u"\\Registry\\User\\S-1-5-21-0-0-0-" + Uid() : u"\\Registry\\Machine") +
                              u"\\Software\\Classes\\" + Path;
        plvreg::Key Key;
        return plvreg::OpenKey(nullptr, Full, 0x20019 /* KEY_READ */, 0, Key) == 0;
    }
    static std::u16string Uid()
    {
        std::string Text = std::to_string(geteuid());
        return std::u16string(Text.begin(), Text.end());
    }
    // The last write time of the key MakeEqualRoots wrote, in the root PLV_ROOT names.
    static int64_t MarkTime()
    {
        plvreg::Key Key;
        plvreg::SubkeyInfo Info;
        if (plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\PlvTest", 0x20019, 0, Key) != 0 ||
            plvreg::EnumerateKey(Key, 0, Info) != 0 || Info.name != u"Registration")
            return -1;
        return Info.lastWriteTime;
    }
    // The fixture text of the value that MakeEqualRoots wrote.
    std::string m_mark;
};

const std::vector<std::vector<std::string>> Registrations = {
    {PLV_REGSVR, "msxml3.dll"},
    {PLV_REGSVR, "--user", "msxml3.dll"},
};

TEST_F(RegistrationTest, ARegistrationIntoAnEqualRegistryIsWrittenAsTheRunWroteIt)
{
    for (const auto& Argv : Registrations) {
        SCOPED_TRACE(Argv[1]);
        bool User = Argv[1] == "--user";
        ASSERT_NO_FATAL_FAILURE(MakeEqualRoots());
        // What plvregsvr itself writes, run directly.
        UseRoot("c");
        int Status = -1;
        std::string Expected = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Expected;
        EXPECT_EQ(Expected, "msxml3.dll: DllRegisterServer 0x00000000\n");

        int Runs = PlvTest_RegistrationRuns();
        UseRoot("a");
        EXPECT_EQ(PlvTest_RegisterModules(Argv, &Status), Expected);
        EXPECT_EQ(Status, 0);
        EXPECT_EQ(PlvTest_RegistrationRuns(), Runs + 1) << "a registry not seen before runs plvregsvr";
        EXPECT_EQ(Registry("a", false), Registry("c", false));

        // This process has b's registry cached when the files change.
        UseRoot("b");
        EXPECT_FALSE(Finds(User, u"CLSID"));
        EXPECT_EQ(PlvTest_RegisterModules(Argv, &Status), Expected);
        EXPECT_EQ(Status, 0);
        EXPECT_EQ(PlvTest_RegistrationRuns(), Runs + 1) << "the same registration again runs nothing";
        EXPECT_EQ(Registry("b", true), Registry("a", true));
        EXPECT_EQ(Registry("b", false), Registry("c", false));
        EXPECT_TRUE(Finds(User, u"CLSID\\{2933BF90-7B36-11D2-B20E-00C04F983E60}\\InProcServer32"));
        EXPECT_FALSE(Finds(!User, u"CLSID"));
        for (const char* Name : {"a", "b", "c", "d"})
            fs::remove_all(Root() + "/" + Name);
    }
}

// A fixture's own keys, written before it registers, have the time of each
// test: a registry that differs in those alone is still answered without a
// run, and those keys keep their times.
TEST_F(RegistrationTest, ARegistryThatDiffersInItsKeysTimesAloneIsAnsweredWithoutARun)
{
    ASSERT_NO_FATAL_FAILURE(MakeEqualRoots());
    int Status = -1;
    int Runs = PlvTest_RegistrationRuns();
    UseRoot("a");
    PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Status);
    ASSERT_EQ(Status, 0);
    UseRoot("b");
    int64_t Was = MarkTime();
    // The same value written again, later.
    ASSERT_TRUE(PlvTest_WaitFor([&] { return plvreg::LoadFixture(m_mark, 0) == 0 && MarkTime() != Was; }));
    int64_t Stamped = MarkTime();
    ASSERT_NE(Registry("b", true), Registry("d", true));
    ASSERT_EQ(Registry("b", false), Registry("d", false));
    PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(PlvTest_RegistrationRuns(), Runs + 1) << "the registration was remembered";
    EXPECT_EQ(Registry("b", false), Registry("a", false));
    EXPECT_TRUE(Finds(false, u"CLSID\\{2933BF90-7B36-11D2-B20E-00C04F983E60}\\InProcServer32"));
    EXPECT_EQ(MarkTime(), Stamped) << "the fixture's key keeps its own time";
}

TEST_F(RegistrationTest, ARegistryThatDiffersOrAFailedRunRunsPlvregsvrAgain)
{
    ASSERT_NO_FATAL_FAILURE(MakeEqualRoots());
    int Status = -1;
    int Runs = PlvTest_RegistrationRuns();
    UseRoot("a");
    PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Status);
    ASSERT_EQ(Status, 0);
    // b differs from a before the registration by one value.
    UseRoot("b");
    ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\Machine\\Software\\PlvTest\\Registration]\n\"Other\"=dword:1\n", 0), 0);
    PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(PlvTest_RegistrationRuns(), Runs + 2);
    EXPECT_TRUE(Finds(false, u"CLSID\\{2933BF90-7B36-11D2-B20E-00C04F983E60}\\InProcServer32"));
    plvreg::Key Key;
    EXPECT_EQ(plvreg::OpenKey(nullptr, u"\\Registry\\Machine\\Software\\PlvTest\\Registration", 0x20019, 0, Key), 0);
    plvreg::Value Other;
    EXPECT_EQ(plvreg::QueryValue(Key, u"Other", Other), 0);

    // A run that failed is not remembered: c and d, equal to what a was,
    // both run.
    for (int Time = 0; Time < 2; Time++) {
        UseRoot(Time == 0 ? "c" : "d");
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "NoSuchModule.dll"}, &Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 3) << Out;
        EXPECT_EQ(PlvTest_RegistrationRuns(), Runs + 3 + Time);
    }
}

}  // namespace
