// Where a server object lies on the drive, asked of the emulated server
// through the real gateway, item library and server-map store for a map
// that is logged on: by the search of its paths to the root, and by the
// server's lineage listing for a map whose server is older; the object
// given by address or by handle; the go-to-URL command opening a View
// address's document in its folder; the failures of the mount, the logon
// and the object.
#include "console/serverstorebyhandle.h"

#include "console/gotourldlg.h"
#include "console/gotourlhistory.h"
#include "console/gotourltarget.h"
#include "console/servermapdlg.h"
#include "console/serverstore.h"
#include "console/tests/uiframe.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/productkeys.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "cred/credtest.h"
#include "shell/shell.h"
#include "win32/win32player.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class MountFrame : public UiFrame {
public:
    HRESULT QueryLVAutoLogin(LogonRecord* Record) override { return ::QueryLVAutoLogin(this, *Record); }
    HRESULT MrxUpdateServerMap(IServer*) override { return S_OK; }
    HRESULT EnsureDriveMount(IStore*, IServer*, int*) override
    {
        Mounts++;
        return MountResult;
    }
    HRESULT MrxCreateFolderMap(ULONG Map, const WCHAR* Object, const WCHAR* Name) override
    {
        FolderMaps.push_back(std::u16string(Object) + u" " + Name);
        return S_OK;
    }
    int Mounts = 0;
    HRESULT MountResult = S_OK;
    std::vector<std::u16string> FolderMaps;
};

std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

class ServerStoreLineageTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartServer("6.5.0"));
    }
    // The server answering as the version, with alice's logged-on map.
    void StartServer(const std::string& Version)
    {
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll",
                                                   "PlvOutsideObjects.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        std::string Seed = Root() + "/seed.json";
        std::ofstream(Seed) << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
                            << R"( "items": [{"kind": "Collection", "name": "Projects", "handle": "Collection-20",)"
                            << R"( "children": [{"kind": "Collection", "name": "Harbour bridge", "handle": "Collection-21",)"
                            << R"( "children": [{"kind": "File", "name": "Plan.txt", "handle": "File-31",)"
                            << R"( "versions": [{"document": "Plan.txt", "content": "Pillars first.\n"}]}]}]}]})";
        ASSERT_TRUE(Server.Start(Root() + "/server-" + Version, {"--seed", Seed, "--switches", "version=" + Version}));
        std::string Text = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        Url.assign(Text.begin(), Text.end());
        LVServerMapDlgData Data(&Frame);
        Data.ServerAddress = Url;
        Data.ServerName = u"docs";
        Data.Domain = u"Lumavault";
        Data.User = u"alice";
        Data.Password = u"pw";
        Data.DriveLetter = 'Q';
        ASSERT_EQ(CreateServerMap(Data, nullptr), S_OK) << Frame.Log();
        InstanceId = Data.InstanceId;
        Share = u"\\\\PLV@docs\\Home";
    }
    void TearDown() override
    {
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    std::u16string View(const char16_t* Handle) { return Url + u"lvweb/View/" + Handle; }
    // Each new store's map asks alice for her password when it logs on.
    static void AnswerLogon() { CredTest_Answer(u"Lumavault\\alice", u"pw"); }

    PlvEmulatedServer Server;
    std::u16string Url, Share;
    ULONG InstanceId = 0;
    MountFrame Frame;
};

TEST_F(ServerStoreLineageTest, AnAddressLeadsToTheObjectsPathOnTheDriveByEitherLineage)
{
    struct Case {
        const char* What;
        const char16_t* Handle;
        const char16_t* Below;
        const char16_t* Name;
        const char16_t* Handles;
        // The listing names a document by the item library's class.
        const char16_t* ListedHandles;
    } Cases[] = {
        {"a document", u"Document-31", u"\\Projects\\Harbour bridge\\Plan.txt", u"Plan.txt",
         u"\\Collection-20\\Collection-21\\Document-31", u"\\Collection-20\\Collection-21\\File-31"},
        {"a collection", u"Collection-21", u"\\Projects\\Harbour bridge", u"Harbour bridge",
         u"\\Collection-20\\Collection-21", u"\\Collection-20\\Collection-21"},
        {"a top-level collection", u"Collection-20", u"\\Projects", u"Projects", u"\\Collection-20",
         u"\\Collection-20"},
    };
    for (bool Older : {false, true}) {
        // A server older than 6.4 gives no lineage search.
        if (Older) {
            Server.Stop();
            ASSERT_NO_FATAL_FAILURE(StartServer("6.3.0"));
        }
        char Id[16];
        snprintf(Id, sizeof Id, "%X", (unsigned)InstanceId);
        for (const Case& C : Cases) {
            SCOPED_TRACE(std::string(C.What) + (Older ? ", older server" : ""));
            MountFrame Frame;
            AnswerLogon();
            ServerStoreByURL Lookup(View(C.Handle).c_str(), &Frame);
            ASSERT_EQ(Lookup.QueryLineage(), S_OK) << Frame.Log();
            EXPECT_EQ(Lookup.m_status, SERVERSTORE_FOUND);
            EXPECT_EQ(Narrow(Lookup.m_fsPath), Narrow(Share + C.Below));
            EXPECT_EQ(Narrow(Lookup.m_targetName.Get()), Narrow(C.Name));
            bool Listed = Older;
            // The search's paths name the repository's root too.
            std::string Lineage = Narrow(Lookup.m_lineage), Below = Narrow(Listed ? C.ListedHandles : C.Handles);
            EXPECT_EQ(Lineage.rfind("Server-" + std::string(Id) + (Listed ? "" : "\\Collection-1"), 0), 0u) << Lineage;
            EXPECT_EQ(Lineage.substr(Lineage.size() - std::min(Lineage.size(), Below.size())), Below);
            EXPECT_TRUE(Frame.Logged("Server.Logon: HR=0, RES=0")) << Frame.Log();
            EXPECT_EQ(Frame.Logged("*** Lineage Information ***"), Listed) << Frame.Log();
            EXPECT_TRUE(Frame.FolderMaps.empty()) << "every folder lies below the share's root";
            EXPECT_EQ(Frame.Mounts, 1);
        }
    }
}

TEST_F(ServerStoreLineageTest, AnObjectByHandleIsFoundInItsMapAndOpensAsItsFolderAndItself)
{
    AnswerLogon();
    ServerStoreByHandle2 Lookup(InstanceId, 3, 31, &Frame);
    ASSERT_EQ(Lookup.Logon(), S_OK) << Frame.Log();
    EXPECT_EQ(Narrow(Lookup.m_fsPath), Narrow(Share + u"\\Projects\\Harbour bridge\\Plan.txt"));
    EXPECT_EQ(Frame.Mounts, 1);
}

// The go-to-URL command with a document's View address: its folder on the
// drive opens with it selected, and the address keeps the document's name.
// The drive's folders stand where the mount shows them.
TEST_F(ServerStoreLineageTest, GoToUrlResolvesAViewUrlToTheMountPath)
{
    std::string Folder = Root() + "/mount/" + std::to_string(getuid()) + "/PLV@docs/Home/Projects/Harbour bridge";
    std::filesystem::create_directories(Folder);
    std::ofstream(Folder + "/Plan.txt") << "Pillars first.\n";
    std::u16string Address = View(u"Document-31") + u"/Plan.txt";
    AnswerLogon();
    Win32Test_Play([&](Win32TestDialog& D) {
        D.Type(GotoUrlCombo, Address.c_str());
        D.Press(IDOK);
    });
    ASSERT_EQ(DlgGotoLVUrl(&Frame, NULL), S_OK) << Frame.Log();
    EXPECT_EQ(ShellTest_OpenedFolders(),
              std::vector<std::string>{"\\\\PLV@docs\\Home\\Projects\\Harbour bridge\t"
                                       "\\\\PLV@docs\\Home\\Projects\\Harbour bridge\\Plan.txt"});
    EXPECT_EQ(Narrow(GotoUrlTitle(Address)), "Plan.txt");
    EXPECT_EQ(Frame.Mounts, 1);
}

TEST_F(ServerStoreLineageTest, TheMountAndTheObjectStopTheLookupWithTheirReason)
{
    // A password the server refuses asks again; with no answer left the
    // logon is cancelled, and so is the lookup, before the object.
    CredTest_Answer(u"Lumavault\\alice", u"wrong");
    ServerStoreByURL Refused(View(u"Document-31").c_str(), &Frame);
    EXPECT_EQ(Refused.QueryLineage(), E_ABORT) << Frame.Log();
    EXPECT_EQ(Refused.m_status, SERVERSTORE_CANCELLED);
    EXPECT_TRUE(Refused.m_fsPath.empty());
    EXPECT_EQ(Frame.Log().find("ItemObj("), std::string::npos) << Frame.Log();

    // The mount's answer is returned as it is.
    Frame.MountResult = E_ABORT;
    ServerStoreByURL Cancelled(View(u"Document-31").c_str(), &Frame);
    EXPECT_EQ(Cancelled.QueryLineage(), E_ABORT);
    EXPECT_FALSE(Frame.Logged("Server.Logon: HR=0, RES=0")) << "no logon without the drive";
    Frame.MountResult = S_OK;

    for (bool Older : {false, true}) {
        SCOPED_TRACE(Older ? "older server" : "lineage search");
        if (Older) {
            Server.Stop();
            ASSERT_NO_FATAL_FAILURE(StartServer("6.3.0"));
        }
        AnswerLogon();
        ServerStoreByURL Missing(View(u"Document-404").c_str(), &Frame);
        EXPECT_TRUE(FAILED(Missing.QueryLineage())) << Frame.Log();
        EXPECT_NE(Missing.m_status, SERVERSTORE_FOUND);
        EXPECT_EQ(ServerStoreFailureText(Missing.m_status), 1206u);
        EXPECT_TRUE(Missing.m_fsPath.empty());
    }

}

}
