// File-system and device controls on files of a drive: object ids (shell
// links, opens by id), the item library's item-change control and the
// refusals of everything else. All handlers run on the requesting thread;
// the open's fields change without a lock, as the open belongs to the
// request's file object, and the directory cache and the change reports
// take their own locks.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "plvmrxio.h"
#include "volinfo.h"

// The file-system controls answered; every other code is
// STATUS_INVALID_DEVICE_REQUEST.
constexpr ULONG PLV_FSCTL_SET_OBJECT_ID = 0x90098;            // STATUS_ACCESS_DENIED
constexpr ULONG PLV_FSCTL_GET_OBJECT_ID = 0x9009C;
constexpr ULONG PLV_FSCTL_DELETE_OBJECT_ID = 0x900A0;         // STATUS_ACCESS_DENIED
constexpr ULONG PLV_FSCTL_GET_REPARSE_POINT = 0x900A8;        // STATUS_UNSUCCESSFUL
constexpr ULONG PLV_FSCTL_CREATE_OR_GET_OBJECT_ID = 0x900C0;  // creates nothing
// The control parameters RDBSS puts into the low-I/O context.
using PlvFsCtlParameters = decltype(LOWIO_CONTEXT::ParamsFor.FsCtl);

// Low-I/O file-system control. STATUS_INVALID_DEVICE_REQUEST on a net root
// not of kinds 1-4 or for a minor function other than the user request.
NTSTATUS PlvMRxFsCtl(PRX_CONTEXT RxContext);
// GET and CREATE_OR_GET_OBJECT_ID: the 64-byte answer into the output
// buffer, information 64. STATUS_BUFFER_TOO_SMALL below 64 bytes;
// STATUS_INVALID_HANDLE for a file without server object (a local folder's
// file is resolved to its object first).
NTSTATUS PlvMRxFsCtlObjectId(PRX_CONTEXT RxContext, const PlvFsCtlParameters* Control);
// SETITEMINFO: the item library's news of a change of the item the request
// names (of its folder for a created item) reaches the open, the directory
// cache and the change watchers. STATUS_INVALID_PARAMETER for a short or
// missing input, a key that is not the file's server map's or one the
// caller may not act for, or a record without change bits;
// STATUS_DATA_ERROR for a record shorter than 96 bytes or than it says, or
// whose strings do not end inside it. Nothing changes before these checks
// pass; a failed cache update leaves the open's fields changed, as they
// reflect the server.
NTSTATUS PlvMRxFsCtlUpdateProperties(PRX_CONTEXT RxContext, const PlvFsCtlParameters* Control);
// The reserved control: always STATUS_INVALID_HANDLE.
NTSTATUS PlvMRxFsCtlPrivate2(PRX_CONTEXT RxContext, const PlvFsCtlParameters* Control);
// Low-I/O device control on a drive file: STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS PlvMRxIoCtl(PRX_CONTEXT RxContext);
