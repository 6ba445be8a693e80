// The driver's own local files (work files, directory-entry files, range
// maps, certificates, logs, dumps, the configuration file) are reached only
// through these thin wrappers over the Zw file routines. They fix the access,
// sharing, disposition and options of each kind of open and keep the status
// of the last failure in the driver-wide slot LastFsStatus of the device
// state. Paths are full kernel paths ("\DosDevices\C:\..."); handles are
// kernel handles. PASSIVE_LEVEL, caller's thread, no locks held.
//
// Routines answering TRUE/FALSE or a handle/NULL record the failing status in
// the slot; routines answering an NTSTATUS return it and leave the slot
// alone unless said otherwise. The slot is one for the whole driver and is
// written without synchronisation: the last writer wins.
#pragma once

#include "nt/nt.h"

// Open modes of Filesys_Open; any other value opens as FSOPEN_READ.
enum FilesysOpenMode : ULONG {
    FSOPEN_READ = 0,             // read; share read; open
    FSOPEN_READ_SHARED = 1,      // read; share read, write, delete; open
    FSOPEN_REPLACE = 2,          // read, write, delete; exclusive; supersede
    FSOPEN_APPEND = 3,           // append; exclusive; open or create
    FSOPEN_READWRITE = 4,        // read, write; exclusive; open
    FSOPEN_READ_RETRY = 5,       // as FSOPEN_READ; a sharing violation retries with read-data access, sharing all
    FSOPEN_ATTRIBUTES = 6,       // read attributes; share read, write, delete; open
    FSOPEN_WRITE_ATTRIBUTES = 7, // read and write attributes; share read, write; open
    FSOPEN_READ_SHARED_RW = 8,   // read; share read, write; open
    FSOPEN_APPEND_SHARED = 9,    // append; share read; open or create
    FSOPEN_APPEND_UNCACHED = 10, // as FSOPEN_APPEND_SHARED, the writes kept in no cache
    FSOPEN_REPLACE_UNCACHED = 11, // as FSOPEN_REPLACE, the writes kept in no cache
};

// ---- Handles ----
// NULL for a failure; a NULL or empty path records STATUS_INVALID_PARAMETER.
HANDLE Filesys_Open(PCWSTR Path, ULONG Mode);
// The path as UTF-8; NULL when the conversion fails.
HANDLE Filesys_OpenUtf8(PCSTR Path, ULONG Mode);
// Offset NULL reads at the current position.
BOOLEAN Filesys_Read(HANDLE File, PLARGE_INTEGER Offset, PVOID Buffer, ULONG Length, PULONG BytesRead);
// Writes at the current position.
BOOLEAN Filesys_Write(HANDLE File, PCVOID Buffer, ULONG Length, PULONG BytesWritten);
// Moves the current position, where the next Filesys_Write writes.
BOOLEAN Filesys_SetPosition(HANDLE File, LONGLONG Offset);
// Attributes become (attributes & ~Clear) | Set; the times stay.
BOOLEAN Filesys_SetAttributes(HANDLE File, ULONG Clear, ULONG Set);
// Nothing for NULL or -1.
void Filesys_Close(HANDLE File);

// ---- Information by path ----
NTSTATUS Filesys_SetBasicInfo(PCWSTR Path, PFILE_BASIC_INFORMATION Basic);
// Either output may be NULL; the standard information is asked only after
// the basic query succeeded.
NTSTATUS Filesys_QueryBasicInfo(PCWSTR Path, PFILE_BASIC_INFORMATION Basic, PFILE_STANDARD_INFORMATION Standard);
BOOLEAN Filesys_QueryFileSize(PCWSTR Path, PLONGLONG Size);
// Whether a local copy is at least as new as MinLastWrite and of the expected
// size: STATUS_DATA_LATE_ERROR for an older copy, else
// STATUS_INVALID_BUFFER_SIZE for another size, else 0; a failing query
// gives its status.
NTSTATUS Filesys_CheckSizeAndTime(PCWSTR Path, LONGLONG MinLastWrite, LONGLONG ExpectedSize);
// Sets the last-access time to now.
NTSTATUS Filesys_Touch(PCWSTR Path);

// ---- Files ----
NTSTATUS Filesys_DeleteFile(PCWSTR Path);
// Replaces an existing target.
BOOLEAN Filesys_RenameFile(PCWSTR Path, PCWSTR NewPath);
// Replaces an existing target; STATUS_NO_SUCH_FILE when the source's size
// cannot be read.
NTSTATUS Filesys_CopyFile(PCWSTR Path, PCWSTR NewPath);
// A rename; when that fails and Copy is set, a copy and the deletion of the
// source; without Copy the status of the failed rename.
NTSTATUS Filesys_MoveFile(PCWSTR Path, PCWSTR NewPath, BOOLEAN Copy);

// ---- Folders ----
BOOLEAN FilesysFolder_Exists(PCUNICODE_STRING Path);
BOOLEAN FilesysFolder_ExistsW(PCWSTR Path);
// Creates the last element only; an existing folder fails with
// STATUS_OBJECT_NAME_COLLISION.
BOOLEAN FilesysFolder_Create(PCUNICODE_STRING Path);
BOOLEAN FilesysFolder_CreateW(PCWSTR Path);

// ---- The last-status slot ----
NTSTATUS PlvGetLastStatus();
void PlvSetLastStatus(NTSTATUS Status);
