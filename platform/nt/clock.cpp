// The adjustable clocks. System time is real time plus an offset that tests
// set to any date. Interrupt time, the tick count and the performance counter
// are the real monotonic clock plus an offset that only grows: whatever date
// a test sets, they never go back, and they jump only when a test advances
// the clock.
#include "ntdispatch.h"
#include "ntke.h"
#include "nttest.h"

#include <time.h>

namespace {
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr LONGLONG EpochDelta = 116444736000000000LL;
constexpr ULONG TimeIncrement = 156250;    // 15.625 ms per tick, as on Windows
LONGLONG SystemOffset;
LONGLONG MonotonicOffset;
constexpr int MaxListeners = 4;
NTTEST_CLOCK_LISTENER Listeners[MaxListeners];
int ListenerCount;

LONGLONG Read(clockid_t Clock)
{
    timespec Ts;
    clock_gettime(Clock, &Ts);
    return (LONGLONG)Ts.tv_sec * 10000000 + Ts.tv_nsec / 100;
}

LONGLONG RealSystemTime() { return Read(CLOCK_REALTIME) + EpochDelta; }
}

void NtTest_SetClockOffset(LONGLONG Offset100ns) { __atomic_store_n(&SystemOffset, Offset100ns, __ATOMIC_RELAXED); }

void NtTest_SetSystemTime(LONGLONG Time) { NtTest_SetClockOffset(Time - RealSystemTime()); }

void NtTest_AdvanceClock(LONGLONG Delta100ns)
{
    NT_ASSERT(Delta100ns >= 0);
    __atomic_add_fetch(&MonotonicOffset, Delta100ns, __ATOMIC_RELAXED);
    __atomic_add_fetch(&SystemOffset, Delta100ns, __ATOMIC_RELAXED);
    Dispatcher_ClockAdvanced();
    int Count = __atomic_load_n(&ListenerCount, __ATOMIC_ACQUIRE);
    for (int i = 0; i < Count; i++)
        Listeners[i]();
}

void NtTest_RegisterClockListener(NTTEST_CLOCK_LISTENER Listener)
{
    int Slot = __atomic_fetch_add(&ListenerCount, 0, __ATOMIC_RELAXED);
    NT_ASSERT(Slot < MaxListeners);
    if (Slot >= MaxListeners)
        return;
    Listeners[Slot] = Listener;
    __atomic_store_n(&ListenerCount, Slot + 1, __ATOMIC_RELEASE);
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime)
{
    CurrentTime->QuadPart = RealSystemTime() + __atomic_load_n(&SystemOffset, __ATOMIC_RELAXED);
}

ULONGLONG KeQueryInterruptTime()
{
    return (ULONGLONG)(Read(CLOCK_MONOTONIC) + __atomic_load_n(&MonotonicOffset, __ATOMIC_RELAXED));
}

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
