// What the local store's files share.
#pragma once

#include "nt/nt.h"

#include "entryrecord.h"

// Opens an existing local file or folder: case-insensitive, kernel handle,
// synchronous; Options adds FILE_DIRECTORY_FILE and the like.
NTSTATUS LocalStore_Open(PCUNICODE_STRING LocalPath, ACCESS_MASK Access, ULONG Share, ULONG Options, PHANDLE File);
// Nothing for NULL.
void LocalStore_Close(HANDLE File);
// The four times (creation, last access, last write, change, in that order
// as the file system's records keep them), the attributes, end of file and
// the allocation rule's size.
void LocalStore_FillEntry(PlvDirEntry* Entry, const LARGE_INTEGER* Times, ULONG Attributes, LONGLONG EndOfFile);
// Views of a listing record's name and 8.3 name, cut to what lies inside the
// Room bytes from the record's start.
void LocalStore_RecordNames(const FILE_BOTH_DIR_INFORMATION* Record, ULONG Room, PUNICODE_STRING Name,
                            PUNICODE_STRING ShortName);
