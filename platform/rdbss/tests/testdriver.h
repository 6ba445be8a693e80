// A small mini-redirector for the tests (not part of the product): it
// registers with the RDBSS stand-in as \Device\PLVMRX with the link
// \??\PLVMRXDN, parks TEST_IOCTL_PARK calls in a cancel-safe queue from its
// own top-level dispatch, answers a few control codes on its device and
// records every mini-redirector routine RDBSS calls.
#pragma once

#include "rdbss/rdbss.h"

#define TEST_DEVICE_TYPE FILE_DEVICE_NETWORK_FILE_SYSTEM
// in >= 4 and out >= in: the input back; in < 4: STATUS_INVALID_DEVICE_REQUEST; out < in: STATUS_BUFFER_TOO_SMALL.
#define TEST_IOCTL_ECHO CTL_CODE(TEST_DEVICE_TYPE, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS)
// out >= sizeof(TestIdentity): who the calling thread is.
#define TEST_IOCTL_WHOAMI CTL_CODE(TEST_DEVICE_TYPE, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Needs a handle opened for writing; answers success.
#define TEST_IOCTL_WRITE CTL_CODE(TEST_DEVICE_TYPE, 0x902, METHOD_BUFFERED, FILE_WRITE_ACCESS)
// Parked until cancelled (or the handle's clean-up, or unload).
#define TEST_IOCTL_PARK CTL_CODE(TEST_DEVICE_TYPE, 0x903, METHOD_BUFFERED, FILE_READ_ACCESS)
// Answered from a worker thread: the worker's TestIdentity.
#define TEST_IOCTL_POST CTL_CODE(TEST_DEVICE_TYPE, 0x904, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Claims out + 100 bytes of answer.
#define TEST_IOCTL_OVERREPORT CTL_CODE(TEST_DEVICE_TYPE, 0x905, METHOD_BUFFERED, FILE_ANY_ACCESS)
// METHOD_NEITHER: the input back into the caller's output buffer.
#define TEST_IOCTL_NEITHER CTL_CODE(TEST_DEVICE_TYPE, 0x906, METHOD_NEITHER, FILE_ANY_ACCESS)
// The caller's logon connects \PLV@s\share as X: (a tree-connect open of
// its drive name, closed again: the name table keeps the connection), and
// ends that connection again.
#define TEST_IOCTL_CONNECT CTL_CODE(TEST_DEVICE_TYPE, 0x907, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define TEST_IOCTL_DISCONNECT CTL_CODE(TEST_DEVICE_TYPE, 0x908, METHOD_BUFFERED, FILE_ANY_ACCESS)

// Low I/O of files: locks and unlocks are accepted and recorded ("Lock
// <operation> <offset> <length> <key>") but a lock of this key, which gets
// STATUS_ACCESS_DENIED; writes ("Write <offset> <count>") take every byte;
// file-system controls ("FsCtl <code> <in> <out> <minor>") are refused.
#define TEST_LOCK_KEY_REFUSED 99

struct TestIdentity {
    ULONG Uid;    // the last part of the token's SID (18 for SYSTEM)
    ULONG IsSystem;
    ULONG ProcessId;
    ULONG ThreadId;
    ULONGLONG LogonId;
};
static_assert(sizeof(TestIdentity) == 24);

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// The calls recorded since the driver's entry, oldest first, one line each
// ("CreateSrvCall \PLV@s"); NULL past the end.
const char* TestDriver_Call(ULONG Index);
ULONG TestDriver_CallCount();
void TestDriver_ClearCalls();
// Parked calls now.
ULONG TestDriver_ParkedCount();
