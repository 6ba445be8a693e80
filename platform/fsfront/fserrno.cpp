// Statuses to errno: the one table every FUSE answer goes through.
#include "fsfront.h"

#include <cerrno>

namespace {

struct StatusErrno {
    NTSTATUS Status;
    int Errno;
};

constexpr StatusErrno Table[] = {
    {STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},        // no such file
    {STATUS_OBJECT_PATH_NOT_FOUND, ENOENT},        // a folder on the way is missing
    {STATUS_NO_SUCH_FILE, ENOENT},
    {STATUS_BAD_NETWORK_NAME, ENOENT},             // no such share
    {STATUS_BAD_NETWORK_PATH, ENOENT},             // no such server
    {STATUS_DELETE_PENDING, ENOENT},               // deleted, last handle still open
    {STATUS_FILE_DELETED, ENOENT},
    {STATUS_ACCESS_DENIED, EACCES},
    {STATUS_NETWORK_ACCESS_DENIED, EACCES},
    {STATUS_LOGON_FAILURE, EACCES},                // the user's login is refused
    {STATUS_WRONG_PASSWORD, EACCES},
    {STATUS_CANNOT_DELETE, EACCES},                // read-only file
    {STATUS_PRIVILEGE_NOT_HELD, EPERM},
    {STATUS_SHARING_VIOLATION, EBUSY},
    {STATUS_FILE_LOCK_CONFLICT, EBUSY},
    {STATUS_LOCK_NOT_GRANTED, EAGAIN},
    {STATUS_RANGE_NOT_LOCKED, ENOLCK},
    {STATUS_NONEXISTENT_EA_ENTRY, ENODATA},        // no such extended attribute
    {STATUS_NO_EAS_ON_FILE, ENODATA},
    {STATUS_EA_TOO_LARGE, E2BIG},
    {STATUS_DISK_FULL, ENOSPC},
    {STATUS_FILE_TOO_LARGE, EFBIG},                // beyond the largest file the disk holds
    {STATUS_QUOTA_EXCEEDED, EDQUOT},
    {STATUS_OBJECT_NAME_COLLISION, EEXIST},
    {STATUS_OBJECT_NAME_EXISTS, EEXIST},
    {STATUS_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
    {STATUS_NOT_A_DIRECTORY, ENOTDIR},
    {STATUS_FILE_IS_A_DIRECTORY, EISDIR},
    {STATUS_OBJECT_NAME_INVALID, EINVAL},          // a character Windows names cannot hold
    {STATUS_OBJECT_PATH_SYNTAX_BAD, EINVAL},
    {STATUS_INVALID_PARAMETER, EINVAL},
    {STATUS_NAME_TOO_LONG, ENAMETOOLONG},
    {STATUS_NOT_SAME_DEVICE, EXDEV},
    {STATUS_MEDIA_WRITE_PROTECTED, EROFS},
    {STATUS_INSUFFICIENT_RESOURCES, ENOMEM},
    {STATUS_NO_MEMORY, ENOMEM},
    {STATUS_TOO_MANY_OPENED_FILES, EMFILE},
    {STATUS_NOT_IMPLEMENTED, EOPNOTSUPP},          // the driver has no routine for it
    {STATUS_NOT_SUPPORTED, EOPNOTSUPP},
    {STATUS_INVALID_DEVICE_REQUEST, EOPNOTSUPP},
    {STATUS_INVALID_INFO_CLASS, EOPNOTSUPP},
    {STATUS_CANCELLED, EINTR},
    {STATUS_IO_TIMEOUT, EIO},                      // network failures: the call failed, retry may work
    {STATUS_NETWORK_UNREACHABLE, EIO},
    {STATUS_HOST_UNREACHABLE, EIO},
    {STATUS_CONNECTION_REFUSED, EIO},
    {STATUS_CONNECTION_RESET, EIO},
    {STATUS_CONNECTION_ABORTED, EIO},
    {STATUS_CONNECTION_DISCONNECTED, EIO},
    {STATUS_NETWORK_NAME_DELETED, EIO},
    {STATUS_UNEXPECTED_NETWORK_ERROR, EIO},
    {STATUS_INVALID_NETWORK_RESPONSE, EIO},
    {STATUS_NETWORK_BUSY, EIO},
    {STATUS_NETWORK_SESSION_EXPIRED, EIO},
};

}  // namespace

int FsFront_ErrnoOfStatus(NTSTATUS Status)
{
    for (const StatusErrno& Entry : Table)
        if (Entry.Status == Status)
            return Entry.Errno;
    return EIO;
}
