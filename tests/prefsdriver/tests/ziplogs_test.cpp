// The log collection with the driver in plvmrxd naming its log folder: the
// drive's log files (the driver's and the client libraries') packed
// through the shell's zip folder into an archive that unzip checks, the
// originals deleted only after that; an archive that cannot be written
// leaves every log where it was, and a folder that is no log folder is
// refused.
#include "prefs/prefsdriver.h"
#include "prefs/ziplogs.h"

#include "support/regkey.h"
#include "win32/win32test.h"

#include "testing/hosttest.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {
class ZipLogsTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        if (!CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        HMODULE Shell = LoadLibraryW(u"shellclasses.dll");
        ASSERT_NE(Shell, nullptr);
        auto Register = (HRESULT(*)())GetProcAddress(Shell, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
        FreeLibrary(Shell);
        WCHAR Temp[MAX_PATH + 1] = {};
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, Temp), 0u);
        TempFolder = Linux(Temp);
        std::filesystem::create_directories(TempFolder);
    }

    // <root>/C/... of a C: path.
    std::string Linux(const std::u16string& Path)
    {
        std::string Out = Root() + "/C";
        for (char16_t C : Path.substr(2))
            Out += C == u'\\' ? '/' : (char)C;
        while (Out.size() > 1 && Out.back() == '/')
            Out.pop_back();
        return Out;
    }

    // The driver told its log folder (parameter 60), as the Advanced page does.
    void StartWithLogFolder(const char16_t* Folder)
    {
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
        ULONG Bytes = (ULONG)((std::char_traits<char16_t>::length(Folder) + 1) * 2);
        ASSERT_EQ(PrefsDriverSetParam(60, PLV_PARAM_TYPE_TEXT, Bytes, Folder), S_OK);
    }

    void Put(const std::string& Path, const std::string& Text)
    {
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        std::ofstream(Path) << Text;
    }

    // The archives and collection folders in the temporary folder.
    std::vector<std::string> Collected()
    {
        std::vector<std::string> Names;
        for (const auto& Entry : std::filesystem::directory_iterator(TempFolder))
            if (Entry.path().filename().string().rfind("LVDriveLogs@", 0) == 0)
                Names.push_back(Entry.path().filename().string());
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    std::string TempFolder;
};

TEST_F(ZipLogsTest, TheDrivesLogsAreArchivedAndOnlyThenRemoved)
{
    ASSERT_NO_FATAL_FAILURE(StartWithLogFolder(u"C:\\Logs\\Drive"));
    const std::string Driver = Root() + "/C/Logs/Drive", Client = Root() + "/C/Logs/Client";
    Put(Driver + "/PLVMRX(12-19-18-00).log", "driver trace\n");
    Put(Driver + "/PLVPM(12-19).csv", "a,b,c\n");
    Put(Driver + "/notes.txt", "not a log\n");
    Put(Driver + "/older/PLVMRX(12-18-10-00).log", std::string(70000, 'x'));
    Put(Client + "/Gateway-1219-1A.log", "client line\n");
    LVClientRegistryKey(u"Location").SetString(u"C:\\Logs\\Client", u"Logs");

    Win32Test_AnswerMessageBox(IDNO, u"Protokolle wurden in ZIP-Datei unten komprimiert.");
    ZipLogs(NULL);

    std::vector<std::string> Made = Collected();
    ASSERT_EQ(Made.size(), 1u) << "the collection folder goes, the archive stays";
    std::string Zip = TempFolder + "/" + Made[0];
    EXPECT_EQ(Zip.substr(Zip.size() - 4), ".zip");
    struct stat St;
    ASSERT_EQ(stat(Zip.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 077, 0u) << "the archive is its owner's alone";
    int Status = -1;
    std::string Tested = PlvTest_RunProgram({"/usr/bin/unzip", "-t", Zip}, &Status);
    EXPECT_EQ(Status, 0) << Tested;
    std::string Listed = PlvTest_RunProgram({"/usr/bin/unzip", "-l", Zip}, &Status);
    for (const char* Entry : {"PLVMRX(12-19-18-00).log", "PLVPM(12-19).csv", "older/PLVMRX(12-18-10-00).log",
                              "LVClient/Gateway-1219-1A.log"})
        EXPECT_NE(Listed.find(Entry), std::string::npos) << Entry << "\n" << Listed;
    EXPECT_NE(Listed.find("70000"), std::string::npos) << Listed;
    EXPECT_EQ(Listed.find("notes.txt"), std::string::npos) << Listed;

    for (const char* Gone : {"/C/Logs/Drive/PLVMRX(12-19-18-00).log", "/C/Logs/Drive/PLVPM(12-19).csv",
                             "/C/Logs/Drive/older/PLVMRX(12-18-10-00).log", "/C/Logs/Client/Gateway-1219-1A.log"})
        EXPECT_FALSE(std::filesystem::exists(Root() + Gone)) << Gone;
    EXPECT_TRUE(std::filesystem::exists(Driver + "/notes.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(Driver + "/older"));
}

// The archive's name taken by a folder for the next seconds: the packing
// fails, and every log stays where it was.
TEST_F(ZipLogsTest, AnArchiveThatCannotBeWrittenLeavesEveryLog)
{
    ASSERT_NO_FATAL_FAILURE(StartWithLogFolder(u"C:\\Logs\\Drive"));
    const std::string Driver = Root() + "/C/Logs/Drive";
    Put(Driver + "/PLVMRX(12-19-18-00).log", "driver trace\n");
    Put(Driver + "/sub/PLVPM(12-19).csv", "a,b\n");
    time_t Now = time(nullptr);
    for (int Second = 0; Second < 30; Second++) {
        time_t At = Now + Second;
        tm Local;
        localtime_r(&At, &Local);
        char Name[64];
        snprintf(Name, sizeof Name, "/LVDriveLogs@%04d%02d%02d-%02d%02d%02d.zip", Local.tm_year + 1900, Local.tm_mon + 1,
                 Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec);
        std::filesystem::create_directories(TempFolder + Name);
    }
    ZipLogs(NULL);
    EXPECT_TRUE(std::filesystem::exists(Driver + "/PLVMRX(12-19-18-00).log"));
    EXPECT_TRUE(std::filesystem::exists(Driver + "/sub/PLVPM(12-19).csv"));
    EXPECT_TRUE(Win32Test_MessageBoxes().empty());
}

// A drive root as the driver's log folder is no folder of logs: nothing is
// collected from it.
TEST_F(ZipLogsTest, ADriveRootIsNoLogFolder)
{
    ASSERT_NO_FATAL_FAILURE(StartWithLogFolder(u"C:\\"));
    Put(Root() + "/C/PLVMRX(12-19-18-00).log", "driver trace\n");
    Win32Test_AnswerMessageBox(IDOK, u"LVDrive Logs folder could not be found.");
    ZipLogs(NULL);
    EXPECT_TRUE(std::filesystem::exists(Root() + "/C/PLVMRX(12-19-18-00).log"));
    EXPECT_TRUE(Collected().empty());
}
}
