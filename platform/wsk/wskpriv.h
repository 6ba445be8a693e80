// Inside the WSK stand-in.
#pragma once

#include "nt/nt.h"
#include "wsktest.h"

// The NTSTATUS a WSK request reports for a POSIX socket error.
NTSTATUS WskMapErrno(int Error);
