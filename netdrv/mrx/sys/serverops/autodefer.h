// Before a closed file is uploaded: whether its check-in is put off (an
// editor still holds the file, or it is still blank) or user mode is asked
// for the check-in dialog first.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "serverop.h"

struct PlvFobxExtension;

// Bits of the user's option word read here.
constexpr ULONG PLV_USER_SILENT_CHECKIN = 0x8;            // check in without the dialog
constexpr ULONG PLV_USER_CHECKIN_DIALOG = 0x10000;         // the check-in dialog on close
constexpr ULONG PLV_USER_DEFER_CHANGED = 0x40000;          // defer check-ins of changed documents
constexpr ULONG PLV_USER_DEFER_BLANK_FOR_APPS = 0x80000;   // defer blank new files only for the auto-defer applications
// AdminOptions: the dialog also when no editor holds the file.
constexpr ULONG PLV_ADMIN_CHECKIN_DIALOG_ALWAYS = 0x200000;

// 0 (upload now), STATUS_PENDING (deferred) or STATUS_ACCESS_DENIED; Update
// is TRUE when the upload replaces an existing document's content. Records
// the current process as the writer when the open has none yet.
NTSTATUS PlvNetUploadLVFile_CheckAutoDefer(PRX_CONTEXT RxContext, PlvFobxExtension* Open, BOOLEAN Update,
                                           PlvServerOp* Op);
// Before a new file goes into a folder or a new version up: 0,
// STATUS_ACCESS_DENIED (also when the user put the dialog off),
// STATUS_INSUFFICIENT_RESOURCES, or STATUS_NAME_TOO_LONG for a handle, path
// or title the open record cannot hold.
NTSTATUS PlvNetUploadLVFileVersion2_CheckAutoDefer(PRX_CONTEXT RxContext, const AString* Title, PCWSTR Handle,
                                                   PCWSTR WorkPath, LONGLONG Size, PlvFobxExtension* Source,
                                                   PlvServerOp* Op);
