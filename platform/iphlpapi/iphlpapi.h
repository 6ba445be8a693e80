// The IP helper library's TCP connection table with the owning process of
// each end, IPv4 only.
//
// The rows come from the kernel's table (/proc/net/tcp); a row's owner is
// the process that holds the socket open, found among the processes whose
// descriptors the caller may read: its own user's (every process for
// root). A socket of another user's process has the owner 0, so no
// caller can take it for its own.
#pragma once

#include "win32/win32.h"

typedef enum {
    TCP_TABLE_OWNER_PID_ALL = 5,
} TCP_TABLE_CLASS;

#define MIB_TCP_STATE_CLOSED 1
#define MIB_TCP_STATE_LISTEN 2
#define MIB_TCP_STATE_SYN_SENT 3
#define MIB_TCP_STATE_SYN_RCVD 4
#define MIB_TCP_STATE_ESTAB 5
#define MIB_TCP_STATE_FIN_WAIT1 6
#define MIB_TCP_STATE_FIN_WAIT2 7
#define MIB_TCP_STATE_CLOSE_WAIT 8
#define MIB_TCP_STATE_CLOSING 9
#define MIB_TCP_STATE_LAST_ACK 10
#define MIB_TCP_STATE_TIME_WAIT 11

// Addresses in network order; ports in network order in the low 16 bits.
typedef struct _MIB_TCPROW_OWNER_PID {
    DWORD dwState;
    DWORD dwLocalAddr;
    DWORD dwLocalPort;
    DWORD dwRemoteAddr;
    DWORD dwRemotePort;
    DWORD dwOwningPid;
} MIB_TCPROW_OWNER_PID, *PMIB_TCPROW_OWNER_PID;
static_assert(sizeof(MIB_TCPROW_OWNER_PID) == 24);

typedef struct _MIB_TCPTABLE_OWNER_PID {
    DWORD dwNumEntries;
    MIB_TCPROW_OWNER_PID table[1];
} MIB_TCPTABLE_OWNER_PID, *PMIB_TCPTABLE_OWNER_PID;
static_assert(sizeof(MIB_TCPTABLE_OWNER_PID) == 28);

#define AF_INET_TABLE 2

// NO_ERROR; ERROR_INSUFFICIENT_BUFFER with *pdwSize the bytes needed when
// the table does not fit; ERROR_INVALID_PARAMETER for another family or
// class. bOrder sorts the rows by local address and port.
DWORD GetExtendedTcpTable(PVOID pTcpTable, PDWORD pdwSize, BOOL bOrder, ULONG ulAf, TCP_TABLE_CLASS TableClass,
                          ULONG Reserved);
