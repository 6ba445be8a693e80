// The create callback of the dispatch table. RDBSS calls it for every
// IRP_MJ_CREATE of a drive file once it has the FCB and SRV_OPEN of the
// path. It decides from the net root's kind, the remaining name, the create
// parameters, the user's flag word and what the server, the directory
// cache and the local work files hold whether the open succeeds, with which
// create action (set on refusals too) and as which kind of open, and hands
// a success to the continuation (opencontinue.h). Nothing is created on the
// server here: a new document or folder exists only locally until close.
//
// PASSIVE_LEVEL, the caller's thread, with the FCB held exclusively by
// RDBSS; server requests (login, resolution, lock) run with it held and no
// list lock. A lock this create took on the server is released again when
// the create fails.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

NTSTATUS PlvMRxCreate(PRX_CONTEXT RxContext);
