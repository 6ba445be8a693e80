// The control-device server: other processes open the namespace's devices
// (\\.\NAME, that is \??\NAME) and send control calls through one Unix
// socket under the root, as frames (ioframe.h). Each connection is one open
// of a device: IRP_MJ_CREATE with no file name, then one IRP per call
// (IRP_MJ_DEVICE_CONTROL), and when the peer goes its parked calls are
// cancelled, IRP_MJ_CLEANUP and IRP_MJ_CLOSE follow. Each connection has a
// thread that reads its frames and runs the driver's dispatch for its calls
// in turn, as the peer's uid, process and thread, and a thread that writes
// the replies; a completion only queues its reply, so no driver thread ever
// waits on a peer.
#pragma once

#include "nt/ntdef.h"
#include "nt/ntstatus.h"

#include <chrono>
#include <string>

// What one local user may hold of the server, so that none locks the others
// out: his connections, his calls running at once (parked ones included)
// and the output buffers they declared; per connection, the replies queued
// for a peer that does not read them (beyond, the connection is not read
// until its peer catches up) and how long half a frame may wait for its
// rest (beyond, the connection is dropped).
struct IoHostControlLimits {
    size_t ConnectionsPerUser;
    size_t CallsPerUser;
    size_t OutputBytesPerUser;
    size_t QueuedReplyBytes;
    std::chrono::steady_clock::duration PartialFrameTimeout;
};
// 64 connections, 256 calls and 16 MiB of output per user; 4 MiB of replies
// and 30 s per connection.
IoHostControlLimits IoHost_DefaultControlLimits();
// For tests: the limits in force from the next connection or call on.
void IoHost_SetControlLimits(const IoHostControlLimits& Limits);

// The socket the server listens on and clients connect to: <root>/plvmrxd.sock.
std::string IoHost_ControlSocketPath();

// Routine the server calls, on a connection's thread, when an elevated
// caller (root, or the host's own user) asks the host to stop. It only
// tells the host: stopping the server from it would wait for itself.
typedef void (*PIOHOST_STOP_REQUEST)();

// Listens on SocketPath (a stale socket left by a host that died is
// replaced; the caller makes sure no other host serves it). Anyone may
// connect: the drivers decide who may do what. STATUS_NAME_TOO_LONG for a
// path a socket cannot have, STATUS_UNSUCCESSFUL (with errno) when the
// socket cannot be made.
NTSTATUS IoHost_StartControlServer(const std::string& SocketPath, PIOHOST_STOP_REQUEST OnStopRequest);
// Stops accepting, ends every connection as if its peer had gone (calls
// cancelled, cleanup and close sent) and waits for them, then removes the
// socket. Nothing when the server is not running. The platform reset runs
// it before it clears the namespace.
void IoHost_StopControlServer();
