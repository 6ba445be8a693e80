// A TLS 1.2 server of one connection on a loopback port that, after the
// first handshake, asks for a new one and shows another certificate in it.
// Its own file: it speaks POSIX sockets, which the Winsock stand-in's
// headers keep out of the tests.
#pragma once

#include <string>
#include <thread>

class SwitchingServer {
public:
    SwitchingServer() = default;
    SwitchingServer(const SwitchingServer&) = delete;
    SwitchingServer& operator=(const SwitchingServer&) = delete;
    // Waits for the connection to end.
    ~SwitchingServer();
    // First and Second name PEM files without their ending: NAME.pem and
    // NAME.key.
    bool Start(const std::string& First, const std::string& Second);
    int Port() const { return m_port; }

private:
    void Serve(const std::string& First, const std::string& Second);

    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};
