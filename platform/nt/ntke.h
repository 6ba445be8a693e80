// Kernel executive stand-in: pool, IRQL, fast mutexes, spin locks,
// interlocked operations, the system clock and assertions.
#pragma once

#include "ntdef.h"
#include "ntstatus.h"

// ---- Assertions (always checked: the stand-in exists to find faults) ----
[[noreturn]] void NtPlatform_AssertFailed(const char* Expression, const char* File, int Line);
#define NT_ASSERT(e) ((e) ? (void)0 : NtPlatform_AssertFailed(#e, __FILE__, __LINE__))
#define ASSERT(e) NT_ASSERT(e)

// ---- Pool ----
typedef enum _POOL_TYPE : int {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
} POOL_TYPE;

// Every block is zero-filled. Fails (NULL) when the calling thread's
// failure hook says so, as it would when the pool is exhausted.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// The same without the fill, for a block its caller overwrites at once.
PVOID ExAllocatePoolUninitialized(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
void ExFreePoolWithTag(PVOID P, ULONG Tag);
void ExFreePool(PVOID P);

// ---- IRQL ----
typedef UCHAR KIRQL, *PKIRQL;
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();
#define PAGED_CODE() NT_ASSERT(KeGetCurrentIrql() <= APC_LEVEL)

// ---- Fast mutex: raises to APC_LEVEL while held, never re-entered ----
typedef struct _FAST_MUTEX {
    alignas(8) UCHAR Opaque[48];
    LONG Owner;    // thread id of the holder, 0 when free; only under the lock
    KIRQL OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;

void ExInitializeFastMutex(PFAST_MUTEX FastMutex);
void ExAcquireFastMutex(PFAST_MUTEX FastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);
void ExReleaseFastMutex(PFAST_MUTEX FastMutex);
void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex);
void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex);

// ---- Spin lock: raises to DISPATCH_LEVEL while held ----
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;
void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);

#include "interlocked.h"

// ---- Clock ----
// System time: 100-ns units since 1601-01-01 UTC, real time plus the test offset.
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Interrupt time, ticks and the performance counter (10 MHz) follow the
// monotonic clock since the machine started: they never go back and move
// ahead of it only when a test advances the clock (nt/nttest.h).
void KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);

// ---- Threads and processes (identity of the calling thread) ----
HANDLE PsGetCurrentProcessId();
HANDLE PsGetCurrentThreadId();
