// Directory information records: the FILE_*_INFORMATION records that answer
// a directory query, written into the caller's buffer.
//
// The caller's Info.Length is the remaining length: a record written takes
// its rounded length from it. A record is rounded up so that its end falls on
// an 8-byte boundary of memory (rounded end minus start, so the length
// depends on the record's address), and that whole length is zero-filled
// before the fields are written. Records are written with NextEntryOffset 0;
// the caller that chains them sets it to the length taken. A record that does
// not fit is not written and the remaining length is unchanged.
//
// Nothing here takes a lock; the buffer belongs to the request, which RDBSS
// serialises per open.
#pragma once

#include "nt/nt.h"

#include "direntry.h"

// A single answer at Record: FileIndex as given, times and attributes (all
// bits, private ones included) from Basic, sizes from Standard, EaSize and
// FileId 0. Classes 3 and 37 carry ShortName when it is at most 24 bytes (a
// longer one leaves the field empty) or, without one (NULL), an 8.3 name
// generated from Name. STATUS_INVALID_PARAMETER (logged) for another class;
// STATUS_INSUFFICIENT_RESOURCES when the record does not fit *Remaining
// (logged) or the short name cannot be generated.
NTSTATUS PlvCopyDirInfo(FILE_INFORMATION_CLASS Class, PCUNICODE_STRING Name, PCUNICODE_STRING ShortName,
                        const FILE_BASIC_INFORMATION* Basic, const FILE_STANDARD_INFORMATION* Standard,
                        ULONG FileIndex, PVOID Record, PLONG Remaining);

// What the listing formatter reads of one snapshot record. The texts are
// views that live as long as the record; an empty Title means the record
// carries none.
struct PlvDirInfoSource {
    ULONG Index;
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;
    ULONG Attributes;  // with the private bits of the entry and of the snapshot
    LONGLONG CreationTime;
    LONGLONG LastAccessTime;
    LONGLONG LastWriteTime;
    LONGLONG ChangeTime;
    UNICODE_STRING ObjectHandle;
    UNICODE_STRING ShortName;
    UNICODE_STRING LongName;
    UNICODE_STRING Title;
};

// A listing record at Record: FileIndex is the record's Index, FileId (classes
// 37 and 38) the object number of ObjectHandle in the low and its item-type
// code in the high 32 bits (0 for an empty handle), FileName the LongName.
// Attributes lose bits 0x0F000000 except in class 38 records of a server
// drive (ServerDrive: the open is not on a local-folder drive). A class 38
// record with a Title carries one NUL and the Title behind FileName, outside
// FileNameLength. A ShortName above 24 bytes leaves the field empty.
// STATUS_INVALID_PARAMETER for an unsupported class;
// STATUS_INSUFFICIENT_RESOURCES when the record does not fit. Neither is
// logged here: the listing engine writes its own lines.
NTSTATUS PlvDirInfo_FormatListingRecord(FILE_INFORMATION_CLASS Class, const PlvDirInfoSource* Source,
                                        BOOLEAN ServerDrive, PVOID Record, PLONG Remaining);

// The entry's four times (0 for a time that does not convert) and its
// attribute word, private bits included, into Basic; into Standard: a folder
// (FILE_ATTRIBUTE_DIRECTORY) keeps its AllocationSize (the member count),
// anything else gets the allocation of its EndOfFile; one link; Directory
// set for folders. DeletePending is left as it is. Either output may be NULL.
void PlvDirEntry_FillBasicInfo(const PlvDirEntry* Entry, FILE_BASIC_INFORMATION* Basic,
                               FILE_STANDARD_INFORMATION* Standard);

// ---- Adjustments of a single record that ZwQueryDirectoryFile wrote for a local folder ----
// Record holds at least the fixed part of its class. Each returns FALSE and
// changes nothing for a class other than 1, 2, 3, 12, 37 and 38
// (RoundAllocation and MarkReadOnly also for 12, which has no sizes or
// attributes); StripBracketPrefix also when there is nothing to strip.

// Drops everything up to and including the first ']' of FileName (offline
// copies at the top of an offline-files drive are stored under a bracketed
// prefix) and sets *Remaining to RemainingBefore - Written + the bytes
// removed. FALSE, nothing changed, when FileName has no ']' or does not lie
// inside the Written bytes.
BOOLEAN PlvDirInfo_StripBracketPrefix(FILE_INFORMATION_CLASS Class, PVOID Record, LONG RemainingBefore,
                                      ULONG Written, PLONG Remaining);
// AllocationSize becomes the allocation of EndOfFile; a class 38 folder keeps
// the AllocationSize the local file system gave.
BOOLEAN PlvDirInfo_RoundAllocation(FILE_INFORMATION_CLASS Class, PVOID Record);
// FILE_ATTRIBUTE_NORMAL gives way to FILE_ATTRIBUTE_READONLY.
BOOLEAN PlvDirInfo_MarkReadOnly(FILE_INFORMATION_CLASS Class, PVOID Record);
