// The first map against the emulated server through the real gateway and
// server-map library: the logon query's answers, the map made, logged on,
// handed to the driver and its letter remembered; a refused password
// reported, the half-made map removed and the dialog shown again; the web
// credential's refusals.
#include "console/servermapdlg.h"

#include "support/productkeys.h"
#include "console/serverstore.h"
#include "console/tests/uiframe.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"

#include <fstream>

namespace {

// Runs the creation of a server map end to end, with the emulated server on a local port, the real
// modules registered, and a frame that records driver updates and messages instead of performing
// them. Start must succeed before a test uses Url, since the port is known only once the server
// runs. Fill puts the logon values into the dialog data, the call under test works on them, and
// Addresses then loads the store afresh to show which maps were really saved.
class CreateFrame : public UiFrame {
public:
    HRESULT QueryLVAutoLogin(LogonRecord* Record) override { return ::QueryLVAutoLogin(this, *Record); }
    HRESULT MrxUpdateServerMap(IServer*) override
    {
        DriverUpdates++;
        return S_OK;
    }
    int ShowMessage(const WCHAR* Text, UINT) override
    {
        Messages.push_back(Text);
        return IDOK;
    }
    int DriverUpdates = 0;
    std::vector<std::u16string> Messages;
};

class ServerMapCreateTest : public PlvRootTest {
protected:
    // A failed ASSERT here returns from Start alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to end the test as well.
    void Start(const std::vector<std::string>& Options)
    {
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        std::string Seed = Root() + "/seed.json";
        // The unnamed stream is closed at the end of this statement, so the seed is complete on
        // disk before the server is started. The handle "User-5" is where the UserHandle of 5
        // checked later comes from.
        std::ofstream(Seed) << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}]})";
        std::vector<std::string> All = {"--seed", Seed};
        All.insert(All.end(), Options.begin(), Options.end());
        ASSERT_TRUE(Server.Start(Root() + "/server", All));
        std::string Text = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        Url.assign(Text.begin(), Text.end());
    }
    void TearDown() override
    {
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    void Fill(LVServerMapDlgData& Data, const WCHAR* Password)
    {
        Data.ServerAddress = Url;
        Data.ServerName = u"docs";
        Data.Domain = u"Lumavault";
        Data.User = u"alice";
        Data.Password = Password;
        Data.DriveLetter = 'Q';
    }
    // The maps of the user's store: their addresses.
    static std::vector<std::u16string> Addresses()
    {
        std::vector<std::u16string> Found;
        LvComPtr<IStore> Store;
        LONG Result = -1;
        // A store that cannot be created or loaded gives an empty list, the same as a store
        // without maps, so a test expecting an address fails in both cases.
        if (FAILED(CreateServerStore(Store.Put())) || FAILED(Store->Load(&Result)))
            return Found;
        ForEachServerMap(Store.Get(), [&](IServer* Map) {
            LvBstr Address;
            Map->get_LumavaultAddress(Address.Put());
            Found.push_back(Address.Get() != NULL ? Address.Get() : u"");
            return true;
        });
        return Found;
    }

    PlvEmulatedServer Server;
    std::u16string Url;
    CreateFrame Frame;
};

TEST_F(ServerMapCreateTest, TheLogonQueryReadsHowTheSiteLogsOn)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--switches", "auto_login=1; domains=CORP, EAST"}));
    LogonRecord Record;
    CopyField(Record.Map.ServerAddress, Url.c_str(), 128);
    EXPECT_EQ(QueryLVAutoLogin(&Frame, Record), S_OK) << Frame.Log();
    EXPECT_EQ(Record.QueryResult, 0);
    EXPECT_FALSE(Record.NetworkFailure);
    EXPECT_TRUE(Record.Map.AccessFlags & LOGONACCESS_AUTOLOGON);
    EXPECT_TRUE(Record.Map.AccessFlags & LOGONACCESS_SESSIONINTERVAL);
    // No switch sets the session time, so 30 is what the emulated server reports by itself.
    EXPECT_EQ(Record.SessionLifetime, 30);
    std::vector<DomainListItem> Domains = ParseDomainList(Record.DomainList);
    ASSERT_EQ(Domains.size(), 2u) << std::string(Record.DomainList.begin(), Record.DomainList.end());
    EXPECT_EQ(Domains[0].Name, u"CORP");
    EXPECT_EQ(Domains[1].Name, u"EAST");
    // The gateway's properties are logged, and the password among them must appear masked.
    EXPECT_NE(Frame.Log().find("GatewayProp 3) Password=***"), std::string::npos) << Frame.Log();

    // Nobody listens at the address: the network failed.
    LogonRecord Nowhere;
    // The refused connection must be told apart from a refused certificate: the first flag is set,
    // the second stays clear, and the gateway's own error is kept.
    CopyField(Nowhere.Map.ServerAddress, u"http://127.0.0.1:1/", 128);
    EXPECT_EQ(QueryLVAutoLogin(&Frame, Nowhere), E_FAIL);
    EXPECT_TRUE(Nowhere.NetworkFailure);
    EXPECT_FALSE(Nowhere.CertificateFailure);
    EXPECT_NE(Nowhere.GatewayError, 0);
}

TEST_F(ServerMapCreateTest, TheMapIsMadeLoggedOnHandedToTheDriverAndItsLetterRemembered)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    LVServerMapDlgData Data(&Frame);
    Fill(Data, u"pw");
    // The result is 1 while no map for this address exists and 0 once it does, as the second call
    // near the end of the test shows.
    EXPECT_EQ(FindExistingServerMap(Data), 1);
    ASSERT_EQ(CreateServerMap(Data, nullptr), S_OK) << Frame.Log();
    EXPECT_EQ(Data.LogonResult, 0);
    EXPECT_NE(Data.InstanceId, 0u);
    EXPECT_EQ(Data.UserHandle, 5);
    // The store titles a new map after its host.
    EXPECT_EQ(Data.MapName, u"127.0.0.1");
    EXPECT_EQ(Frame.DriverUpdates, 1);
    EXPECT_EQ(Addresses(), std::vector<std::u16string>{Url});
    WCHAR Name[64] = {};
    ProductKey(u"Install").QueryString(u"FirstMap.MapName", 64, Name);
    EXPECT_EQ(std::u16string(Name), Data.MapName);
    std::u16string Account = u"Lumavault\\alice@127.0.0.1:" + Url.substr(17, Url.size() - 18);
    EXPECT_EQ(LVClientRegistryKey(u"LVKVT\\Servers\\DrivePreferences").QueryDword(Account.c_str(), 0), (DWORD)'Q');
    // The raw registry value was checked just above; this goes through the reader, which must
    // build the same account name from domain, user and address.
    EXPECT_EQ(ReadDrivePreference(u"Lumavault", u"alice", Url.c_str()), 'Q');
    EXPECT_EQ(FindExistingServerMap(Data), 0) << "the map is there now";
    EXPECT_EQ(Frame.Log().find("pw\n"), std::string::npos);
}

TEST_F(ServerMapCreateTest, ARefusedPasswordRemovesTheMapAndTheDialogComesAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    LVServerMapDlgData Data(&Frame);
    // With no password the dialog has to wait for input. Two plays are queued, one for each time
    // it opens.
    Fill(Data, u"");
    // The person types a wrong password first, then the right one.
    for (const char16_t* Typed : {u"wrong", u"pw"})
        Win32Test_Play([Typed](Win32TestDialog& D) {
            // Typed is captured by value because the play runs later, inside RunServerMapDialog,
            // when the loop variable is gone.
            D.Type(ServerMapPassword, Typed);
            D.Press(IDOK);
        });
    ASSERT_EQ(Data.RunServerMapDialog(nullptr), S_OK) << Frame.Log();
    EXPECT_NE(Frame.Log().find("Login failed. Retrying."), std::string::npos) << Frame.Log();
    ASSERT_EQ(Frame.Messages.size(), 1u);
    // A position of 0 means the message begins with this text; what follows it is left open.
    EXPECT_EQ(Frame.Messages[0].find(u"Benutzeranmeldung fehlgeschlagen."), 0u);
    EXPECT_EQ(Addresses(), std::vector<std::u16string>{Url}) << "one map, the second";
    EXPECT_EQ(Data.RunServerMapDialog(nullptr), 1) << "no dialog for a map that exists";
}

TEST_F(ServerMapCreateTest, AWebCredentialNeedsItsMethodDomainAndUser)
{
    ASSERT_NO_FATAL_FAILURE(Start({}));
    // An empty web password means there is nothing to store and gives 1, which is not an error.
    // Once a password is there, a missing method, domain or user gives E_INVALIDARG. Automatic
    // logon is not a method, so that flag alone is refused too.
    struct Case {
        const char* What;
        ULONG Access;
        const char16_t* Domain;
        const char16_t* User;
        const char16_t* Password;
        HRESULT Result;
    } Cases[] = {
        {"no web password", LOGONACCESS_BASIC, u"D", u"u", u"", 1},
        {"no method", LOGONACCESS_AUTOLOGON, u"D", u"u", u"p", E_INVALIDARG},
        {"no domain", LOGONACCESS_BASIC, u"", u"u", u"p", E_INVALIDARG},
        {"no user", LOGONACCESS_NTLM, u"D", u"", u"p", E_INVALIDARG},
        // The token's separators in a user are refused, not written.
        {"a separator in the user", LOGONACCESS_BASIC, u"D", u"a/b", u"p", E_INVALIDARG},
        {"written", LOGONACCESS_BASIC, u"D", u"u", u"p", S_OK},
    };
    for (const Case& C : Cases) {
        // Fresh data and a fresh record for each case keep flags and texts of one case out of the
        // next.
        LVServerMapDlgData Data(&Frame);
        Fill(Data, u"pw");
        LogonRecord Logon;
        Logon.Map.AccessFlags = C.Access;
        CopyField(Logon.Map.WwwAuthDomain, C.Domain);
        CopyField(Logon.Map.WwwAuthUserName, C.User);
        CopyField(Logon.Map.WwwAuthPassword, C.Password);
        EXPECT_EQ(Data.StoreWebAuthCredential(Logon), C.Result) << C.What;
    }
}

}
