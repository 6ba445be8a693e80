// Building work-file entry records and keeping them in .dirent files.
#include "direntlist.h"

#include "entryrecord.h"
#include "fshelp.h"
#include "localpaths.h"
#include "pool.h"
#include "textutil.h"

namespace {

constexpr ULONG OpenOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | FILE_RANDOM_ACCESS;

// FileSize counts this head as well as the record behind it. Reading relies on that when it
// compares the field with the real file length.
struct DirentFileHead {
    ULONG Magic;
    ULONG FileSize;
};
static_assert(sizeof(DirentFileHead) == PLV_DIRENT_FILE_HEAD);

LARGE_INTEGER Now()
{
    LARGE_INTEGER Time;
    Time.QuadPart = Time_Now();
    return Time;
}

// Measured from the offset of Record, not from the size of the node type, because the record's
// length varies with its strings.
SIZE_T NodeSize(ULONG RecordSize) { return offsetof(PlvDirentNode, Record) + RecordSize; }

// The file of a handle, only for handles that can name a file.
BOOLEAN FilePath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCWSTR Handle, UString* Path)
{
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Handle);
    // The handle text becomes part of a file name, so it is checked before a path is built from
    // it. FALSE stands for a refused handle as well as for a path that could not be built, and
    // callers cannot tell the two apart.
    if (!PlvLocalStore_IsSafeHandle(&View))
        return FALSE;
    return PlvBuildWorkPathForNetRoot(State, VNetRoot, &View, u".dirent", Path);
}

// SYNCHRONIZE is added for every caller because the synchronous open option requires it. The
// handle is cleared first, so a caller's common exit never sees an undefined value.
NTSTATUS OpenFile(PCUNICODE_STRING Path, ACCESS_MASK Access, ULONG Share, ULONG Disposition, PHANDLE File)
{
    OBJECT_ATTRIBUTES Object;
    IO_STATUS_BLOCK Iosb;
    InitializeObjectAttributes(&Object, const_cast<PUNICODE_STRING>(Path), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               NULL, NULL);
    *File = NULL;
    return ZwCreateFile(File, SYNCHRONIZE | Access, &Object, &Iosb, NULL, FILE_ATTRIBUTE_NORMAL, Share, Disposition,
                        OpenOptions, NULL, 0);
}

// The record behind the head lies wholly inside Bytes: its entry fits and
// every string, Extra included, lies inside the record.
BOOLEAN RecordIsWellFormed(const PlvDirentRecord* Record, ULONG Bytes)
{
    // The minimum is tested first: it makes RecordSize readable and keeps the two subtractions
    // below from wrapping around.
    if (Bytes < PLV_DIRENT_RECORD_HEAD + PLV_DIR_ENTRY_HEAD || Record->RecordSize != Bytes)
        return FALSE;
    ULONG EntryRoom = Bytes - PLV_DIRENT_RECORD_HEAD;
    if (!PlvDirEntry_IsWellFormed(&Record->Entry, EntryRoom))
        return FALSE;
    ULONG AreaBytes = EntryRoom - PLV_DIR_ENTRY_HEAD;
    // Offset counts WCHARs from the start of the string area while Length counts bytes. Offset 10
    // with Length 6 therefore needs an area of at least 26 bytes.
    return Record->Extra.Length % sizeof(WCHAR) == 0 &&
           (ULONG)Record->Extra.Offset * sizeof(WCHAR) + Record->Extra.Length <= AreaBytes;
}

}  // namespace

NTSTATUS PlvDirent_BuildFromFile(const PlvDirEntry* Entry, PlvDirentNode** Node)
{
    *Node = NULL;
    // Entry->Size is trusted as the copy length, so the caller must have checked the entry, as
    // PlvDirentList_Add does. The record gets no Extra text here; its fields keep the zeros of the
    // pool block.
    ULONG RecordSize = PLV_DIRENT_RECORD_HEAD + Entry->Size;
    PlvDirentNode* New = (PlvDirentNode*)Pool_Alloc(NodeSize(RecordSize), PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    New->Record.RecordSize = RecordSize;
    LARGE_INTEGER Time = Now();
    RtlTimeToTimeFields(&Time, &New->Record.RecordTime);
    RtlCopyMemory(&New->Record.Entry, Entry, Entry->Size);
    *Node = New;
    return STATUS_SUCCESS;
}

NTSTATUS PlvDirent_BuildFromEntry(const PlvDirEntry* Source, const PlvDirentRecord* Old, PCUNICODE_STRING LongName,
                                  PCUNICODE_STRING ShortName, PlvDirentNode** Node)
{
    *Node = NULL;
    // These strings are views into Source and Old, which may be the same record, as in a rebuild
    // from the list. That record must stay allocated until this function returns.
    UNICODE_STRING Handle = PlvDirEntry_Text(Source, Source->ObjectHandle);
    UNICODE_STRING Parents = PlvDirEntry_Text(Source, Source->ParentHandles);
    // A name given by the caller replaces the source's; NULL keeps the one the source has.
    UNICODE_STRING Long = LongName != NULL ? *LongName : PlvDirEntry_Text(Source, Source->LongName);
    UNICODE_STRING Short = ShortName != NULL ? *ShortName : PlvDirEntry_Text(Source, Source->ShortName);
    UNICODE_STRING Extra = {0, 0, NULL};
    if (Old != NULL)
        Extra = PlvDirEntry_Text(&Old->Entry, Old->Extra);
    PlvCachedEntry* Built = NULL;
    NTSTATUS Status = PlvDirEntry_BuildFourStrings(&Handle, &Parents, &Long, &Short, &Built);
    if (!NT_SUCCESS(Status))
        return Status;
    ULONG EntrySize = Built->Entry.Size;
    // Extra is counted in the record's size but not in the entry's own Size, since it lies behind
    // the entry.
    ULONG RecordSize = PLV_DIRENT_RECORD_HEAD + EntrySize + Extra.Length;
    PlvDirentNode* New = NULL;
    // Extra.Offset is a 16-bit count of WCHARs, so a longer string area could not be expressed and
    // the offset would be cut.
    if ((EntrySize - PLV_DIR_ENTRY_HEAD) / sizeof(WCHAR) > MAXUSHORT) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    New = (PlvDirentNode*)Pool_Alloc(NodeSize(RecordSize), PLV_TAG_MISC);
    if (New == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    New->Record.RecordSize = RecordSize;
    if (Old != NULL)
        New->Record.Reserved = Old->Reserved;
    {
        LARGE_INTEGER Time = Now();
        RtlTimeToTimeFields(&Time, &New->Record.RecordTime);
    }
    // The order matters: the rebuilt entry is copied whole, then the source's fixed fields are
    // laid over it. The second copy starts behind Size and ends before ObjectHandle, so the new
    // string positions survive.
    RtlCopyMemory(&New->Record.Entry, &Built->Entry, EntrySize);
    // The fixed fields are the source's; the strings and Size the rebuild's.
    RtlCopyMemory((PUCHAR)&New->Record.Entry + sizeof(ULONG), (const UCHAR*)Source + sizeof(ULONG),
                  offsetof(PlvDirEntry, ObjectHandle) - sizeof(ULONG));
    // The Extra text without terminator right behind the entry.
    New->Record.Extra.Length = Extra.Length;
    // A string area of 120 bytes gives offset 60. RecordIsWellFormed turns that back into 120 and
    // adds Extra.Length, which just reaches the end of the record.
    New->Record.Extra.Offset = (USHORT)((EntrySize - PLV_DIR_ENTRY_HEAD) / sizeof(WCHAR));
    if (Extra.Length != 0)
        RtlCopyMemory((PUCHAR)&New->Record.Entry + EntrySize, Extra.Buffer, Extra.Length);
    *Node = New;
Exit:
    // Reached on success too: the built entry only served as a source for the copy inside the new
    // node.
    Pool_Free(Built);
    return Status;
}

NTSTATUS PlvDirent_WriteFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, const PlvDirentRecord* Record)
{
    NTSTATUS Status = STATUS_SUCCESS;
    HANDLE File = NULL;
    IO_STATUS_BLOCK Iosb;
    LARGE_INTEGER Offset;
    UString Path;
    AString_Init(&Path);
    UNICODE_STRING Handle = PlvDirEntry_Text(&Record->Entry, Record->Entry.ObjectHandle);
    ULONG ImageSize = PLV_DIRENT_FILE_HEAD + Record->RecordSize;
    auto* Image = (PUCHAR)Pool_Alloc(ImageSize, PLV_TAG_MISC);
    if (Image == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    {
        // The handle text is not terminated inside the record.
        WCHAR Text[PLV_DIRENT_HANDLE_BYTES / sizeof(WCHAR)];
        // The comparison leaves room for the terminator. A handle that is too long, or that yields
        // no path, ends the call with STATUS_SUCCESS and no file written.
        if (Handle.Length >= sizeof Text)
            goto Exit;
        RtlCopyMemory(Text, Handle.Buffer, Handle.Length);
        Text[Handle.Length / sizeof(WCHAR)] = 0;
        if (!FilePath(State, VNetRoot, Text, &Path))
            goto Exit;
    }
    ((DirentFileHead*)Image)->Magic = PLV_DIRENT_FILE_MAGIC;
    ((DirentFileHead*)Image)->FileSize = ImageSize;
    RtlCopyMemory(Image + PLV_DIRENT_FILE_HEAD, Record, Record->RecordSize);
    // Sharing nothing keeps readers out while the file is being replaced; the open fails if
    // another handle already has it open for reading.
    Status = OpenFile(&Path, FILE_READ_DATA | FILE_WRITE_DATA, 0, FILE_OVERWRITE_IF, &File);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Offset.QuadPart = 0;
    Status = ZwWriteFile(File, NULL, NULL, NULL, &Iosb, Image, ImageSize, &Offset, NULL);
Exit:
    Filesys_Close(File);
    Pool_Free(Image);
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvDirent_ReadFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCWSTR Handle, PlvDirentRecord** Copy)
{
    *Copy = NULL;
    // This is the result when the handle gives no path, before anything has been opened.
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    HANDLE File = NULL;
    IO_STATUS_BLOCK Iosb;
    FILE_STANDARD_INFORMATION Standard;
    DirentFileHead Head;
    LARGE_INTEGER Offset;
    PUCHAR Image = NULL;
    UString Path;
    AString_Init(&Path);
    if (!FilePath(State, VNetRoot, Handle, &Path))
        goto Exit;
    // FILE_OPEN never creates the file, and the attribute access is needed to query its length.
    // Other readers are admitted, but not a writer.
    Status = OpenFile(&Path, FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN, &File);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Status = ZwQueryInformationFile(File, &Iosb, &Standard, sizeof Standard, FileStandardInformation);
    if (!NT_SUCCESS(Status))
        goto Exit;
    Offset.QuadPart = 0;
    // Only the head is read at first, so its size can be checked before memory is allocated for
    // the whole file.
    Status = ZwReadFile(File, NULL, NULL, NULL, &Iosb, &Head, sizeof Head, &Offset, NULL);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // The head must give the file's real size, so that nothing is read beyond it.
    if (Iosb.Information != sizeof Head || Head.Magic != PLV_DIRENT_FILE_MAGIC || Head.FileSize <= PLV_DIRENT_FILE_MIN ||
        Head.FileSize >= PLV_DIRENT_FILE_MAX || Standard.EndOfFile.QuadPart != (LONGLONG)Head.FileSize) {
        Status = STATUS_NO_SUCH_FILE;
        goto Exit;
    }
    Image = (PUCHAR)Pool_Alloc(Head.FileSize, PLV_TAG_MISC);
    if (Image == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // The checked head is copied instead of being read again, and the second read continues
    // directly behind it. The image thus holds the same head that was compared with the file
    // length.
    RtlCopyMemory(Image, &Head, sizeof Head);
    Offset.QuadPart = sizeof Head;
    Status = ZwReadFile(File, NULL, NULL, NULL, &Iosb, Image + sizeof Head, Head.FileSize - sizeof Head, &Offset, NULL);
    if (!NT_SUCCESS(Status))
        goto Exit;
    // A short read counts as a missing file. PlvDirent_CopyRecord then checks the record itself
    // and returns it in a block of its own, so the image can be freed below.
    Status = Iosb.Information == Head.FileSize - sizeof Head ? PlvDirent_CopyRecord(Image, Head.FileSize, Copy)
                                                              : STATUS_NO_SUCH_FILE;
Exit:
    Filesys_Close(File);
    Pool_Free(Image);
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvDirent_DeleteFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCWSTR Handle)
{
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = STATUS_NO_SUCH_FILE;
    // Every failure, whether no path could be built or the deletion failed, is reported as
    // STATUS_NO_SUCH_FILE.
    if (FilePath(State, VNetRoot, Handle, &Path) && NT_SUCCESS(Filesys_DeleteFile(Path.Buffer)))
        Status = STATUS_SUCCESS;
    AString_Free(&Path);
    return Status;
}

NTSTATUS PlvDirent_CopyRecord(PCVOID Image, ULONG Length, PlvDirentRecord** Copy)
{
    *Copy = NULL;
    if (Image == NULL || Length <= PLV_DIRENT_FILE_HEAD)
        return STATUS_NO_SUCH_FILE;
    const auto* Head = (const DirentFileHead*)Image;
    const auto* Record = (const PlvDirentRecord*)((const UCHAR*)Image + PLV_DIRENT_FILE_HEAD);
    ULONG RecordBytes = Length - PLV_DIRENT_FILE_HEAD;
    // Both limits are exclusive. The head is compared first and the record's inner layout last,
    // once Length is known to match the size the head states.
    if (Head->Magic != PLV_DIRENT_FILE_MAGIC || Head->FileSize != Length || Length <= PLV_DIRENT_FILE_MIN ||
        Length >= PLV_DIRENT_FILE_MAX || !RecordIsWellFormed(Record, RecordBytes))
        return STATUS_NO_SUCH_FILE;
    // The copy holds the record without the file head, in the same form as a copy made from a list
    // node. The caller owns it.
    auto* New = (PlvDirentRecord*)Pool_Alloc(RecordBytes, PLV_TAG_MISC);
    if (New == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(New, Record, RecordBytes);
    *Copy = New;
    return STATUS_SUCCESS;
}
