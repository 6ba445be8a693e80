// The FUSE front end: mounts the redirector's UNC namespace on a folder, so
// that \\PLV@server\share\path is <mount>/PLV@server/share/path, and turns
// each FUSE request into the requests the I/O manager would send the
// redirector's device for a Windows program doing the same (a stat is a
// create, queries, cleanup and close; an open is a create whose disposition
// and access follow the flags as CreateFile's do; read, write, flush and
// release run on the open's one file object). The mount's root and the
// server folders below it belong to the namespace, not the driver: they are
// folders, listed empty; a share and everything in it is the driver's.
// Extended attributes "user.NAME" are the EAs NAME (query and set EA
// requests); fcntl and flock locks are byte-range lock requests on the
// open's file object. Directory change notification has no FUSE request
// and is not carried.
//
// Every request runs on a thread of the FUSE session (several at once) as
// its requestor: the uid and process of the FUSE request (flush and release
// as the opener). The mount serves every local user (allow_other) and lets
// the driver, not the kernel, decide access.
//
// A request naming a path whose release is still running (the kernel
// sends it after the program's close has returned, and the driver uploads
// then) waits for that release first.
//
// Locking: besides the session, which only FsFront_Mount and
// FsFront_Unmount touch (one caller at a time), requests share only the
// set of paths whose releases run, under its own lock.
#pragma once

#include "nt/ntdef.h"
#include "nt/ntstatus.h"

#include <string>

// <root>/mount.
std::string FsFront_DefaultMountPoint();

// Mounts the namespace of DeviceName (a \Device name, looked up at each
// open, so the device may come and go) on MountPoint, made when missing.
// A stale mount of ours left there by a host that died is cleared first.
// STATUS_DEVICE_DOES_NOT_EXIST without /dev/fuse, STATUS_OBJECT_NAME_COLLISION
// when a mount is already running, STATUS_UNSUCCESSFUL (with a line on
// stderr from libfuse) when the mount fails.
NTSTATUS FsFront_Mount(const std::string& MountPoint, PCUNICODE_STRING DeviceName);
// Unmounts, waits for the requests still running, closes (cleanup, close)
// the opens the kernel did not release and ends the session. As root it
// does not wait for files still open in the mount: their later calls fail.
// Nothing when nothing is mounted.
void FsFront_Unmount();

// The errno a Linux program expects for a failed request's status
// (positive; EIO for a status the table does not name).
int FsFront_ErrnoOfStatus(NTSTATUS Status);
