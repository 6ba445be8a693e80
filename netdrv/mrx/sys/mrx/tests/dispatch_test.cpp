// The mini-redirector dispatch table: the set-information slot of a
// handle's clean-up is filled and changes nothing.
#include "mrxentry.h"

#include <gtest/gtest.h>

TEST(MRxDispatch, SetFileInfoAtCleanupIsFilledAndNotImplemented)
{
    ASSERT_EQ(PlvInitMRxDispatch(), 0u);
    ASSERT_NE(PlvMRxDispatch.MRxSetFileInfoAtCleanup, nullptr);
    RX_CONTEXT Rx{};
    EXPECT_EQ(PlvMRxDispatch.MRxSetFileInfoAtCleanup(&Rx), STATUS_NOT_IMPLEMENTED);
}
