// What a watched folder's poll found, for user mode: the .dirchg file of a
// poll with changes (named after the folder's handle, in the server map's
// folder below the user's work folder) and the event that announces it, or
// the failure that ended the poller. Called on the poller's thread, which
// alone writes the watch's counters; no lock is held or taken.
//
// .dirchg layout, little-endian: u16 0x0100, u16 offset of the first record,
// u16 152, u16 0, u32 file length, u32 map handle, i64 time of the previous
// poll (0 before the first), u16 polls before this one, u16 changes of the
// watch this poll included, u16 records here, u16 0; then two counted 8-bit
// texts (u16 n, n bytes, u16 0): "collection@parent" and
// "server\Home<watched path>"; then per record u32 L (8 + entry size), the L
// bytes of the change record, 4 zero bytes; 4 zero bytes at the end.
#pragma once

#include "nt/nt.h"

struct PtrVector;
struct PlvDirectoryChangeQuery;

// Writes the file of Changes (replacing an older one) and announces it with
// their number. STATUS_OBJECT_PATH_NOT_FOUND (nothing announced) without a
// path for it; STATUS_ACCESS_DENIED when it cannot be created;
// STATUS_INSUFFICIENT_RESOURCES, also for a short write; STATUS_INVALID_PARAMETER
// when the texts do not fit their 16-bit counts.
NTSTATUS PlvDirectoryChange_WriteFile(PlvDirectoryChangeQuery* Watch, PtrVector* Changes);
// Posts the change-notification event of the watch: Status and Count, and
// Path (NULL: the watched path) split into folder and last name.
NTSTATUS PlvDirectoryChange_PostToUser(PlvDirectoryChangeQuery* Watch, NTSTATUS Status, ULONG Count,
                                       PCUNICODE_STRING Path);
