// System users with their drive data and temporary folders on the test
// root's disk, for the tests of the local store and the .dirent files.
#pragma once

#include "devstate.h"
#include "sysuser.h"

#include "nt/nt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

inline void TestSetSlot(WCHAR* Slot, ULONG Chars, const std::u16string& Text)
{
    memset(Slot, 0, Chars * sizeof(WCHAR));
    memcpy(Slot, Text.data(), std::min<size_t>(Text.size(), Chars - 1) * sizeof(WCHAR));
}

// The Linux folder of a "C:\..." path under the test root.
inline std::filesystem::path TestDiskPath(const std::string& Root, const std::string& WindowsTail)
{
    std::string Tail = WindowsTail;
    for (char& C : Tail)
        if (C == '\\')
            C = '/';
    return std::filesystem::path(Root) / "C" / Tail;
}

// The logon of the tests' caller whose requests reach the loaded driver.
inline constexpr ULONGLONG TestLogonId = 0x4711;

// Registers User (upper-cased key) under LogonId with drive data folder
// C:\Users\<user>\LVDrive and temporary folder C:\Temp\<user>\LVDrive, both
// created on the disk. Record (optional) receives the logon record.
inline void AddTestUser(PlvDeviceState* State, const std::string& Root, const std::u16string& User,
                        ULONG LogonId = 0, PlvLogonUser* Record = nullptr)
{
    PlvLogonUser Logon;
    memset(&Logon, 0, sizeof Logon);
    TestSetSlot(Logon.StationName, 40, u"PLVDRIVE");
    TestSetSlot(Logon.Domain, 40, u".");
    TestSetSlot(Logon.UserName, 40, User);
    Logon.LogonId.LowPart = LogonId;
    ASSERT_EQ(SysUser_AddLogonUser(State, &Logon, NULL), STATUS_SUCCESS);
    if (Record != nullptr)
        *Record = Logon;
    auto Setup = std::make_unique<PlvUserSetup>();
    memset(Setup.get(), 0, sizeof(PlvUserSetup));
    TestSetSlot(Setup->UserName, 40, User);
    TestSetSlot(Setup->WorkFolder, 260, u"C:\\Users\\" + User + u"\\LVDrive");
    TestSetSlot(Setup->TempFolder, 260, u"C:\\Temp\\" + User + u"\\LVDrive");
    ASSERT_GE(SysUser_SetFolders(State, Setup.get()), 0);
    std::string Narrow(User.begin(), User.end());
    std::filesystem::create_directories(TestDiskPath(Root, "Users\\" + Narrow + "\\LVDrive"));
    std::filesystem::create_directories(TestDiskPath(Root, "Temp\\" + Narrow + "\\LVDrive"));
}

inline std::u16string TestString(const UNICODE_STRING& Text)
{
    return Text.Buffer == NULL ? std::u16string() : std::u16string(Text.Buffer, Text.Length / sizeof(WCHAR));
}
