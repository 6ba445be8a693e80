// The Winsock socket calls over the socket table.
#include "winsock.h"

#include "socktable.h"

#include <cstdio>
#include <cstring>

namespace {

// Stores the code for WSAGetLastError and gives the value a failing call returns, so callers can
// return both in one statement.
int Fail(int Error)
{
    WSASetLastError(Error);
    return SOCKET_ERROR;
}

int Result(int Error) { return Error == 0 ? 0 : Fail(Error); }

// The IPv4 address of a sockaddr the caller gave; WSAEFAULT or
// WSAEAFNOSUPPORT when it is none.
int TakeAddress(const sockaddr* name, int namelen, const sockaddr_in** out)
{
    // The length is tested before the family is read, so a short buffer is never looked into.
    if (name == nullptr || namelen < (int)sizeof(sockaddr_in))
        return WSAEFAULT;
    if (name->sa_family != AF_INET)
        return WSAEAFNOSUPPORT;
    *out = (const sockaddr_in*)name;
    return 0;
}

// Serves getsockname, getpeername and accept. The caller's buffer is checked before the table is
// asked, and name and namelen stay untouched on failure. Address and port are copied as the table
// gives them, in network order.
int GiveAddress(SOCKET s, bool peer, sockaddr* name, int* namelen)
{
    if (name == nullptr || namelen == nullptr || *namelen < (int)sizeof(sockaddr_in))
        return Fail(WSAEFAULT);
    uint32_t Address;
    uint16_t Port;
    int Error = WinsockTable_Address(s, peer, &Address, &Port);
    if (Error != 0)
        return Fail(Error);
    sockaddr_in* A = (sockaddr_in*)name;
    memset(A, 0, sizeof *A);
    A->sin_family = AF_INET;
    A->sin_port = Port;
    A->sin_addr.s_addr = Address;
    *namelen = sizeof *A;
    return 0;
}

}  // namespace

int __WSAFDIsSet(SOCKET s, fd_set* set)
{
    // The FD_SETSIZE bound keeps a count larger than the array from reading past its end; a null
    // set holds nothing.
    for (u_int i = 0; set != nullptr && i < set->fd_count && i < FD_SETSIZE; i++)
        if (set->fd_array[i] == s)
            return 1;
    return 0;
}

SOCKET socket(int af, int type, int protocol)
{
    if (af != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM || (protocol != 0 && protocol != IPPROTO_TCP)) {
        WSASetLastError(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    UINT_PTR Id;
    int Error = WinsockTable_Create(&Id);
    if (Error != 0) {
        WSASetLastError(Error);
        return INVALID_SOCKET;
    }
    return Id;
}

int bind(SOCKET s, const sockaddr* name, int namelen)
{
    const sockaddr_in* A;
    int Error = TakeAddress(name, namelen, &A);
    // A is set only when TakeAddress returned 0, so the error has to be tested before A is used.
    return Result(Error != 0 ? Error : WinsockTable_Bind(s, A->sin_addr.s_addr, A->sin_port));
}

int listen(SOCKET s, int backlog) { return Result(WinsockTable_Listen(s, backlog)); }

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen)
{
    // Checked before the accept, so that a bad buffer does not take a connection off the queue and
    // lose it.
    if (addr != nullptr && (addrlen == nullptr || *addrlen < (int)sizeof(sockaddr_in))) {
        WSASetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    UINT_PTR Id;
    int Error = WinsockTable_Accept(s, &Id);
    if (Error != 0) {
        WSASetLastError(Error);
        return INVALID_SOCKET;
    }
    // The result is dropped: the socket is accepted already and goes to the caller even if the
    // peer's address can no longer be read.
    if (addr != nullptr)
        GiveAddress(Id, true, addr, addrlen);
    return Id;
}

int connect(SOCKET s, const sockaddr* name, int namelen)
{
    const sockaddr_in* A;
    int Error = TakeAddress(name, namelen, &A);
    return Result(Error != 0 ? Error : WinsockTable_Connect(s, A->sin_addr.s_addr, A->sin_port));
}

int send(SOCKET s, const char* buf, int len, int flags)
{
    int Sent;
    int Error = WinsockTable_Send(s, buf, len, flags, &Sent);
    return Error != 0 ? Fail(Error) : Sent;
}

int recv(SOCKET s, char* buf, int len, int flags)
{
    int Received;
    int Error = WinsockTable_Receive(s, buf, len, flags, &Received);
    return Error != 0 ? Fail(Error) : Received;
}

int shutdown(SOCKET s, int how) { return Result(WinsockTable_Shutdown(s, how)); }

int closesocket(SOCKET s) { return Result(WinsockTable_Close(s)); }

int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent)
{
    return Result(WinsockTable_AsyncSelect(s, hWnd, wMsg, lEvent));
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    return Result(WinsockTable_SetOption(s, level, optname, optval, optlen));
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen)
{
    return Result(WinsockTable_GetOption(s, level, optname, optval, optlen));
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) { return GiveAddress(s, false, name, namelen); }

int getpeername(SOCKET s, sockaddr* name, int* namelen) { return GiveAddress(s, true, name, namelen); }

int ioctlsocket(SOCKET s, LONG cmd, u_long* argp) { return Result(WinsockTable_Control(s, cmd, argp)); }

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout)
{
    (void)nfds;
    std::vector<WinsockTable_Wait> Waits;
    // Merges the three sets into one entry per socket. A socket in both readfds and exceptfds
    // becomes one entry with Read and Except true and Write false, so it is polled once.
    auto Add = [&Waits](fd_set* Set, bool WinsockTable_Wait::*Member) {
        for (u_int i = 0; Set != nullptr && i < Set->fd_count && i < FD_SETSIZE; i++) {
            WinsockTable_Wait* Found = nullptr;
            for (WinsockTable_Wait& W : Waits)
                if (W.Id == Set->fd_array[i])
                    Found = &W;
            if (Found == nullptr) {
                Waits.push_back({Set->fd_array[i], false, false, false});
                // This pointer holds only until the next push_back, which may move the entries; it
                // is used at once below.
                Found = &Waits.back();
            }
            Found->*Member = true;
        }
    };
    Add(readfds, &WinsockTable_Wait::Read);
    Add(writefds, &WinsockTable_Wait::Write);
    Add(exceptfds, &WinsockTable_Wait::Except);
    // Winsock refuses a select without sockets, where POSIX would just sleep for the timeout.
    if (Waits.empty())
        return Fail(WSAEINVAL);
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0))
        return Fail(WSAEINVAL);
    // No timeout becomes -1, which waits without limit. 2 s and 500000 us give 2500 ms; anything
    // under a millisecond is cut to 0 and does not wait.
    int Milliseconds = timeout == nullptr ? -1 : (int)(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
    int Ready;
    int Error = WinsockTable_Select(Waits, Milliseconds, &Ready);
    if (Error != 0)
        return Fail(Error);
    // Rewrites a set in place with its ready sockets. A flag survives WinsockTable_Select only if
    // Add had set it from this same set, so the set cannot grow beyond what it held.
    auto Keep = [&Waits](fd_set* Set, bool WinsockTable_Wait::*Member) {
        if (Set == nullptr)
            return;
        Set->fd_count = 0;
        for (const WinsockTable_Wait& W : Waits)
            if (W.*Member)
                Set->fd_array[Set->fd_count++] = W.Id;
    };
    Keep(readfds, &WinsockTable_Wait::Read);
    Keep(writefds, &WinsockTable_Wait::Write);
    Keep(exceptfds, &WinsockTable_Wait::Except);
    return Ready;
}

u_long inet_addr(const char* cp)
{
    // Dotted decimal only, four parts of 0 to 255.
    if (cp == nullptr)
        return INADDR_NONE;
    u_long Parts[4];
    int Count = 0;
    const char* At = cp;
    while (Count < 4) {
        // Each part must start with a digit, which rejects an empty string and gaps such as
        // "1..2.3".
        if (*At < '0' || *At > '9')
            return INADDR_NONE;
        u_long Value = 0;
        while (*At >= '0' && *At <= '9') {
            // Testing after each digit stops long numbers before they can overflow. Leading zeros
            // stay decimal: "010" is 10, not octal 8.
            Value = Value * 10 + (u_long)(*At++ - '0');
            if (Value > 255)
                return INADDR_NONE;
        }
        Parts[Count++] = Value;
        // The dot is consumed only after the first three parts, so At stays on whatever follows
        // the fourth.
        if (Count < 4 && *At++ != '.')
            return INADDR_NONE;
    }
    // A space ends the address too, and the text after it is ignored.
    if (*At != 0 && *At != ' ')
        return INADDR_NONE;
    return htonl(Parts[0] << 24 | Parts[1] << 16 | Parts[2] << 8 | Parts[3]);
}

char* inet_ntoa(in_addr in)
{
    static thread_local char Text[16];
    u_long A = ntohl(in.s_addr);
    snprintf(Text, sizeof Text, "%u.%u.%u.%u", (unsigned)(A >> 24), (unsigned)(A >> 16 & 255),
             (unsigned)(A >> 8 & 255), (unsigned)(A & 255));
    return Text;
}

// Swaps the two bytes: port 80, 0x0050, becomes 0x5000. The cast drops the bits shifted above the
// low sixteen.
u_short htons(u_short hostshort) { return (u_short)(hostshort << 8 | hostshort >> 8); }
u_short ntohs(u_short netshort) { return htons(netshort); }
u_long htonl(u_long hostlong)
{
    // Reverses the four bytes, 0x01020304 to 0x04030201. Doing it twice restores the value, which
    // is why ntohl can call it.
    return (hostlong & 0xff) << 24 | (hostlong & 0xff00) << 8 | (hostlong >> 8 & 0xff00) | hostlong >> 24;
}
u_long ntohl(u_long netlong) { return htonl(netlong); }
