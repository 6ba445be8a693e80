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

    PlvEmulatedServer Server;
    WorkShare Alice{"ALICE"};
};

TEST_F(CheckinWorkServerTest, CheckinWorkUploadsTheSessionsWorkFileAsTheNextVersion)
{
    std::string Content = "checked in from the console " + std::string(2000, 'c');
    ASSERT_NO_FATAL_FAILURE(EditSessionTest_ChangedAndClosed(PlvDevice, Alice, Root(), Content, 1));
    UNICODE_STRING Path = Alice.PathView();

    // The console lists the session and sends its record back.
    std::vector<UCHAR> In(sizeof(PlvListWorksRequest), 0), Out;
    memcpy(In.data() + offsetof(PlvListWorksRequest, ServerName), u"srv1", 8);
    ULONG_PTR Information = 0;
    ASSERT_EQ(Call(IOCTL_PLVMRX_LISTEDITS, In, 8192, &Out, &Information), STATUS_SUCCESS);
    ULONG Size;
    memcpy(&Size, Out.data(), 4);
    ASSERT_EQ(Size, PLV_EDIT_RECORD_FIXED + Path.Length);
    std::vector<UCHAR> Record(Out.begin(), Out.begin() + Size);
    EXPECT_FALSE(Stored(Content));
    EXPECT_EQ(Call(IOCTL_PLVMRX_CHECKINWORK, Record), STATUS_SUCCESS);
    ASSERT_TRUE(ServerTest_JobsEnded(PlvDevice));
    EXPECT_TRUE(Stored(Content));
    UNICODE_STRING Home = TestView(u"\\PLV@srv1\\Home");
    EXPECT_FALSE(PlvEditSessionList_IsInCheckin(PlvDevice, &Home, &Path, PLV_EDIT_MODE_ANY));
}

}  // namespace
