// The work-file entry list: for documents that have a local work file, the
// server's directory entry of the object, kept per user and net root and
// keyed by the object's handle text, so that the driver can tell later
// whether the work file is in step with the server without asking it.
// From DirectoryCacheLevel 2 each added record is also written to
// "<handle>.dirent" in the user's per-map temporary folder (localpaths.h),
// from which Find reads it back when memory no longer holds it; the file
// survives prunes, user removal and restarts and goes only with Remove.
//
// One node per (net-root name, owner key) in the device state's DirentNodes
// list (userlist.h), new nodes and new records at the head, so the newest
// record of a handle is found first; only the first matching node is
// searched. Nodes are matched in parent-path mode on offline-files net
// roots, except by Update, whose flag bit 0x1 chooses the mode.
//
// Locking: PlvGlobalLock guards the whole list and is taken here; no file
// I/O is done under it. Copies handed out are pool blocks of RecordSize
// bytes that the caller frees with Pool_Free; entries handed in stay the
// caller's. Level 0: the operations answer as their comments say.
//
// A .dirent file is outside input: the reader accepts it only when its
// header gives the file's real size, the record fills exactly the rest, the
// entry fits the record and every packed string (the record's Extra
// included) lies inside; anything else counts as absent. Handle texts name
// files only when they are of the form letters, hyphen, digits.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "direntry.h"

struct PlvDeviceState;

// The record of one object, also the body of a .dirent file: the list link
// and the record share one block in the list.
#pragma pack(push, 4)
struct PlvDirentRecord {
    ULONG RecordSize;        // head, entry and Extra text
    USHORT Reserved;         // 0 in new records; a rebuild carries it
    USHORT Reserved2;
    PackedString Extra;      // behind the entry's strings, counted from its string area; a rebuild carries it
    TIME_FIELDS RecordTime;  // made or last re-stamped
    ULONG Reserved3;
    LONGLONG UpdateTime;     // system time of the last stamped update; 0 none
    PlvDirEntry Entry;       // Entry.Size bytes
};
#pragma pack(pop)
constexpr ULONG PLV_DIRENT_RECORD_HEAD = 40;
static_assert(offsetof(PlvDirentRecord, Entry) == PLV_DIRENT_RECORD_HEAD &&
              sizeof(PlvDirentRecord) == PLV_DIRENT_RECORD_HEAD + PLV_DIR_ENTRY_HEAD);
static_assert(offsetof(PlvDirentRecord, Reserved) == 4 && offsetof(PlvDirentRecord, Extra) == 8 &&
              offsetof(PlvDirentRecord, RecordTime) == 12 && offsetof(PlvDirentRecord, Reserved3) == 28 &&
              offsetof(PlvDirentRecord, UpdateTime) == 32);

struct PlvDirentNode {
    LIST_ENTRY Link;
    PlvDirentRecord Record;
};

// The file: "PLV1", the file size (RecordSize + 8), the record.
constexpr ULONG PLV_DIRENT_FILE_MAGIC = 0x31564C50;  // "PLV1" as little-endian bytes
constexpr ULONG PLV_DIRENT_FILE_HEAD = 8;
// A file size must lie strictly between these.
constexpr ULONG PLV_DIRENT_FILE_MIN = 192;
constexpr ULONG PLV_DIRENT_FILE_MAX = 2792;
// Handle texts of the counted forwarders: below this many bytes.
constexpr ULONG PLV_DIRENT_HANDLE_BYTES = 160;

// Update flags; several may be combined.
constexpr ULONG PLV_DIRENT_UPDATE_PARENT_PATH = 0x1;  // node search in parent-path mode
constexpr ULONG PLV_DIRENT_UPDATE_ATTRIBUTES = 0x10;
constexpr ULONG PLV_DIRENT_UPDATE_LOCK_OWNER = 0x20;
constexpr ULONG PLV_DIRENT_UPDATE_OWNER = 0x40;
constexpr ULONG PLV_DIRENT_UPDATE_MODIFIER = 0x80;
constexpr ULONG PLV_DIRENT_UPDATE_LAST_WRITE = 0x100;
constexpr ULONG PLV_DIRENT_UPDATE_SIZES = 0x200;        // EndOfFile and AllocationSize
constexpr ULONG PLV_DIRENT_UPDATE_VERSION = 0x400;
constexpr ULONG PLV_DIRENT_UPDATE_PARENT_COUNT = 0x800;
constexpr ULONG PLV_DIRENT_UPDATE_REBUILD = 0x10000;    // the other field flags are then not applied
constexpr ULONG PLV_DIRENT_UPDATE_RECORD_TIME = 0x100000;
constexpr ULONG PLV_DIRENT_UPDATE_UPDATE_TIME = 0x200000;

// ---- The list ----
// A new record of the entry at the head of the request's node (created when
// missing; a net-root name that cannot get a node keeps no record), and its
// file from level 2. No test for an existing record of the handle: callers
// remove it first. STATUS_INSUFFICIENT_RESOURCES, nothing inserted; level 0
// STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirentList_Add(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvDirEntry* Entry);
// Removes the first record whose ObjectHandle equals Handle exactly, or for
// an empty Handle the first without handle whose LongName equals LongName
// ignoring case; from level 2 the handle's file is deleted whether a record
// was found or not. STATUS_NO_SUCH_FILE when neither a record nor a file went.
NTSTATUS PlvDirentList_Remove(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, PCUNICODE_STRING LongName);
// A copy of the newest record of Handle, from memory or (level 2) from its
// file, which is not put back into the list. STATUS_NO_SUCH_FILE, also for an
// empty handle, a file that cannot be opened or read, and at level 0; STATUS_INTERNAL_ERROR for a record whose entry
// is shorter than its head; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDirentList_Find(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, PlvDirentRecord** Copy);
// Copies the fields that Flags select from Entry into the newest record of
// Handle; with PLV_DIRENT_UPDATE_REBUILD the record is rebuilt from its own
// entry instead (RecordTime now) and takes the old one's place. The file is
// not rewritten. STATUS_NO_SUCH_FILE; level 0 STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirentList_Update(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle, ULONG Flags,
                              const PlvDirEntry* Entry);
// The record of Handle is rebuilt with the new long name and its 8.3 form;
// its ObjectHandle, ParentHandles and fixed fields stay. The file is not
// rewritten. STATUS_NO_SUCH_FILE; STATUS_INSUFFICIENT_RESOURCES; level 0
// STATUS_NOT_IMPLEMENTED.
NTSTATUS PlvDirentList_Rename(PlvDeviceState* State, PRX_CONTEXT RxContext, PCWSTR Handle,
                              PCUNICODE_STRING NewLongName);
// Forwarders for counted handle texts: STATUS_INTERNAL_ERROR for a text of
// PLV_DIRENT_HANDLE_BYTES or more.
NTSTATUS PlvDirentList_RemoveForFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                     PCUNICODE_STRING LongName);
NTSTATUS PlvDirentList_FindForFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                   PlvDirentRecord** Copy);
NTSTATUS PlvDirentList_UpdateForFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                     ULONG Flags, const PlvDirEntry* Entry);
// Frees every record of the request's node; the node and the files stay.
// STATUS_NO_SUCH_FILE without a node.
NTSTATUS PlvDirentList_PruneLocalFolder(PlvDeviceState* State, PRX_CONTEXT RxContext);
// Frees every node of the key (all 32 bytes) with its records.
NTSTATUS PlvDirentList_RemoveUser(PlvDeviceState* State, const SysuserId* Key);
// Frees everything (unload).
NTSTATUS PlvDirentList_Clear(PlvDeviceState* State);

// ---- Records and files (no lock held) ----
// A new node whose record holds the whole entry, RecordTime now.
NTSTATUS PlvDirent_BuildFromFile(const PlvDirEntry* Entry, PlvDirentNode** Node);
// A new node rebuilt from Source's fixed fields and four strings (no Title),
// with Old's Extra text and reserved word when Old is given, RecordTime now.
// LongName and ShortName, when given, replace Source's. STATUS_INVALID_PARAMETER
// for texts that do not fit a record; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDirent_BuildFromEntry(const PlvDirEntry* Source, const PlvDirentRecord* Old, PCUNICODE_STRING LongName,
                                  PCUNICODE_STRING ShortName, PlvDirentNode** Node);
// Writes the record's file for the net root's user and map (replacing an
// older one); success without writing when no path can be built for its
// handle. The create or write status.
NTSTATUS PlvDirent_WriteFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvDirentRecord* Record);
// A copy of the record of Handle's file; STATUS_NO_SUCH_FILE when there is
// no path, or the file fails the checks above; the open's or a read's status.
NTSTATUS PlvDirent_ReadFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCWSTR Handle, PlvDirentRecord** Copy);
// STATUS_NO_SUCH_FILE when no file was deleted.
NTSTATUS PlvDirent_DeleteFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCWSTR Handle);
// A copy of the record behind the 8-byte head of a file image of Length
// bytes; STATUS_NO_SUCH_FILE unless the image passes the checks above.
NTSTATUS PlvDirent_CopyRecord(PCVOID Image, ULONG Length, PlvDirentRecord** Copy);
