// Directory cache updates from the driver's own file operations: they run at
// the end of a close, check-in, rename, attribute change, lock or delete,
// after the server accepted the change, and keep the cache in step without
// asking the server. An entry changed here has CacheStamp 0 (the local
// change counts as a confirmation) except where the stamp operations set
// it. A missing entry is reported and changes nothing; a failed rebuild
// returns its status and keeps the old entry. Locking as in plvdircache.h.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "objhandle.h"

struct PlvDeviceState;
struct PlvMapSession;
struct PlvFobxExtension;

// ---- Entries of objects the driver created or checked in ----
// Each builds the entry (short name from the long name and the handle, no
// Title, LastAccessTime zero, PLV_ATTRIBUTE_WEB_CHECKOUTS cleared, the
// allocation of content by the rounding rule) and puts it at the head of
// its folder, created when missing, without looking for an entry of the
// same handle; then the plain name leaves the not-found cache, whatever the
// status. STATUS_INVALID_PARAMETER when no short name can be made;
// STATUS_BAD_NETWORK_NAME for a net-root name that cannot get a folder;
// level 0 STATUS_NOT_IMPLEMENTED.

// After close created the object Handle: its parents are the open's
// ObjectHandle (the folder it was created in), its name the last component
// of Path, made handle-bearing when that folder shows handles in names; its
// values come from the open.
NTSTATUS PlvDirectoryCache_UpdateFromClose(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                           PCUNICODE_STRING Path, const PlvFobxExtension* Open);
// After a deferred check-in: Record is the saved copy of the open's fields.
NTSTATUS PlvDirectoryCache_UpdateFromCheckin(PlvDeviceState* State, const PlvMapSession* Session,
                                             PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle,
                                             PCUNICODE_STRING FileName, const PlvFobxExtension* Record);
// After a deferred close; EndOfFile and LockOwner -1 and NULL times are not given.
struct PlvDeferredCloseValues {
    LONGLONG EndOfFile;
    ULONG Attributes;
    ULONG OwnerId;
    ULONG ModifierId;
    LONG LockOwnerId;
    const LARGE_INTEGER* CreationTime;
    const LARGE_INTEGER* LastWriteTime;
};
NTSTATUS PlvDirectoryCache_UpdateFromDeferredClose(PlvDeviceState* State, const PlvMapSession* Session,
                                                   PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parents,
                                                   PCUNICODE_STRING Handle, PCUNICODE_STRING FileName,
                                                   const PlvDeferredCloseValues* Values);

// ---- Updating existing entries ----
// Flags of PlvDirectoryCache_UpdateEntry, applied in this order.
constexpr ULONG PLV_DIRUPDATE_HANDLE_RECEIVED = 0x1000;  // a local entry gets Handle; matched by name
constexpr ULONG PLV_DIRUPDATE_ATTRIBUTES = 0x100;        // the open's FileAttributes
constexpr ULONG PLV_DIRUPDATE_LOCKED = 0x200;            // locked by the current user
constexpr ULONG PLV_DIRUPDATE_UNLOCKED = 0x400;          // without PLV_DIRUPDATE_LOCKED
constexpr ULONG PLV_DIRUPDATE_CONTENT = 0x10;            // times, sizes, modifier and version from the open
constexpr ULONG PLV_DIRUPDATE_RENAME = 0x2;              // the open's NameUtf8 becomes the LongName
constexpr ULONG PLV_DIRUPDATE_MOVE = 0x4;                // the open's ObjectHandle becomes ParentHandles;
                                                         // NameSource is a path then
// The first entry of Handle (an empty handle: the entry without handle
// named as NameSource's name; with PLV_DIRUPDATE_HANDLE_RECEIVED: the entry
// named so) gets the changes of the flags. NameSource is the name, or with
// PLV_DIRUPDATE_MOVE a path whose last component is the name and whose depth
// becomes the PathDepth. STATUS_NO_SUCH_FILE, also at level 0 and for a
// rename whose short name cannot be made.
NTSTATUS PlvDirectoryCache_UpdateEntry(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING NameSource, const PlvFobxExtension* Open, ULONG Flags);
// Values of UpdateByHandle; -1, 0 and NULL leave a field as it is.
struct PlvEntryChanges {
    PCUNICODE_STRING LongName;  // replaces the entry by a clone with now as LastWriteTime
    LONGLONG EndOfFile;         // -1: unchanged; else also the allocation and Version + 1 (unless -1)
    ULONG Attributes;           // 0: unchanged
    ULONG ModifierId;           // 0: unchanged
    LONG LockOwnerId;           // -1: unchanged
    const LARGE_INTEGER* LastWriteTime;
    const FILE_BASIC_INFORMATION* Times;  // its times above 0 replace the entry's
};
// The first entry of Handle: LastAccessTime and ChangeTime now, stamp 0 and
// the given changes. STATUS_NO_SUCH_FILE, also at level 0.
NTSTATUS PlvDirectoryCache_UpdateByHandle(PlvDeviceState* State, const PlvMapSession* Session,
                                          PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle,
                                          const PlvEntryChanges* Changes);
NTSTATUS PlvDirectoryCache_UpdateByHandleForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                    PCUNICODE_STRING Handle, const PlvEntryChanges* Changes);
// LOCKWORK and UNLOCKWORK: in the "Home" folder of the key's server map of
// that index, the first entry of Handle gets ChangeTime and LastAccessTime
// now, stamp 0 and non-zero Attributes. STATUS_INVALID_PARAMETER without such
// a map; STATUS_NO_SUCH_FILE, also at level 0.
NTSTATUS PlvDirectoryCache_SetLockState(PlvDeviceState* State, const SysuserId* Key, ULONG MapIndex,
                                        PCUNICODE_STRING Handle, ULONG Attributes);
// An entry was added to (Delta 1), removed from (-1) or renamed in (0) a
// collection or workspace: its member count changes by Delta (never below
// 0) and its last-write and change times become now, as a folder's do when
// its entries change. STATUS_INVALID_PARAMETER for another type; STATUS_NO_SUCH_FILE,
// also at level 0.
NTSTATUS PlvDirectoryCache_AdjustChildCount(PlvDeviceState* State, const PlvMapSession* Session,
                                            PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle, LONG Delta);
NTSTATUS PlvDirectoryCache_AdjustChildCountForContext(PlvDeviceState* State, PRX_CONTEXT RxContext,
                                                      PCUNICODE_STRING Handle, LONG Delta);

// ---- Aging ----
// Stamp modes: -1 clears the stamp (confirmed); another non-zero mode sets
// it to now + mode seconds (a negative mode dates it back); 0 sets now on a
// stamp that is 0.
constexpr LONG PLV_STAMP_CONFIRMED = -1;
// Every child of Parent (NULL or empty: children with an empty
// ParentHandles). STATUS_NO_SUCH_FILE when none was touched, also at level 0.
NTSTATUS PlvDirectoryCache_StampChildren(PlvDeviceState* State, const PlvMapSession* Session,
                                         PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parent, LONG Mode);
// The entry of Handle and each cached ancestor named by its ParentHandles
// while its PathDepth is positive, at most 16 entries. An empty handle is
// success at once; a text above 160 bytes (159 for parents) is
// STATUS_INTERNAL_ERROR; a missing entry (also a list of two parents, which
// names no single entry) ends the walk with STATUS_NO_SUCH_FILE; level 0
// STATUS_NO_SUCH_FILE.
NTSTATUS PlvDirectoryCache_StampChain(PlvDeviceState* State, const PlvMapSession* Session,
                                      PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle, LONG Mode);
NTSTATUS PlvDirectoryCache_StampChainForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                                LONG Mode);

// ---- Removing ----
// Frees the first entry of Handle (an empty handle: of no handle and the
// LongName, ignoring case). Flags carry the caller's naming bits and do not
// change the result. STATUS_NO_SUCH_FILE, also at level 0.
NTSTATUS PlvDirectoryCache_RemoveEntry(PlvDeviceState* State, const PlvMapSession* Session, ULONG Flags,
                                       PCUNICODE_STRING NetRootName, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING LongName);
NTSTATUS PlvDirectoryCache_RemoveEntryForContext(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Flags,
                                                 PCUNICODE_STRING Handle, PCUNICODE_STRING LongName);
// Frees the first entry whose ParentHandles equals Parent exactly and whose
// LongName equals LongName ignoring case. STATUS_NO_SUCH_FILE.
NTSTATUS PlvDirectoryCache_RemoveChildByName(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Parent,
                                             PCUNICODE_STRING LongName);

// ---- Handle-bearing names ----
constexpr ULONG PLV_VISMAP_SHOW = 1;
constexpr ULONG PLV_VISMAP_HIDE = 2;
// In the key's folder of FolderName, every document directly under Parent
// gets its handle tag " [handle]" inserted before the extension (show) or
// taken out (hide); the ShortName is kept. A document that already has
// (show) or lacks (hide) the tag stops the pass with STATUS_INVALID_PARAMETER.
// The status of the last document handled; STATUS_NO_SUCH_FILE when none
// matched or the folder is not cached.
NTSTATUS PlvDirectoryCache_ApplyVisMap(PlvDeviceState* State, const SysuserId* Key, PCUNICODE_STRING FolderName,
                                       PCUNICODE_STRING Parent, ULONG Kind);
// Every entry whose ParentHandles equals Parent exactly gets its unique
// handle-bearing name; Flags must hold 0x1 (else STATUS_INVALID_PARAMETER).
// The first failure ends the walk; success when one was renamed, else the
// last status (STATUS_NO_SUCH_FILE when none matched).
constexpr ULONG PLV_RENAME_CHILDREN = 0x1;
NTSTATUS PlvDirectoryCache_RenameChildrenWithHandles(PlvDeviceState* State, const PlvMapSession* Session,
                                                     PCUNICODE_STRING NetRootName, PCUNICODE_STRING Parent,
                                                     ULONG Flags);
// From the object up its cached parents: each entry without a bracketed
// handle in its name whose parent folder shows handles gets its unique name.
// STATUS_INVALID_PARAMETER for a handle of type 0; a lookup's failure ends
// the walk and is returned; success at an entry without parents.
NTSTATUS PlvDirectoryCache_RenameChainWithHandles(PlvDeviceState* State, const PlvMapSession* Session,
                                                  PCUNICODE_STRING NetRootName, const PlvHandleNumber* Handle);
