// Handleless renames: a document or folder saved under a plain name in a
// folder whose names carry object handles is listed, once the server has
// given it a handle, under its bracketed name ("Report [Document-123].doc").
// No rename request ever names that change, so the close path queues it
// here and a notifier system thread per queueing reports it as a rename
// from the plain to the bracketed name, after the server map has been
// quiet (no session holding its directory-query lock) before and after
// one full quiet period on the interrupt clock. While a rename is queued
// the folder keeps listing plain names (PlvNotifyFilterForUserName).
//
// Locking: the queue (PlvDeviceState.HandlelessRenames) is walked and
// changed under PlvGlobalLock, never held across a wait, a cache update or
// a report. A queued rename belongs to the queue; the routine that unlinks
// one owns it and frees it. A notifier ends on its own after its drain, or
// is stopped and waited for by PlvHandlelessRenameList_StopAll (unload) and
// PlvHandlelessRenameList_StopRunning (test reset); renames left queued are
// freed by PlvHandlelessRenameList_Clear.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "packedstring.h"

struct PlvDeviceState;
struct PlvMapSession;
struct PlvFcbExtension;
struct PlvFobxExtension;

// Flags.
constexpr USHORT PLV_RENAME_FOLDER = 0x1;         // the item is a folder
constexpr USHORT PLV_RENAME_HAS_CHILD = 0x2;      // a child's rename was folded into this one
constexpr USHORT PLV_RENAME_HAS_PARENT = 0x4;     // queued under a queued folder rename: never reported itself

// How long the server map must be quiet before a notifier reports.
constexpr LONGLONG PLV_RENAME_QUIET_PERIOD = 3 * 10000000LL;

// Parent id of PlvHandlelessRenameList_Count that counts every parent.
constexpr ULONGLONG PLV_RENAME_ANY_PARENT = ~0ULL;

struct PlvHandlelessRename {
    USHORT Size;
    USHORT Flags;
    LIST_ENTRY Link;
    PlvDeviceState* State;
    PlvMapSession* Session;
    ULONG MapHandle;
    // Tells a notifier its own rename without touching a record another
    // notifier may have freed already.
    ULONG Serial;
    // Handle number in the low half, type code in the high half; 0 for none.
    ULONGLONG ParentId;
    ULONGLONG ObjectId;
    LONGLONG TimeQueued;  // system time
    // Into Text: the object handle, the folder path below the net root, the
    // bracketed (new) name and the plain (old) name.
    PackedString ObjectHandle;
    PackedString FolderPath;
    PackedString NewName;
    PackedString OldName;
    WCHAR Text[1];
};

// After close created the server object of a file or gave it a new name:
// queues its handleless rename when one is due. STATUS_NO_SUCH_USER without
// map session; STATUS_ACCESS_DENIED for an open that is neither of an
// application class nor a silent check-in; STATUS_REQUEST_ABORTED when the
// object's names carry no handles; STATUS_INVALID_INFO_CLASS for a folder
// when folder names carry none; else as PlvHandlelessRenameList_AddEntry.
NTSTATUS PlvHandlelessRename_OnClose(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFcbExtension* FcbExt,
                                     const PlvFobxExtension* Open, PCUNICODE_STRING FolderPath,
                                     PCUNICODE_STRING OldName);
// Queues the rename of ObjectHandle (under ParentHandle, in FolderPath) from
// OldName to its bracketed name and starts its notifier. STATUS_PENDING when
// the same object under the same parent is queued already; success without
// a notifier when a queued folder rename of the parent covers it (a file is
// then not queued at all). STATUS_INVALID_PARAMETER for an empty object
// handle or no session; STATUS_OBJECT_NAME_INVALID for an empty old name;
// STATUS_UNRECOGNIZED_VOLUME without server map; STATUS_NAME_TOO_LONG for
// texts that do not fit one record; STATUS_INSUFFICIENT_RESOURCES; the
// failure of the bracketed name or of the notifier's start (the rename
// stays queued then, for a later notifier of the map).
NTSTATUS PlvHandlelessRenameList_AddEntry(PlvDeviceState* State, PlvMapSession* Session, const PlvFobxExtension* Open,
                                          PCUNICODE_STRING ParentHandle, PCUNICODE_STRING ObjectHandle,
                                          PCUNICODE_STRING FolderPath, PCUNICODE_STRING OldName);
// A new unlisted record (the caller frees it with Pool_Free). Serial and
// link are the queue's. STATUS_NAME_TOO_LONG, STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvHandlelessRename_Build(PlvDeviceState* State, PlvMapSession* Session, USHORT Flags, ULONGLONG ParentId,
                                   ULONGLONG ObjectId, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING FolderPath,
                                   PCUNICODE_STRING NewName, PCUNICODE_STRING OldName, PlvHandlelessRename** Record);
// Updates the directory cache of the server map's session listed under
// ServerMapPath and reports the rename to its watchers: the old name with
// FILE_ACTION_RENAMED_OLD_NAME, then the new one with
// FILE_ACTION_RENAMED_NEW_NAME. Own: the notifier's own rename, whose
// parent's cached children count as confirmed again. STATUS_NO_SUCH_USER
// when no such session is listed.
NTSTATUS PlvHandlelessRenameList_SendNotification(PlvDeviceState* State, ULONG MapHandle,
                                                  PCUNICODE_STRING ServerMapPath, const PlvHandlelessRename* Rename,
                                                  BOOLEAN Own);
// Unlinks the most recently queued rename of MapHandle; NULL when none or
// for map handle 0. The caller owns it.
PlvHandlelessRename* PlvHandlelessRenameList_TakeNewest(PlvDeviceState* State, ULONG MapHandle);
// Queued renames of MapHandle (0: of every map) under ParentId
// (PLV_RENAME_ANY_PARENT: under any parent).
ULONG PlvHandlelessRenameList_Count(PlvDeviceState* State, ULONG MapHandle, ULONGLONG ParentId);
// Of the session's server map (0 without one).
ULONG PlvHandlelessRenameList_CountForSession(PlvDeviceState* State, const PlvMapSession* Session);
// Of MapHandle under the folder of handle Parent (NULL or empty: any).
ULONG PlvHandlelessRenameList_CountForFolder(PlvDeviceState* State, ULONG MapHandle, PCUNICODE_STRING Parent);
// Frees every queued rename (unload, after the notifiers were stopped).
VOID PlvHandlelessRenameList_Clear(PlvDeviceState* State);
// Ends the notifiers of the device and waits for them (unload).
VOID PlvHandlelessRenameList_StopAll(PlvDeviceState* State);
// Ends every notifier of any device (test reset).
VOID PlvHandlelessRenameList_StopRunning();
