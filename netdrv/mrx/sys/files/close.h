// The close of an open and the release of its FOBX: where edited content
// reaches the server. Close decides from the open's record, its work-file
// record and the user's and application's rules whether the work file goes
// up as a new version or a new document, is handed to user mode's check-in
// or is kept; whether the lock is taken again; whether the object is
// deleted on the server; what becomes of the work file; and brings the
// directory cache, the not-found cache and the change reports in line.
//
// A failed upload never deletes the content: the work file stays, or is
// saved into the user's temporary folder for the rescue errors.
//
// RDBSS calls both on the closing thread at PASSIVE_LEVEL, close once per
// SRV_OPEN when its last handle goes. No lock is held by the caller; the
// lists take PlvGlobalLock in their own operations and no server request
// runs under it.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "workfilelist.h"

// MRxCloseSrvOpen: the status of the last decisive step (the uploader's
// stop, the folder creation, the upload, the server rename, a work-file
// operation or the server delete); STATUS_INTERNAL_ERROR when the FCB or the
// FOBX has no extension.
NTSTATUS PlvMRxCloseSrvOpen(PRX_CONTEXT RxContext);
// MRxDeallocateForFobx: frees what the open still owns (the check-in
// dialog's answer, the ServerPath buffer) and ends a folder's change
// notification. Always success; a FOBX without extension is left alone.
NTSTATUS PlvMRxDeallocateForFobx(PMRX_FOBX Fobx);

// The edit session of Folder "\" the record's CurrentName (not a save
// session) ends, and with it the process's check-in information of the
// record's object at that path. STATUS_NO_SUCH_FILE without such a session.
NTSTATUS PlvClose_ForgetRecordSession(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                      ULONGLONG ProcessId, const PlvWorkFileRecord* Record);
