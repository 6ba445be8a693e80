// Conversion of directory entries into their user-mode form (PlvEntryInfo,
// plvmrxio.h) and the string copy that lays such records out.
#pragma once

#include "nt/nt.h"

#include "direntry.h"
#include "plvmrxio.h"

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

// The reverse, for a record user mode sent: Length bytes of Info (its Size
// must fit them) become a new pool entry (the caller frees it) whose
// ChangeTime and CacheStamp are 0. Each of the five strings must end with
// its NUL inside the record; strings the record stops before are empty.
// STATUS_DATA_ERROR for a record shorter than its head or its Size, an
// unterminated string or text that is not UTF-8; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvEntryInfo_ToDirEntry(const PlvEntryInfo* Info, ULONG Length, PlvDirEntry** Entry);
