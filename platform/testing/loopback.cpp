/*
 * Plays the far end of a TCP connection for socket tests, on plain POSIX sockets bound to
 * 127.0.0.1. A listener lets the kernel choose its port, tells the test the number, and hands out
 * each accepted descriptor wrapped in a connection object that owns it. Timed waits turn their
 * seconds into one deadline and poll against what is left of it. A descriptor of -1 means "none"
 * throughout, and setup failures show as a port of 0 instead of an exception.
 */
#include "loopback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Clamped at zero because poll takes a negative timeout as "wait forever"; a deadline already
// passed becomes a single look without waiting.
int RemainingMs(std::chrono::steady_clock::time_point Until)
{
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
    return Left.count() < 0 ? 0 : (int)Left.count();
}

std::chrono::steady_clock::time_point After(double Seconds)
{
    // The cast brings fractional seconds to the clock's own tick, without which the sum would be a
    // time_point of another type.
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Seconds));
}

}  // namespace

PlvLoopbackConnection& PlvLoopbackConnection::operator=(PlvLoopbackConnection&& Other) noexcept
{
    if (this != &Other) {
        // The descriptor held so far is closed first, since overwriting it would leak it.
        Close();
        m_fd = Other.m_fd;
        Other.m_fd = -1;
    }
    return *this;
}

bool PlvLoopbackConnection::Send(const std::string& Bytes)
{
    size_t Done = 0;
    while (Done < Bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error, where SIGPIPE would end
        // the test program.
        ssize_t N = ::send(m_fd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
        if (N <= 0)
            return false;
        Done += (size_t)N;
    }
    return true;
}

std::string PlvLoopbackConnection::Receive(size_t Count, double Seconds)
{
    std::string Got;
    auto Until = After(Seconds);
    while (Got.size() < Count) {
        pollfd P{m_fd, POLLIN, 0};
        if (poll(&P, 1, RemainingMs(Until)) <= 0)
            break;
        char Block[65536];
        // Asks for no more than is still wanted, so bytes past Count stay in the socket for the
        // next Receive.
        ssize_t N = ::recv(m_fd, Block, std::min(sizeof Block, Count - Got.size()), 0);
        if (N <= 0)
            break;
        Got.append(Block, (size_t)N);
    }
    return Got;
}

std::string PlvLoopbackConnection::WaitForEnd(double Seconds)
{
    auto Until = After(Seconds);
    for (;;) {
        pollfd P{m_fd, POLLIN, 0};
        if (poll(&P, 1, RemainingMs(Until)) <= 0)
            return "open";
        char Block[4096];
        ssize_t N = ::recv(m_fd, Block, sizeof Block, 0);
        if (N == 0)
            return "closed";
        if (N < 0)
            return errno == ECONNRESET ? "reset" : "error";
    }
}

void PlvLoopbackConnection::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the object empty, so the destructor after an explicit Close does not close a number
    // that may since belong to another descriptor.
    m_fd = -1;
}

void PlvLoopbackConnection::ShutdownSend() { ::shutdown(m_fd, SHUT_WR); }

void PlvLoopbackConnection::Reset()
{
    // Lingering switched on with a time of zero makes close drop unsent data and send RST in place
    // of FIN.
    linger L{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &L, sizeof L);
    Close();
}

PlvLoopbackListener::PlvLoopbackListener(int ReceiveBuffer)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Accepted connections inherit the listener's buffer size.
    if (ReceiveBuffer > 0)
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof A;
    if (::bind(m_fd, (sockaddr*)&A, sizeof A) != 0 || ::listen(m_fd, 8) != 0 ||
        getsockname(m_fd, (sockaddr*)&A, &Size) != 0)
        return;
    // Port 0 was asked for, so the number comes from getsockname; after a failure above it stays
    // 0.
    m_port = ntohs(A.sin_port);
}

PlvLoopbackListener::~PlvLoopbackListener()
{
    for (int Filler : m_fillers)
        ::close(Filler);
    if (m_fd >= 0)
        ::close(m_fd);
}

PlvLoopbackConnection PlvLoopbackListener::Accept(double Seconds)
{
    pollfd P{m_fd, POLLIN, 0};
    if (poll(&P, 1, RemainingMs(After(Seconds))) <= 0)
        return PlvLoopbackConnection();
    return PlvLoopbackConnection(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
}

void PlvLoopbackListener::Stall()
{
    ::listen(m_fd, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons((uint16_t)m_port);
    // The queue is full once a handshake of ours is left unanswered.
    while (m_fillers.size() < 8) {
        int Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(Filler, (sockaddr*)&A, sizeof A);
        m_fillers.push_back(Filler);
        pollfd P{Filler, POLLOUT, 0};
        // A filler that becomes writable has finished its connect and holds a place, so another is
        // tried; 200 ms of silence means the queue no longer answers.
        if (poll(&P, 1, 200) == 0)
            break;
    }
}

PlvRefusingPort::PlvRefusingPort()
{
    // Bound but never passed to listen, the port stays reserved and the kernel answers a connect
    // with a reset.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof A;
    if (::bind(m_fd, (sockaddr*)&A, sizeof A) != 0 || getsockname(m_fd, (sockaddr*)&A, &Size) != 0)
        return;
    m_port = ntohs(A.sin_port);
}

PlvRefusingPort::~PlvRefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
