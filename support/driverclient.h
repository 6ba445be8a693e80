// The user-mode side of the driver's control device: its name, the key by
// which the driver knows a user, opening the device and one control call.
// Every user-mode caller of the device goes through these, so that all of
// them compute the key as the driver does.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

extern const WCHAR DriverClient_DeviceName[];

// The driver's key of a user name: the name upper-cased through the shared
// upcase table, in the OEM code page, NUL-padded. FALSE, with the key all
// zero, for an empty name or one whose key would not fit in 31 bytes.
BOOL DriverClient_KeyOf(const WCHAR* userName, SysuserId* key);
// The same for the user the calling thread runs as.
BOOL DriverClient_CallerKey(SysuserId* key);

// The device opened for reading and writing with the sharing and flags
// given (FILE_FLAG_OVERLAPPED for a handle that parks calls);
// INVALID_HANDLE_VALUE with the last error set.
HANDLE DriverClient_Open(DWORD share, DWORD flags);

// One control call on an open device: ERROR_SUCCESS or the Win32 error.
// *returned (may be NULL) gets the bytes answered. An answer that claims
// more bytes than the output buffer holds, or a successful one shorter
// than minimum (the fixed head the caller reads), is ERROR_INVALID_DATA.
DWORD DriverClient_Call(HANDLE device, ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* returned, DWORD minimum = 0);
// The same on an open of its own, shared for reading and writing, closed
// after the call.
DWORD DriverClient_CallOnce(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                            DWORD minimum = 0);
