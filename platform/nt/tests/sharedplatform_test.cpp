// A module that links the platform, as the driver module does, shares the
// host's clock, pool hook, IRQL and handle table.
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include "testmodule.h"

#include <dlfcn.h>

namespace {

// One second in the 100-nanosecond units of NT time.
constexpr LONGLONG Second = 10000000;
const NT_OBJECT_TYPE PlainType = {"Plain", NULL};

class SharedPlatformTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // RTLD_LOCAL keeps the module's symbols out of the global scope, so its entry points are
        // found through dlsym on this handle. RTLD_NOW makes an unresolved function fail here and
        // not at a later call.
        m_module = dlopen(PLV_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        Look = (TESTMODULE_LOOK)dlsym(m_module, "TestModule_Look");
        Close = (TESTMODULE_CLOSE)dlsym(m_module, "TestModule_Close");
        ASSERT_NE(Look, nullptr);
        ASSERT_NE(Close, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may still be
        // null.
        if (m_module != nullptr)
            dlclose(m_module);
        PlvRootTest::TearDown();
    }

    TESTMODULE_LOOK Look = nullptr;
    TESTMODULE_CLOSE Close = nullptr;

private:
    void* m_module = nullptr;
};

}    // namespace

TEST_F(SharedPlatformTest, ModuleReadsTheHostsClockAndPoolHook)
{
    // 2001-01-01 00:00:00 UTC, far from the real date.
    const LONGLONG Then = 126227808000000000LL;
    NtTest_SetSystemTime(Then);
    // The failure is armed in the host and used up by the single allocation in Look, so the
    // pending count falls from 1 to 0 and the second Look gets its block.
    NtTest_FailAllocations(1);
    TestModuleView View = {};
    Look(&View);
    EXPECT_GE(View.SystemTime, Then);
    EXPECT_LT(View.SystemTime - Then, 5 * Second);
    EXPECT_TRUE(View.AllocationFailed);
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 0u);

    ULONGLONG Before = KeQueryInterruptTime();
    NtTest_AdvanceClock(3600 * Second);
    Look(&View);
    EXPECT_GE(View.InterruptTime - Before, (ULONGLONG)(3600 * Second));
    EXPECT_GE(View.SystemTime - Then, 3600 * Second);
    EXPECT_FALSE(View.AllocationFailed);
}

TEST_F(SharedPlatformTest, ModuleSharesIrqlAndHandleTable)
{
    KIRQL Old;
    KeRaiseIrql(APC_LEVEL, &Old);
    TestModuleView View = {};
    Look(&View);
    // View already holds the level sampled inside the module, so the level is lowered before
    // anything is checked.
    KeLowerIrql(Old);
    EXPECT_EQ(View.Irql, APC_LEVEL);

    PVOID Object = NtObject_Create(&PlainType, sizeof(ULONG));
    ASSERT_NE(Object, nullptr);
    HANDLE Handle = NULL;
    ASSERT_EQ(NtHandle_Insert(Object, &Handle), STATUS_SUCCESS);
    EXPECT_EQ(Close(Handle), STATUS_SUCCESS);
    EXPECT_EQ(NtHandle_OpenCount(), 0u);
    EXPECT_EQ(ZwClose(Handle), STATUS_INVALID_HANDLE);
}
