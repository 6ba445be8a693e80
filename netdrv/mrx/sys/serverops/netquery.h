// The questions the driver asks the server about existing objects, each one
// PROPFIND: the children of a folder, one child by name, one object by
// handle, the hidden children of a folder, an object's versions and its
// version parameters. Every query updates the map session's status and
// network flags; folder listings keep the server map's connection state.
// Listings are PtrVectors of PlvDirEntry (PlvHttp_FreeEntries), entries pool
// blocks, both the caller's.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "buffers.h"
#include "direntry.h"
#include "mapsession.h"

struct PlvDeviceState;

// Options of the child query.
constexpr ULONG PLV_CHILD_WITHOUT_EXTENSION = 0x1;  // compare the long name without its extension
constexpr ULONG PLV_CHILD_ALL_CHILDREN = 0x2;       // no name restriction on the server
constexpr ULONG PLV_CHILD_SHORT_NAME = 0x4;         // all children, and the short name matches too
constexpr ULONG PLV_CHILD_CARET_ANY = 0x8;          // '^' stands for any character
constexpr ULONG PLV_CHILD_BACKQUOTED = 0x10;        // the name is quoted in back-quotes
constexpr ULONG PLV_CHILD_KEEP_OPTIONS = 0x100;     // the single-entry query adds no naming options
constexpr ULONG PLV_CHILD_BRACKET_HANDLES = 0x200;  // names carry object handles in brackets
constexpr ULONG PLV_CHILD_ALL_TYPE_HANDLES = 0x400; // on every object type
// Entry filter bit: folders only.
constexpr ULONG PLV_ENTRY_FOLDERS_ONLY = 0x10;

// "ExternalAuthOptions": folder queries of a single-sign-on form map whose
// base address names the hosted service keep the reply's header set raw.
constexpr ULONG PLV_EXTAUTH_HOSTED_RAW_HEADERS = 0x8;
constexpr WCHAR PLV_HOSTED_SERVICE_HOST[] = u"hosted.lumavault.example";

// The map's connection state after a folder query, from its status and the
// server version of the reply (see the table in dirquery.cpp).
void PlvNetQuery_UpdateConnectionState(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status,
                                       ULONG ServerVersion);

// The children of Folder (a handle text) matching Pattern (DOS wildcards
// allowed; NULL: all).
NTSTATUS PlvNetQueryDirectory(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Pattern, PtrVector** Listing);
// The same without a request: Prefix is logged before the folder.
NTSTATUS PlvNetNRExQueryDirectory(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Prefix, PCWSTR FolderHandle,
                                  PCWSTR FolderPath, PtrVector** Listing);

// The child Name of Folder (see the options above); Handle (ANSI) and Entry
// are optional outputs. STATUS_OBJECT_NAME_NOT_FOUND when none matches.
NTSTATUS PlvNetQueryChild(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Name, ULONG Filter, ULONG Options,
                          AString* Handle, PlvDirEntry** Entry);
// The child query with the folder's naming options, a bracketed handle
// asked by handle, and a second try for short, caret and back-quoted names.
NTSTATUS PlvNetQuerySingleEntry(PRX_CONTEXT RxContext, ULONG Options, PCWSTR Folder, PCUNICODE_STRING Name,
                                ULONG Filter, AString* Handle, PlvDirEntry** Entry);
// Name equals the entry's long name, case-sensitively.
BOOLEAN PlvEntryNameEquals(PCUNICODE_STRING Name, const PlvDirEntry* Entry);

// One object by handle (depth 0, the caller's query flags).
NTSTATUS PlvNetQueryObject(PRX_CONTEXT RxContext, PCWSTR Handle, ULONG QueryFlags, PlvDirEntry** Entry);
NTSTATUS PlvNetQueryObjectByName(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG QueryFlags,
                                 PlvDirEntry** Entry);
// The children of Folder that the server's client data marks hidden.
NTSTATUS PlvNetQueryHiddenChildrenOnce(PRX_CONTEXT RxContext, PCWSTR Folder, PtrVector** Listing);
// The lock owner of the object.
NTSTATUS PlvNetQueryObjectForClose(PRX_CONTEXT RxContext, PCWSTR Handle, PLONG LockOwner);
// The object's long name as a valid file name, in UTF-8 (with re-login).
NTSTATUS PlvNetRename_QueryTarget(PRX_CONTEXT RxContext, PCWSTR Handle, AString* Name);
// The parent count and parents text of the object at Path; both optional.
NTSTATUS PlvNetQueryDefaultProps(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Path, PUSHORT ParentCount,
                                 AString* Parents);

// The version records of a document (PtrVector of PlvVersionRecord, free
// with PtrVector_Delete); STATUS_OBJECT_NAME_NOT_FOUND without one. Both
// version queries write their usage event (the record count, -1 without a
// list; the highest version and the low byte of the maximum) with the
// handle and LogText.
NTSTATUS PlvNetQueryVersions(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText, PtrVector** Versions);
struct PlvVersionParams {
    ULONG HighestVersion;
    ULONG MaxVersions;
};
NTSTATUS PlvNetQueryVersionInfo(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText, PlvVersionParams* Params);

// ---- With re-login (reloginwrap.h's loop); the arguments pass through ----
NTSTATUS PlvNetQueryHiddenChildren(PRX_CONTEXT RxContext, PCWSTR Folder, PtrVector** Listing);
NTSTATUS PlvNetQuerySingleEntryWithRelogin(PRX_CONTEXT RxContext, ULONG Options, PCWSTR Folder,
                                           PCUNICODE_STRING Name, ULONG Filter, AString* Handle, PlvDirEntry** Entry);
NTSTATUS PlvNetQueryVersionsWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText, PtrVector** Versions);
NTSTATUS PlvNetQueryVersionInfoWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, PCSTR LogText,
                                           PlvVersionParams* Params);
NTSTATUS PlvNetQueryObjectWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, ULONG QueryFlags, PlvDirEntry** Entry);
// Posts the activity event of a failed listing.
NTSTATUS PlvNetQueryDirectoryWithRelogin(PRX_CONTEXT RxContext, PCWSTR Folder, PCUNICODE_STRING Pattern,
                                         PtrVector** Listing);
