// The steps that close delegates: the checksum of a work file, the caches
// and the FCB brought in line after an upload, and whether check-in
// information is recorded for a file that an editor still holds.
//
// PASSIVE_LEVEL, the closing thread; the caller holds no lock. The lists
// touched take PlvGlobalLock inside their own operations; nothing here
// holds it across a server request or a file operation.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "openfile.h"
#include "workfilelist.h"

// Change-report values of close: an updated object, and one that close
// created on the server.
constexpr ULONG PLV_CLOSE_FILTER_MODIFIED = 0x1C;
constexpr ULONG PLV_CLOSE_FILTER_CREATED = 0x5C;

// A handle slot of PLV_OPEN_HANDLE_CHARS characters (FCB or open) becomes
// the UTF-8 handle text, cut to keep its terminator; unchanged when the text
// is no UTF-8 or memory is short.
VOID PlvClose_SetHandle(PWCHAR Slot, PCSTR Handle);
// The same for the FCB's ObjectHandle, under the FCB resource, which the
// caller does not hold.
VOID PlvClose_SetFcbHandle(PMRX_FCB Fcb, PCSTR Handle);

// Two sums over the whole file, read from offset 0 in blocks of 4096 bytes:
// Sums[0] adds every byte (wrapping); Sums[1] is a Fletcher checksum
// (b << 16 | a, both mod 65535, carried across blocks) over the
// little-endian 16-bit words of each block, an odd last byte of a block
// left out. The position is set back to 0. STATUS_INSUFFICIENT_RESOURCES
// without a buffer; a read error is returned.
NTSTATUS PlvWorkFile_Checksum(HANDLE File, ULONG Sums[2]);

// The mail program's re-save: TRUE when the process closes the file of the
// object Handle again with the EndOfFile and content of its previous close
// (the user's file event of that kind for Handle), which then stays as it
// was. Without such an event the user's events of the kind are replaced by
// one of this close, and the answer is FALSE; so it is for an empty Handle,
// an open without process and a work file that cannot be read. Reads the
// open's work-file handle (or the work path, opened and closed here) from
// offset 0 and sets it back there. Takes PlvGlobalLock inside the user
// configuration's routines.
BOOLEAN PlvClose_UpdateUserEventList(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle,
                                     PlvFobxExtension* Open);

// After an upload: with NewHandle (not NULL and not empty) the object was
// created on the server: the FCB takes the handle, a handleless rename is
// queued, the open becomes a Document owned by the session user and the
// object is added to its cached folder; without one the cached entry of the
// FCB's object takes the open's content and attributes. Either way the
// parent chain counts as confirmed and the change of Leaf in Folder is
// reported. Cache failures do not fail the close.
VOID PlvClose_UpdateCache(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                          PCUNICODE_STRING Leaf, PCUNICODE_STRING Folder, PCSTR NewHandle, PlvFobxExtension* Open);

// Whether check-in information is recorded for the open's object at Path
// (and recorded when so): TRUE when recorded, and for a hidden file that
// needs none. A silent check-in or console application records nothing.
// ForName takes the handle as UTF-8 text and refuses a read-only create.
BOOLEAN PlvClose_SetCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                PCWSTR ObjectHandle, PCUNICODE_STRING Path);
BOOLEAN PlvClose_SetCheckinInfoForName(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                       PCSTR ObjectHandle, PCUNICODE_STRING Path);

// A check-in handed to user mode: check-in information for the FCB's
// object at Path and, when the net root has no session for Path, an edit
// session with the FCB's parent, the open's image and process.
// STATUS_INVALID_PARAMETER without Path; STATUS_INTERNAL_ERROR when nothing
// could be recorded; the edit session's failure.
NTSTATUS PlvClose_SaveCheckinInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                  PCUNICODE_STRING Path);
// An editor keeps the file: unless the open's process already has check-in
// information for the open's ObjectHandle, it gets some for Folder "\" the
// record's CurrentName (Path without a record or name) and the edit session
// takes the open's work file (a work file it held before goes). Success
// also when the process had the information; the failures of
// PlvClose_SaveCheckinInfo and of the edit-session update.
NTSTATUS PlvClose_UpdateEditSession(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                    PCUNICODE_STRING Path, PCUNICODE_STRING Folder, const PlvWorkFileCopy* Record);

// The attribute word of the object Handle after close, for LockOwner (0:
// none) and the session user: from its cached entry's attributes (NORMAL
// when not cached) and, under the per-user flag that lets owners write, its
// cached owner.
ULONG PlvClose_GetEntryAttributes(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG LockOwner);

// A change of the object ObjectHandle, named Name in the folder
// ParentHandle, reported to the watchers of that folder on Session's server
// map: the folder's path is built from the cached entries of NetRootName
// (PlvDirectoryCache_BuildLocalPath). STATUS_INVALID_PARAMETER for an empty
// handle text; the path's failure; STATUS_UNSUCCESSFUL when the object is
// not cached or no watcher got the report. Called without a lock.
NTSTATUS PlvReportFolderChange(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                               PCUNICODE_STRING ParentHandle, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING Name,
                               ULONG Filter, ULONG Action);
