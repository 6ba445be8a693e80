/*
 * Checks the basic kernel services: pool allocation, locks and interrupt level, interlocked
 * operations, clocks, linked lists and current ids. Test hooks make allocations fail, shift the
 * clock or replace the ids, and the tests then look at what the kernel calls report. Misuse that
 * must stop the process is tried in death tests, which run in a child process. Clock checks allow
 * up to five seconds of slack, since real time goes on passing during a test.
 */
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

class KeTest : public PlvRootTest {};

TEST_F(KeTest, PoolBlocksAreZeroedAndFailureHookCountsThisThreadOnly)
{
    auto* p = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, 64, 0x734d7650));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(p[i], 0) << i;
    ExFreePoolWithTag(p, 0);

    // The two failures are armed for this thread. The helper thread's allocation succeeds and uses
    // none of them up, so the next two here fail and the third works.
    NtTest_FailAllocations(2);
    std::thread([] {
        PVOID q = ExAllocatePoolWithTag(PagedPool, 8, 0x734d7650);
        EXPECT_NE(q, nullptr);
        ExFreePool(q);
    }).join();
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 8, 0x734d7650), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, 0x704e7650), nullptr);
    PVOID r = ExAllocatePoolWithTag(PagedPool, 8, 0x734d7650);
    EXPECT_NE(r, nullptr);
    ExFreePool(r);
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 0u);
}

TEST_F(KeTest, FastMutexRaisesToApcLevelAndRestores)
{
    FAST_MUTEX m;
    ExInitializeFastMutex(&m);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    ExAcquireFastMutex(&m);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    // The attempt is made from another thread because the holder's own second attempt would assert
    // instead of returning FALSE.
    std::thread([&] { EXPECT_FALSE(ExTryToAcquireFastMutex(&m)); }).join();
    ExReleaseFastMutex(&m);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    KSPIN_LOCK s;
    KeInitializeSpinLock(&s);
    KIRQL old;
    KeAcquireSpinLock(&s, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // Releasing restores the level saved at the acquire, so old must be handed back unchanged.
    KeReleaseSpinLock(&s, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(KeTest, FastMutexReentryAndForeignReleaseAssert)
{
    // Static, so that the lambda without captures in the last case can reach it. Each death test
    // runs in its own child, so the mutex here stays free between them.
    static FAST_MUTEX m;
    ExInitializeFastMutex(&m);
    EXPECT_DEATH(
        {
            ExAcquireFastMutex(&m);
            ExAcquireFastMutex(&m);
        },
        "assertion failed");
    // Trying is no way around the rule: the holder's attempt asserts as well.
    EXPECT_DEATH(
        {
            ExAcquireFastMutex(&m);
            ExTryToAcquireFastMutex(&m);
        },
        "assertion failed");
    // Held by another thread, released here.
    EXPECT_DEATH(
        {
            std::thread([] { ExAcquireFastMutexUnsafe(&m); }).join();
            ExReleaseFastMutexUnsafe(&m);
        },
        "assertion failed");
}

TEST_F(KeTest, MutexCountsUnderContention)
{
    FAST_MUTEX m;
    ExInitializeFastMutex(&m);
    LONG plain = 0;
    LONG atomic = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; i++) {
            ExAcquireFastMutex(&m);
            // A plain increment loses counts when two threads overlap, so the total of 20000 holds
            // only if the mutex keeps them apart.
            plain++;
            ExReleaseFastMutex(&m);
            InterlockedIncrement(&atomic);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(plain, 20000);
    EXPECT_EQ(atomic, 20000);
    // The arguments are the new value, then the expected one. The old value is returned in either
    // case: 20000 when the exchange took place, and 5 below when it did not.
    EXPECT_EQ(InterlockedCompareExchange(&atomic, 5, 20000), 20000);
    EXPECT_EQ(atomic, 5);
    EXPECT_EQ(InterlockedCompareExchange(&atomic, 7, 1), 5);
    EXPECT_EQ(atomic, 5);
}

// The holder's id is kept per thread; a forked child is a thread of its own.
TEST_F(KeTest, FastMutexOwnerIsTheHoldingThread)
{
    FAST_MUTEX m;
    ExInitializeFastMutex(&m);
    // Goes through two rounds, so an id remembered from the first acquire is checked too. The
    // owner is read while the mutex is held, and must be 0 after the release.
    auto OwnedBySelf = [&m] {
        bool Own = true;
        for (int Round = 0; Round < 2; Round++) {
            ExAcquireFastMutex(&m);
            Own = Own && m.Owner == (LONG)syscall(SYS_gettid);
            ExReleaseFastMutex(&m);
        }
        return Own && m.Owner == 0;
    };
    EXPECT_TRUE(OwnedBySelf());
    bool InThread = false;
    std::thread([&] { InThread = OwnedBySelf(); }).join();
    EXPECT_TRUE(InThread);
    // The child gets a thread id of its own, so an id remembered by the parent and copied with its
    // memory would be wrong there.
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0)
        _exit(OwnedBySelf() ? 0 : 1);
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

TEST_F(KeTest, ClockCanBeSetAndAdvanced)
{
    // 2020-01-01 00:00:00 UTC
    const LONGLONG t = 132223104000000000LL;
    NtTest_SetSystemTime(t);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    EXPECT_GE(now.QuadPart, t);
    EXPECT_LT(now.QuadPart - t, 10000000LL * 5);
    NtTest_AdvanceClock(11 * 10000000LL);
    LARGE_INTEGER later;
    KeQuerySystemTime(&later);
    EXPECT_GE(later.QuadPart - now.QuadPart, 11 * 10000000LL);

    // The tick count must follow an advance as well. Ticks times the increment gives 100 ns units,
    // the unit NtTest_AdvanceClock takes.
    LARGE_INTEGER t1, t2;
    KeQueryTickCount(&t1);
    NtTest_AdvanceClock(10 * 10000000LL);
    KeQueryTickCount(&t2);
    EXPECT_GE((t2.QuadPart - t1.QuadPart) * KeQueryTimeIncrement(), 10 * 10000000ULL);
}

namespace {

// Readings of the three clocks that must not move when the date is set.
struct MonotonicClocks {
    ULONGLONG Interrupt;
    LONGLONG Ticks;
    LONGLONG Counter;
};

MonotonicClocks ReadMonotonic()
{
    MonotonicClocks Now;
    Now.Interrupt = KeQueryInterruptTime();
    LARGE_INTEGER Ticks;
    KeQueryTickCount(&Ticks);
    Now.Ticks = Ticks.QuadPart;
    Now.Counter = KeQueryPerformanceCounter(NULL).QuadPart;
    return Now;
}

}    // namespace

TEST_F(KeTest, SettingTheDateMovesOnlySystemTime)
{
    // System time counts in units of 100 ns, ten million to the second.
    constexpr LONGLONG Second = 10000000;
    // 1990-01-01, 2100-01-01, and twenty years back from now by offset.
    const LONGLONG Past = 141734880000000000LL;
    const LONGLONG Future = 157469184000000000LL;
    struct Case {
        const char* What;
        LONGLONG Time;    // 0: an offset instead
        LONGLONG Offset;
    } Cases[] = {
        {"past date", Past, 0},
        {"future date", Future, 0},
        {"negative offset", 0, -20 * 365 * 86400 * Second},
    };
    for (const Case& c : Cases) {
        LARGE_INTEGER Real;
        KeQuerySystemTime(&Real);
        // Taken before the date changes, so that a jump in either direction shows up in the
        // comparison with After.
        MonotonicClocks Before = ReadMonotonic();
        if (c.Time != 0)
            NtTest_SetSystemTime(c.Time);
        else
            NtTest_SetClockOffset(c.Offset);
        LARGE_INTEGER Now;
        KeQuerySystemTime(&Now);
        // For an offset the goal is counted from the real time read at the start of the round,
        // which is why each round ends by setting the offset back to 0.
        LONGLONG Expected = c.Time != 0 ? c.Time : Real.QuadPart + c.Offset;
        EXPECT_GE(Now.QuadPart, Expected) << c.What;
        EXPECT_LT(Now.QuadPart - Expected, 5 * Second) << c.What;

        MonotonicClocks After = ReadMonotonic();
        EXPECT_GE(After.Interrupt, Before.Interrupt) << c.What;
        EXPECT_LT(After.Interrupt - Before.Interrupt, (ULONGLONG)(5 * Second)) << c.What;
        // The interrupt time is unsigned, so a clock that fell below zero would show up as a value
        // with its top bit set.
        EXPECT_LT(After.Interrupt, 1ULL << 63) << c.What;
        EXPECT_GE(After.Ticks, Before.Ticks) << c.What;
        EXPECT_GE(After.Counter, Before.Counter) << c.What;
        EXPECT_GE(After.Counter, 0) << c.What;
        NtTest_SetClockOffset(0);
    }

    // Advancing moves them all forward together.
    NtTest_SetSystemTime(Past);
    LARGE_INTEGER Then, Now;
    KeQuerySystemTime(&Then);
    MonotonicClocks Before = ReadMonotonic();
    NtTest_AdvanceClock(3600 * Second);
    KeQuerySystemTime(&Now);
    MonotonicClocks After = ReadMonotonic();
    EXPECT_GE(Now.QuadPart - Then.QuadPart, 3600 * Second);
    EXPECT_GE(After.Interrupt - Before.Interrupt, (ULONGLONG)(3600 * Second));
    // Ticks are whole steps, so the difference may fall short of the hour by up to one increment.
    EXPECT_GE((After.Ticks - Before.Ticks) * (LONGLONG)KeQueryTimeIncrement(), 3600 * Second - (LONGLONG)KeQueryTimeIncrement());
    LARGE_INTEGER Frequency;
    KeQueryPerformanceCounter(&Frequency);
    // Frequency is in counts per second, so an hour is 3600 times that.
    EXPECT_GE(After.Counter - Before.Counter, 3600 * Frequency.QuadPart);

    // A reset brings the system time back and leaves the monotonic clocks where they are.
    NtTest_ResetPlatform();
    KeQuerySystemTime(&Now);
    // The host's clock in microseconds since 1970, turned into 100 ns units and moved to the 1601
    // starting point of system time.
    LONGLONG Real = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count() * 10 + 116444736000000000LL;
    EXPECT_LT(std::llabs(Now.QuadPart - Real), 5 * Second);
    EXPECT_GE(KeQueryInterruptTime(), After.Interrupt);

    // Time can be advanced but not taken back: a negative amount asserts.
    EXPECT_DEATH(NtTest_AdvanceClock(-1), "assertion failed");
}

TEST_F(KeTest, ListRoutinesKeepOrder)
{
    LIST_ENTRY head, a, b, c;
    InitializeListHead(&head);
    EXPECT_TRUE(IsListEmpty(&head));
    InsertTailList(&head, &b);
    InsertTailList(&head, &c);
    // Two tail inserts give b, c, and the head insert puts a before them.
    InsertHeadList(&head, &a);
    EXPECT_EQ(head.Flink, &a);
    EXPECT_EQ(a.Flink, &b);
    EXPECT_EQ(b.Flink, &c);
    EXPECT_EQ(head.Blink, &c);
    EXPECT_EQ(RemoveHeadList(&head), &a);
    EXPECT_EQ(RemoveTailList(&head), &c);
    // b is the last entry left, and RemoveEntryList returns TRUE when the list has become empty.
    EXPECT_TRUE(RemoveEntryList(&b));
    EXPECT_TRUE(IsListEmpty(&head));
}

TEST_F(KeTest, IdsDefaultToSystemProcess)
{
    EXPECT_EQ((ULONG_PTR)PsGetCurrentProcessId(), 4u);
    NtTest_SetCurrentIds(1234, 99);
    EXPECT_EQ((ULONG_PTR)PsGetCurrentProcessId(), 1234u);
    EXPECT_EQ((ULONG_PTR)PsGetCurrentThreadId(), 99u);
}
