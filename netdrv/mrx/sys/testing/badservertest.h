// The hostile loopback server of tests/server/badserver.py, one mode per
// broken answer, and pointing a test share's map at it.
#pragma once

#include "savedconn.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include "psock.h"

#include <filesystem>
#include <string>
#include <vector>

class PlvBadServer {
public:
    // Options are further arguments (--size, --file-size, --rate, ...).
    bool Start(const std::string& WorkDir, const std::string& Mode, const std::vector<std::string>& Options = {})
    {
        Stop();
        std::string PortFile = WorkDir + "/badserver-" + Mode + ".port";
        std::filesystem::remove(PortFile);
        std::vector<std::string> Argv{"/usr/bin/python3", PlvTest_SourceDir() + "/tests/server/badserver.py",
                                      "--mode", Mode, "--port-file", PortFile};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        std::string Line;
        if (!m_process.Start(Argv) || !PlvTest_WaitForFileLine(PortFile, 20, &Line)) {
            m_process.Stop();
            return false;
        }
        m_port = std::stoi(Line);
        return true;
    }
    void Stop() { m_process.Stop(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    PlvPeerProcess m_process;
    int m_port = 0;
};

// Points a map and its session at a server's base URL, with the short
// socket time-outs of the tests.
inline void PlvTest_PointMapAt(const std::string& Url, PlvServerMap& Map, PlvMapSession& Session)
{
    PsockStartParams Params{};
    Params.ConnectTimeout = 50;
    Params.ReceiveTimeout = 50;
    Params.SendTimeout = 50;
    EXPECT_EQ(1u, PSOCK_Startup(&Params));
    memset(Map.ServerAddress, 0, sizeof Map.ServerAddress);
    std::u16string(Url.begin(), Url.end()).copy(Map.ServerAddress, Url.size());
    PlvSavedConnections_Init(&Session);
}

template <typename Share>
void BadServerTest_Point(const PlvBadServer& Server, Share& Target)
{
    PlvTest_PointMapAt(Server.Url(), Target.Map, Target.Session);
}
