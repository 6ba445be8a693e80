// The check-in decision at close: a delayed-unlock application that lets go
// of a save-temporary name keeps its document locked, and the document's
// work-file record is marked so that the next close (or create) of the
// document uploads and keeps the lock instead of unlocking it now.
//
// PASSIVE_LEVEL, the closing thread; the caller holds no lock. The lists
// take PlvGlobalLock inside their own operations; no lock is held across
// the server query.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "editsession.h"
#include "openfile.h"

// TRUE when the session's document (its ObjectHandle) is locked by the
// request's user: by its cached entry unless the administrator bit
// PLV_ADMIN_SERVER_LOCK_OWNER is set, else (or without a cached entry)
// by asking the server. FALSE without handle or answer.
BOOLEAN Open_LookupCheckinEntry(PRX_CONTEXT RxContext, const PlvEditSessionEntry* Session);

// For Open, closing the save-temporary file of Session: FALSE unless the
// open's image is a delayed-unlock application and the session's document
// is document-like. The document's work-file record (the session's folder
// and Name, the request's user's on its net root) then gets PLV_WORK_DECIDED with the
// open's image and process, and the answer is TRUE when that worked (the
// session first takes the record's work path when it had another one).
// Without a record one is made for a document locked by the user
// (Open_LookupCheckinEntry) and marked PLV_WORK_DECIDED_NEW with the
// session's handle; the answer stays FALSE.
BOOLEAN Close_DecideCheckin(PRX_CONTEXT RxContext, const PlvFobxExtension* Open, const PlvEditSessionEntry* Session);
