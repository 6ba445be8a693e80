// The listing engines of query directory: each builds the open's snapshot
// (querysnapshot.h) at its first query and hands out one record of it per
// call. The remote engine serves server drives (the directory cache or the
// server, the pseudo folders, the maps); the local engine serves the
// offline-files and submission-boxes drives from their local folders.
//
// The engines run on the caller's thread under RDBSS's serialisation of the
// FOBX: the snapshot and QueryIndex belong to the open and take no lock.
// The sources lock their own lists and hand back private copies; no lock is
// held while a snapshot is built or a server is asked.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct PlvDeviceState;
struct PlvDirEntry;
struct PtrVector;
struct PlvServerMap;

// User flags read here.
constexpr ULONG PLV_USER_CASE_SENSITIVE_NAMES = 0x80;
constexpr ULONG PLV_USER_HIDE_MORE_PLACES = 0x200;
constexpr ULONG PLV_USER_NO_HIDDEN_WORK_FILES = 0x400000;

// What query directory takes from the files layer above it; driver entry
// fills the slots. An empty slot answers STATUS_NOT_IMPLEMENTED (an empty
// local listing, ".." without times, no work-file answer).
struct PlvQueryListingServices {
    // The entries of the local folder of a share path (localstore.h).
    NTSTATUS (*ListLocalFolder)(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING FolderPath,
                                LONG Depth, PCUNICODE_STRING Pattern, BOOLEAN Prune, PtrVector** Entries);
    // The entry of the local folder that holds a share path.
    NTSTATUS (*QueryLocalFile)(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path, LONG Depth,
                               PlvDirEntry** Entry);
    // The information of the user's work file of a drive path (workfilelist.h).
    NTSTATUS (*QueryWorkFile)(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                              FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard, PWCHAR Handle);
};
extern PlvQueryListingServices PlvQueryListingHooks;

// One query of the listing engines; In the request's view, Out what the call
// hands back.
struct PlvListingQuery {
    LONG FileIndex;
    BOOLEAN IndexSpecified;
    BOOLEAN RestartScan;
    BOOLEAN InitialQuery;
    PCUNICODE_STRING FolderPath;  // the open's path; empty at the drive root
    PCUNICODE_STRING Template;    // the search expression; may be empty
    PVOID Record;                 // where the record goes
    ULONG RecordLength;           // out: the bytes it took
    PLONG Remaining;              // in/out: lowered by RecordLength
    LONG ResumeIndex;             // out: the record's Index + 1
};

// One record per successful call. Without InitialQuery: STATUS_NO_MORE_FILES
// when the open answered a single name (NotStarted), an initial query when
// it has no snapshot. Net-root kinds 3 and 4 go to the local engine, all
// others to the remote one.
NTSTATUS PlvQueryDirectoryDispatch(PRX_CONTEXT RxContext, PlvListingQuery* Query);
// The initial query builds the snapshot: the dots, the entries that match
// the template, in listing order; a new snapshot replaces the open's.
// STATUS_NO_MORE_FILES past the last record; STATUS_INSUFFICIENT_RESOURCES
// when the record does not fit *Remaining (QueryIndex unchanged, so the next
// continuation returns it) or memory is short; source failures mapped to
// STATUS_LINK_FAILED, STATUS_UNEXPECTED_NETWORK_ERROR or
// STATUS_INVALID_NETWORK_RESPONSE, with the map session's NetworkStatusFlags
// and Time updated; STATUS_INTERNAL_ERROR for a continuation without
// snapshot.
NTSTATUS PlvQueryDirectoryRemote(PRX_CONTEXT RxContext, PlvListingQuery* Query);
// The same from the local folder; a failing listing leaves the dots only.
NTSTATUS PlvQueryDirectoryLocal(PRX_CONTEXT RxContext, PlvListingQuery* Query);

// The open holds a snapshot.
BOOLEAN PlvQueryDirectory_HasSnapshot(PRX_CONTEXT RxContext);
// No snapshot and QueryIndex 0: a single-name answer ended the listing.
BOOLEAN PlvQueryDirectory_NotStarted(PRX_CONTEXT RxContext);
// Not empty and not beginning with '*'.
BOOLEAN PlvQueryTemplate_IsSpecific(PCUNICODE_STRING Template);
// The server map's server version is above 394495 and the template is given
// and neither "*" nor "*.*".
BOOLEAN PlvServer_SupportsPatternQuery(PCUNICODE_STRING Template, const PlvServerMap* Map);
