// The crypt object in a test's root with the driver behind it in plvmrxd:
// the fixture registers CipherKit, starts the host, names the user's
// domain HOME and makes the object; Logon tells the driver the user's logon.
#pragma once

#include "cipherkit.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

inline const CLSID ClsidCipherKit = {0xA0493514, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};

class CipherKitHostTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << "CI runs as root with /dev/fuse";
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        }
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "CipherKit.dll"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        RegistryKey Service(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\PLVMRX");
        ASSERT_EQ(Service.Create(), ERROR_SUCCESS);
        std::string Driver = PLV_DRIVER;
        Service.SetString(std::u16string(Driver.begin(), Driver.end()).c_str(), u"ImagePath");
        Service.Close();
        ASSERT_TRUE(m_host.Start({PLV_HOST, "--root", Root(), "--foreground"}));
        std::string Socket = Root() + "/plvmrxd.sock";
        for (int I = 0; I < 200 && access(Socket.c_str(), F_OK) != 0; I++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(access(Socket.c_str(), F_OK), 0) << "the host did not start serving";
        // The identity the object sends: the user's own name and domain HOME.
        RegistryKey Info(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo");
        ASSERT_EQ(Info.Create(), ERROR_SUCCESS);
        Info.SetString(u"HOME", u"Domain");
        ASSERT_EQ(CoCreateInstance(ClsidCipherKit, NULL, CLSCTX_INPROC_SERVER, IID_ILvCryptHelper, (void**)&m_crypt),
                  S_OK);
    }
    void TearDown() override
    {
        if (m_crypt != NULL)
            m_crypt->Release();
        CoFreeUnusedLibraries();
        m_host.Stop();
        PlvTest_UnmountBelow(Root() + "/mount");
        PlvRootTest::TearDown();
    }

    // The console's logon of this process's user, which tells the driver his
    // logon domain, name and password.
    void Logon(const std::u16string& User, const std::u16string& Password)
    {
        PlvLogonUser Record = {};
        memcpy(Record.Domain, u"HOME", 8);
        memcpy(Record.UserName, User.data(), User.size() * 2);
        memcpy(Record.Password, Password.data(), Password.size() * 2);
        ULONGLONG LogonId = 1ULL << 32 | getuid();
        Record.LogonId.LowPart = (ULONG)LogonId;
        Record.LogonId.HighPart = (LONG)(LogonId >> 32);
        HANDLE Device = CreateFileW(u"\\\\.\\PLVMRXDN", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(Device, INVALID_HANDLE_VALUE);
        DWORD Bytes = 0;
        EXPECT_TRUE(DeviceIoControl(Device, IOCTL_PLVMRX_MSLOGIN, &Record, sizeof Record, NULL, 0, &Bytes, NULL));
        CloseHandle(Device);
    }

    std::u16string Me() const
    {
        WCHAR Name[129] = {};
        DWORD Size = 129;
        GetUserNameW(Name, &Size);
        return Name;
    }

    ILvCryptHelper* m_crypt = NULL;
    PlvPeerProcess m_host;
};
