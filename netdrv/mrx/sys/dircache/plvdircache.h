// The directory cache: per mapped share and per user, copies of the
// directory entries the driver learnt from server listings, single-object
// queries, its own opens and closes and user-mode reports. One list of
// cached folders in the device state (new folders at its head); a folder
// holds the entries of every directory of its share that the driver has
// seen, new children at the head. An entry lies in directory D when its
// ParentHandles holds D's handle; several entries may carry one handle and
// lookups take the first in list order.
//
// Folders are found by the request's net-root name and the owner key of its
// map session (userlist.h): the key always takes part, so a user never gets
// another user's entries. The cache is a hint: a miss is reported and the
// caller goes on to the server; no operation fails a user's request by
// itself.
//
// Locking: every walk and change holds PlvGlobalLock, taken here and
// released before returning (callers run at or below APC_LEVEL and do not
// hold it, except where a lock-held flag says so). Copies handed out are
// pool blocks of exactly Size bytes that the caller frees with Pool_Free;
// records handed in stay the caller's. No pointer into the cache leaves it.
//
// DirectoryCacheLevel (settings.h): 0 the cache is off, each operation
// answering as its comment says; from 1 entries are cached and looked up;
// from 3 the freshness tests answer.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "direntry.h"
#include "entryinfo.h"
#include "objhandle.h"

struct AString;
struct UString;
struct PtrVector;
struct PlvDeviceState;
struct PlvMapSession;
struct PlvFobxExtension;

// Ages are counted in 100-ns units of system time.
constexpr LONGLONG PLV_DIRCACHE_TICKS_PER_SECOND = 10000000;
// A handle text of more than this many bytes ends a chain walk.
constexpr ULONG PLV_DIRCACHE_CHAIN_TEXT_BYTES = 160;
// A chain walk visits at most this many entries.
constexpr ULONG PLV_DIRCACHE_CHAIN_STEPS = 16;

// Sets the directory cache's entries of the lower layers' hook records
// (users/dircache.h); driver entry calls it.
void DirCache_SetHooks();

// ---- Freshness ----
// 0 for a stamp of 0, else the current system time minus the stamp.
LONGLONG PlvDirectoryCache_StampAge(LONGLONG Stamp);
// The stamp is not 0 and Seconds x 10,000,000 is less than its age.
BOOLEAN PlvDirectoryCache_StampExpired(LONGLONG Stamp, ULONG Seconds);
// FALSE below level 3 or when PlvDirectoryCache_FindEntryForContext finds
// nothing; else TRUE unless the entry's stamp is expired for Seconds.
BOOLEAN PlvDirectoryCache_IsEntryFresh(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                       BOOLEAN ParentFlag, ULONG Seconds);
// FALSE below level 3, when the folder's own entry is missing or expired, or
// when no child of it is cached; else TRUE exactly when the cached children
// are as many as the folder entry's member count.
BOOLEAN PlvDirectoryCache_IsListingComplete(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                            PCUNICODE_STRING FolderHandle, ULONG Seconds);

// ---- Lookups ----
// The first child whose ParentHandles equals FolderHandle exactly (the whole
// text; an empty FolderHandle: an empty ParentHandles), that shares a bit
// with a non-zero AttributeMask, and whose LongName equals Name ignoring
// case (or, for a name of at most 12 characters, whose ShortName does). With
// naming bit 0x200, and the name holding no bracketed handle itself, a
// document listed with its handle in brackets also matches its bare name
// (any type with 0x400). AnsiHandle (empty on entry) receives the ObjectHandle.
// STATUS_OBJECT_NAME_NOT_FOUND; level 0 STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirectoryCache_FindChildEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG NamingBits,
                                          PCUNICODE_STRING FolderHandle, PCUNICODE_STRING Name, ULONG AttributeMask,
                                          AString* AnsiHandle, PlvDirEntry** Copy);
// The first child whose ObjectHandle equals Handle exactly. For an empty
// Handle only children without handle count: the request's remaining name
// (with ParentFlag cut before its last component) is compared with their
// LongName ignoring case, and a remaining name that is empty or "\" answers
// with a copy of the drive's root entry. STATUS_NO_SUCH_FILE, also at level 0.
NTSTATUS PlvDirectoryCache_FindEntryForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                               BOOLEAN ParentFlag, PlvDirEntry** Copy);
// The LongName of that entry, copied into Name (empty on entry);
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDirectoryCache_GetNameForHandle(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                            UString* Name);
// In the folder of FolderName for the session's owner, the first entry
// whose ObjectHandle equals Handle. STATUS_INVALID_PARAMETER for an empty
// handle or a session without server map; STATUS_NO_SUCH_FILE, also at level 0.
NTSTATUS PlvDirectoryCache_FindEntryInFolder(PlvDeviceState* State, const PlvMapSession* Session,
                                             PCUNICODE_STRING FolderName, PCUNICODE_STRING Handle, PlvDirEntry** Copy);
// As FindEntryInFolder; with a Parent text the entry's ParentHandles must
// equal it exactly, or with Exclude differ from it. STATUS_INVALID_PARAMETER
// without server map; STATUS_OBJECT_NAME_NOT_FOUND; level 0 STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirectoryCache_FindEntryUnderParent(PlvDeviceState* State, const PlvMapSession* Session,
                                                PCUNICODE_STRING FolderName, PCUNICODE_STRING Parent,
                                                PCUNICODE_STRING Handle, BOOLEAN Exclude, PlvDirEntry** Copy);
NTSTATUS PlvDirectoryCache_FindEntryUnderParentForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                          PCUNICODE_STRING Parent, PCUNICODE_STRING Handle,
                                                          BOOLEAN Exclude, PlvDirEntry** Copy);
// The handle record in its text form, looked up in the first folder of the
// key on the server map of that index; its ParentHandles go to Parents
// (empty on entry). With LockHeld the caller holds PlvGlobalLock. The text
// form's failure; STATUS_NO_SUCH_FILE, also at level 0;
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDirectoryCache_FindByHandle(PlvDeviceState* State, ULONG MapIndex, const SysuserId* Key,
                                        const PlvHandleNumber* Handle, BOOLEAN LockHeld, UString* Parents);
// The entry's values, each out optional; the other outs are written also
// when copying ParentHandles fails (STATUS_INSUFFICIENT_RESOURCES).
// STATUS_NO_SUCH_FILE, also at level 0.
struct PlvEntryValues {
    LONGLONG EndOfFile;
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;
    ULONG Attributes;
};
NTSTATUS PlvDirectoryCache_GetEntryInfo(PlvDeviceState* State, const PlvMapSession* Session,
                                        PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle, UString* Parents,
                                        PlvEntryValues* Values);
// The values the close and EA paths read of a cached entry.
struct PlvEntryTimes {
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;
    SHORT Version;
    LONGLONG FileSize;
    LONGLONG LastWriteTime;  // system time
};
// Mode bit 0 clear: the folder of the request's net root; set: the first
// folder that is not the net root's own but matches it in parent-path mode.
// STATUS_NO_SUCH_FILE, also at level 0.
constexpr ULONG PLV_DIRCACHE_TIMES_SIBLING = 0x1;
NTSTATUS PlvDirectoryCache_GetTimes(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, ULONG Mode,
                                    PlvEntryTimes* Times);
// The entry as a new PlvEntryInfo (the caller frees it) whose Index is the
// entry's 0-based position in its folder's list; answers at every level.
// STATUS_NO_SUCH_FILE; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDirectoryCache_GetEaInfo(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                     PlvEntryInfo** Info);
// A new vector of copies of every child of Parent (membership; NULL or empty:
// children with an empty ParentHandles), oldest first. STATUS_NO_MORE_FILES
// when there is none (no vector); level 0 STATUS_NO_SUCH_FILE;
// STATUS_INSUFFICIENT_RESOURCES frees what was copied.
NTSTATUS PlvDirectoryCache_GetChildren(PlvDeviceState* State, const PlvMapSession* Session,
                                       PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parent, PtrVector** Children);
// The same for the request; STATUS_NO_SUCH_FILE when there is none.
NTSTATUS PlvDirectoryCache_GetChildrenForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                 PCUNICODE_STRING Parent, PtrVector** Children);
// The number of children of Parent by membership, written in every case;
// STATUS_NO_SUCH_FILE when 0, also at level 0.
NTSTATUS PlvDirectoryCache_CountChildren(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Parent,
                                         PULONG Count);
// "\" + name for each entry from the top-most cached collection down to the
// object (FindEntryUnderParent first, then the entry whose ObjectHandle is
// the whole ParentHandles text, until a ParentHandles is empty or names no
// single entry), into Path (empty on entry). Success with an empty path when
// the object is not found; STATUS_INSUFFICIENT_RESOURCES with an empty path;
// level 0 STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirectoryCache_BuildLocalPath(PlvDeviceState* State, const PlvMapSession* Session,
                                          PCUNICODE_STRING FolderName, PCUNICODE_STRING Parent,
                                          PCUNICODE_STRING Handle, BOOLEAN Exclude, UString* Path);
// The same for the request; the first lookup's failure when it finds nothing.
NTSTATUS PlvDirectoryCache_BuildLocalPathForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                    PCUNICODE_STRING Parent, PCUNICODE_STRING Handle, BOOLEAN Exclude,
                                                    UString* Path);

// ---- Storing listings ----
// Stamp the directories of the listing at the time of the store.
constexpr ULONG PLV_DIRCACHE_STORE_STAMP_FOLDERS = 0x1;
// A complete listing of the collection ParentHandle replaces what the cache
// held for it: its cached children go (documents read since their last
// write lend that last-access time to their new copies), the collection's
// own entry gets the listing's count as member count and stamp 0, and a copy
// of each record goes to the head of the folder (created when missing). Each
// child takes the path depth of Path (-1 for an empty path). Every record
// must be well formed (entryrecord.h), else STATUS_INVALID_PARAMETER and
// nothing changes. STATUS_INTERNAL_ERROR for a net-root name that cannot
// get a folder; STATUS_INSUFFICIENT_RESOURCES keeps the records stored
// before it; level 0 STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirectoryCache_StoreListing(PlvDeviceState* State, const PlvMapSession* Session,
                                        PCUNICODE_STRING NetRootName, PCUNICODE_STRING ParentHandle,
                                        PCUNICODE_STRING Path, ULONG Flags, PtrVector* Listing);
NTSTATUS PlvDirectoryCache_StoreListingForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                  PCUNICODE_STRING ParentHandle, PCUNICODE_STRING Path, ULONG Flags,
                                                  PtrVector* Listing);
// A partial listing merged into the request's folder: a record overwrites
// the cached child of its object where it fits, else the child goes and the
// record is inserted; the records left over are inserted, and the
// collection's entry counts them. An empty listing is success at once.
NTSTATUS PlvDirectoryCache_MergeListing(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING ParentHandle,
                                        PCUNICODE_STRING Path, ULONG Flags, PtrVector* Listing);
// One entry after a single-object query, as a four-string copy without the
// Title, LastAccessTime, ParentCount and CacheStamp, and without
// PLV_ATTRIBUTE_WEB_CHECKOUTS; a directory keeps member count 0. A name
// that cannot get a folder is silent success. STATUS_INVALID_PARAMETER for
// a record that is not well formed; level 0 STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirectoryCache_AddEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvDirEntry* Record);
// Frees every cached folder and child (unload).
NTSTATUS PlvDirectoryCache_Clear(PlvDeviceState* State);
// Frees every cached folder of the key (all 32 bytes) with its children;
// the users layer reaches it as PlvDirectoryCache_RemoveUser.
NTSTATUS PlvDirectoryCache_RemoveUserFolders(PlvDeviceState* State, const SysuserId* Key);
// A document whose LastWriteTime is earlier than a LastAccessTime that
// differs from it.
BOOLEAN PlvDirEntry_AccessedAfterWrite(const PlvDirEntry* Record);
// Gives a new document the LastAccessTime of the first kept document of its
// handle (Kept: a list of cached copies).
void PlvDirectoryCache_KeepLastAccess(PLIST_ENTRY Kept, PlvDirEntry* Record);
