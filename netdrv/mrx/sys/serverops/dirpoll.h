// One step of a watched folder's poller: the changes since the previous
// listing, asking the server only while this thread holds the folder's
// query claim (claimedquery.h), else comparing with what the claimant stored
// in the directory cache.
#pragma once

#include "nt/nt.h"

struct PlvDeviceState;
struct PlvMapSession;
struct PtrVector;

// Folder is the folder's handle text, FolderPath its path below the net
// root, NetRootName the cache's folder key; Prefix is only logged. Interval
// (100-ns units, 0 none) is the claim interval. *Previous (NULL: the cached
// children) is replaced by the new listing when the analysis ran, else kept;
// *Changes is a vector of PlvDirChange records (possibly empty) on success.
// STATUS_NO_MORE_FILES when only the cache could be consulted and it had
// nothing; a server query's failure.
NTSTATUS PlvNetNRExQueryDirectoryChanges(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING NetRootName,
                                         PCWSTR Prefix, PCWSTR Folder, PCWSTR FolderPath, ULONG Option,
                                         LONGLONG Interval, PtrVector** Previous, PtrVector** Changes);
