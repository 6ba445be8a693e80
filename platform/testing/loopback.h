// A TCP peer on 127.0.0.1 for socket tests: a listener and the connections
// it accepts, driven byte by byte from the test. No system header is
// included, so tests of code written against Winsock can use it.
#pragma once

#include <string>
#include <vector>

class PlvLoopbackConnection {
public:
    explicit PlvLoopbackConnection(int Fd = -1) : m_fd(Fd) {}
    PlvLoopbackConnection(PlvLoopbackConnection&& Other) noexcept : m_fd(Other.m_fd) { Other.m_fd = -1; }
    PlvLoopbackConnection& operator=(PlvLoopbackConnection&& Other) noexcept;
    ~PlvLoopbackConnection() { Close(); }

    bool Valid() const { return m_fd >= 0; }
    // All of Bytes, blocking.
    bool Send(const std::string& Bytes);
    // What arrives until Count bytes came, the peer closed or Seconds passed.
    std::string Receive(size_t Count, double Seconds);
    // Waits up to Seconds for the peer's end: "closed" (its FIN), "reset",
    // or "open"; data before it is read and thrown away.
    std::string WaitForEnd(double Seconds);
    // A graceful close (FIN), or shutting the sending side only.
    void Close();
    void ShutdownSend();
    // A close that resets the connection.
    void Reset();

private:
    int m_fd;
};

class PlvLoopbackListener {
public:
    // Backlog of a few connections; ReceiveBuffer > 0 shrinks what the
    // accepted connections take in before the sender blocks.
    explicit PlvLoopbackListener(int ReceiveBuffer = 0);
    ~PlvLoopbackListener();
    PlvLoopbackListener(const PlvLoopbackListener&) = delete;
    PlvLoopbackListener& operator=(const PlvLoopbackListener&) = delete;

    int Port() const { return m_port; }
    // The next connection, waiting up to Seconds (invalid on time-out).
    PlvLoopbackConnection Accept(double Seconds = 5);
    // Fills the accept queue with connections of its own, so that further
    // connects neither complete nor fail: a host that never answers.
    void Stall();

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// A loopback port held bound but not listening: connects to it are refused.
class PlvRefusingPort {
public:
    PlvRefusingPort();
    ~PlvRefusingPort();
    PlvRefusingPort(const PlvRefusingPort&) = delete;
    PlvRefusingPort& operator=(const PlvRefusingPort&) = delete;

    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
