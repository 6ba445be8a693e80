// The folders that exist only in the driver: the share's root, the
// more-places folder ("Collection-2") and the web check-outs folder
// ("Collection-3"). Their records are built at driver entry into the device
// state's SpecialEntries and read here without a lock: they do not change
// until unload. Copies handed out are pool blocks the caller frees.
//
// The web check-outs folder exists only while the administrator option word
// has PLV_ADMIN_WEB_CHECKOUTS_FOLDER; with AutogenDesktopini both pseudo
// folders report FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY in
// addition, so that the shell reads their generated desktop.ini.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "direntry.h"

struct PlvDeviceState;

// The attributes AutogenDesktopini adds to the pseudo folders.
constexpr ULONG PLV_PSEUDO_DESKTOPINI_ATTRIBUTES = FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// The setting as it stands now.
BOOLEAN PlvWebCheckoutsFolder_IsOn();

// A pool copy of Size bytes of the record; NULL for none or when memory is
// short.
PlvDirEntry* PlvSpecialRecord_Copy(const PlvDirEntry* Record);
// STATUS_INSUFFICIENT_RESOURCES when no copy can be made (also without record).
NTSTATUS PlvSpecialRecord_GetMorePlaces(PlvDeviceState* State, PlvDirEntry** Copy);
// STATUS_NO_SUCH_FILE while the folder is off or its record is missing.
NTSTATUS PlvSpecialRecord_GetWebCheckouts(PlvDeviceState* State, PlvDirEntry** Copy);

// The path has exactly one backslash and its last component is the
// folder's long name, case ignored; the web check-outs folder only while on.
BOOLEAN PlvMRxIsMorePlacesPath(PlvDeviceState* State, PCUNICODE_STRING Path);
BOOLEAN PlvMRxIsWebCheckoutsPath(PlvDeviceState* State, PCUNICODE_STRING Path);
// A check-out folder: while the web check-outs folder is on and its record
// exists, Path has exactly two backslashes and the request's FCB extension
// has ParentHandle "Collection-3" (exact). LastComponent (may be NULL) then
// views the path's last component.
BOOLEAN PlvMRxIsWebCheckoutsFolder(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Path,
                                   PUNICODE_STRING LastComponent);

// The record's times and attributes into Basic, sizes 0, one link and
// Directory into Standard (either may be NULL). STATUS_INTERNAL_ERROR
// without the root or more-places record; STATUS_NO_SUCH_FILE while the web
// check-outs folder is off or without its record.
NTSTATUS PlvSpecialRecord_FillRootInfo(PlvDeviceState* State, FILE_BASIC_INFORMATION* Basic,
                                       FILE_STANDARD_INFORMATION* Standard);
NTSTATUS PlvSpecialRecord_FillMorePlacesInfo(PlvDeviceState* State, FILE_BASIC_INFORMATION* Basic,
                                             FILE_STANDARD_INFORMATION* Standard);
NTSTATUS PlvSpecialRecord_FillWebCheckoutsQuery(PlvDeviceState* State, FILE_BASIC_INFORMATION* Basic,
                                                FILE_STANDARD_INFORMATION* Standard);
