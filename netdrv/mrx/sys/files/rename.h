// Renames of drive files (FileRenameInformation). An editor's save renames
// the old document to a temporary name and a freshly written temporary file
// onto the old name; on the server that must become one new version of the
// same object, so the work-file records remember the object across the two
// renames and close uploads the new content into it. Renames of content
// without a server object, to ".tmp" names, moves into another folder and
// plain server renames each take their own road; each road answers
// STATUS_NOT_IMPLEMENTED when it does not apply and the next one is tried.
// A rename succeeds only when the server then shows the object under the
// new path: a new name in another folder is a move and a rename, a name
// already taken in the target folder is replaced (ReplaceIfExists) or
// refused, and a name without extension is stored with a new version.
//
// The new name is a path on the net root: it must begin with '\' and hold
// no empty, "." or ".." component (else STATUS_OBJECT_NAME_INVALID), so a
// work file or server object never leaves the share.
//
// Caller's thread under RDBSS's FCB locking; the open belongs to the request
// and changes without a lock; the work-file records, edit sessions and
// caches take their own locks. Server failures are returned as they are;
// work-file failures on the save road are STATUS_INTERNAL_ERROR.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "openfile.h"

// New names of this many bytes and more do not take over a saved object.
constexpr ULONG PLV_RENAME_MAX_NAME_BYTES = 512;

// User flags read by the renames.
constexpr ULONG PLV_USER_KEEP_FORMER_NAME = 0x40000;     // the record does not follow the new name
constexpr ULONG PLV_USER_TAKEOVER_AS_NEW = 0x800000;     // a taken-over save is new content (kind 2)
constexpr ULONG PLV_USER_NO_MOVE_OF_LINKED = 0x20000;    // local items of server objects stay in their folder

// GeneralOptions bit: temporary names keep no special road.
constexpr ULONG PLV_GENERAL_TEMP_AS_CONTENT = 0x800000;

// Record is Length bytes at the request's Info.Buffer; CurrentPath the
// open's path (Fcb_GetName).
NTSTATUS PlvMRxRename(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING CurrentPath,
                      PFILE_RENAME_INFORMATION Record, ULONG Length);
