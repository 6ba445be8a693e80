// The file information of an open file or folder on a drive (the dispatch
// table's query-file routine), answered from what the open holds: the basic
// and standard images the create filled, the open's create options and
// position, the FCB's path and the object handle. It never asks the server;
// only opens in a local folder refresh their attributes from the local file.
//
// Private attribute bits (direntry.h) never leave the driver, except in
// FileNetworkOpenInformation. A buffer shorter than a class's answer gives
// STATUS_BUFFER_TOO_SMALL with Info.LengthRemaining unchanged; only a
// FileNameInformation buffer of more than 8 bytes gets the name's length and
// its head, with Info.LengthRemaining 0. Runs on the caller's thread under
// RDBSS's FCB locking.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "openfile.h"

// Kind of a user's file event whose time stands for the file's last write.
constexpr ULONG PLV_FILE_EVENT_LAST_WRITE = 0x2;

// Dispatches on Info.FileInformationClass into Info.Buffer and lowers
// Info.LengthRemaining by what was answered. STATUS_INVALID_PARAMETER for
// the position, allocation and end-of-file classes on a folder and for the
// name classes of an open without a path; STATUS_NOT_IMPLEMENTED for the
// classes it does not answer.
NTSTATUS PlvMRxQueryFileInfo(PRX_CONTEXT RxContext);

// For an open with a usable work file (in a local folder: the local file),
// adds the file's attributes to the open's, never clearing a public bit;
// the private bits go, but for PLV_ATTRIBUTE_LOCKED, which keeps following
// LockOwnerId. An open without a usable work file stays as it is (success).
NTSTATUS PlvMRxQueryWorkFileInfo(PlvFobxExtension* Open);
