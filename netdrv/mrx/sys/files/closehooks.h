// The read-cache services that close calls in the data layer above. Driver
// entry sets them (control/driverhooks.cpp); an empty slot leaves the read
// caches as they are. Both are called without a lock held.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "mapsession.h"
#include "openfile.h"

struct PlvCloseServices {
    // The range-map references the open holds leave their record's use
    // count, and the open's RangeMapRefs becomes 0.
    NTSTATUS (*ReadCacheAdjustForClose)(PlvDeviceState* State, const PlvMapSession* Session,
                                        const PlvFcbExtension* Fcb, PlvFobxExtension* Open);
    // After an upload the cached bytes of the request's file are stale.
    NTSTATUS (*ReadCacheReleaseOnOpenClose)(PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
};
extern PlvCloseServices PlvCloseHooks;
