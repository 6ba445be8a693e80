// Inside the stand-in: the dispatcher shared by events and thread objects.
#pragma once

#include "ntthread.h"

#include <poll.h>

// DISPATCHER_HEADER.Type of each kind of waitable object.
#define DispatcherNotificationEvent 0
#define DispatcherSynchronizationEvent 1
#define DispatcherThread 6
#define DispatcherTimer 8

void Dispatcher_Initialize(DISPATCHER_HEADER* Header, UCHAR Type, LONG SignalState);
// A test moved the clocks forward: waits on timers look at their due times again.
void Dispatcher_ClockAdvanced();
// Signals the object and releases the waits it satisfies; the previous state.
LONG Dispatcher_Signal(DISPATCHER_HEADER* Header);

// Work that a waiting thread does itself. While a thread blocks in a wait,
// the dispatcher polls the descriptors the source names for that thread
// beside the wait's own wake-up and then lets the source serve what became
// ready. Both calls run without the dispatcher lock, on the waiting thread;
// Serve may signal objects, those of this very wait among them. The WSK
// stand-in is the source: a pending receive takes its data on the thread
// that asked for it.
struct DISPATCHER_WAIT_SOURCE {
    // Whether the calling thread may have anything to watch; called under the
    // dispatcher lock, so it only reads the thread's own state.
    bool (*MayWatch)();
    // Fills at most Room descriptors to watch; 0 when there is nothing.
    ULONG (*Watch)(pollfd* Fds, ULONG Room);
    // After each Watch that named descriptors, with their revents filled.
    void (*Serve)(pollfd* Fds, ULONG Count);
};
constexpr ULONG DispatcherWatchRoom = 8;
void Dispatcher_SetWaitSource(const DISPATCHER_WAIT_SOURCE* Source);
