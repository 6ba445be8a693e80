// The hostile loopback server of tests/server/badserver.py: one mode per
// broken answer, for the clients' tests.
#pragma once

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <string>
#include <vector>

// Owns one server process at a time; Url is meaningful only after Start returned true, as the port
// comes from the file the server writes.
class PlvBadServer {
public:
    // Options are further arguments (--size, --file-size, --rate, ...).
    bool Start(const std::string& WorkDir, const std::string& Mode, const std::vector<std::string>& Options = {})
    {
        Stop();
        std::string PortFile = WorkDir + "/badserver-" + Mode + ".port";
        // A port file left by an earlier run in the same mode would end the wait at once with an
        // old port.
        std::filesystem::remove(PortFile);
        std::vector<std::string> Argv{"/usr/bin/python3", PlvTest_SourceDir() + "/tests/server/badserver.py",
                                      "--mode", Mode, "--port-file", PortFile};
        Argv.insert(Argv.end(), Options.begin(), Options.end());
        std::string Line;
        if (!m_process.Start(Argv) || !PlvTest_WaitForFileLine(PortFile, 20, &Line)) {
            // A server that ran but wrote no port in time is ended here, so failure leaves none
            // running.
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
