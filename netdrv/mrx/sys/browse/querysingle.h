// Whether a name in a folder may be asked of the server by itself (one
// child query) rather than found in a listing of the folder. Older servers
// answer no single-name queries; the pseudo folders and Internet shortcuts
// exist only in the driver's listings. The caller's thread; no lock.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// The first server version that answers single-name queries.
constexpr ULONG PLV_SINGLE_QUERY_SERVER_VERSION = 24656;

// FALSE with PLV_ADMIN_NO_SINGLE_QUERIES; for a known server version below
// PLV_SINGLE_QUERY_SERVER_VERSION; from that version on for the request's
// FCB "Collection-2" or "Collection-3" and for a Template ending in ".url"
// (case ignored). TRUE otherwise, also while the version is not known.
BOOLEAN PlvQuerySingle_ServerAllowed(PRX_CONTEXT RxContext, PCUNICODE_STRING Template);

// ---- Single-name sources of query directory ----
// Each writes at most one record at Buffer (NextEntryOffset 0, FileIndex 0)
// through PlvCopyDirInfo, lowers *Remaining by it and sets the open's
// QueryIndex to 0 when it answers, so that a later continuation of the open
// ends at once. Records of the cache and the server keep a read-only bit
// from an application class that edits in place only for a document the
// logged-in user has locked.

// The pseudo folder Which (PlvSpecialEntry_FurtherPlaces or
// PlvSpecialEntry_WebCheckouts) when Template is its long name, case
// ignored. STATUS_INVALID_PARAMETER below the drive root;
// STATUS_INTERNAL_ERROR for another slot or a missing record;
// STATUS_OBJECT_NAME_NOT_FOUND; STATUS_NO_SUCH_FILE while the web
// check-outs folder is off.
NTSTATUS PlvQuerySingle_PseudoFolder(PRX_CONTEXT RxContext, ULONG Which, PCUNICODE_STRING Template,
                                     FILE_INFORMATION_CLASS Class, PVOID Buffer, PLONG Remaining);
// Template among the cached children of the request's folder; *Stamp gets
// the cached entry's CacheStamp. The lookup's failures.
NTSTATUS PlvQuerySingle_Cache(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, FILE_INFORMATION_CLASS Class,
                              PVOID Buffer, PLONG Remaining, PLONGLONG Stamp);
// Template asked of the server, which also renews its cached entry; a name
// the server does not know leaves the folder's cached children.
// STATUS_NOT_IMPLEMENTED for a template with wildcards and after an
// unexpected network error (the listing answers instead); the server's
// failures otherwise.
NTSTATUS PlvQuerySingle_Server(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, FILE_INFORMATION_CLASS Class,
                               PVOID Buffer, PLONG Remaining);
// The user's work file of the folder's path and Template (through the files
// layer's slot of querylisting.h). STATUS_NO_SUCH_FILE when the path cannot
// be built; the lookup's failures.
NTSTATUS PlvQuerySingle_WorkFile(PRX_CONTEXT RxContext, PCUNICODE_STRING Template, FILE_INFORMATION_CLASS Class,
                                 PVOID Buffer, PLONG Remaining);
