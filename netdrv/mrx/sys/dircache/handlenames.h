// Names that carry the item's object handle in square brackets (" [%wZ]"):
// before the extension for a document ("Report [Document-123].doc"),
// appended for a collection ("Plans [Collection-45]"). Whether a folder's
// names are shown so is decided per object handle by FilenameOptions
// (settings.h) and the handle visibility maps: per server map, the object
// handles for which handle names are on, loaded by user mode (ADDVISMAP).
//
// The visibility maps live in the device state's HandleVisMaps list, in
// insertion order; a node is the list link and a byte copy of the record,
// keyed by (MapHandle, ObjectHandle) compared exactly. Every list access
// holds PlvGlobalLock; the decision routines take it only for their lookups
// and never fail.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "direntry.h"

struct UString;
struct PlvDeviceState;
struct PlvMapSession;
struct PlvServerMap;
struct PlvNFEntry;

// A map record (folder, file or visibility map) of owner Owner and server
// map number MapHandle belongs to Map. Server-map numbers are user mode's
// per user, so the owner key takes part unless the map is machine-wide
// (no owner), whose records every user shares.
BOOLEAN PlvMapRecord_OfMap(const struct SysuserId* Owner, ULONG MapHandle, const PlvServerMap* Map);

// The naming mode of a folder's names, as computed with the naming set.
constexpr ULONG PLV_NAMING_COMPUTED = 0x100;        // always-bits: the mode was computed
constexpr ULONG PLV_NAMING_HANDLES = 0x200;         // on-bits: names carry handles
constexpr ULONG PLV_NAMING_FOLDER_HANDLES = 0x400;  // extra-bits: folder names too
// The name options of the reply parser, as computed with the parser set.
constexpr ULONG PLV_NAMEOPT_DOCUMENT_HANDLES = 0x10000000;    // on-bits
constexpr ULONG PLV_NAMEOPT_COLLECTION_HANDLES = 0x8000000;   // extra-bits
constexpr ULONG PLV_NAMEOPT_URL_HANDLES = 0x4000000;          // enabled-bits: before a ".url" the parser adds

// The four caller-given bit sets of the decision routines: on-bits when
// handle names are on for the handle, extra-bits with them when
// FilenameOptions has PLV_FILENAME_FOLDER_BIT (the handle switches 85 and
// 108 are those of the session map's owner, userparams.h), enabled-bits whenever handle
// names are not off entirely, always-bits in every answer.
struct PlvNameBitSets {
    ULONG On;
    ULONG Extra;
    ULONG Enabled;
    ULONG Always;
};
constexpr PlvNameBitSets PLV_NAMING_BIT_SETS = {PLV_NAMING_HANDLES, PLV_NAMING_FOLDER_HANDLES, 0, PLV_NAMING_COMPUTED};
constexpr PlvNameBitSets PLV_NAMEOPT_BIT_SETS = {PLV_NAMEOPT_DOCUMENT_HANDLES, PLV_NAMEOPT_COLLECTION_HANDLES,
                                                 PLV_NAMEOPT_URL_HANDLES, 0};

// Replies of add and remove.
constexpr ULONG PLV_MAPLIST_UNCHANGED = 0;
constexpr ULONG PLV_MAPLIST_ADDED = 1;
constexpr ULONG PLV_MAPLIST_REPLACED = 2;
constexpr ULONG PLV_MAPLIST_REMOVED = 1;
constexpr ULONG PLV_MAPLIST_NOT_FOUND = 0;

// Find by ObjectHandle (exact) instead of DisplayName (file-name comparison).
constexpr ULONG PLV_VISMAP_FIND_BY_HANDLE = 0x1;

// The record must be at least 208 bytes and its Size the input length, else
// STATUS_INVALID_PARAMETER and the list is unchanged. A node of the same key
// stays (reply 0) unless the record brings another non-empty DisplayName:
// then it is replaced and moves to the tail (reply 2). The new node is
// allocated before the old one goes, so STATUS_INSUFFICIENT_RESOURCES leaves
// the list as it was.
NTSTATUS PlvHandleVisMapList_Add(PlvDeviceState* State, const PlvHandleVisMap* Record, ULONG InputLength,
                                 PULONG Reply);
// Removes the first node of the record's key: reply 1, or 0 when none; the
// same validation.
NTSTATUS PlvHandleVisMapList_Remove(PlvDeviceState* State, const PlvHandleVisMap* Record, ULONG InputLength,
                                    PULONG Reply);
NTSTATUS PlvHandleVisMapList_RemoveAll(PlvDeviceState* State, const PlvServerMap* Map);
ULONG PlvHandleVisMapList_Count(PlvDeviceState* State, const PlvServerMap* Map);
// The map's node at position Index, or with ByName the first one at a
// position at least Index whose ObjectHandle equals Name, copied whole into
// Output (STATUS_BUFFER_OVERFLOW, nothing copied, when it does not hold
// Size bytes) with *Size set. STATUS_OBJECT_NAME_NOT_FOUND; STATUS_INVALID_PARAMETER
// without map, output or Size, or with ByName and an empty name.
NTSTATUS PlvHandleVisMapList_Enumerate(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name,
                                       BOOLEAN ByName, ULONG Index, PVOID Output, ULONG OutputLength, PULONG Size);
// The map's first node whose ObjectHandle equals Name exactly (Mode
// PLV_VISMAP_FIND_BY_HANDLE) or whose DisplayName it names by the file-name
// comparison, as a pool copy when asked. STATUS_OBJECT_NAME_NOT_FOUND;
// STATUS_INVALID_PARAMETER for an empty name or no map.
NTSTATUS PlvHandleVisMapList_Find(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Name, ULONG Mode,
                                  PlvHandleVisMap** Copy);
// Frees every node (unload).
void PlvHandleVisMapList_Clear(PlvDeviceState* State);

// ---- Decisions ----
// FilenameOptions alone: handle names on for every handle with
// PLV_FILENAME_HANDLES_ALWAYS.
ULONG PlvHandleNameBits_FromOptions(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                    const PlvNameBitSets& Bits);
// FilenameOptions and the visibility maps of the session's server map.
ULONG PlvHandleNameBits_ForFolder(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                  const PlvNameBitSets& Bits);
// As ForFolder, but while a handleless rename under Handle (without handle:
// any of the server map) is pending: 0 when handle names are off, else the
// enabled-bits alone (so a naming mode is computed again next time).
ULONG PlvNotifyFilterForUserName(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING Handle,
                                 const PlvNameBitSets& Bits);
// PlvNotifyFilterForUserName for a NUL-terminated text (NULL: empty).
ULONG PlvHandleNameBits_ForFolderText(PlvDeviceState* State, const PlvMapSession* Session, PCWSTR Handle,
                                      const PlvNameBitSets& Bits);
ULONG PlvNotifyFilterForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                const PlvNameBitSets& Bits);
ULONG PlvHandleNameBits_ForContextText(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle,
                                       const PlvNameBitSets& Bits);

// The handleless-rename list as the decisions reach it; its module sets the
// routine at driver entry. While it is NULL no rename is pending.
struct PlvHandleNameServices {
    // A rename of the server map is pending whose parent handle is Parent
    // (NULL: any rename of the map).
    BOOLEAN (*IsRenamePending)(PlvDeviceState* State, ULONG MapHandle, PCUNICODE_STRING Parent);
};
extern PlvHandleNameServices PlvHandleNameHooks;

// ---- Names ----
// Name with " [" + Handle + "]" before the extension (files) or appended
// (folders) into Result (empty on entry). STATUS_INVALID_PARAMETER for an
// empty name or handle and for the folders "Collection-2" and
// "Collection-3"; STATUS_NAME_TOO_LONG; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvItem_MakeUniqueName(BOOLEAN Folder, PCUNICODE_STRING LongName, PCUNICODE_STRING Handle, UString* Result);
// A name given bare finds the entry listed with its handle in brackets:
// FALSE when the entry is no document (any type with
// PLV_NAMING_FOLDER_HANDLES) or its LongName holds no bracketed handle;
// else TRUE, *Result 0 when the LongName without its bracketed handle (and
// the blank before it) equals Name ignoring case.
BOOLEAN PlvDirEntry_BracketHandleMatches(ULONG NamingMode, PCUNICODE_STRING Name, const PlvDirEntry* Entry,
                                         PLONG Result);
// The same test on a not-found-cache record.
BOOLEAN PlvNFEntry_BracketHandleMatches(ULONG NamingMode, PCUNICODE_STRING Name, const PlvNFEntry* Record,
                                        PLONG Result);
