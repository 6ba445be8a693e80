// The status-to-errno table, as a Linux program reads the answers.
#include "fsfront/fsfront.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Runs FsFront_ErrnoOfStatus over a table of statuses and the errno each must give. Several
// statuses share an errno, so a program cannot tell them apart.
TEST(FsErrnoTest, StatusesMapToTheErrnoLinuxProgramsExpect)
{
    // The two lock statuses differ on purpose: a refused lock request gives EAGAIN, which fcntl
    // callers take as a cue to retry, while STATUS_FILE_LOCK_CONFLICT gives EBUSY.
    const struct {
        NTSTATUS Status;
        int Errno;
    } Cases[] = {
        {STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},
        {STATUS_OBJECT_PATH_NOT_FOUND, ENOENT},
        {STATUS_BAD_NETWORK_NAME, ENOENT},
        {STATUS_ACCESS_DENIED, EACCES},
        {STATUS_LOGON_FAILURE, EACCES},
        {STATUS_SHARING_VIOLATION, EBUSY},
        {STATUS_DISK_FULL, ENOSPC},
        {STATUS_LOCK_NOT_GRANTED, EAGAIN},
        {STATUS_FILE_LOCK_CONFLICT, EBUSY},
        {STATUS_NONEXISTENT_EA_ENTRY, ENODATA},
        {STATUS_NO_EAS_ON_FILE, ENODATA},
        {STATUS_EA_TOO_LARGE, E2BIG},
        {STATUS_OBJECT_NAME_COLLISION, EEXIST},
        {STATUS_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
        {STATUS_NOT_A_DIRECTORY, ENOTDIR},
        {STATUS_FILE_IS_A_DIRECTORY, EISDIR},
        {STATUS_OBJECT_NAME_INVALID, EINVAL},
        {STATUS_NAME_TOO_LONG, ENAMETOOLONG},
        {STATUS_INSUFFICIENT_RESOURCES, ENOMEM},
        {STATUS_NOT_IMPLEMENTED, EOPNOTSUPP},
        {STATUS_IO_TIMEOUT, EIO},
        {STATUS_CONNECTION_REFUSED, EIO},
        {STATUS_NETWORK_UNREACHABLE, EIO},
        {STATUS_UNEXPECTED_NETWORK_ERROR, EIO},
        // A status the table does not name still fails the call.
        {STATUS_UNSUCCESSFUL, EIO},
        {STATUS_DATA_ERROR, EIO},
    };
    // EXPECT_EQ goes on after a mismatch, so one run shows every wrong pair, each with its status
    // in hex, such as c0000022 for STATUS_ACCESS_DENIED.
    for (const auto& C : Cases)
        EXPECT_EQ(FsFront_ErrnoOfStatus(C.Status), C.Errno) << std::hex << (unsigned)C.Status;
}

}  // namespace
