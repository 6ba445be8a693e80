// The single-sign-on domain's login against the emulated server's Negotiate
// portal and a KDC the test starts under its root: the server and the
// portal answer on loopback under hosts of the built-in domain, the user's
// own ticket is a cache kinit leaves under the root, and the provider in
// this process plays the browser through the driver's HTTP sessions.
#include "providertest.h"

#include "sspi/sspi.h"
#include "testing/kdc.h"
#include "win32/win32account.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

namespace {

const char* const Docs = "docs.sso.pelam.net";
const char* const Portal = "portal.sso.pelam.net";

struct AuthRequest {
    ULONG Flags;
    CHAR ServerAddress[128];
    CHAR Realm[40];
    CHAR Domain[40];
    CHAR UserName[40];
    CHAR Password[40];
};
static_assert(sizeof(AuthRequest) == 292);
typedef DWORD (*RespondToAuthChallenge)(HWND, ULONG, const AuthRequest*, const char*, char**, char**, char**,
                                        ULONGLONG*);

class SsoLoginTest : public ProviderTest {
protected:
    void SetUp() override
    {
        if (!PlvTestKdc::Present(PlvTestKdc::Installed()))
            GTEST_SKIP() << PlvTestKdc::Missing;
        ProviderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The user's own logon: his ticket in his cache under the root.
        std::filesystem::create_directories(Root() + "/krb5cc");
        ASSERT_TRUE(Kdc.Kinit("alice", Root() + "/krb5cc/" + std::to_string(getuid())));
        Module = LoadLibraryW(u"C:\\Windows\\System32\\PLVNP.dll");
        ASSERT_NE(Module, nullptr);
        Respond = (RespondToAuthChallenge)GetProcAddress(Module, "PLVNPRespondToAuthChallenge");
        ASSERT_NE(Respond, nullptr);
    }
    void TearDown() override
    {
        if (Module != NULL)
            FreeLibrary(Module);
        ProviderTest::TearDown();
        Kdc.Stop();
    }
    void PrepareServer() override
    {
        std::string Dir = Root() + "/kdc";
        std::filesystem::create_directories(Dir);
        ASSERT_TRUE(Kdc.Start(Dir));
        ASSERT_TRUE(Kdc.AddPrincipal("alice", "alice-secret"));
        ASSERT_TRUE(Kdc.AddPrincipal(std::string("HTTP/") + Portal, "unused-service-password"));
        ASSERT_TRUE(Kdc.ExportKeys(std::string("HTTP/") + Portal, Dir + "/portal.keytab"));
        std::ofstream(Root() + "/hosts") << "127.0.0.1 " << Docs << " " << Portal << "\n";
    }
    std::vector<std::string> ServerOptions() override
    {
        std::vector<std::string> Options = {"--negotiate-keytab", Root() + "/kdc/portal.keytab"};
        if (Forge)
            Options.push_back("--negotiate-forge");
        return Options;
    }
    std::string ServerUrl() override { return "http://" + std::string(Docs) + ":" + std::to_string(Server.Port()) + "/"; }

    // A Login to the server's host with Extra header lines: the whole reply.
    std::string Login(const std::string& Extra = "")
    {
        const std::string Body =
            "<authorization><username>x</username><password></password><domain></domain></authorization>";
        std::string Request = "POST /lvcgi/lv.py/Login HTTP/1.1\r\nHost: " + std::string(Docs) + ":" +
                              std::to_string(Server.Port()) + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(Body.size()) + "\r\nConnection: close\r\n" + Extra + "\r\n" + Body;
        int Socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in To = {};
        To.sin_family = AF_INET;
        To.sin_port = htons((uint16_t)Server.Port());
        To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string Reply;
        if (connect(Socket, (sockaddr*)&To, sizeof To) == 0 &&
            send(Socket, Request.data(), Request.size(), 0) == (ssize_t)Request.size()) {
            char Buffer[4096];
            for (ssize_t N; (N = recv(Socket, Buffer, sizeof Buffer, 0)) > 0;)
                Reply.append(Buffer, (size_t)N);
        }
        close(Socket);
        return Reply;
    }

    AuthRequest OwnLogon()
    {
        AuthRequest R = {};
        R.Flags = 0x100;
        std::string Address = ServerUrl();
        memcpy(R.ServerAddress, Address.c_str(), Address.size() + 1);
        return R;
    }

    size_t PortalRequests(const std::string& Path)
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find(Path) != std::string::npos ? 1 : 0;
        return Count;
    }

    PlvTestKdc Kdc;
    bool Forge = false;
    HMODULE Module = NULL;
    RespondToAuthChallenge Respond = nullptr;
};

TEST_F(SsoLoginTest, TheExportSignsOnWithTheUsersOwnTicket)
{
    std::string Page = Login();
    ASSERT_NE(Page.find("NAME=\"AUTOSUBMIT\""), std::string::npos) << Page;
    AuthRequest R = OwnLogon();
    char *Data = nullptr, *User = nullptr, *Password = (char*)"untouched";
    ASSERT_EQ(Respond(NULL, 0, &R, Page.c_str(), &Data, &User, &Password, nullptr), 0u);
    ASSERT_NE(Data, nullptr);
    std::string Cookies = Data;
    EXPECT_NE(Cookies.find("PLVSSO="), std::string::npos) << Cookies;
    // No password went anywhere: the user is the Windows account's, and
    // there is no password to hand out.
    WCHAR Sam[256];
    ULONG Chars = 256;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, Sam, &Chars));
    std::string Account;
    for (const WCHAR* C = Sam; *C != 0; C++)
        Account += (char)*C;
    ASSERT_NE(User, nullptr);
    EXPECT_EQ(std::string(User), Account);
    EXPECT_EQ(Password, nullptr);
    EXPECT_EQ(PortalRequests("GET /sso/signin"), 2u);
    EXPECT_EQ(PortalRequests("GET /sso/return"), 1u);

    // The session's cookie passes the server's Login as the ticket's user.
    std::string Passed = Login("Cookie: " + Cookies + "\r\n");
    EXPECT_EQ(Passed.rfind("HTTP/1.1 200", 0), 0u) << Passed;
    EXPECT_NE(Passed.find("User-5"), std::string::npos) << Passed;
    GlobalFree(Data);
    GlobalFree(User);
}

// The gateway's call: the caller's own credentials, with no ticket of the
// user's; they come back as the login used them.
TEST_F(SsoLoginTest, TheExportSignsOnWithTheCallersCredentials)
{
    std::filesystem::remove(Root() + "/krb5cc/" + std::to_string(getuid()));
    std::string Page = Login();
    AuthRequest R = OwnLogon();
    strcpy(R.Domain, "PLV.TEST");
    strcpy(R.UserName, "alice");
    strcpy(R.Password, "wrong");
    char *Data = nullptr, *User = nullptr, *Password = nullptr;
    EXPECT_EQ(Respond(NULL, 0, &R, Page.c_str(), &Data, &User, &Password, nullptr), (DWORD)SEC_E_NO_CREDENTIALS);
    EXPECT_EQ(PortalRequests("GET /sso/signin"), 1u);
    strcpy(R.Password, "alice-secret");
    ASSERT_EQ(Respond(NULL, 0, &R, Page.c_str(), &Data, &User, &Password, nullptr), 0u);
    ASSERT_NE(Data, nullptr);
    EXPECT_NE(Login("Cookie: " + std::string(Data) + "\r\n").find("User-5"), std::string::npos);
    ASSERT_NE(User, nullptr);
    EXPECT_STREQ(User, "PLV.TEST\\alice");
    ASSERT_NE(Password, nullptr);
    EXPECT_STREQ(Password, "alice-secret");
    GlobalFree(Data);
    GlobalFree(User);
    GlobalFree(Password);
}

class ForgedTokenTest : public SsoLoginTest {
protected:
    void SetUp() override
    {
        Forge = true;
        SsoLoginTest::SetUp();
    }
};

TEST_F(ForgedTokenTest, IsRefusedWith1317)
{
    std::string Page = Login();
    AuthRequest R = OwnLogon();
    char* const Untouched = (char*)"untouched";
    char *Data = Untouched, *User = Untouched;
    ULONGLONG Session = 7;
    EXPECT_EQ(Respond(NULL, 0, &R, Page.c_str(), &Data, &User, nullptr, &Session), 1317u);
    EXPECT_EQ(Data, Untouched);
    EXPECT_EQ(User, Untouched);
    EXPECT_EQ(Session, 7u);
    // The portal signed the ticket's user on; the forged token it sent back
    // is what the provider refuses, before the script page.
    EXPECT_EQ(PortalRequests("GET /sso/signin"), 2u);
    EXPECT_EQ(PortalRequests("GET /sso/return"), 0u);

    // A drive letter behind the portal is refused the same way.
    EXPECT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 1317u);
    EXPECT_EQ(PortalRequests("GET /sso/signin"), 4u);
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);
}

}

namespace {
// A drive letter behind the portal: the driver's Login is answered by the
// portal's page, the provider signs on with the user's own ticket, and the
// connection it hands the session to reads the server's document.
TEST_F(SsoLoginTest, ADriveLetterBehindThePortalReadsTheServersDocument)
{
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u""), 0u);
    EXPECT_EQ(PortalRequests("GET /sso/return"), 1u);
    EXPECT_EQ(Read(u"X:\\Projects\\Harbour bridge\\Plan.txt"), PlanText);
    ASSERT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), 0u);
    WCHAR Target[128];
    EXPECT_EQ(QueryDosDeviceW(u"X:", Target, 128), 0u);
}
}
