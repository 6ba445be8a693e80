// Shared by the Rtl routines of the kernel stand-in.
#pragma once

#include "ntdef.h"

// Tag of the blocks that allocating Rtl routines return ("RtlS").
constexpr ULONG RTL_POOL_TAG = 0x536c7452;

// The Linux user of a token; FALSE for SYSTEM (the host's own rights).
BOOLEAN NtSec_TokenUid(PVOID Token, ULONG* Uid);
