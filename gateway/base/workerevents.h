// The manual-reset events that drive a socket's worker thread, shared by the
// synchronous socket and the socket of the outside transport component.
#pragma once

#include "win32/win32.h"

#include <initializer_list>

// Makes each event (manual reset, not signalled). When one cannot be made,
// closes those made and answers FALSE.
BOOL WorkerEvents_Create(std::initializer_list<HANDLE*> events);
void WorkerEvents_Close(std::initializer_list<HANDLE*> events);
