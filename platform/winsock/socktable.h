// The sockets under the Winsock calls, apart from the Winsock names so
// that their file may see the system's headers. Every call answers 0 or a
// Winsock error number; addresses and ports are in network order.
#pragma once

#include "win32/win32.h"

#include <cstdint>
#include <vector>

int WinsockTable_Create(UINT_PTR* id);
int WinsockTable_Close(UINT_PTR id);
int WinsockTable_Bind(UINT_PTR id, uint32_t address, uint16_t port);
int WinsockTable_Listen(UINT_PTR id, int backlog);
// The connection is a new socket, connected, of the listener's blocking mode.
int WinsockTable_Accept(UINT_PTR id, UINT_PTR* accepted);
int WinsockTable_Connect(UINT_PTR id, uint32_t address, uint16_t port);
int WinsockTable_Send(UINT_PTR id, const void* data, int length, int flags, int* sent);
int WinsockTable_Receive(UINT_PTR id, void* buffer, int size, int flags, int* received);
int WinsockTable_Shutdown(UINT_PTR id, int how);
int WinsockTable_AsyncSelect(UINT_PTR id, HWND window, UINT message, LONG events);

// SOL_SOCKET options by their Winsock numbers (and TCP_NODELAY with
// level IPPROTO_TCP); Value holds the option's bytes.
int WinsockTable_SetOption(UINT_PTR id, int level, int name, const void* value, int length);
int WinsockTable_GetOption(UINT_PTR id, int level, int name, void* value, int* length);
int WinsockTable_Address(UINT_PTR id, bool peer, uint32_t* address, uint16_t* port);
int WinsockTable_Control(UINT_PTR id, LONG command, ULONG* argument);

struct WinsockTable_Wait {
    UINT_PTR Id;
    bool Read, Write, Except;    // asked, and answered in place
};
// Milliseconds -1: without limit. The number of sockets that became ready.
int WinsockTable_Select(std::vector<WinsockTable_Wait>& waits, int milliseconds, int* ready);
