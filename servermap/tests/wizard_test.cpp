// The Wizard object as the console makes it, by ProgID from the registered
// module: its Options, Init with a Server object made the same way, and Run
// with the pages its Options choose (the server's information read from the
// emulated server on the way), ended by the user's Cancel.
#include "servermap/mapwizard.h"

#include "lvservermap.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <vector>

namespace {

class WizardObjectTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // No proxy: the address page asks no detection.
        RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
        ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
        Network.SetDword(u"ProxyType", 0);
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll",
                                                   "PlvOutsideObjects.dll", "PlvUtilityObject.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        // A server whose information anyone may read.
        ASSERT_TRUE(Peer.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                  PlvTest_SourceDir() + "/tests/server/samples/demo.json", "--guest"}));
        std::string Text = "http://127.0.0.1:" + std::to_string(Peer.Port()) + "/";
        Address.assign(Text.begin(), Text.end());
    }
    void TearDown() override
    {
        Peer.Stop();
        CoFreeUnusedLibraries();
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    template <typename T> static LvComPtr<T> Make(const WCHAR* progId, REFIID iid)
    {
        CLSID Clsid;
        LvComPtr<T> Made;
        EXPECT_EQ(CLSIDFromProgID(progId, &Clsid), S_OK) << "not registered";
        EXPECT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, iid, Made.PutVoid()), S_OK);
        return Made;
    }

    PlvEmulatedServer Peer;
    std::u16string Address;
};

TEST_F(WizardObjectTest, OptionsChooseThePagesAndCancelAnswers2)
{
    LvComPtr<IWizard> Wizard = Make<IWizard>(u"LVServerMap.Wizard", IID_IWizard);
    ASSERT_TRUE(Wizard);
    LONG Options = 0;
    EXPECT_EQ(Wizard->get_Options(&Options), S_OK);
    EXPECT_EQ(Options, 1);
    // Not bound to a server yet: the wizard cannot run.
    LONG Result = 0;
    EXPECT_EQ(Wizard->Run(&Result), S_OK);
    EXPECT_EQ(Result, -201);
    // Another object is no server to bind.
    EXPECT_EQ(Wizard->Init(Wizard.Get()), E_NOINTERFACE);
    EXPECT_EQ(Wizard->Init(nullptr), E_INVALIDARG);
    EXPECT_EQ(Wizard->Run(&Result), S_OK);
    EXPECT_EQ(Result, -201);

    struct Case {
        LONG Options;
        WORD Second;
    } Cases[] = {{1, MapPageExisting}, {0, MapPageChoice}, {4, MapPageChoice}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Options);
        LvComPtr<IServer> Server = Make<IServer>(u"LVServerMap.Server", IID_IServer);
        ASSERT_TRUE(Server);
        LvBstr Url(Address.c_str());
        Server->put_LumavaultAddress(Url.Get());
        ASSERT_EQ(Wizard->put_Options(C.Options), S_OK);
        ASSERT_EQ(Wizard->Init(Server.Get()), S_OK);
        std::vector<WORD> Seen;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                Seen.push_back(D.TemplateId());
                D.Press(IDD_PROPSHEET_NEXT);
                Seen.push_back(D.TemplateId());
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Result = 0;
        EXPECT_EQ(Wizard->Run(&Result), S_OK);
        EXPECT_EQ(Result, 2);
        EXPECT_EQ(Seen, (std::vector<WORD>{MapPageAddress, C.Second}));
    }
}

}  // namespace
