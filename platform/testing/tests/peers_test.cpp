/*
 * Checks the peers that tests talk to: an emulated HTTP server, plain and over TLS, and programs
 * run to their end or in the background. The server tests start it in the fixture's root, put a
 * file in its folder and compare what a client receives with what the server logged. The last test
 * checks that stopping the server closes its port.
 */
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class PeersTest : public PlvRootTest {};

// Reads until the server closes the connection, so the request has to ask for "Connection: close".
// A failed connect gives an empty reply.
std::string Fetch(int Port, const std::string& Request)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)Port);
    std::string reply;
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) {
        (void)!write(s, Request.data(), Request.size());
        char buffer[4096];
        for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;)
            reply.append(buffer, (size_t)n);
    }
    close(s);
    return reply;
}

TEST_F(PeersTest, EmulatedServerServesItsFolderAndLogsTheRequest)
{
    PlvEmulatedServer server;
    ASSERT_TRUE(server.Start(Root()));
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is fetched.
    std::ofstream(server.Folder() + "/a.txt") << "hello";
    std::string reply = Fetch(server.Port(), "GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.substr(reply.size() - 5), "hello");
    auto lines = server.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("GET /a.txt HTTP/1.1"), std::string::npos);
}

// curl checks the certificate against the test CA, by name and by address.
TEST_F(PeersTest, EmulatedServerListensOverTlsWithTheTestCa)
{
    PlvTestCa ca;
    ASSERT_TRUE(ca.Make(Root() + "/ca", {"docs.plv.test"}));
    PlvEmulatedServer server;
    server.UseTls(ca);
    ASSERT_TRUE(server.Start(Root()));
    ASSERT_GT(server.TlsPort(), 0);
    std::ofstream(server.Folder() + "/a.txt") << "hello";
    std::string port = std::to_string(server.TlsPort());
    for (const char* host : {"docs.plv.test", "127.0.0.2"}) {
        int status = -1;
        std::string body = PlvTest_RunProgram({"/usr/bin/curl", "-sS", "--cacert", ca.Path("ca.pem"), "--resolve",
                                               "docs.plv.test:" + port + ":127.0.0.2", server.TlsUrl(host) + "a.txt"},
                                              &status);
        EXPECT_EQ(status, 0) << host;
        EXPECT_EQ(body, "hello") << host;
    }
    auto lines = server.LogLines();
    // One line for each of the two curl runs; lines[1] belongs to the one by address.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"tls\": true"), std::string::npos);
    // 0x30 is the DER tag of a SEQUENCE, with which a certificate begins.
    EXPECT_EQ(ca.CaDer().substr(0, 1), "\x30");
}

// A variable the caller names replaces the inherited one of that name,
// which a program's getenv would find first; the others are inherited. The
// environment is printed as env finds it (a shell would drop a duplicate).
TEST_F(PeersTest, ProgramsGetTheCallersVariablesInPlaceOfTheInheritedOnes)
{
    ASSERT_EQ(setenv("PLV_PEERS_NAMED", "inherited", 1), 0);
    // This name begins with the replaced one, so matching without the "=" would wrongly drop it.
    ASSERT_EQ(setenv("PLV_PEERS_NAMED_LONGER", "kept", 1), 0);
    ASSERT_EQ(setenv("PLV_PEERS_OTHER", "kept", 1), 0);
    const std::vector<std::string> Env = {"PLV_PEERS_NAMED=own", "PLV_PEERS_NEW=new"};
    const std::vector<std::string> Expected = {"PLV_PEERS_NAMED=own", "PLV_PEERS_NAMED_LONGER=kept",
                                               "PLV_PEERS_NEW=new", "PLV_PEERS_OTHER=kept"};
    auto Ours = [](const std::string& Listing) {
        std::vector<std::string> Lines;
        std::istringstream In(Listing);
        for (std::string Line; std::getline(In, Line);)
            if (Line.starts_with("PLV_PEERS_"))
                Lines.push_back(Line);
        // Sorting makes the order of the environment irrelevant, while a duplicate stays as an
        // extra line and fails the comparison.
        std::sort(Lines.begin(), Lines.end());
        return Lines;
    };
    int Status = -1;
    EXPECT_EQ(Ours(PlvTest_RunProgram({"/usr/bin/env"}, &Status, Env)), Expected);
    EXPECT_EQ(Status, 0);
    std::string Output = Root() + "/peer.out";
    PlvPeerProcess Peer;
    ASSERT_TRUE(Peer.StartWithInput({"/usr/bin/env"}, Output, Env));
    // Waits at most 500 times 10 ms, about 5 seconds, for the output to be complete.
    for (int I = 0; I < 500 && !Peer.Exited(); I++)
        usleep(10000);
    EXPECT_EQ(Ours(PlvTest_ReadFile(Output)), Expected);
    unsetenv("PLV_PEERS_NAMED");
    unsetenv("PLV_PEERS_NAMED_LONGER");
    unsetenv("PLV_PEERS_OTHER");
}

TEST_F(PeersTest, StoppedPeerNoLongerAcceptsConnections)
{
    PlvEmulatedServer server;
    ASSERT_TRUE(server.Start(Root()));
    int port = server.Port();
    // Shows that the port did accept connections, so the refusal below comes from Stop.
    ASSERT_TRUE(PlvTest_WaitForPort(port, 5));
    server.Stop();
    EXPECT_FALSE(PlvTest_WaitForPort(port, 0.2));
}

}
