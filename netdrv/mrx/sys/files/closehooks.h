// The read-cache services that close calls in the data layer above. Driver
// entry sets them (control/driverhooks.cpp); an empty slot leaves the read
// caches as they are.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "openfile.h"

struct PlvCloseServices {
    // The range-map references the open holds leave their record's use
    // count, and the open's RangeMapRefs becomes 0.
    VOID (*ReadCacheAdjustForClose)(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open);
    // After an upload the cached bytes of the open's file are stale.
    VOID (*ReadCacheReleaseOnOpenClose)(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open);
};
extern PlvCloseServices PlvCloseHooks;
