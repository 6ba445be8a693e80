// The map wizard's conversations through the real gateway module and item
// library against the emulated server: the record copied into the server
// object, the web credential, the configuration request, the logon, and an
// account the server does not create, whose question opens the server's
// registration page in the platform's browser.
#include "servermap/mapwizard.h"

#include "servermap/dialup.h"
#include "servermap/gateway.h"
#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "gatewayfixture.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/weblogontoken.h"
#include "ras/rastest.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

// Widens one char to one UTF-16 unit with no decoding, so it is right only for ASCII, which the
// loopback address passed to it is.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// Cuts each UTF-16 unit to one char, which keeps ASCII text only. The tests compare through it so
// that a failed check shows ordinary char strings.
std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// N is deduced from the array, so a plain pointer does not compile here. At most N - 1 units are
// copied over a zeroed field, which leaves a terminator; a longer text is cut without notice.
template <size_t N>
void Set(WCHAR (&field)[N], const WCHAR* text)
{
    memset(field, 0, sizeof field);
    wcsncpy(field, text, N - 1);
}

// Reads a string property through a pointer to its getter, so one helper serves address, proxy,
// user, domain, name and token. The getter's HRESULT is dropped: a call that fails and leaves no
// string looks the same as an empty property.
std::u16string Text(IServer* server, HRESULT (IServer::*get)(BSTR*))
{
    LvBstr Value;
    (server->*get)(Value.Put());
    // A BSTR may be null for an empty string, and a std::u16string must not be built from a null
    // pointer.
    return Value.Get() != NULL ? std::u16string(Value.Get()) : std::u16string();
}

// Each test gets a fresh gateway peer, a server object Map and a wizard working on it. A test
// fills Wizard->Data, has ApplyToServer copy it into Map, runs ReadServerConfiguration or
// ConnectAndLogon, and then checks three places: the record, the server object and the peer's
// request log.
class MapWizardConversationTest : public GatewayPeerTest {
protected:
    void SetUp() override
    {
        // GatewayPeerTest's own SetUp is passed over because the gateway is started on the next
        // line with this fixture's arguments: a repository, a seed, a fault queue and guest
        // access. TearDown still goes through GatewayPeerTest.
        PlvRootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartGateway({"ieframe.dll"}, {"--repository", Root() + "/repository", "--seed",
                                                               PlvTest_SourceDir() + "/tests/server/samples/demo.json",
                                                               "--fault-queue", Root() + "/fault-queue", "--guest"}));
        Map = new CServer;
        // The dial-up record is kept under this number: the unreachable server test takes it back
        // with 0x7201 and uses 0x7202 for a map that did not dial.
        Map->put_InstanceId(0x7201);
        Map->put_Options((LONG)ServerOptNotStored);
        // The port is known only once the peer runs, so the address has to be built after
        // StartGateway.
        Address = Wide("http://127.0.0.1:" + std::to_string(Peer.Port()) + "/");
        LvBstr Url(Address.c_str());
        Map->put_LumavaultAddress(Url.Get());
        Wizard = new CMapServerWizard(Map, NULL);
        // Data.url is not filled here; a test that needs it sets it from Address or to a host of
        // its own.
        Set(Wizard->Data.host, u"127.0.0.1");
        Set(Wizard->Data.mapName, u"Docs (alice)");
        Set(Wizard->Data.serverName, u"Docs");
        Set(Wizard->Data.wipFolder, u"Docs");
    }
    void TearDown() override
    {
        // Runs also when SetUp stopped at a failed gateway start; Wizard is then still null and
        // the delete does nothing. The wizard goes before the base ends the peer it talks to.
        delete Wizard;
        GatewayPeerTest::TearDown();
    }
    // The wizard's session, silent.
    void Quiet()
    {
        CGateway* Session = nullptr;
        // A failed ASSERT here leaves only Quiet, and the calling test runs on with the failure
        // noted.
        ASSERT_EQ(Wizard->GetSession(&Session), S_OK);
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Session->handler->get_GatewaySettings(Settings.Put()), S_OK);
        // This silences the session's own dialogs only. The wizard's message boxes still come up,
        // and later tests answer them after calling Quiet.
        Settings->put_Silent(1);
        Settings->put_NoErrorDialog(1);
    }
    // Counts log lines, not hits within a line, over the whole life of the peer. The trailing
    // space in "lv.py/Login " ends the path there, so a longer path with the same start is not
    // counted.
    size_t Requested(const std::string& text)
    {
        size_t Count = 0;
        for (const std::string& Line : Peer.LogLines())
            if (Line.find(text) != std::string::npos)
                Count++;
        return Count;
    }

    CMapServerWizard* Wizard = nullptr;
    std::u16string Address;
};

// ApplyToServer merges the record into flags already present. The start value is 0x7FF581FF; with
// an all-zero record bit 18 and the 0x00F00000 nibble go and 0x800 comes in, giving 0x7F0189FF.
// The method is stored shifted left by 20: 5 gives 0x00500000 and 15 gives 0x00F00000. In the
// third row useProxy alone adds 0x400.
TEST_F(MapWizardConversationTest, TheRecordGoesIntoTheServerObjectWithItsSessionFlags)
{
    MapWizardData& Data = Wizard->Data;
    Set(Data.url, Address.c_str());
    Set(Data.proxyUrl, u"http://proxy:8080");
    Set(Data.userName, u"alice");
    Set(Data.domain, u"Corp");
    // Kept bits below and above; bit 18 and the old method go.
    Map->put_SessionFlags((LONG)(0x1FFu | 0x8000u | 0x10000u | 0x40000u | 0x00F00000u | 0x7F000000u));
    struct Case {
        DWORD Reserved, UseProxy, Secure, WwwAuth, AutoLogon, Method, Guest;
        DWORD Flags;
    } Cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0x7F0181FFu | 0x800u},
        {1, 1, 1, 1, 1, 5, 1, 0xFF51FFFFu},
        {0, 1, 0, 0, 0, 15, 0, 0x7FF18DFFu},
    };
    for (const Case& C : Cases) {
        Data.reservedFlag = C.Reserved, Data.useProxy = C.UseProxy, Data.secure = C.Secure;
        Data.wwwAuth = C.WwwAuth, Data.autoLogon = C.AutoLogon, Data.wwwAuthMethod = C.Method, Data.guest = C.Guest;
        // Success is 1 here, not S_OK, so a check with SUCCEEDED would tell nothing.
        EXPECT_EQ(Wizard->ApplyToServer(), 1);
        LONG Flags = 0;
        Map->get_SessionFlags(&Flags);
        EXPECT_EQ((DWORD)Flags, C.Flags) << std::hex << (DWORD)Flags;
        // Each pass starts from the kept bits again.
        Map->put_SessionFlags((LONG)(0x1FFu | 0x8000u | 0x10000u | 0x40000u | 0x00F00000u | 0x7F000000u));
    }
    EXPECT_EQ(Utf8(Text(Map, &IServer::get_LumavaultAddress)), Utf8(Address));
    EXPECT_EQ(Utf8(Text(Map, &IServer::get_ProxyAddress)), "http://proxy:8080");
    EXPECT_EQ(Utf8(Text(Map, &IServer::get_UserName)), "alice");
    EXPECT_EQ(Utf8(Text(Map, &IServer::get_Domain)), "Corp");
    EXPECT_EQ(Utf8(Text(Map, &IServer::get_Name)), "Docs (alice)");
    EXPECT_EQ(Utf8(Map->Map.Text(SlotServerName).GetText()), "Docs");
    // Both start at 0, so the expected 1 and -1 can only have been written by the getters.
    SHORT FolderType = 0;
    LONG FolderHandle = 0;
    Map->get_FolderType(&FolderType);
    Map->get_FolderHandle(&FolderHandle);
    EXPECT_EQ(FolderType, 1);
    EXPECT_EQ(FolderHandle, -1);
}

// Methods 1, 4 and 5 yield a token, 0, 2 and 3 yield S_FALSE. Method 1 with an empty realm, user
// or password is incomplete and also S_FALSE, while method 4 does without a realm. Separators
// inside the password "p:w;x" survive the round trip, but a slash in the realm is refused.
TEST(MapWizardWebToken, OnlyACompleteCredentialWithTheUserWhereTheUserGoes)
{
    struct Case {
        DWORD Method;
        const WCHAR *Realm, *User, *Password, *Host;
        HRESULT Result;
    } Cases[] = {
        {0, u"CORP", u"web", u"pw", u"", S_FALSE},  {2, u"CORP", u"web", u"pw", u"", S_FALSE},
        {3, u"CORP", u"web", u"pw", u"", S_FALSE},  {1, u"", u"web", u"pw", u"", S_FALSE},
        {1, u"CORP", u"", u"pw", u"", S_FALSE},     {1, u"CORP", u"web", u"", u"", S_FALSE},
        {1, u"CORP", u"web", u"pw", u"", S_OK},     {4, u"", u"web", u"pw", u"", S_OK},
        {5, u"CORP", u"web", u"p:w;x", u"gate.example.com", S_OK},
        // A separator in a name cannot be read back: refused.
        {4, u"CO/RP", u"web", u"pw", u"", E_INVALIDARG},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Method);
        MapWizardData Data = {};
        Data.wwwAuthMethod = C.Method;
        Set(Data.webRealm, C.Realm);
        Set(Data.webUser, C.User);
        Set(Data.webPassword, C.Password);
        Set(Data.webHost, C.Host);
        LvBstr Token;
        ASSERT_EQ(MapWizardWebToken(Data, Token.Put()), C.Result);
        // Both S_FALSE and an error must leave the token null, so a caller can go by the pointer
        // as well.
        if (C.Result != S_OK) {
            EXPECT_EQ(Token.Get(), nullptr);
            continue;
        }
        // Read back as the server object reads it.
        DWORD Method = 0;
        LvBstr User, Domain, Password, Realm;
        ASSERT_EQ(ParseWebLogonToken(Token.Get(), &Method, User.Put(), Domain.Put(), Password.Put(), Realm.Put()), S_OK);
        EXPECT_EQ(Method, C.Method);
        EXPECT_EQ(Utf8(User.Get()), Utf8(C.User));
        // The names cross over: webRealm comes back as the token's domain and webHost as its
        // realm. Either may be null when it was empty, as the realm of method 4 is, hence the
        // guard; user and password are filled in each row that gets here.
        EXPECT_EQ(Utf8(Domain.Get() != NULL ? Domain.Get() : u""), Utf8(C.Realm));
        EXPECT_EQ(Utf8(Password.Get()), Utf8(C.Password));
        EXPECT_EQ(Utf8(Realm.Get() != NULL ? Realm.Get() : u""), Utf8(C.Host));
    }
}

TEST_F(MapWizardConversationTest, TheConfigurationIsReadAndAnExistingAccountLogsOn)
{
    Quiet();
    MapWizardData& Data = Wizard->Data;
    Set(Data.url, Address.c_str());
    // A temporary entry left by an earlier map goes with its sub-keys.
    ASSERT_EQ(LVClientRegistryKey(u"LvKvt\\Servers\\TempServer\\Shortcuts").Create(), ERROR_SUCCESS);
    // Only TempServer is to go. The two registry checks after this show that it is removed and
    // that its parent key Servers stays.
    EXPECT_EQ(Wizard->ReadServerConfiguration(), S_OK);
    EXPECT_NE(LVClientRegistryKey(u"LvKvt\\Servers\\TempServer").Open(KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(LVClientRegistryKey(u"LvKvt\\Servers").Open(KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(Wizard->IsServerKnown());
    EXPECT_EQ(Data.lastStatus, 0);
    EXPECT_EQ(Data.serverAutoLoginType, Data.autoLoginType);

    Set(Data.userName, u"alice");
    Set(Data.password, u"alice-demo");
    ASSERT_EQ(Wizard->ApplyToServer(), 1);
    EXPECT_EQ(Wizard->ConnectAndLogon(NULL), S_OK);
    // The counter runs on over calls: 1 after this logon, 2 after the refused one below.
    EXPECT_EQ(Data.logonAttempts, 1u);
    EXPECT_FALSE(Text(Map, &IServer::get_AuthToken).empty());
    EXPECT_EQ(Requested("lv.py/Login "), 1u);

    // A wrong password is refused, not taken for an expired one.
    Set(Data.password, u"wrong");
    // The changed password reaches the server object only through this call, so it must come
    // before the next logon.
    ASSERT_EQ(Wizard->ApplyToServer(), 1);
    HRESULT Refused = Wizard->ConnectAndLogon(NULL);
    EXPECT_NE(Refused, S_OK);
    EXPECT_NE(Refused, E_ACCESSDENIED);
    EXPECT_EQ(Data.logonAttempts, 2u);
}

// A server whose host is not found: the wizard goes online unless proxy
// detection is pending, and only a connection it got records the map whose
// last logoff then offers to hang up.
TEST_F(MapWizardConversationTest, AnUnreachableServerGoesOnlineAndRecordsTheMapThatDialled)
{
    struct Case {
        const char* Name;
        bool ModemUp;
        DWORD AutoProxyPending;
        bool Recorded;
    } Cases[] = {
        {"only the LAN, which does not count", false, 0, false},
        {"a modem connection is up", true, 0, true},
        {"proxy detection pending", true, 1, false},
    };
    Quiet();
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails on any
    // network.
    LvBstr Unknown(u"http://nosuchhost.invalid/");
    Map->put_LumavaultAddress(Unknown.Get());
    MapWizardData& Data = Wizard->Data;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Clears what an earlier row may have recorded, so that only this row's dialling can
        // answer below.
        DialUp_Record(0);
        RasTest_SetLan(!C.ModemUp);
        // Connections outlast a row: the second row adds "Office" and the third finds it still up,
        // so it is not added twice.
        if (C.ModemUp && RasTest_ConnectionCount() == 0) {
            RasTest_SetEntries({u"Office"});
            RasTest_AddConnection(u"Office");
        }
        Set(Data.url, u"http://nosuchhost.invalid/");
        Set(Data.host, u"nosuchhost.invalid");
        Data.autoProxyPending = C.AutoProxyPending;
        // Must be reset in each row, since it is compared with autoProxyPending afterwards: 0 for
        // the first two rows, 1 for the third.
        Data.dialUpSkipped = 0;
        EXPECT_NE(Wizard->ReadServerConfiguration(), S_OK);
        EXPECT_EQ(Data.dialUpSkipped, C.AutoProxyPending);
        // The wrong map is asked for first, which also proves that a mismatch does not use up the
        // record taken on the next line.
        EXPECT_FALSE(DialUp_TakeRecord(0x7202)) << "another map";
        EXPECT_EQ(DialUp_TakeRecord(0x7201), C.Recorded);
        EXPECT_FALSE(DialUp_TakeRecord(0x7201)) << "the record is taken once";
    }
}

TEST_F(MapWizardConversationTest, ASiteForItsUsersAsksFirstAndCancelSendsNoAccountRequest)
{
    Quiet();
    MapWizardData& Data = Wizard->Data;
    Set(Data.url, Address.c_str());
    Set(Data.userName, u"carol");
    Set(Data.password, u"carol-new");
    Set(Data.firstName, u"Carol");
    Data.createAccount = 1;
    // Set by hand because this test does not read the configuration; it is what makes the wizard
    // ask before creating the account.
    Data.siteAccess = 1;
    ASSERT_EQ(Wizard->ApplyToServer(), 1);
    // The answer has to be in place before the call, as the box comes up inside ConnectAndLogon.
    // The text is a part of the message it is meant for.
    Win32Test_AnswerMessageBox(IDCANCEL, u"Only a user of this Lumavault server");
    EXPECT_EQ(Wizard->ConnectAndLogon(NULL), S_FALSE);
    EXPECT_EQ(Data.lastStatus, -1);
    EXPECT_EQ(Data.createAccount, 1u);
    EXPECT_EQ(Data.accountCreated, 0u);
    EXPECT_EQ(Data.logonAttempts, 0u);
    EXPECT_EQ(Requested("MKUSR"), 0u);
    EXPECT_EQ(Requested("lv.py/Login "), 0u);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Utf8(Boxes.back().Caption), "Lumavault");
}

// A guest site lets anyone sign up: the wizard makes the account without a
// logon of its own and then logs on with it.
TEST_F(MapWizardConversationTest, ANewAccountOfAGuestSiteIsMadeAndLogsOn)
{
    Quiet();
    MapWizardData& Data = Wizard->Data;
    Set(Data.url, Address.c_str());
    // The peer runs with --guest, and reading its configuration leaves siteAccess at 0, so no
    // question has to be answered in this test.
    ASSERT_EQ(Wizard->ReadServerConfiguration(), S_OK);
    EXPECT_EQ(Data.siteAccess, 0);
    Set(Data.userName, u"carol");
    Set(Data.password, u"carol-new");
    Set(Data.confirmation, u"carol-new");
    Set(Data.firstName, u"Carol");
    Data.createAccount = 1;
    ASSERT_EQ(Wizard->ApplyToServer(), 1);
    EXPECT_EQ(Wizard->ConnectAndLogon(NULL), S_OK);
    EXPECT_EQ(Data.accountCreated, 1u);
    EXPECT_EQ(Data.logonAttempts, 1u);
    EXPECT_EQ(Requested("MKUSR"), 1u);
    EXPECT_EQ(Requested("lv.py/Login "), 1u);
    EXPECT_FALSE(Text(Map, &IServer::get_AuthToken).empty());
    EXPECT_EQ(Text(Map, &IServer::get_UserName), u"carol");
}

TEST_F(MapWizardConversationTest, AServerThatMakesNoAccountsOffersItsRegistrationPage)
{
    for (const char* Status : {"404", "501"}) {
        SCOPED_TRACE(Status);
        Quiet();
        // The record is filled anew in each round because a refused creation sets createAccount
        // back to 0, and the second round would otherwise ask for no account.
        MapWizardData& Data = Wizard->Data;
        Set(Data.url, Address.c_str());
        Set(Data.userName, u"carol");
        Set(Data.password, u"carol-new");
        Set(Data.firstName, u"Carol");
        Data.createAccount = 1;
        Data.siteAccess = 0;
        // The temporary stream is closed at the end of this statement, so the fault is on disk
        // before the request is sent. Opening truncates the file, so 501 replaces any 404 line.
        std::ofstream(Root() + "/fault-queue") << "MKUSR mkusr=" << Status << "\n";
        ASSERT_EQ(Wizard->ApplyToServer(), 1);
        // The log spans both rounds, so the page request of the first is already counted in the
        // second and only the increase can be checked.
        size_t Before = Requested("lv.py/Registry");
        Win32Test_AnswerMessageBox(IDYES, u"registration page");
        EXPECT_TRUE(FAILED(Wizard->ConnectAndLogon(NULL)));
        EXPECT_EQ(Data.lastStatus, GatewayStatusRefused);
        // The HTTP status itself ends up in lastError: the queued "404" must come back as 404.
        EXPECT_EQ(Data.lastError, (DWORD)std::stoi(Status));
        EXPECT_EQ(Data.createAccount, 0u);
        EXPECT_EQ(Data.accountCreated, 0u);
        EXPECT_EQ(Requested("lv.py/Registry"), Before + 1);
        EXPECT_EQ(Requested("lv.py/Login "), 0u);
    }
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Utf8(Boxes.back().Text), Utf8(MapWizardString(5482)));
    EXPECT_EQ(Utf8(Boxes.back().Caption), "Lumavault Error");
    // The mask keeps only the icon bits of the box type; the button choice in the low four bits is
    // not checked.
    EXPECT_EQ(Boxes.back().Type & 0xF0, (UINT)MB_ICONQUESTION);
}

}  // namespace
