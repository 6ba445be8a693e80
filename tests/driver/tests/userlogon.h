// The console's announcement of the calling user's logon and of his
// folders, through which the driver in plvmrxd knows him, his key and his
// certificate cache (<Home>\Cache\Certs).
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/driverclient.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

// Home: C:\Users\<user> when empty; the folders are made.
inline void PlvTest_LogonUser(std::u16string Home = u"")
{
    PlvLogonUser Record = {};
    WCHAR User[40];
    DWORD Chars = 40;
    ASSERT_TRUE(GetUserNameW(User, &Chars));
    memcpy(Record.Domain, u"HOME", 8);
    // GetUserNameW counts the terminating NUL in Chars, so this copy and the one into Folders end
    // the name properly.
    memcpy(Record.UserName, User, Chars * sizeof(WCHAR));
    // The shift binds before the OR: uid 1000 gives HighPart 1 and LowPart 1000, so each uid has
    // its own logon id.
    ULONGLONG LogonId = 1ULL << 32 | getuid();
    Record.LogonId.LowPart = (ULONG)LogonId;
    Record.LogonId.HighPart = (LONG)(LogonId >> 32);
    struct {
        PlvDriverParam Head;
        PlvUserSetup Setup;
    } Folders{};
    if (Home.empty())
        Home = u"C:\\Users\\" + std::u16string(User);
    // The search starts behind "C:\". For C:\Users\ann the passes make C:\Users, then the whole
    // path, where find gives npos and the loop ends.
    for (size_t At = Home.find(u'\\', 3);; At = Home.find(u'\\', At + 1)) {
        std::u16string Folder = Home.substr(0, At);
        ASSERT_TRUE(CreateDirectoryW(Folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
        if (At == std::u16string::npos)
            break;
    }
    Folders.Head.Number = 5;
    Folders.Head.Type = PLV_PARAM_TYPE_DATA;
    DriverClient_KeyOf(User, &Folders.Head.SysuserId);
    memcpy(Folders.Setup.HomeFolder, Home.c_str(), Home.size() * sizeof(WCHAR));
    memcpy(Folders.Setup.UserName, User, Chars * sizeof(WCHAR));
    // The array is a binary SID of 8 + 5 * 4 = 28 bytes; its last four, at offset 24, take the
    // uid, so that users differ.
    const UCHAR Sid[28] = {1, 5, 0, 0, 0, 0, 0, 5, 21};
    memcpy(Folders.Setup.Sid, Sid, sizeof Sid);
    ULONG Uid = (ULONG)getuid();
    memcpy(Folders.Setup.Sid + 24, &Uid, sizeof Uid);
    Folders.Setup.SidLength = sizeof Sid;
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(Device, INVALID_HANDLE_VALUE);
    DWORD Bytes = 0;
    EXPECT_TRUE(DeviceIoControl(Device, IOCTL_PLVMRX_MSLOGIN, &Record, sizeof Record, NULL, 0, &Bytes, NULL));
    // The length stops after the SID bytes in use instead of covering the whole struct. Both calls
    // are EXPECTs, so a failure still reaches CloseHandle.
    EXPECT_TRUE(DeviceIoControl(Device, IOCTL_PLVMRX_SETPARAM, &Folders,
                                PLV_PARAM_SETPARAM_HEADER + PLV_USER_SETUP_FIXED + sizeof Sid, NULL, 0, &Bytes, NULL));
    CloseHandle(Device);
}
