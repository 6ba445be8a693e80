// The work-file records: one PlvWorkFileRecord in the device state's
// WorkFileList per user and file of a server drive that is open with a
// local work file, keyed by the file's name on its net root and the user
// whose store holds the work file. The record outlives a
// single open: it carries the server object the work file belongs to, the
// work-file path, the user whose store holds it, and one open entry per
// open that uses the work file. Set-information, close and the deferred
// workers read it to recognise an editor's save pattern; user mode lists it
// through LISTWORKS, each user his own records only.
//
// Users of one server name share its net root and its FCBs, each with a
// V_NET_ROOT of his own: the routines reach only the records of the
// V_NET_ROOT's user (or of the Owner given), so one user's open never
// learns another's work file nor drops his record.
//
// Every routine takes PlvGlobalLock itself (except where said) and does no
// file or server I/O while holding it. Names and net-root names are
// compared ignoring case, object handles exactly. Copies handed out are
// pool blocks the caller frees with Pool_Free and reads without the lock.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "buffers.h"
#include "devstate.h"
#include "openfile.h"
#include "plvmrxio.h"

struct PlvCaller;

// One open that uses a work file; the same 40 bytes go to LISTWORKS.
struct PlvWorkFileOpenEntry {
    ULONGLONG WorkFileHandle;
    ULONG EntryFlags;       // PLV_WORK_ENTRY_*
    ULONG FileAttributes;
    ULONG DesiredAccess;
    ULONG CreateAction;
    ULONG CreateOptions;
    ULONG Reserved;
    ULONGLONG ProcessId;
};
static_assert(sizeof(PlvWorkFileOpenEntry) == 40);
constexpr ULONG PLV_WORK_ENTRY_UPLOADING = 0x1;

// Flags of a record.
constexpr ULONG PLV_WORK_RENAMED_AWAY = 0x1;        // the object's work file left this name
constexpr ULONG PLV_WORK_IDENTITY_TAKEN = 0x2;      // the file renamed onto the old name took the object
constexpr ULONG PLV_WORK_TOOK_LOCAL_CONTENT = 0x4;  // took over a renamed-away record without object
constexpr ULONG PLV_WORK_CHANGED = 0x10;            // an open with changes was added
constexpr ULONG PLV_WORK_LOCKED = 0x20;             // the object is locked by the user
constexpr ULONG PLV_WORK_DECIDED_NEW = 0x80;        // check-in decision, record made for it
constexpr ULONG PLV_WORK_DECIDED = 0x100;           // check-in decision on an existing record
constexpr ULONG PLV_WORK_SERVER_RENAMED = 0x200;
constexpr ULONG PLV_WORK_DEFERRED_CLOSE = 0x400;    // ParentHandleUtf8 valid
constexpr ULONG PLV_WORK_FOLLOWS_NAME = 0x2000;     // follows CurrentName when its last open closes
// A renamed-away record whose ObjectHandle survives an FCB without one.
constexpr ULONG PLV_WORK_KEEPS_HANDLE = 0x2023;

constexpr ULONG PLV_WORK_NAME_CHARS = 256;
constexpr ULONG PLV_WORK_HANDLE_CHARS = 80;
constexpr ULONG PLV_WORK_PARENT_UTF8_BYTES = 80;
constexpr ULONG PLV_WORK_IMAGE_CHARS = 64;
constexpr ULONG PLV_WORK_PATH_CHARS = 260;
constexpr ULONG PLV_WORK_NET_ROOT_CHARS = 94;
// Net-root names of this many bytes and more are refused.
constexpr ULONG PLV_WORK_NET_ROOT_MAX_BYTES = 186;

// Pool memory, tag PvMs; the fixed part and the Name in one block.
struct PlvWorkFileRecord {
    LIST_ENTRY Link;
    WCHAR FormerName[PLV_WORK_NAME_CHARS];
    WCHAR CurrentName[PLV_WORK_NAME_CHARS];
    WCHAR ObjectHandle[PLV_WORK_HANDLE_CHARS];
    CHAR ParentHandleUtf8[PLV_WORK_PARENT_UTF8_BYTES];
    WCHAR ImageName[PLV_WORK_IMAGE_CHARS];
    ULONGLONG ProcessId;
    ULONG Flags;
    LONGLONG WriteTime;
    LONGLONG EndOfFile;
    PtrVector* Opens;       // of PlvWorkFileOpenEntry, owned; NULL in a copy
    WCHAR WorkFilePath[PLV_WORK_PATH_CHARS];
    WCHAR NetRootName[PLV_WORK_NET_ROOT_CHARS];
    // The user whose store holds the work file.
    SysuserId Owner;
    WCHAR Name[1];          // the file's path on the net root, NUL-terminated
};

// What the lookups hand out: the record's fixed part (Name empty, Opens
// NULL) and the matching open entry when an open was asked for.
struct PlvWorkFileCopy {
    PlvWorkFileRecord Record;
    ULONG OpenCount;        // 0 or 1
    PlvWorkFileOpenEntry Open;
};

// Adds an open entry for Open to the record of Name on the net root of
// SrvOpen's FCB, making the record when missing, owned by SrvOpen's user
// (see workfilelist.cpp for how the object handles of record and FCB are
// reconciled). STATUS_INTERNAL_ERROR for an
// empty name, one ending in '\' or a net-root name that does not fit;
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvWorkFileList_AddForOpen(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                                    PCUNICODE_STRING Name);
// The record of Name; with an open that has a work file, only when one of
// its entries has the open's handle (and process, when both are known),
// else STATUS_NO_SUCH_FILE. Copy is optional.
NTSTATUS PlvWorkFileList_FindForOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                     PCUNICODE_STRING Name, PlvWorkFileCopy** Copy);
// Removes the first entry of Name's record with Handle (-1 any) and
// ProcessId (0 any); a record left without entries, or found without any,
// is freed. STATUS_NO_SUCH_FILE without record or matching entry;
// STATUS_INVALID_PARAMETER for an empty name or one ending in '\'.
NTSTATUS PlvWorkFileList_RemoveOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, ULONGLONG ProcessId, HANDLE Handle,
                                    PCUNICODE_STRING Name);
NTSTATUS PlvWorkFileList_RemoveForOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                       PCUNICODE_STRING Name);
// With PlvGlobalLock held by the caller: the first record of the net root
// and Owner (NULL: of any user) whose ObjectHandle is Handle or whose Name
// is Name (either may be NULL); its Flags. 0 or STATUS_NO_SUCH_FILE.
NTSTATUS PlvWorkFileList_FindByHandleOrName(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const SysuserId* Owner,
                                            PCUNICODE_STRING Handle, PCUNICODE_STRING Name, PULONG Flags);
// 0 when found with a flag of Mask, STATUS_UNSUCCESSFUL when found without,
// STATUS_NO_SUCH_FILE.
NTSTATUS PlvWorkFileList_TestFlags(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                   PCUNICODE_STRING Handle, ULONG Mask);
// The number of opens that use the work file of Name's record; 0 without one.
ULONG PlvWorkFileList_CountOpens(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name);
// Whether an open that uses the work file of Name's record has written it
// (flag 0x10): its path into Path (PLV_WORK_PATH_CHARS characters).
BOOLEAN PlvWorkFileList_WrittenWorkPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                        PWCHAR Path);
// Whether an open of another user than the V_NET_ROOT's, on its net root,
// has written Name's work file of his: nothing of the record is handed out.
BOOLEAN PlvWorkFileList_WrittenByAnother(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name);
// Waits until a record of the net root and Owner with Handle or Name
// exists: up to 100 lookups 100 ms apart, the lock held only for each
// lookup; 0 or STATUS_TIMEOUT.
NTSTATUS PlvWaitForWorkfileCreate(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const SysuserId* Owner,
                                  PCUNICODE_STRING Handle, PCUNICODE_STRING Name);
// Operation bits of PlvWorkFileList_SetFlags, applied in this order to the
// record whose WorkFilePath is the open's.
constexpr ULONG PLV_WORK_SET_CHANGED = 0x1;       // flag 0x10 from the open's ChangeCount
constexpr ULONG PLV_WORK_SET_LOCKED = 0x2;        // flag 0x20 from the open's attributes
constexpr ULONG PLV_WORK_SET_UPLOADING = 0x4;     // the open's entry bit 0 set
constexpr ULONG PLV_WORK_SET_UPLOADED = 0x8;      // cleared (wins over 0x4)
constexpr ULONG PLV_WORK_SET_DECIDED = 0x10;      // flag 0x100 and the open's process
constexpr ULONG PLV_WORK_SET_DECIDED_NEW = 0x20;  // flag 0x80 and the open's process
constexpr ULONG PLV_WORK_SET_HANDLE = 0x40;       // ObjectHandle from the open
NTSTATUS PlvWorkFileList_SetFlags(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                  ULONG Operation);
// The Flags of the record whose WorkFilePath is the open's become Value.
NTSTATUS PlvWorkFileList_SetFlagsByWorkPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot,
                                            const PlvFobxExtension* Open, ULONG Value);
// The disk step of a work-file rename or move is done: the record of the
// net root and user whose WorkFilePath is OldPath and that has an entry with
// OldHandle (and the open's process when both are known) takes NewPath and
// the operation's changes (workfile.h PLV_WORK_RENAME_*; REOPEN: the entry
// takes the open's new handle); without one, a new record of Name holding
// NewPath and one entry for the open is made. Copy is optional.
NTSTATUS PlvWorkFileList_MoveWorkPath(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                                      PCUNICODE_STRING Name, PCWSTR OldPath, HANDLE OldHandle, PCWSTR NewPath,
                                      PCUNICODE_STRING NewName, ULONG Operation, BOOLEAN MakeWhenMissing,
                                      PlvWorkFileCopy** Copy);
// ---- Renames and the create's questions (workfilerename.cpp, workfilequery.cpp) ----
// As FindForOpen, for the first record below FolderPath (ending in '\')
// whose FormerName is FormerName.
NTSTATUS PlvWorkFileList_FindByPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                    PCUNICODE_STRING FolderPath, PCUNICODE_STRING FormerName, PlvWorkFileCopy** Copy);
// When a record below FolderPath (no trailing '\') has FormerName, removes
// any open of FolderPath "\" NewName; else STATUS_NO_SUCH_FILE.
NTSTATUS PlvWorkFileList_RemoveRenamedOpen(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING FolderPath,
                                           PCUNICODE_STRING FormerName, PCUNICODE_STRING NewName);
// The create's check of a name whose object was renamed away by a save:
// TRUE when a record of the name's folder formerly had the name, carries
// Handle and its work file under CurrentName is still there; a record whose
// work file is gone loses its stale open and the answer is FALSE.
BOOLEAN PlvWorkFileList_CheckRenamedAway(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                         PCUNICODE_STRING Handle);
// Operation bits of PlvWorkFileList_Rename.
constexpr ULONG PLV_WORK_UPDATE_FLAGS = 0x1;         // Flags (and ParentHandleUtf8 with flag 0x400)
constexpr ULONG PLV_WORK_UPDATE_MOVE = 0x4;          // Name := its folder and the image's CurrentName
constexpr ULONG PLV_WORK_UPDATE_FORMER = 0x10;
constexpr ULONG PLV_WORK_UPDATE_CURRENT = 0x20;
constexpr ULONG PLV_WORK_UPDATE_HANDLE = 0x40;       // when the image has one
constexpr ULONG PLV_WORK_UPDATE_DROP_OPENS = 0x100;  // no entries, no work path
// Updates the record of Name, or without a name the one with the image's
// WorkFilePath, or without that the one whose ObjectHandle, FormerName,
// CurrentName and NetRootName are the image's. 0 when found and changed,
// else STATUS_NO_SUCH_FILE; STATUS_INTERNAL_ERROR for a move of a name
// without folder; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvWorkFileList_Rename(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                const PlvWorkFileRecord* Image, ULONG Operation);
// The open is added to Name's record, which then stands for NewName with
// the flags Value.
NTSTATUS PlvWorkFileList_RenameLocal(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, PlvFobxExtension* Open,
                                     PCUNICODE_STRING Name, PCUNICODE_STRING NewName, ULONG Value);
// An editor's save: the old open's entry (when it had a work file) gives
// way to the open's, and Name's record stands for NewName, formerly the old
// open's name, with the flags Value.
NTSTATUS PlvWorkFileList_SmartSaveRename(PlvDeviceState* State, PMRX_SRV_OPEN SrvOpen, const PlvFobxExtension* OldOpen,
                                         PlvFobxExtension* Open, PCUNICODE_STRING Name, PCUNICODE_STRING NewName,
                                         ULONG Value);
// Removes and frees the first record of the net root and Owner with ObjectHandle
// Handle, a flag of Mask and (ProcessId not 0) that process; its
// ParentHandleUtf8 into ParentUtf8 (optional, empty on entry) first.
// STATUS_INVALID_PARAMETER for an empty handle.
NTSTATUS PlvWorkFileList_FindByName(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const SysuserId* Owner,
                                    ULONGLONG ProcessId, PCUNICODE_STRING Handle, ULONG Mask, AString* ParentUtf8);
// Set-information that sets only the last-write time: when the record by
// the open's work path still has WriteTime and the open's end of file (and,
// with mode bit 0x8, an entry of the open), the changed flag is cleared.
// STATUS_INVALID_PARAMETER when it does not qualify.
constexpr ULONG PLV_WORK_SKIP_LOCK_NEEDS_ENTRY = 0x8;
NTSTATUS PlvWorkFileList_SetSkipLock(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvFobxExtension* Open,
                                     const LARGE_INTEGER* LastWriteTime, ULONG Mode);
// Removes the process's open of the file a work path stands for: the path's
// last component must be "[" ParentHandle "]" and a name, which is looked
// for in FolderPath. STATUS_INVALID_PARAMETER otherwise.
NTSTATUS PlvWorkFileList_RemoveForWorkPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, ULONGLONG ProcessId,
                                           PCUNICODE_STRING ParentHandle, PCUNICODE_STRING WorkFilePath,
                                           PCUNICODE_STRING FolderPath);
// What the create learns of Name's record: its ObjectHandle (Handle, when
// given, is zeroed first; at least PLV_WORK_HANDLE_CHARS characters) and,
// when asked, its work file's information (NumberOfLinks 1, the allocation
// rule). STATUS_NO_SUCH_FILE without record or readable work file,
// STATUS_INTERNAL_ERROR for information of a record without entries.
NTSTATUS PlvWorkFile_QueryForCreate(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                    FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard,
                                    PWCHAR Handle);
// Name's record was handed to the deferred-close worker (flag 0x400): its
// ObjectHandle into Handle (empty on entry).
BOOLEAN PlvWorkFileList_GetDeferredHandle(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                          UString* Handle);
// The same, and its ObjectHandle is Handle exactly.
BOOLEAN PlvWorkFileList_IsDeferredHandle(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                         PCUNICODE_STRING Handle);

// Frees every record (unload, test reset).
void PlvWorkFileList_Clear(PlvDeviceState* State);

// LISTWORKS: the open entries of the records of "\PLV@" ServerName "\Home"
// that the caller may act for, then one entry (Flags 0x400) per work path
// that only the caller's edit sessions of that share keep (editsession.h),
// from the StartIndex-th on, written as PlvListWorksEntry records into Out
// and ended by a zero EntryLength when 4 bytes remain. STATUS_BUFFER_TOO_SMALL when not even the first fits;
// STATUS_INVALID_PARAMETER for a server name that does not fit a net-root
// name. Bytes: what was written.
NTSTATUS PlvWorkFileList_List(PlvDeviceState* State, const PlvCaller* Caller, PCUNICODE_STRING ServerName,
                              ULONG StartIndex, PVOID Out, ULONG OutLength, PULONG Bytes);
