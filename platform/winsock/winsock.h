// Winsock 1.1 as the user-mode libraries call it: start-up, host lookup
// and TCP sockets over POSIX sockets. gethostbyname reads <root>/hosts
// first ("address name..." per line, as /etc/hosts) and then asks the
// system's resolver, IPv4 only. Only code that sees no Linux header
// includes this (its names are libc's).
//
// Sockets: a SOCKET is a number of this process that is never handed out
// twice, so a notification still queued for a closed socket names no
// other. A socket is blocking until WSAAsyncSelect or FIONBIO makes it
// non-blocking; blocking calls wait at most SO_RCVTIMEO/SO_SNDTIMEO.
//
// WSAAsyncSelect: one watcher thread per process (epoll) posts the
// selected FD_* events to the window with PostMessageW, wParam the socket
// and lParam WSAMAKESELECTREPLY(event, error). Each event is posted once
// and posted again only after the call that consumes it: recv re-enables
// FD_READ, a send that failed with WSAEWOULDBLOCK re-enables FD_WRITE,
// connect enables FD_CONNECT, accept re-enables FD_ACCEPT; FD_CLOSE comes once, after the data that
// arrived before the peer's close has been read. FD_WRITE comes once the
// connection is made and when WSAAsyncSelect is called on a connected
// socket that can take data.
#pragma once

#include "win32/win32.h"

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define MAXGETHOSTSTRUCT 1024

// ---- Error numbers ----
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEMSGSIZE 10040L
#define WSAEPROTONOSUPPORT 10043L
#define WSAEOPNOTSUPP 10045L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAENAMETOOLONG 10063L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

// ---- Types ----
// The C library's headers that every program sees already name u_long,
// timeval and fd_set (sys/types.h, sys/select.h), with other sizes: these
// names stand for Winsock's types from here on. u_char, u_short and u_int
// are the library's own, of Winsock's sizes.
typedef UINT_PTR SOCKET;
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
#define u_long ULONG

#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

#define AF_INET 2
#define SOCK_STREAM 1
#define IPPROTO_TCP 6
#define INADDR_ANY ((u_long)0x00000000)
#define INADDR_NONE ((u_long)0xffffffff)

struct in_addr {
    u_long s_addr;
};
static_assert(sizeof(in_addr) == 4);

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16);

struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    struct in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};
#define h_addr h_addr_list[0]

// Winsock's: 32-bit fields.
#define timeval WinsockTimeval
struct timeval {
    LONG tv_sec;
    LONG tv_usec;
};
typedef struct timeval TIMEVAL;
static_assert(sizeof(timeval) == 8);

struct linger {
    u_short l_onoff;
    u_short l_linger;
};
static_assert(sizeof(linger) == 4);

#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_ISSET
#undef FD_SET
#undef FD_CLR
#define FD_SETSIZE 64
#define fd_set WinsockFdSet
struct fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
};
// Whether s is in set (FD_ISSET).
int __WSAFDIsSet(SOCKET s, fd_set* set);
#define FD_ZERO(set) (((fd_set*)(set))->fd_count = 0)
#define FD_ISSET(s, set) __WSAFDIsSet((SOCKET)(s), (fd_set*)(set))
#define FD_SET(s, set)                                                                                        \
    do {                                                                                                      \
        fd_set* FdSet_ = (fd_set*)(set);                                                                      \
        if (!__WSAFDIsSet((SOCKET)(s), FdSet_) && FdSet_->fd_count < FD_SETSIZE)                              \
            FdSet_->fd_array[FdSet_->fd_count++] = (SOCKET)(s);                                               \
    } while (0)

// ---- Options and controls ----
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define TCP_NODELAY 0x0001
#define FIONREAD 0x4004667FL
#define FIONBIO 0x8004667EL
#define SIOCATMARK 0x40047307L
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// ---- Notifications ----
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define WSAMAKESELECTREPLY(event, error) ((LPARAM)(DWORD)MAKELONG(event, error))
#define WSAMAKEASYNCREPLY(buflen, error) ((LPARAM)(DWORD)MAKELONG(buflen, error))
#define WSAGETSELECTEVENT(lParam) LOWORD(lParam)
#define WSAGETSELECTERROR(lParam) HIWORD(lParam)
#define WSAGETASYNCBUFLEN(lParam) LOWORD(lParam)
#define WSAGETASYNCERROR(lParam) HIWORD(lParam)

// Grants at most version 1.1 (a request below it fails with
// WSAVERNOTSUPPORTED); each start-up is matched by one WSACleanup.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);
// The thread's own record, valid until its next lookup; NULL with the
// error set (WSANOTINITIALISED before start-up).
hostent* gethostbyname(const char* name);

// The lookup runs on a thread of its own; its reply is wMsg to hWnd with
// wParam the task handle and lParam WSAMAKEASYNCREPLY(length, error): the
// hostent and everything it points to lie in buf, length the bytes used;
// a buffer too small gives WSAENOBUFS with the length needed and is left
// alone. NULL with the error set when the lookup cannot start.
HANDLE WSAAsyncGetHostByName(HWND hWnd, u_int wMsg, const char* name, char* buf, int buflen);
// Withdraws a lookup still running: no reply comes and the buffer is not
// written once this returns 0. WSAEALREADY once the reply was posted,
// WSAEINVAL for a handle that never was a lookup.
int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle);

// lEvent 0 ends the notifications; the socket stays non-blocking.
int WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent);

SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int namelen);
// A listening socket reports each waiting connection as FD_ACCEPT.
int listen(SOCKET s, int backlog);
// The connection is a new socket without notifications of its own until
// its WSAAsyncSelect; addr, when given, gets the peer's address. On a
// non-blocking listener WSAEWOULDBLOCK while none waits.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
// A non-blocking socket answers WSAEWOULDBLOCK and reports the outcome as
// FD_CONNECT; again while connecting WSAEALREADY, once connected WSAEISCONN.
int connect(SOCKET s, const sockaddr* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
// After shutdown(SD_SEND) a send fails with WSAESHUTDOWN.
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds (0: no limit),
// SO_LINGER a linger record ({1, 0}: the close resets the connection).
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
// FIONREAD (bytes waiting), FIONBIO (non-blocking; cannot be cleared while
// WSAAsyncSelect is on: WSAEINVAL), SIOCATMARK (nonzero unless urgent data
// waits).
int ioctlsocket(SOCKET s, LONG cmd, u_long* argp);
// nfds is ignored. A failed connect is reported in exceptfds; readfds take
// a closed connection too. timeout NULL waits without limit.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);

u_long inet_addr(const char* cp);
// The thread's own text, valid until its next call.
char* inet_ntoa(in_addr in);
u_short htons(u_short hostshort);
u_short ntohs(u_short netshort);
u_long htonl(u_long hostlong);
u_long ntohl(u_long netlong);
