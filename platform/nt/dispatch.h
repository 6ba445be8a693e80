// Inside the stand-in: the dispatcher shared by events and thread objects.
#pragma once

#include "ntthread.h"

// DISPATCHER_HEADER.Type of each kind of waitable object.
#define DispatcherNotificationEvent 0
#define DispatcherSynchronizationEvent 1
#define DispatcherThread 6

void Dispatcher_Initialize(DISPATCHER_HEADER* Header, UCHAR Type, LONG SignalState);
// Signals the object and releases the waits it satisfies; the previous state.
LONG Dispatcher_Signal(DISPATCHER_HEADER* Header);
