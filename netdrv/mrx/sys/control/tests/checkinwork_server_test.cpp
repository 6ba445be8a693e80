// CHECKINWORK through the control device of the loaded driver: the console
// lists alice's edit session, sends its record back, and the deferred
// check-in job the driver starts logs in to the emulated server and
// uploads the kept work file as the document's next version.
#include "ioctl.h"

#include "autodefer.h"
#include "editsession.h"
#include "editsessiontest.h"
#include "httptest.h"
#include "loggedondriver.h"
#include "mappasswordtest.h"
#include "servermap.h"
#include "serveropshooks.h"
#include "servertest.h"
#include "settings.h"
#include "userflags.h"
#include "workfiletest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "handle": "File-20", "name": "Q1",
               "versions": [{"document": "q1.txt", "content": "one"}]}]}]})";

class CheckinWorkServerTest : public PlvLoggedOnDriverTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlvLoggedOnDriverTest::SetUp());
        HttpTest_WriteFile(Root() + "/seed.json", Seed);
        if (!Server.Start(Root(), {"--seed", Root() + "/seed.json", "--repository", Root() + "/repository"})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        PlvServerMap Map{};
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        std::u16string Address(Url.begin(), Url.end());
        Address.copy(Map.ServerAddress, Address.size());
        memcpy(Map.ServerName, u"srv1", 8);
        memcpy(Map.UserName, u"alice", 10);
        MapPasswordTest_Set(Map, u"pw");
        Map.SysuserId = TestKey("ALICE");
        Map.Handle = 1;
        ULONG Index;
        ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Map, 0, &Index), STATUS_SUCCESS);
        // No reflector runs here: the user checks in without the dialog.
        ASSERT_EQ(UpdateUserConfig_Wrap(PlvDevice, &Map.SysuserId, PLV_USER_SILENT_CHECKIN, TRUE), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        Server.Stop();
        PlvLoggedOnDriverTest::TearDown();
    }

    bool Stored(const std::string& Content) { return ServerTest_Stored(Root() + "/repository", Content); }

    // The first record LISTEDITS gives for srv1, as the console sends it back.
    std::vector<UCHAR> ListedRecord()
    {
        std::vector<UCHAR> In(sizeof(PlvListWorksRequest), 0), Out;
        memcpy(In.data() + offsetof(PlvListWorksRequest, ServerName), u"srv1", 8);
        ULONG_PTR Information = 0;
        EXPECT_EQ(Call(IOCTL_PLVMRX_LISTEDITS, In, 8192, &Out, &Information), STATUS_SUCCESS);
        ULONG Size = 0;
        if (Information >= 4)
            memcpy(&Size, Out.data(), 4);
        return std::vector<UCHAR>(Out.begin(), Out.begin() + std::min<size_t>(Size, Information));
    }

    PlvEmulatedServer Server;
    WorkShare Alice{"ALICE"};
};

TEST_F(CheckinWorkServerTest, CheckinWorkUploadsTheSessionsWorkFileAsTheNextVersion)
{
    std::string Content = "checked in from the console " + std::string(2000, 'c');
    ASSERT_NO_FATAL_FAILURE(EditSessionTest_ChangedAndClosed(PlvDevice, Alice, Root(), Content, 1));
    UNICODE_STRING Path = Alice.PathView();

    // The console lists the session and sends its record back.
    std::vector<UCHAR> Record = ListedRecord();
    ASSERT_EQ(Record.size(), PLV_EDIT_RECORD_FIXED + Path.Length);
    EXPECT_FALSE(Stored(Content));
    EXPECT_EQ(Call(IOCTL_PLVMRX_CHECKINWORK, Record), STATUS_SUCCESS);
    ASSERT_TRUE(ServerTest_JobsEnded(PlvDevice));
    EXPECT_TRUE(Stored(Content));
    UNICODE_STRING Home = TestView(u"\\PLV@srv1\\Home");
    EXPECT_FALSE(PlvEditSessionList_IsInCheckin(PlvDevice, &Home, &Path, PLV_EDIT_MODE_ANY));
}

// The record comes from the caller: one that names another map handle or
// another work file than the session's own is refused and nothing is
// uploaded; and the job works through the owner's map of the session's
// handle even when another user's map with the same number comes first.
TEST_F(CheckinWorkServerTest, CheckinWorkTakesOnlyTheSessionsOwnMapAndWorkFile)
{
    std::string Content = "only through alice's own map " + std::string(500, 'a');
    ASSERT_NO_FATAL_FAILURE(EditSessionTest_ChangedAndClosed(PlvDevice, Alice, Root(), Content, 1));
    const std::vector<UCHAR> Listed = ListedRecord();
    ASSERT_GE(Listed.size(), PLV_EDIT_RECORD_FIXED);
    std::string Victim = Root() + "/victim.txt";
    HttpTest_WriteFile(Victim, "another user's file");
    std::u16string VictimPath(Victim.begin(), Victim.end());
    struct Forgery {
        const char* Name;
        void (*Change)(PlvEditRecord* R, const std::u16string& Other);
    } Forgeries[] = {
        {"another map", [](PlvEditRecord* R, const std::u16string&) { R->MapHandle = 2; }},
        {"another work file",
         [](PlvEditRecord* R, const std::u16string& Other) {
             memset(R->WorkPath, 0, sizeof R->WorkPath);
             Other.copy(R->WorkPath, std::min<size_t>(Other.size(), PLV_EDIT_WORK_PATH_CHARS - 1));
         }},
        {"a longer work path", [](PlvEditRecord* R, const std::u16string&) {
             size_t End = std::char_traits<char16_t>::length(R->WorkPath);
             R->WorkPath[End] = u'x';
         }},
    };
    for (const Forgery& F : Forgeries) {
        SCOPED_TRACE(F.Name);
        std::vector<UCHAR> Record = Listed;
        F.Change(reinterpret_cast<PlvEditRecord*>(Record.data()), VictimPath);
        EXPECT_EQ(Call(IOCTL_PLVMRX_CHECKINWORK, Record), STATUS_ACCESS_DENIED);
    }
    ASSERT_TRUE(ServerTest_JobsEnded(PlvDevice));
    EXPECT_FALSE(Stored("another user's file"));
    EXPECT_FALSE(Stored(Content));

    // Bob's map number 1, to a listener that is not the server, now comes
    // before alice's map number 1.
    PlvServerMap Own{};
    ASSERT_EQ(ServerMap_CopyByHandle(PlvDevice, 1, &Own), STATUS_SUCCESS);
    SysuserId AliceKey = Own.SysuserId;
    ASSERT_EQ(ServerMap_RemoveForUser(PlvDevice, &AliceKey), STATUS_SUCCESS);
    PlvServerMap Bobs = Own;
    memset(Bobs.ServerAddress, 0, sizeof Bobs.ServerAddress);
    memcpy(Bobs.ServerAddress, u"http://127.0.0.1:9/", 38);
    Bobs.SysuserId = TestKey("BOB");
    ULONG Index;
    ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Bobs, 0, &Index), STATUS_SUCCESS);
    ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Own, 0, &Index), STATUS_SUCCESS);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CHECKINWORK, Listed), STATUS_SUCCESS);
    ASSERT_TRUE(ServerTest_JobsEnded(PlvDevice));
    EXPECT_TRUE(Stored(Content));
}

}  // namespace
