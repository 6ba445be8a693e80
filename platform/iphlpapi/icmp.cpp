// ICMP echo (icmpapi.h): a ping socket where the machine admits the caller
// to one, else a TCP connect to the handle's port in its place.
#include "icmpapi.h"

#include "win32/win32int.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Sends one echo and waits for its answer on the calling thread. IcmpSendEcho checks the handle
// and buffers, then picks PingEcho if a ping socket can be opened and ConnectEcho if not. Both
// measure from the moment of sending, keep one deadline across repeated waits, and end in Reply,
// which fills the caller's buffer and returns 1, or in Failed, which sets the last error and
// returns 0.
constexpr DWORD MaxRequest = 65500;
// Room a reply buffer keeps beyond the echoed data, for an error message.
constexpr DWORD ErrorRoom = 8;

// Port is atomic because one thread may set it while another sends on the same handle. It stays 0
// until IcmpSetEchoPort is called, and 0 rules out the TCP path.
struct IcmpObject : Win32Object {
    std::atomic<USHORT> Port{0};
};

// Owns the descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice. A failed socket() call may be wrapped too: a negative
// descriptor is not closed.
class Socket {
public:
    explicit Socket(int Fd) : m_fd(Fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point Until)
{
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - Clock::now()).count();
    // A passed deadline must give 0, because poll takes a negative timeout as waiting without
    // limit.
    return Left < 0 ? 0 : (int)Left;
}

DWORD ErrorOfErrno(int Error)
{
    switch (Error) {
    case ETIMEDOUT:
        return IP_REQ_TIMED_OUT;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return IP_DEST_HOST_UNREACHABLE;
    case ENETUNREACH:
    case ENETDOWN:
        return IP_DEST_NET_UNREACHABLE;
    default:
        return IP_GENERAL_FAILURE;
    }
}

// No reply: the error for GetLastError.
DWORD Failed(DWORD Error)
{
    Win32_Fail(Error);
    return 0;
}

sockaddr_in AddressOf(IPAddr Destination, USHORT Port)
{
    sockaddr_in To{};
    To.sin_family = AF_INET;
    // An IPAddr is already in network byte order, so only the port is converted.
    To.sin_addr.s_addr = Destination;
    To.sin_port = htons(Port);
    return To;
}

// One reply at the head of the buffer, its data behind it.
DWORD Reply(IPAddr From, const void* Data, DWORD Size, Clock::time_point Sent, LPVOID ReplyBuffer)
{
    auto* R = (PICMP_ECHO_REPLY)ReplyBuffer;
    memset(R, 0, sizeof *R);
    R->Address = From;
    R->Status = IP_SUCCESS;
    R->RoundTripTime = (ULONG)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Sent).count();
    // Fits in 16 bits, since IcmpSendEcho limits the request to 65500 bytes and no more than that
    // is echoed back.
    R->DataSize = (USHORT)Size;
    // Data points into the caller's own buffer, so the reply is valid only as long as that buffer
    // is.
    R->Data = (UCHAR*)ReplyBuffer + sizeof *R;
    if (Size != 0)
        memcpy(R->Data, Data, Size);
    return 1;
}

// An echo over a ping socket; the kernel sets the identifier and the
// checksum and hands this socket only the replies to its own identifier.
DWORD PingEcho(int Fd, IPAddr Destination, const void* Data, WORD Size, LPVOID ReplyBuffer, DWORD Timeout)
{
    static std::atomic<USHORT> NextSequence{1};
    // Calls on different threads draw different numbers; after 65535 the counter wraps to 0.
    USHORT Sequence = NextSequence++;
    // The vector starts zeroed, so the header fields not set below go out as 0.
    std::vector<UCHAR> Packet(sizeof(icmphdr) + Size);
    auto* Header = (icmphdr*)Packet.data();
    Header->type = ICMP_ECHO;
    Header->un.echo.sequence = htons(Sequence);
    if (Size != 0)
        memcpy(Packet.data() + sizeof(icmphdr), Data, Size);
    sockaddr_in To = AddressOf(Destination, 0);
    Clock::time_point Sent = Clock::now();
    if (sendto(Fd, Packet.data(), Packet.size(), 0, (sockaddr*)&To, sizeof To) < 0)
        return Failed(ErrorOfErrno(errno));
    Clock::time_point Until = Sent + std::chrono::milliseconds(Timeout);
    std::vector<UCHAR> Answer(sizeof(icmphdr) + MaxRequest);
    for (;;) {
        pollfd Wait{Fd, POLLIN, 0};
        // The time left is worked out anew on each pass, so stray packets cannot stretch the wait:
        // with a Timeout of 1000, one arriving after 300 ms leaves 700.
        int Ready = poll(&Wait, 1, MsLeft(Until));
        if (Ready == 0)
            return Failed(IP_REQ_TIMED_OUT);
        if (Ready < 0 && errno == EINTR)
            continue;
        sockaddr_in From{};
        socklen_t FromSize = sizeof From;
        // When poll itself failed nothing is received, and the -1 leads to the error return with
        // poll's errno intact.
        ssize_t Got = Ready < 0 ? -1 : recvfrom(Fd, Answer.data(), Answer.size(), 0, (sockaddr*)&From, &FromSize);
        if (Got < 0)
            return Failed(ErrorOfErrno(errno));
        auto* Echo = (const icmphdr*)Answer.data();
        // The size is tested first, so the header fields are read only when a whole header
        // arrived. Anything but the reply to this sequence number is dropped and the wait goes on.
        if ((size_t)Got < sizeof(icmphdr) || Echo->type != ICMP_ECHOREPLY || ntohs(Echo->un.echo.sequence) != Sequence)
            continue;
        DWORD Echoed = (DWORD)((size_t)Got - sizeof(icmphdr));
        // Cut to the request's size, because the reply buffer was only checked to hold that much.
        return Reply(From.sin_addr.s_addr, Answer.data() + sizeof(icmphdr), Echoed < Size ? Echoed : Size, Sent,
                     ReplyBuffer);
    }
}

// The connect that stands in for an echo: the peer's host answered when
// the connect completed or was refused.
DWORD ConnectEcho(IPAddr Destination, USHORT Port, const void* Data, WORD Size, LPVOID ReplyBuffer, DWORD Timeout)
{
    if (Port == 0)
        return Failed(ERROR_NOT_SUPPORTED);
    Socket S(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (S.Fd() < 0)
        return Failed(IP_GENERAL_FAILURE);
    sockaddr_in To = AddressOf(Destination, Port);
    Clock::time_point Sent = Clock::now();
    int Error = connect(S.Fd(), (sockaddr*)&To, sizeof To) == 0 ? 0 : errno;
    // The socket is non-blocking, so a connect usually goes on in the background, and poll reports
    // it writable once it has succeeded or failed.
    if (Error == EINPROGRESS) {
        Clock::time_point Until = Sent + std::chrono::milliseconds(Timeout);
        int Ready;
        do {
            pollfd Wait{S.Fd(), POLLOUT, 0};
            Ready = poll(&Wait, 1, MsLeft(Until));
        } while (Ready < 0 && errno == EINTR);
        if (Ready == 0)
            return Failed(IP_REQ_TIMED_OUT);
        socklen_t Length = sizeof Error;
        // Replaces EINPROGRESS in Error with the connect's real outcome, 0 if it succeeded.
        if (Ready < 0 || getsockopt(S.Fd(), SOL_SOCKET, SO_ERROR, &Error, &Length) != 0)
            Error = errno;
    }
    // A refusal counts as success: it takes a live host to answer that the port is closed.
    if (Error != 0 && Error != ECONNREFUSED)
        return Failed(ErrorOfErrno(Error));
    // The peer never sees the data; the caller's own bytes are handed back as the echo.
    return Reply(Destination, Data, Size, Sent, ReplyBuffer);
}

}  // namespace

HANDLE IcmpCreateFile()
{
    HANDLE Handle = Win32Handle_Insert(std::make_unique<IcmpObject>());
    if (Handle == NULL) {
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return Handle;
}

BOOL IcmpCloseHandle(HANDLE IcmpHandle)
{
    // The typed lookup also refuses a handle of another kind, which therefore stays open.
    if (!Win32Handle_GetAs<IcmpObject>(IcmpHandle))
        return Win32_Fail(ERROR_INVALID_HANDLE);
    Win32Handle_Close(IcmpHandle);
    return TRUE;
}

BOOL IcmpSetEchoPort(HANDLE IcmpHandle, USHORT Port)
{
    auto Icmp = Win32Handle_GetAs<IcmpObject>(IcmpHandle);
    if (!Icmp)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    Icmp->Port = Port;
    return TRUE;
}

DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout)
{
    auto Icmp = Win32Handle_GetAs<IcmpObject>(IcmpHandle);
    if (!Icmp)
        return Failed(ERROR_INVALID_HANDLE);
    if (ReplyBuffer == NULL || (RequestData == NULL && RequestSize != 0) || RequestSize > MaxRequest)
        return Failed(ERROR_INVALID_PARAMETER);
    // A 32-byte request needs the reply structure plus 40 bytes. Checked before anything is sent,
    // so Reply can write without checking again.
    if (ReplySize < sizeof(ICMP_ECHO_REPLY) + RequestSize + ErrorRoom)
        return Failed(IP_BUF_TOO_SMALL);
    // The kernel checks the group range when the socket is made.
    Socket Ping(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    // The choice depends only on whether the socket could be made; a ping that then fails or times
    // out is not retried over TCP.
    if (Ping.Fd() >= 0)
        return PingEcho(Ping.Fd(), DestinationAddress, RequestData, RequestSize, ReplyBuffer, Timeout);
    return ConnectEcho(DestinationAddress, Icmp->Port, RequestData, RequestSize, ReplyBuffer, Timeout);
}
