// The volume information of a drive (the dispatch table's query-volume
// routine). A drive answers fixed figures: serial number, creation date,
// a 4 TiB capacity with 3 TiB free, the share's label and what the file
// system supports. A server share whose server is offline answers nothing,
// so that Windows does not take a dead drive for an empty one; the local
// folders (submission boxes, offline files) answer regardless.
//
// Every routine answers into Buffer and lowers *Remaining by what it wrote;
// a buffer shorter than the class's record gives STATUS_INFO_LENGTH_MISMATCH
// with *Remaining unchanged, a cut label or name STATUS_BUFFER_OVERFLOW with
// the part that fits. They run on the caller's thread and take no lock.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

// The user's flag-word bit for case-sensitive name matching.
constexpr ULONG PLV_USER_CASE_SENSITIVE = 0x80;

// The fixed answers.
constexpr ULONG PLV_VOLUME_SERIAL = 0x12345678;
constexpr LONGLONG PLV_VOLUME_TOTAL_UNITS = 0x40000000;
constexpr LONGLONG PLV_VOLUME_FREE_UNITS = 0x30000000;
constexpr ULONG PLV_VOLUME_SECTOR_BYTES = 4096;
constexpr LONG PLV_VOLUME_MAX_COMPONENT = 510;
constexpr ULONG PLV_VOLUME_ATTRIBUTES =
    FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_SUPPORTS_REMOTE_STORAGE | FILE_SUPPORTS_OBJECT_IDS;

// Dispatches on Info.FsInformationClass into Info.Buffer. STATUS_NETWORK_UNREACHABLE
// for a server share (net-root kind 2 or lower) whose server is offline;
// STATUS_NOT_SUPPORTED for the label class; STATUS_INVALID_PARAMETER for
// the classes a drive does not answer.
NTSTATUS PlvMRxQueryVolumeInformation(PRX_CONTEXT RxContext);

// Creation time of the drive root entry, the serial, the net root's label.
// With AdminOptions bit 0x1 and an FCB whose pending-upload record wants
// answers, the record also gets this one.
NTSTATUS PlvMRxQueryFsVolumeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining);
// STATUS_INVALID_INFO_CLASS for explorer.exe on the root of a share that
// maps no folder: Explorer then shows no capacity bar for the share root.
NTSTATUS PlvMRxQueryFsSizeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining);
// The net root's device type (a disk when it has none), remote, read-only
// for a read-only user.
NTSTATUS PlvMRxQueryFsDeviceInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining);
// PLV_VOLUME_ATTRIBUTES, read-only for a read-only user, case-sensitive for
// a user with PLV_USER_CASE_SENSITIVE; the product's file-system name.
NTSTATUS PlvMRxQueryFsAttributeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining);
// As PlvMRxQueryFsSizeInfo, with the same refusal.
NTSTATUS PlvMRxQueryFsFullSizeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining);
// The serial as the first eight bytes of the object id, the rest zero.
NTSTATUS PlvMRxQueryFsObjectIdInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining);
// DriverInPath is TRUE when the given name is the driver's, case ignored;
// STATUS_INVALID_PARAMETER when the name runs past the buffer.
NTSTATUS PlvMRxQueryFsDriverPathInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining);
