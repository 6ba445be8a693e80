// The create's helpers: resolution fronts that answer handle texts, a
// directory entry as file information, the generated desktop.ini files, the
// open of an object by its object id, the lock of a document the user
// checked out on the web moments ago, the application rules of a new open,
// the check-in records of a process and the caller's identity on local
// folders.
//
// PASSIVE_LEVEL, the caller's thread; the create runs them with the FCB
// resource held by RDBSS and no list lock held. Lists are read under
// PlvGlobalLock inside these routines, never across a server request.
// Handle texts are owned strings, empty on entry, that the caller frees;
// entries handed out are pool copies the caller frees with Pool_Free.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "direntry.h"
#include "mapsession.h"
#include "openfile.h"

// The two pseudo folders of a share's root, by handle.
extern const WCHAR PlvMorePlacesHandle[];     // "Collection-2"
extern const WCHAR PlvWebCheckoutsHandle[];   // "Collection-3"

// The handle text of the folder that holds Name's last component into
// Handle (left empty when the folder's entry has none). A name without a
// folder in front of its last component answers the resolver's
// STATUS_INVALID_PARAMETER.
NTSTATUS PlvCreate_ResolveContextPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, UString* Handle);
// Resolves the whole name; its handle into Handle (optional). An entry
// without a handle is STATUS_INVALID_HANDLE, which the create takes for a
// missing object.
NTSTATUS PlvCreate_ResolveWithName(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, UString* Handle);
// The entry's attributes (private bits included), times and sizes; one link.
void PlvCreate_EntryToFileInfo(const PlvDirEntry* Entry, FILE_BASIC_INFORMATION* Basic,
                               FILE_STANDARD_INFORMATION* Standard);
// TRUE for an object with content of its own: a folder, a Document, or an
// object of a folder class of the session's class list.
BOOLEAN PlvCreate_IsContainerEntry(PlvDeviceState* State, const PlvMapSession* Session, const PlvDirEntry* Entry);
// The entry of the object the UTF-8 handle text names: from the directory
// cache, else from the server (and then cached). STATUS_NO_SUCH_FILE for an
// empty text.
NTSTATUS PlvCreate_QueryHandlePath(PRX_CONTEXT RxContext, PCSTR HandlePath, PlvDirEntry** Entry);

// The generated desktop.ini of the folder ParentHandle at PathDepth: the
// more-places and web check-outs folders (depth 1), workspaces (any depth
// from 1) and collections that ask for one (depth 1). Its information into
// Basic and Standard; STATUS_OBJECT_NAME_NOT_FOUND for any other folder or
// a record without text.
NTSTATUS PlvCreate_PseudoFile(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, PCUNICODE_STRING ParentHandle,
                              LONG PathDepth, FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard);
// The collection ParentHandle asks for a generated desktop.ini: it is the
// map's special collection, or its entry is an associated collection.
BOOLEAN PlvCreate_ResolvePseudoFile(PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle, PCUNICODE_STRING Name);

// The open by object id: the remaining name is "\" and the 16-byte id
// (object number u32, type u16, parent number u32, parent type u16, 4 bytes
// unused). Creates the FOBX, finishes a new FCB and fills both extensions;
// the open has no work file and serves metadata only.
// STATUS_INVALID_PARAMETER for a name of another length; the failures of the
// handle names, the cache and the server queries.
constexpr ULONG PLV_OBJECT_ID_NAME_BYTES = 18;
NTSTATUS PlvCreate_SpecialCollection(PRX_CONTEXT RxContext, PCUNICODE_STRING Name, ULONG CreateAction,
                                     const NT_CREATE_PARAMETERS* Params, ULONG OpenKind);

// A writer refused by a read-only document that the user checked out on
// the web within the last 10 seconds (the check-in entries an ended process
// left, devstate KeptCheckinEntries): locks it for the user, sets the
// entry's lock owner and Attributes (and *FileAttributes) to locked and
// normal, updates the cached entry and reports the change. STATUS_PENDING
// without such entries, STATUS_RETRY when they are older (they are dropped),
// STATUS_NOT_FOUND when none names the object, the lock's failure.
NTSTATUS PlvCreate_LockRecentWebCheckout(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, PCUNICODE_STRING Name,
                                         PULONG FileAttributes, PlvDirEntry* Entry);
// Gives the request's session its user from the caller's SID once (local
// folders). STATUS_UNSUCCESSFUL when the create carries no SID.
NTSTATUS PlvCreate_CaptureLogonId(PRX_CONTEXT RxContext);
// The process and application rules of a new open: process id and image,
// AppClass, SilentCheckinApp, ConsoleApp and RecordUserFile.
void PlvCreate_ApplyAppRules(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCUNICODE_STRING Name);
// The process has a check-in record of the net root's map: by Handle
// (exact) when given, else by Name (case ignored). STATUS_NOT_FOUND.
NTSTATUS PlvOpenFile_Lookup(PRX_CONTEXT RxContext, ULONGLONG ProcessId, PCUNICODE_STRING Name,
                            PCUNICODE_STRING Handle);
// The server map of the V_NET_ROOT's session has an https address.
BOOLEAN PlvServerMapIsHttps(PMRX_V_NET_ROOT VNetRoot);

// The last component of a path (the whole text without '\'); a view.
UNICODE_STRING PlvCreate_LastComponent(PCUNICODE_STRING Name);
