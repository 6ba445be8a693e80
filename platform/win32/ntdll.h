// The native calls that user-mode code loads from "NTDLL.DLL" at run time
// (exported with C names): the extended attributes of drive files, which
// the mount offers as its xattrs.
#pragma once

#include "win32.h"
#include "nt/ntfile.h"

extern "C" {
// One entry, FILE_FULL_EA_INFORMATION, at the head of Buffer: the value of
// the open's attribute of that name. With no EaList the name is the one
// the caller put in that entry (NUL-terminated at Buffer + 8), where the
// redirector looks for it; an EaList gives the name in its first entry.
// The name's length is answered padded, so that the value starts on a
// 4-byte boundary as the redirector lays its entries out. Only
// ReturnSingleEntry queries are offered (else STATUS_NOT_SUPPORTED);
// EaIndex and RestartScan are not read, the mount's attributes answer by
// name. Failures: STATUS_INVALID_HANDLE (no file), STATUS_INVALID_PARAMETER
// (no name), STATUS_BUFFER_TOO_SMALL (the entry does not fit; nothing is
// written), STATUS_EAS_NOT_SUPPORTED (a file outside the mount),
// STATUS_NONEXISTENT_EA_ENTRY and what the redirector refused with.
NTSTATUS NtQueryEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                       BOOLEAN ReturnSingleEntry, PVOID EaList, ULONG EaListLength, PULONG EaIndex,
                       BOOLEAN RestartScan);
// The entries of Buffer (FILE_FULL_EA_INFORMATION, chained by their next
// offsets) set on the open's attributes, which the redirector takes as the
// records the caller laid out (it reads them by offset; each entry runs to
// the next or to Length): STATUS_EA_LIST_INCONSISTENT for an entry that
// leaves the buffer (nothing is set then), else the first refusal.
NTSTATUS NtSetEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length);
}
