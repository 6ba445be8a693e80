// The gateway's test ground with the driver in plvmrxd behind it: the
// driver knows the user from his logon, as the console tells it.
#pragma once

#include "gateway/auth/drivercred.h"

#include "support/regkey.h"
#include "testing/hosttest.h"

template <class Ground> class GatewayHostTest : public PlvHostTestOf<Ground> {
protected:
    void SetUp() override
    {
        Ground::SetUp();
        if (this->HasFatalFailure())
            return;
        if (!this->CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(this->RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(this->StartHost(PLV_HOST));
        RegistryKey Info(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo");
        ASSERT_EQ(Info.Create(), ERROR_SUCCESS);
        Info.SetString(u"HOME", u"Domain");
        ASSERT_EQ(DriverCred_SendWindowsLogon(PlvCredEntry{}), S_OK);
    }
    // The server's address as the access data names it.
    std::u16string ServerAddress() const
    {
        std::string Address = "http://127.0.0.1:" + std::to_string(this->Server.Port()) + "/";
        return std::u16string(Address.begin(), Address.end());
    }
};
