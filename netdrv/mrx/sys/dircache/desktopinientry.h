// The generated desktop.ini entry of a listing: the template of the kind of
// folder (desktopini.h) as a directory entry whose parent reference is the
// listed folder.
#pragma once

#include "nt/nt.h"

#include "buffers.h"
#include "desktopini.h"

// Appends the entry to Entries: 0 or STATUS_NO_MEMORY.
NTSTATUS PlvAddDesktopIniEntry(PCUNICODE_STRING FolderTarget, const PlvDesktopIniFile* Template, PtrVector* Entries);
