// Helpers of the tests that drive the kernel sockets: the socket layer's log
// collected as text, and the events of an asynchronous control block.
#pragma once

#include "psock.h"

#include "nt/nttest.h"

#include <cstring>
#include <string>

// What the socket layer logged through CollectText and CollectPrintf.
inline std::string SocketLog;

inline void CollectText(ULONG, PCSTR Text) { SocketLog += Text; }

inline void CollectPrintf(ULONG, PCSTR Format, va_list Arguments)
{
    char Line[512];
    _vsnprintf(Line, sizeof Line, Format, Arguments);
    SocketLog += Line;
}

inline void InitControl(PsockControlBlock* Control, SOCKET s)
{
    memset(Control, 0, sizeof *Control);
    KeInitializeEvent(&Control->StepDone, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->Failed, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->DataArrived, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->Disconnected, NotificationEvent, FALSE);
    Control->Socket = s;
}

// Waits up to Ms milliseconds for Event.
inline NTSTATUS WaitForEvent(KEVENT* Event, LONGLONG Ms)
{
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = -Ms * 10000;
    return KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, &Timeout);
}
