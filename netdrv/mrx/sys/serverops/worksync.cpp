/*
 * Compares a work file with its server object and, when the server's copy is newer, replaces the
 * work file's content. A check tries the stored entry first and queries the server when that is
 * absent or too old; both paths report the object through the same outputs. STATUS_UNSUCCESSFUL is
 * the check's verdict "out of sync", and the resync starts its download on exactly that status.
 * After the download the file's time and attributes, the caller's local record and the stored
 * entry are brought into line, so that the next check finds them equal.
 */
#include "worksync.h"

#include "contentops.h"
#include "direntlist.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "logname.h"
#include "pool.h"
#include "propfind.h"
#include "querystep.h"
#include "sessionstate.h"
#include "textutil.h"
#include "trace.h"

namespace {

// System time counts units of 100 nanoseconds. The two-minute lifetime is therefore 1,200,000,000
// ticks and the one-minute slack 600,000,000.
constexpr LONGLONG TicksPerSecond = 10000000;
// A stored entry older than this is asked of the server again.
constexpr LONGLONG StoredEntryLifetime = 120 * TicksPerSecond;
// Last-write times this close count as the same.
constexpr LONGLONG WriteTimeSlack = 60 * TicksPerSecond;

LONGLONG TimeOf(const TIME_FIELDS& Fields)
{
    // Fields that form no valid date give 0, the oldest possible time: such a record time makes a
    // stored entry count as expired, and such a server time can't be newer than the local one.
    TIME_FIELDS Copy = Fields;
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// The record for Entry as seen, LastWrite its last-write time.
PlvSyncInfo* NewSyncInfo(const PlvDirEntry* Entry, LONGLONG LastWrite, ULONG Attributes)
{
    UNICODE_STRING Name = PlvDirEntry_Text(Entry, Entry->LongName);
    // Room for the name and its terminator, but at least a whole structure. In a 64-bit build
    // FileName starts at 64 and the structure takes 72 bytes: a name of 2 characters needs 64 + 4
    // + 2 = 70 and gets 72, one of 10 characters gets 86.
    SIZE_T Size = FIELD_OFFSET(FILE_DIRECTORY_INFORMATION, FileName) + Name.Length + sizeof(WCHAR);
    auto* Info = static_cast<PlvSyncInfo*>(Pool_Alloc(Size < sizeof(PlvSyncInfo) ? sizeof(PlvSyncInfo) : Size,
                                                      PLV_TAG_MISC));
    if (Info == NULL)
        return NULL;
    Info->LastWriteTime.QuadPart = LastWrite;
    Info->EndOfFile.QuadPart = Entry->EndOfFile;
    Info->FileAttributes = Attributes;
    // Just the text is copied and FileNameLength is not set, so readers depend on a zero already
    // standing behind the name; the resync reads it up to that terminator.
    RtlCopyMemory(Info->FileName, Name.Buffer, Name.Length);
    return Info;
}

// The outputs of the check from the entry.
NTSTATUS TellEntry(const PlvDirEntry* Entry, LONGLONG LastWrite, ULONG Attributes, PUSHORT ParentCount,
                   UString* Parents, PlvSyncInfo** Info)
{
    UNICODE_STRING ParentText = PlvDirEntry_Text(Entry, Entry->ParentHandles);
    *ParentCount = Entry->ParentCount;
    // The parents are assigned before the info block is allocated, so a failure here leaves no
    // block that the caller would have to free.
    if (!UString_AssignUniStr(Parents, &ParentText))
        return STATUS_INSUFFICIENT_RESOURCES;
    *Info = NewSyncInfo(Entry, LastWrite, Attributes);
    return *Info != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Out of sync by the times alone (the server's answer) or also by size (a stored entry's).
BOOLEAN OutOfSync(UCHAR Direction, LONGLONG Server, LONGLONG Local, BOOLEAN SizesDiffer)
{
    // The difference is signed, so a local file that is newer is in sync for this direction. With
    // differing sizes, a server time 60 seconds ahead is still in sync and one 61 seconds ahead is
    // not.
    if (Direction == PLV_SYNC_SERVER_NEWER)
        return Server - Local > WriteTimeSlack && SizesDiffer;
    return Local - Server > WriteTimeSlack && SizesDiffer;
}

// The answer from a stored entry that is young enough; FALSE when there is
// none and the server must be asked.
BOOLEAN AnswerFromStore(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, const FILE_DIRECTORY_INFORMATION* Local,
                        UCHAR Direction, PUSHORT ParentCount, UString* Parents, PlvSyncInfo** Info,
                        NTSTATUS* Status)
{
    PlvDirentRecord* Stored = NULL;
    // The record handed back belongs to this function, which frees it on the expired path and on
    // the answering path alike.
    if (PlvDirentList_FindForFile(PlvDevice, RxContext, Handle, &Stored) != STATUS_SUCCESS)
        return FALSE;
    if (Time_Now() - TimeOf(Stored->RecordTime) > StoredEntryLifetime) {
        Pool_Free(Stored);
        // The expired entry is dropped from the list too, so that it can't answer again if the
        // server query that follows fails.
        PlvDirentList_RemoveForFile(PlvDevice, RxContext, Handle, NULL);
        return FALSE;
    }
    const PlvDirEntry* Entry = &Stored->Entry;
    LONGLONG Server = TimeOf(Entry->LastWriteTime);
    BOOLEAN SizesDiffer = Entry->EndOfFile != Local->EndOfFile.QuadPart;
    BOOLEAN Out = OutOfSync(Direction, Server, Local->LastWriteTime.QuadPart, SizesDiffer);
    // A server copy already synchronised once is not newer again.
    if (Direction == PLV_SYNC_SERVER_NEWER && Server <= Stored->UpdateTime)
        Out = FALSE;
    *Status = TellEntry(Entry, Server, 0, ParentCount, Parents, Info);
    // Out of sync replaces only a success: the resync reads Info on that status, and after a
    // failed TellEntry there is no Info. A lock is not reported from here, since the attributes
    // are passed as 0.
    if (*Status == STATUS_SUCCESS && Out)
        *Status = STATUS_UNSUCCESSFUL;
    Pool_Free(Stored);
    // TRUE even when memory ran short: the entry was usable, so the caller returns that failure
    // and does not ask the server.
    return TRUE;
}

NTSTATUS AnswerFromServer(PRX_CONTEXT RxContext, PCWSTR Target, PCUNICODE_STRING Handle,
                          const FILE_DIRECTORY_INFORMATION* Local, UCHAR Direction, PUSHORT ParentCount,
                          UString* Parents, PlvSyncInfo** Info)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = PlvQuery_Start(PLVOP_QUERYSYNC, Session, Target, 0, 0, &Op);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = PlvQuery_TakeFirst(Op, PlvHttp_Propfind(RxContext, Op), &Entry);
    // Finish runs before the status is tested, so the operation is closed after a failed query as
    // well. Entry is separate from the operation and is freed at the end.
    PlvQuery_Finish(Op, Status, Session, PlvDevice);
    if (Status != STATUS_SUCCESS)
        return Status;
    LONGLONG Server = TimeOf(Entry->LastWriteTime);
    Status = TellEntry(Entry, Server, Entry->LockOwnerId != 0 ? PLV_SYNC_LOCKED : 0, ParentCount, Parents, Info);
    if (Status == STATUS_SUCCESS) {
        PlvDirentList_Add(PlvDevice, RxContext, Entry);
        // TRUE stands for differing sizes, which leaves the decision to the times alone.
        if (OutOfSync(Direction, Server, Local->LastWriteTime.QuadPart, TRUE))
            Status = STATUS_UNSUCCESSFUL;
    }
    Pool_Free(Entry);
    return Status;
}

// The downloaded content's time and read-only state on the open work file,
// the local record's sizes, and then the stored entry's.
NTSTATUS TakeDownload(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, HANDLE File, const PlvSyncInfo* Info,
                      ULONG Attributes, LONGLONG Length, PFILE_DIRECTORY_INFORMATION Local)
{
    // A zero time in this structure tells the file system to leave that time alone, so the
    // creation, access and change times are not set here.
    FILE_BASIC_INFORMATION Basic{};
    Basic.LastWriteTime.QuadPart = Info != NULL ? Info->LastWriteTime.QuadPart : Time_Now();
    // NORMAL is valid only on its own and so must go when READONLY is added. HIDDEN with ARCHIVE,
    // 0x22, becomes 0x03.
    Basic.FileAttributes =
        (Attributes & ~(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE)) | FILE_ATTRIBUTE_READONLY;
    IO_STATUS_BLOCK Iosb;
    // Done after the content is written, because writing would move the last-write time. The open
    // handle keeps its access although the file turns read-only.
    NTSTATUS Status = ZwSetInformationFile(File, &Iosb, &Basic, sizeof Basic, FileBasicInformation);
    // The sizes are taken over before the status is tested: the content is already in the file,
    // even if setting its time failed. The allocation size is the next multiple of 4096 above
    // Length, so 5000 bytes give 8192.
    Local->EndOfFile.QuadPart = Length;
    Local->AllocationSize.QuadPart = Length / 4096 * 4096 + 4096;
    if (Status != STATUS_SUCCESS)
        return Status;
    PlvDirEntry Fields{};
    // The same time that was set on the file goes into the stored entry, so a later check sees no
    // difference beyond the sub-millisecond part that TIME_FIELDS drops.
    RtlTimeToTimeFields(&Basic.LastWriteTime, &Fields.LastWriteTime);
    Fields.EndOfFile = Length;
    Fields.AllocationSize = Local->AllocationSize.QuadPart;
    PlvDirentList_UpdateForFile(PlvDevice, RxContext, Handle,
                                PLV_DIRENT_UPDATE_RECORD_TIME | PLV_DIRENT_UPDATE_UPDATE_TIME |
                                    PLV_DIRENT_UPDATE_LAST_WRITE | PLV_DIRENT_UPDATE_SIZES,
                                &Fields);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvNetCheckWorkFileSyncStatus(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle,
                                       const FILE_DIRECTORY_INFORMATION* Local, UCHAR Direction, PUSHORT ParentCount,
                                       UString* Parents, PlvSyncInfo** Info)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetCheckWorkFileSyncStatus Start: LVHandle=%wZ", Handle);
    *Info = NULL;
    // Length is in bytes. Refusing a handle that would fill Target exactly leaves at least one
    // zero character in it as the terminator.
    if (Handle->Length >= PLV_DIRENT_HANDLE_BYTES)
        return STATUS_INVALID_PARAMETER;
    WCHAR Target[PLV_DIRENT_HANDLE_BYTES / sizeof(WCHAR)] = {};
    RtlCopyMemory(Target, Handle->Buffer, Handle->Length);
    NTSTATUS Status;
    BOOLEAN Skipped = AnswerFromStore(RxContext, Handle, Local, Direction, ParentCount, Parents, Info, &Status);
    if (!Skipped)
        Status = AnswerFromServer(RxContext, Target, Handle, Local, Direction, ParentCount, Parents, Info);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetCheckWorkFileSyncStatus Stop: Status=%s (%X) (ConnectSkipped=%d)",
                  Log_NtStatusName(Status), Status, Skipped ? 1 : 0);
    return Status;
}

NTSTATUS PlvNetResyncWorkFileContent(PRX_CONTEXT RxContext, PCUNICODE_STRING Handle, PCWSTR WorkPath,
                                     PFILE_DIRECTORY_INFORMATION Local, PUSHORT ParentCount, UString* Parents,
                                     UString* LongName)
{
    // Local is overwritten below before the download starts, while TakeDownload still needs the
    // attributes the work file had at first.
    FILE_DIRECTORY_INFORMATION Before = *Local;
    PlvSyncInfo* Info = NULL;
    NTSTATUS Status =
        PlvNetCheckWorkFileSyncStatus(RxContext, Handle, &Before, PLV_SYNC_SERVER_NEWER, ParentCount, Parents, &Info);
    if (Status == STATUS_UNSUCCESSFUL) {
        PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetResyncWorkFileContent Start: LVHandle=%wZ, WorkPath=%S", Handle,
                      WorkPath);
        Local->LastWriteTime = Info->LastWriteTime;
        Local->EndOfFile = Info->EndOfFile;
        // Without a lock the check reports attributes of 0, which would wipe those in the local
        // record.
        if ((Info->FileAttributes & PLV_ATTRIBUTE_LOCKED) != 0)
            Local->FileAttributes = Info->FileAttributes;
        PlvServerOp Op{};
        // The status returned if the download operation can't be set up.
        Status = STATUS_ACCESS_DENIED;
        if (PlvServerOp_InitForWorkFile(PLVOP_DOWNLOAD2SYNC, &Op, RxContext, Handle)) {
            // A read-only work file must take the new content.
            FILE_BASIC_INFORMATION Writable{};
            Writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            // The result is not tested: if the file stays read-only, the open that follows fails
            // and gives the status.
            Filesys_SetBasicInfo(WorkPath, &Writable);
            HANDLE File = Filesys_Open(WorkPath, FSOPEN_REPLACE);
            Status = STATUS_OPEN_FAILED;
            if (File != NULL) {
                Op.ReplyFile = File;
                Status = PlvHttp_DownloadFile(RxContext, &Op);
                // After a download into a file, Op.Results is read as the number of bytes and not
                // as a pointer. TakeDownload needs the handle, so the file is closed after it.
                if (Status == STATUS_SUCCESS)
                    Status = TakeDownload(RxContext, Handle, File, Info, Before.FileAttributes,
                                          (LONGLONG)(ULONG_PTR)Op.Results, Local);
                Filesys_Close(File);
            }
            PlvServerOp_UpdateNetworkStatusForContext(&Op.Result, RxContext);
            PlvServerOp_FreeStrings(&Op.Result);
        }
        PlvServerOp_Free(&Op);
        PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetResyncWorkFileContent Stop: Status=%s (%X), FileSize=%I64d",
                      Log_NtStatusName(Status), Status, Local->EndOfFile.QuadPart);
    }
    // Info exists whenever the check saw the object, also when it was in sync, so the long name is
    // reported without a download too.
    if (Info != NULL) {
        // A failed copy of the name turns a success into a failure but does not hide an earlier
        // error.
        if (!UString_Assign(LongName, Info->FileName, -1) && NT_SUCCESS(Status))
            Status = STATUS_INSUFFICIENT_RESOURCES;
        Pool_Free(Info);
    }
    return Status;
}
