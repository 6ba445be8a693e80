// The data layer's services that the open path calls: the read caches of a
// file that gets new content, the prefetch that may serve a large file
// instead of a download, and the filling of a work file from what the
// caches already hold. Driver entry fills the slots (PlvDriver_SetHooks);
// an empty slot answers as if the data layer held nothing for the file.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "mapsession.h"
#include "openfile.h"

struct PlvOpenServices {
    // Drops the cached copies of the object Handle (RAM read cache,
    // temporary copy) before the open changes or re-reads it.
    NTSTATUS (*ReadCacheReleaseForContext)(PRX_CONTEXT RxContext, PCWSTR Handle);
    // The same for the open's file (data/tempread.h).
    NTSTATUS (*ReadCacheReleaseOnOpenClose)(PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
    // Fills the open's work file from whichever cache holds the whole
    // content; a failure means the content is to be downloaded.
    NTSTATUS (*RangeMapFlushTempFile)(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, PlvFobxExtension* Open);
    // The running prefetch of the open's file (data/streamprefetch.h).
    NTSTATUS (*PrefetchFind)(PlvDeviceState* State, const PlvMapSession* Session, const PlvFcbExtension* Fcb,
                             const PlvFobxExtension* Open, PLONGLONG Downloaded);
    // Starts (or joins) the prefetch of the request's file.
    NTSTATUS (*PrefetchLoad)(PRX_CONTEXT RxContext, LONGLONG Offset, ULONG Length);
};
extern PlvOpenServices PlvOpenHooks;
