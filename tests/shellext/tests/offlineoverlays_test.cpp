// The overlays the test Explorer host shows on the real drive, with the
// shell extension registered machine-wide: the document bob locked carries
// the lock overlay alone, and its offline copy the in-sync overlay, then
// the out-of-sync overlay once the server holds a version ten minutes
// newer.
#include "offlinedrive.h"

#include "shellext/offlinecommands.h"

#include <ctime>
#include <map>
#include <fstream>
#include <sstream>

namespace {

const WCHAR PlanPath[] = u"\\\\PLV@srv\\Home\\Projects\\Plan.txt";

class OfflineOverlaysTest : public OfflineDriveTest {
protected:
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The installer's option, then the machine-wide registration it shapes.
        HKEY Options;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, PlvShextOptionsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Options, NULL),
            ERROR_SUCCESS);
        DWORD One = 1;
        ASSERT_EQ(RegSetValueExW(Options, u"LibrariesIntegration", 0, REG_DWORD, (const BYTE*)&One, sizeof One),
                  ERROR_SUCCESS);
        RegCloseKey(Options);
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "PLVSHEXT.DLL"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
    }
    // The overlay that the host shows on each item of the folder (by the
    // key's name without its leading blanks), and every identifier that
    // claimed it.
    struct Shown {
        std::string Claimed;
        std::vector<std::string> Members;
    };
    std::map<std::string, Shown> Overlays(const std::string& Folder, const std::vector<std::string>& Names)
    {
        std::string Script = Root() + "/script.txt";
        std::ofstream Out(Script);
        Out << "open\t" << Folder << "\noverlays";
        for (const std::string& Name : Names)
            Out << "\t" << Name;
        Out << "\n";
        Out.close();
        int Status = -1;
        std::string Record = PlvTest_RunProgram({PLV_EXPLORER, Script}, &Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Record;
        std::map<std::string, Shown> Items;
        std::istringstream In(Record);
        for (std::string Line; std::getline(In, Line);) {
            std::vector<std::string> F;
            std::istringstream Split(Line);
            for (std::string Field; std::getline(Split, Field, '\t');)
                F.push_back(
                    Field.substr(Field.find_first_not_of(' ') == std::string::npos ? 0 : Field.find_first_not_of(' ')));
            std::string Leaf = F.size() > 2 ? F[F[0] == "claims" ? 1 : 2] : "";
            Leaf = Leaf.substr(Leaf.rfind('\\') + 1);
            if (F[0] == "claims" && F.size() == 3)
                Items[Leaf].Claimed = F[2];
            else if (F[0] == "IsMemberOf" && F.size() == 5 && F[4] == "0x00000000")
                Items[Leaf].Members.push_back(F[1]);
        }
        return Items;
    }
};

TEST_F(OfflineOverlaysTest, TheDrivesFilesShowTheirLockAndTheirOfflineCopysState)
{
    auto Home = Overlays("\\\\PLV@srv\\Home\\Projects", {"Plan.txt", "Notes.txt"});
    EXPECT_EQ(Home["Plan.txt"].Claimed, "LumavaultLock");
    EXPECT_EQ(Home["Plan.txt"].Members, std::vector<std::string>{"LumavaultLock"});
    EXPECT_EQ(Home["Notes.txt"].Claimed, "-");

    LvComPtr<IItemObj> Plan;
    ASSERT_EQ(ResolveServerObject(TRUE, PlanPath, Plan.Put()), S_OK);
    ASSERT_EQ(CmdIncludeFileOffline(NULL, Plan.Get(), PlanPath, NULL), S_OK);
    auto Offline = Overlays("\\\\PLV@srv\\Offline Files", {"Plan.txt"});
    EXPECT_EQ(Offline["Plan.txt"].Claimed, "LumavaultInSync");
    EXPECT_EQ(Offline["Plan.txt"].Members, std::vector<std::string>{"LumavaultInSync"});

    char Later[32];
    time_t When = time(nullptr) + 600;
    strftime(Later, sizeof Later, "%Y-%m-%dT%H:%M:%SZ", gmtime(&When));
    ASSERT_NO_FATAL_FAILURE(UploadAsBob("File-20", "Plan v2\n", Later));
    Offline = Overlays("\\\\PLV@srv\\Offline Files", {"Plan.txt"});
    EXPECT_EQ(Offline["Plan.txt"].Claimed, "LumavaultOutSync");
    EXPECT_EQ(Offline["Plan.txt"].Members, std::vector<std::string>{"LumavaultOutSync"});
}

}  // namespace
