// The ioctl that carries a Windows program's DeviceIoControl on a file or
// folder of the mount to the driver, on that file's own open: the front end
// sends it as IRP_MJ_FILE_SYSTEM_CONTROL (IRP_MN_USER_FS_REQUEST) for a code
// of the file-system device type and as IRP_MJ_DEVICE_CONTROL for any other.
// Shared by the front end and the Win32 side; base types only.
//
// One frame travels both ways in the ioctl's argument. FUSE copies a
// restricted ioctl's argument by the size its number carries, 14 bits, so
// the number says the frame's exact length (the head and the larger of
// input and output) and a frame is at most FsIoctlMaxFrame bytes. The call
// is the head and InputLength bytes of input; the front end writes the
// answer over it: status, information count and that many bytes of output
// (none for an error status). Both sides check every length before they
// read: a call whose lengths do not add up to its frame is refused with
// EINVAL, an answer whose count exceeds the output the call asked for is
// not taken.
#pragma once

#include "nt/ntdef.h"

#include <cstring>

#include <linux/ioctl.h>

struct FsIoctlCall {
    ULONG IoControlCode;
    ULONG InputLength;
    ULONG OutputLength;
    ULONG Reserved;
};
static_assert(sizeof(FsIoctlCall) == 16);

struct FsIoctlAnswer {
    LONG Status;
    ULONG Information;    // bytes of output that follow
    ULONG Reserved[2];
};
static_assert(sizeof(FsIoctlAnswer) == 16);

constexpr ULONG FsIoctlMaxFrame = _IOC_SIZEMASK;
static_assert(FsIoctlMaxFrame == 16 * 1024 - 1);
constexpr ULONG FsIoctlMaxData = FsIoctlMaxFrame - sizeof(FsIoctlCall);
constexpr unsigned FsIoctlType = 'L';
constexpr unsigned FsIoctlNumber = 0x43;

// The frame length of a call; 0 when input or output does not fit a frame.
constexpr ULONG FsIoctl_FrameLength(ULONG InputLength, ULONG OutputLength)
{
    ULONG Larger = InputLength > OutputLength ? InputLength : OutputLength;
    return Larger > FsIoctlMaxData ? 0 : (ULONG)sizeof(FsIoctlCall) + Larger;
}

// The ioctl number of a frame of FrameLength bytes.
constexpr unsigned FsIoctl_Command(ULONG FrameLength)
{
    return _IOC(_IOC_READ | _IOC_WRITE, FsIoctlType, FsIoctlNumber, FrameLength);
}

// Whether Command is the frame ioctl; its frame length is _IOC_SIZE(Command).
constexpr bool FsIoctl_IsCommand(unsigned Command)
{
    return _IOC_DIR(Command) == (_IOC_READ | _IOC_WRITE) && _IOC_TYPE(Command) == FsIoctlType &&
           _IOC_NR(Command) == FsIoctlNumber;
}

// The call in a frame of Length bytes, when its lengths make that frame.
inline bool FsIoctl_ReadCall(const void* Frame, ULONG Length, FsIoctlCall* Call)
{
    if (Length < sizeof *Call)
        return false;
    memcpy(Call, Frame, sizeof *Call);
    return Call->Reserved == 0 && FsIoctl_FrameLength(Call->InputLength, Call->OutputLength) == Length;
}

// The answer in a frame of Length bytes to a call that asked for
// OutputLength bytes, when its count lies within both.
inline bool FsIoctl_ReadAnswer(const void* Frame, ULONG Length, ULONG OutputLength, FsIoctlAnswer* Answer)
{
    if (Length < sizeof *Answer)
        return false;
    memcpy(Answer, Frame, sizeof *Answer);
    return Answer->Information <= OutputLength && Answer->Information <= Length - sizeof *Answer;
}

// The I/O manager's check of the access a code asks of the handle: bit 14
// needs FILE_READ_DATA, bit 15 FILE_WRITE_DATA.
constexpr bool FsIoctl_AccessAllows(ULONG IoControlCode, ACCESS_MASK Granted)
{
    ULONG Needs = (IoControlCode >> 14) & 3;
    return (!(Needs & 1) || (Granted & 0x0001)) && (!(Needs & 2) || (Granted & 0x0002));
}
