// The driver's certificate cache told to trust a test authority for a
// server's host and port, under a user's driver key, as the console
// records a certificate the user accepted.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// The SETCERTCACHE record trusting the authority for Host and Port under
// the driver key of the user named UserName.
inline std::vector<BYTE> PlvTest_TrustRecord(const std::string& AuthorityDer, const std::string& Host, int Port,
                                             const std::string& UserName)
{
    SysuserId Key = {};
    for (size_t I = 0; I < UserName.size() && I < sizeof Key.Name; I++)
        Key.Name[I] = (char)toupper((unsigned char)UserName[I]);
    std::vector<BYTE> Record(PLV_CERT_AREA_OFFSET + sizeof Key + Host.size() + 1 + AuthorityDer.size());
    auto* R = (PlvCertRequest*)Record.data();
    R->Size = (USHORT)Record.size();
    R->Port = (USHORT)Port;
    R->UserKeyLength = sizeof Key;
    R->UserKeyOffset = 0;
    R->HostLength = (USHORT)Host.size();
    R->HostOffset = sizeof Key;
    R->DataLength = (USHORT)AuthorityDer.size();
    R->DataOffset = (USHORT)(sizeof Key + Host.size() + 1);
    BYTE* Area = Record.data() + PLV_CERT_AREA_OFFSET;
    memcpy(Area, &Key, sizeof Key);
    memcpy(Area + R->HostOffset, Host.c_str(), Host.size() + 1);
    memcpy(Area + R->DataOffset, AuthorityDer.data(), AuthorityDer.size());
    return Record;
}

inline void PlvTest_TrustInDriver(const std::string& AuthorityDer, const std::string& Host, int Port)
{
    char Name[64];
    DWORD Size = 64;
    ASSERT_TRUE(GetUserNameA(Name, &Size));
    std::vector<BYTE> Record = PlvTest_TrustRecord(AuthorityDer, Host, Port, Name);
    HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(Device, INVALID_HANDLE_VALUE);
    ULONG Result = 0;
    DWORD Returned = 0;
    EXPECT_TRUE(DeviceIoControl(Device, IOCTL_PLVMRX_SETCERTCACHE, Record.data(), (DWORD)Record.size(), &Result,
                                sizeof Result, &Returned, nullptr));
    CloseHandle(Device);
}
