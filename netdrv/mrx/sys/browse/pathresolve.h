// Path resolution: a drive path becomes the directory entry of the object
// it names, one component at a time, each looked up below the handle of the
// folder resolved so far (empty for the drive root). One step finds a name,
// in this order, among the pseudo folders of the drive root, the folder and
// file maps of the more-places folder, the web check-outs, the directory
// cache, the not-found cache, a single-name server query and last a listing
// of the folder from the server (which also warms the cache).
//
// Entries handed out are pool copies the caller frees with Pool_Free;
// handle texts are owned strings, empty on entry, that the caller frees.
// Steps run on the caller's thread at PASSIVE_LEVEL with no lock held; the
// caches are reached through their own locked operations and no lock is
// held across a server request.
//
// While a step runs on an FCB whose extension no open has filled yet, the
// extension carries the folder's handle (PLV_NTC_FCB_RESOLVING), so that
// the lower layers see the folder the name is looked up in. The scratch is
// written without a lock: such an FCB is not shared yet.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "direntry.h"

// The mask of every component in front of the last: folders only.
constexpr ULONG PLV_RESOLVE_FOLDERS = FILE_ATTRIBUTE_DIRECTORY;
// As a mask, PLV_ATTRIBUTE_WEB_CHECKOUTS sends the step to the document
// inside a check-out folder, the folder text naming that check-out.

// The entry of the last component of Path (components separated by '\').
// The walk starts at the drive root, on a folder-map share (net-root kind
// 2) at the map's home path (its failure is returned). Below the web
// check-outs folder the check-out folder is addressed by its name. When the
// document inside a check-out folder is not found there and Alternative is
// given, it is looked up once more in the folder Alternative names.
// STATUS_INVALID_PARAMETER for an empty path or one ending in '\'; the
// first failing step's status; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvResolveContextPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCWSTR Alternative,
                               PlvDirEntry** Entry);
// The entry of the last component of Path below the folder Start (a
// leading '\' is skipped). A component found in the web check-outs carries
// PLV_ATTRIBUTE_WEB_CHECKOUTS, which the next step takes as its mask.
// STATUS_INVALID_PARAMETER for an empty last component; the first failing
// step's status.
NTSTATUS PlvResolveRelativePath(PRX_CONTEXT RxContext, PCWSTR Start, PCUNICODE_STRING Path, PlvDirEntry** Entry);
// The ObjectHandle of the object Path names, into Handle (empty on entry).
NTSTATUS PlvResolvePathForRename(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, UString* Handle);

// One step below Folder (NULL: the root) with the server allowed and the
// cache used unless DirectoryCacheLevel is 0. Handle and Entry optional.
NTSTATUS PlvResolvePathEx(PRX_CONTEXT RxContext, PCSTR Folder, PCUNICODE_STRING Name, ULONG AttributeMask,
                          AString* Handle, PlvDirEntry** Entry);
// The same for a wide folder text.
NTSTATUS PlvResolvePathString(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Name, ULONG AttributeMask,
                              PlvDirEntry** Entry);
// One step: Name in Folder (NULL or empty: the root). A non-zero
// AttributeMask must share a bit with the found entry's attributes. With
// UseCache the directory cache answers a hit and the not-found cache a
// known miss; a miss in a folder whose own entry the cache has lost is
// STATUS_OBJECT_NAME_NOT_FOUND without asking the server (and logged).
// With ServerAllowed a single-name query follows, and a listing of the
// folder for 8.3 names, for servers that answer no single queries and after
// an unexpected network error. Handle (the found object's handle) and Entry
// optional. STATUS_OBJECT_NAME_NOT_FOUND; the server's failures otherwise
// unchanged; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvResolvePath(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Name, BOOLEAN ServerAllowed,
                        BOOLEAN UseCache, ULONG AttributeMask, AString* Handle, PlvDirEntry** Entry);
// A place of the more-places folder: the folder map, else the file map, of
// the session's server map that Name stands for; Entry from the server
// (which, with UpdateCache, also replaces the cached entry). Handle and
// Entry optional. The failures of the map lookup or the server query.
NTSTATUS PlvResolveMappedName(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, AString* Handle, BOOLEAN UpdateCache,
                              PlvDirEntry** Entry);

// The resolution scratch of the request's FCB extension: TRUE when Folder
// (fewer than PLV_OPEN_HANDLE_CHARS characters) was written, FALSE without
// an extension or for one an open has filled. Clear answers TRUE when it
// removed a scratch.
BOOLEAN PlvFcbExtension_SetResolveParent(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder);
BOOLEAN PlvFcbExtension_ClearResolveParent(PRX_CONTEXT RxContext);
