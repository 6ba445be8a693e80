// Query file information from the open's own records.
#include "fileinfo.h"

#include "devstate.h"
#include "direntry.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "objhandle.h"
#include "propparse.h"
#include "settings.h"
#include "userconfig.h"
#include "userflags.h"

namespace {

// Bits the driver keeps for itself in the stored FileAttributes. PublicAttributes removes them
// from an answer, and PlvMRxQueryWorkFileInfo removes them when it merges the work file's
// attributes.
constexpr ULONG PrivateAttributes = PLV_ATTRIBUTE_LOCKED | PLV_ATTRIBUTE_ASSOCIATED_COLLECTION |
                                    PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA | PLV_ATTRIBUTE_WEB_CHECKOUTS;
// Granularity to which Position rounds the offset of a non-buffered open.
constexpr ULONG AllocationUnit = 4096;
// The create options that the Mode answer passes on; all others are masked out.
constexpr ULONG ModeOptions = FILE_WRITE_THROUGH | FILE_SEQUENTIAL_ONLY | FILE_NO_INTERMEDIATE_BUFFERING |
                              FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_DELETE_ON_CLOSE;
constexpr ACCESS_MASK ReadOnlyAccess = GENERIC_READ | READ_CONTROL;
constexpr ACCESS_MASK FullAccess = GENERIC_ALL | STANDARD_RIGHTS_ALL;
// FileRemoteProtocolInformation.
constexpr ULONG RemoteProtocolCode = 0x00450000;
// FileNameInformation's partial answer needs more than this.
constexpr ULONG PartialNameMinimum = 8;

// One request: the answer goes to Buffer (Length bytes); Used is what the
// remaining length loses.
struct Query {
    PRX_CONTEXT RxContext;
    // Checked once in PlvMRxQueryFileInfo, so the class handlers use it without a test.
    PlvFobxExtension* Open;
    // May be NULL; handlers that need it test it first.
    PlvFcbExtension* Fcb;
    PUCHAR Buffer;
    ULONG Length;
    // Stays 0 when a handler fails, except for the partial answer of Name.
    ULONG Used;
};

BOOLEAN IsDirectoryOpen(const PlvFobxExtension* Open) { return Open->StandardInfo.Directory != 0; }

// The attributes Windows sees: no private bits, and for an application of a
// classified kind a read-only file looks writable so that it opens it for
// editing.
ULONG PublicAttributes(const PlvFobxExtension* Open, ULONG Attributes)
{
    Attributes &= ~PrivateAttributes;
    if (Open->AppClass != 0 && (Attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // FILE_ATTRIBUTE_NORMAL is only valid without other attributes, so the archive bit goes
        // together with the read-only bit: 0x21 becomes 0x80. A file with only the archive bit,
        // 0x20, does not come here and keeps it.
        Attributes &= ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
        Attributes |= FILE_ATTRIBUTE_NORMAL;
    }
    return Attributes;
}

// A failed refresh keeps the stored attributes; the query goes on.
void RefreshLocalFolderOpen(PlvFobxExtension* Open)
{
    if (Open->OpenKind == PlvOpenKind_LocalFolder)
        PlvMRxQueryWorkFileInfo(Open);
}


// The user's writers of a file share its work file, which is the file: an
// open's own size falls behind when another open cuts it (a log rotation's
// truncation), and the kernel would place the open's next append there,
// behind a gap of NUL bytes. A work file that holds the open's content
// (fetched, not being filled) gives the open its size.
void TakeSharedWorkFileSize(PlvFobxExtension* Open)
{
    if (Open->WorkFileHandle == NULL || Open->WorkFileHandle == PLV_NO_WORK_FILE || Open->WorkFileInvalid ||
        Open->DeferredFetch || Open->PrefetchStarted)
        return;
    FILE_STANDARD_INFORMATION Local;
    IO_STATUS_BLOCK Iosb;
    // A failed query leaves the open's stored sizes in place, and the request is answered from
    // them.
    if (!NT_SUCCESS(ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &Local, sizeof Local, FileStandardInformation)))
        return;
    // The size is stored in the open itself, so later requests see it too. The allocation is
    // derived from the same value, to keep the two sizes consistent.
    Open->StandardInfo.EndOfFile = Local.EndOfFile;
    Open->StandardInfo.AllocationSize.QuadPart = PlvDirEntry_AllocationFor(Local.EndOfFile.QuadPart);
}

// The classes whose answers carry the open's size.
BOOLEAN IsSizeClass(FILE_INFORMATION_CLASS Class)
{
    return Class == FileStandardInformation || Class == FileEndOfFileInformation ||
           Class == FileAllocationInformation || Class == FileNetworkOpenInformation;
}

// The path of the open; NULL for a request without SRV_OPEN.
PUNICODE_STRING OpenPath(Query& Q)
{
    // Name, Names and PhysicalName turn a NULL path into STATUS_INVALID_PARAMETER.
    PMRX_SRV_OPEN SrvOpen = Q.RxContext->pRelevantSrvOpen;
    return SrvOpen != NULL ? Fcb_GetName(SrvOpen, Q.Open) : NULL;
}

// Name answers count one NUL character behind the name; it is written so
// that no byte the caller gets back is left unset.
void PutName(PUCHAR At, PCWSTR Name, ULONG Bytes)
{
    RtlCopyMemory(At, Name, Bytes);
    RtlZeroMemory(At + Bytes, sizeof(WCHAR));
}

NTSTATUS Basic(Query& Q)
{
    if (Q.Length < sizeof(FILE_BASIC_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    // Must run before the copy below, because it updates the attributes in the open's BasicInfo.
    RefreshLocalFolderOpen(Q.Open);
    // Copied whole, padding included: no byte of the answer is left unset.
    FILE_BASIC_INFORMATION Info;
    // The changes that follow are made to a local copy and so do not reach the open's stored
    // attributes.
    RtlCopyMemory(&Info, &Q.Open->BasicInfo, sizeof Info);
    // Requested attributes replace the low 16 bits and leave the high ones: 0x00010020 with 0x1
    // requested gives 0x00010001. PublicAttributes runs afterwards, so that its read-only rule
    // also covers a requested read-only bit.
    if (Q.Open->RequestedAttributes != 0)
        Info.FileAttributes = (Info.FileAttributes & 0xFFFF0000) | Q.Open->RequestedAttributes;
    Info.FileAttributes = PublicAttributes(Q.Open, Info.FileAttributes);
    // A write the user made through another path is newer than the open's image.
    LONGLONG Written;
    // Written is used only when the lookup returns exactly STATUS_SUCCESS; any other status keeps
    // the open's own write time.
    if (Q.Fcb != NULL && Q.Fcb->ObjectHandle[0] != 0 &&
        UserConfig_QueryFileEvent(PlvDevice, Q.RxContext, Q.Fcb->ObjectHandle, PLV_FILE_EVENT_LAST_WRITE, NULL,
                                  &Written) == STATUS_SUCCESS)
        Info.LastWriteTime.QuadPart = Written;
    RtlCopyMemory(Q.Buffer, &Info, sizeof Info);
    Q.Used = sizeof Info;
    return STATUS_SUCCESS;
}

NTSTATUS Standard(Query& Q)
{
    if (Q.Length < sizeof(FILE_STANDARD_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    FILE_STANDARD_INFORMATION Info;
    RtlCopyMemory(&Info, &Q.Open->StandardInfo, sizeof Info);
    // Three sources can make this a folder: the stored Directory flag, the directory attribute and
    // the root name. One is enough, and a folder then reports both sizes as 0.
    BOOLEAN Folder = Info.Directory;
    if (Q.Open->BasicInfo.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        Folder = TRUE;
        Info.Directory = TRUE;
        Info.NumberOfLinks = 1;
    }
    if (PlvIsRootName(OpenPath(Q))) {
        Folder = TRUE;
        Info.Directory = TRUE;
        // The root is never reported as about to be deleted, whatever the open has stored.
        Info.DeletePending = FALSE;
        Info.NumberOfLinks = 1;
    }
    if (Folder) {
        Info.AllocationSize.QuadPart = 0;
        Info.EndOfFile.QuadPart = 0;
    } else {
        Info.NumberOfLinks = 1;
        // A file without a stored allocation gets one computed from its end of file, so that a
        // file with content does not appear to occupy no space.
        if (Info.AllocationSize.QuadPart == 0)
            Info.AllocationSize.QuadPart = PlvDirEntry_AllocationFor(Info.EndOfFile.QuadPart);
    }
    RtlCopyMemory(Q.Buffer, &Info, sizeof Info);
    Q.Used = sizeof Info;
    return STATUS_SUCCESS;
}

NTSTATUS Internal(Query& Q)
{
    if (Q.Length < sizeof(FILE_INTERNAL_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    PlvHandleNumber Number;
    HandleType_Lookup(Q.Fcb != NULL ? Q.Fcb->ObjectHandle : NULL, &Number);
    PFILE_INTERNAL_INFORMATION Info = (PFILE_INTERNAL_INFORMATION)Q.Buffer;
    // The 64-bit file index is put together from the object's handle numbers: type 2 and object 5
    // give 0x0000000200000005.
    Info->IndexNumber.LowPart = Number.ObjectNumber;
    Info->IndexNumber.HighPart = (LONG)Number.TypeNumber;
    Q.Used = sizeof *Info;
    return STATUS_SUCCESS;
}

NTSTATUS Ea(Query& Q)
{
    if (Q.Length < sizeof(FILE_EA_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    ((PFILE_EA_INFORMATION)Q.Buffer)->EaSize = 0;
    // An EaSize of 0 tells the caller that the file has no extended attributes.
    Q.Used = sizeof(FILE_EA_INFORMATION);
    return STATUS_SUCCESS;
}

NTSTATUS Access(Query& Q)
{
    if (Q.Length < sizeof(FILE_ACCESS_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    // The answer depends only on this user flag, not on the access with which the file was opened.
    BOOLEAN ReadOnly = RxContext_HasUserFlag(PlvDevice, Q.RxContext, PLV_USER_ALL_READONLY);
    ((PFILE_ACCESS_INFORMATION)Q.Buffer)->AccessFlags = ReadOnly ? ReadOnlyAccess : FullAccess;
    Q.Used = sizeof(FILE_ACCESS_INFORMATION);
    return STATUS_SUCCESS;
}

NTSTATUS Name(Query& Q)
{
    constexpr ULONG Fixed = offsetof(FILE_NAME_INFORMATION, FileName);
    PUNICODE_STRING Path = OpenPath(Q);
    if (Path == NULL)
        return STATUS_INVALID_PARAMETER;
    PFILE_NAME_INFORMATION Info = (PFILE_NAME_INFORMATION)Q.Buffer;
    // Fixed is 4, the size of the length field. A path of 10 bytes needs 4 + 10 + 2 = 16, while
    // FileNameLength reports 10, without the NUL.
    ULONG Needed = Fixed + Path->Length + sizeof(WCHAR);
    if (Q.Length >= Needed) {
        Info->FileNameLength = Path->Length;
        PutName(Q.Buffer + Fixed, Path->Buffer, Path->Length);
        Q.Used = Needed;
        return STATUS_SUCCESS;
    }
    // A buffer too small for the whole name still gets its beginning, together with the full name
    // length, so the caller can tell how much is missing. With Length 12 and a path of 20 bytes, 4
    // bytes or two characters are copied. Since Length is below Needed here, the copy cannot read
    // past the path.
    if (Q.Length > PartialNameMinimum) {
        Info->FileNameLength = Path->Length;
        RtlCopyMemory(Info->FileName, Path->Buffer, Q.Length - PartialNameMinimum);
        // The whole buffer counts as used although the status is an error, so the remaining length
        // drops to 0.
        Q.Used = Q.Length;
    }
    return STATUS_BUFFER_TOO_SMALL;
}

NTSTATUS Names(Query& Q)
{
    constexpr ULONG Fixed = offsetof(FILE_NAMES_INFORMATION, FileName);
    PUNICODE_STRING Path = OpenPath(Q);
    if (Path == NULL)
        return STATUS_INVALID_PARAMETER;
    // Fixed covers three ULONG fields here, 12 bytes. Unlike Name, this class gives no partial
    // answer.
    ULONG Needed = Fixed + Path->Length + sizeof(WCHAR);
    if (Q.Length < Needed)
        return STATUS_BUFFER_TOO_SMALL;
    PFILE_NAMES_INFORMATION Info = (PFILE_NAMES_INFORMATION)Q.Buffer;
    // 0 marks the last entry; the answer has just this one.
    Info->NextEntryOffset = 0;
    Info->FileIndex = Q.RxContext->QueryDirectory.FileIndex;
    Info->FileNameLength = Path->Length;
    PutName(Q.Buffer + Fixed, Path->Buffer, Path->Length);
    Q.Used = Needed;
    return STATUS_SUCCESS;
}

NTSTATUS Position(Query& Q)
{
    // Comes before the length test, so a directory gets STATUS_INVALID_PARAMETER even when the
    // buffer is too small.
    if (IsDirectoryOpen(Q.Open))
        return STATUS_INVALID_PARAMETER;
    if (Q.Length < sizeof(FILE_POSITION_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    // For a non-buffered open the division drops the remainder: 10000 / 4096 is 2, which gives
    // 8192. The stored position itself is not changed.
    LONGLONG Offset = Q.Open->FilePosition;
    // A non-buffered open moves in whole sectors.
    if (Q.Open->CreateOptions & FILE_NO_INTERMEDIATE_BUFFERING)
        Offset = Offset / AllocationUnit * AllocationUnit;
    ((PFILE_POSITION_INFORMATION)Q.Buffer)->CurrentByteOffset.QuadPart = Offset;
    Q.Used = sizeof(FILE_POSITION_INFORMATION);
    return STATUS_SUCCESS;
}

NTSTATUS Mode(Query& Q)
{
    if (Q.Length < sizeof(FILE_MODE_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    ((PFILE_MODE_INFORMATION)Q.Buffer)->Mode = Q.Open->CreateOptions & ModeOptions;
    Q.Used = sizeof(FILE_MODE_INFORMATION);
    return STATUS_SUCCESS;
}

// FileAllocationInformation and FileEndOfFileInformation: one size each.
NTSTATUS Size(Query& Q, LONGLONG Value)
{
    if (IsDirectoryOpen(Q.Open))
        return STATUS_INVALID_PARAMETER;
    if (Q.Length < sizeof(LARGE_INTEGER))
        return STATUS_BUFFER_TOO_SMALL;
    ((PLARGE_INTEGER)Q.Buffer)->QuadPart = Value;
    Q.Used = sizeof(LARGE_INTEGER);
    return STATUS_SUCCESS;
}

NTSTATUS NetworkOpen(Query& Q)
{
    if (Q.Length < sizeof(FILE_NETWORK_OPEN_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    const FILE_BASIC_INFORMATION& Basic = Q.Open->BasicInfo;
    FILE_NETWORK_OPEN_INFORMATION Info;
    // Clears padding as well, and provides the zero sizes that a directory keeps because the block
    // below skips it.
    RtlZeroMemory(&Info, sizeof Info);
    Info.CreationTime = Basic.CreationTime;
    Info.LastAccessTime = Basic.LastAccessTime;
    Info.LastWriteTime = Basic.LastWriteTime;
    Info.ChangeTime = Basic.ChangeTime;
    if ((Basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Info.AllocationSize = Q.Open->StandardInfo.AllocationSize;
        Info.EndOfFile = Q.Open->StandardInfo.EndOfFile;
    }
    Info.FileAttributes = Basic.FileAttributes;
    RtlCopyMemory(Q.Buffer, &Info, sizeof Info);
    Q.Used = sizeof Info;
    return STATUS_SUCCESS;
}

NTSTATUS AttributeTag(Query& Q)
{
    if (Q.Length < sizeof(FILE_ATTRIBUTE_TAG_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    RefreshLocalFolderOpen(Q.Open);
    PFILE_ATTRIBUTE_TAG_INFORMATION Info = (PFILE_ATTRIBUTE_TAG_INFORMATION)Q.Buffer;
    Info->FileAttributes = PublicAttributes(Q.Open, Q.Open->BasicInfo.FileAttributes);
    // A tag of 0 says that the file is not a reparse point.
    Info->ReparseTag = 0;
    Q.Used = sizeof *Info;
    return STATUS_SUCCESS;
}

NTSTATUS PhysicalName(Query& Q)
{
    constexpr ULONG Fixed = offsetof(FILE_NETWORK_PHYSICAL_NAME_INFORMATION, FileName);
    PUNICODE_STRING Path = OpenPath(Q);
    if (Path == NULL)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN Rooted = Path->Length != 0 && Path->Buffer[0] == u'\\';
    // The answer has to start with a backslash; a path without one gets it added, at a cost of 2
    // bytes.
    ULONG Prefix = Rooted ? 0 : sizeof(WCHAR);
    ULONG NameLength = Path->Length + Prefix;
    // Asks for slightly more than is written. For "a\b", 6 bytes, NameLength is 8 and the buffer
    // must hold 16, while Used becomes 4 + 8 + 2 = 14.
    if (Q.Length < NameLength + 2 * sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    PFILE_NETWORK_PHYSICAL_NAME_INFORMATION Info = (PFILE_NETWORK_PHYSICAL_NAME_INFORMATION)Q.Buffer;
    Info->FileNameLength = NameLength;
    if (!Rooted)
        Info->FileName[0] = u'\\';
    // The path goes behind the added backslash, if there is one; its NUL is not part of
    // FileNameLength.
    PutName(Q.Buffer + Fixed + Prefix, Path->Buffer, Path->Length);
    Q.Used = Fixed + NameLength + sizeof(WCHAR);
    return STATUS_SUCCESS;
}

NTSTATUS RemoteProtocol(Query& Q)
{
    if (Q.Length < sizeof(FILE_REMOTE_PROTOCOL_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;
    PFILE_REMOTE_PROTOCOL_INFORMATION Info = (PFILE_REMOTE_PROTOCOL_INFORMATION)Q.Buffer;
    // The fields not set below, such as the flags and reserved parts, are returned as 0.
    RtlZeroMemory(Info, sizeof *Info);
    Info->StructureVersion = 1;
    Info->StructureSize = sizeof *Info;
    Info->Protocol = RemoteProtocolCode;
    Info->ProtocolMajorVersion = 1;
    Info->ProtocolMinorVersion = 5;
    Info->ProtocolRevision = 2;
    Q.Used = sizeof *Info;
    return STATUS_SUCCESS;
}

// The classes whose answers a pending upload keeps.
BOOLEAN IsPendingClass(FILE_INFORMATION_CLASS Class)
{
    return Class == FileBasicInformation || Class == FileStandardInformation || Class == FileInternalInformation ||
           Class == FileEaInformation || Class == FileNetworkOpenInformation;
}

// Cuts handles, pointers and ids down to the 32-bit parameters of the event.
ULONG Low32(ULONGLONG Value) { return (ULONG)Value; }

}  // namespace

// Merges the attributes of the local work file into the open. Without a usable work file nothing
// changes and the result is still success.
NTSTATUS PlvMRxQueryWorkFileInfo(PlvFobxExtension* Open)
{
    if (Open->WorkFileHandle == NULL || Open->WorkFileHandle == PLV_NO_WORK_FILE || Open->WorkFileInvalid)
        return STATUS_SUCCESS;
    FILE_BASIC_INFORMATION Local;
    IO_STATUS_BLOCK Iosb;
    NTSTATUS Status = ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &Local, sizeof Local, FileBasicInformation);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Bits are combined, so the work file can add an attribute but not take one away: stored 0x20
    // and local 0x1 give 0x21. Private bits are dropped from both sides; the lock bit is then set
    // again from LockOwnerId, so it follows the current lock owner.
    Open->BasicInfo.FileAttributes = (Open->BasicInfo.FileAttributes | Local.FileAttributes) & ~PrivateAttributes;
    if (Open->LockOwnerId != 0)
        Open->BasicInfo.FileAttributes |= PLV_ATTRIBUTE_LOCKED;
Exit:
    return Status;
}

// Answers one request: it collects the records in Q, lets the handler of the class fill the
// buffer, then charges the bytes used, keeps the answer for a pending file and logs the result.
NTSTATUS PlvMRxQueryFileInfo(PRX_CONTEXT RxContext)
{
    NTSTATUS Status;
    FILE_INFORMATION_CLASS Class = RxContext->Info.FileInformationClass;
    // A negative remaining length becomes 0. Cast directly to ULONG it would look like a huge
    // buffer and pass the handlers' size tests.
    Query Q = {RxContext, RxContext_GetFobxExtension(RxContext), RxContext_GetFcbExtension(RxContext),
               (PUCHAR)RxContext->Info.Buffer,
               RxContext->Info.LengthRemaining > 0 ? (ULONG)RxContext->Info.LengthRemaining : 0, 0};
    // Leaves before the event is written, because the event reads fields of the open.
    if (Q.Open == NULL) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // Has to happen before the switch, where the size handlers and the arguments of Size read
    // StandardInfo.
    if (IsSizeClass(Class))
        TakeSharedWorkFileSize(Q.Open);
    switch (Class) {
    case FileBasicInformation:
        Status = Basic(Q);
        break;
    case FileStandardInformation:
        Status = Standard(Q);
        break;
    case FileInternalInformation:
        Status = Internal(Q);
        break;
    case FileEaInformation:
        Status = Ea(Q);
        break;
    case FileAccessInformation:
        Status = Access(Q);
        break;
    case FileNameInformation:
        Status = Name(Q);
        break;
    case FileNamesInformation:
        Status = Names(Q);
        break;
    case FilePositionInformation:
        Status = Position(Q);
        break;
    case FileModeInformation:
        Status = Mode(Q);
        break;
    case FileAllocationInformation:
        Status = Size(Q, Q.Open->StandardInfo.AllocationSize.QuadPart);
        break;
    case FileEndOfFileInformation:
        Status = Size(Q, Q.Open->StandardInfo.EndOfFile.QuadPart);
        break;
    case FileNetworkOpenInformation:
        Status = NetworkOpen(Q);
        break;
    case FileAttributeTagInformation:
        Status = AttributeTag(Q);
        break;
    case FileNetworkPhysicalNameInformation:
        Status = PhysicalName(Q);
        break;
    case FileRemoteProtocolInformation:
        Status = RemoteProtocol(Q);
        break;
    default:
        // Used is still 0 for an unknown class, so the remaining length is not reduced.
        Status = STATUS_NOT_IMPLEMENTED;
        break;
    }
    // Runs for failures too: most charge 0 bytes, but the partial name has used the whole buffer.
    RxContext->Info.LengthRemaining -= (LONG)Q.Used;
    // Only now are the buffer and Used final, so the answer that is kept is the one the caller
    // receives.
    if (NT_SUCCESS(Status) && IsPendingClass(Class) && Q.Fcb != NULL &&
        (Q.Fcb->FcbFlags & PLV_FCB_PENDING_NOT_STORED) != 0)
        PendingCreate_AddAnswer(PlvDevice, RxContext, (ULONG)Class, Q.Buffer, Q.Used, NULL);
    // Failed requests are logged too, but without data, since their buffer may hold no complete
    // answer.
    SysLog_WriteNamedEvent(u"MRxQueryInfo", Status, Low32((ULONG_PTR)Q.Open->WorkFileHandle),
                           Q.Open->BasicInfo.FileAttributes & 0xFF, (ULONG)Class, Low32(Q.Open->ProcessId),
                           Low32((ULONG_PTR)RxContext->pRelevantFileObject), NT_SUCCESS(Status) ? Q.Buffer : NULL,
                           NT_SUCCESS(Status) ? Q.Used : 0);
Exit:
    return Status;
}
