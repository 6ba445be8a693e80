// The review dialog's reload with the driver in plvmrxd knowing the maps:
// each server's prescribed rate reaches the driver as the map's interval
// (parameter 111), and its row shows it; an invalid rate reaches nothing.
#include "prefs/propsheet.h"
#include "prefs/tests/refreshpeers.h"

#include "support/driverclient.h"
#include "testing/hosttest.h"
#include "tests/driver/tests/userlogon.h"

#include <cstring>

namespace {
class RefreshReloadTest : public RefreshPeersOf<PlvHostTestOf<StoreFixture>> {
protected:
    void SetUp() override
    {
        RefreshPeersOf<PlvHostTestOf<StoreFixture>>::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        PrefsInstance = GetModuleHandleW(nullptr);
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
        ASSERT_NO_FATAL_FAILURE(PlvTest_LogonUser());
    }

    // The caller's map in the driver (ADDMAP) with the store's instance id
    // as its handle, as the console hands it over.
    static void AddDriverMap(const WCHAR* Name, ULONG Handle)
    {
        PlvServerMap Map{};
        DriverClient_CallerKey(&Map.SysuserId);
        Map.Handle = Handle;
        memcpy(Map.ServerName, Name, (wcslen(Name) + 1) * sizeof(WCHAR));
        memcpy(Map.UserName, u"alice", sizeof u"alice");
        ULONG Answer = 0;
        ASSERT_EQ(DriverClient_CallOnce(IOCTL_PLVMRX_ADDMAP, &Map, sizeof Map, &Answer, sizeof Answer, NULL), 0u);
    }
    // The interval the driver keeps for the caller's map (GETPARAM 111 with
    // the map's name); false when it keeps none.
    static bool DriverInterval(const WCHAR* Name, ULONG* Value)
    {
        std::vector<BYTE> Request(40 + (wcslen(Name) + 1) * sizeof(WCHAR), 0);
        auto* Head = (PlvDriverParam*)Request.data();
        DriverClient_CallerKey(&Head->SysuserId);
        Head->Number = 111;
        memcpy(Request.data() + 40, Name, (wcslen(Name) + 1) * sizeof(WCHAR));
        PlvDriverParam Answer{};
        if (DriverClient_CallOnce(IOCTL_PLVMRX_GETPARAM, Request.data(), (DWORD)Request.size(), &Answer, sizeof Answer,
                                  NULL) != 0)
            return false;
        *Value = Answer.Value;
        return true;
    }
};

TEST_F(RefreshReloadTest, TheDriverTakesEachValidRateAndTheRowShowsIt)
{
    const struct {
        const char* Rate;
        const WCHAR* Name;
        const WCHAR* Reloaded;
        bool Kept;
        ULONG Interval;
    } Cases[] = {{"-1", u"disabled", u"(Refresh Disabled)", true, 0xFFFF},
                 {"-5", u"invalid", u"(Invalid Rate)", false, 0},
                 {"0", u"none", u"(Not Specified)", true, 0},
                 {"60", u"minute", u"Every 60 seconds", true, 60},
                 {"70000", u"toolong", u"(Invalid Rate)", false, 0}};
    std::vector<Prescribing> Maps;
    for (const auto& C : Cases)
        Maps.push_back({C.Rate, C.Name});
    ASSERT_NO_FATAL_FAILURE(LogOnPrescribingServers(Maps));
    ULONG Handle = FirstInstanceId;
    for (const auto& C : Cases)
        ASSERT_NO_FATAL_FAILURE(AddDriverMap(C.Name, Handle++));

    Rows Shown, Reloaded;
    ReviewRows(&Shown, &Reloaded);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Rate);
        EXPECT_EQ(RateOf(Shown, C.Name), u"(Not Specified)");
        EXPECT_EQ(RateOf(Reloaded, C.Name), C.Reloaded);
        ULONG Interval = 0xDEAD;
        EXPECT_EQ(DriverInterval(C.Name, &Interval), C.Kept);
        if (C.Kept) {
            EXPECT_EQ(Interval, C.Interval);
        }
    }
}
}
