// The read cache's part of CACHECONTROL: clearing and expiring the RAM read
// cache, the range maps and the prefetches (flag 8), the statistics of one
// file's cached data (flag 4) and the list of files with cached data (flag
// 0x80), all of the request's user. The caller has checked that the
// request is 200 bytes long and that it may act for its SysuserId; the
// record is copied before the output (which may share its buffer) is
// written. Every answer is built under PlvGlobalLock; temporary files are
// deleted after it is dropped. Callers hold no lock, PASSIVE_LEVEL.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"

struct PlvDeviceState;

// "FileBufferingOptions" bit that refuses clearing with STATUS_REQUEST_ABORTED.
constexpr ULONG PLV_FILEBUFFERING_NO_CACHE_CLEAR = 0x100;

// Flag 8. Map index 0 with selector 0x2 or 0x4, and expiry (0x8), act on
// every user's data: only with Machine. The bytes freed as a 32-bit value
// when the output holds 4 bytes (information 4). STATUS_INVALID_PARAMETER
// without flag 8, without a SysuserId or with an unterminated text,
// STATUS_ACCESS_DENIED, STATUS_REQUEST_ABORTED.
NTSTATUS PlvIoctlCacheControlRead(PlvDeviceState* State, const PlvCacheControlRecord* Request, BOOLEAN Machine,
                                  ULONG OutLength, PVOID Out, PULONG Information);
// Flag 4 to QueryStats, else flag 0x80 to QueryEntries, else
// STATUS_INVALID_PARAMETER.
NTSTATUS PlvIoctlReadCacheControl(PlvDeviceState* State, const PlvCacheControlRecord* Request, ULONG OutLength,
                                  PVOID Out, PULONG Information);
// An output of exactly 4 bytes receives the answer's size; a shorter one
// than the answer STATUS_BUFFER_TOO_SMALL. STATUS_NOT_FOUND for a single
// record that is not there. STATUS_INVALID_PARAMETER for the flag missing,
// no SysuserId, an output below 4 bytes or a handle text not of the form
// class name, '-', number.
NTSTATUS PlvReadCache_QueryStats(PlvDeviceState* State, const PlvCacheControlRecord* Request, ULONG OutLength,
                                 PVOID Out, PULONG Information);
// PlvCachedFileItem per file (map index, object key) of the user's RAM
// entries, then per range-map record of the user, in the request's map
// (any when 0). The same size rules; STATUS_INVALID_PARAMETER for the flag
// missing, no SysuserId or an output of 3 bytes or less.
NTSTATUS PlvReadCache_QueryEntries(PlvDeviceState* State, const PlvCacheControlRecord* Request, ULONG OutLength,
                                   PVOID Out, PULONG Information);
