// Winsock Kernel stand-in: TCP connection sockets over non-blocking POSIX
// sockets. Every request completes at DISPATCH_LEVEL through the I/O
// completion path, and the WSK call itself answers STATUS_PENDING. A receive
// completes on the thread that asked for it when its data is there (before
// the call returns) or arrives while that thread waits in
// KeWaitForSingleObject or KeWaitForMultipleObjects; other requests, and a
// receive whose thread is not waiting, complete on the provider's event
// thread, where the event callbacks run too, one at a time. Only IPv4 TCP
// connection sockets exist. The libc-named Winsock types system code uses are in
// winsocknames.h; this header keeps to names that never meet glibc's.
#pragma once

#include "nt/nt.h"
#include "nt/ntio.h"

// A disabled event callback is still running on the event thread.
#define STATUS_EVENT_PENDING ((NTSTATUS)0x40000013L)

typedef USHORT ADDRESS_FAMILY;

typedef struct _SOCKADDR {
    ADDRESS_FAMILY sa_family;
    CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR;
static_assert(sizeof(SOCKADDR) == 16);

typedef struct _IN_ADDR {
    ULONG s_addr;    // network order
} IN_ADDR, *PIN_ADDR;

typedef struct _SOCKADDR_IN {
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;    // network order
    IN_ADDR sin_addr;
    CHAR sin_zero[8];
} SOCKADDR_IN, *PSOCKADDR_IN;
static_assert(sizeof(SOCKADDR_IN) == 16);

#define WSK_AF_INET 2
#define WSK_SOCK_STREAM 1
#define WSK_IPPROTO_TCP 6
#define WSK_SOL_SOCKET 0xFFFF

// Options the provider serves (Windows numbers).
#define WSK_SO_REUSEADDR 0x0004
#define WSK_SO_KEEPALIVE 0x0008
#define WSK_SO_SNDBUF 0x1001
#define WSK_SO_RCVBUF 0x1002
#define WSK_SO_EXCLUSIVEADDRUSE ((ULONG)(~WSK_SO_REUSEADDR))
#define WSK_TCP_NODELAY 0x0001
#define SO_WSK_SECURITY 0x4001
#define SO_WSK_EVENT_CALLBACK 0x700E
#define SIO_WSK_QUERY_IDEAL_SEND_BACKLOG 0x4F000003

#define WSK_FLAG_BASIC_SOCKET 0x00000000
#define WSK_FLAG_LISTEN_SOCKET 0x00000001
#define WSK_FLAG_CONNECTION_SOCKET 0x00000002
#define WSK_FLAG_DATAGRAM_SOCKET 0x00000004
// Disconnect flag and disconnect-event flag: the connection was reset.
#define WSK_FLAG_ABORTIVE 0x00000001

// The receive event sees data that came while no receive was waiting for it,
// up to 64 KiB of it; when the client declines it (STATUS_DATA_NOT_ACCEPTED)
// the event comes again only for data that arrives after the receives have
// taken everything that was waiting. Enabling it fails with
// STATUS_INSUFFICIENT_RESOURCES when its buffer cannot be had.
#define WSK_EVENT_RECEIVE 0x00000040
#define WSK_EVENT_DISCONNECT 0x00000080
#define WSK_EVENT_DISABLE 0x80000000

#define WSK_INFINITE_WAIT 0xFFFFFFFF
#define MAKE_WSK_VERSION(Mj, Mn) ((USHORT)((Mj) << 8) | (USHORT)((Mn) & 0xff))

typedef GUID NPIID;
typedef const NPIID* PNPIID;
extern const NPIID NPI_WSK_INTERFACE_ID;

typedef enum : int {
    WskSetOption = 0,
    WskGetOption = 1,
    WskIoctl = 2,
} WSK_CONTROL_SOCKET_TYPE;

typedef struct _WSK_BUF {
    PMDL Mdl;
    ULONG Offset;
    SIZE_T Length;
} WSK_BUF, *PWSK_BUF;

typedef struct _WSK_DATA_INDICATION {
    struct _WSK_DATA_INDICATION* Next;
    WSK_BUF Buffer;
} WSK_DATA_INDICATION, *PWSK_DATA_INDICATION;

typedef struct _WSK_EVENT_CALLBACK_CONTROL {
    PNPIID NpiId;
    ULONG EventMask;
} WSK_EVENT_CALLBACK_CONTROL, *PWSK_EVENT_CALLBACK_CONTROL;

typedef struct _WSK_SOCKET {
    const VOID* Dispatch;
} WSK_SOCKET, *PWSK_SOCKET;

typedef PVOID PWSK_CLIENT;

// ---- Client side ----
typedef NTSTATUS (*PFN_WSK_CLIENT_EVENT)(PVOID ClientContext, ULONG EventType, PVOID Information,
                                         SIZE_T InformationLength);
typedef struct _WSK_CLIENT_DISPATCH {
    USHORT Version;
    USHORT Reserved;
    PFN_WSK_CLIENT_EVENT WskClientEvent;
} WSK_CLIENT_DISPATCH, *PWSK_CLIENT_DISPATCH;

typedef struct _WSK_CLIENT_NPI {
    PVOID ClientContext;
    const WSK_CLIENT_DISPATCH* Dispatch;
} WSK_CLIENT_NPI, *PWSK_CLIENT_NPI;

typedef struct _WSK_REGISTRATION {
    ULONGLONG ReservedRegistrationState;
    PVOID ReservedRegistrationContext;
    KSPIN_LOCK ReservedRegistrationLock;
} WSK_REGISTRATION, *PWSK_REGISTRATION;

typedef NTSTATUS (*PFN_WSK_RECEIVE_EVENT)(PVOID SocketContext, ULONG Flags, PWSK_DATA_INDICATION DataIndication,
                                          SIZE_T BytesIndicated, SIZE_T* BytesAccepted);
typedef NTSTATUS (*PFN_WSK_DISCONNECT_EVENT)(PVOID SocketContext, ULONG Flags);
typedef NTSTATUS (*PFN_WSK_SEND_BACKLOG_EVENT)(PVOID SocketContext, SIZE_T IdealBacklogSize);

typedef struct _WSK_CLIENT_CONNECTION_DISPATCH {
    PFN_WSK_RECEIVE_EVENT WskReceiveEvent;
    PFN_WSK_DISCONNECT_EVENT WskDisconnectEvent;
    PFN_WSK_SEND_BACKLOG_EVENT WskSendBacklogEvent;
} WSK_CLIENT_CONNECTION_DISPATCH, *PWSK_CLIENT_CONNECTION_DISPATCH;

// ---- Provider side ----
typedef NTSTATUS (*PFN_WSK_SOCKET)(PWSK_CLIENT Client, ADDRESS_FAMILY AddressFamily, USHORT SocketType, ULONG Protocol,
                                   ULONG Flags, PVOID SocketContext, const VOID* Dispatch, PVOID OwningProcess,
                                   PVOID OwningThread, PVOID SecurityDescriptor, PIRP Irp);
typedef NTSTATUS (*PFN_WSK_CONTROL_SOCKET)(PWSK_SOCKET Socket, WSK_CONTROL_SOCKET_TYPE RequestType, ULONG ControlCode,
                                           ULONG Level, SIZE_T InputSize, PVOID InputBuffer, SIZE_T OutputSize,
                                           PVOID OutputBuffer, SIZE_T* OutputSizeReturned, PIRP Irp);
typedef NTSTATUS (*PFN_WSK_CLOSE_SOCKET)(PWSK_SOCKET Socket, PIRP Irp);
typedef NTSTATUS (*PFN_WSK_BIND)(PWSK_SOCKET Socket, PSOCKADDR LocalAddress, ULONG Flags, PIRP Irp);
typedef NTSTATUS (*PFN_WSK_CONNECT)(PWSK_SOCKET Socket, PSOCKADDR RemoteAddress, ULONG Flags, PIRP Irp);
typedef NTSTATUS (*PFN_WSK_SEND)(PWSK_SOCKET Socket, PWSK_BUF Buffer, ULONG Flags, PIRP Irp);
typedef NTSTATUS (*PFN_WSK_RECEIVE)(PWSK_SOCKET Socket, PWSK_BUF Buffer, ULONG Flags, PIRP Irp);
typedef NTSTATUS (*PFN_WSK_DISCONNECT)(PWSK_SOCKET Socket, PWSK_BUF Buffer, ULONG Flags, PIRP Irp);

typedef struct _WSK_PROVIDER_DISPATCH {
    USHORT Version;
    USHORT Reserved;
    PFN_WSK_SOCKET WskSocket;
} WSK_PROVIDER_DISPATCH, *PWSK_PROVIDER_DISPATCH;

typedef struct _WSK_PROVIDER_BASIC_DISPATCH {
    PFN_WSK_CONTROL_SOCKET WskControlSocket;
    PFN_WSK_CLOSE_SOCKET WskCloseSocket;
} WSK_PROVIDER_BASIC_DISPATCH;

typedef struct _WSK_PROVIDER_CONNECTION_DISPATCH {
    WSK_PROVIDER_BASIC_DISPATCH Basic;
    PFN_WSK_BIND WskBind;
    PFN_WSK_CONNECT WskConnect;
    PFN_WSK_SEND WskSend;
    PFN_WSK_RECEIVE WskReceive;
    PFN_WSK_DISCONNECT WskDisconnect;
} WSK_PROVIDER_CONNECTION_DISPATCH, *PWSK_PROVIDER_CONNECTION_DISPATCH;

typedef struct _WSK_PROVIDER_NPI {
    PWSK_CLIENT Client;
    const WSK_PROVIDER_DISPATCH* Dispatch;
} WSK_PROVIDER_NPI, *PWSK_PROVIDER_NPI;

// ---- Registration ----
NTSTATUS WskRegister(PWSK_CLIENT_NPI WskClientNpi, PWSK_REGISTRATION WskRegistration);
// STATUS_DEVICE_NOT_READY when the registration is not (or no longer) active.
NTSTATUS WskCaptureProviderNPI(PWSK_REGISTRATION WskRegistration, ULONG WaitTimeout, PWSK_PROVIDER_NPI WskProviderNpi);
void WskReleaseProviderNPI(PWSK_REGISTRATION WskRegistration);
// Waits until every capture has been released.
void WskDeregister(PWSK_REGISTRATION WskRegistration);
