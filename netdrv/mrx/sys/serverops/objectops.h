// Object operations on the server for the file-system side: move, one
// property, rename, delete, lock and unlock of an open's object, a new file
// uploaded into a folder, and the server's times and read-only state
// brought onto its work file. Each builds
// its own operation, runs one command, brings the open's cached state in
// line with the outcome and updates the session's network status; the
// changing ones write their usage event. The open belongs to the caller's
// request and is not locked here.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "openfile.h"

// Moves the FCB's object from its parent folder into Destination (a folder
// handle); STATUS_INVALID_HANDLE when the FCB names no object. Path is logged.
NTSTATUS PlvNetMoveLVObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PlvFcbExtension* Fcb,
                            PCUNICODE_STRING Destination, PCUNICODE_STRING Path);
// Sets one property; a value holding one of "<>[]!" goes as CDATA.
NTSTATUS PlvNetSetProp(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle, PCSTR Name, PCSTR Value);
// Renames the object to the last component of the information's name
// (STATUS_INVALID_PARAMETER without one). An open whose name holds '^' or
// '`' asks the server for the object's name first and refuses
// (STATUS_ACCESS_DENIED) when it is another one than the open's.
NTSTATUS PlvNetRenameLVObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle,
                              PFILE_RENAME_INFORMATION Rename);
// The rename of a file whose name changed while open: NewName when given,
// else the open's own name.
NTSTATUS PlvNetRenameForClose(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle,
                              PCUNICODE_STRING NewName);
// Deletes the object from the FCB's parent folder; STATUS_INVALID_HANDLE
// for an empty handle. Name is logged.
NTSTATUS PlvNetDeleteLVObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PlvFcbExtension* Fcb, PCWSTR Handle,
                              PCUNICODE_STRING Name);
// Locks or unlocks the object; STATUS_NO_SUCH_FILE for an empty handle. An
// open (optional) then holds the current user (or none) as lock owner.
NTSTATUS PlvNetLockLVObject(PRX_CONTEXT RxContext, PCWSTR Handle, PlvFobxExtension* Open, BOOLEAN Lock);
// Gives the open's work file (by its path, after its handle is closed and
// marked invalid) the server object's last-write time, and READONLY when the
// object is read-only for the user; ARCHIVE is cleared. The open then holds
// the work file's new time and attributes. STATUS_INVALID_HANDLE without a
// work-file handle; STATUS_OBJECT_NAME_NOT_FOUND when the server lists no
// object; otherwise the query's or the file system's status.
NTSTATUS PlvNetResyncWorkFileAttributes(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle);
// Uploads the work file as a new document of the folder Parent, titled
// Title or, when that is NULL or empty, after the work file's name. A Size
// of -1 becomes the work file's size (STATUS_REQUEST_ABORTED when it cannot
// be read). An unsafe application gets STATUS_NETWORK_ACCESS_DENIED; with
// the check-in dialog on close the dialog's refusal ends it. On success the
// open holds the new document: the server's date as its times, version 1,
// the current user as owner, no lock, not hidden, and NewHandle (when
// given, empty on entry) receives the document's handle.
NTSTATUS PlvNetUploadLVFileVersion1(PRX_CONTEXT RxContext, PCWSTR Parent, PCWSTR WorkPath, PCUNICODE_STRING Title,
                                    PLONGLONG Size, PlvFobxExtension* Open, AString* NewHandle = NULL);
// Uploads the open's work file: a new version of the open's document, or,
// when NewHandle is given, a new document of the open's folder whose handle
// it receives. The work file (reopened when its handle is gone;
// STATUS_INTERNAL_ERROR when that fails) is marked as being uploaded and
// closed (and marked invalid) first, and the open takes its size; this
// stays on failure. AutoDefer lets the upload be put off or handed to user
// mode's check-in (STATUS_PENDING); without it the open's advance check-in
// answer goes with the upload and is freed. An unsafe application gets
// STATUS_NETWORK_ACCESS_DENIED, a failed open STATUS_REQUEST_ABORTED. On
// success the open holds the server's date, the user and no lock; a new
// version drops the document's read caches.
NTSTATUS PlvNetUploadLVFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle, BOOLEAN AutoDefer);
// Uploads the work file as a new version of the document Handle; Title and
// Size as for PlvNetUploadLVFileVersion1. The document's cached bytes are
// released on success.
NTSTATUS PlvNetUploadLVFileVersion2(PRX_CONTEXT RxContext, PCWSTR Handle, PCWSTR WorkPath, PCUNICODE_STRING Title,
                                    PLONGLONG Size, PlvFobxExtension* Open);
// Creates the folder named by the open's UTF-8 name in the folder of the
// open's handle text, with the default properties of its place; NewHandle
// (empty on entry) receives the new folder's handle, nothing on failure. On
// success the open is the user's new folder without work file.
NTSTATUS PlvNetCreateLVFolder(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle);
// Downloads the object Handle into the open's work-file handle, from its
// start, and ends the file there; STATUS_INVALID_HANDLE without a work
// file. On success the open holds the reply's length, and the reply's ETag is its
// version (PlvOpen_TakeVersion): a reply of another version than the open
// read fails with STATUS_INVALID_NETWORK_RESPONSE.
NTSTATUS PlvNetDownloadLVFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle);

// Shows the check-in dialog ahead of time for the request's open (a console
// writer extending a new file) and waits; on 0 the answer is kept on the
// open (PlvFobxExtension.CheckinAnswer, replacing an earlier one) for its
// upload. The dialog's status; STATUS_NOT_FOUND without a user-mode
// listener; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvRunAdvanceCheckinUI(PRX_CONTEXT RxContext, PlvFobxExtension* Open);

// ---- The same, sent once more after a re-login ----
NTSTATUS PlvNetUploadLVFileWithRelogin(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle,
                                       BOOLEAN AutoDefer);
NTSTATUS PlvNetDeleteLVObjectWithRelogin(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PlvFcbExtension* Fcb,
                                         PCWSTR Handle, PCUNICODE_STRING Name);
// Without an open: only the server's lock state changes.
NTSTATUS PlvNetLockLVObjectWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, BOOLEAN Lock);
