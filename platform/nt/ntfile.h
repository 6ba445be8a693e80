// Zw file routines of the kernel stand-in over the shared file-name core
// (platform/fs): Windows paths under PLV_ROOT, names looked up ignoring case,
// attributes and times in extended attributes, named streams as sidecars.
// Every call completes before it returns; none answers STATUS_PENDING.
#pragma once

#include "handle.h"
#include "ntdef.h"
#include "ntstatus.h"

// ---- Access rights of files and folders ----
#define FILE_READ_DATA 0x0001
// Shares its bit with FILE_READ_DATA: the same right means listing on a folder and reading on a
// file. The pairs at 0x0002, 0x0004 and 0x0020 work the same way, so a mask alone does not tell
// which was meant.
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ADD_FILE 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_ADD_SUBDIRECTORY 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_TRAVERSE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
// 0x1FF covers the nine specific rights above, 0x0001 through 0x0100, and the other two names add
// the standard rights.
#define FILE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1FF)
#define FILE_GENERIC_READ (STANDARD_RIGHTS_READ | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE)
// Has neither FILE_READ_DATA nor FILE_READ_ATTRIBUTES, so a caller that also reads must ask for
// those too.
#define FILE_GENERIC_WRITE \
    (STANDARD_RIGHTS_WRITE | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE)
#define FILE_GENERIC_EXECUTE (STANDARD_RIGHTS_EXECUTE | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE)

// ---- Sharing ----
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
// The union of the three sharing bits, 1 | 2 | 4; a share mask with another bit set is invalid.
#define FILE_SHARE_VALID_FLAGS 0x00000007

// ---- Create dispositions ----
#define FILE_SUPERSEDE 0x00000000
// Dispositions are plain numbers and not flags: FILE_OPEN_IF (3) is not FILE_OPEN and FILE_CREATE
// combined. Compare them with ==.
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005
// Equal to the last disposition, so it is an inclusive bound for a range check.
#define FILE_MAXIMUM_DISPOSITION 0x00000005

// ---- Create options ----
#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_WRITE_THROUGH 0x00000002
#define FILE_SEQUENTIAL_ONLY 0x00000004
#define FILE_NO_INTERMEDIATE_BUFFERING 0x00000008
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
// This or FILE_SYNCHRONOUS_IO_ALERT makes an open synchronous, which reads and writes at the
// current position depend on.
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
// The opposite of FILE_DIRECTORY_FILE; with neither bit set, the open accepts a file or a folder.
#define FILE_NON_DIRECTORY_FILE 0x00000040
#define FILE_CREATE_TREE_CONNECTION 0x00000080
#define FILE_COMPLETE_IF_OPLOCKED 0x00000100
#define FILE_NO_EA_KNOWLEDGE 0x00000200
#define FILE_OPEN_REMOTE_INSTANCE 0x00000400
#define FILE_RANDOM_ACCESS 0x00000800
#define FILE_DELETE_ON_CLOSE 0x00001000
#define FILE_OPEN_BY_FILE_ID 0x00002000
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#define FILE_NO_COMPRESSION 0x00008000
#define FILE_OPEN_REPARSE_POINT 0x00200000
#define FILE_OPEN_NO_RECALL 0x00400000
// Covers the low 24 bits, including some with no name here, such as 0x00010000. Passing this mask
// does not mean that an option has an effect.
#define FILE_VALID_OPTION_FLAGS 0x00FFFFFF

// ---- IO_STATUS_BLOCK.Information of a create ----
#define FILE_SUPERSEDED 0x00000000
// These results have their own numbering beside the dispositions: FILE_OPENED is 1 as FILE_OPEN
// is, but FILE_OVERWRITTEN is 3 where FILE_OVERWRITE is 4. Do not compare one set with the other.
#define FILE_OPENED 0x00000001
#define FILE_CREATED 0x00000002
#define FILE_OVERWRITTEN 0x00000003
#define FILE_EXISTS 0x00000004
#define FILE_DOES_NOT_EXIST 0x00000005

// ---- ByteOffset values (HighPart -1) of reads and writes ----
#define FILE_WRITE_TO_END_OF_FILE 0xFFFFFFFF
// With HighPart -1 the whole offset reads as -2, and FILE_WRITE_TO_END_OF_FILE as -1. Both are
// negative and so cannot collide with a real file position.
#define FILE_USE_FILE_POINTER_POSITION 0xFFFFFFFE

// ---- File attributes ----
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
// Stands for a file with no other attribute, so it carries meaning only when it is alone.
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000
// The named attributes except FILE_ATTRIBUTE_DEVICE: the low byte 0xB7 lacks 0x40, and also 0x08,
// which has no name here.
#define FILE_ATTRIBUTE_VALID_FLAGS 0x00007FB7
// The narrower set for attributes that a caller may set. 0x31A7 leaves out directory, sparse,
// reparse point, compressed and encrypted, which describe what the file is or how it is stored and
// are not changed by writing the attribute word.
#define FILE_ATTRIBUTE_VALID_SET_FLAGS 0x000031A7

// ---- Directory change notification: what changed and how ----
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001
// The change filters are bits and may be combined; the FILE_ACTION values below are plain numbers,
// one for each reported change.
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010
#define FILE_ACTION_ADDED 0x00000001
#define FILE_ACTION_REMOVED 0x00000002
#define FILE_ACTION_MODIFIED 0x00000003
// A rename is reported as two records, the old name under this action and the new name under the
// next.
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005

// The pointer in the union widens its slot to 8 bytes, so Information sits at offset 8 although
// Status needs only 4. Writing Status leaves the upper half of Pointer as it was.
typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    // Its meaning depends on the call: one of the create results above after a create, a byte
    // count after a read or write.
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;
static_assert(sizeof(IO_STATUS_BLOCK) == 16 && offsetof(IO_STATUS_BLOCK, Information) == 8);

typedef VOID (*PIO_APC_ROUTINE)(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);

// The class selects which record a query or set exchanges through its untyped buffer, so class and
// record type must match. The fixed int base lets an out-of-range number be held and rejected
// without undefined behaviour. Being listed here does not mean that a class is supported.
typedef enum _FILE_INFORMATION_CLASS : int {
    FileDirectoryInformation = 1,
    FileFullDirectoryInformation = 2,
    FileBothDirectoryInformation = 3,
    FileBasicInformation = 4,
    FileStandardInformation = 5,
    FileInternalInformation = 6,
    FileEaInformation = 7,
    FileAccessInformation = 8,
    FileNameInformation = 9,
    FileRenameInformation = 10,
    FileLinkInformation = 11,
    FileNamesInformation = 12,
    FileDispositionInformation = 13,
    FilePositionInformation = 14,
    FileFullEaInformation = 15,
    FileModeInformation = 16,
    FileAlignmentInformation = 17,
    FileAllInformation = 18,
    FileAllocationInformation = 19,
    FileEndOfFileInformation = 20,
    FileAlternateNameInformation = 21,
    FileStreamInformation = 22,
    FilePipeInformation = 23,
    FilePipeLocalInformation = 24,
    FilePipeRemoteInformation = 25,
    FileMailslotQueryInformation = 26,
    FileMailslotSetInformation = 27,
    FileCompressionInformation = 28,
    FileObjectIdInformation = 29,
    FileCompletionInformation = 30,
    FileMoveClusterInformation = 31,
    FileQuotaInformation = 32,
    FileReparsePointInformation = 33,
    FileNetworkOpenInformation = 34,
    FileAttributeTagInformation = 35,
    FileTrackingInformation = 36,
    FileIdBothDirectoryInformation = 37,
    FileIdFullDirectoryInformation = 38,
    FileValidDataLengthInformation = 39,
    FileShortNameInformation = 40,
    FileIoCompletionNotificationInformation = 41,
    FileIoStatusBlockRangeInformation = 42,
    FileIoPriorityHintInformation = 43,
    FileSfioReserveInformation = 44,
    FileSfioVolumeInformation = 45,
    FileHardLinkInformation = 46,
    FileProcessIdsUsingFileInformation = 47,
    FileNormalizedNameInformation = 48,
    FileNetworkPhysicalNameInformation = 49,
    FileIdGlobalTxDirectoryInformation = 50,
    FileIsRemoteDeviceInformation = 51,
    FileUnusedInformation = 52,
    FileNumaNodeInformation = 53,
    FileStandardLinkInformation = 54,
    FileRemoteProtocolInformation = 55,
    // One past the last class, so 56. Valid numbers run from 1 to 55, and a new class must go
    // above this line.
    FileMaximumInformation
} FILE_INFORMATION_CLASS, *PFILE_INFORMATION_CLASS;

// ---- Information records (Windows x64 layouts) ----
typedef struct _FILE_BASIC_INFORMATION {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
} FILE_BASIC_INFORMATION, *PFILE_BASIC_INFORMATION;
static_assert(sizeof(FILE_BASIC_INFORMATION) == 40 && offsetof(FILE_BASIC_INFORMATION, FileAttributes) == 32);

// The fields end at 22 and the record is padded to 24. AllocationSize is the space reserved on
// disk and EndOfFile the length in bytes, so the two usually differ.
typedef struct _FILE_STANDARD_INFORMATION {
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG NumberOfLinks;
    // A BOOLEAN of one byte; with a 4-byte BOOL, Directory would move away from offset 21.
    BOOLEAN DeletePending;
    BOOLEAN Directory;
} FILE_STANDARD_INFORMATION, *PFILE_STANDARD_INFORMATION;
static_assert(sizeof(FILE_STANDARD_INFORMATION) == 24 && offsetof(FILE_STANDARD_INFORMATION, NumberOfLinks) == 16 &&
              offsetof(FILE_STANDARD_INFORMATION, DeletePending) == 20 &&
              offsetof(FILE_STANDARD_INFORMATION, Directory) == 21);

typedef struct _FILE_INTERNAL_INFORMATION {
    LARGE_INTEGER IndexNumber;
} FILE_INTERNAL_INFORMATION, *PFILE_INTERNAL_INFORMATION;
static_assert(sizeof(FILE_INTERNAL_INFORMATION) == 8);

typedef struct _FILE_EA_INFORMATION {
    ULONG EaSize;
} FILE_EA_INFORMATION, *PFILE_EA_INFORMATION;
static_assert(sizeof(FILE_EA_INFORMATION) == 4);

// One extended attribute of a set or query: the name (OEM text without
// its NUL in the length) follows the record, then the value; entries are
// 4-byte aligned, the last one's NextEntryOffset is 0.
typedef struct _FILE_FULL_EA_INFORMATION {
    // Counted from the start of this entry and not from the start of the buffer.
    ULONG NextEntryOffset;
    UCHAR Flags;
    UCHAR EaNameLength;
    // The value begins after the name and its NUL, at 8 + EaNameLength + 1. A 5-character name
    // with a 3-byte value ends at 17, so the next entry starts at 20.
    USHORT EaValueLength;
    // Only marks where the name begins. Compute sizes from offsetof(EaName), which is 8, since
    // sizeof is 12 and counts padding.
    CHAR EaName[1];
} FILE_FULL_EA_INFORMATION, *PFILE_FULL_EA_INFORMATION;
static_assert(sizeof(FILE_FULL_EA_INFORMATION) == 12 && offsetof(FILE_FULL_EA_INFORMATION, EaName) == 8);

// One name of a query's EA list.
typedef struct _FILE_GET_EA_INFORMATION {
    ULONG NextEntryOffset;
    // With no flags or value length in this record the name starts at 5, not at 8 as in the full
    // one. A 4-character name and its NUL end at 10, and the next 4-byte boundary is 12.
    UCHAR EaNameLength;
    CHAR EaName[1];
} FILE_GET_EA_INFORMATION, *PFILE_GET_EA_INFORMATION;
static_assert(sizeof(FILE_GET_EA_INFORMATION) == 8 && offsetof(FILE_GET_EA_INFORMATION, EaName) == 5);

typedef struct _FILE_ACCESS_INFORMATION {
    ACCESS_MASK AccessFlags;
} FILE_ACCESS_INFORMATION, *PFILE_ACCESS_INFORMATION;
static_assert(sizeof(FILE_ACCESS_INFORMATION) == 4);

// The current position that reads and writes without an explicit ByteOffset use.
typedef struct _FILE_POSITION_INFORMATION {
    LARGE_INTEGER CurrentByteOffset;
} FILE_POSITION_INFORMATION, *PFILE_POSITION_INFORMATION;
static_assert(sizeof(FILE_POSITION_INFORMATION) == 8);

typedef struct _FILE_MODE_INFORMATION {
    ULONG Mode;
} FILE_MODE_INFORMATION, *PFILE_MODE_INFORMATION;
static_assert(sizeof(FILE_MODE_INFORMATION) == 4);

typedef struct _FILE_ALIGNMENT_INFORMATION {
    ULONG AlignmentRequirement;
} FILE_ALIGNMENT_INFORMATION, *PFILE_ALIGNMENT_INFORMATION;
static_assert(sizeof(FILE_ALIGNMENT_INFORMATION) == 4);

typedef struct _FILE_NAME_INFORMATION {
    // In bytes, not characters, and without a terminator: a name of 4 characters has length 8 and
    // ends at offset 12. Code that prints or copies the name must use this length and not look for
    // a NUL.
    ULONG FileNameLength;
    WCHAR FileName[1];
} FILE_NAME_INFORMATION, *PFILE_NAME_INFORMATION;
static_assert(sizeof(FILE_NAME_INFORMATION) == 8 && offsetof(FILE_NAME_INFORMATION, FileName) == 4);

// The single records laid end to end: 40 + 24 + 8 + 4 + 4 + 8 + 4 + 4 bring the name record to
// offset 96. Changing the size of one of them shifts those behind it, which the asserts below
// catch.
typedef struct _FILE_ALL_INFORMATION {
    FILE_BASIC_INFORMATION BasicInformation;
    FILE_STANDARD_INFORMATION StandardInformation;
    FILE_INTERNAL_INFORMATION InternalInformation;
    FILE_EA_INFORMATION EaInformation;
    FILE_ACCESS_INFORMATION AccessInformation;
    FILE_POSITION_INFORMATION PositionInformation;
    FILE_MODE_INFORMATION ModeInformation;
    FILE_ALIGNMENT_INFORMATION AlignmentInformation;
    // Must stay last, because the name runs on past the struct. Its text starts at 100, so a name
    // of 10 characters needs 120 bytes in all.
    FILE_NAME_INFORMATION NameInformation;
} FILE_ALL_INFORMATION, *PFILE_ALL_INFORMATION;
static_assert(sizeof(FILE_ALL_INFORMATION) == 104 && offsetof(FILE_ALL_INFORMATION, StandardInformation) == 40 &&
              offsetof(FILE_ALL_INFORMATION, InternalInformation) == 64 &&
              offsetof(FILE_ALL_INFORMATION, EaInformation) == 72 &&
              offsetof(FILE_ALL_INFORMATION, AccessInformation) == 76 &&
              offsetof(FILE_ALL_INFORMATION, PositionInformation) == 80 &&
              offsetof(FILE_ALL_INFORMATION, ModeInformation) == 88 &&
              offsetof(FILE_ALL_INFORMATION, AlignmentInformation) == 92 &&
              offsetof(FILE_ALL_INFORMATION, NameInformation) == 96);

// Same shape as the end-of-file record below, so the compiler cannot notice a mix-up behind an
// untyped buffer; only the class tells them apart.
typedef struct _FILE_ALLOCATION_INFORMATION {
    LARGE_INTEGER AllocationSize;
} FILE_ALLOCATION_INFORMATION, *PFILE_ALLOCATION_INFORMATION;
static_assert(sizeof(FILE_ALLOCATION_INFORMATION) == 8);

typedef struct _FILE_END_OF_FILE_INFORMATION {
    LARGE_INTEGER EndOfFile;
} FILE_END_OF_FILE_INFORMATION, *PFILE_END_OF_FILE_INFORMATION;
static_assert(sizeof(FILE_END_OF_FILE_INFORMATION) == 8);

// A single byte, so a Length of 1 is enough for this record.
typedef struct _FILE_DISPOSITION_INFORMATION {
    BOOLEAN DeleteFile;
} FILE_DISPOSITION_INFORMATION, *PFILE_DISPOSITION_INFORMATION;
static_assert(sizeof(FILE_DISPOSITION_INFORMATION) == 1);

// FileName is a full path, a path relative to RootDirectory, or a plain name in the same folder.
typedef struct _FILE_RENAME_INFORMATION {
    BOOLEAN ReplaceIfExists;
    // Seven bytes of padding precede it because a handle needs 8-byte alignment. Clear the record
    // before filling it if its bytes are to be compared or stored.
    HANDLE RootDirectory;
    // In bytes. The text starts at 20, inside the 24 bytes of sizeof, so the space needed is 20 +
    // FileNameLength: 32 for a name of 6 characters.
    ULONG FileNameLength;
    WCHAR FileName[1];
} FILE_RENAME_INFORMATION, *PFILE_RENAME_INFORMATION;
static_assert(sizeof(FILE_RENAME_INFORMATION) == 24 && offsetof(FILE_RENAME_INFORMATION, RootDirectory) == 8 &&
              offsetof(FILE_RENAME_INFORMATION, FileNameLength) == 16 &&
              offsetof(FILE_RENAME_INFORMATION, FileName) == 20);

// Joins the times, sizes and attributes of the basic and standard records in one query. The
// attributes move to offset 48, behind the two sizes, so a basic record cannot be copied over the
// front as a whole.
typedef struct _FILE_NETWORK_OPEN_INFORMATION {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG FileAttributes;
} FILE_NETWORK_OPEN_INFORMATION, *PFILE_NETWORK_OPEN_INFORMATION;
static_assert(sizeof(FILE_NETWORK_OPEN_INFORMATION) == 56 &&
              offsetof(FILE_NETWORK_OPEN_INFORMATION, AllocationSize) == 32 &&
              offsetof(FILE_NETWORK_OPEN_INFORMATION, FileAttributes) == 48);

typedef struct _FILE_ATTRIBUTE_TAG_INFORMATION {
    // ReparseTag has meaning only when FILE_ATTRIBUTE_REPARSE_POINT is set here.
    ULONG FileAttributes;
    ULONG ReparseTag;
} FILE_ATTRIBUTE_TAG_INFORMATION, *PFILE_ATTRIBUTE_TAG_INFORMATION;
static_assert(sizeof(FILE_ATTRIBUTE_TAG_INFORMATION) == 8);

// Laid out like FILE_NAME_INFORMATION but asked for by another class; the length is again in
// bytes.
typedef struct _FILE_NETWORK_PHYSICAL_NAME_INFORMATION {
    ULONG FileNameLength;
    WCHAR FileName[1];
} FILE_NETWORK_PHYSICAL_NAME_INFORMATION, *PFILE_NETWORK_PHYSICAL_NAME_INFORMATION;
static_assert(sizeof(FILE_NETWORK_PHYSICAL_NAME_INFORMATION) == 8 &&
              offsetof(FILE_NETWORK_PHYSICAL_NAME_INFORMATION, FileName) == 4);

// Version 1 of the record; the protocol-specific part is left reserved.
typedef struct _FILE_REMOTE_PROTOCOL_INFORMATION {
    USHORT StructureVersion;
    // Holds the size of the whole record, 116, so that a reader can tell how much of it is
    // present.
    USHORT StructureSize;
    ULONG Protocol;
    USHORT ProtocolMajorVersion;
    USHORT ProtocolMinorVersion;
    USHORT ProtocolRevision;
    USHORT Reserved;
    ULONG Flags;
    // The reserved arrays take 32 and 64 bytes: 20 + 32 = 52 and 52 + 64 = 116. They are part of
    // the size that the caller's buffer must hold.
    ULONG GenericReserved[8];
    ULONG ProtocolSpecificReserved[16];
} FILE_REMOTE_PROTOCOL_INFORMATION, *PFILE_REMOTE_PROTOCOL_INFORMATION;
static_assert(sizeof(FILE_REMOTE_PROTOCOL_INFORMATION) == 116 &&
              offsetof(FILE_REMOTE_PROTOCOL_INFORMATION, Protocol) == 4 &&
              offsetof(FILE_REMOTE_PROTOCOL_INFORMATION, ProtocolMajorVersion) == 8 &&
              offsetof(FILE_REMOTE_PROTOCOL_INFORMATION, ProtocolRevision) == 12 &&
              offsetof(FILE_REMOTE_PROTOCOL_INFORMATION, Flags) == 16 &&
              offsetof(FILE_REMOTE_PROTOCOL_INFORMATION, GenericReserved) == 20 &&
              offsetof(FILE_REMOTE_PROTOCOL_INFORMATION, ProtocolSpecificReserved) == 52);

// ---- Directory records: each starts on an 8-byte boundary; the last has NextEntryOffset 0 ----
typedef struct _FILE_DIRECTORY_INFORMATION {
    // Relative to this record. With a name of 5 characters the record ends at 64 + 10 = 74, so the
    // next one starts at 80. Step by this offset and never by sizeof, since names differ in
    // length.
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    // The length comes before the allocation here, the reverse of FILE_STANDARD_INFORMATION and
    // FILE_NETWORK_OPEN_INFORMATION. Copy the two by name and not as a block.
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    WCHAR FileName[1];
} FILE_DIRECTORY_INFORMATION, *PFILE_DIRECTORY_INFORMATION;
static_assert(sizeof(FILE_DIRECTORY_INFORMATION) == 72 && offsetof(FILE_DIRECTORY_INFORMATION, CreationTime) == 8 &&
              offsetof(FILE_DIRECTORY_INFORMATION, EndOfFile) == 40 &&
              offsetof(FILE_DIRECTORY_INFORMATION, FileAttributes) == 56 &&
              offsetof(FILE_DIRECTORY_INFORMATION, FileName) == 64);

// Matches the plain directory record up to offset 64 and then inserts EaSize, which moves the name
// to 68. Both types have a sizeof of 72, so the size alone does not show that the wrong one was
// used.
typedef struct _FILE_FULL_DIR_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    WCHAR FileName[1];
} FILE_FULL_DIR_INFORMATION, *PFILE_FULL_DIR_INFORMATION;
static_assert(sizeof(FILE_FULL_DIR_INFORMATION) == 72 && offsetof(FILE_FULL_DIR_INFORMATION, EaSize) == 64 &&
              offsetof(FILE_FULL_DIR_INFORMATION, FileName) == 68);

typedef struct _FILE_ID_FULL_DIR_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    // Needs 8-byte alignment: EaSize ends at 68, four bytes of padding follow and the id lies at
    // 72. The name therefore starts at 80, not at 76.
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
} FILE_ID_FULL_DIR_INFORMATION, *PFILE_ID_FULL_DIR_INFORMATION;
static_assert(sizeof(FILE_ID_FULL_DIR_INFORMATION) == 88 && offsetof(FILE_ID_FULL_DIR_INFORMATION, FileId) == 72 &&
              offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) == 80);

typedef struct _FILE_BOTH_DIR_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    // Signed and in bytes, 24 at most for the 12 units of ShortName. One byte of padding follows,
    // as ShortName must start on an even offset, 70.
    CHAR ShortNameLength;
    // Not terminated when all 12 units are in use, so read it by ShortNameLength.
    WCHAR ShortName[12];
    // Starts at 94, directly after ShortName and not on a 4-byte boundary. sizeof is 96, so a
    // fixed part taken from sizeof counts two bytes too many.
    WCHAR FileName[1];
} FILE_BOTH_DIR_INFORMATION, *PFILE_BOTH_DIR_INFORMATION;
static_assert(sizeof(FILE_BOTH_DIR_INFORMATION) == 96 && offsetof(FILE_BOTH_DIR_INFORMATION, ShortNameLength) == 68 &&
              offsetof(FILE_BOTH_DIR_INFORMATION, ShortName) == 70 &&
              offsetof(FILE_BOTH_DIR_INFORMATION, FileName) == 94);

typedef struct _FILE_ID_BOTH_DIR_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    CHAR ShortNameLength;
    WCHAR ShortName[12];
    // ShortName ends at 94, so two bytes of padding bring the id to 96 and the name to 104. Apart
    // from this field the record equals the one above.
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
} FILE_ID_BOTH_DIR_INFORMATION, *PFILE_ID_BOTH_DIR_INFORMATION;
static_assert(sizeof(FILE_ID_BOTH_DIR_INFORMATION) == 112 && offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileId) == 96 &&
              offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) == 104);

// The smallest directory record, for callers that need names alone. The text starts at 12, so a
// name of 3 characters ends at 18 and the next record begins at 24.
typedef struct _FILE_NAMES_INFORMATION {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    ULONG FileNameLength;
    WCHAR FileName[1];
} FILE_NAMES_INFORMATION, *PFILE_NAMES_INFORMATION;
static_assert(sizeof(FILE_NAMES_INFORMATION) == 16 && offsetof(FILE_NAMES_INFORMATION, FileName) == 12);

// ---- Routines (PASSIVE_LEVEL). Event and ApcRoutine must be NULL: every call completes at once. ----
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
// Takes no disposition, attributes or extended attributes, as it only opens what already exists;
// use ZwCreateFile to create.
NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions);
// ByteOffset NULL, or FILE_USE_FILE_POINTER_POSITION, is the current position (synchronous opens only);
// FILE_WRITE_TO_END_OF_FILE appends.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
// Length is a ULONG, so data of 4 GiB or more needs several calls. For appending, ByteOffset
// points to a value with HighPart -1 and LowPart FILE_WRITE_TO_END_OF_FILE.
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);
// Length is the size of the caller's whole buffer. For records that end in a name it must cover
// the text as well as the fixed part.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass);
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass);
// The scan position belongs to the handle, so repeated calls continue where the last one stopped,
// and RestartScan begins again. The class must be one of the directory record classes, and the
// caller walks the result by NextEntryOffset until it is 0.
NTSTATUS ZwQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan);
NTSTATUS ZwFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock);
// Works by name and needs no open handle, unlike deletion through FileDispositionInformation.
NTSTATUS ZwDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes);
