// Timers count on the interrupt clock: a test's clock advance makes them
// due at once, real time does too, and a cancelled timer stays quiet.
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <chrono>
#include <thread>

class TimerTest : public PlvRootTest {};

TEST_F(TimerTest, DueOnTheInterruptClock)
{
    KTIMER Timer;
    KeInitializeTimer(&Timer);
    KEVENT Never;
    KeInitializeEvent(&Never, NotificationEvent, FALSE);
    PVOID Objects[2] = {&Never, &Timer};
    LARGE_INTEGER Hour, Short, Poll;
    Hour.QuadPart = -36000000000LL;
    Short.QuadPart = -200000;  // 20 ms
    Poll.QuadPart = 0;

    EXPECT_FALSE(KeSetTimer(&Timer, Hour, NULL));
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&Timer, Executive, KernelMode, FALSE, &Poll));
    std::thread Mover([&Timer] {
        EXPECT_TRUE(NtTest_WaitForWaiters(&Timer, 1, 10000));
        NtTest_AdvanceClock(36000000000LL);
    });
    EXPECT_EQ(STATUS_WAIT_1, KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL));
    Mover.join();
    // A notification timer stays signalled until it is set again.
    EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(&Timer, Executive, KernelMode, FALSE, &Poll));

    EXPECT_FALSE(KeSetTimer(&Timer, Short, NULL));
    EXPECT_EQ(STATUS_WAIT_1, KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL));

    EXPECT_FALSE(KeSetTimer(&Timer, Hour, NULL));
    EXPECT_TRUE(KeCancelTimer(&Timer));
    NtTest_AdvanceClock(72000000000LL);
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&Timer, Executive, KernelMode, FALSE, &Poll));
    EXPECT_FALSE(KeCancelTimer(&Timer));
}
