// Helpers of the tests that drive the kernel sockets: the socket layer's log
// collected as text, and the events of an asynchronous control block.
#pragma once

#include "psock.h"

#include "nt/nttest.h"
#include "wsk/wsktest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// A fixture over Base (a root-folder fixture) with the socket layer started,
// its log collected, a loopback listener and the peers it accepted; every
// socket it opened must be closed again at the end.
template <class Base>
class PsockFixture : public Base {
protected:
    void StartFixture(USHORT Connect, USHORT Receive, USHORT Send)
    {
        SocketLog.clear();
        Start(Connect, Receive, Send);
        OpenAtStart = WskTest_OpenSockets();
    }

    void StopFixture()
    {
        for (LONG Peer : Peers)
            WskTestPeer_Close(Peer, FALSE);
        if (Listener != nullptr)
            WskTestListener_Stop(Listener);
        EXPECT_EQ(WskTest_OpenSockets(), OpenAtStart);
    }

    // Socket-layer time-outs in units of 100 ms.
    void Start(USHORT Connect, USHORT Receive, USHORT Send)
    {
        PsockStartParams Params = {};
        Params.LogLevel = 1;
        Params.ConnectTimeout = Connect;
        Params.ReceiveTimeout = Receive;
        Params.SendTimeout = Send;
        Params.TextLog = CollectText;
        Params.PrintfLog = CollectPrintf;
        ASSERT_EQ(PSOCK_Startup(&Params), 1u);
    }

    void Listen(BOOLEAN Stalled = FALSE)
    {
        Listener = WskTestListener_Start(Stalled);
        ASSERT_NE(Listener, nullptr);
    }

    WskTestListener* Listener = nullptr;
    std::vector<LONG> Peers;
    ULONG OpenAtStart = 0;
};
