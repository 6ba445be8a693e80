// Folder and file maps: server collections and documents that user mode
// places on the drive where they do not live on the server. A folder map is
// a share (a net root other than "Home" rooted at its collection) or a place
// of the further-places folder; a file map is a document there. The driver
// does not keep them: user mode adds them again after a restart.
//
// Each kind has its list in the device state (FolderMaps, FileMaps), in
// insertion order; a node is the list link and a byte copy of the record,
// keyed by (MapHandle, ObjectHandle) compared exactly. Every list access
// holds PlvGlobalLock, never across a server request: a merge works on
// copies taken under it. Records handed out are the caller's copies.
//
// A record is taken only when it is whole: at least 208 bytes, its Size the
// input length, ObjectHandle and DisplayName terminated inside the record.
// ObjectHandle is a class, a hyphen and a number ("Collection-12"); an added
// DisplayName is a valid file name without separators, ".." or ":", since a
// share or listed name is made from it.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "direntry.h"

struct UString;
struct PtrVector;
struct PlvDeviceState;
struct PlvMapSession;

// Kind masks of the folder-map operations; file maps have no kind.
constexpr ULONG PLV_FOLDERMAP_KIND_SHARE = 0x1;  // Flags has PLV_FOLDERMAP_SHARE
constexpr ULONG PLV_FOLDERMAP_KIND_PLACE = 0x2;
// The query flags of a merge's object query.
constexpr ULONG PLV_MAP_QUERY_FLAGS = 16;

// Reply 1 added; 0 when a node of the key stays, because the record brings
// no DisplayName or the same one; 2 when it brings another and replaces the
// node, which moves to the tail. The new node is allocated before the old
// one goes, so STATUS_INSUFFICIENT_RESOURCES leaves the list as it was.
// STATUS_INVALID_PARAMETER for a record that is not whole,
// STATUS_OBJECT_NAME_INVALID for a bad handle or display name; the list is
// then unchanged.
NTSTATUS PlvFolderMapList_Add(PlvDeviceState* State, const PlvFolderMap* Record, ULONG InputLength, PULONG Reply);
NTSTATUS PlvFileMapList_Add(PlvDeviceState* State, const PlvFileMap* Record, ULONG InputLength, PULONG Reply);
// Removes the first node of the record's key: reply 1, or 0 when none. The
// record must be whole and its handle well formed; its DisplayName is not
// judged, so a name the server gave (see MergeIntoListing) can be removed.
NTSTATUS PlvFolderMapList_Remove(PlvDeviceState* State, const PlvFolderMap* Record, ULONG InputLength, PULONG Reply);
NTSTATUS PlvFileMapList_Remove(PlvDeviceState* State, const PlvFileMap* Record, ULONG InputLength, PULONG Reply);
// Removes every node of the server map's Handle.
NTSTATUS PlvFolderMapList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map);
NTSTATUS PlvFileMapList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map);
// The server map's nodes of a kind in the mask (file maps: all of them); 0
// without a map.
ULONG PlvFolderMapList_Count(PlvDeviceState* State, const PlvServerMap* Map, ULONG KindMask);
ULONG PlvFileMapList_Count(PlvDeviceState* State, const PlvServerMap* Map);
// Counting the server map's nodes of a kind in the mask from 0: the node at
// position Index, or with ByName the first at a position at least Index
// whose ObjectHandle equals Name, copied whole into Output with *Size set
// (STATUS_BUFFER_OVERFLOW, nothing copied, when Output does not hold Size
// bytes). STATUS_OBJECT_NAME_NOT_FOUND; STATUS_INVALID_PARAMETER without map,
// output or Size, or with ByName and an empty name.
NTSTATUS PlvFolderMapList_Enumerate(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                    BOOLEAN ByName, ULONG KindMask, ULONG Index, PVOID Output, ULONG OutputLength,
                                    PULONG Size);
NTSTATUS PlvFileMapList_Enumerate(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                  BOOLEAN ByName, ULONG Index, PVOID Output, ULONG OutputLength, PULONG Size);
// The server map's first node of a kind in the mask whose DisplayName the
// listed Name stands for (UniStr_CompareFileName), as a pool copy the caller
// frees. STATUS_OBJECT_NAME_NOT_FOUND; STATUS_INVALID_PARAMETER without map
// or copy, or for an empty name; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvFolderMapList_FindByName(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                     ULONG KindMask, PlvFolderMap** Copy);
NTSTATUS PlvFileMapList_FindByName(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                   PlvFileMap** Copy);
// The server gave the mapped object a new name: the node of the record's
// key goes and a node of the record's fixed part with NewName as
// DisplayName joins the tail of the same list. STATUS_NO_SUCH_FILE when no
// node has the key; STATUS_INSUFFICIENT_RESOURCES leaves the old node.
NTSTATUS PlvFolderMapList_RemoveRenamed(PlvDeviceState* State, const PlvFolderMap* Record, PCUNICODE_STRING NewName);
NTSTATUS PlvFileMapList_RemoveRenamed(PlvDeviceState* State, const PlvFileMap* Record, PCUNICODE_STRING NewName);
// Appends an entry per map of the server map (folder maps of a kind in the
// mask) to Listing, a PtrVector of pool PlvDirEntry records, when the map
// has places (file maps: any node); with AutogenDesktopini, folder maps put
// the further-places folder's desktop.ini in front. Each object is queried
// on the server: its entry is listed under the server's name (made a valid
// file name; a new name is also taken into the map), or, when the query
// fails, the map's own entry (PlvMapEntry_ToDirEntry). Only
// STATUS_INSUFFICIENT_RESOURCES fails a merge, and the entries appended so
// far stay; STATUS_INVALID_PARAMETER without listing or map.
NTSTATUS PlvFolderMapList_MergeIntoListing(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                           ULONG KindMask, PtrVector* Listing);
NTSTATUS PlvFileMapList_MergeIntoListing(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvServerMap* Map,
                                         PtrVector* Listing);
// The ObjectHandle of the server map's share named Name, into Path (empty
// on entry, the caller frees it): the map-session connect roots the share
// there. The failures of FindByName.
NTSTATUS PlvFolderMapList_ShareHandle(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                      UString* Path);
// Frees every node (unload).
void PlvFolderMapList_Clear(PlvDeviceState* State);
void PlvFileMapList_Clear(PlvDeviceState* State);

// A map listed without the server's answer, as a new pool record the caller
// frees: Attributes (FILE_ATTRIBUTE_DIRECTORY for folder maps,
// FILE_ATTRIBUTE_READONLY for file maps), the ObjectType of the handle's
// class, LongName the display name (the handle when it is empty), no
// parents and no Title, the short name made from both, every time, size and
// number zero. STATUS_INVALID_PARAMETER for an empty or overlong handle;
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvMapEntry_ToDirEntry(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING ObjectHandle,
                                PCUNICODE_STRING DisplayName, ULONG Attributes, PlvDirEntry** Entry);

// The server's object query as a merge reaches it; driver entry sets it.
// While it is NULL every object counts as unknown to the server.
struct PlvMapListServices {
    NTSTATUS (*QueryObject)(PRX_CONTEXT RxContext, PCWSTR Handle, ULONG QueryFlags, PlvDirEntry** Entry);
};
extern PlvMapListServices PlvMapListHooks;
