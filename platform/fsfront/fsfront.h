// The FUSE front end: mounts the redirector's UNC namespace for one user
// on a folder, so that \\PLV@server\share\path is
// <mount>/PLV@server/share/path for him, and turns each FUSE request into
// the requests the I/O manager would send the redirector's device for a
// Windows program doing the same (a stat is a create, queries, cleanup and
// close; an open is a create whose disposition and access follow the flags
// as CreateFile's do; read, write, flush and release run on the open's one
// file object). The mount's root and the server folders below it belong to
// the namespace, not the driver: they are folders, listed empty; a share
// and everything in it is the driver's. Extended attributes "user.NAME"
// are the EAs NAME (query and set EA requests); fcntl and flock locks are
// byte-range lock requests on the open's file object. Directory change
// notification has no FUSE request and is not carried.
//
// Each user has a mount of his own, as each Windows logon session has its
// own drive letters: it answers his requests alone (any other caller, root
// included, is refused with EACCES, by the kernel itself when the host
// runs as root), so that what the kernel keeps of a mount's names and
// attributes is his. Every request runs on a thread of its session
// (several at once) as its requestor: the uid and process of the FUSE
// request (flush and release as the opener). The driver, not the kernel,
// decides access. The front end serves the kernel's low-level requests:
// it numbers the nodes the kernel holds (fsfrontpriv.h) and sets each
// answer's timeouts (fsops.cpp). The processes that make requests are
// reported to the kernel's process notifications (fsprocesses.cpp): each
// at its first request, and its end once the kernel has released its opens.
//
// A request naming a path whose release is still running (the kernel
// sends it after the program's close has returned, and the driver uploads
// then) waits for that release first.
//
// Locking: requests share only the set of paths whose releases run, under
// its own lock; the sessions have a lock of their own (fsmount.cpp).
#pragma once

#include "nt/ntdef.h"
#include "nt/ntstatus.h"

#include <string>

// <root>/mount, the parent of the users' mounts.
std::string FsFront_DefaultMountPoint();
// <Parent>/<uid>: Uid's mount below Parent.
std::string FsFront_UserMountPoint(const std::string& Parent, ULONG Uid);

// Mounts the namespace of DeviceName (a \Device name, looked up at each
// open, so the device may come and go) on MountPoint, made when missing
// (with its parent), for the user Uid. A stale mount of ours left there by
// a host that died is cleared first. Several users' mounts run at once, on
// one device. STATUS_DEVICE_DOES_NOT_EXIST without /dev/fuse,
// STATUS_OBJECT_NAME_COLLISION when Uid has a mount, STATUS_UNSUCCESSFUL
// (with a line on stderr from libfuse) when the mount fails.
NTSTATUS FsFront_Mount(const std::string& MountPoint, PCUNICODE_STRING DeviceName, ULONG Uid);
// Ends Uid's mount: it is detached at once (as root, whatever is still
// open in it: later calls of those files fail), and on a thread of its own
// the requests still running are waited for, the opens the kernel did not
// release are closed (cleanup, close) and the session ends. His next mount
// need not wait for that. Nothing when he has none.
void FsFront_Unmount(ULONG Uid);
// Ends every mount, as FsFront_Unmount does, and returns once all have ended.
void FsFront_UnmountAll();
// Clears the mounts of ours below Parent that a host which died left
// behind (they answer ENOTCONN, even to stat); the running ones stay.
void FsFront_ClearStaleMounts(const std::string& Parent);

// The errno a Linux program expects for a failed request's status
// (positive; EIO for a status the table does not name).
int FsFront_ErrnoOfStatus(NTSTATUS Status);
