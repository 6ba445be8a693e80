// The directory cache as the rest of the driver reaches it. The cache puts
// its routines here when it is set up; a routine left NULL stands for a
// cache that holds nothing yet, so the step that would call it has nothing
// to drop.
#pragma once

#include "nt/nt.h"

struct PlvDeviceState;
struct SysuserId;

struct PlvDirectoryCacheServices {
    // Removes every cached folder of the user (all 32 bytes of the key
    // compared) with the entries it holds.
    NTSTATUS (*RemoveUser)(PlvDeviceState* State, const SysuserId* Key);
};
extern PlvDirectoryCacheServices PlvDirectoryCacheHooks;

// 0, also when the cache was never set up.
NTSTATUS PlvDirectoryCache_RemoveUser(PlvDeviceState* State, const SysuserId* Key);
