// The client library's per-user key: the machine's program and data
// locations copied for the user, his client folders (home, work, cache,
// logs) inside the drive product's per-user folder, and a few client
// settings.
#pragma once

#include "console/driveframe.h"
#include "console/eventlogger.h"

#include <string>

// The Work and Cache folders the configuration made current.
struct ClientLibraryFolders {
    std::u16string Work;
    std::u16string Cache;
};

// Full run (Quick FALSE) or the quick repair of every other start; Logger
// (the set-up log) may be NULL, Folders too. 0; E_UNEXPECTED when a quick
// run finds no "LVDrive" folder; E_FAIL when a machine programs location
// cannot be read.
HRESULT ConfigLVClientLibraryPerUser(ProtoFrame* Frame, ProtoEventLogger* Logger, BOOL Quick,
                                     ClientLibraryFolders* Folders);
