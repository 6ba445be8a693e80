// The web check-outs: documents a user checked out through the browser,
// listed in the web check-outs folder, each as a folder named after the
// document's handle ("Document-123") that holds the document under its own
// name. The driver learns them from the server when such a folder is asked
// for and keeps them in memory only.
//
// The list lives in the device state (WebCheckouts), in insertion order; a
// node is the list link and a byte copy of the record, keyed by the server
// map and the entry's ObjectHandle (its File-N form), compared exactly.
// Server-map numbers are each user's own: a node belongs to a map by
// number and owner key unless the map has no owner (PlvMapRecord_OfMap).
// Every list access holds PlvGlobalLock, never across a server request; a
// node is read and freed only under it. Records handed out are the caller's
// pool copies.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "direntry.h"

struct UString;
struct PtrVector;
struct PlvDeviceState;
struct PlvMapSession;
struct PlvFobxExtension;

constexpr ULONG PLV_WEB_CHECKOUT_SHORT_NAME_CHARS = 14;

#pragma pack(push, 4)
struct PlvWebCheckout {
    ULONG Size;                   // the whole record, Entry included
    struct SysuserId SysuserId;   // the server map's owner
    ULONG Reserved;               // 0
    ULONG MapHandle;              // Handle of the server map
    WCHAR FolderShortName[PLV_WEB_CHECKOUT_SHORT_NAME_CHARS];  // the 8.3 name of the document's folder
    PlvDirEntry Entry;            // the document, Entry.Size bytes
};
#pragma pack(pop)
constexpr ULONG PLV_WEB_CHECKOUT_FIXED = offsetof(PlvWebCheckout, Entry);
static_assert(PLV_WEB_CHECKOUT_FIXED == 72);

// Attributes of a listed document: read-only cleared, these added.
constexpr ULONG PLV_WEB_CHECKOUT_DOCUMENT_ATTRIBUTES = PLV_ATTRIBUTE_WEB_CHECKOUTS | FILE_ATTRIBUTE_NORMAL;
// Attributes of a document's folder.
constexpr ULONG PLV_WEB_CHECKOUT_FOLDER_ATTRIBUTES =
    PLV_ATTRIBUTE_WEB_CHECKOUTS | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
// The query flags of a check-out's object query.
constexpr ULONG PLV_WEB_CHECKOUT_QUERY_FLAGS = 0x20020;
// UpdateWebCheckout: leaves the field as it is.
constexpr ULONG PLV_WEB_CHECKOUT_KEEP = MAXULONG;
constexpr LONGLONG PLV_WEB_CHECKOUT_KEEP_SIZE = -1;

// Reply 1 added at the tail, 0 when a node of the key is there (nothing
// changes). STATUS_INVALID_PARAMETER for a length below the fixed part or
// other than Size, an entry of 144 bytes or less, or one not well formed
// inside the record; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvWebCheckoutList_Add(PlvDeviceState* State, const PlvWebCheckout* Record, ULONG Length, PULONG Reply);
// The server map's nodes; 0 without a map.
ULONG PlvWebCheckoutList_Count(PlvDeviceState* State, const PlvServerMap* Map);
// The server map's first node whose ObjectHandle is Handle in its File-N
// form (a Document-N text is converted first), as a pool copy.
// STATUS_OBJECT_NAME_NOT_FOUND; STATUS_INVALID_PARAMETER without map, copy
// or handle; the conversion's errors; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvWebCheckoutList_FindByHandle(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle,
                                         PlvWebCheckout** Copy);
// The node of the server map and ObjectHandle Handle (as the list holds it)
// follows the server: a given time becomes LastWriteTime, non-zero
// Attributes replace the attributes, LockOwner and Modifier other than
// PLV_WEB_CHECKOUT_KEEP replace LockOwnerId and ModifierId, an EndOfFile
// other than PLV_WEB_CHECKOUT_KEEP_SIZE replaces it with its allocation.
// STATUS_INVALID_PARAMETER without map or with an empty handle;
// STATUS_OBJECT_NAME_NOT_FOUND. Logged with the event-log system option
// while the trace level is not 0.
NTSTATUS UpdateWebCheckout(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle,
                           const LARGE_INTEGER* LastWriteTime, ULONG Attributes, ULONG LockOwner, ULONG Modifier,
                           LONGLONG EndOfFile);
// Removes every node of the server map; STATUS_INVALID_PARAMETER without map.
NTSTATUS PlvWebCheckoutList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map);
// Removes the first node of the selector's map (Handle and owner) whose
// ObjectHandle equals the selector's Name exactly: reply 1, or 0 when none.
// The selector's Name must end inside Length bytes. STATUS_INVALID_PARAMETER
// for 48 bytes or less, map handle 0 or an empty name.
NTSTATUS PlvWebCheckoutList_RemoveByName(PlvDeviceState* State, const PlvMapSelector* Selector, ULONG Length,
                                         PULONG Reply);
// The same for the session's server map after a check-in: STATUS_NO_SUCH_FILE
// when no node matches; STATUS_INVALID_PARAMETER without map or handle.
NTSTATUS PlvWebCheckoutList_RemoveByObject(PlvDeviceState* State, const PlvMapSession* Session,
                                           PCUNICODE_STRING Handle);
// Frees every node (unload).
void PlvWebCheckoutList_Clear(PlvDeviceState* State);

// Queries the document of the Document-N text on the server (without the
// lock) and returns a new pool record of it for the server map (the caller
// frees it); the record joins the list, or, when its key is there, the node
// takes the server's state. The server's errors; STATUS_INVALID_PARAMETER
// for a handle that is not Document-N; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvWebCheckout_Refresh(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                PCUNICODE_STRING DocumentHandle, PlvWebCheckout** Record);
// The document's folder as a new pool entry: ParentHandles as object
// handle, the Document-N form of the handle as name, the folder attributes
// and the document's four times.
NTSTATUS PlvWebCheckout_ToDirEntry(PlvDeviceState* State, const PlvMapSession* Session, const PlvWebCheckout* Record,
                                   PlvDirEntry** Entry);
// Appends the folder entry of each of the server map's nodes to Listing (a
// PtrVector of pool PlvDirEntry records) in list order, stopping at the
// first failure, whose status is returned; with AutogenDesktopini the web
// check-outs folder's desktop.ini follows, also after a failure. Nothing for
// a map without check-outs; STATUS_INVALID_PARAMETER without listing or map.
NTSTATUS PlvWebCheckoutList_MergeIntoListing(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                             PtrVector* Listing);
// The folder entry of a check-out: name the Document-N form of the entry's
// handle, the given short name, the document's times, the folder
// attributes, sizes 0, through PlvCopyDirInfo (its errors).
NTSTATUS PlvWebCheckout_CopyDirInfo(FILE_INFORMATION_CLASS Class, const PlvDirEntry* Entry,
                                    PCUNICODE_STRING ShortName, PVOID Buffer, PLONG Remaining);
// One folder entry of the web check-outs folder for Name (Document-N): from
// the list unless Restart, else (or when missing) refreshed from the server;
// the open's query index becomes 0. STATUS_INVALID_PARAMETER without the
// request's server map; the errors of Refresh and CopyDirInfo.
NTSTATUS PlvWebCheckout_QuerySingle(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                    BOOLEAN Restart, FILE_INFORMATION_CLASS Class, PVOID Buffer, PLONG Remaining);
// The document inside its folder Folder (Document-N) when Name is its long
// or short name (case ignored); with Refresh the node first follows the
// server. STATUS_OBJECT_NAME_NOT_FOUND; the server's errors.
NTSTATUS PlvWebCheckout_QueryEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                   PCUNICODE_STRING Name, BOOLEAN Refresh, FILE_INFORMATION_CLASS Class,
                                   PVOID Buffer, PLONG Remaining);
// A check-out folder for path resolution: Handle (empty on entry; the caller
// frees it) gets the document's ParentHandles, *Entry the folder entry.
NTSTATUS PlvWebCheckout_Resolve(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                UString* Handle, PlvDirEntry** Entry);
// The document inside its folder, from the list only: Handle gets its
// ObjectHandle, *Entry a copy of its entry. STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS PlvWebCheckout_ResolveByName(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                      PCUNICODE_STRING Name, UString* Handle, PlvDirEntry** Entry);
// After an open locked the document: the node of the open's object takes
// the open's last-write time, attributes, lock owner, modifier and size.
NTSTATUS PlvWebCheckout_UpdateOnOpen(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFobxExtension* Open);
