// The ground of the console's tests against the real driver: plvmrxd
// started, the test (root) logged on to the driver as HOME\root. Skipped
// without root (a failure under CI).
#pragma once

#include "tests/reflector/tests/reflectorhost.h"

template <class Base = PlvRootTest> class PlvConsoleDriverTestOf : public PlvReflectorHostTestOf<Base> {
protected:
    void SetUp() override
    {
        PlvReflectorHostTestOf<Base>::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        if (getuid() != 0) {
            if (PlvTest_InCi())
                ADD_FAILURE() << "CI runs as root";
            GTEST_SKIP() << "needs root";
        }
        ASSERT_NO_FATAL_FAILURE(this->StartHost(PLV_HOST));
        passwd Self = *getpwuid(0);
        ASSERT_NO_FATAL_FAILURE(this->LogOn(&Self));
    }
};
using PlvConsoleDriverTest = PlvConsoleDriverTestOf<>;
