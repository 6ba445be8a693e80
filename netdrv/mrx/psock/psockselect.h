// The select of the kernel sockets, apart from psock.h because its types
// meet glibc's in any file that includes a C++ library header.
#pragma once

#include "psock.h"
#include "wsk/winselect.h"

// Never waits: 1 when a read or a write set is given, else 0.
int PSOCK_select(int Count, fd_set* ReadSet, fd_set* WriteSet, fd_set* ExceptSet, const timeval* Timeout);
