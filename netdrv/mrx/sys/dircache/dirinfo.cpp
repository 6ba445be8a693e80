/*
 * Fills directory-listing records in a caller's buffer for six information classes, and patches
 * finished records in place. A table of field offsets, looked up by class, drives both jobs. The
 * two formatting routines work out the aligned record length, test it against the bytes remaining,
 * gather the values and pass them to one common writer; only on success do they lower the
 * remaining count. NextEntryOffset is left 0, so chaining the records is the caller's part. The
 * patching routines read lengths and attributes back from the record and therefore need one that
 * is already complete. A further routine turns a cached entry into basic and standard file
 * information.
 */
#include "dirinfo.h"

#include "astring.h"
#include "entryrecord.h"
#include "objhandle.h"
#include "pathutil.h"
#include "processimage.h"
#include "trace.h"

namespace {

// The five classes with times, sizes and attributes share every field in
// front of FileNameLength, so those are written at one set of offsets.
template <typename Info>
constexpr bool SharesDirectoryHead()
{
    return offsetof(Info, FileIndex) == offsetof(FILE_DIRECTORY_INFORMATION, FileIndex) &&
           offsetof(Info, CreationTime) == offsetof(FILE_DIRECTORY_INFORMATION, CreationTime) &&
           offsetof(Info, LastAccessTime) == offsetof(FILE_DIRECTORY_INFORMATION, LastAccessTime) &&
           offsetof(Info, LastWriteTime) == offsetof(FILE_DIRECTORY_INFORMATION, LastWriteTime) &&
           offsetof(Info, ChangeTime) == offsetof(FILE_DIRECTORY_INFORMATION, ChangeTime) &&
           offsetof(Info, EndOfFile) == offsetof(FILE_DIRECTORY_INFORMATION, EndOfFile) &&
           offsetof(Info, AllocationSize) == offsetof(FILE_DIRECTORY_INFORMATION, AllocationSize) &&
           offsetof(Info, FileAttributes) == offsetof(FILE_DIRECTORY_INFORMATION, FileAttributes) &&
           offsetof(Info, FileNameLength) == offsetof(FILE_DIRECTORY_INFORMATION, FileNameLength);
}
static_assert(SharesDirectoryHead<FILE_FULL_DIR_INFORMATION>() && SharesDirectoryHead<FILE_BOTH_DIR_INFORMATION>() &&
              SharesDirectoryHead<FILE_ID_BOTH_DIR_INFORMATION>() &&
              SharesDirectoryHead<FILE_ID_FULL_DIR_INFORMATION>());
// The names class has no times or sizes, but its FileIndex lies at the same place, so WriteRecord
// can store that field without asking for the class.
static_assert(offsetof(FILE_NAMES_INFORMATION, FileIndex) == offsetof(FILE_DIRECTORY_INFORMATION, FileIndex));
// FittingShortName tests against this constant, so it has to equal the field's real size, or a
// copied short name could run into the next field.
static_assert(sizeof(FILE_BOTH_DIR_INFORMATION::ShortName) == PLV_SHORT_NAME_MAX_BYTES);

// Where a class keeps its fields; 0 for a field the class lacks (only
// NextEntryOffset lies at offset 0).
struct ClassLayout {
    FILE_INFORMATION_CLASS Class;
    ULONG FileName;  // the fixed part in front of FileName
    ULONG FileNameLength;
    BOOLEAN Details;  // times, sizes and attributes
    ULONG ShortNameLength;
    ULONG ShortName;
    ULONG FileId;
};

// The offset of FileName is used and not the structure's size, which also counts the one-character
// name array and padding. In FILE_DIRECTORY_INFORMATION the name starts at 64 while the structure
// has 72 bytes.
constexpr ClassLayout Layouts[] = {
    {FileDirectoryInformation, offsetof(FILE_DIRECTORY_INFORMATION, FileName),
     offsetof(FILE_DIRECTORY_INFORMATION, FileNameLength), TRUE, 0, 0, 0},
    {FileFullDirectoryInformation, offsetof(FILE_FULL_DIR_INFORMATION, FileName),
     offsetof(FILE_FULL_DIR_INFORMATION, FileNameLength), TRUE, 0, 0, 0},
    {FileBothDirectoryInformation, offsetof(FILE_BOTH_DIR_INFORMATION, FileName),
     offsetof(FILE_BOTH_DIR_INFORMATION, FileNameLength), TRUE, offsetof(FILE_BOTH_DIR_INFORMATION, ShortNameLength),
     offsetof(FILE_BOTH_DIR_INFORMATION, ShortName), 0},
    {FileNamesInformation, offsetof(FILE_NAMES_INFORMATION, FileName), offsetof(FILE_NAMES_INFORMATION, FileNameLength),
     FALSE, 0, 0, 0},
    {FileIdBothDirectoryInformation, offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName),
     offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileNameLength), TRUE,
     offsetof(FILE_ID_BOTH_DIR_INFORMATION, ShortNameLength), offsetof(FILE_ID_BOTH_DIR_INFORMATION, ShortName),
     offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId)},
    {FileIdFullDirectoryInformation, offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName),
     offsetof(FILE_ID_FULL_DIR_INFORMATION, FileNameLength), TRUE, 0, 0,
     offsetof(FILE_ID_FULL_DIR_INFORMATION, FileId)},
};

// NULL for a class outside the table. Each caller tests for it before touching the record.
const ClassLayout* FindLayout(FILE_INFORMATION_CLASS Class)
{
    for (const ClassLayout& Layout : Layouts)
        if (Layout.Class == Class)
            return &Layout;
    return NULL;
}

// The caller's buffer need not be aligned, so fields go through memcpy.
template <typename T>
void Put(PUCHAR Record, ULONG Offset, T Value)
{
    // Callers of Put name T outright, so the number of bytes written is that of the field and not
    // of the expression passed in.
    RtlCopyMemory(Record + Offset, &Value, sizeof Value);
}
template <typename T>
T Get(const UCHAR* Record, ULONG Offset)
{
    T Value;
    RtlCopyMemory(&Value, Record + Offset, sizeof Value);
    return Value;
}

// Raw bytes from Record rounded so that the end is 8-byte aligned in memory.
ULONG RoundedLength(PVOID Record, ULONG Raw)
{
    // The address is rounded, not the length, so the next record starts aligned even when this one
    // does not. With Raw 70, a record at 0x1000 takes 72 bytes, while one at 0x1004 takes 76 and
    // ends at 0x1050.
    ULONG_PTR Start = (ULONG_PTR)Record;
    return (ULONG)(((Start + Raw + 7) & ~(ULONG_PTR)7) - Start);
}

BOOLEAN Fits(ULONG Length, const LONG* Remaining)
{
    // The sign is tested first: a negative count cast to ULONG would become huge, and every record
    // would seem to fit. A record that fills the space exactly fits.
    return *Remaining >= 0 && Length <= (ULONG)*Remaining;
}

// A short name longer than the record's field is left out rather than cut.
PCUNICODE_STRING FittingShortName(PCUNICODE_STRING ShortName)
{
    return ShortName != NULL && ShortName->Length <= PLV_SHORT_NAME_MAX_BYTES ? ShortName : NULL;
}

// The three names are borrowed pointers, so their texts must live until WriteRecord has returned.
struct RecordValues {
    ULONG FileIndex;
    LONGLONG CreationTime;
    LONGLONG LastAccessTime;
    LONGLONG LastWriteTime;
    LONGLONG ChangeTime;
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;
    ULONG Attributes;
    LONGLONG FileId;
    PCUNICODE_STRING Name;
    PCUNICODE_STRING ShortName;  // NULL: the field stays empty
    PCUNICODE_STRING Trailer;    // NULL: none; else behind one NUL after FileName
};

// The unrounded length. In class FileIdFullDirectoryInformation, where the name starts at 80,
// "a.txt" with a trailer of 8 bytes needs 80 + 10 + 2 + 8 = 100 bytes, which become 104 from an
// aligned start.
ULONG RawLength(const ClassLayout* Layout, PCUNICODE_STRING Name, PCUNICODE_STRING Trailer)
{
    ULONG Raw = Layout->FileName + Name->Length;
    if (Trailer != NULL)
        Raw += sizeof(WCHAR) + Trailer->Length;
    return Raw;
}

void CopyText(PUCHAR Target, PCUNICODE_STRING Text)
{
    // An empty text may come without a buffer, so its pointer is not used.
    if (Text->Length != 0)
        RtlCopyMemory(Target, Text->Buffer, Text->Length);
}

// Makes no bounds check of its own. Length must come from RawLength with the same layout, name and
// trailer, and must already have passed Fits.
void WriteRecord(const ClassLayout* Layout, const RecordValues& Values, PUCHAR Record, ULONG Length)
{
    // An entry some programs' creates answer otherwise: the listing is its caller's.
    if (Create_NameMayDependOnProcess(Values.Name))
        PsNoteAnswerForProcess();
    // Clearing the whole length first gives 0 to all that is not written below: NextEntryOffset,
    // an absent short name, the NUL in front of the trailer and the padding at the end. Otherwise
    // old buffer contents would reach the reader of the listing.
    RtlZeroMemory(Record, Length);
    Put<ULONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, FileIndex), Values.FileIndex);
    if (Layout->Details) {
        Put<LONGLONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, CreationTime), Values.CreationTime);
        Put<LONGLONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, LastAccessTime), Values.LastAccessTime);
        Put<LONGLONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, LastWriteTime), Values.LastWriteTime);
        Put<LONGLONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, ChangeTime), Values.ChangeTime);
        Put<LONGLONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, EndOfFile), Values.EndOfFile);
        Put<LONGLONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, AllocationSize), Values.AllocationSize);
        Put<ULONG>(Record, offsetof(FILE_DIRECTORY_INFORMATION, FileAttributes), Values.Attributes);
    }
    // Counts the name alone. A trailer lies beyond this length, so a reader that goes by
    // FileNameLength does not take it for part of the name.
    Put<ULONG>(Record, Layout->FileNameLength, Values.Name->Length);
    CopyText(Record + Layout->FileName, Values.Name);
    if (Layout->ShortName != 0 && Values.ShortName != NULL) {
        // The length field is a single signed byte. The cast loses nothing, since FittingShortName
        // has already dropped any text longer than the field.
        Put<CHAR>(Record, Layout->ShortNameLength, (CHAR)Values.ShortName->Length);
        CopyText(Record + Layout->ShortName, Values.ShortName);
    }
    if (Layout->FileId != 0)
        Put<LONGLONG>(Record, Layout->FileId, Values.FileId);
    if (Values.Trailer != NULL)
        CopyText(Record + Layout->FileName + Values.Name->Length + sizeof(WCHAR), Values.Trailer);
}

// Fields that form no valid date give 0. The copy is there because RtlTimeFieldsToTime takes a
// pointer to non-const fields.
LONGLONG SystemTime(const TIME_FIELDS& Fields)
{
    TIME_FIELDS Copy = Fields;
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// The object number in the low, the item-type code in the high 32 bits.
LONGLONG FileIdOf(PCUNICODE_STRING ObjectHandle)
{
    // A handle text that cannot be parsed gives the id 0.
    PlvHandleNumber Number;
    if (!HandleType_LookupUniStr(ObjectHandle, &Number))
        return 0;
    // The type is widened before the shift, as a 32-bit value cannot be shifted by 32. Type 3 with
    // object 5 gives 0x300000005.
    return (LONGLONG)((ULONGLONG)Number.TypeNumber << 32 | Number.ObjectNumber);
}

}  // namespace

// Remaining and the record are changed only on success, so a caller that gets an error can still
// use what it has written so far.
NTSTATUS PlvCopyDirInfo(FILE_INFORMATION_CLASS Class, PCUNICODE_STRING Name, PCUNICODE_STRING ShortName,
                        const FILE_BASIC_INFORMATION* Basic, const FILE_STANDARD_INFORMATION* Standard,
                        ULONG FileIndex, PVOID Record, PLONG Remaining)
{
    static const WCHAR Empty[] = u"";
    NTSTATUS Status = STATUS_SUCCESS;
    UString Generated;
    // Must come before the first jump to Exit, where the string is freed on every path.
    AString_Init(&Generated);
    const ClassLayout* Layout = FindLayout(Class);
    ULONG Length = 0;
    RecordValues Values = {};
    if (Layout == NULL) {
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 1, "PlvCopyDirInfo stopped: Invalid InfoClass");
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    Length = RoundedLength(Record, RawLength(Layout, Name, NULL));
    // Space is tested before a short name is made, so a full buffer costs no string work. The
    // short name does not count in the length, because its field belongs to the fixed part.
    if (!Fits(Length, Remaining)) {
        PlvLog_Text(TRACE_DIR_MANAGEMENT, 1, "PlvCopyDirInfo stopped: Insufficient Space");
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto Exit;
    }
    // Only a NULL ShortName is replaced by a generated one, and only in classes that have the
    // field. An empty but given ShortName stays empty.
    if (Layout->ShortName != 0 && ShortName == NULL) {
        // An empty Name may have no buffer, so the static empty text stands in for it.
        if (!UString_MakeShortName(&Generated, Name->Length != 0 ? Name->Buffer : Empty, Name->Length / sizeof(WCHAR),
                                   Empty, 0)) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        // From here ShortName refers to the local string, which therefore may be freed only after
        // WriteRecord.
        ShortName = &Generated;
    }
    Values.FileIndex = FileIndex;
    Values.CreationTime = Basic->CreationTime.QuadPart;
    Values.LastAccessTime = Basic->LastAccessTime.QuadPart;
    Values.LastWriteTime = Basic->LastWriteTime.QuadPart;
    Values.ChangeTime = Basic->ChangeTime.QuadPart;
    Values.EndOfFile = Standard->EndOfFile.QuadPart;
    Values.AllocationSize = Standard->AllocationSize.QuadPart;
    Values.Attributes = Basic->FileAttributes;
    Values.Name = Name;
    Values.ShortName = FittingShortName(ShortName);
    WriteRecord(Layout, Values, (PUCHAR)Record, Length);
    *Remaining -= (LONG)Length;
Exit:
    AString_Free(&Generated);
    return Status;
}

NTSTATUS PlvDirInfo_FormatListingRecord(FILE_INFORMATION_CLASS Class, const PlvDirInfoSource* Source,
                                        BOOLEAN ServerDrive, PVOID Record, PLONG Remaining)
{
    const ClassLayout* Layout = FindLayout(Class);
    if (Layout == NULL)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN ExtendedRecord = Class == FileIdFullDirectoryInformation;
    // The title travels only in this class and only when it is not empty. It is settled before the
    // length is computed, because the trailer takes part in the size.
    PCUNICODE_STRING Trailer = ExtendedRecord && Source->Title.Length != 0 ? &Source->Title : NULL;
    ULONG Length = RoundedLength(Record, RawLength(Layout, &Source->LongName, Trailer));
    if (!Fits(Length, Remaining))
        return STATUS_INSUFFICIENT_RESOURCES;
    RecordValues Values = {};
    Values.FileIndex = Source->Index;
    Values.CreationTime = Source->CreationTime;
    Values.LastAccessTime = Source->LastAccessTime;
    Values.LastWriteTime = Source->LastWriteTime;
    Values.ChangeTime = Source->ChangeTime;
    Values.EndOfFile = Source->EndOfFile;
    Values.AllocationSize = Source->AllocationSize;
    // Class 38 records of a server drive keep the lock, title and parent
    // marks of the snapshot; every other answer hides the private bits.
    Values.Attributes =
        ExtendedRecord && ServerDrive ? Source->Attributes : Source->Attributes & ~PLV_ATTRIBUTES_PRIVATE;
    // The handle is parsed only for classes that have a FileId field.
    Values.FileId = Layout->FileId != 0 ? FileIdOf(&Source->ObjectHandle) : 0;
    Values.Name = &Source->LongName;
    // Unlike PlvCopyDirInfo, no short name is generated here: an empty or too long one leaves the
    // field empty.
    Values.ShortName = FittingShortName(&Source->ShortName);
    Values.Trailer = Trailer;
    WriteRecord(Layout, Values, (PUCHAR)Record, Length);
    *Remaining -= (LONG)Length;
    return STATUS_SUCCESS;
}

void PlvDirEntry_FillBasicInfo(const PlvDirEntry* Entry, FILE_BASIC_INFORMATION* Basic,
                               FILE_STANDARD_INFORMATION* Standard)
{
    // Either target may be NULL and is then skipped.
    if (Basic != NULL) {
        Basic->CreationTime.QuadPart = SystemTime(Entry->CreationTime);
        Basic->LastAccessTime.QuadPart = SystemTime(Entry->LastAccessTime);
        Basic->LastWriteTime.QuadPart = SystemTime(Entry->LastWriteTime);
        Basic->ChangeTime.QuadPart = SystemTime(Entry->ChangeTime);
        Basic->FileAttributes = Entry->Attributes;
    }
    if (Standard != NULL) {
        // A folder reports the allocation size stored in its entry, while a file's is worked out
        // from its EndOfFile, so the stored value of a file has no effect.
        BOOLEAN Folder = (Entry->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        Standard->AllocationSize.QuadPart =
            Folder ? Entry->AllocationSize : PlvDirEntry_AllocationFor(Entry->EndOfFile);
        Standard->EndOfFile.QuadPart = Entry->EndOfFile;
        // DeletePending is not written here and keeps the value the caller gave it.
        Standard->NumberOfLinks = 1;
        Standard->Directory = Folder;
    }
}

// Cuts the name after its first ']' wherever that stands; no opening bracket is asked for. Written
// is the number of bytes the record took, and RemainingBefore the count from before it was
// written. On FALSE neither the record nor Remaining has changed.
BOOLEAN PlvDirInfo_StripBracketPrefix(FILE_INFORMATION_CLASS Class, PVOID Record, LONG RemainingBefore,
                                      ULONG Written, PLONG Remaining)
{
    const ClassLayout* Layout = FindLayout(Class);
    // Must precede the next length test: with Written below the fixed part, the subtraction there
    // would wrap to a huge number and let any name length pass.
    if (Layout == NULL || Written < Layout->FileName)
        return FALSE;
    PUCHAR Bytes = (PUCHAR)Record;
    ULONG OldLength = Get<ULONG>(Bytes, Layout->FileNameLength);
    // The length is read from the record itself, so it is held against the bytes really written
    // before the name is searched.
    if (OldLength > Written - Layout->FileName)
        return FALSE;
    PUCHAR Name = Bytes + Layout->FileName;
    ULONG Count = OldLength / sizeof(WCHAR), Bracket = 0;
    // Characters are read through Get, as the name may lie at an unaligned address.
    while (Bracket < Count && Get<WCHAR>(Name, Bracket * sizeof(WCHAR)) != u']')
        Bracket++;
    if (Bracket == Count)
        return FALSE;
    // For "[12]a.txt" Count is 9 and Bracket 3, so the new length is (9 - 3 - 1) * 2 = 10 bytes,
    // down from 18. With 1000 bytes before the record and 88 written, Remaining becomes 1000 - 88
    // + 8 = 920. A name that ends in its first ']' becomes empty.
    ULONG NewLength = (Count - Bracket - 1) * sizeof(WCHAR);
    // Source and target overlap, so this has to be a move and not a copy.
    RtlMoveMemory(Name, Name + (Bracket + 1) * sizeof(WCHAR), NewLength);
    Put<ULONG>(Bytes, Layout->FileNameLength, NewLength);
    *Remaining = RemainingBefore - (LONG)Written + (LONG)(OldLength - NewLength);
    return TRUE;
}

BOOLEAN PlvDirInfo_RoundAllocation(FILE_INFORMATION_CLASS Class, PVOID Record)
{
    const ClassLayout* Layout = FindLayout(Class);
    // A names record has its text where the other classes keep sizes and attributes, so writing
    // there would damage the name.
    if (Layout == NULL || !Layout->Details)
        return FALSE;
    PUCHAR Bytes = (PUCHAR)Record;
    ULONG Attributes = Get<ULONG>(Bytes, offsetof(FILE_DIRECTORY_INFORMATION, FileAttributes));
    // A folder in this class keeps the AllocationSize it was written with, and the answer is still
    // TRUE. In the other classes folders are recomputed like files.
    if (Class == FileIdFullDirectoryInformation && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return TRUE;
    LONGLONG EndOfFile = Get<LONGLONG>(Bytes, offsetof(FILE_DIRECTORY_INFORMATION, EndOfFile));
    Put<LONGLONG>(Bytes, offsetof(FILE_DIRECTORY_INFORMATION, AllocationSize), PlvDirEntry_AllocationFor(EndOfFile));
    return TRUE;
}

// Changes the attributes in place for files and folders alike, and returns FALSE, with the record
// untouched, for classes without attributes.
BOOLEAN PlvDirInfo_MarkReadOnly(FILE_INFORMATION_CLASS Class, PVOID Record)
{
    const ClassLayout* Layout = FindLayout(Class);
    if (Layout == NULL || !Layout->Details)
        return FALSE;
    PUCHAR Bytes = (PUCHAR)Record;
    ULONG Attributes = Get<ULONG>(Bytes, offsetof(FILE_DIRECTORY_INFORMATION, FileAttributes));
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it has to go when another bit is set:
    // 0x80 becomes 0x01, while 0x20 becomes 0x21.
    Attributes = (Attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    Put<ULONG>(Bytes, offsetof(FILE_DIRECTORY_INFORMATION, FileAttributes), Attributes);
    return TRUE;
}
