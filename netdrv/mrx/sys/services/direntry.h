// The record of one server item: the directory cache keeps it, .dirent files
// store it and server replies are parsed into it. One block: the fixed head,
// then the UTF-16 texts that the packed strings locate (each followed by one
// NUL character). A copy of an entry copies TotalLength bytes.
#pragma once

#include "nt/nt.h"
#include "packedstring.h"

// Private attribute bits beside the FILE_ATTRIBUTE ones.
constexpr ULONG PLV_ATTRIBUTE_LOCKED = 0x1000000;
constexpr ULONG PLV_ATTRIBUTE_ASSOCIATED_COLLECTION = 0x2000000;
constexpr ULONG PLV_ATTRIBUTE_HIDDEN_BY_SERVER = 0x4000000;
// The folders that exist on no server (product root, further places, web
// check-outs) carry this bit.
constexpr ULONG PLV_ATTRIBUTE_SPECIAL = 0x8000000;

// Object type codes of the handle type table.
constexpr USHORT PLV_OBJECT_TYPE_COLLECTION = 2;
constexpr USHORT PLV_OBJECT_TYPE_DOCUMENT = 3;
constexpr USHORT PLV_OBJECT_TYPE_URL = 7;
constexpr USHORT PLV_OBJECT_TYPE_WORKSPACE = 20;

// The head is 140 bytes; the 64-bit fields fall on 8-byte offsets anyway,
// so packing to 4 only keeps the compiler from padding the end to 144.
#pragma pack(push, 4)
struct PlvDirEntry {
    ULONG TotalLength;          // head and texts
    TIME_FIELDS CreationTime;
    TIME_FIELDS LastAccessTime;
    TIME_FIELDS LastWriteTime;
    TIME_FIELDS ChangeTime;
    ULONG Reserved0;
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;    // for folders the member count
    ULONG Attributes;           // FILE_ATTRIBUTE bits and the private bits above
    ULONG OwnerUser;
    ULONG ModifiedByUser;
    ULONG LockOwnerUser;        // 0: not locked
    USHORT HighestVersion;
    USHORT ParentCount;         // 1 for an entry built with a query name
    USHORT Reserved1;
    USHORT ObjectType;
    UCHAR Reserved2[8];
    PackedString ObjectHandle;
    PackedString ParentReference;    // a handle, a comma list of parent handles or the query target
    PackedString LongName;
    PackedString ShortName;
    PackedString DisplayName;        // only when it differs from the long name
};
#pragma pack(pop)

static_assert(sizeof(PlvDirEntry) == 140);
static_assert(offsetof(PlvDirEntry, CreationTime) == 4 && offsetof(PlvDirEntry, LastAccessTime) == 20 &&
              offsetof(PlvDirEntry, LastWriteTime) == 36 && offsetof(PlvDirEntry, ChangeTime) == 52);
static_assert(offsetof(PlvDirEntry, EndOfFile) == 72 && offsetof(PlvDirEntry, AllocationSize) == 80);
static_assert(offsetof(PlvDirEntry, Attributes) == 88 && offsetof(PlvDirEntry, OwnerUser) == 92 &&
              offsetof(PlvDirEntry, ModifiedByUser) == 96 && offsetof(PlvDirEntry, LockOwnerUser) == 100);
static_assert(offsetof(PlvDirEntry, HighestVersion) == 104 && offsetof(PlvDirEntry, ParentCount) == 106 &&
              offsetof(PlvDirEntry, ObjectType) == 110);
static_assert(offsetof(PlvDirEntry, ObjectHandle) == 120 && offsetof(PlvDirEntry, ParentReference) == 124 &&
              offsetof(PlvDirEntry, LongName) == 128 && offsetof(PlvDirEntry, ShortName) == 132 &&
              offsetof(PlvDirEntry, DisplayName) == 136);

// Offsets of the packed strings count characters from here.
inline PWCHAR PlvDirEntry_TextArea(PlvDirEntry* Entry)
{
    return (PWCHAR)((PUCHAR)Entry + sizeof(PlvDirEntry));
}
