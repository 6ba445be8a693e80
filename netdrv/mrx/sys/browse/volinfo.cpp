// Volume information. The answers are fixed but for the label, the device
// type, what the user's flag word says (read-only, case-sensitive) and the
// free space, which is never more than the work folder's disk has.
#include "volinfo.h"

#include "desktopini.h"
#include "devstate.h"
#include "direntry.h"
#include "localpaths.h"
#include "pathutil.h"
#include "logname.h"
#include "mapsession.h"
#include "netconn.h"
#include "openfile.h"
#include "propparse.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userconfig.h"
#include "userflags.h"

namespace {

// An array and not a pointer, because the attribute answer takes the name's length from sizeof: 20
// bytes with the terminator, 18 without.
const WCHAR FileSystemName[] = u"Lumavault";
const WCHAR DriverName[] = u"PLVMRX";

// NULL when the request has no FCB. The device answer then falls back to a disk, and the free
// space lookup finds no folder.
PMRX_NET_ROOT RequestNetRoot(PRX_CONTEXT RxContext)
{
    return RxContext->pFcb != NULL ? RxContext->pFcb->pNetRoot : NULL;
}

BOOLEAN IsReadOnlyUser(PRX_CONTEXT RxContext)
{
    return RxContext_HasUserFlag(PlvDevice, RxContext, PLV_USER_ALL_READONLY);
}

// Explorer asks the share root for its size to draw a capacity bar; a share
// that maps no folder refuses it.
BOOLEAN RefusesSize(PRX_CONTEXT RxContext)
{
    // Shared by both size classes so that they refuse alike. A mapped root is let through because
    // it has a folder behind it, and processes other than Explorer get the figures even for an
    // unmapped root.
    return PlvMRxIsRootOpen(RxContext) && !PlvMRxIsMappedRootOpen(RxContext) &&
           PlvMRxIsProcessImage(RxContext, u"explorer.exe");
}

// Whole characters of a text of Length bytes that fit into Space bytes.
ULONG FittingBytes(ULONG Length, LONG Space)
{
    // Must come before the casts below: a negative space turned into ULONG would look like a huge
    // one, and the whole text would be copied.
    if (Space <= 0)
        return 0;
    // Clearing the lowest bit keeps a two-byte character from being split: 16 bytes of text into 9
    // bytes of space gives 8, four characters.
    return Length <= (ULONG)Space ? Length : (ULONG)Space & ~(ULONG)(sizeof(WCHAR) - 1);
}

// The free units (of PLV_VOLUME_SECTOR_BYTES) of the local disk that
// holds the map's work folder, or of the nearest folder above it that
// exists: every byte written to the drive lands in a work file there
// first, so the drive can take no more. FALSE when there is no such folder.
BOOLEAN WorkFolderFreeUnits(PRX_CONTEXT RxContext, LONGLONG* CallerUnits, LONGLONG* ActualUnits)
{
    // The two outputs are written only when a disk has answered, so callers set them to the
    // ceiling first and need not look at the result.
    BOOLEAN Found = FALSE;
    UString Folder;
    // Must precede the first jump to Exit, where the string is freed.
    AString_Init(&Folder);
    PMRX_NET_ROOT NetRoot = RequestNetRoot(RxContext);
    const PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    // The order matters: the net root and the session are dereferenced in the arguments of the
    // last call, which runs only once the NULL tests have passed.
    if (NetRoot == NULL || Session == NULL || PlvDevice == NULL ||
        !PlvGetLocalFileStoragePath(PlvDevice, NetRoot->pSrvCall, &Session->User, PlvNetRoot_Home, NULL, &Folder))
        goto Exit;
    // Climbs from the work folder towards the root of its disk, as the folder may not have been
    // created yet. Path shares the text of Folder, which therefore has to stay allocated until the
    // loop is done.
    for (UNICODE_STRING Path = Folder; Path.Length != 0 && !Found;) {
        OBJECT_ATTRIBUTES Object;
        IO_STATUS_BLOCK Iosb;
        HANDLE Handle;
        InitializeObjectAttributes(&Object, &Path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
        // Shares read, write and delete so that the short-lived handle does not get in the way of
        // others using the folder. Whatever the reason an open fails, the loop goes on to the
        // parent.
        if (NT_SUCCESS(ZwOpenFile(&Handle, FILE_LIST_DIRECTORY | SYNCHRONIZE, &Object, &Iosb,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT))) {
            FILE_FS_FULL_SIZE_INFORMATION Disk{};
            if (NT_SUCCESS(ZwQueryVolumeInformationFile(Handle, &Iosb, &Disk, sizeof Disk, FileFsFullSizeInformation))) {
                // Turns clusters of the local disk into volume units of 4096 bytes: 1000 clusters
                // of 32 sectors of 512 bytes make 4000 units. The cast keeps the product from
                // being formed in 32 bits. Multiplying before dividing matters for clusters
                // smaller than a unit, for which Unit / 4096 would be 0.
                LONGLONG Unit = (LONGLONG)Disk.SectorsPerAllocationUnit * Disk.BytesPerSector;
                *CallerUnits = Disk.CallerAvailableAllocationUnits.QuadPart * Unit / PLV_VOLUME_SECTOR_BYTES;
                *ActualUnits = Disk.ActualAvailableAllocationUnits.QuadPart * Unit / PLV_VOLUME_SECTOR_BYTES;
                Found = TRUE;
            }
            ZwClose(Handle);
            // The first folder that opens settles the matter. If its disk does not answer the
            // query, Found stays FALSE and no higher folder is tried.
            break;
        }
        UNICODE_STRING Parent;
        // A parent that is not shorter than its child would keep the loop going for good, so the
        // climb ends there.
        if (!UniStr_GetParentPath(&Path, &Parent) || Parent.Length >= Path.Length)
            break;
        Path = Parent;
    }
Exit:
    AString_Free(&Folder);
    return Found;
}

LONGLONG Smaller(LONGLONG A, LONGLONG B) { return A < B ? A : B; }

}  // namespace

NTSTATUS PlvMRxQueryFsVolumeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining)
{
    // The label starts at 18 while the structure takes 24 bytes with padding. The smallest buffer
    // accepted thus leaves six bytes for the label, three characters.
    constexpr LONG Fixed = offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel);
    if (*Remaining < (LONG)sizeof(FILE_FS_VOLUME_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    PFILE_FS_VOLUME_INFORMATION Info = (PFILE_FS_VOLUME_INFORMATION)Buffer;
    // Has to come before the label is copied, since the last six bytes of the structure are label
    // space. It also leaves the creation time at zero when there is no root entry, and no old
    // bytes in the fields not set below.
    RtlZeroMemory(Info, sizeof *Info);
    PlvDirEntry* Root = PlvDevice != NULL ? PlvDevice->SpecialEntries[PlvSpecialEntry_ProductRoot] : NULL;
    if (Root != NULL)
        RtlTimeFieldsToTime(&Root->CreationTime, &Info->VolumeCreationTime);
    Info->VolumeSerialNumber = PLV_VOLUME_SERIAL;
    UNICODE_STRING Label;
    PlvNetRoot_GetLabel(RequestNetRoot(RxContext), &Label);
    // With 27 bytes left and the label "server01", 27 - 18 = 9 bytes are free and 8 are copied.
    // The length field and the remaining count both follow this figure and not the full label.
    ULONG Copied = FittingBytes(Label.Length, *Remaining - Fixed);
    RtlCopyMemory(Info->VolumeLabel, Label.Buffer, Copied);
    Info->VolumeLabelLength = Copied;
    *Remaining -= Fixed + (LONG)Copied;
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    // Keeps the answer with the pending create, but only if the option asks for it and the FCB
    // still carries the mark. The label is passed whole even if the caller's copy was cut, and the
    // outcome does not affect the status returned here.
    if ((PlvAdminOptions & PLV_ADMIN_PREPARED_OPENS) != 0 && Fcb != NULL &&
        (Fcb->FcbFlags & PLV_FCB_PENDING_NOT_STORED) != 0)
        PendingCreate_AddAnswer(PlvDevice, RxContext, PLV_INFO_VOLUME, Info, sizeof *Info, &Label);
    return Copied < Label.Length ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS PlvMRxQueryFsSizeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining)
{
    if (*Remaining < (LONG)sizeof(FILE_FS_SIZE_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    // Comes after the length check, so that a buffer too short gets the mismatch status from
    // Explorer too, and before the first write, so that a refusal leaves the buffer as it was.
    if (RefusesSize(RxContext))
        return STATUS_INVALID_INFO_CLASS;
    PFILE_FS_SIZE_INFORMATION Info = (PFILE_FS_SIZE_INFORMATION)Buffer;
    // Start values for when no work folder is found: the drive then reports the full ceiling.
    LONGLONG Caller = PLV_VOLUME_FREE_UNITS, Actual = PLV_VOLUME_FREE_UNITS;
    WorkFolderFreeUnits(RxContext, &Caller, &Actual);
    Info->TotalAllocationUnits.QuadPart = PLV_VOLUME_TOTAL_UNITS;
    // This record has one free count, so the caller's figure is used, which respects disk quotas.
    // 100 GiB free on the local disk shows as 26214400 units; more than the ceiling is cut to it,
    // which keeps the free count below the fixed total.
    Info->AvailableAllocationUnits.QuadPart = Smaller(Caller, PLV_VOLUME_FREE_UNITS);
    Info->SectorsPerAllocationUnit = 1;
    Info->BytesPerSector = PLV_VOLUME_SECTOR_BYTES;
    *Remaining -= sizeof *Info;
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRxQueryFsDeviceInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining)
{
    if (*Remaining < (LONG)sizeof(FILE_FS_DEVICE_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    PFILE_FS_DEVICE_INFORMATION Info = (PFILE_FS_DEVICE_INFORMATION)Buffer;
    PMRX_NET_ROOT NetRoot = RequestNetRoot(RxContext);
    // Zero means that the net root names no type of its own; it is then reported as a disk, as is
    // a request without a net root.
    Info->DeviceType = NetRoot != NULL && NetRoot->DeviceType != 0 ? NetRoot->DeviceType : FILE_DEVICE_DISK;
    Info->Characteristics = FILE_REMOTE_DEVICE;
    if (IsReadOnlyUser(RxContext))
        Info->Characteristics |= FILE_READ_ONLY_DEVICE;
    *Remaining -= sizeof *Info;
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRxQueryFsAttributeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining)
{
    constexpr LONG Fixed = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
    // 20 bytes of array less the terminator: 18, the length a caller sees when the name fits.
    constexpr ULONG NameBytes = sizeof FileSystemName - sizeof(WCHAR);
    if (*Remaining < (LONG)sizeof(FILE_FS_ATTRIBUTE_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    PFILE_FS_ATTRIBUTE_INFORMATION Info = (PFILE_FS_ATTRIBUTE_INFORMATION)Buffer;
    // Fetched once for both tests below, so the two bits come from the same reading of the user's
    // word.
    ULONG Flags = RxContext_GetUserFlags(PlvDevice, RxContext);
    Info->FileSystemAttributes = PLV_VOLUME_ATTRIBUTES;
    if (Flags & PLV_USER_ALL_READONLY)
        Info->FileSystemAttributes |= FILE_READ_ONLY_VOLUME;
    if (Flags & PLV_USER_CASE_SENSITIVE)
        Info->FileSystemAttributes |= FILE_CASE_SENSITIVE_SEARCH;
    Info->MaximumComponentNameLength = PLV_VOLUME_MAX_COMPONENT;
    // A name that does not fit whole is cut one character short of the
    // space, so that the smallest record (16 bytes) carries one character.
    LONG Space = *Remaining - Fixed;
    // With 16 bytes, 4 are free, 2 after the cut, and the name is "L". With 29, 17 are free, 15
    // after the cut, rounded down to 14. With 30 all 18 fit and nothing is held back.
    ULONG Copied = (LONG)NameBytes <= Space ? NameBytes : FittingBytes(NameBytes, Space - (LONG)sizeof(WCHAR));
    RtlCopyMemory(Info->FileSystemName, FileSystemName, Copied);
    Info->FileSystemNameLength = Copied;
    *Remaining -= Fixed + (LONG)Copied;
    return Copied < NameBytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS PlvMRxQueryFsFullSizeInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining)
{
    if (*Remaining < (LONG)sizeof(FILE_FS_FULL_SIZE_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (RefusesSize(RxContext))
        return STATUS_INVALID_INFO_CLASS;
    PFILE_FS_FULL_SIZE_INFORMATION Info = (PFILE_FS_FULL_SIZE_INFORMATION)Buffer;
    LONGLONG Caller = PLV_VOLUME_FREE_UNITS, Actual = PLV_VOLUME_FREE_UNITS;
    // Fills two figures: what the caller may still use under a quota, and what the disk really has
    // free. Each is capped on its own below.
    WorkFolderFreeUnits(RxContext, &Caller, &Actual);
    Info->TotalAllocationUnits.QuadPart = PLV_VOLUME_TOTAL_UNITS;
    Info->CallerAvailableAllocationUnits.QuadPart = Smaller(Caller, PLV_VOLUME_FREE_UNITS);
    Info->ActualAvailableAllocationUnits.QuadPart = Smaller(Actual, PLV_VOLUME_FREE_UNITS);
    Info->SectorsPerAllocationUnit = 1;
    Info->BytesPerSector = PLV_VOLUME_SECTOR_BYTES;
    *Remaining -= sizeof *Info;
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRxQueryFsObjectIdInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining)
{
    if (*Remaining < (LONG)sizeof(FILE_FS_OBJECTID_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    PFILE_FS_OBJECTID_INFORMATION Info = (PFILE_FS_OBJECTID_INFORMATION)Buffer;
    // Clears the rest of the 64 bytes, of which the loop below sets only the first eight.
    RtlZeroMemory(Info, sizeof *Info);
    const ULONGLONG Id = PLV_VOLUME_SERIAL;
    // Writes the serial number low byte first by shifting, whatever the byte order of the machine:
    // 0x12345678 becomes 78 56 34 12 and four zero bytes.
    for (ULONG I = 0; I < sizeof Id; I++)
        Info->ObjectId[I] = (UCHAR)(Id >> (8 * I));
    *Remaining -= sizeof *Info;
    return STATUS_SUCCESS;
}

NTSTATUS PlvMRxQueryFsDriverPathInfo(PRX_CONTEXT RxContext, PVOID Buffer, PLONG Remaining)
{
    constexpr LONG Fixed = offsetof(FILE_FS_DRIVER_PATH_INFORMATION, DriverName);
    // Besides refusing short buffers, this makes sure that at least 12 - 8 = 4 bytes follow the
    // fixed part, so the unsigned subtraction below can't wrap.
    if (*Remaining < (LONG)sizeof(FILE_FS_DRIVER_PATH_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    PFILE_FS_DRIVER_PATH_INFORMATION Info = (PFILE_FS_DRIVER_PATH_INFORMATION)Buffer;
    // The name comes from the caller: it must lie inside the buffer.
    if (Info->DriverNameLength > (ULONG)(*Remaining - Fixed) || Info->DriverNameLength > MAXUSHORT)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Given;
    Given.Buffer = Info->DriverName;
    // The cast to USHORT loses nothing, as lengths above MAXUSHORT were refused above. The string
    // points into the caller's buffer and needs no terminator.
    Given.Length = Given.MaximumLength = (USHORT)Info->DriverNameLength;
    // The one field written; length and name stay as the caller gave them. Case is ignored but the
    // whole name has to match, so "plvmrx2" and "PLVMR" give FALSE.
    Info->DriverInPath = UniStr_CompareWide(&Given, DriverName, -1, TRUE) == 0;
    *Remaining -= sizeof *Info;
    return STATUS_SUCCESS;
}

// Each class function checks the length itself and lowers LengthRemaining by what it wrote, so a
// failure leaves the count as it came in. An overflow still lowers it, because a cut answer is an
// answer.
NTSTATUS PlvMRxQueryVolumeInformation(PRX_CONTEXT RxContext)
{
    NTSTATUS Status;
    PVOID Buffer = RxContext->Info.Buffer;
    PLONG Remaining = &RxContext->Info.LengthRemaining;
    // Relies on the order of the kinds: those up to the folder map need the server, those after it
    // are served locally. A new kind has to be placed on the right side of that line.
    if (PlvMRxNetRootKindForVolume(RxContext) <= PlvNetRoot_FolderMap && !PlvNetIsOnline(RxContext)) {
        Status = STATUS_NETWORK_UNREACHABLE;
        PlvLog_Printf(TRACE_DIR_MANAGEMENT, 1, "PlvMRxQueryVolumeInformation Stop: %s", Log_NtStatusName(Status));
        goto Exit;
    }
    switch (RxContext->Info.FsInformationClass) {
    case FileFsVolumeInformation:
        Status = PlvMRxQueryFsVolumeInfo(RxContext, Buffer, Remaining);
        break;
    // Known but not answered, so it gets a status different from that of the classes in the
    // default branch.
    case FileFsLabelInformation:
        Status = STATUS_NOT_SUPPORTED;
        break;
    case FileFsSizeInformation:
        Status = PlvMRxQueryFsSizeInfo(RxContext, Buffer, Remaining);
        break;
    case FileFsDeviceInformation:
        Status = PlvMRxQueryFsDeviceInfo(RxContext, Buffer, Remaining);
        break;
    case FileFsAttributeInformation:
        Status = PlvMRxQueryFsAttributeInfo(RxContext, Buffer, Remaining);
        break;
    case FileFsFullSizeInformation:
        Status = PlvMRxQueryFsFullSizeInfo(RxContext, Buffer, Remaining);
        break;
    case FileFsObjectIdInformation:
        Status = PlvMRxQueryFsObjectIdInfo(RxContext, Buffer, Remaining);
        break;
    case FileFsDriverPathInformation:
        Status = PlvMRxQueryFsDriverPathInfo(RxContext, Buffer, Remaining);
        break;
    default:
        Status = STATUS_INVALID_PARAMETER;
        break;
    }
Exit:
    return Status;
}
