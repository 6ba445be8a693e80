// The record of one server item: the directory cache keeps it, .dirent files
// store it and server replies are parsed into it. One block: the fixed head,
// then the UTF-16 texts that the packed strings locate (each followed by one
// NUL character). Size counts the whole block and is the truth for every
// reader: a copy of an entry copies Size bytes, and no reader assumes an
// order of the strings.
#pragma once

#include "nt/nt.h"
#include "packedstring.h"

// Private attribute bits beside the FILE_ATTRIBUTE ones, with their log labels.
constexpr ULONG PLV_ATTRIBUTE_LOCKED = 0x1000000;                 // "LvL": with 0x80 by this user, 0x1 by another
constexpr ULONG PLV_ATTRIBUTE_ASSOCIATED_COLLECTION = 0x2000000;  // "LvP": with 0x14
constexpr ULONG PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA = 0x4000000;  // "LvH": always with 0x2
constexpr ULONG PLV_ATTRIBUTE_WEB_CHECKOUTS = 0x8000000;          // "LvW": the entry lies in the web check-outs folder
// All four; answers to Windows carry none of them, except where said.
constexpr ULONG PLV_ATTRIBUTES_PRIVATE = PLV_ATTRIBUTE_LOCKED | PLV_ATTRIBUTE_ASSOCIATED_COLLECTION |
                                         PLV_ATTRIBUTE_HIDDEN_BY_CLIENT_DATA | PLV_ATTRIBUTE_WEB_CHECKOUTS;
static_assert(PLV_ATTRIBUTES_PRIVATE == 0x0F000000);

// Item-type codes of the handle type table.
constexpr USHORT PLV_OBJECT_TYPE_COLLECTION = 2;
constexpr USHORT PLV_OBJECT_TYPE_DOCUMENT = 3;
constexpr USHORT PLV_OBJECT_TYPE_URL = 7;
constexpr USHORT PLV_OBJECT_TYPE_WORKSPACE = 20;

// Version: no version number; updates that replace the content leave it so.
constexpr SHORT PLV_VERSION_NONE = -1;
// PathDepth: the writer had no path.
constexpr SHORT PLV_PATH_DEPTH_NONE = -1;

// The head is 140 bytes: the string area begins right behind Title. The
// 64-bit fields fall on 8-byte offsets anyway, so packing to 4 only keeps the
// compiler from padding the end to 144.
#pragma pack(push, 4)
struct PlvDirEntry {
    ULONG Size;                 // head and string area
    TIME_FIELDS CreationTime;
    TIME_FIELDS LastAccessTime;
    TIME_FIELDS LastWriteTime;
    TIME_FIELDS ChangeTime;     // all zero in records built from server replies
    ULONG Reserved;
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;    // collections and workspaces: the member count
    ULONG Attributes;           // FILE_ATTRIBUTE bits and the private bits above
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;          // 0: not locked
    SHORT Version;              // PLV_VERSION_NONE: none
    USHORT ParentCount;         // handles in ParentHandles
    SHORT PathDepth;            // components in front of the last one
    USHORT ObjectType;          // item-type code of ObjectHandle
    LONGLONG CacheStamp;        // system time at which aging began; 0: not aging
    PackedString ObjectHandle;
    PackedString ParentHandles; // comma-separated; empty at the top of a share
    PackedString LongName;
    PackedString ShortName;     // at most 12 characters
    PackedString Title;         // only when it differs from LongName
};
#pragma pack(pop)

constexpr ULONG PLV_DIR_ENTRY_HEAD = 140;
static_assert(sizeof(PlvDirEntry) == PLV_DIR_ENTRY_HEAD);
static_assert(offsetof(PlvDirEntry, CreationTime) == 4 && offsetof(PlvDirEntry, LastAccessTime) == 20 &&
              offsetof(PlvDirEntry, LastWriteTime) == 36 && offsetof(PlvDirEntry, ChangeTime) == 52);
static_assert(offsetof(PlvDirEntry, Reserved) == 68 && offsetof(PlvDirEntry, EndOfFile) == 72 &&
              offsetof(PlvDirEntry, AllocationSize) == 80);
static_assert(offsetof(PlvDirEntry, Attributes) == 88 && offsetof(PlvDirEntry, OwnerId) == 92 &&
              offsetof(PlvDirEntry, ModifierId) == 96 && offsetof(PlvDirEntry, LockOwnerId) == 100);
static_assert(offsetof(PlvDirEntry, Version) == 104 && offsetof(PlvDirEntry, ParentCount) == 106 &&
              offsetof(PlvDirEntry, PathDepth) == 108 && offsetof(PlvDirEntry, ObjectType) == 110);
static_assert(offsetof(PlvDirEntry, CacheStamp) == 112);
static_assert(offsetof(PlvDirEntry, ObjectHandle) == 120 && offsetof(PlvDirEntry, ParentHandles) == 124 &&
              offsetof(PlvDirEntry, LongName) == 128 && offsetof(PlvDirEntry, ShortName) == 132 &&
              offsetof(PlvDirEntry, Title) == 136);

// Offsets of the packed strings count characters from here.
inline PWCHAR PlvDirEntry_TextArea(PlvDirEntry* Entry)
{
    return (PWCHAR)((PUCHAR)Entry + sizeof(PlvDirEntry));
}
inline const WCHAR* PlvDirEntry_TextArea(const PlvDirEntry* Entry)
{
    return (const WCHAR*)((const UCHAR*)Entry + sizeof(PlvDirEntry));
}
