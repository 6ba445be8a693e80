// The not-found cache: per user and net root, names that the server
// reported absent in a folder, so that the next probe of the same name in
// the same folder is answered at once (STATUS_OBJECT_NAME_NOT_FOUND by its
// callers). Names leave when a listing, a creation, a close or a change
// report shows them; a folder's names go wholesale when a listing of it is
// larger than NFDircacheThreshold. Records carry their time but never expire
// by age. The cache is on whenever the directory cache is.
//
// One node per (net-root name, owner key) in the device state's
// NFDircacheNodes list, found as the directory cache finds its folders
// (userlist.h); only the first matching node is searched. Records are built
// before PlvGlobalLock is taken and copies are made under it.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "direntry.h"

struct PtrVector;
struct PlvDeviceState;
struct PlvMapSession;

// One remembered name: the list link and the record in one block. The
// strings are packed ObjectHandle, LongName, Folder, ShortName, each with
// one NUL; the ShortName (at most 24 bytes) lives in the 32 spare bytes, so
// Size = 72 + the byte lengths of Folder, ObjectHandle and LongName + 32.
struct PlvNFEntry {
    ULONG Size;
    TIME_FIELDS AddedTime;
    TIME_FIELDS AddedTimeCopy;
    SHORT Depth;            // path depth of the request that added it (+1 from a change report)
    SHORT ObjectType;       // of the removed object (change reports); else 0
    UCHAR Reserved[8];
    PackedString Folder;    // the ObjectHandle text of the folder the name is absent from
    PackedString ObjectHandle;
    PackedString LongName;
    PackedString ShortName;
};
constexpr ULONG PLV_NF_ENTRY_HEAD = 64;
constexpr ULONG PLV_NF_ENTRY_FIXED = 72 + 32;
static_assert(sizeof(PlvNFEntry) == PLV_NF_ENTRY_HEAD);
static_assert(offsetof(PlvNFEntry, AddedTime) == 4 && offsetof(PlvNFEntry, AddedTimeCopy) == 20 &&
              offsetof(PlvNFEntry, Depth) == 36 && offsetof(PlvNFEntry, ObjectType) == 38 &&
              offsetof(PlvNFEntry, Folder) == 48 && offsetof(PlvNFEntry, ObjectHandle) == 52 &&
              offsetof(PlvNFEntry, LongName) == 56 && offsetof(PlvNFEntry, ShortName) == 60);

inline const WCHAR* PlvNFEntry_TextArea(const PlvNFEntry* Record)
{
    return (const WCHAR*)((const UCHAR*)Record + sizeof(PlvNFEntry));
}
UNICODE_STRING PlvNFEntry_Text(const PlvNFEntry* Record, const PackedString& Packed);

// A record in a list: the link and the record in one block.
struct PlvNFNode {
    LIST_ENTRY Link;
    PlvNFEntry Record;
};

// A new node of the four strings, both AddedTime copies from Time (freed
// with Pool_Free). STATUS_INVALID_PARAMETER for a ShortName above 24 bytes
// or offsets that do not fit 16 bits; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvNFDircache_Build(PCUNICODE_STRING Folder, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING LongName,
                             PCUNICODE_STRING ShortName, LONGLONG Time, PlvNFNode** Node);

// One comma-separated piece of the record's Folder equals Folder exactly;
// an empty Folder matches only an empty one.
BOOLEAN PlvNFDircache_NameMatches(const PlvNFEntry* Record, PCUNICODE_STRING Folder);

// Adds one record at the head of the node (created when missing), without
// looking for an existing one. STATUS_BAD_NETWORK_NAME when a node is needed
// for a name that cannot get one; STATUS_INSUFFICIENT_RESOURCES; level 0
// STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvNFDircache_Add(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                           PCUNICODE_STRING Folder, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING LongName,
                           PCUNICODE_STRING ShortName, SHORT Depth, SHORT ObjectType);
// A name the server did not find in Folder, at the request's path depth.
NTSTATUS PlvNFDircache_AddFromContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                      PCUNICODE_STRING Name);
// The same in the folder of the request's FCB; STATUS_INVALID_PARAMETER for
// a name with wildcards.
NTSTATUS PlvNFDircache_AddForQuery(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name);
// The removed object of a change report, with the folder path's depth + 1.
NTSTATUS PlvNFDircache_AddFromChange(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                                     PCUNICODE_STRING Folder, PCUNICODE_STRING FolderPath, const PlvDirEntry* Entry);

// The first record of the request's node whose Folder equals Folder exactly
// and that has the handle, or without handle whose LongName (or, for a name
// of at most 12 characters, ShortName) equals Name ignoring case; with
// naming bit 0x200 and a bare name, a document recorded with its handle in
// brackets matches too (any type with 0x400). A pool copy when asked.
// STATUS_NO_SUCH_FILE, also at level 0; STATUS_INVALID_PARAMETER without
// handle and name.
NTSTATUS PlvNFDircache_Lookup(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG NamingBits, PCUNICODE_STRING Folder,
                              PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING Name, PlvNFEntry** Copy);
// Lookup of a name in the folder of the request's FCB with that folder's
// naming bits; STATUS_INVALID_PARAMETER for a name with wildcards.
NTSTATUS PlvNFDircache_LookupForQuery(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                      PlvNFEntry** Copy);

// Removes the first record of the node, in any folder, with the handle, or
// the long name (ignoring case), or the short name (or, without one, a long
// name of at most 12 characters as short name). STATUS_NO_SUCH_FILE;
// STATUS_INVALID_PARAMETER without handle and long name.
NTSTATUS PlvNFDircache_Remove(PlvDeviceState* State, const PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                              PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName);
NTSTATUS PlvNFDircache_RemoveFromContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ObjectHandle,
                                         PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName);
NTSTATUS PlvNFDircache_RemoveFromChange(PlvDeviceState* State, const PlvMapSession* Session,
                                        PCUNICODE_STRING NetRootName, const PlvDirEntry* Entry);
// Removes the first record of Folder (membership) named Name (or, for a
// name of at most 12 characters, short-named so). STATUS_NO_SUCH_FILE;
// STATUS_NO_MORE_ENTRIES when the node holds no record at all.
NTSTATUS PlvNFDircache_RemoveListed(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder,
                                    PCUNICODE_STRING LongName);
// After a server listing of the request's folder: drops all its names when
// the listing has more entries than NFDircacheThreshold (result 0), else
// removes each listed name; the number removed.
ULONG PlvNFDircache_ApplyListing(PlvDeviceState* State, PRX_CONTEXT RxContext, PtrVector* Listing);
// Removes every record of Folder (membership) from the request's node;
// *Count is set to 0. STATUS_INVALID_PARAMETER without map session, server
// map, folder or count.
NTSTATUS PlvNFDircache_DropFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PULONG Count);
// Frees every node of the key (all 32 bytes) with its records.
NTSTATUS PlvNFDircache_RemoveUser(PlvDeviceState* State, const SysuserId* Key);
// Frees everything (unload).
NTSTATUS PlvNFDircache_Clear(PlvDeviceState* State);
