// The Negotiate stages against real peers: the driver in this process for
// the tokens' base64 (through its control device, as the provider calls
// it), the SSPI packages over GSSAPI, a KDC of the test's own realm, and
// GSSAPI's acceptor with the portal's keytab in the portal's place.
#include "netprovider/ssologin.h"

#include "fs/fsmap.h"
#include "iomgr/ctlserver.h"
#include "loadeddriver.h"
#include "testing/gssacceptor.h"
#include "testing/kdc.h"
#include "win32/win32account.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {

// Drives the 401 and 302 stages by hand, with answers built in memory instead of HTTP, and lets an
// independent GSSAPI acceptor judge the tokens. Challenge hands the client a 401 and returns its
// decoded token, Accept gives that token to the portal's side, and Final takes the encoded reply
// back in a 302. State, Map and Acceptor carry the sign-on between these calls, so they run in
// that order and Restart stands between two sign-ons. The realm is shared by the suite, while the
// control server and the portal's key are set up for each test.
const char* const Portal = "portal.sso.pelam.net";

class NegotiateTest : public PlvLoadedDriverTest {
protected:
    // The service name becomes HTTP/portal.sso.pelam.net, which must equal the target that
    // PlvNp_NegotiateStep builds from the host of the URL in Challenge; otherwise the KDC knows no
    // such service.
    static void SetUpTestSuite() { s_realm.Start(std::string("HTTP/") + Portal); }
    static void TearDownTestSuite() { s_realm.Stop(); }
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!PlvTestKdc::Present(s_realm.Running()))
            GTEST_SKIP() << PlvTestKdc::Missing;
        memset(&PlvNp_Module, 0, sizeof PlvNp_Module);
        // Encode and Decode reach the driver through its control device, so the server must be up
        // before the first of them runs.
        ASSERT_EQ(IoHost_StartControlServer(IoHost_ControlSocketPath(), nullptr), STATUS_SUCCESS);
        PortalKey = PlvGss_KeytabKey(s_realm.Keytab());
        ASSERT_NE(PortalKey, GSS_C_NO_CREDENTIAL);
    }
    // GoogleTest calls this even after SetUp skipped or failed, so the key may still be
    // GSS_C_NO_CREDENTIAL and State null. The test's own objects go first, the base's part last.
    void TearDown() override
    {
        OM_uint32 Minor;
        Acceptor.Reset();
        if (PortalKey != GSS_C_NO_CREDENTIAL)
            gss_release_cred(&Minor, &PortalKey);
        PlvNp_DestroySspiState(State);
        PlvLoadedDriverTest::TearDown();
    }

    // The user's own ticket, as kinit leaves it under the root.
    static bool LogOnAlice()
    {
        std::filesystem::create_directories(plvfs::RootFolder() + "/krb5cc");
        return s_realm.Kdc().Kinit("alice", plvfs::RootFolder() + "/krb5cc/" + std::to_string(getuid()));
    }

    static std::string Decode(const std::string& Text)
    {
        BYTE* Bytes;
        ULONG Length;
        EXPECT_EQ(PlvNp_DriverBase64Decode(Text.c_str(), &Bytes, &Length), 0u) << Text;
        std::string Out = Bytes != nullptr ? std::string((const char*)Bytes, Length) : "";
        PlvNp_Free(Bytes);
        return Out;
    }
    static std::string Encode(const std::string& Bytes)
    {
        char* Text;
        EXPECT_EQ(PlvNp_DriverBase64Encode((const BYTE*)Bytes.data(), (ULONG)Bytes.size(), &Text), 0u);
        std::string Out = Text != nullptr ? Text : "";
        PlvNp_Free(Text);
        return Out;
    }

    // The portal's 401 answered: the status of the step, and in *Token the
    // client's token from the Authorization line of the next request.
    DWORD Challenge(const std::string& Header, std::string* Token)
    {
        // Emptied first, so a step that fails cannot leave the token of an earlier call behind.
        Token->clear();
        std::unique_ptr<PlvNpUrl, void (*)(PlvNpUrl*)> Current(
            PlvNp_NewUrl("http://portal.sso.pelam.net:8/sso/signin?target=x"), PlvNp_FreeUrl);
        std::string Headers = "HTTP/1.1 401 Unauthorized\r\n" + Header + "\r\n";
        PlvNpAnswer Answer = {401, Headers.data(), Headers.size(), nullptr, 0};
        PlvNpRequest Next = {};
        DWORD Result = PlvNp_NegotiateStep(&Map, Current.get(), &Answer, &State, &Next);
        if (Result == 1237) {
            EXPECT_STREQ(Next.Url->Text, Current->Text);
            std::string Lines = Next.Headers;
            const std::string Start = "User-Agent: Mozilla/5.0\r\nAccept-Language: en\r\nAccept: */*, text/html\r\n"
                                      "Authorization: Negotiate ";
            EXPECT_EQ(Lines.rfind(Start, 0), 0u) << Lines;
            // The last line's end and the blank line make four characters, the same four cut off
            // below to leave just the base64 text.
            EXPECT_EQ(Lines.substr(Lines.size() - 4), "\r\n\r\n");
            *Token = Decode(Lines.substr(Start.size(), Lines.size() - Start.size() - 4));
        }
        PlvNp_ClearRequest(&Next);
        return Result;
    }

    // The portal takes the client's token: its reply token.
    std::string Accept(const std::string& Token)
    {
        OM_uint32 Major;
        std::string Reply = Acceptor.Accept(PortalKey, Token, &Major);
        EXPECT_EQ(Major, (OM_uint32)GSS_S_COMPLETE);
        return Reply;
    }

    // A fresh sign-on: no client state, no portal context.
    void Restart()
    {
        // State is set to null so that the next 401 makes a new one and TearDown does not destroy
        // the old one again.
        PlvNp_DestroySspiState(State);
        State = nullptr;
        Acceptor.Reset();
    }

    // Header comes with its own line end, so the one added here forms the blank line that closes
    // the headers.
    DWORD Final(const std::string& Header)
    {
        std::string Headers = "HTTP/1.1 302 Found\r\nLocation: http://portal.sso.pelam.net:8/sso/return\r\n" + Header +
                              "\r\n";
        PlvNpAnswer Answer = {302, Headers.data(), Headers.size(), nullptr, 0};
        return PlvNp_TakeFinalNegotiateToken(&Answer, State);
    }

    static PlvTestRealm s_realm;
    PlvServerMap Map = {};
    PlvSspiState* State = nullptr;
    gss_cred_id_t PortalKey = GSS_C_NO_CREDENTIAL;
    PlvGssAcceptor Acceptor;
};

PlvTestRealm NegotiateTest::s_realm;

TEST_F(NegotiateTest, TheDriversBase64CarriesEveryLength)
{
    // Lengths 1, 2 and 3 leave two, one and no padding characters; the others add NUL and high
    // bytes and a text of 6668 characters.
    for (std::string Bytes : {std::string("\x01", 1), std::string("ab"), std::string("abc"),
                              std::string("\0\xff\x10zz", 5), std::string(5000, '\x80')})
        EXPECT_EQ(Decode(Encode(Bytes)), Bytes) << Bytes.size();
    // 0x01 is 00000001: the first six bits give A, the other two, filled up with zeros, 010000 =
    // 16 = Q, and two = signs complete the group.
    EXPECT_EQ(Encode("\x01"), "AQ==");
    BYTE* Bytes;
    ULONG Length;
    EXPECT_NE(PlvNp_DriverBase64Decode("", &Bytes, &Length), 0u);
}

// Each kind of last answer on a fresh sign-on: only the portal's own token
// completes the login.
TEST_F(NegotiateTest, OnlyTheLastTokenThatProvesThePortalCompletes)
{
    ASSERT_TRUE(LogOnAlice());
    struct Case {
        const char* Name;
        DWORD Result;
    } Cases[] = {{"genuine", 0}, {"forged", 1317}, {"without token", 1317}, {"not decodable", 1317},
                 {"another scheme", 13}, {"no header", 87}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A context left from the case before would make the next 401 continue it instead of
        // starting one.
        Restart();
        std::string Token;
        ASSERT_EQ(Challenge("WWW-Authenticate: Negotiate", &Token), 1237u);
        ASSERT_NE(State, nullptr);
        EXPECT_FALSE(State->Complete);
        std::string Reply = Accept(Token);
        EXPECT_EQ(Acceptor.ClientName(), "alice@PLV.TEST");
        ASSERT_FALSE(Reply.empty());
        std::string Forged = Reply;
        // XOR with a nonzero value always changes the byte, and the token is encoded afterwards,
        // so it still decodes: the refusal comes from the context, not from base64.
        Forged[Forged.size() / 2] ^= 0x5A;
        std::string Header = C.Result == 0                             ? "WWW-Authenticate: Negotiate " + Encode(Reply)
                             : std::string(C.Name) == "forged"         ? "WWW-Authenticate: Negotiate " + Encode(Forged)
                             : std::string(C.Name) == "without token"  ? "WWW-Authenticate: Negotiate"
                             : std::string(C.Name) == "not decodable"  ? "WWW-Authenticate: Negotiate !!!!"
                             : std::string(C.Name) == "another scheme" ? "WWW-Authenticate: Basic " + Encode(Reply)
                                                                       : "X-Other: 1";
        EXPECT_EQ(Final(Header + "\r\n"), C.Result);
        if (C.Result == 0) {
            EXPECT_TRUE(State->Complete);
            EXPECT_TRUE(State->Attributes & ISC_RET_MUTUAL_AUTH);
        }
    }
}

TEST_F(NegotiateTest, TheCallersCredentialsOrHisOwnTicket)
{
    // Without a ticket and without credentials SSPI has nothing to use.
    std::string Token;
    EXPECT_EQ(Challenge("WWW-Authenticate: Negotiate", &Token), (DWORD)SEC_E_NO_CREDENTIALS);
    // The failed step leaves State set, and the map's credentials are read only when a state is
    // made, so each change of credentials needs a restart.
    Restart();

    // The map's Windows-logon credentials when its state says so.
    Map.StateFlags = 0x80000000;
    PlvNp_CopyText(Map.WwwAuthDomain, 40, u"PLV.TEST");
    PlvNp_CopyText(Map.WwwAuthUserName, 40, u"alice");
    PlvNp_CopyText(Map.WwwAuthPassword, 40, u"wrong");
    // The wrong password gives the same code as no credentials, since PlvNp_NegotiateStep reports
    // every failed SSPI step that way.
    EXPECT_EQ(Challenge("WWW-Authenticate: Negotiate", &Token), (DWORD)SEC_E_NO_CREDENTIALS);
    Restart();
    PlvNp_CopyText(Map.WwwAuthPassword, 40, u"alice-secret");
    ASSERT_EQ(Challenge("WWW-Authenticate: Negotiate", &Token), 1237u);
    Accept(Token);
    EXPECT_EQ(Acceptor.ClientName(), "alice@PLV.TEST");
    // A second 401 whose token the driver cannot read.
    EXPECT_EQ(Challenge("WWW-Authenticate: Negotiate ***", &Token), 1326u);

    // What the login used goes into the map.
    PlvServerMap Stored = {};
    PlvNp_CopyText(Stored.WwwAuthRealm, 40, u"old");
    PlvNp_StoreLoginCredentials(State, &Stored);
    EXPECT_EQ(std::u16string(Stored.WwwAuthRealm), u"");
    EXPECT_EQ(std::u16string(Stored.WwwAuthDomain), u"PLV.TEST");
    EXPECT_EQ(std::u16string(Stored.WwwAuthUserName), u"alice");
    EXPECT_EQ(std::u16string(Stored.WwwAuthPassword), u"alice-secret");
    EXPECT_EQ(Stored.StateFlags, 0x20u);
    Restart();

    // Without credentials, the user's own ticket; the map gets his Windows account.
    ASSERT_TRUE(LogOnAlice());
    // Clearing the map also drops 0x80000000, without which the step sets no identity and the
    // user's ticket is used.
    Map = {};
    ASSERT_EQ(Challenge("WWW-Authenticate: Negotiate", &Token), 1237u);
    Accept(Token);
    EXPECT_EQ(Acceptor.ClientName(), "alice@PLV.TEST");
    Stored = {};
    PlvNp_StoreLoginCredentials(State, &Stored);
    WCHAR Sam[256];
    ULONG Chars = 256;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, Sam, &Chars));
    std::u16string Account(Sam);
    // For PLV\alice the backslash is at 3: domain PLV, user alice. Without one, npos + 1 wraps to
    // 0 and the whole text is the user name.
    size_t Slash = Account.find(u'\\');
    EXPECT_EQ(std::u16string(Stored.WwwAuthDomain), Slash != std::u16string::npos ? Account.substr(0, Slash) : u"");
    EXPECT_EQ(std::u16string(Stored.WwwAuthUserName), Account.substr(Slash + 1));
    EXPECT_EQ(Stored.WwwAuthPassword[0], 0);
    EXPECT_EQ(Stored.StateFlags, 0x20u);
}

}
