// Set file information on a drive file (the dispatch table's set-file
// routine): times and attributes, renames (rename.h), delete on close, end
// of file and allocation. Attributes carry meaning on the server: clearing
// a document's read-only attribute locks it for the user, setting it
// releases the lock, and the hidden attribute becomes the object's
// "client_data" mark.
//
// Runs on the caller's thread under RDBSS's FCB locking. The open belongs to
// the request's file object and changes without a lock; the work-file
// records, the edit sessions, the directory cache and the change reports
// take their own locks. Server failures are returned as they are; a failed
// call leaves the open's attributes, the cache and the reports unchanged.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "direntry.h"
#include "openfile.h"

// Change bits of an attribute change (the directory cache's update flags).
constexpr ULONG PLV_SETINFO_CHANGE_ATTRIBUTES = 0x100;
constexpr ULONG PLV_SETINFO_CHANGE_LOCKED = 0x200;
constexpr ULONG PLV_SETINFO_CHANGE_UNLOCKED = 0x400;
constexpr ULONG PLV_SETINFO_CHANGE_UNHIDDEN = 0x1000;
constexpr ULONG PLV_SETINFO_CHANGE_CONSOLE = 0x80000000;

// User flags read here.
constexpr ULONG PLV_USER_DIRECT_HIDDEN_MARK = 0x400000;  // hiding only marks the object

// Kind of a user's file event that refuses the next delete of the object.
constexpr ULONG PLV_FILE_EVENT_REFUSE_DELETE = 0x1;

// The "client_data" values of a hidden and an unhidden object.
constexpr char PLV_CLIENT_DATA_PROP[] = "client_data";
constexpr char PLV_CLIENT_DATA_HIDDEN[] = "W32FAHidden(1)";
constexpr char PLV_CLIENT_DATA_UNHIDDEN[] = "W32FAHidden(0)";

// Dispatches on Info.FileInformationClass with the record at Info.Buffer
// (Info.Length bytes; a shorter record than its class needs gives
// STATUS_INFO_LENGTH_MISMATCH). STATUS_ACCESS_DENIED for the more-places
// folder and the web check-outs folders; STATUS_NOT_IMPLEMENTED for the
// classes not handled (and for the position class).
NTSTATUS PlvMRxSetFileInfo(PRX_CONTEXT RxContext);

// The attribute engine of the basic-information and attribute-tag classes:
// the lock rules, the hidden mark and, after a change, the open's
// attributes, the work-file record's lock flag, the cached entry, the
// change report and the file activity.
NTSTATUS PlvMRxSetFileAttributes(PRX_CONTEXT RxContext, PlvFcbExtension* Fcb, PlvFobxExtension* Open,
                                 ULONG Attributes);

// The number is that of the map session's user; 0 never matches.
BOOLEAN PlvMRxIsSessionUser(PRX_CONTEXT RxContext, ULONG UserNumber);
// The user may change every object (user flag 0x40000000), or owns the one
// of OwnerId (0x20000000).
BOOLEAN PlvMRxIsPrivileged(PRX_CONTEXT RxContext, ULONG OwnerId);
// The user may change the object: he is privileged for it, or holds its
// lock.
BOOLEAN PlvMRxMayModifyOpen(PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
BOOLEAN PlvMRxMayModifyEntry(PRX_CONTEXT RxContext, const PlvDirEntry* Entry);
