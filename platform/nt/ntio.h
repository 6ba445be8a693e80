// I/O request blocks, memory descriptor lists and the driver, device and
// file objects of the kernel stand-in: what drivers build for lower
// providers (WSK) and what the I/O manager (iomgr/) hands to a driver.
// Members keep Windows' names and nesting; only those the system reads are
// there, and no offsets are promised (none of these crosses a process).
#pragma once

#include "ntdef.h"
#include "ntfile.h"
#include "ntke.h"
#include "ntsec.h"
#include "ntstatus.h"
#include "ntthread.h"

typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _IRP IRP, *PIRP;

// ---- Memory descriptor lists: one virtually contiguous buffer ----
typedef struct _MDL {
    struct _MDL* Next;
    SHORT Size;
    SHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

typedef enum _LOCK_OPERATION : int {
    IoReadAccess = 0,
    IoWriteAccess = 1,
    IoModifyAccess = 2,
} LOCK_OPERATION;

typedef enum _MM_PAGE_PRIORITY : int {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
} MM_PAGE_PRIORITY;

// The list describes VirtualAddress..+Length; NULL when the pool is exhausted.
// SecondaryBuffer and ChargeQuota are accepted and not used; Irp, when given,
// gets the list as its MdlAddress.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp);
void IoFreeMdl(PMDL Mdl);
void MmBuildMdlForNonPagedPool(PMDL Mdl);
// Memory here never pages, so probing always succeeds and only marks the list.
void MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
void MmUnlockPages(PMDL Mdl);
// The buffer's address, mapping the list first when it is not yet mapped.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
inline PVOID MmGetMdlVirtualAddress(PMDL Mdl) { return (PCHAR)Mdl->StartVa + Mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL Mdl) { return Mdl->ByteCount; }

// ---- Request blocks ----
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef VOID (*PDRIVER_CANCEL)(PDEVICE_OBJECT DeviceObject, PIRP Irp);

#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// Major function codes.
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_QUERY_EA 0x07
#define IRP_MJ_SET_EA 0x08
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_QUERY_VOLUME_INFORMATION 0x0a
#define IRP_MJ_SET_VOLUME_INFORMATION 0x0b
#define IRP_MJ_DIRECTORY_CONTROL 0x0c
#define IRP_MJ_FILE_SYSTEM_CONTROL 0x0d
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_LOCK_CONTROL 0x11
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_CREATE_MAILSLOT 0x13
#define IRP_MJ_QUERY_SECURITY 0x14
#define IRP_MJ_SET_SECURITY 0x15
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_DEVICE_CHANGE 0x18
#define IRP_MJ_QUERY_QUOTA 0x19
#define IRP_MJ_SET_QUOTA 0x1a
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor function codes of directory control and of the lock and file-system controls.
#define IRP_MN_QUERY_DIRECTORY 0x01
#define IRP_MN_NOTIFY_CHANGE_DIRECTORY 0x02
#define IRP_MN_USER_FS_REQUEST 0x00
#define IRP_MN_LOCK 0x01
#define IRP_MN_UNLOCK_SINGLE 0x02
#define IRP_MN_UNLOCK_ALL 0x03
#define IRP_MN_UNLOCK_ALL_BY_KEY 0x04
// A flush that need not wait for the data to reach stable storage.
#define IRP_MN_FLUSH_NO_SYNC 0x03

// IO_STACK_LOCATION.Flags: of a create, a directory query, a lock.
#define SL_CASE_SENSITIVE 0x80
#define SL_OPEN_TARGET_DIRECTORY 0x04
#define SL_RESTART_SCAN 0x01
#define SL_RETURN_SINGLE_ENTRY 0x02
#define SL_INDEX_SPECIFIED 0x04
#define SL_WATCH_TREE 0x01
#define SL_FAIL_IMMEDIATELY 0x01
#define SL_EXCLUSIVE_LOCK 0x02

// IRP.Flags.
#define IRP_NOCACHE 0x00000001
#define IRP_PAGING_IO 0x00000002
#define IRP_SYNCHRONOUS_API 0x00000004
#define IRP_BUFFERED_IO 0x00000010
#define IRP_DEALLOCATE_BUFFER 0x00000020
#define IRP_INPUT_OPERATION 0x00000040
#define IRP_CREATE_OPERATION 0x00000080
#define IRP_READ_OPERATION 0x00000100
#define IRP_WRITE_OPERATION 0x00000200
#define IRP_CLOSE_OPERATION 0x00000400

// Control codes: device type, function, transfer method and the access the
// caller's handle needs.
#define FILE_DEVICE_FILE_SYSTEM 0x00000009
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((ULONG)(DeviceType) << 16) | ((ULONG)(Access) << 14) | ((ULONG)(Function) << 2) | (ULONG)(Method))
#define DEVICE_TYPE_FROM_CTL_CODE(ControlCode) (((ULONG)(ControlCode) & 0xffff0000) >> 16)
#define METHOD_FROM_CTL_CODE(ControlCode) ((ULONG)((ControlCode) & 3))
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

// Device types and characteristics.
typedef ULONG DEVICE_TYPE;
#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_DISK_FILE_SYSTEM 0x00000008
#define FILE_DEVICE_NAMED_PIPE 0x00000011
#define FILE_DEVICE_NETWORK_FILE_SYSTEM 0x00000014
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_READ_ONLY_DEVICE 0x00000002
#define FILE_REMOTE_DEVICE 0x00000010
#define FILE_DEVICE_SECURE_OPEN 0x00000100

// DEVICE_OBJECT.Flags.
#define DO_BUFFERED_IO 0x00000004
#define DO_DIRECT_IO 0x00000010
#define DO_DEVICE_INITIALIZING 0x00000080

// A fixed underlying type: any class a caller sends is a value of the type.
typedef enum _FSINFOCLASS : int {
    FileFsVolumeInformation = 1,
    FileFsLabelInformation = 2,
    FileFsSizeInformation = 3,
    FileFsDeviceInformation = 4,
    FileFsAttributeInformation = 5,
    FileFsControlInformation = 6,
    FileFsFullSizeInformation = 7,
    FileFsObjectIdInformation = 8,
    FileFsDriverPathInformation = 9,
    FileFsVolumeFlagsInformation = 10,
} FS_INFORMATION_CLASS, *PFS_INFORMATION_CLASS;

// FILE_FS_ATTRIBUTE_INFORMATION.FileSystemAttributes.
#define FILE_CASE_SENSITIVE_SEARCH 0x00000001
#define FILE_CASE_PRESERVED_NAMES 0x00000002
#define FILE_UNICODE_ON_DISK 0x00000004
#define FILE_SUPPORTS_REMOTE_STORAGE 0x00000100
#define FILE_SUPPORTS_OBJECT_IDS 0x00010000
#define FILE_READ_ONLY_VOLUME 0x00080000

// ---- Volume information records (Windows x64 layouts); a trailing text
// runs past the record's declared size ----
typedef struct _FILE_FS_VOLUME_INFORMATION {
    LARGE_INTEGER VolumeCreationTime;
    ULONG VolumeSerialNumber;
    ULONG VolumeLabelLength;
    BOOLEAN SupportsObjects;
    WCHAR VolumeLabel[1];
} FILE_FS_VOLUME_INFORMATION, *PFILE_FS_VOLUME_INFORMATION;
static_assert(sizeof(FILE_FS_VOLUME_INFORMATION) == 24 &&
              offsetof(FILE_FS_VOLUME_INFORMATION, VolumeSerialNumber) == 8 &&
              offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabelLength) == 12 &&
              offsetof(FILE_FS_VOLUME_INFORMATION, SupportsObjects) == 16 &&
              offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel) == 18);

typedef struct _FILE_FS_SIZE_INFORMATION {
    LARGE_INTEGER TotalAllocationUnits;
    LARGE_INTEGER AvailableAllocationUnits;
    ULONG SectorsPerAllocationUnit;
    ULONG BytesPerSector;
} FILE_FS_SIZE_INFORMATION, *PFILE_FS_SIZE_INFORMATION;
static_assert(sizeof(FILE_FS_SIZE_INFORMATION) == 24 &&
              offsetof(FILE_FS_SIZE_INFORMATION, AvailableAllocationUnits) == 8 &&
              offsetof(FILE_FS_SIZE_INFORMATION, SectorsPerAllocationUnit) == 16 &&
              offsetof(FILE_FS_SIZE_INFORMATION, BytesPerSector) == 20);

typedef struct _FILE_FS_DEVICE_INFORMATION {
    DEVICE_TYPE DeviceType;
    ULONG Characteristics;
} FILE_FS_DEVICE_INFORMATION, *PFILE_FS_DEVICE_INFORMATION;
static_assert(sizeof(FILE_FS_DEVICE_INFORMATION) == 8 && offsetof(FILE_FS_DEVICE_INFORMATION, Characteristics) == 4);

typedef struct _FILE_FS_ATTRIBUTE_INFORMATION {
    ULONG FileSystemAttributes;
    LONG MaximumComponentNameLength;
    ULONG FileSystemNameLength;
    WCHAR FileSystemName[1];
} FILE_FS_ATTRIBUTE_INFORMATION, *PFILE_FS_ATTRIBUTE_INFORMATION;
static_assert(sizeof(FILE_FS_ATTRIBUTE_INFORMATION) == 16 &&
              offsetof(FILE_FS_ATTRIBUTE_INFORMATION, MaximumComponentNameLength) == 4 &&
              offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemNameLength) == 8 &&
              offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) == 12);

typedef struct _FILE_FS_FULL_SIZE_INFORMATION {
    LARGE_INTEGER TotalAllocationUnits;
    LARGE_INTEGER CallerAvailableAllocationUnits;
    LARGE_INTEGER ActualAvailableAllocationUnits;
    ULONG SectorsPerAllocationUnit;
    ULONG BytesPerSector;
} FILE_FS_FULL_SIZE_INFORMATION, *PFILE_FS_FULL_SIZE_INFORMATION;
static_assert(sizeof(FILE_FS_FULL_SIZE_INFORMATION) == 32 &&
              offsetof(FILE_FS_FULL_SIZE_INFORMATION, CallerAvailableAllocationUnits) == 8 &&
              offsetof(FILE_FS_FULL_SIZE_INFORMATION, ActualAvailableAllocationUnits) == 16 &&
              offsetof(FILE_FS_FULL_SIZE_INFORMATION, SectorsPerAllocationUnit) == 24 &&
              offsetof(FILE_FS_FULL_SIZE_INFORMATION, BytesPerSector) == 28);

// The size and free space of the local disk that holds the file of a Zw
// handle (PASSIVE_LEVEL): FileFsSizeInformation and
// FileFsFullSizeInformation, one sector per allocation unit;
// STATUS_INVALID_INFO_CLASS for any other class.
NTSTATUS ZwQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass);

typedef struct _FILE_FS_OBJECTID_INFORMATION {
    UCHAR ObjectId[16];
    UCHAR ExtendedInfo[48];
} FILE_FS_OBJECTID_INFORMATION, *PFILE_FS_OBJECTID_INFORMATION;
static_assert(sizeof(FILE_FS_OBJECTID_INFORMATION) == 64 && offsetof(FILE_FS_OBJECTID_INFORMATION, ExtendedInfo) == 16);

// DriverNameLength and DriverName come in; DriverInPath goes out.
typedef struct _FILE_FS_DRIVER_PATH_INFORMATION {
    BOOLEAN DriverInPath;
    ULONG DriverNameLength;
    WCHAR DriverName[1];
} FILE_FS_DRIVER_PATH_INFORMATION, *PFILE_FS_DRIVER_PATH_INFORMATION;
static_assert(sizeof(FILE_FS_DRIVER_PATH_INFORMATION) == 12 &&
              offsetof(FILE_FS_DRIVER_PATH_INFORMATION, DriverNameLength) == 4 &&
              offsetof(FILE_FS_DRIVER_PATH_INFORMATION, DriverName) == 8);

typedef NTSTATUS (*PDRIVER_DISPATCH)(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef VOID (*PDRIVER_UNLOAD)(PDRIVER_OBJECT DriverObject);
typedef NTSTATUS (*PDRIVER_INITIALIZE)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// A loaded driver: its devices, its dispatch routine for each major function
// and its unload routine. The host creates it and calls DriverInit.
struct _DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;    // the first of its devices, linked through NextDevice
    ULONG Flags;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// A device of a driver. DeviceExtension points at the DeviceExtensionSize
// zeroed bytes that follow the object.
struct _DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    LONG ReferenceCount;    // opens of the device, kept by the I/O manager
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    PDEVICE_OBJECT AttachedDevice;
    PIRP CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    CHAR StackSize;
    ULONG AlignmentRequirement;
};

// The section pointers a file system keeps per file; nothing maps files
// here, so they only exist to be set.
typedef struct _SECTION_OBJECT_POINTERS {
    PVOID DataSectionObject;
    PVOID SharedCacheMap;
    PVOID ImageSectionObject;
} SECTION_OBJECT_POINTERS, *PSECTION_OBJECT_POINTERS;

// FILE_OBJECT.Flags.
#define FO_SYNCHRONOUS_IO 0x00000002
#define FO_NO_INTERMEDIATE_BUFFERING 0x00000008
#define FO_WRITE_THROUGH 0x00000010
#define FO_SEQUENTIAL_ONLY 0x00000020
#define FO_CLEANUP_COMPLETE 0x00004000
#define FO_RANDOM_ACCESS 0x00100000

// One open file as the I/O manager hands it to a file system: FsContext is
// the file system's per-file record, FsContext2 its per-open record (RDBSS:
// the FCB and the FOBX). FileName is the name the create gave, relative to
// RelatedFileObject when that is set; a device opened by its own name has
// neither.
struct _FILE_OBJECT {
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID Vpb;
    PVOID FsContext;
    PVOID FsContext2;
    PSECTION_OBJECT_POINTERS SectionObjectPointer;
    PVOID PrivateCacheMap;
    NTSTATUS FinalStatus;
    PFILE_OBJECT RelatedFileObject;
    BOOLEAN LockOperation;
    BOOLEAN DeletePending;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    BOOLEAN DeleteAccess;
    BOOLEAN SharedRead;
    BOOLEAN SharedWrite;
    BOOLEAN SharedDelete;
    ULONG Flags;
    UNICODE_STRING FileName;
    LARGE_INTEGER CurrentByteOffset;
};

// What a create carries of its caller: the access wanted and the caller's
// subject context, from which a file system learns who opens.
typedef struct _ACCESS_STATE {
    ACCESS_MASK RemainingDesiredAccess;
    ACCESS_MASK PreviouslyGrantedAccess;
    ACCESS_MASK OriginalDesiredAccess;
    SECURITY_SUBJECT_CONTEXT SubjectSecurityContext;
} ACCESS_STATE, *PACCESS_STATE;

typedef struct _IO_SECURITY_CONTEXT {
    PVOID SecurityQos;
    PACCESS_STATE AccessState;
    ACCESS_MASK DesiredAccess;
    ULONG FullCreateOptions;
} IO_SECURITY_CONTEXT, *PIO_SECURITY_CONTEXT;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // Windows x64 layout: each member of a request's parameters starts on
    // a pointer boundary.
    union {
        // Options: disposition in the high byte, FILE_* create options below.
        struct {
            PIO_SECURITY_CONTEXT SecurityContext;
            ULONG Options;
            alignas(8) USHORT FileAttributes;
            USHORT ShareAccess;
            alignas(8) ULONG EaLength;
        } Create;
        struct {
            ULONG Length;
            alignas(8) ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            alignas(8) ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG Length;
            PUNICODE_STRING FileName;
            FILE_INFORMATION_CLASS FileInformationClass;
            alignas(8) ULONG FileIndex;
        } QueryDirectory;
        struct {
            ULONG Length;
            alignas(8) ULONG CompletionFilter;
        } NotifyDirectory;
        struct {
            ULONG Length;
            alignas(8) FILE_INFORMATION_CLASS FileInformationClass;
        } QueryFile;
        struct {
            ULONG Length;
            alignas(8) FILE_INFORMATION_CLASS FileInformationClass;
            PFILE_OBJECT FileObject;
            union {
                struct {
                    BOOLEAN ReplaceIfExists;
                    BOOLEAN AdvanceOnly;
                };
                ULONG ClusterCount;
                HANDLE DeleteHandle;
            };
        } SetFile;
        struct {
            ULONG Length;
            PVOID EaList;
            ULONG EaListLength;
            alignas(8) ULONG EaIndex;
        } QueryEa;
        struct {
            ULONG Length;
        } SetEa;
        struct {
            ULONG Length;
            alignas(8) FS_INFORMATION_CLASS FsInformationClass;
        } QueryVolume;
        struct {
            ULONG Length;
            alignas(8) FS_INFORMATION_CLASS FsInformationClass;
        } SetVolume;
        struct {
            ULONG OutputBufferLength;
            alignas(8) ULONG InputBufferLength;
            alignas(8) ULONG FsControlCode;
            PVOID Type3InputBuffer;
        } FileSystemControl;
        struct {
            PLARGE_INTEGER Length;
            alignas(8) ULONG Key;
            LARGE_INTEGER ByteOffset;
        } LockControl;
        struct {
            ULONG OutputBufferLength;
            alignas(8) ULONG InputBufferLength;
            alignas(8) ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        PVOID Others[4];
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

struct _IRP {
    SHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CHAR StackCount;
    CHAR CurrentLocation;    // 1-based; StackCount + 1 while the owner holds it
    BOOLEAN Cancel;    // read and written under the cancel spin lock
    KIRQL CancelIrql;
    PDRIVER_CANCEL volatile CancelRoutine;
    PVOID UserBuffer;
    union {
        LARGE_INTEGER AllocationSize;    // of a create
    } Overlay;
    // Buffered requests (query information among them) read and write here.
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    PIO_STACK_LOCATION CurrentStackLocation;
    PIO_STACK_LOCATION StackLocations;
    // The driver that holds the block may queue it through this.
    union {
        struct {
            PVOID DriverContext[4];    // the cancel-safe queue keeps its own in [3]
            PETHREAD Thread;
            LIST_ENTRY ListEntry;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
};

// StackSize locations follow the block; NULL when the pool is exhausted.
PIRP IoAllocateIrp(CHAR StackSize, BOOLEAN ChargeQuota);
// The bounds of the calling thread's stack: [*Low, *High).
VOID IoGetStackLimits(PULONG_PTR Low, PULONG_PTR High);
void IoFreeIrp(PIRP Irp);
// Makes a completed block ready for the next request, with IoStatus.Status = Status.
void IoReuseIrp(PIRP Irp, NTSTATUS Status);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return Irp->CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) { return Irp->CurrentStackLocation - 1; }
// What a provider does on taking a request: the caller's next location becomes current.
void IoSetNextIrpStackLocation(PIRP Irp);
inline void IoMarkIrpPending(PIRP Irp) { Irp->CurrentStackLocation->Control |= SL_PENDING_RETURNED; }

void IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE Routine, PVOID Context, BOOLEAN InvokeOnSuccess,
                            BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel);
// Runs the completion routines from the current location upwards; a routine
// that answers STATUS_MORE_PROCESSING_REQUIRED keeps the block for its owner
// and ends the walk. A block that no routine keeps is freed here.
void IoCompleteRequest(PIRP Irp, CHAR PriorityBoost);

// The previous routine. A provider clears it before completing a request;
// NULL back means a cancellation is already under way and completes it.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
// Marks the block cancelled and calls its cancel routine, with the cancel
// spin lock held (the routine releases it with IoReleaseCancelSpinLock(Irp->CancelIrql)).
// TRUE when a routine was called.
BOOLEAN IoCancelIrp(PIRP Irp);
void IoAcquireCancelSpinLock(PKIRQL Irql);
void IoReleaseCancelSpinLock(KIRQL Irql);
