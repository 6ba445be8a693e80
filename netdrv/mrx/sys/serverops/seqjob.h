// The sequential-upload job of an open (UPLOADTHREADPARAMS in
// plvhttpclient.h) and the checks before it may start. The job is
// non-paged and detached from the open: it holds its own copy of the map
// session and of its server map, so its worker may outlive the net root.
// It is shared by two owners, the open (through Open->UploadJob) and the
// worker thread; each drops its reference once, and the last one frees it.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "plvhttpclient.h"
#include "servermap.h"

struct PlvFobxExtension;

// AccessFlags of a server map that requires metadata before an upload.
constexpr ULONG SERVERMAP_ACCESS_REQFILEMETADATA = 0x1000000;
constexpr ULONG SERVERMAP_ACCESS_REQFOLDMETADATA = 0x2000000;

// The type number of a document's handle class.
constexpr ULONG PLV_HANDLE_TYPE_DOCUMENT = 3;

// A new job for the open in Open->UploadJob, with the open's reference only:
// the device state, a copy of the context's map session (server map, user
// handle, schema version, error text, cookie text, SID, a fresh login event,
// connections never saved) and of the open record (without the buffers the
// open owns), the events not signalled, NtStatus
// STATUS_REQUEST_ABORTED. FALSE (and no job) when the context has no map
// session with a server map or memory is short.
BOOLEAN PlvSeqUpload_InitJob(PRX_CONTEXT RxContext, PlvFobxExtension* Open);
// Drops the open's reference and clears Open->UploadJob; nothing without a
// job. The last reference frees the session copy, the texts, the block-file
// list and the job.
void PlvSeqUpload_FreeJob(PlvFobxExtension* Open);
// Drops one reference of a job no open holds any more (the worker's).
void PlvSeqUpload_ReleaseJob(UPLOADTHREADPARAMS* Job);

// The handle names an existing document (a non-zero number of the
// document type).
BOOLEAN PlvSeqUpload_NamesDocument(PCWSTR Handle);

// TRUE when the server map lets the open's upload go ahead as far as
// metadata is concerned: a folder unless the map requires folder metadata;
// a file unless the map requires file metadata and the open's handle does
// not name an existing document.
BOOLEAN PlvCheckMetadataAccess(const PlvServerMap* Map, PlvFobxExtension* Open);
// The same for the server map of the context's map session; FALSE without one.
BOOLEAN PlvCheckMetadataAccessForContext(PRX_CONTEXT RxContext, PlvFobxExtension* Open);
// FALSE without a server map; TRUE while the editor check-out list is
// suspended (a user-mode program drives the uploads); else the metadata check.
BOOLEAN PlvSeqUpload_CanStart(PRX_CONTEXT RxContext, PlvFobxExtension* Open);
