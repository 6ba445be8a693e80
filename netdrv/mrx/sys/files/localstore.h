// The two local-folder shares of a map, "Offline Files" (net-root kind 4)
// and "Submission Boxes" (kind 3), and the work files of kinds 1 and 2,
// served from the disk (folder layout: users/localpaths.h): finding a local
// file, building its directory entry, and listing a local folder into such
// entries.
//
// Offline files: a top-level item is named "[" object handle "@" parent
// handle "]" name (at least 17 characters, both handles of the form
// letters, hyphen, digits, a name after the last ']'); below a top-level
// folder names are plain. A share path of depth 0 (PathDepth: the non-empty
// components in front of the last) names a top-level item by its name
// alone; deeper paths name the top-level folder by their first component
// and the rest lies below it.
//
// Entries of local files (PlvDirEntry, pool blocks the caller frees) carry
// the file's four times, attributes, end of file and the allocation of one
// 4096-byte unit more than the whole units; ObjectHandle, ParentHandles,
// LongName and ShortName as each routine says, the Title empty; Size = 176 +
// the byte lengths of ObjectHandle, ParentHandles and LongName.
//
// Share paths and names come from the request and are refused (and no file
// is opened) unless every component stays inside the share's folder. Local
// paths are owned strings, empty on entry, that the caller frees; on
// failure they are left empty.
//
// No lock of its own and no state; the caller's thread at PASSIVE_LEVEL
// with no lock held. Lookups open the offline folder without sharing while
// they read it, so a concurrent lookup fails with the sharing status; a
// listing shares its folder, which the drive's open of it holds.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "direntry.h"
#include "sysuser.h"

struct PtrVector;

// Offline top-level names are at least this long: "[A-1@B-2]x" and more.
constexpr ULONG PLV_OFFLINE_BRACKET_MIN_CHARS = 17;
// A listed folder's kept handle has fewer characters than this.
constexpr ULONG PLV_LOCAL_FOLDER_HANDLE_CHARS = 80;
// A listing reads at most this many 4096-byte batches.
constexpr ULONG PLV_LOCAL_LIST_MAX_CALLS = 4132;
constexpr ULONG PLV_LOCAL_LIST_BUFFER = 4096;
constexpr ULONG PLV_LOCAL_LOOKUP_BUFFER = 2048;

// The parts of an offline top-level name; views into the name.
struct PlvBracketName {
    UNICODE_STRING ObjectHandle;
    UNICODE_STRING ParentHandle;
    UNICODE_STRING Name;  // behind the last ']'
};
// TRUE when the name has the bracketed form; otherwise Parts holds the
// whole name and empty handles.
BOOLEAN PlvLocalStore_ParseBracketName(PCUNICODE_STRING FileName, PlvBracketName* Parts);

// A new entry of the four strings (NULL or empty: stored empty), zeroed
// otherwise. STATUS_INVALID_PARAMETER for a ShortName above 12 characters or
// texts that do not fit a record; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvLocalStore_NewEntry(PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandles,
                                PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName, PlvDirEntry** Entry);

// The offline-files path of "[" ObjectHandle "@" ParentHandle "]" and the
// last component of NameSource. FALSE for unsafe handles or names.
BOOLEAN PlvLocalStore_BuildOfflineName(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User,
                                       PCUNICODE_STRING NameSource,
                                       PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandle, UString* Path);

// The top-level offline item whose name after the bracket is the last
// component of Name: its entry when asked (handles from the bracket,
// LongName the name, ShortName the file system's 8.3 name) and its local
// path. STATUS_INVALID_PARAMETER without an offline folder of the map;
// STATUS_OBJECT_NAME_INVALID for an unsafe name; every file-system failure
// and a found name that does not parse give STATUS_OBJECT_NAME_NOT_FOUND,
// which with TolerateMissing becomes success with no entry and the local
// path of the asked name in the offline folder.
NTSTATUS PlvLocalStore_FindOfflineItem(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                       BOOLEAN TolerateMissing, PlvDirEntry** Entry, UString* LocalPath);
// The entry of a local file below a top-level offline folder: ObjectHandle
// empty, ParentHandles the folder's handle, LongName the share path without
// its leading backslash. The open's or query's status.
NTSTATUS PlvLocalStore_QueryEntryBelowOffline(PCUNICODE_STRING Path, LONG Depth, PCUNICODE_STRING LocalPath,
                                              PCUNICODE_STRING ParentHandle, PlvDirEntry** Entry);
// The entry and local path of an offline share path: depth 0 or less the
// top-level lookup; deeper, the top-level folder of the first component and
// the rest below it (with TolerateMissing a missing file below a found
// folder gives a names-only entry, a missing folder only the local path
// and no entry).
NTSTATUS PlvLocalStore_BuildEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                  BOOLEAN TolerateMissing, PlvDirEntry** Entry, UString* LocalPath);
// The entry of a plain local file: no handles, LongName the last component
// (depth 0) or the share path without its leading backslash.
NTSTATUS PlvLocalStore_QueryPlainFile(PCUNICODE_STRING Path, PCUNICODE_STRING LocalPath, LONG Depth,
                                      PlvDirEntry** Entry);
// The plain entry of the share path in the storage folder of the net root's
// kind; LocalPath optional. STATUS_OBJECT_NAME_INVALID without net root or
// path, or for an unsafe path; STATUS_INVALID_PARAMETER without a storage
// folder.
NTSTATUS PlvLocalStore_GetEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                PlvDirEntry** Entry, UString* LocalPath);
// An open of an offline share path: BuildEntry; when that finds nothing at
// depth 1 or more, the plain file below the top-level folder of the first
// component (not found when it is missing there); without such a folder a
// plain path in the offline folder.
NTSTATUS PlvLocalStore_LookupOffline(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                     BOOLEAN TolerateMissing, PlvDirEntry** Entry, UString* LocalPath);
// The local path of a file about to be created: below an existing top-level
// offline folder for its first component (kind 4, depth 1 or more), else in
// the storage folder of the kind (the last component only at depth 0).
// STATUS_OBJECT_PATH_NOT_FOUND for a stream name (':' in the last
// component); STATUS_OBJECT_NAME_INVALID for an unsafe path;
// STATUS_INSUFFICIENT_RESOURCES when no path can be built.
NTSTATUS PlvLocalStore_BuildNewFilePath(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path,
                                        LONG Depth, UString* LocalPath);
// The entry of the folder that holds the share path (for ".."): times and
// attributes only, LongName that folder's last component.
NTSTATUS PlvLocalStore_QueryFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                                 PlvDirEntry** Entry);
// A new vector of the entries of a local folder in the order the file
// system lists them, as the net root's kind names them (see localstorelist.cpp).
// Depth below 0: the storage folder of the kind with FolderPath (the share's
// top level); 0 or more: the folder FolderPath names. Pattern filters the
// names; Prune first drops the request's work-file entry records. The first
// failing read's status, the vector freed; STATUS_INVALID_PARAMETER without
// a folder.
NTSTATUS PlvLocalStore_ListFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING FolderPath,
                                  LONG Depth, PCUNICODE_STRING Pattern, BOOLEAN Prune, PtrVector** Entries);
