#include "testing/peers.h"
#include "testing/plvtest.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class PeersTest : public PlvRootTest {};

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
    std::ofstream(server.Folder() + "/a.txt") << "hello";
    std::string reply = Fetch(server.Port(), "GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.substr(reply.size() - 5), "hello");
    auto lines = server.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("GET /a.txt HTTP/1.1"), std::string::npos);
}

TEST_F(PeersTest, StoppedPeerNoLongerAcceptsConnections)
{
    PlvEmulatedServer server;
    ASSERT_TRUE(server.Start(Root()));
    int port = server.Port();
    ASSERT_TRUE(PlvTest_WaitForPort(port, 5));
    server.Stop();
    EXPECT_FALSE(PlvTest_WaitForPort(port, 0.2));
}

}
