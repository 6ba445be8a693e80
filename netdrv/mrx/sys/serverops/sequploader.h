// The sequential uploader: a file that an application writes from start to
// end goes to the server while it is written, as one "ApplyUpload" whose
// file part streams in block by block. Start (at open) creates the job
// (seqjob.h) and its worker thread; each write hands its bytes to the
// worker; Stop (at close) lets the worker send the closing part, waits for
// its end and takes the result into the open.
//
// Three variants, chosen at start by TransportOptions and
// SequentialWriteOptions:
// - direct: a write hands its buffer over and returns once the worker has
//   sent it; writers are serialised by the job's writer slot unless
//   PLV_SEQWRITE_PARALLEL_WRITERS, where the caller serialises them;
// - block files (PLV_SEQWRITE_BLOCK_FILES): a write stores its bytes as the
//   next numbered block file in the owner's temporary folder of the map
//   and returns at once; the worker sends the files in order. The caller serialises these
//   writes (they come in file order);
// - asynchronous (PLV_TRANSPORT_ASYNC_UPLOAD, seqasync.cpp): a write hands
//   its request to the worker and pends; the worker sends the bytes through
//   the asynchronous HTTP path and completes the request itself.
//
// Every wait of a writer or of Stop for the worker also ends when the worker
// has ended, so no caller waits for a worker that is gone. The worker runs
// as a system thread and holds its own reference on the job.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "seqjob.h"

// At open, for an open whose ObjectHandle names the folder of a new
// document or the document that gets a new version: STATUS_SUCCESS with the
// job in Open->UploadJob and its worker waiting for the first block;
// STATUS_NETWORK_ACCESS_DENIED for an application listed as unsafe;
// STATUS_NO_TXF_METADATA when the server requires metadata first;
// STATUS_INVALID_PARAMETER for the block-file variant when no block-file
// path can be built (no system user, an unsafe handle); STATUS_INSUFFICIENT_RESOURCES; or the thread creation's failure.
NTSTATUS PlvSequentialUploader_Start(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING FileName);

// One write of the direct or block-file variant at Offset, within the size
// the write path announced in Job->EndOfFile before the first write (the
// upload's length is fixed when the worker takes the first block). It must
// start where the last one ended (STATUS_INVALID_PARAMETER otherwise),
// except in the direct variant with serialised writers, which parks a write
// at another offset as a block file and sends it, after an in-order write,
// once it starts where the sent bytes end. 0 once the bytes are sent
// (direct) or stored (block files, parked); the job's failure, or
// STATUS_REQUEST_ABORTED, when the worker has ended; STATUS_IO_TIMEOUT when
// the worker took no block within FileBlockTransferTimeout (the upload is
// then killed). Data is not touched after the call returns.
NTSTATUS PlvSequentialUploader_Write(UPLOADTHREADPARAMS* Job, LONGLONG Offset, PCVOID Data, ULONG Length);

// The asynchronous variant's write of Length bytes at Data, the buffer of
// RxContext's low-I/O write, which must start where the last one ended and
// stay within Job->EndOfFile. STATUS_PENDING once the worker has the request:
// it completes it (RxLowIoCompletion) with the write's status, the count as
// InformationToReturn and the open's FilePosition and ChangeCount moved.
// Any other result leaves the request to the caller: STATUS_INVALID_PARAMETER
// (also for a job of another variant), the job's failure or
// STATUS_REQUEST_ABORTED once the worker has ended, STATUS_IO_TIMEOUT when
// the write before did not complete within FileBlockWriteTimeout.
NTSTATUS PlvSequentialUploader_WriteAsync(UPLOADTHREADPARAMS* Job, PRX_CONTEXT RxContext, LONGLONG Offset,
                                          PVOID Data, ULONG Length);

// The set-information requests of an open with a job (files/setfileinfo):
// - the end of file announces the upload's size and lets the worker start
//   (waiting at most LVCommandStartTimeout for its answer or its end):
//   STATUS_INTERNAL_ERROR once the worker started (it took the size), else
//   the job's status;
// - the allocation is kept as a hint: STATUS_INTERNAL_ERROR once blocks
//   went out;
// - a delete kills the upload and waits at most FileBlockTransferTimeout
//   for the worker: STATUS_SUCCESS, or STATUS_TIMEOUT when it did not
//   answer. The close then uploads nothing and reports success;
// - basic information (only with AdminOptions 0x8) records the writer's
//   marks while nothing was sent, and for an empty file being finished
//   (both write times given, the open's end of file 0) starts the empty
//   upload: STATUS_INTERNAL_ERROR once the worker started, else the job's
//   status. Result is the handler's result so far, returned when nothing
//   of this applies.
NTSTATUS PlvSequentialUploader_SetEndOfFile(UPLOADTHREADPARAMS* Job, LONGLONG EndOfFile);
NTSTATUS PlvSequentialUploader_SetAllocation(UPLOADTHREADPARAMS* Job, LONGLONG AllocationSize);
NTSTATUS PlvSequentialUploader_Delete(UPLOADTHREADPARAMS* Job);
NTSTATUS PlvSequentialUploader_SetBasicInfo(UPLOADTHREADPARAMS* Job, const FILE_BASIC_INFORMATION* Basic,
                                            LONGLONG OpenEndOfFile, NTSTATUS Result);

// At close: ends the upload and frees the open's part of the job. A file
// with nothing written goes up empty; a close before the announced size was
// written cancels the upload; a file still deleted (DeletePending) after
// PlvSequentialUploader_Delete closes with STATUS_SUCCESS once the killed
// worker has ended, and nothing taken into the open. The upload's status: on success the open
// takes the server date, the size, the allocation and the version, and
// NewHandle (optional, empty on entry) the new document's handle.
// STATUS_INTERNAL_ERROR without a job; STATUS_IO_TIMEOUT when the worker did
// not end within LVCommandStopTimeout (it then frees the job itself).
NTSTATUS PlvSequentialUploader_Stop(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle);

// The work-file variant (seqworkfile.cpp): a new file that its only open
// writes in order from its start streams to the server from its work file
// while it is written; the close then waits only for the tail.
// FollowWrite runs after every write into a work file, once the bytes are
// in it: it counts the change in the FCB, starts the stream at the first
// write of a new file, publishes each in-order write of the stream's open
// and kills the stream on anything else (a write elsewhere or by another
// open, a size set between). Nothing of it fails the write.
void PlvSequentialUploader_FollowWrite(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG Offset, ULONG Length);
// A size, a delete or a rename set on the FCB's file by any open: a stream
// running on it ends (the close uploads as without it, or nothing).
void PlvSequentialUploader_NoteChange(PRX_CONTEXT RxContext);
// How the close's upload of a new document goes on after the open's stream.
enum PlvStreamEnd {
    // No stream, or one that carried other bytes, a name the close does not
    // upload under, or whose body never began or was ended by the sender
    // itself: the server stored nothing, and the close uploads as without
    // a stream.
    PlvStreamEnd_None,
    // The server's success answer: the stream was the upload.
    PlvStreamEnd_Stored,
    // A failure after which the sender would send the request again (no
    // byte of a reply came): the close's upload is that re-send.
    PlvStreamEnd_Resend,
    // The stream's failure is the upload's, as the close's own send would
    // have left it: a reply that refused it (an expired session among
    // them, which the re-login sends again) or one that did not come.
    PlvStreamEnd_Failed,
};
// At the close's upload of the open's new document of EndOfFile bytes:
// the stream's end when it carried exactly the work file under the name
// and into the folder the close uploads to. Stored: the new handle in
// NewHandle (empty on entry) and the server's date in *ServerDate;
// Failed: the upload's status in *Result. The job is gone either way.
PlvStreamEnd PlvSequentialUploader_FinishWorkFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, LONGLONG EndOfFile,
                                                  AString* NewHandle, LONGLONG* ServerDate, NTSTATUS* Result);
// Kills the open's stream, if it has one, waits for its worker and frees
// the job: what it sent is never completed, so the server stores nothing.
void PlvSequentialUploader_DropWorkFile(PlvFobxExtension* Open);

// The results of a finished upload operation into the job: the server date,
// and for a new document the reply's handle. FALSE when memory is short.
BOOLEAN PlvSeqUpload_SetOperation(UPLOADTHREADPARAMS* Job, const PlvServerOp* Op);
