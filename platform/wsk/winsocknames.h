// The Winsock names of the driver's BSD-style kernel sockets: types and
// constants that share their names with libc's. Only system code includes
// this header, never a file that sees Linux socket headers. The select
// types, which every C++ library header brings in through glibc, are in
// winselect.h.
#pragma once

#include "wsk.h"

typedef ULONG_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~(ULONG_PTR)0))
#define SOCKET_ERROR (-1)

typedef SOCKADDR sockaddr;
typedef SOCKADDR_IN sockaddr_in;
typedef IN_ADDR in_addr;

struct hostent {
    char* h_name;
    char** h_aliases;
    SHORT h_addrtype;
    SHORT h_length;
    char** h_addr_list;
};

struct linger {
    USHORT l_onoff;
    USHORT l_linger;
};

#define AF_INET WSK_AF_INET
#define SOCK_STREAM WSK_SOCK_STREAM
#define SOCK_DGRAM 2
#define IPPROTO_TCP WSK_IPPROTO_TCP
#define SOL_SOCKET WSK_SOL_SOCKET

#define SO_DEBUG 0x0001
#define SO_REUSEADDR WSK_SO_REUSEADDR
#define SO_KEEPALIVE WSK_SO_KEEPALIVE
#define SO_LINGER 0x0080
#define SO_SNDBUF WSK_SO_SNDBUF
#define SO_RCVBUF WSK_SO_RCVBUF
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))
#define TCP_NODELAY WSK_TCP_NODELAY

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_NONE ((ULONG)0xFFFFFFFF)

#define WSAEINTR 10004
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEWOULDBLOCK 10035
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEADDRNOTAVAIL 10049
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSANOTINITIALISED 10093
#define WSA_NOT_ENOUGH_MEMORY 8
