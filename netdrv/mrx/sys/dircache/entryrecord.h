// Building and reading directory entries (services/direntry.h). Writers pack
// the strings in the order ObjectHandle, LongName, ParentHandles, ShortName,
// Title, each directly behind the previous one, and size the record by one
// rule: Size = 178 + the byte lengths of ObjectHandle, ParentHandles,
// LongName and Title. The 38 bytes beyond the head hold the five NUL
// characters, a ShortName of at most 24 bytes and 4 spare bytes, so the
// ShortName is not counted.
//
// A record that came from elsewhere (a server reply, user mode, a file) is
// read only after PlvDirEntry_IsWellFormed: every string lies inside the
// record's own Size.
#pragma once

#include "nt/nt.h"

#include "direntry.h"
#include "dirindex.h"

struct UString;

// The 38 bytes behind the head that the size rule adds.
constexpr ULONG PLV_DIR_ENTRY_FIXED_TAIL = 38;
constexpr ULONG PLV_DIR_ENTRY_MIN_SIZE = PLV_DIR_ENTRY_HEAD + PLV_DIR_ENTRY_FIXED_TAIL;
constexpr ULONG PLV_SHORT_NAME_MAX_BYTES = 24;
// Copies that keep four strings and drop the Title are 2 bytes shorter.
constexpr ULONG PLV_DIR_ENTRY_FOUR_STRING_SIZE = PLV_DIR_ENTRY_MIN_SIZE - sizeof(WCHAR);

// Allocation of content: (S / 4096) x 4096 + 4096, so an exact multiple of
// 4096 gets one more unit (0 gives 4096, 4096 gives 8192).
constexpr LONGLONG PLV_ALLOCATION_UNIT = 4096;
inline LONGLONG PlvDirEntry_AllocationFor(LONGLONG EndOfFile)
{
    return (EndOfFile / PLV_ALLOCATION_UNIT) * PLV_ALLOCATION_UNIT + PLV_ALLOCATION_UNIT;
}

// A cached copy: the list link, the record directly behind it, one block.
struct PlvCachedEntry {
    LIST_ENTRY Link;
    PlvDirIndexLinks IndexLinks;  // dirindex.h
    PlvDirEntry Entry;
};
inline PlvCachedEntry* PlvCachedEntry_FromLink(PLIST_ENTRY Link)
{
    return CONTAINING_RECORD(Link, PlvCachedEntry, Link);
}
inline SIZE_T PlvCachedEntry_BlockSize(ULONG EntrySize)
{
    return offsetof(PlvCachedEntry, Entry) + EntrySize;
}

// The record's head is there and every string lies inside Size, which must
// not exceed Available bytes.
BOOLEAN PlvDirEntry_IsWellFormed(const PlvDirEntry* Entry, ULONG Available);
// The path depth of a writer's path: the non-empty components in front of
// the last one; -1 for an empty or missing path.
SHORT PlvPath_Depth(PCUNICODE_STRING Path);
// A name holds one of the wildcards '*', '?', '<', '>' or '"'.
BOOLEAN PlvName_HasWildcards(PCUNICODE_STRING Name);

// A view of one of the record's strings (no copy); it lives as long as the
// record.
UNICODE_STRING PlvDirEntry_Text(const PlvDirEntry* Entry, const PackedString& Packed);

// A caller's copy of Size bytes in its own pool block; NULL when memory is
// short.
PlvDirEntry* PlvDirEntry_Copy(const PlvDirEntry* Entry);
// A cached copy of the record; NULL when memory is short.
PlvCachedEntry* PlvCachedEntry_Copy(const PlvDirEntry* Entry);

// A new cached copy, zeroed; with a template its fixed fields (all before
// the packed strings) first. Size by the rule above; a given time becomes
// LastWriteTime; Title may be NULL (stored empty). STATUS_INVALID_PARAMETER
// for a ShortName above 24 bytes or a string area whose offsets do not fit
// 16 bits; STATUS_INSUFFICIENT_RESOURCES, and no record.
NTSTATUS PlvDirEntry_Build(const PlvDirEntry* Template, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandles,
                           PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName, PCUNICODE_STRING Title,
                           const LARGE_INTEGER* LastWriteTime, PlvCachedEntry** Result);
// A zeroed record that keeps four strings and drops the Title (Title
// {0, 0}): Size = 176 + the byte lengths of ObjectHandle, ParentHandles and
// LongName.
NTSTATUS PlvDirEntry_BuildFourStrings(PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING ParentHandles,
                                      PCUNICODE_STRING LongName, PCUNICODE_STRING ShortName, PlvCachedEntry** Result);
// The same as PlvDirEntry_Build from NUL-terminated texts; Title may be NULL.
NTSTATUS PlvDirEntry_BuildFromTexts(const PlvDirEntry* Template, PCWSTR ObjectHandle, PCWSTR ParentHandles,
                                    PCWSTR LongName, PCWSTR ShortName, PCWSTR Title, const LARGE_INTEGER* LastWriteTime,
                                    PlvCachedEntry** Result);
// Every fixed field and ObjectHandle, ParentHandles, ShortName and Title of
// the record, with a new LongName and Time as LastWriteTime.
NTSTATUS PlvDirEntry_CloneWithLongName(const PlvDirEntry* Entry, PCUNICODE_STRING LongName,
                                       const LARGE_INTEGER* Time, PlvCachedEntry** Result);
// Packs the five strings again in the packing order from the start of the
// string area and zeroes the rest up to Size, which is kept; used after a
// string was shortened in place. STATUS_INTERNAL_ERROR, the record untouched,
// when the head, the five lengths and five NULs do not fit Size;
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvDirEntry_Compact(PlvDirEntry* Entry);
// Writes Text over the string, which must not grow, zeroes the characters
// left over and stores the new length.
void PlvDirEntry_ShortenInPlace(PlvDirEntry* Entry, PackedString* Packed, PCUNICODE_STRING Text);

// Membership: one comma-separated piece of ParentHandles equals Folder
// exactly; an empty (or NULL) Folder matches only an empty ParentHandles.
BOOLEAN PlvDirEntry_HasParent(const PlvDirEntry* Entry, PCUNICODE_STRING Folder);
// The same test on any comma-separated list.
BOOLEAN PlvHandleList_Contains(PCUNICODE_STRING List, PCUNICODE_STRING Folder);
