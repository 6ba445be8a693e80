// The TDI PnP client registration, as much as a redirector uses: a client
// names a binding handler and a power handler. Here the TCP/IP transport is
// always up (loopback at least), so a registration reports at once, on the
// registering thread, that "\Device\Tcp" is ready and then that the network
// is ready. No power event is ever sent.
#pragma once

#include "nt/nt.h"

typedef enum _TDI_PNP_OPCODE : int {
    TDI_PNP_OP_MIN = 0,
    TDI_PNP_OP_ADD = 1,
    TDI_PNP_OP_DEL = 2,
    TDI_PNP_OP_UPDATE = 3,
    TDI_PNP_OP_PROVIDERREADY = 4,
    TDI_PNP_OP_NETREADY = 5,
} TDI_PNP_OPCODE;

typedef struct _NET_PNP_EVENT {
    ULONG NetEvent;
    PVOID Buffer;
    ULONG BufferLength;
} NET_PNP_EVENT, *PNET_PNP_EVENT;

typedef VOID (*TDI_BINDING_HANDLER)(TDI_PNP_OPCODE PnPOpcode, PUNICODE_STRING DeviceName, PWSTR MultiSZBindList);
typedef NTSTATUS (*TDI_PNP_POWER_HANDLER)(PUNICODE_STRING DeviceName, PNET_PNP_EVENT PowerEvent,
                                          PVOID Context1, PVOID Context2);

typedef struct _TDI_CLIENT_INTERFACE_INFO {
    USHORT TdiVersion;  // 0x0002 for 2.0
    USHORT Unused;
    PUNICODE_STRING ClientName;
    TDI_PNP_POWER_HANDLER PnPPowerHandler;
    TDI_BINDING_HANDLER BindingHandler;
} TDI_CLIENT_INTERFACE_INFO, *PTDI_CLIENT_INTERFACE_INFO;

// STATUS_INVALID_PARAMETER without a binding handler or client name,
// STATUS_INSUFFICIENT_RESOURCES when the pool fails.
NTSTATUS TdiRegisterPnPHandlers(PTDI_CLIENT_INTERFACE_INFO ClientInterfaceInfo, ULONG InterfaceInfoSize,
                                HANDLE* BindingHandle);
NTSTATUS TdiDeregisterPnPHandlers(HANDLE BindingHandle);
