// The end of a successful create: the FOBX is made, a new FCB finished and
// its extension filled, the open's extension filled, and what later reads,
// writes and the close need is prepared: the work file (opened, created, or
// left for a fetch at the first read or write), its record, the sequential
// uploader of a streaming writer, the lock of a web check-out read, and the
// bookkeeping of editors and save-temporary names. Also here: the work-file
// freshness test and the fetch that brings a work file up to date.
//
// PASSIVE_LEVEL, inside the create with the FCB held exclusively by RDBSS;
// no list lock is held by the caller, the lists take PlvGlobalLock inside
// their own routines.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"
#include "direntry.h"
#include "openfile.h"

// What the create decided, handed to the continuation. The texts are views
// the create owns; Entry may be NULL.
struct PlvCreateDecision {
    RX_FILE_TYPE FileType;
    SHORT ObjectTypeHint;            // the entry's item type, 0 without entry
    ULONG CreateAction;
    const NT_CREATE_PARAMETERS* Params;
    ULONG Disposition;               // as the create reached it
    ULONG OpenKind;                  // PlvOpenKind
    FILE_BASIC_INFORMATION BasicInfo;
    FILE_STANDARD_INFORMATION StandardInfo;
    PCUNICODE_STRING Name;           // the remaining path
    PCUNICODE_STRING ParentHandle;
    PCUNICODE_STRING HandleText;
    const PlvDirEntry* Entry;
    ULONG OpenFlags;                 // PLV_CREATE_*
    LONG PathDepth;
};

// OpenFlags of a create.
constexpr ULONG PLV_CREATE_WORK_FILE = 0x2;          // a work file of the name exists
constexpr ULONG PLV_CREATE_NO_WORK_FILE = 0x10;      // none exists
constexpr ULONG PLV_CREATE_LOCKED = 0x20;            // the object was locked for the user by this create
constexpr ULONG PLV_CREATE_DEFERRED_OBJECT = 0x40;   // re-uses the object of a deferred close
constexpr ULONG PLV_CREATE_MULTI_PARENT = 0x100;     // the parent's handle text held a ','
constexpr ULONG PLV_CREATE_FCB_FINISHED = 0x10000;   // the continuation finished the FCB

// The continuation; on success the FOBX exists and ReturnedCreateInformation
// holds the create action. On failure an open work file is closed again and
// its open removed from the record.
NTSTATUS PlvCreateContinuation(PRX_CONTEXT RxContext, PlvCreateDecision* Decision);
// The same for local folders (open kind 7): the local file at LocalPath
// (NULL for a root) is opened as the open's work file; on an offline-files
// share a bracketed top-level name gives the object's and parent's handles.
NTSTATUS PlvCreate_OpenContinuationEntry(PRX_CONTEXT RxContext, PlvCreateDecision* Decision,
                                         PCUNICODE_STRING LocalPath);
// An offline item's name "[" object handle "@" parent handle "]" title: at
// depth 0 the last component (of at least 34 bytes) gives the two handles;
// deeper, the first component's object handle is the parent, the object is
// empty, and Rest runs from behind its ']' to the end. Views into Path.
BOOLEAN PlvParseBracketName(PCUNICODE_STRING Path, LONG PathDepth, PUNICODE_STRING Parent,
                            PUNICODE_STRING Object, PUNICODE_STRING Rest);
// Brings the open's work file up to date: served by a background prefetch
// for a large file when the options allow it (DeferredFetch), else opened
// and, for an open of an existing document, filled from the caches or
// downloaded and reopened with its final size and times. A failed download
// is STATUS_NETWORK_ACCESS_DENIED.
NTSTATUS PlvWorkFile_Fetch(PRX_CONTEXT RxContext, ULONG CreateAction, const NT_CREATE_PARAMETERS* Params,
                           PCUNICODE_STRING Name, PCUNICODE_STRING ParentHandle, PlvFobxExtension* Open);
// Fetches, for a rename onto FolderPath "\" Name, the open's content into
// the work file of that name (as an open of all access sharing reading) and
// gives the name's record HandleText, the object the content now belongs
// to. STATUS_INSUFFICIENT_RESOURCES when the path cannot be built; the
// fetch's status.
NTSTATUS PlvWorkFile_FetchForRename(PRX_CONTEXT RxContext, PCUNICODE_STRING FolderPath, PCUNICODE_STRING Name,
                                    PCUNICODE_STRING HandleText, PCUNICODE_STRING ParentHandle,
                                    PlvFobxExtension* Open);
// The work-file path of Name's last component into the open's WorkFilePath.
// STATUS_INVALID_PARAMETER for an empty last component,
// STATUS_OBJECT_NAME_NOT_FOUND when no path can be built.
NTSTATUS PlvWorkFile_BuildPathForFcb(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING ParentHandle,
                                     PlvFobxExtension* Open);
// Reports the change of the open's object in every folder that holds it:
// the other parents of its cached entry, then the FCB's parent, whose
// report answers. STATUS_INVALID_PARAMETER for an FCB without object.
NTSTATUS PlvCreate_CheckEntryChanged(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, ULONG Filter, ULONG Action);
// Reports the change of the object's path below Folder (from the cache,
// else from the server); STATUS_UNSUCCESSFUL when the report fails.
NTSTATUS PlvCreate_RefreshEntry(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Handle, ULONG Filter,
                                ULONG Action);
