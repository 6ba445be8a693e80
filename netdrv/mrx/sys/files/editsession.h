// Edit sessions: the driver's memory of a document changed through the
// drive and not yet checked in as a new version. Close makes or updates a
// session and keeps it after the open is gone, so that the user can check
// the document in later from the console (LISTEDITS, CHECKINWORK, LOCKWORK,
// UNLOCKWORK) or through a deferred check-in job. Save sessions tie an
// application's temporary save name (savetemp.h, tempnames.h) to the
// document it stands for and die with their process.
//
// One pool block per session in the device state's EditSessions list,
// newest first, guarded by PlvGlobalLock. Every routine takes the lock
// itself (callers hold none, at or below APC_LEVEL) unless its name ends in
// Locked; no file or server I/O runs under it. Net-root names, paths, names
// and work paths compare ignoring case; handle texts as each routine says.
// While GeneralOptions has PLV_GENERAL_NO_TEMP_NAMES sessions are not
// tracked and every routine answers as it says without touching the list.
//
// Each session carries the user whose store holds its work file (as the
// work-file records do): the console sees and acts on its own user's
// sessions only, the system account on every user's.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "openfile.h"
#include "packedstring.h"
#include "plvmrxio.h"

struct PlvCaller;

constexpr ULONG PLV_EDIT_SESSION_IMAGE_CHARS = 64;
constexpr ULONG PLV_EDIT_SESSION_PATH_CHARS = 260;

// A success code that close and the list pass between them: a session was
// found but checked in elsewhere, or only one of two sessions was removed.
constexpr NTSTATUS PLV_STATUS_EDIT_PARTIAL = 128;

// The fixed fields, then the six texts in this order in the string area
// behind them, each followed by one NUL. A copy (PlvEditSessionList_CopyByPath)
// is the whole block; its Link is unused.
struct PlvEditSessionEntry {
    ULONG Size;  // of the whole block
    LIST_ENTRY Link;
    PackedString NetRootName;    // "\PLV@" map name "\" share
    PackedString Path;           // below the share; a save session's temporary file
    PackedString InitialHandle;  // the handle the session was made with; empty for save sessions
    PackedString Name;           // the document's file name
    PackedString ObjectHandle;   // empty for a document not yet on the server
    PackedString ParentHandle;   // of the folder that holds the document
    LONGLONG FileSize;           // at the last close; -1 none recorded
    ULONG CloseCount;            // since made or last reset
    UCHAR SaveSession;
    UCHAR InCheckin;             // a check-in job started by CHECKINWORK runs
    UCHAR LocalFolder;           // the last close came through a local-folder share
    UCHAR CheckinCandidate;      // the last close qualified for a check-in
    UCHAR Noticed;               // checked in elsewhere
    ULONG MapHandle;
    ULONGLONG ProcessId;         // the process that changed the document
    SysuserId Owner;             // whose store holds the work file
    WCHAR ImageName[PLV_EDIT_SESSION_IMAGE_CHARS];
    WCHAR WorkPath[PLV_EDIT_SESSION_PATH_CHARS];  // at the last close
};

// What a new session is made of; NULL texts are stored empty.
struct PlvEditSessionTexts {
    PCUNICODE_STRING NetRootName;
    PCUNICODE_STRING Path;
    PCUNICODE_STRING InitialHandle;
    PCUNICODE_STRING Name;
    PCUNICODE_STRING ObjectHandle;
    PCUNICODE_STRING ParentHandle;
};

// A view of one of the entry's texts; it lives as long as the entry.
UNICODE_STRING PlvEditSessionEntry_Text(const PlvEditSessionEntry* Entry, const PackedString& Packed);

// A new unlinked node (freed with Pool_Free): FileSize -1, counts and flag
// bytes 0, the image name cut to its slot. STATUS_INVALID_PARAMETER when the
// texts together exceed what 16-bit offsets reach; STATUS_NO_MEMORY.
NTSTATUS PlvEditSessionEntry_Create(const PlvEditSessionTexts* Texts, ULONG MapHandle, PCWSTR ImageName,
                                    ULONGLONG ProcessId, BOOLEAN SaveSession, const SysuserId* Owner,
                                    PlvEditSessionEntry** Entry);

// ---- Made by close and the open continuation (editsave.cpp for the save sessions) ----
// A session of the request's net root for the document Path (Name its last
// component) with ObjectHandle as initial and object handle, at the head.
// STATUS_INVALID_DEVICE_REQUEST while tracking is off; STATUS_NO_MEMORY.
NTSTATUS PlvEditSessionList_AddForClose(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle,
                                        PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING Path, PCWSTR ImageName,
                                        ULONGLONG ProcessId);
// A save session for the save-temporary file TempPath: its document is the
// first child of FolderHandle (NULL: the FCB extension's ParentHandle) that
// matches the name's pattern, taken from the directory cache when it is on,
// else from a server listing. An ordinary session of the same net root,
// process and object (handle case ignored) gives way to it, handing over
// its close count, size and work path when it had closes.
// STATUS_INVALID_DEVICE_REQUEST while tracking is off or the user's flag
// word has PLV_USER_NO_SAVE_SESSIONS; STATUS_INVALID_PARAMETER for a name
// that is no save-temporary name; STATUS_NO_SUCH_FILE when no child matches
// (the caller then remembers the name, tempnames.h); the listing's failure.
constexpr ULONG PLV_USER_NO_SAVE_SESSIONS = 0x8000;
NTSTATUS PlvEditSessionList_AddForSaveTempName(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                               PCUNICODE_STRING FolderHandle, PCUNICODE_STRING InitialHandle,
                                               PCUNICODE_STRING TempPath, PCWSTR ImageName, ULONGLONG ProcessId);
// A new file NewPath of the process in FolderHandle takes the remembered
// temporary name it matches (PlvTempNameList_TakeMatch, removing it); when
// that name lies in the same folder (parent paths equal), a save session
// without object for the temporary file and the new name goes to the head.
// The take's failure; STATUS_INTERNAL_ERROR for a temporary file of another
// folder; STATUS_NO_MEMORY.
NTSTATUS PlvEditSessionList_AddForNewSaveTarget(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                PCUNICODE_STRING FolderHandle, PCUNICODE_STRING NewPath,
                                                PCWSTR ImageName, ULONGLONG ProcessId);

// ---- The open test: a session stands for an open when it has the open's
// net root and either the open's object handle (case ignored) or, without
// one, the open's object handle as its folder (case counts) and the open's
// name (case ignored). ----
// Updates the first save session and the first other session that stand
// for the open: WorkPath (WorkPath, or the open's WorkFilePath when NULL),
// FileSize (the work file's end of file, else the open's FilePosition when
// above 0, else -1), LocalFolder, CheckinCandidate and CloseCount (0 when
// Noticed, else one more). The previous WorkPath goes to PreviousWorkPath
// (optional) while that is empty. The result of the last update:
// STATUS_BUFFER_OVERFLOW, and no change, for a work path of 260 characters
// or more; STATUS_NO_SUCH_FILE when none stands for it or tracking is off.
NTSTATUS PlvEditSessionList_UpdateFromClose(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                            PCWSTR WorkPath, UString* PreviousWorkPath);
// 0 when a session stands for the open, else STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_ExistsForOpen(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
// The first session of the net root with this WorkPath: PLV_STATUS_EDIT_PARTIAL
// when Noticed, else 0 and its Path into Path (optional, empty on entry;
// STATUS_INSUFFICIENT_RESOURCES); STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_GetPathForWorkFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR WorkPath,
                                               UString* Path);
// The first session of the net root with the open's ObjectHandle (case
// ignored) gets CloseCount 0; STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_ResetCloseCount(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
// Modes of the removals and lookups: which kind of session fits.
constexpr ULONG PLV_EDIT_MODE_ANY = 0;
constexpr ULONG PLV_EDIT_MODE_SAVE = 0x1;
constexpr ULONG PLV_EDIT_MODE_OTHER = 0x2;
constexpr ULONG PLV_EDIT_MODE_BOTH = 0x3;      // RemoveByPath: one of each
constexpr ULONG PLV_EDIT_MODE_EITHER = 0x4;    // CopyByPath: any kind
// Frees the first session of the net root with a non-empty ObjectHandle
// equal to Handle (case ignored) of the mode (SAVE or OTHER);
// STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_Remove(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG Mode);

// ---- By net-root name ----
// TRUE when a session of the net root (for a LocalFolder session: of any
// share of its server) has Handle (case counts) as ObjectHandle, or with
// UseParent as ParentHandle. TRUE while tracking is off.
BOOLEAN PlvEditSessionList_FindByName(PlvDeviceState* State, PCUNICODE_STRING NetRootName, BOOLEAN UseParent,
                                      PCUNICODE_STRING Handle);
// Frees the first session of the net root and Path of the mode (ANY, SAVE,
// OTHER); BOTH frees one save session and one other session: 0 when both
// went, PLV_STATUS_EDIT_PARTIAL when one did, else STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_RemoveByPath(PlvDeviceState* State, PCUNICODE_STRING NetRootName, PCUNICODE_STRING Path,
                                         ULONG Mode);
// A copy of the first session of Path that fits the mode (ANY, or any of
// the bits SAVE, OTHER, EITHER) on the net root, or for LocalFolder
// sessions on any share of its server, into *Copy when asked (the caller
// frees it with Pool_Free). STATUS_INSUFFICIENT_RESOURCES; STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_CopyByPath(PlvDeviceState* State, PCUNICODE_STRING NetRootName, PCUNICODE_STRING Path,
                                       ULONG Mode, PlvEditSessionEntry** Copy);
// The InCheckin byte of the first session of Path that fits the mode (ANY,
// SAVE, OTHER) as CopyByPath finds it; 0 when none; TRUE while tracking is off.
BOOLEAN PlvEditSessionList_IsInCheckin(PlvDeviceState* State, PCUNICODE_STRING NetRootName, PCUNICODE_STRING Path,
                                       ULONG Mode);
// The first save session of the net root that the record stands for (by
// handle text, or without object by folder and name) gets CloseCount 0.
NTSTATUS PlvEditSessionList_ResetForRecord(PlvDeviceState* State, PCUNICODE_STRING NetRootName,
                                           const PlvEditRecord* Record);
// User mode's notice that a document was checked in elsewhere: the server
// map, the process (0 any) and the object key (object number | type number
// << 32, HandleType_Lookup) of the report.
struct PlvEditNotice {
    ULONG MapHandle;
    ULONGLONG ProcessId;
    ULONGLONG ObjectKey;
};
// Every session of the map and process whose ObjectHandle has the key gets
// Noticed, leaves InCheckin and counts from 0; STATUS_NO_SUCH_FILE when
// none changed or tracking is off.
NTSTATUS PlvEditSessionList_ApplyNotice(PlvDeviceState* State, const PlvEditNotice* Notice);
// Frees every save session of the process; STATUS_NO_SUCH_FILE when none.
NTSTATUS PlvEditSessionList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId);
// Frees every session (unload, test reset).
void PlvEditSessionList_Clear(PlvDeviceState* State);
// The redirector stops (editrescue.cpp): every session with closes since
// its last check-in that no check-in job runs for, and that nothing else
// noticed, goes; its work file moves into the temporary folder of the map's
// owner as a check-in that cannot upload leaves it, and a failed-check-in
// event (with 0x2000000 when the file was saved there, status
// STATUS_REQUEST_ABORTED) reports it. Takes PlvGlobalLock for each session,
// moves and posts without it.
void PlvEditSessionList_RescuePending(PlvDeviceState* State);

// ---- The console's codes (editlisting.cpp, editcheckin.cpp) ----
// LISTEDITS: the sessions of "\PLV@" ServerName "\Home" (LocalFolder
// sessions of any share of that server) that the caller may act for, from
// the StartIndex-th on, as PlvEditRecord records into Out (zeroed first),
// ended by a zero RecordSize when 4 bytes remain. STATUS_BUFFER_TOO_SMALL
// when not even the first fits; STATUS_INVALID_PARAMETER for a server name
// that does not fit a net-root name. Bytes: what was written.
NTSTATUS PlvEditSessionList_List(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING ServerName,
                                 ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Bytes);

// Reads a record from user mode of Length bytes into a pool copy the caller
// frees: the record's RecordSize must be at least the fixed part and fit
// Length, its texts must end inside their fields and the record.
// STATUS_INVALID_PARAMETER otherwise; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvEditRecord_Capture(PCVOID Record, ULONG Length, PlvEditRecord** Copy);

// The check-in job that CHECKINWORK hands the session to: Record is the
// caller's record with the session's reference in SessionRef, valid for the
// call (the job copies what it keeps). Its status is CHECKINWORK's answer;
// the job ends with PlvEditSessionList_CompleteCheckin.
typedef NTSTATUS (*PLV_EDIT_CHECKIN_START)(PlvDeviceState* State, const PlvEditRecord* Record);
struct PlvEditSessionHookTable {
    PLV_EDIT_CHECKIN_START StartCheckin;
};
// Filled at driver entry; without a job STATUS_NOT_IMPLEMENTED.
extern PlvEditSessionHookTable PlvEditSessionHooks;

// CHECKINWORK: the first session the caller may act for whose Path is the
// record's and whose ObjectHandle (ParentHandle for a record with
// PLV_EDIT_NO_OBJECT) is the record's handle (case counts).
// PLV_STATUS_EDIT_PARTIAL, nothing started, for a Noticed one; otherwise it
// is marked InCheckin, its reference goes into the record and, after the
// lock, the check-in job starts with the record (its status is returned; a
// job that cannot start leaves InCheckin set until completion or notice).
// STATUS_ACCESS_DENIED when only another user's session fits;
// STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_Checkin(PlvDeviceState* State, const PlvCaller* Caller, PlvEditRecord* Record);
// The map the check-in job of Record works through: the session's own map
// handle of the session's owner (a map without owner serves him too), read
// under the lock; STATUS_INVALID_PARAMETER when the session or map is gone.
NTSTATUS PlvEditSessionList_CopyCheckinMap(PlvDeviceState* State, const PlvEditRecord* Record, PlvServerMap* Copy);
// The check-in job's end: the session the record refers to (found by
// reference among the list's nodes, never through it) leaves InCheckin.
// With NewHandle (the job's result): a record with PLV_EDIT_NO_OBJECT makes
// the session stand for the new document (a fresh node with NewHandle as
// ObjectHandle, the texts, map, image, process, kind and owner kept, the
// rest 0, at the head; STATUS_NO_MEMORY keeps the old node), otherwise its
// CloseCount becomes 0; success. Without a result STATUS_NO_SUCH_FILE, as
// when the session is gone.
NTSTATUS PlvEditSessionList_CompleteCheckin(PlvDeviceState* State, const PlvEditRecord* Record,
                                            PCUNICODE_STRING NewHandle);
// LOCKWORK and UNLOCKWORK for Request's user (the caller must be allowed to
// act for it): the first session with the record's Path decides; a record
// without object is refused with STATUS_INVALID_DISPOSITION, else the
// session needs the record's handle (case counts; the search goes on) and
// must belong to the request's user. With PLV_LOCKWORK_APPLY_TO_CACHE and
// the record's PLV_EDIT_LOCKED the session is no check-in candidate any
// more, and the cached entry's lock state follows the record; without it
// STATUS_NOT_IMPLEMENTED. STATUS_ACCESS_DENIED; STATUS_NO_SUCH_FILE.
NTSTATUS PlvEditSessionList_LockWork(PlvDeviceState* State, const PlvCaller* Caller,
                                     const PlvLockWorkRequest* Request, const PlvEditRecord* Record);
