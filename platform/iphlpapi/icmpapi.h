// ICMP echo as the IP helper library offers it: one echo request to an IPv4
// address, answered or timed out.
//
// An echo goes out on a ping socket (SOCK_DGRAM, IPPROTO_ICMP) when the
// machine's net.ipv4.ping_group_range admits the caller's group. Where it
// admits no one (its "1 0" default, root included) the echo stands in as a
// TCP connect to the port that IcmpSetEchoPort gave the handle: an accepted
// or a refused connect is the peer's answer, one that neither completes nor
// fails within the time-out is an echo that timed out.
#pragma once

#include "win32/win32.h"

typedef ULONG IPAddr;  // network order

typedef struct ip_option_information {
    UCHAR Ttl;
    UCHAR Tos;
    UCHAR Flags;
    UCHAR OptionsSize;
    PUCHAR OptionsData;
} IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;
static_assert(sizeof(IP_OPTION_INFORMATION) == 16 && offsetof(IP_OPTION_INFORMATION, OptionsData) == 8);

typedef struct icmp_echo_reply {
    IPAddr Address;       // the replying address
    ULONG Status;         // IP_SUCCESS for an echo reply
    ULONG RoundTripTime;  // milliseconds
    USHORT DataSize;
    USHORT Reserved;
    PVOID Data;           // the echoed bytes, inside the reply buffer
    IP_OPTION_INFORMATION Options;
} ICMP_ECHO_REPLY, *PICMP_ECHO_REPLY;
static_assert(sizeof(ICMP_ECHO_REPLY) == 40 && offsetof(ICMP_ECHO_REPLY, Data) == 16 &&
              offsetof(ICMP_ECHO_REPLY, Options) == 24);

#define IP_SUCCESS 0
#define IP_BUF_TOO_SMALL 11001L
#define IP_DEST_NET_UNREACHABLE 11002L
#define IP_DEST_HOST_UNREACHABLE 11003L
#define IP_REQ_TIMED_OUT 11010L
#define IP_GENERAL_FAILURE 11050L

// A handle for echo requests (INVALID_HANDLE_VALUE when none can be made),
// closed with IcmpCloseHandle.
HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE IcmpHandle);
// Sends RequestSize bytes of RequestData (at most 65,500) to the address and
// waits up to Timeout ms for the answer. The reply buffer takes one
// ICMP_ECHO_REPLY, the echoed data and 8 bytes more; a smaller one fails
// with IP_BUF_TOO_SMALL. Answers the number of replies in the buffer (1),
// or 0 with the last error: IP_REQ_TIMED_OUT, IP_DEST_HOST_UNREACHABLE,
// IP_DEST_NET_UNREACHABLE, IP_GENERAL_FAILURE, ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER, or ERROR_NOT_SUPPORTED for a TCP stand-in echo
// on a handle without a port. RequestOptions is not read.
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout);
// The stand-in's own call: the TCP port (host order) whose connect stands in
// for an echo of this handle when no ping socket can be had.
BOOL IcmpSetEchoPort(HANDLE IcmpHandle, USHORT Port);
