// A document taken offline from the real drive follows the server: it is
// stored as "[handle@parent]name" in the offline folder the drive shows as
// "Offline Files", compares in sync, differs once the server has a version
// ten minutes newer, and comes back with the server's bytes; a failed
// download leaves the copy as it was. Hostile names stay inside the folder.
#include "offlinedrive.h"

#include "shellext/offlinebinding.h"
#include "shellext/offlinecommands.h"

#include "nt/nttest.h"
#include "win32/win32test.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>

namespace {

const WCHAR PlanPath[] = u"\\\\PLV@srv\\Home\\Projects\\Plan.txt";
const WCHAR OfflinePlan[] = u"\\\\PLV@srv\\Offline Files\\Plan.txt";

class OfflineCycleTest : public OfflineDriveTest {
protected:
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
        ASSERT_EQ(ResolveServerObject(TRUE, PlanPath, Plan.Put()), S_OK);
        Projects = ItemValue("Projects", "i['handle']");
        Projects = Projects.substr(2, Projects.find('\'', 2) - 2);
    }
    void TearDown() override
    {
        Plan.Reset();
        OfflineDriveTest::TearDown();
    }
    ULONG StateAfterRescan()
    {
        NtTest_AdvanceClock(60LL * 10000000);
        EXPECT_EQ(PlvOfflineFileList::Global().Scan(), S_OK);
        PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(OfflinePlan);
        EXPECT_NE(Entry, nullptr);
        return PlvOfflineFileList::Global().GetSyncState(Entry, OfflinePlan, FILE_ATTRIBUTE_READONLY);
    }
    // Every file below the user's data folder, by its path there.
    std::vector<std::string> FilesBelowDataFolder()
    {
        std::vector<std::string> Files;
        std::string Data = OfflineFolder.substr(0, OfflineFolder.rfind("/OfflineFiles"));
        for (const auto& E : std::filesystem::recursive_directory_iterator(Data))
            if (E.is_regular_file())
                Files.push_back(E.path().string().substr(Data.size() + 1));
        return Files;
    }

    LvComPtr<IItemObj> Plan;
    std::string Projects;
};

TEST_F(OfflineCycleTest, AnOfflineCopyFollowsTheServersVersions)
{
    std::u16string DrivePath;
    ASSERT_EQ(CmdIncludeFileOffline(NULL, Plan.Get(), PlanPath, &DrivePath), S_OK);
    EXPECT_EQ(DrivePath, OfflinePlan);
    std::string Stored = OfflineFolder + "/[File-20@" + Projects + "]Plan.txt";
    EXPECT_EQ(PlvTest_ReadFile(Stored), "Plan v1\n");
    // The drive shows it in its offline share by its plain name.
    EXPECT_EQ(PlvTest_ReadFile(UserMount() + "/PLV@srv/Offline Files/Plan.txt"), "Plan v1\n");
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(OfflinePlan);
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->Handle, u"File-20");
    EXPECT_EQ(PlvOfflineFileList::Global().GetSyncState(Entry, OfflinePlan, FILE_ATTRIBUTE_READONLY),
              OfflineSyncLinked | OfflineSyncInSync);

    // Bob's version ten minutes later: the copy differs.
    char Later[32];
    time_t When = time(nullptr) + 600;
    strftime(Later, sizeof Later, "%Y-%m-%dT%H:%M:%SZ", gmtime(&When));
    ASSERT_NO_FATAL_FAILURE(UploadAsBob("File-20", "Plan v2\n", Later));
    EXPECT_EQ(StateAfterRescan(), OfflineSyncLinked | OfflineSyncDiffers);

    // A download the server fails keeps the copy as it was, and leaves no
    // half-loaded file beside it.
    QueueFault("Get", "status=500");
    QueueFault("GetVersion", "status=500");
    Win32Test_AnswerMessageBox(IDYES, u"Die Serverdatei ist neuer als die Clientdatei.");
    Win32Test_AnswerMessageBox(IDOK, u"Laden der Datei fehlgeschlagen.");
    EXPECT_EQ(CmdGetLatestVersion(NULL, Plan.Get(), PlanPath, NULL), E_FAIL);
    EXPECT_EQ(PlvTest_ReadFile(Stored), "Plan v1\n");
    EXPECT_EQ(FilesBelowDataFolder(), std::vector<std::string>{"OfflineFiles/srv/[File-20@" + Projects + "]Plan.txt"});
    std::filesystem::remove(FaultQueue());

    // Then the server's bytes come, and the copy is in sync again.
    Win32Test_AnswerMessageBox(IDYES, u"Die Serverdatei ist neuer als die Clientdatei.");
    EXPECT_EQ(CmdGetLatestVersion(NULL, Plan.Get(), PlanPath, NULL), S_OK);
    EXPECT_EQ(PlvTest_ReadFile(Stored), "Plan v2\n");
    EXPECT_EQ(StateAfterRescan(), OfflineSyncLinked | OfflineSyncInSync);
    // Declining the question leaves the copy.
    When += 600;
    strftime(Later, sizeof Later, "%Y-%m-%dT%H:%M:%SZ", gmtime(&When));
    ASSERT_NO_FATAL_FAILURE(UploadAsBob("File-20", "Plan v3\n", Later));
    Win32Test_AnswerMessageBox(IDNO, u"Soll die Offline-Version");
    EXPECT_EQ(CmdGetLatestVersion(NULL, Plan.Get(), PlanPath, NULL), E_ABORT);
    EXPECT_EQ(PlvTest_ReadFile(Stored), "Plan v2\n");
}

TEST_F(OfflineCycleTest, TheListServesOthersWhileAnEntryIsComparedWithTheServer)
{
    ASSERT_EQ(CmdIncludeFileOffline(NULL, Plan.Get(), PlanPath, NULL), S_OK);
    PlvOfflineEntryRef Entry = OfflineEntryFromDrivePath(OfflinePlan);
    ASSERT_NE(Entry, nullptr);
    // The comparison's property load waits 5 s at the server.
    QueueFault("PROPFIND", "stall=5000");
    size_t Before = Server.LogLines().size();
    std::atomic<bool> Compared(false);
    std::thread Icons([&] {
        PlvOfflineFileList::Global().GetSyncState(Entry, OfflinePlan, FILE_ATTRIBUTE_READONLY);
        Compared = true;
    });
    // Once the server holds the request, the list answers another thread.
    bool Asked = false;
    for (int I = 0; I < 400 && !Asked; I++) {
        std::vector<std::string> Log = Server.LogLines();
        for (size_t L = Before; L < Log.size(); L++)
            Asked = Asked || Log[L].find("PROPFIND/File-20") != std::string::npos;
        if (!Asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Asked);
    EXPECT_EQ(PlvOfflineFileList::Global().Find(u"Plan.txt", NULL, u"srv"), Entry);
    EXPECT_EQ(PlvOfflineFileList::Global().Rename(u"File-20", u"srv", u"Plan.txt"), S_OK);
    EXPECT_FALSE(Compared);
    Icons.join();
}

TEST_F(OfflineCycleTest, HostileNamesBecomeOneComponentInsideTheOfflineFolder)
{
    // The name is the selection's last component; none may climb out, name
    // a device or a stream.
    struct Case {
        const WCHAR* Selection;
        std::string Name;    // as stored after "[File-20@<parent>]"
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Projects\\..", "__"},
        {u"\\\\PLV@srv\\Home\\Projects\\CON", "_CON"},
        {u"\\\\PLV@srv\\Home\\Projects\\a:b", "a_b"},
    };
    std::vector<std::string> Expected;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(CmdGetLatestVersion(NULL, Plan.Get(), C.Selection, NULL), S_OK);
        std::string Stored = "OfflineFiles/srv/[File-20@" + Projects + "]" + C.Name;
        EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/../../" + Stored), "Plan v1\n");
        Expected.push_back(Stored);
    }
    std::vector<std::string> Files = FilesBelowDataFolder();
    std::sort(Files.begin(), Files.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Files, Expected);
}

}  // namespace
