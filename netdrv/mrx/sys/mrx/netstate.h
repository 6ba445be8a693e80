// The transport state: whether the socket and TLS layer runs and whether the
// TCP/IP transport has reported the network ready (TDI PnP client
// "PLVMRX"). One block per driver, zeroed at driver entry.
#pragma once

#include "nt/nt.h"

// 0: the block is cleared (driver entry fails otherwise).
ULONG PlvNet_InitState();
ULONG PlvNet_FreeState();
// Starts the socket and TLS layer once.
NTSTATUS PlvNet_StartSockets();
void PlvNet_StopSockets();
// Registers the TDI handlers and waits up to 120 s for the network: 0 when
// it became ready, STATUS_TIMEOUT otherwise (the registration stays); 0 at
// once when already registered.
NTSTATUS PlvNet_RegisterTdiPnP();
NTSTATUS PlvNet_DeregisterTdiPnP();
