// A worker's login through the server-map library's Server object: a map
// whose session expired gets the server object's own logon dialog (the
// scripted user answers it), whose password the emulated server checks;
// the answer carries it in the map, a cancel or a refused password answers
// as the driver expects, and no line logs the password.
#include "loginframe.h"

#include "servermap/logondlg.h"

#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "testing/ctldevice.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

class ServerLoginTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "LVSvrMap.dll", "LVGateway.dll", "XmlKit.dll", "msxml3.dll", "ConfKit.dll", "ITEMCAT.DLL",
             "PlvHtmlFilter.dll"},
            &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        std::string Seed = Root() + "/seed.json";
        std::ofstream(Seed) << R"({"users": [{"username": "bob", "password": "pw2", "handle": "User-6"}], "items": []})";
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--seed", Seed, "--repository", Root() + "/repository"}));
        Worker = std::make_unique<k2uReflector>(&Host, 0, GetCurrentThreadId());
        std::string Base = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        SetMapField(Map.ServerName, u"srv");
        SetMapField(Map.ServerAddress, std::u16string(Base.begin(), Base.end()).c_str());
        SetMapField(Map.UserName, u"bob");
        Map.Handle = 0x21;
        Map.StateFlags = SERVERMAP_STATE_SESSION_EXPIRED;
    }
    void TearDown() override
    {
        Worker.reset();
        Server.Stop();
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // The scripted user's answer to the logon dialog: a password, or none
    // to cancel.
    void Answer(const char16_t* Password)
    {
        Win32Test_Play(
            [Password](Win32TestDialog& D) {
                if (Password == nullptr) {
                    D.Press(IDCANCEL);
                    return;
                }
                D.Type(LogonPasswordField, Password);
                D.Press(IDOK);
            },
            nullptr);
    }
    PlvK2UResponse& Answered() { return *Worker->Response(); }

    PlvEmulatedServer Server;
    LoginFrame Host;
    std::unique_ptr<k2uReflector> Worker;
    PlvServerMap Map{};
};

TEST_F(ServerLoginTest, TheServersLogonDialogsCheckedPasswordIsTheAnswer)
{
    Answer(u"pw2");
    EXPECT_TRUE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(Answered().Status, 0u);
    EXPECT_EQ(std::u16string(Answered().ServerMap.Password), u"pw2");
    EXPECT_EQ(Answered().ServerMap.StateFlags & SERVERMAP_STATE_CREDENTIALS, SERVERMAP_STATE_CREDENTIALS);
    EXPECT_TRUE(Host.Logged(u"Server.RunLogonDialog succeeded: CredLen=3"));
    for (const std::u16string& Line : Host.Lines())
        EXPECT_EQ(Line.find(u"pw2"), std::u16string::npos) << std::string(Line.begin(), Line.end());
}

TEST_F(ServerLoginTest, ACancelOrARefusedPasswordGivesNoCredentials)
{
    Answer(nullptr);
    EXPECT_FALSE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(Answered().Status, 0xC0000120u);
    EXPECT_TRUE(Host.Logged(u"Server.RunLogonDialog canceled"));
    Answer(u"wrong");
    EXPECT_FALSE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(Answered().Status, 0xC000006Du);
    EXPECT_EQ(Answered().ServerMap.Password[0], 0);
}

}  // namespace

namespace {

// The server's token after a SiteMinder login goes to the driver's map of
// its InstanceId (SAVEMAP, the map's fields kept as the driver has them).
TEST_F(ServerLoginTest, TheAuthenticationTokenIsSavedInTheDriversMap)
{
    PlvTestControlDevice Device;
    ASSERT_TRUE(Device.Start());
    PlvServerMap Held = Map;
    Device.Queue(std::string((const char*)&Held, sizeof Held));
    Device.Queue("");
    CLSID Class;
    LvComPtr<IServer> Made;
    ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Class), S_OK);
    ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Made.PutVoid()), S_OK);
    Made->put_InstanceId(0x21);
    LvBstr Token(u"SMSESSION=abc");
    ASSERT_EQ(Made->put_AuthToken(Token.Get()), S_OK);
    ULONG Length = 0;
    EXPECT_EQ(Worker->SaveAuthTokenToDriver(Made.Get(), &Length), 0u);
    EXPECT_EQ(Length, 13u);
    std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
    ASSERT_EQ(Calls.size(), 2u);
    PlvMapSelector Selector;
    ASSERT_GE(Calls[0].In.size(), sizeof Selector);
    memcpy(&Selector, Calls[0].In.data(), sizeof Selector);
    EXPECT_EQ(Selector.Handle, 0x21u);
    ASSERT_EQ(Calls[1].In.size(), sizeof(PlvSaveMapRequest) + 13);
    PlvSaveMapRequest Saved;
    memcpy(&Saved, Calls[1].In.data(), sizeof Saved);
    EXPECT_EQ(Saved.SaveFlags, 0x10FFFu);
    EXPECT_EQ(Saved.Texts[0].Length, 13u);
    EXPECT_EQ(Calls[1].In.substr(PLV_SAVEMAP_TEXT_AREA, 13), "SMSESSION=abc");
    EXPECT_EQ(std::u16string(Saved.Map.ServerName), u"srv");
    Device.Stop();
}

}  // namespace
