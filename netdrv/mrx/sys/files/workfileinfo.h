// What create, the open continuation and the read path ask about a work
// file (workfile.h): where it is, its times and sizes, whether it is older
// than the server's copy, whether a create's parameters open it, and how
// its times and sizes become the FCB's and the open's.
//
// Freshness: last-write times within 30 seconds count as equal. Sizes set
// from an end of file use the allocation rule (whole 4096-byte units plus
// one). Name is a path on the net root or a last component; ParentHandle is
// the handle text of the folder that holds it.
//
// PASSIVE_LEVEL, caller's thread, no lock held. The FCB's sizes change with
// the FCB held by RDBSS for the request.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "devstate.h"
#include "direntry.h"
#include "openfile.h"

// 30 seconds in 100-ns units.
constexpr LONGLONG PLV_WORK_FRESHNESS = 300000000LL;

// The work file's information; a non-zero end of file sets AllocationSize
// by the allocation rule. Standard may be NULL. STATUS_NO_MEMORY when no
// path can be built (also for an unsafe name or handle), else the file
// system's status.
NTSTATUS PlvWorkFile_QueryInfo(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                               PCUNICODE_STRING ParentHandle, FILE_BASIC_INFORMATION* Basic,
                               FILE_STANDARD_INFORMATION* Standard);
// The same for terminated texts.
NTSTATUS PlvWorkFile_QueryInfoByText(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCWSTR Name, PCWSTR ParentHandle,
                                     FILE_BASIC_INFORMATION* Basic, FILE_STANDARD_INFORMATION* Standard);
// STATUS_INSUFFICIENT_RESOURCES when the path cannot be built.
NTSTATUS PlvWorkFile_BuildPath(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                               PCUNICODE_STRING ParentHandle, UString* Path);
// 0 when the work file was written no more than 30 s before the server's
// copy; otherwise -1 when it was also last accessed more than 30 s before
// it, else 0.
LONG PlvWorkFile_CompareTimes(const FILE_BASIC_INFORMATION* Server, const FILE_BASIC_INFORMATION* Work);
// -1 when the work file cannot be read, else PlvWorkFile_CompareTimes.
LONG PlvWorkFile_IsOlderThanServer(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                   PCUNICODE_STRING ParentHandle, const FILE_BASIC_INFORMATION* Server);
// The work file's sizes into the FCB header and its information into the
// open (CreationTime kept, the locked bit from LockOwnerId); a failing
// query changes nothing and is answered.
NTSTATUS PlvWorkFile_CopyInfoToOpen(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                    PCUNICODE_STRING ParentHandle, PlvFobxExtension* Open);
// The FCB header's sizes after an open's change of its end of file
// (ValidDataLength Valid), under the FCB resource: the file's other opens
// read by them.
void PlvFcb_SetSizes(PMRX_FCB Fcb, LONGLONG EndOfFile, LONGLONG Valid);
// For a reader of a locked document: FALSE when the work file is missing or
// stale (the normal path runs). Else TRUE: the work file is opened (created
// when missing) with the create's parameters, *OpenStatus is that status,
// and on success its sizes and information go to the FCB and the open with
// the server's CreationTime.
BOOLEAN PlvWorkFile_RefreshForReader(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                     PCUNICODE_STRING ParentHandle, const NT_CREATE_PARAMETERS* Params,
                                     const FILE_BASIC_INFORMATION* ServerBasic,
                                     const FILE_STANDARD_INFORMATION* ServerStandard, PlvFobxExtension* Open,
                                     NTSTATUS* OpenStatus);
// Opens the work file with exactly the create's values and closes it at
// once: whether the create would succeed on it. STATUS_NO_MEMORY without a
// path.
NTSTATUS PlvCreate_TryOpenWorkFile(PlvDeviceState* State, PMRX_V_NET_ROOT VNetRoot, PCUNICODE_STRING Name,
                                   PCUNICODE_STRING ParentHandle, const NT_CREATE_PARAMETERS* Params);
// A directory entry of a work file the server does not know: no object
// handle (so a later create treats it as local content), the parent text
// as parent list, the last component and its 8.3 name. The caller frees it.
NTSTATUS PlvCreate_EntryFromWorkFile(PlvDeviceState* State, PRX_CONTEXT RxContext, PCUNICODE_STRING Name,
                                     PCUNICODE_STRING ParentHandle, PlvDirEntry** Entry);
