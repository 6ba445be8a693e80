// The driver's NTLM messages for a proxy built in user mode: the user's map
// reaches the server over https through squid, which asks for NTLM and has
// Samba's ntlm_auth judge the answers; with AdminOptions 0x10000 the driver
// asks plvk2u, run as the user, for each message, and the reflector's
// security package signs them with the user's own NTLM key.
#include "reflectorhost.h"

#include "tests/driver/tests/drivertrust.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* Document = "Reports/Summary.txt";
constexpr const char* DocumentBytes = "Quarter summary\nrevenue up\n";
constexpr const char* NtlmAuth = "/usr/bin/ntlm_auth";
// The account the proxy accepts; the user's key file names it.
constexpr const char* ProxyDomain = "PLVNET";
constexpr const char* ProxyPassword = "proxy-secret";

class ProxyAuthTest : public PlvReflectorHostTest {
protected:
    void SetUp() override
    {
        PlvReflectorHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        passwd* Found = ReflectorUser();
        if (Found == nullptr)
            GTEST_SKIP() << "needs root and the user " << PlvReflectorUser << " (tools/setup)";
        // getpwnam's record is overwritten by the next look-up (squid's).
        UserName = Found->pw_name;
        Account = *Found;
        Account.pw_name = UserName.data();
        User = &Account;
        if (!CanMount())
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        if (!PlvSquid::Installed() || access(NtlmAuth, X_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << PlvSquid::Program << " or " << NtlmAuth << " is missing (tools/packages.txt)";
            GTEST_SKIP() << PlvSquid::Program << " or " << NtlmAuth << " is missing";
        }
        // NTLM for proxies through user mode; the CONNECT tunnel answers
        // the proxy's challenges.
        ASSERT_NO_FATAL_FAILURE(SetParameter(u"AdminOptions", 0x10000));
        ASSERT_NO_FATAL_FAILURE(SetParameter(u"TransportOptions", 0x400));
        std::string Seed = Root() + "/seed.json";
        std::ofstream(Seed) << R"({"users": [{"username": "bob", "password": "pw2", "handle": "User-6"}],)"
                            << R"( "items": [{"kind": "Collection", "name": "Reports", "children": [)"
                            << R"({"kind": "File", "name": "Summary.txt", "versions": [{"document": "Summary.txt",)"
                            << R"( "content": "Quarter summary\nrevenue up\n"}]}]}]})";
        ASSERT_TRUE(Ca.Make(Root() + "/ca", {"localhost"})) << "the openssl command made no certificates";
        Server.UseTls(Ca);
        // The proxy tunnels only to 127.0.0.1.
        if (!Server.Start(Root(), {"--seed", Seed, "--tls-address", "127.0.0.1"})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        ASSERT_TRUE(Squid.StartWithNtlmAuth(Root(), Server.TlsPort(), ProxyDomain, User->pw_name, ProxyPassword))
            << "squid did not start";
        ASSERT_NO_FATAL_FAILURE(StartGround(User));
        // The user trusts the test authority for the server, as the console
        // records it for him (only he may change his certificate cache).
        std::vector<BYTE> Trust = PlvTest_TrustRecord(Ca.CaDer(), "127.0.0.1", Server.TlsPort(), UserName);
        std::string TrustFile = Root() + "/trust.bin";
        std::ofstream(TrustFile, std::ios::binary).write((const char*)Trust.data(), (std::streamsize)Trust.size());
        Run Trusted = AsUser({PLV_IOCTL, "--write", "--in-file", TrustFile, "--out", "4", "SETCERTCACHE"});
        ASSERT_EQ(Trusted.Exit, 0) << Trusted.Out;
    }
    void TearDown() override
    {
        PlvReflectorHostTest::TearDown();
        Squid.Stop();
        Server.Stop();
    }

    // The user's own NTLM credentials as his logon leaves them, readable by
    // him alone; plvk2u started after them.
    void StartReflectorWithKey(const std::string& Password)
    {
        std::string Folder = Root() + "/ntlm";
        ASSERT_TRUE(std::filesystem::create_directories(Folder));
        std::string Key = Folder + "/" + std::to_string(User->pw_uid);
        {
            std::ofstream(Key) << ProxyDomain << ":" << User->pw_name << ":" << Password << "\n";
        }
        ASSERT_EQ(chmod(Key.c_str(), 0600), 0);
        ASSERT_EQ(chown(Key.c_str(), User->pw_uid, User->pw_gid), 0);
        StartReflector(User);
        ASSERT_TRUE(AwaitParkedWorkers(4)) << "parked: " << CountLines(u"IoctlSetupRequestCall Pending");
    }

    Run AsUser(const std::vector<std::string>& Argv) { return RunAs(User, Argv); }
    // plvconnect of \\PLV@srv\Home as the user, through the proxy, with the
    // server's account bob.
    Run Connect()
    {
        std::string Secret = Root() + "/password";
        std::ofstream(Secret) << "pw2\n";
        EXPECT_EQ(chown(Secret.c_str(), User->pw_uid, User->pw_gid), 0);
        return AsUser({"/bin/sh", "-c", "exec \"$0\" --server srv --url \"$1\" --proxy \"$2\" --account bob < \"$3\"",
                       PLV_CONNECT, "https://127.0.0.1:" + std::to_string(Server.TlsPort()) + "/", Squid.Url(),
                       Secret});
    }
    std::string Home() { return UserMount(User->pw_uid) + "/PLV@srv/Home"; }

    // Squid's lines of CONNECTs to the server: "TCP_TUNNEL/200", or
    // "TCP_DENIED/407", then the user it took. A tunnel is logged once
    // closed, so with Wait this waits for a line with Code.
    std::vector<std::string> TunnelLines(const std::string& Code, bool Wait = true)
    {
        std::string Target = "CONNECT 127.0.0.1:" + std::to_string(Server.TlsPort());
        std::vector<std::string> Found;
        for (int i = 0; i < (Wait ? 200 : 1) && Found.empty(); i++) {
            for (const std::string& Line : Squid.AccessLines())
                if (Line.find(Target) != std::string::npos && Line.find(Code) != std::string::npos)
                    Found.push_back(Line);
            if (Found.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Found;
    }
    std::string SquidLog()
    {
        std::string Text;
        for (const std::string& Line : Squid.AccessLines())
            Text += Line + "\n";
        return Text;
    }

    std::string UserName;
    passwd Account{};
    passwd* User = nullptr;
    PlvTestCa Ca;
    PlvEmulatedServer Server;
    PlvSquid Squid;
};

TEST_F(ProxyAuthTest, TheReflectorsNtlmMessagesOpenTheProxyAndTheReadReturnsTheDocument)
{
    ASSERT_NO_FATAL_FAILURE(StartReflectorWithKey(ProxyPassword));
    Run Connected = Connect();
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out << SquidLog();
    Run Read = AsUser({"/bin/cat", Home() + "/" + Document});
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, DocumentBytes);

    // The proxy let the tunnel through for the user its NTLM check named
    // (squid's log doubles the backslash).
    std::vector<std::string> Tunnels = TunnelLines("TCP_TUNNEL/200");
    ASSERT_FALSE(Tunnels.empty()) << SquidLog();
    EXPECT_NE(Tunnels[0].find(std::string(" ") + ProxyDomain + "\\\\" + UserName + " "), std::string::npos)
        << Tunnels[0];
    // Both messages came from the reflector: the negotiate and the
    // authenticate step, each answered.
    EXPECT_GE(CountLines(u"UserAuth Start"), 2u);
    EXPECT_GE(CountLines(u"Processed NTLM_NEGOTIATE: RES=0"), 1u);
    EXPECT_GE(CountLines(u"Processed NTLM_AUTHENTICATE: RES=0"), 1u);
}

TEST_F(ProxyAuthTest, AWrongNtlmPasswordLeavesTheProxyClosed)
{
    ASSERT_NO_FATAL_FAILURE(StartReflectorWithKey("not-the-secret"));
    // The connection's login cannot pass the proxy, so the share never
    // comes and the read finds nothing.
    Run Connected = Connect();
    EXPECT_EQ(Connected.Exit, 1) << Connected.Out;
    EXPECT_NE(Connected.Out.find("ADDCONN failed"), std::string::npos) << Connected.Out;
    EXPECT_NE(Connected.Out.find("0xC00000CA"), std::string::npos) << Connected.Out;
    Run Read = AsUser({"/bin/cat", Home() + "/" + Document});
    EXPECT_NE(Read.Exit, 0) << Read.Out;
    EXPECT_NE(Read.Out, DocumentBytes);
    // The reflector made both messages and the proxy refused the second.
    EXPECT_GE(CountLines(u"Processed NTLM_NEGOTIATE: RES=0"), 1u);
    EXPECT_GE(CountLines(u"Processed NTLM_AUTHENTICATE: RES=0"), 1u);
    EXPECT_FALSE(TunnelLines("TCP_DENIED/407").empty()) << SquidLog();
    EXPECT_TRUE(TunnelLines("TCP_TUNNEL/200", false).empty()) << SquidLog();
    // Nothing reached the server, which listens only behind the proxy here.
    EXPECT_TRUE(Server.LogLines().empty()) << Server.LogLines()[0];
}

}  // namespace
