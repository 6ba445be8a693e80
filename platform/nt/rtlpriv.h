// Shared by the Rtl routines of the kernel stand-in.
#pragma once

#include "ntdef.h"

// Tag of the blocks that allocating Rtl routines return ("RtlS").
constexpr ULONG RTL_POOL_TAG = 0x536c7452;
