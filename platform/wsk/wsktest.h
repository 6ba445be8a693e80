// Test hooks of the WSK stand-in, and a loopback peer that tests drive
// without touching POSIX themselves.
#pragma once

#include "nt/nt.h"

typedef enum : int {
    WskTestRegister,
    WskTestSocket,
    WskTestConnect,
    WskTestSend,
    WskTestReceive,
    WskTestEnableEvents,
    WskTestOperationCount,
} WSKTEST_OPERATION;

// The next request of that kind fails with Status (a failure status)
// without reaching the host's sockets; STATUS_SUCCESS clears the switch.
// A test reset clears every switch.
void WskTest_FailNext(WSKTEST_OPERATION Operation, NTSTATUS Status);
// The next receive request first waits (up to a minute, real time) until
// Ready(Context) holds, then fails with Status: a transport's time-out comes
// long after the peer took the request, so a test lets the peer act on it
// first. WskTest_FailNext of a receive and a test reset clear the switch.
void WskTest_FailNextReceiveWhen(NTSTATUS Status, BOOLEAN (*Ready)(PVOID Context), PVOID Context);
// Each of the next Count send requests completes successfully once at most
// MaxBytes (at least 1) of its bytes went out, reporting that count; the rest
// of its buffer is left unsent, as a transport may leave it. A Count of 0
// clears the switch; a test reset clears it too.
void WskTest_ShortenSends(ULONG Count, ULONG MaxBytes);
// While On, the disconnect event of a connection whose peer closed it
// reaches the client before the receive that saw the end completes, an
// order a transport may choose. A test reset clears the switch.
void WskTest_EndAfterDisconnect(BOOLEAN On);
// While On, a graceful disconnect completes only once no receive waits on
// its connection any more, as a transport may when the peer's data comes
// with its acknowledgement of the end. A test reset clears the switch.
void WskTest_DisconnectAfterReceive(BOOLEAN On);
// A close is carried out no sooner than Milliseconds after it was asked,
// as by a transport that takes its time; 0 clears the switch, and so does a
// test reset.
void WskTest_DelayCloses(ULONG Milliseconds);
// Sockets made and not yet closed.
ULONG WskTest_OpenSockets();
// Send requests that went ahead since the last test reset.
ULONG WskTest_SendRequests();
// The host's local port of a socket of the provider (a PWSK_SOCKET), in
// network order; 0 while the host has given it none.
USHORT WskTest_LocalPort(PVOID Socket);
// Wait up to Milliseconds (real time) until a receive request waits on a
// connection of the provider (a PWSK_SOCKET), with Watched one that the wait
// of the thread that asked for it watches, or until at least Bytes received
// bytes wait there unread; FALSE if none does in time. A test lets the data
// or the receive settle so before it goes on, instead of sleeping.
BOOLEAN WskTest_WaitForReceive(PVOID Socket, BOOLEAN Watched, ULONG Milliseconds);
BOOLEAN WskTest_WaitForData(PVOID Socket, ULONG Bytes, ULONG Milliseconds);

// 127.0.0.1 in network order.
ULONG WskTest_LoopbackAddress();

// A TCP listener on 127.0.0.1. A stalled one never accepts and its backlog
// is already full, so a connect to it neither succeeds nor fails.
struct WskTestListener;
WskTestListener* WskTestListener_Start(BOOLEAN Stalled);
// The port in network order.
USHORT WskTestListener_Port(WskTestListener* Listener);
// The next connection, or -1 when none comes within TimeoutMs.
LONG WskTestListener_Accept(WskTestListener* Listener, ULONG TimeoutMs);
void WskTestListener_Stop(WskTestListener* Listener);

// The far end of an accepted connection.
// Sends all Length bytes; FALSE on failure.
BOOLEAN WskTestPeer_Send(LONG Peer, PCVOID Data, ULONG Length);
// Up to Length bytes; 0 at the end of the stream, -1 on error or when nothing
// comes within TimeoutMs.
LONG WskTestPeer_Recv(LONG Peer, PVOID Buffer, ULONG Length, ULONG TimeoutMs);
// Receive buffer size of the peer, so that a test can fill a connection.
void WskTestPeer_SetReceiveBuffer(LONG Peer, ULONG Bytes);
// Closes gracefully, or with a reset.
void WskTestPeer_Close(LONG Peer, BOOLEAN Reset);
