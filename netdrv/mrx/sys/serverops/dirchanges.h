// The changes between two listings of a watched folder, as the change
// reporter of the directory cache consumes them: one record per change, the
// notify filter and the action, then a byte copy of the entry.
#pragma once

#include "nt/nt.h"

#include "buffers.h"
#include "dirchange.h"
#include "direntry.h"
#include "mapsession.h"

struct PlvDeviceState;

// Notify filters of a modification beside the name filters (file 0x1,
// directory 0x2).
constexpr ULONG PLV_CHANGE_FILTER_CONTENT =
    FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr ULONG PLV_CHANGE_FILTER_LOCK = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE;

// Appends a record of Entry to Changes; when it cannot be allocated no
// record is added. Always 1.
ULONG PlvAddDirectoryChangeInfoToList(PtrVector* Changes, const PlvDirEntry* Entry, ULONG Filter, ULONG Action);

// The changes from Previous (NULL: none known) to Current, matched by object
// handle (exactly): added, removed, renamed (long names that differ other
// than in letter case: the old entry with action 4, the new with 5),
// modified (a later last-write time, filter 0x1C; another lock owner,
// filter 0x14). With CanUpdateNFCache the not-found cache of the folder
// learns the removed and old names and forgets the added and new ones.
// *Changes is a new vector, possibly empty; STATUS_INSUFFICIENT_RESOURCES
// when none can be had.
NTSTATUS PlvAnalyzeDirectoryChanges(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                                    PCUNICODE_STRING FolderHandle, PCUNICODE_STRING FolderPath,
                                    BOOLEAN CanUpdateNFCache, PtrVector* Previous, PtrVector* Current,
                                    PtrVector** Changes);
