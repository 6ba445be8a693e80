// The directory cache as the control device steers it: dropping, expiring
// and listing a user's cached folders (CLEARDIRCACHE, CACHECONTROL) and
// applying a change that user mode made to one object (CACHEFSPATH).
//
// Callers have checked that the caller may act for Key and that every text
// handed in is terminated. Map lookups and path building run before
// PlvGlobalLock is taken; each routine takes and releases the lock itself
// (callers do not hold it). Output buffers are the caller's and are written
// only within OutLength; Information receives the bytes answered. Nothing
// the cache holds is handed out.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"

struct PlvDeviceState;
struct UString;

// The folder path of a server map's Home share, "\PLV@" + ServerName +
// "\Home", into Path (empty on entry); STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDirectoryCache_HomePath(const PlvServerMap* Map, UString* Path);
// The same for the key's server map of that index; STATUS_INVALID_PARAMETER
// without such a map.
NTSTATUS PlvDirectoryCache_HomePathOfMap(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex, UString* Path);

// Frees every cached folder of Key named Path (ignoring case) with its
// children. Success, also when the cache never held a folder.
NTSTATUS PlvDirectoryCache_RemoveFolders(PlvDeviceState* State, PCUNICODE_STRING Path, const SysuserId* Key);

// Expire pass over one folder: the Home folder of the map of MapIndex, or
// with MapIndex 0 the key's first folder. Every child under Text (an empty
// Text: children without parents) aged beyond the expire-pass age is freed,
// and each cached parent of a freed child that is not freed itself is
// dated back to that age. STATUS_NO_SUCH_FILE when nothing expired;
// STATUS_NO_MORE_ENTRIES, and nothing done, from level 4 on;
// STATUS_INVALID_PARAMETER for a MapIndex without map.
NTSTATUS PlvDirectoryCache_ExpireUser(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex, PCWSTR Text,
                                      BOOLEAN ParentPathMode);

// PlvEntryInfo records of the children of Parent in the map's Home folder
// from position Start on, each Index its position in the folder, the list
// ended by four zero bytes. A record that does not fit is announced by its Size
// and Index position | PLV_CACHECTL_INDEX_MORE, and the first record gets
// PLV_CACHECTL_INDEX_PARTIAL. A cached Parent without cached children
// answers one record of Size 0 and Index PLV_CACHECTL_INDEX_MORE.
// STATUS_INVALID_PARAMETER for an output below 4 bytes or a MapIndex
// without map; STATUS_NO_SUCH_FILE.
NTSTATUS PlvDirectoryCache_ListChildrenInfo(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex,
                                            PCWSTR Parent, SHORT Start, BOOLEAN ParentPathMode, ULONG OutLength,
                                            PVOID Out, PULONG Information);

// The same records for every child of the key's first folder from position
// Start on; a record that does not fit is announced with Index
// PLV_CACHECTL_INDEX_USER_MORE. STATUS_INVALID_PARAMETER for an output below
// 4 bytes; STATUS_NO_SUCH_FILE when there is no folder or no child from Start.
NTSTATUS PlvDirectoryCache_ListUserEntries(PlvDeviceState* State, const SysuserId* Key, ULONG Start, ULONG OutLength,
                                           PVOID Out, PULONG Information);

// PlvPathElement records of the object Handle and its cached parents in the
// map's Home folder, at most PLV_PATH_ELEMENTS_MAX, closed by an element of
// Size 0. A walk that stops below the top sets PLV_CACHECTL_INDEX_PARTIAL in
// the first element; an object whose parent is not cached gets one more
// element naming the parents' text. STATUS_BUFFER_TOO_SMALL when an
// element does not fit (Information 0); STATUS_INVALID_PARAMETER for an
// output below 4 bytes or a MapIndex without map; STATUS_NO_SUCH_FILE.
NTSTATUS PlvDirectoryCache_ListPathElements(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex,
                                            PCWSTR Handle, BOOLEAN ParentPathMode, ULONG OutLength, PVOID Out,
                                            PULONG Information);

// CACHEFSPATH on the key's folder named FolderPath (ignoring case); the
// record is whole: its texts end inside their fields and LongName inside
// Size. Update: the first entry of the record's ObjectHandle takes the
// record's values as its flags say; STATUS_NO_SUCH_FILE. Add: a new entry at
// the head of the folder, created when missing; STATUS_BAD_NETWORK_NAME for
// a path that cannot name a folder. Both answer STATUS_NOT_IMPLEMENTED below
// level 3. Remove: frees the first entry of the handle and counts one member
// less in its cached parents; success whether or not it was cached.
NTSTATUS PlvDirectoryCache_UpdateFromFsPath(PlvDeviceState* State, PCUNICODE_STRING FolderPath,
                                            const PlvCacheFsPathRecord* Record);
NTSTATUS PlvDirectoryCache_AddFromFsPath(PlvDeviceState* State, PCUNICODE_STRING FolderPath,
                                         const PlvCacheFsPathRecord* Record);
NTSTATUS PlvDirectoryCache_RemoveFromFsPath(PlvDeviceState* State, PCUNICODE_STRING FolderPath,
                                            const PlvCacheFsPathRecord* Record);
