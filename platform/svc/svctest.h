// What the tests of the driver service share: its values, its state as any
// process queries it, and whether a host process has ended. Test code only.
#pragma once

#include "svc.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

// A DWORD value of the PLVMRX key.
inline void SvcTest_SetValue(LPCWSTR Name, DWORD Value)
{
    HKEY Key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX", 0, KEY_ALL_ACCESS, &Key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(Key, Name, 0, REG_DWORD, (const BYTE*)&Value, sizeof Value), ERROR_SUCCESS);
    RegCloseKey(Key);
}

// PLVMRX's status through a manager opened for queries; zero when it cannot be read.
inline SERVICE_STATUS_PROCESS SvcTest_Status()
{
    SERVICE_STATUS_PROCESS S = {};
    SC_HANDLE Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE Service = Manager != nullptr ? OpenServiceW(Manager, u"PLVMRX", SERVICE_QUERY_STATUS) : nullptr;
    DWORD Needed = 0;
    if (Service != nullptr) {
        QueryServiceStatusEx(Service, SC_STATUS_PROCESS_INFO, (LPBYTE)&S, sizeof S, &Needed);
        CloseServiceHandle(Service);
    }
    if (Manager != nullptr)
        CloseServiceHandle(Manager);
    return S;
}

// Gone, or a zombie its new parent has not reaped yet.
inline bool SvcTest_Ended(DWORD Pid)
{
    std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
    std::string Line;
    if (!std::getline(In, Line))
        return true;
    size_t Close = Line.rfind(')');
    return Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] == 'Z';
}
