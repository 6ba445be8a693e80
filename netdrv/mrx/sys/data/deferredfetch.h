// The work file of an open whose fetch was deferred at open: brought up to
// date by the first read or write that needs its content.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct PlvDeviceState;
struct PlvFcbExtension;
struct PlvFobxExtension;

// The open has a work-file handle that is not marked invalid.
BOOLEAN PlvMRx_HasWorkFile(const PlvFobxExtension* Open);
// Opens the work file when the open has none (recording it in the work-file
// list), downloads the server object into it unless it carries changes not
// yet checked in (another open wrote it meanwhile), opens it again for reading
// and clears DeferredFetch. The failed open's status; STATUS_INTERNAL_ERROR
// when the download or the reopen fails. PASSIVE_LEVEL, no lock held.
NTSTATUS PlvMRx_FetchDeferred(PRX_CONTEXT RxContext, PlvDeviceState* State, const PlvFcbExtension* Fcb,
                              PlvFobxExtension* Open);
