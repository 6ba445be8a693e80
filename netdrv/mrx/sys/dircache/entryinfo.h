// The user-mode form of a directory entry: the value of the extended
// attribute "PLVEAINFO2" and the entries of the cache-control lists. A wire
// format: an 88-byte head, then ObjectHandle, ParentHandles, LongName,
// ShortName and Title in this order, each in UTF-8 followed by one NUL
// byte, then eight spare zero bytes: Size = 101 + the five UTF-8 lengths.
#pragma once

#include "nt/nt.h"

#include "direntry.h"

struct PlvEntryInfo {
    USHORT Size;
    USHORT Index;           // list position; flags or change bits where a producer says so
    USHORT ObjectType;
    SHORT PathDepth;
    SHORT Version;
    USHORT ParentCount;
    ULONG Reserved;
    LONGLONG CreationTime;  // system times, 100 ns since 1601
    LONGLONG LastAccessTime;
    LONGLONG LastWriteTime;
    LONGLONG ChangeTime;    // the driver writes 0
    LONGLONG CacheStamp;
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;
    ULONG Attributes;
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;
};
constexpr ULONG PLV_ENTRY_INFO_HEAD = 88;
// Five NUL bytes and eight spare ones.
constexpr ULONG PLV_ENTRY_INFO_FIXED_TAIL = 13;
static_assert(sizeof(PlvEntryInfo) == PLV_ENTRY_INFO_HEAD);
static_assert(offsetof(PlvEntryInfo, Index) == 2 && offsetof(PlvEntryInfo, ObjectType) == 4 &&
              offsetof(PlvEntryInfo, PathDepth) == 6 && offsetof(PlvEntryInfo, Version) == 8 &&
              offsetof(PlvEntryInfo, ParentCount) == 10 && offsetof(PlvEntryInfo, Reserved) == 12);
static_assert(offsetof(PlvEntryInfo, CreationTime) == 16 && offsetof(PlvEntryInfo, LastAccessTime) == 24 &&
              offsetof(PlvEntryInfo, LastWriteTime) == 32 && offsetof(PlvEntryInfo, ChangeTime) == 40 &&
              offsetof(PlvEntryInfo, CacheStamp) == 48 && offsetof(PlvEntryInfo, EndOfFile) == 56 &&
              offsetof(PlvEntryInfo, AllocationSize) == 64);
static_assert(offsetof(PlvEntryInfo, Attributes) == 72 && offsetof(PlvEntryInfo, OwnerId) == 76 &&
              offsetof(PlvEntryInfo, ModifierId) == 80 && offsetof(PlvEntryInfo, LockOwnerId) == 84);

// A new zeroed pool record (the caller frees it) of a well-formed entry with
// Index 0. STATUS_INVALID_PARAMETER when the record is not well formed or
// its Size would not fit 16 bits; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvEntryInfo_FromDirEntry(const PlvDirEntry* Entry, PlvEntryInfo** Info);

// Copies one string of a record with packed strings into another record's
// zero-filled area at Cursor (characters): a non-empty source gets
// {its length, Cursor} and moves the cursor by length / 2 + 1; an empty or
// missing one {0, Cursor} and 1.
void PlvEntryInfo_PackString(const PackedString* Source, const WCHAR* SourceArea, PackedString* Target,
                             PWCHAR TargetArea, PULONG Cursor);
