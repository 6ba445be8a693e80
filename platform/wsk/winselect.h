// The Winsock select types, for system code that sees no C++ library or
// Linux header (glibc defines both names for every such header).
#pragma once

#include "winsocknames.h"

#define FD_SETSIZE 64
typedef struct fd_set {
    UINT fd_count;
    SOCKET fd_array[FD_SETSIZE];
} fd_set;

struct timeval {
    LONG tv_sec;
    LONG tv_usec;
};
