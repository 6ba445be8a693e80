// Deferred close and deferred check-in: work that cannot run on the closing
// thread (the editor still holds the file, the user must be asked, the
// server may be slow) runs on a short-lived system thread per job.
//
// A close job works through the check-in records (checkininfo.h) of the
// documents an editor held, after an optional delay: it finds each file's
// edit session (editsession.h) for its work file, asks user mode for the
// check-in dialog (none after a delay), uploads the work file as a new
// version or a new document, deletes a document the close made on the
// server for the check-in or unlocks one the user declined, and reports
// the outcome as a file-activity event. A check-in job does the same for
// the one edit session that CHECKINWORK hands over.
//
// Jobs are listed in the device state's DeferredJobs under PlvGlobalLock.
// A job is freed exactly once: by its worker when one runs (the worker
// unlinks it at its end), otherwise by the routine that gives it up. The
// kill event is tested before the work, during the delay and after every
// file: a job stopped then has uploaded nothing of the files left, and
// their work files and edit sessions stay for a later check-in. A file
// whose upload runs is finished before the job ends.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "buffers.h"
#include "devstate.h"
#include "editsession.h"
#include "mapsession.h"
#include "openfile.h"
#include "plvmrxio.h"
#include "proclist.h"
#include "serverop.h"
#include "servermap.h"
#include "workfilelist.h"

// Flags.
constexpr ULONG PLV_DEFERRED_EDIT_COPY = 0x1;  // the source is an edit-session record (a check-in job)

// JobState.
constexpr ULONG PLV_DEFERRED_WAITING = 1;
constexpr ULONG PLV_DEFERRED_PREPARING = 2;
constexpr ULONG PLV_DEFERRED_RUNNING = 3;
constexpr ULONG PLV_DEFERRED_DONE = 11;
constexpr ULONG PLV_DEFERRED_ENDED = 12;

constexpr ULONG PLV_DEFERRED_IMAGE_CHARS = 64;

// Outcome bits of the file-activity event of a file (posted with
// PLV_DEFERRED_OUTCOME_EVENT added).
constexpr ULONG PLV_DEFERRED_OUTCOME_EVENT = 0x2;
constexpr ULONG PLV_DEFERRED_NEW_VERSION = 0x10;
constexpr ULONG PLV_DEFERRED_NEW_DOCUMENT = 0x20;
constexpr ULONG PLV_DEFERRED_DELETED = 0x40;
constexpr ULONG PLV_DEFERRED_LOCKED = 0x100;
constexpr ULONG PLV_DEFERRED_UNLOCKED = 0x200;
constexpr ULONG PLV_DEFERRED_VERSION_FAILED = 0x10000;
constexpr ULONG PLV_DEFERRED_DOCUMENT_FAILED = 0x20000;
constexpr ULONG PLV_DEFERRED_NO_SESSION = 0x20000000;

// One job: a non-paged block; Edit (check-in jobs) follows it. Link comes
// first: the list's entries are the jobs.
struct PlvDeferredJob {
    LIST_ENTRY Link;             // DeferredJobs, under PlvGlobalLock
    ULONGLONG ProcessId;         // the editor of a close job; 0 for a check-in job
    PlvDeviceState* State;
    PlvMapSession* Session;      // &EmbeddedSession
    PtrVector* Files;            // close jobs: PlvCheckinFileInfo records, owned
    PlvEditRecord* Edit;         // check-in jobs: the copy behind the block
    ULONG Flags;                 // PLV_DEFERRED_*
    PVOID Thread;                // the referenced worker thread, NULL before it runs
    KEVENT Kill;                 // notification: the worker is to end
    KEVENT Start;                // synchronisation: set once the job is listed
    ULONG JobState;
    NTSTATUS FinalStatus;        // of the last server step; STATUS_REQUEST_ABORTED until one ran
    LONGLONG Delay;              // relative (negative 100 ns), 0 for none
    WCHAR EditorImage[PLV_DEFERRED_IMAGE_CHARS];
    PlvMapSession EmbeddedSession;
    PlvServerMap EmbeddedMap;
};

typedef VOID (*PLV_DEFERRED_WORKER)(PVOID Job);

// A new job (the caller owns it until PlvDeferredFileClose_Start took it):
// with Holder its process id and Files (Holder->Files is cleared); with
// Edit a copy of the record (flag PLV_DEFERRED_EDIT_COPY); Image when it
// fits the image slot. FALSE when memory is short.
BOOLEAN PlvDeferredClose_CreateJob(PlvDeviceState* State, PlvCheckinInfo* Holder, const PlvEditRecord* Edit,
                                   PCUNICODE_STRING Image, PlvDeferredJob** Job);
// Frees the embedded session's strings, the records and the block.
VOID PlvDeferredClose_FreeJob(PlvDeferredJob* Job);
// Lists the job and starts Worker for it; on failure the job is freed.
// STATUS_NETWORK_ACCESS_DENIED for an unsafe editor image.
NTSTATUS PlvDeferredFileClose_Start(PlvDeviceState* State, PlvDeferredJob* Job, PLV_DEFERRED_WORKER Worker);
// The worker's end: unlinks the job when listed, drops the thread
// reference and frees the job.
VOID PlvDeferredClose_Unlink(PlvDeviceState* State, PlvDeferredJob* Job);
// Unload: stops every listed job, the global lock released while waiting,
// then frees the check-in records.
VOID PlvDeferredClose_Cleanup(PlvDeviceState* State);

// ---- The starters ----
// At close: one check-in record for the open's file Name (Record's handle
// text when it has one), a job of the open's process and image with
// DelaySeconds. STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDeferredClose_StartForClose(PRX_CONTEXT RxContext, PlvFobxExtension* Open, const PlvWorkFileRecord* Record,
                                        PCUNICODE_STRING Name, ULONG DelaySeconds);
// The process notification's hand-over (PlvProcessHooks): on success the job
// owns Holder->Files; the caller frees the holder block.
NTSTATUS PlvDeferredClose_StartForProcessExit(PlvDeviceState* State, PlvCheckinInfo* Holder, PCUNICODE_STRING Image);
// CHECKINWORK (PlvEditSessionHooks.StartCheckin): a check-in job for the
// record's session on a copy of its server map; STATUS_INVALID_PARAMETER
// when the map is gone.
NTSTATUS PlvDeferredFileCheckin_Start(PlvDeviceState* State, const PlvEditRecord* Record);

// ---- The workers' steps (deferredworker.cpp) ----
VOID PlvDeferredFileClose_WorkerThread(PVOID Context);
VOID PlvDeferredFileCheckin_WorkerThread(PVOID Context);
// A large uploaded work file stays as the user's ".tmp" cache copy of the
// object (FileBufferingOptions PLV_BUFFERING_KEEP_UPLOADED and at least
// FileReadSLSThresholdMB): 0 or the rename's failure; else STATUS_RETRY,
// and the caller deletes the work file.
NTSTATUS PlvDeferredClose_BuildWorkPath(PlvDeviceState* State, PlvMapSession* Session, PCWSTR ObjectHandle,
                                        LONGLONG FileSize, PCWSTR WorkPath);
// The edit session of the record's file on the home net root, taken out of
// the list into *Edit (the caller frees it with Pool_Free) when it has
// changes; PLV_STATUS_EDIT_PARTIAL (128) when it has none; STATUS_NO_SUCH_FILE.
NTSTATUS PlvDeferredFileClose_QueryEditsession(PlvDeferredJob* Job, PCUNICODE_STRING HomePath,
                                               const PlvCheckinFileInfo* Record, PlvEditSessionEntry** Edit);
// QueryEditsession, then (without a delay) the check-in dialog for the
// session into Op: 0 with *Edit to upload and the file's UTF-8 name (the
// dialog's new one when it gave one) in Name (empty on entry);
// STATUS_CANCELLED when the user declined or could not be asked; 128
// without changes.
NTSTATUS PlvDeferredFileClose_CheckinFile(PlvDeferredJob* Job, PCUNICODE_STRING HomePath, PlvMapSession* Session,
                                          const PlvCheckinFileInfo* Record, PlvServerOp* Op,
                                          PlvEditSessionEntry** Edit, AString* Name);
