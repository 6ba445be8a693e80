// Close of a file in a local folder (offline copies and submission boxes,
// open kind PlvOpenKind_LocalFolder): the local file is the content itself.
// It goes to the server object that its bracketed local name names (a
// top-level item, depth 0) or that its path names below a bracketed folder
// (depth 1 and more), and the caches, the .dirent entry and the watchers
// follow. The local file is never deleted or moved here: after a failed or
// refused upload it stays as it was, and the status says why.
//
// PASSIVE_LEVEL, the closing thread, no lock held on entry. The FCB
// resource is taken around every change of the FCB's and the open's handle
// texts and of the open's attributes; no lock is held across a server
// request.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "openfile.h"

// Flags of PlvClose_UpdateDirent: the object was locked for the user, or
// its lock was given up.
constexpr ULONG PLV_CLOSE_DIRENT_LOCKED = 0x100;
constexpr ULONG PLV_CLOSE_DIRENT_UNLOCKED = 0x200;

// The server object of the open's local file; Name is the share path. Rest
// receives the object's name in its folder (a view into Name: its last
// component, behind a bracket when it has one).
// - STATUS_SERVER_DISABLED: the user allows no uploads from local folders,
//   or, below a bracketed folder, none from deeper folders or none of a
//   hidden file.
// - Depth 0: the bracket's object (or the FCB's) becomes the FCB's and the
//   open's object; the open's lock owner and attributes follow the server.
//   Success when the user holds the lock, STATUS_LOCK_NOT_GRANTED when
//   another user does, STATUS_WAS_UNLOCKED when nobody does; the connection
//   check's or the query's failure.
// - Deeper: the object of the path below the folder; STATUS_LOCK_NOT_GRANTED
//   when it is not writable for the user; PlvLocalStore_ResolveServerObject's
//   failures.
// STATUS_OBJECT_NAME_NOT_FOUND without a bracketed local name.
NTSTATUS PlvClose_ResolveServerObject(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PUNICODE_STRING Rest);

// A changed local file that the open found existing: resolved, uploaded as
// a new version, locked again for the user, and its cached entry, watchers
// and activity brought in line; a check-in handed to user mode
// (STATUS_PENDING) leaves check-in information and an edit session. The
// .dirent entry follows in every case but a memory shortage. The upload's
// or the resolution's status.
NTSTATUS PlvClose_AfterUpload(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PlvFobxExtension* Open);

// A local file that this open created, at depth 0 with a bracketed local
// name: a new version of the bracket's document, or a new document in the
// bracket's folder (a submission box); then locked for the user, its
// attributes and time taken from the server into the local file, the
// cached entry, watchers and activity brought in line. Always success: a
// file that did not go up stays local and is reported by its activity.
NTSTATUS PlvClose_UnlockAndResync(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PlvFobxExtension* Open);

// The .dirent entry of the open's object takes the open's attributes,
// sizes, last write and the user as modifier. Code is the close's activity
// code: with PLV_CLOSE_DIRENT_LOCKED the user becomes the lock owner (when
// the open's attributes say locked), with PLV_CLOSE_DIRENT_UNLOCKED there is
// none. Then Name is reported changed in its folder and the activity posted
// for the FCB, a failure bit of Code included.
VOID PlvClose_UpdateDirent(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PlvFobxExtension* Open, ULONG Code);
