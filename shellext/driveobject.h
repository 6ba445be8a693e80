// Which server object a drive file is, read from the two places the driver
// keeps it: the file's object id and its private extended attributes; and
// the one attribute written here, the check-out lock. No routine shows a
// message: the callers turn the codes into texts.
#pragma once

#include "win32/win32.h"

#include <string>

// The 16-byte object id of a drive file, field by field.
struct DriveObjectInfo {
    ULONG objectNumber;
    USHORT typeNumber;    // 2 collection, 3 document, 20 workspace, 1 server; above 22 a custom class
    ULONG parentNumber;
    USHORT parentTypeNumber;
    USHORT mapWord;    // carried unchanged
    UCHAR mapByte;
    UCHAR stateByte;
};

// The object id of the shared root, which is no server object.
constexpr HRESULT DriveObject_NotOnServer = (HRESULT)0x8007054F;    // ERROR_INTERNAL_ERROR

// Locks (value 1) or unlocks (0) the file's server object: 0, or the Win32
// code of the driver's refusal (1314, 2, 5, 1326, 87, else 31); a path
// that cannot be opened answers its Windows error as an HRESULT.
HRESULT SetPrivateAttribute(const WCHAR* path, BYTE value);
// The display name of a user by his number: 0 with the name, 1 for an
// empty answer, E_FAIL when the query fails.
HRESULT QueryUserNameAttribute(const WCHAR* path, ULONG userNumber, std::u16string& name);
// The object id (info may be NULL) and, when asked, the lock holder's user
// number (left as it was when the attribute cannot be read). Custom classes
// are named from the handle attributes. 0, E_FAIL when the driver answers
// no object id, or the open's error as an HRESULT.
HRESULT QueryDriveObjectInfo(DriveObjectInfo* info, const WCHAR* path, ULONG* lockHolder);
// The handle texts ("%s-%d") of the file and of its parent (may be NULL);
// the shared root is "Server-0". 0, E_OUTOFMEMORY, or the query's error.
HRESULT GetObjectHandles(const WCHAR* path, std::u16string& handle, std::u16string* parentHandle);
// The lock holder's user number: 0 when unlocked or on any failure.
ULONG GetLockHolder(const WCHAR* path);
