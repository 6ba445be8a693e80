// The module-wide parts of the transport's sockets: Winsock start-up with
// the two socket time-outs, the driver's host overrides, and the request
// to abort the socket of one thread.
#pragma once

#include "winsock/winsock.h"

// The window message of socket notifications, and of the event window.
constexpr UINT WM_SOCKET_NOTIFY = WM_USER + 100;

// Winsock 1.1 started, and the DWORD values SO_RCVTIMEO and SO_SNDTIMEO
// of LvOstra\Settings read (default -1: not set on sockets); 0 when
// Winsock is not there in version 1.1 exactly.
int Winsock_Startup();
// The module-wide time-outs in ms; below 0 when not set.
LONG Winsock_ReceiveTimeout();
LONG Winsock_SendTimeout();

// The address the driver's hosts key (HKLM
// SYSTEM\CurrentControlSet\services\PLVMRX\hosts) gives the host, in
// network order; INADDR_NONE when it gives none or no dotted address.
u_long LookupHostOverride(const WCHAR* host);

// The thread whose socket is to abort; written without a lock, acted on
// only by the socket of that thread.
void RequestSocketAbort(DWORD threadId);
void ClearSocketAbort();
// TRUE, and the request cleared, when it names threadId.
BOOL TakeSocketAbort(DWORD threadId);
