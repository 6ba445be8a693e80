// The proxy tunnel's NTLM session against squid, whose NTLM authenticator
// is the emulated server's own check: gss-ntlmssp's client side in a test
// binary of its own, so that what it leaks (below) hides nothing of the
// TLS sockets' tests.
#include "securetesting.h"

#include "gateway/transport/httpsecuresocket.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

// gss-ntlmssp leaks what it and OpenSSL hold for a context; both are built
// without frame pointers, so their frames are all a stack shows.
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\nleak:libcrypto.so\n"; }

namespace {

// Squid asks the tunnel for NTLM: the client's own SSPI session answers
// with the user's own credentials on the same connection, and the
// document comes through the tunnel; credentials squid refuses end it.
TEST_F(SecureSocketTest, SquidsNtlmChallengeIsAnsweredByTheClientsSession)
{
    PlvSquid Squid;
    ASSERT_TRUE(Squid.StartWithNtlm(Root(), TlsServer.TlsPort(), {{"PLV", "bob", "bob-secret"}}));
    std::filesystem::create_directories(Root() + "/ntlm");
    struct Case {
        const char* Password;
        bool Accepted;
    } Cases[] = {{"bob-secret", true}, {"guess", false}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Password);
        std::ofstream(Root() + "/ntlm/" + std::to_string(getuid()), std::ios::trunc) << "PLV:bob:" << C.Password << "\n";
        UseSockets(0);
        auto Client = Get(TlsUrl("Plan.txt"), Squid.Url());
        EXPECT_EQ(Owner.Completions, 1);
        if (C.Accepted) {
            EXPECT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code;
            EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
        } else {
            EXPECT_EQ(Owner.Code, TlsError_TunnelRefused);
        }
    }
    Squid.Stop();
    // Three CONNECTs each: none, the negotiate and the authenticate message.
    std::string Target = "CONNECT localhost:" + std::to_string(TlsServer.TlsPort());
    std::vector<std::string> Results;
    for (const std::string& Line : Squid.AccessLines())
        if (Line.find(Target) != std::string::npos)
            Results.push_back(Line.find("TCP_TUNNEL/200") != std::string::npos ? "tunnel"
                              : Line.find("/407") != std::string::npos  ? "407"
                                                                        : Line);
    EXPECT_EQ(Results, (std::vector<std::string>{"407", "407", "tunnel", "407", "407", "407"}));
    std::string Log = LogText();
    EXPECT_EQ(CountOf(Log, "Generating challenge response"), 4u);
    EXPECT_EQ(CountOf(Log, "Proxy-Authorization: [VALUE-HIDDEN-INTENTIONALLY]"), 4u);
    EXPECT_EQ(Log.find("Proxy-Authorization: NTLM"), std::string::npos);
}

}  // namespace
