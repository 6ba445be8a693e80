/*
 * Turns file and folder requests into Zw calls and keeps the last recorded failure for later
 * inquiry. Opens by path get a counted name from PathView and reach ZwCreateFile through Create
 * and CreateByName; Filesys_Open takes its parameters from the OpenModes table, the other openers
 * pass their own. The inner helpers work in NTSTATUS, and the TRUE/FALSE routines pass that status
 * through Record, which stores a failure in PlvDevice->LastFsStatus. The device state must
 * therefore exist before a routine that may record is called. Reads and writes count on
 * synchronous handles, because they use the file's current position and status blocks on the
 * stack.
 */
#include "fshelp.h"

#include "astring.h"
#include "devstate.h"
#include "logname.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"

namespace {

// A kernel handle belongs to the system rather than to the process that happens to be current, so
// it stays valid in another process context and user mode cannot use it.
constexpr ULONG OpenObjectAttributes = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE;
constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG CopyBlockSize = 65536;

// One row per open mode. Rows that leave out Options get 0 from aggregate initialisation, so only
// the uncached modes add an option.
struct OpenModeEntry {
    ACCESS_MASK Access;
    ULONG Share;
    ULONG Disposition;
    ULONG Options;  // beside FILE_SYNCHRONOUS_IO_NONALERT
};

// Indexed by FilesysOpenMode. The I/O manager refuses synchronous I/O on a
// handle without SYNCHRONIZE, so every synchronous open asks for it.
const OpenModeEntry OpenModes[] = {
    {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN},
    {GENERIC_READ, ShareAll, FILE_OPEN},
    {GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_SUPERSEDE},
    {FILE_APPEND_DATA | SYNCHRONIZE, 0, FILE_OPEN_IF},
    {GENERIC_READ | GENERIC_WRITE, 0, FILE_OPEN},
    {GENERIC_READ, FILE_SHARE_READ, FILE_OPEN},
    {FILE_READ_ATTRIBUTES | SYNCHRONIZE, ShareAll, FILE_OPEN},
    {FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN},
    {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN},
    {FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN_IF},
    {FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN_IF, FILE_NO_INTERMEDIATE_BUFFERING},
    {GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_SUPERSEDE, FILE_NO_INTERMEDIATE_BUFFERING},
};
// Checks the number of rows only. A new mode needs its row at the position of its enum value, and
// this bound and the one in OpenByMode must follow the last value.
static_assert(sizeof(OpenModes) / sizeof(OpenModes[0]) == FSOPEN_REPLACE_UNCACHED + 1);

// A C-string path as a counted view; NULL and empty paths are refused.
NTSTATUS PathView(PCWSTR Path, PUNICODE_STRING View)
{
    // The NULL test has to come first, since the second test reads the first character.
    if (Path == NULL || Path[0] == 0)
        return STATUS_INVALID_PARAMETER;
    // The view points into the caller's string without copying it, so the string must outlive the
    // view. The Ex form returns an error for a string too long for the 16-bit byte length instead
    // of cutting it.
    return RtlInitUnicodeStringEx(View, Path);
}

NTSTATUS CreateByName(PUNICODE_STRING Name, ACCESS_MASK Access, ULONG Attributes, ULONG Share, ULONG Disposition,
                      ULONG Options, PHANDLE Handle)
{
    OBJECT_ATTRIBUTES Object;
    IO_STATUS_BLOCK Iosb;
    // No root directory is given, so the name has to be a full path.
    InitializeObjectAttributes(&Object, Name, OpenObjectAttributes, NULL, NULL);
    *Handle = NULL;
    return ZwCreateFile(Handle, Access, &Object, &Iosb, NULL, Attributes, Share, Disposition, Options, NULL, 0);
}

NTSTATUS Create(PCWSTR Path, ACCESS_MASK Access, ULONG Attributes, ULONG Share, ULONG Disposition, ULONG Options,
                PHANDLE Handle)
{
    UNICODE_STRING Name;
    *Handle = NULL;
    // The handle is cleared before this check because a refused path never reaches CreateByName,
    // which clears it too.
    NTSTATUS Status = PathView(Path, &Name);
    if (!NT_SUCCESS(Status))
        return Status;
    return CreateByName(&Name, Access, Attributes, Share, Disposition, Options, Handle);
}

// Filesys_Open with its status; every failure is recorded.
NTSTATUS OpenByMode(PCWSTR Path, ULONG Mode, PHANDLE Handle)
{
    // An unknown mode falls back to FSOPEN_READ, which also keeps the index inside the table.
    const OpenModeEntry& M = OpenModes[Mode <= FSOPEN_REPLACE_UNCACHED ? Mode : FSOPEN_READ];
    NTSTATUS Status = Create(Path, M.Access, FILE_ATTRIBUTE_NORMAL, M.Share, M.Disposition,
                             FILE_SYNCHRONOUS_IO_NONALERT | M.Options, Handle);
    // The first open shares reading only, so it collides with anyone who has the file open for
    // writing. The second shares everything and succeeds if that holder shares reading. The
    // violation stays in the slot even then, so a filled slot does not mean that this open failed.
    if (Status == STATUS_SHARING_VIOLATION && Mode == FSOPEN_READ_RETRY) {
        // A writer holds the file; reading what is there is still wanted.
        PlvSetLastStatus(Status);
        Status = Create(Path, FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, ShareAll, FILE_OPEN,
                        FILE_SYNCHRONOUS_IO_NONALERT, Handle);
    }
    if (!NT_SUCCESS(Status))
        PlvSetLastStatus(Status);
    return Status;
}

// Reading at or past the end fails with STATUS_END_OF_FILE, so callers see a failure with a count
// of 0 rather than a success.
NTSTATUS ReadAt(HANDLE File, PLARGE_INTEGER Offset, PVOID Buffer, ULONG Length, PULONG BytesRead)
{
    // The block lives on this stack frame, so the handle must be synchronous: a request still
    // pending on return would complete into dead memory.
    IO_STATUS_BLOCK Iosb = {};
    NTSTATUS Status = ZwReadFile(File, NULL, NULL, NULL, &Iosb, Buffer, Length, Offset, NULL);
    if (BytesRead != NULL)
        *BytesRead = NT_SUCCESS(Status) ? (ULONG)Iosb.Information : 0;
    return Status;
}

NTSTATUS WriteHere(HANDLE File, PCVOID Buffer, ULONG Length, PULONG BytesWritten)
{
    IO_STATUS_BLOCK Iosb = {};
    // A NULL offset writes at the current position and moves it on, so successive calls lay their
    // blocks end to end. On a handle with append access only, the data goes to the end of the
    // file.
    NTSTATUS Status = ZwWriteFile(File, NULL, NULL, NULL, &Iosb, (PVOID)Buffer, Length, NULL, NULL);
    if (BytesWritten != NULL)
        *BytesWritten = NT_SUCCESS(Status) ? (ULONG)Iosb.Information : 0;
    return Status;
}

NTSTATUS QueryFileSize(PCWSTR Path, PLONGLONG Size)
{
    HANDLE File;
    // Attribute access is enough to ask for the size, and sharing everything lets the query work
    // beside readers and writers. Without the synchronous option no SYNCHRONIZE is needed.
    NTSTATUS Status = Create(Path, FILE_READ_ATTRIBUTES, 0, ShareAll, FILE_OPEN, 0, &File);
    if (!NT_SUCCESS(Status))
        return Status;
    IO_STATUS_BLOCK Iosb;
    FILE_END_OF_FILE_INFORMATION EndOfFile = {};
    Status = ZwQueryInformationFile(File, &Iosb, &EndOfFile, sizeof(EndOfFile), FileEndOfFileInformation);
    if (Status == STATUS_INVALID_PARAMETER) {
        // Not a query class of every file system: the standard information has it too.
        FILE_STANDARD_INFORMATION Standard = {};
        Status = ZwQueryInformationFile(File, &Iosb, &Standard, sizeof(Standard), FileStandardInformation);
        EndOfFile.EndOfFile = Standard.EndOfFile;
    }
    ZwClose(File);
    // Size is written on success only; callers must not read it after a failure.
    if (NT_SUCCESS(Status))
        *Size = EndOfFile.EndOfFile.QuadPart;
    return Status;
}

NTSTATUS RenameFile(PCWSTR Path, PCWSTR NewPath)
{
    UNICODE_STRING NewName;
    NTSTATUS Status = PathView(NewPath, &NewName);
    if (!NT_SUCCESS(Status))
        return Status;
    // The name follows the fixed part directly and is counted in bytes without a terminator: 30
    // characters add 60 bytes to the offset of FileName.
    ULONG Size = offsetof(FILE_RENAME_INFORMATION, FileName) + NewName.Length;
    auto* Rename = (PFILE_RENAME_INFORMATION)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Rename == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Rename->ReplaceIfExists = TRUE;
    // With no root directory NewPath must be a full path as well.
    Rename->RootDirectory = NULL;
    Rename->FileNameLength = NewName.Length;
    RtlCopyMemory(Rename->FileName, NewName.Buffer, NewName.Length);
    HANDLE File;
    // Renaming needs DELETE access to the source. An opener that does not share deletion makes
    // this open fail with a sharing violation.
    Status = Create(Path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, ShareAll, FILE_OPEN,
                    FILE_SYNCHRONOUS_IO_NONALERT, &File);
    if (NT_SUCCESS(Status)) {
        IO_STATUS_BLOCK Iosb;
        Status = ZwSetInformationFile(File, &Iosb, Rename, Size, FileRenameInformation);
        ZwClose(File);
    }
    Pool_Free(Rename);
    return Status;
}

NTSTATUS FolderExists(PCUNICODE_STRING Path)
{
    if (Path == NULL || Path->Length == 0)
        return STATUS_INVALID_PARAMETER;
    HANDLE Folder;
    // FILE_DIRECTORY_FILE makes the open fail when the name belongs to a plain file, so success
    // means a folder.
    NTSTATUS Status = CreateByName((PUNICODE_STRING)Path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_ATTRIBUTE_DIRECTORY, 0, FILE_OPEN,
                                   FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &Folder);
    if (NT_SUCCESS(Status)) {
        ZwClose(Folder);
        return Status;
    }
    // Not found is the ordinary "no".
    if (Status != STATUS_OBJECT_NAME_NOT_FOUND)
        PlvLog_Printf(TRACE_SYSTEM_FILE, 2, "FilesysFolder_Exists stopped: ZwCreateFile failed (%X); %wZ\n", Status,
                      Path);
    return Status;
}

NTSTATUS FolderCreate(PCUNICODE_STRING Path)
{
    if (Path == NULL || Path->Length == 0)
        return STATUS_INVALID_PARAMETER;
    HANDLE Folder;
    // FILE_CREATE never opens what is already there, so success means that this call made the
    // folder. The handle serves no further purpose and is closed at once.
    NTSTATUS Status = CreateByName((PUNICODE_STRING)Path, FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | SYNCHRONIZE,
                                   FILE_ATTRIBUTE_DIRECTORY, 0, FILE_CREATE,
                                   FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, &Folder);
    if (NT_SUCCESS(Status)) {
        ZwClose(Folder);
        return Status;
    }
    PlvLog_Printf(TRACE_SYSTEM_FILE, 2, "FilesysFolder_Create stopped: ZwCreateFile failed: %s (%X); %wZ\n",
                  Log_NtStatusName(Status), Status, Path);
    return Status;
}

// The result form of the routines that answer TRUE or FALSE.
BOOLEAN Record(NTSTATUS Status)
{
    // Success does not clear the slot, so its value says something only right after a routine
    // reported a failure.
    if (NT_SUCCESS(Status))
        return TRUE;
    PlvSetLastStatus(Status);
    return FALSE;
}

}

NTSTATUS PlvGetLastStatus()
{
    NT_ASSERT(PlvDevice != NULL);
    return PlvDevice->LastFsStatus;
}

void PlvSetLastStatus(NTSTATUS Status)
{
    NT_ASSERT(PlvDevice != NULL);
    PlvDevice->LastFsStatus = Status;
}

HANDLE Filesys_Open(PCWSTR Path, ULONG Mode)
{
    // No Record here: OpenByMode has already stored the failure, and storing it again could
    // overwrite a newer one.
    HANDLE File;
    return NT_SUCCESS(OpenByMode(Path, Mode, &File)) ? File : NULL;
}

HANDLE Filesys_OpenUtf8(PCSTR Path, ULONG Mode)
{
    UString Wide;
    AString_Init(&Wide);
    // Any conversion failure is recorded as a lack of memory, whatever its cause.
    if (!UString_AssignUtf8(&Wide, Path, -1)) {
        PlvSetLastStatus(STATUS_INSUFFICIENT_RESOURCES);
        return NULL;
    }
    // The converted path is needed only during the open, so it can be freed before the handle is
    // returned.
    HANDLE File = Filesys_Open(Wide.Buffer, Mode);
    AString_Free(&Wide);
    return File;
}

BOOLEAN Filesys_Read(HANDLE File, PLARGE_INTEGER Offset, PVOID Buffer, ULONG Length, PULONG BytesRead)
{
    return Record(ReadAt(File, Offset, Buffer, Length, BytesRead));
}

BOOLEAN Filesys_Write(HANDLE File, PCVOID Buffer, ULONG Length, PULONG BytesWritten)
{
    return Record(WriteHere(File, Buffer, Length, BytesWritten));
}

BOOLEAN Filesys_SetPosition(HANDLE File, LONGLONG Offset)
{
    IO_STATUS_BLOCK Iosb;
    FILE_POSITION_INFORMATION Position;
    // The position is kept in the file object, so everyone using the same handle shares it.
    Position.CurrentByteOffset.QuadPart = Offset;
    return Record(ZwSetInformationFile(File, &Iosb, &Position, sizeof(Position), FilePositionInformation));
}

BOOLEAN Filesys_SetAttributes(HANDLE File, ULONG Clear, ULONG Set)
{
    IO_STATUS_BLOCK Iosb;
    FILE_BASIC_INFORMATION Basic = {};
    NTSTATUS Status = ZwQueryInformationFile(File, &Iosb, &Basic, sizeof(Basic), FileBasicInformation);
    if (!NT_SUCCESS(Status))
        return Record(Status);
    // With read-only and archive set (0x21), Clear 0x1 and Set 0 leave 0x20; Clear 0x21 leaves 0,
    // which the next step turns into NORMAL. A bit in both masks ends up set.
    ULONG Attributes = (Basic.FileAttributes & ~Clear) | Set;
    // Attributes 0 would mean "unchanged": clearing the last bit is spelt NORMAL.
    if (Attributes == 0)
        Attributes = FILE_ATTRIBUTE_NORMAL;
    // Times of 0 tell the file system to leave them as they are, hence a fresh zeroed record
    // instead of the queried one.
    FILE_BASIC_INFORMATION Update = {};
    Update.FileAttributes = Attributes;
    return Record(ZwSetInformationFile(File, &Iosb, &Update, sizeof(Update), FileBasicInformation));
}

void Filesys_Close(HANDLE File)
{
    // Accepting NULL lets Filesys_CopyFile close both handles on its exit path without knowing
    // which opens succeeded.
    if (File != NULL && File != (HANDLE)(LONG_PTR)-1)
        ZwClose(File);
}

NTSTATUS Filesys_SetBasicInfo(PCWSTR Path, PFILE_BASIC_INFORMATION Basic)
{
    HANDLE File;
    NTSTATUS Status = Create(Path, FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, 0, FILE_SHARE_READ, FILE_OPEN,
                             FILE_SYNCHRONOUS_IO_NONALERT, &File);
    if (!NT_SUCCESS(Status))
        return Status;
    IO_STATUS_BLOCK Iosb;
    // Zero times and zero attributes in Basic leave the file's own values unchanged.
    Status = ZwSetInformationFile(File, &Iosb, Basic, sizeof(*Basic), FileBasicInformation);
    ZwClose(File);
    return Status;
}

NTSTATUS Filesys_QueryBasicInfo(PCWSTR Path, PFILE_BASIC_INFORMATION Basic, PFILE_STANDARD_INFORMATION Standard)
{
    HANDLE File;
    NTSTATUS Status = Create(Path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, ShareAll, FILE_OPEN,
                             FILE_SYNCHRONOUS_IO_NONALERT, &File);
    if (!NT_SUCCESS(Status))
        return Status;
    IO_STATUS_BLOCK Iosb;
    if (Basic != NULL)
        Status = ZwQueryInformationFile(File, &Iosb, Basic, sizeof(*Basic), FileBasicInformation);
    // When both outputs are NULL, the result only tells whether the file could be opened.
    if (NT_SUCCESS(Status) && Standard != NULL)
        Status = ZwQueryInformationFile(File, &Iosb, Standard, sizeof(*Standard), FileStandardInformation);
    ZwClose(File);
    return Status;
}

BOOLEAN Filesys_QueryFileSize(PCWSTR Path, PLONGLONG Size)
{
    return Record(QueryFileSize(Path, Size));
}

NTSTATUS Filesys_CheckSizeAndTime(PCWSTR Path, LONGLONG MinLastWrite, LONGLONG ExpectedSize)
{
    FILE_BASIC_INFORMATION Basic;
    FILE_STANDARD_INFORMATION Standard;
    NTSTATUS Status = Filesys_QueryBasicInfo(Path, &Basic, &Standard);
    if (!NT_SUCCESS(Status))
        return Status;
    // Age is tested before size, so a copy that is both older and of another size reports
    // STATUS_DATA_LATE_ERROR. A write time equal to MinLastWrite passes.
    if (Basic.LastWriteTime.QuadPart < MinLastWrite)
        return STATUS_DATA_LATE_ERROR;
    if (Standard.EndOfFile.QuadPart != ExpectedSize)
        return STATUS_INVALID_BUFFER_SIZE;
    return STATUS_SUCCESS;
}

NTSTATUS Filesys_Touch(PCWSTR Path)
{
    FILE_BASIC_INFORMATION Basic;
    NTSTATUS Status = Filesys_QueryBasicInfo(Path, &Basic, NULL);
    if (!NT_SUCCESS(Status))
        return Status;
    // Only this field changes; the attributes and the other times go back as they were read.
    Basic.LastAccessTime.QuadPart = Time_Now();
    return Filesys_SetBasicInfo(Path, &Basic);
}

NTSTATUS Filesys_DeleteFile(PCWSTR Path)
{
    UNICODE_STRING Name;
    NTSTATUS Status = PathView(Path, &Name);
    if (!NT_SUCCESS(Status))
        return Status;
    OBJECT_ATTRIBUTES Object;
    InitializeObjectAttributes(&Object, &Name, OpenObjectAttributes, NULL, NULL);
    // Deletes by name without a handle here, and the status is returned without being recorded.
    return ZwDeleteFile(&Object);
}

BOOLEAN Filesys_RenameFile(PCWSTR Path, PCWSTR NewPath)
{
    return Record(RenameFile(Path, NewPath));
}

NTSTATUS Filesys_CopyFile(PCWSTR Path, PCWSTR NewPath)
{
    LONGLONG Size;
    // The real reason is in the slot, while the caller gets the one fixed status.
    if (!Filesys_QueryFileSize(Path, &Size))
        return STATUS_NO_SUCH_FILE;
    // Declared before the first goto, since C++ forbids jumping past an initialisation, and preset
    // to NULL so that Exit can tell what was acquired.
    HANDLE Source = NULL;
    HANDLE Target = NULL;
    PUCHAR Block = NULL;
    NTSTATUS Status = OpenByMode(Path, FSOPEN_READ_SHARED, &Source);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // Superseding discards the old target at this point, before the first block is read.
    Status = OpenByMode(NewPath, FSOPEN_REPLACE, &Target);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Block = (PUCHAR)Pool_Alloc(CopyBlockSize, PLV_TAG_MISC);
    if (Block == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // A file of 150000 bytes takes reads of 65536, 65536 and 18928. An empty source skips the loop
    // and leaves an empty target, with the success status of the last open.
    for (LONGLONG Copied = 0; Copied < Size;) {
        LARGE_INTEGER Offset;
        Offset.QuadPart = Copied;
        ULONG Read;
        Status = ReadAt(Source, &Offset, Block, CopyBlockSize, &Read);
        if (NT_SUCCESS(Status) && Read == 0)
            Status = STATUS_END_OF_FILE;    // the source shrank under us; never spin on it
        if (!NT_SUCCESS(Status))
            break;
        ULONG Written;
        Status = WriteHere(Target, Block, Read, &Written);
        if (!NT_SUCCESS(Status))
            break;
        Copied += Read;
    }
Exit:
    if (Block != NULL)
        Pool_Free(Block);
    Filesys_Close(Target);
    Filesys_Close(Source);
    return Status;
}

NTSTATUS Filesys_MoveFile(PCWSTR Path, PCWSTR NewPath, BOOLEAN Copy)
{
    // A rename cannot cross volumes, which is where the copy is needed; the code tries it after
    // any failed rename, though.
    NTSTATUS Status = RenameFile(Path, NewPath);
    if (NT_SUCCESS(Status))
        return STATUS_SUCCESS;
    PlvSetLastStatus(Status);
    if (!Copy)
        return Status;
    Status = Filesys_CopyFile(Path, NewPath);
    if (!NT_SUCCESS(Status))
        return Status;
    // Reached only after a complete copy, so the source survives a failed one. If the deletion
    // fails, its status is returned and both files remain. The slot may still hold the rename's
    // failure after a successful move.
    return Filesys_DeleteFile(Path);
}

BOOLEAN FilesysFolder_Exists(PCUNICODE_STRING Path)
{
    // An ordinary "no" is recorded like any other failure, so the slot tells a missing folder from
    // one that could not be opened.
    return Record(FolderExists(Path));
}

BOOLEAN FilesysFolder_ExistsW(PCWSTR Path)
{
    UNICODE_STRING Name;
    NTSTATUS Status = PathView(Path, &Name);
    // A refused path is recorded here because it never reaches the inner routine, which records
    // its own failures.
    return NT_SUCCESS(Status) ? FilesysFolder_Exists(&Name) : Record(Status);
}

BOOLEAN FilesysFolder_Create(PCUNICODE_STRING Path)
{
    return Record(FolderCreate(Path));
}

BOOLEAN FilesysFolder_CreateW(PCWSTR Path)
{
    UNICODE_STRING Name;
    NTSTATUS Status = PathView(Path, &Name);
    return NT_SUCCESS(Status) ? FilesysFolder_Create(&Name) : Record(Status);
}
