// The adjustable clock: real time plus an offset that tests set.
#include "ntke.h"
#include "nttest.h"

#include <time.h>

namespace {
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG EpochDelta = 116444736000000000LL;
constexpr ULONG TimeIncrement = 156250;    // 15.625 ms per tick, as on Windows
LONGLONG ClockOffset;

LONGLONG Now(clockid_t Clock)
{
    timespec Ts;
    clock_gettime(Clock, &Ts);
    return (LONGLONG)Ts.tv_sec * 10000000 + Ts.tv_nsec / 100 + __atomic_load_n(&ClockOffset, __ATOMIC_RELAXED);
}
}

void NtTest_SetClockOffset(LONGLONG Offset100ns) { __atomic_store_n(&ClockOffset, Offset100ns, __ATOMIC_RELAXED); }
void NtTest_AdvanceClock(LONGLONG Delta100ns) { __atomic_add_fetch(&ClockOffset, Delta100ns, __ATOMIC_RELAXED); }

void NtTest_SetSystemTime(LONGLONG Time)
{
    NtTest_SetClockOffset(0);
    NtTest_SetClockOffset(Time - (Now(CLOCK_REALTIME) + EpochDelta));
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) { CurrentTime->QuadPart = Now(CLOCK_REALTIME) + EpochDelta; }

ULONGLONG KeQueryInterruptTime() { return (ULONGLONG)Now(CLOCK_MONOTONIC); }

void KeQueryTickCount(PLARGE_INTEGER TickCount) { TickCount->QuadPart = (LONGLONG)KeQueryInterruptTime() / TimeIncrement; }

ULONG KeQueryTimeIncrement() { return TimeIncrement; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency)
{
    if (PerformanceFrequency != NULL)
        PerformanceFrequency->QuadPart = 10000000;
    LARGE_INTEGER Counter;
    Counter.QuadPart = (LONGLONG)KeQueryInterruptTime();
    return Counter;
}
