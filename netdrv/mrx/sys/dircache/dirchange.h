// A change found between two listings of a watched folder, as the folder
// analysis of the server operations makes it and the poller reports it.
#pragma once

#include "nt/nt.h"

#include "direntry.h"

// One change record, a pool block of 8 + Entry.Size bytes freed by the consumer.
struct PlvDirChange {
    ULONG Filter;  // FILE_NOTIFY_CHANGE_*
    ULONG Action;  // FILE_ACTION_*
    PlvDirEntry Entry;
};
