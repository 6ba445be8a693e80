// Work files: the local copy of one server file that an open reads and
// writes and that close uploads. Here they are named, created, opened,
// renamed, moved aside and deleted; every operation keeps the open's
// WorkFileHandle, WorkFileInvalid and WorkFilePath and the work-file record
// (workfilelist.h) in step with the disk.
//
// A work file lies in the WorkFiles folder of the user of the open's
// V_NET_ROOT (users/localpaths.h), in the map's folder, named "[" ParentHandle "]" and
// the file's last name component, so that two files of one name in two
// folders get two work files. ParentHandle and name come from the server and
// the request: a handle that is not of the handle form or a name that could
// leave the folder gives no path. Folders and files are created under the
// requesting thread's token, so that on a user's request they belong to that
// user and only the user (and the system) can read them.
//
// PASSIVE_LEVEL, caller's thread; no lock is held by the caller. Disk work
// runs without PlvGlobalLock; record updates take it themselves. The FCB's
// sizes are set with the FCB held by RDBSS for the request.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "openfile.h"
#include "plvmrxio.h"

struct PlvMapSession;
struct PlvWorkFileCopy;
struct PlvEditSessionEntry;

// The work file of the last component of Name beside the others of
// ParentHandle's folder; the map's folder is created when missing (a
// failure writes the FLDCREATE event and the path is built all the same).
// FALSE without a user folder or for an unsafe handle or name.
BOOLEAN PlvBuildWorkFilePath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING ParentHandle,
                             PCUNICODE_STRING Name, UString* Path);

// The one create of a work file at Path: the handle goes to the open's
// WorkFileHandle (NULL on failure), WorkFileInvalid is cleared. Attributes
// without HIDDEN, SYSTEM or TEMPORARY become NORMAL; the EA access bits and
// the tree-connection, by-id, backup and reparse options are dropped.
NTSTATUS PlvWorkFile_Create(PCUNICODE_STRING Path, PlvFobxExtension* Open, ACCESS_MASK DesiredAccess,
                            ULONG Disposition, ULONG CreateOptions, ULONG ShareAccess, ULONG FileAttributes,
                            PLARGE_INTEGER AllocationSize);

// With TroubleshootOptions bit 0x100000, the five create values with the
// names of their bits, one line each, into Text (empty on entry; the caller
// frees it); FALSE when the bit is off or memory is short.
constexpr ULONG PLV_TROUBLESHOOT_DUMP_CREATE = 0x100000;
BOOLEAN PlvDumpCreateParameters(ULONG Disposition, ULONG CreateOptions, ACCESS_MASK DesiredAccess, ULONG ShareAccess,
                                ULONG FileAttributes, AString* Text);

// Builds the path of Name's last component into the open's WorkFilePath and
// creates; a work file refused for being read-only is made writable and the
// create repeated once. STATUS_INVALID_DEVICE_STATE above PASSIVE_LEVEL,
// STATUS_INVALID_PARAMETER for an empty last component,
// STATUS_OBJECT_NAME_NOT_FOUND when no path can be built; on failure
// WorkFilePath is empty again.
NTSTATUS PlvWorkFile_OpenEx(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PlvFobxExtension* Open,
                            ACCESS_MASK DesiredAccess, ULONG Disposition, ULONG CreateOptions, ULONG ShareAccess,
                            ULONG FileAttributes, PLARGE_INTEGER AllocationSize);
// Read and write, overwrite or create; the sharing and options of Params
// when they share writing, else none; only their HIDDEN and TEMPORARY
// attributes. Params may be NULL.
NTSTATUS PlvWorkFile_Open(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PlvFobxExtension* Open,
                          const NT_CREATE_PARAMETERS* Params);
// The create's own values, an open-if as an open and an overwrite-if as an
// overwrite; a refused supersede or overwrite deletes the work file and
// opens it afresh.
NTSTATUS PlvWorkFile_OpenOrCreate(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name,
                                  const NT_CREATE_PARAMETERS* Params, PlvFobxExtension* Open);
// Read and write, overwrite or create the work file of NewName, unshared.
NTSTATUS PlvWorkFile_OpenForAttributes(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING NewName,
                                       PlvFobxExtension* Open);
NTSTATUS PlvWorkFile_DeleteByName(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name);
// Nothing without a WorkFilePath. Closes the open's work file (once: the
// handle is closed only while WorkFileInvalid was clear) and sets
// WorkFileInvalid; deletes it with Delete. WorkFileHandle keeps its value.
NTSTATUS PlvWorkFile_Delete(PlvFobxExtension* Open, BOOLEAN Delete);

// ---- Uploads (workfileupload.cpp) ----
// The uploader's open of the open's existing work file; recorded for the
// request's name on success.
NTSTATUS PlvWorkFile_OpenForUpload(PlvDeviceState* State, PRX_CONTEXT RxContext, ACCESS_MASK DesiredAccess,
                                   ULONG CreateOptions, ULONG ShareAccess, PlvFobxExtension* Open);
// The work file a streamed upload ends with: created (or, when that fails,
// overwritten) for all access, shared for reading, temporary; recorded on
// success. STATUS_ACCESS_DENIED and STATUS_SHARING_VIOLATION are passed on,
// any other failure is STATUS_INTERNAL_ERROR.
NTSTATUS PlvWorkFile_PrepareForUpload(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open);
// Saves a work file that could not be uploaded into the user's temporary
// folder of the map, below a folder named FolderName, as the file's name
// (NameUtf8, else NameWide); moved, or copied when the move fails (the
// copy's status). STATUS_INVALID_PARAMETER without a name, folder name or
// path; STATUS_UNSUCCESSFUL when no folder path can be built (also for an
// unsafe folder name), STATUS_OBJECT_NAME_INVALID for an unsafe name,
// STATUS_INSUFFICIENT_RESOURCES when the folder cannot be made.
NTSTATUS PlvWorkFile_MoveToUserFolder(PlvDeviceState* State, const PlvMapSession* Session, const SysuserId* Key,
                                      PCUNICODE_STRING FolderName, PCSTR NameUtf8, PCUNICODE_STRING NameWide,
                                      PCWSTR WorkFilePath);
// The same for the request's map and the user of its server call.
NTSTATUS PlvWorkFile_SaveLocalCopy(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle,
                                   PCSTR NameUtf8, PCUNICODE_STRING NameWide, PCWSTR WorkFilePath);
// The open's work file under the FCB's parent handle and the open's name.
NTSTATUS PlvWorkFile_SaveLocalCopyForOpen(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                          const PlvFcbExtension* FcbExt, const PlvFobxExtension* Open);
// A deferred close that cannot upload: the edit session's work file (a
// copy of the session, editsession.h) goes to the map owner's folder of the
// session's ParentHandle (its ObjectHandle without one) as its Name.
// STATUS_INVALID_PARAMETER when the map session has no server map.
NTSTATUS PlvDeferredClose_MoveWorkFile(PlvDeviceState* State, const PlvMapSession* Session,
                                       const PlvEditSessionEntry* Edit);

// ---- Changes not yet checked in (workfilepending.cpp) ----
// A work file whose changes a program closed or flushed and that the server
// does not hold yet carries the named stream PLV_PENDING_STREAM with this
// record; it follows the work file's renames and goes with its deletion.
// The driver that wrote it is known by its StartTime: a mark of another
// start is content that start left behind when it died, which the next
// connection of the map saves into the temporary folder and reports.
constexpr WCHAR PLV_PENDING_STREAM[] = u":PlvPending";
constexpr ULONG PLV_PENDING_PATH_CHARS = 1024;
struct PlvPendingMark {
    ULONG Size;               // sizeof(PlvPendingMark)
    ULONG Reserved;
    LONGLONG DriverStart;     // StartTime of the driver that wrote it
    WCHAR ObjectHandle[PLV_OPEN_HANDLE_CHARS];  // the document; empty for new content
    WCHAR ParentHandle[PLV_OPEN_HANDLE_CHARS];  // its folder
    WCHAR Path[PLV_PENDING_PATH_CHARS];         // the request's path, NUL-terminated
};
static_assert(sizeof(PlvPendingMark) == 16 + 2 * 2 * PLV_OPEN_HANDLE_CHARS + 2 * PLV_PENDING_PATH_CHARS);
static_assert(offsetof(PlvPendingMark, DriverStart) == 8 && offsetof(PlvPendingMark, ObjectHandle) == 16);
// Marks the open's work file (the request's FCB and name); nothing without
// a work-file path. STATUS_NAME_TOO_LONG for a path the record cannot hold,
// else the status of the write.
NTSTATUS PlvWorkFile_MarkPending(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
// Whether the work file carries a mark: it holds changes the server does
// not hold yet, which no fetch of the server's version may replace.
BOOLEAN PlvWorkFile_IsPending(PCWSTR WorkFilePath);
// The content reached the server, or the work file is left to no check-in:
// the mark goes. Nothing for an empty path.
VOID PlvWorkFile_ClearPending(PCWSTR WorkFilePath);
// Every work file of the net root's map folder that a driver of another
// start marked goes into the map owner's temporary folder, below its
// ParentHandle, and its failed check-in is posted with the rescue bit, as a
// stop with check-ins pending does; a mark that is not a whole record is
// removed. Called when a net root of the map connects.
VOID PlvWorkFile_RescueLeftPending(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot);
// The failed check-in event of Name in the share's Folder whose work file
// was saved (Saved) or left where it was: of ObjectHandle, of ParentHandle
// for new content (an empty ObjectHandle).
VOID PlvWorkFile_PostRescue(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING ObjectHandle,
                            PCUNICODE_STRING ParentHandle, PCUNICODE_STRING Folder, PCUNICODE_STRING Name,
                            BOOLEAN Saved);

// ---- Moving (workfilemove.cpp) ----
// Operation bits of PlvWorkFile_Rename.
constexpr ULONG PLV_WORK_RENAME_REOPEN = 0x1;
constexpr ULONG PLV_WORK_RENAME_SMART_SAVE = 0x2;  // record: flag 0x2000, FormerName the open's name
constexpr ULONG PLV_WORK_RENAME_RECORD_NAME = 0x4; // record: CurrentName the new name
// Renames the open's work file to the one of NewName (replacing one that is
// there) and moves its record along, making one for the request's name when
// the open has none;
// Copy, optional, receives a copy of the record as the list's lookups give
// it (the caller frees it). STATUS_INSUFFICIENT_RESOURCES without a path,
// STATUS_UNSUCCESSFUL when the disk refuses (the handle stays closed and
// WorkFileInvalid set, nothing else changes).
NTSTATUS PlvWorkFile_Rename(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                            PCUNICODE_STRING NewName, ULONG Operation, PlvWorkFileCopy** Copy);
// Moves the work file into the ".TMP" folder beside it (a delete-pending
// open's content is kept, never deleted), optionally reopening it.
// STATUS_INTERNAL_ERROR when the folder cannot be made, STATUS_UNSUCCESSFUL
// when the move fails.
NTSTATUS PlvWorkFile_MoveToTmpFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                     BOOLEAN Reopen);
// Closes and opens the work file again (with Params, or as an open of the
// existing file with the open's access and sharing, so that the program's
// other opens of the file still reach it): refreshes the open's EndOfFile and
// AllocationSize, with RestoreTimes writes the open's times back first
// (the server's write time when known), and moves the open's record entry
// to the new handle. STATUS_INVALID_PARAMETER without an open work file.
NTSTATUS PlvWorkFile_Reopen(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                            const NT_CREATE_PARAMETERS* Params, PCUNICODE_STRING Name, BOOLEAN RestoreTimes);
// The read path's reopen of the request's name, times left alone.
NTSTATUS PlvWorkFile_ReopenForRead(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open,
                                   const NT_CREATE_PARAMETERS* Params);
