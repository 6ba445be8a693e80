// Per-thread IRQL, fast mutexes and spin locks over pthreads.
#include "ntke.h"
#include "nttest.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
thread_local KIRQL CurrentIrql = PASSIVE_LEVEL;

// The fast mutexes the calling thread holds: re-entry and a release by a
// thread that does not hold one are told from these, since another thread
// may change a mutex's owner at any moment.
constexpr ULONG MaxHeldFastMutexes = 16;
thread_local PFAST_MUTEX HeldFastMutexes[MaxHeldFastMutexes];
thread_local ULONG HeldCount;

bool Holds(PFAST_MUTEX FastMutex)
{
    for (ULONG i = 0; i < HeldCount; i++)
        if (HeldFastMutexes[i] == FastMutex)
            return true;
    return false;
}

void NoteHeld(PFAST_MUTEX FastMutex)
{
    NT_ASSERT(HeldCount < MaxHeldFastMutexes);
    HeldFastMutexes[HeldCount++] = FastMutex;
}

void NoteReleased(PFAST_MUTEX FastMutex)
{
    ULONG i = 0;
    while (i < HeldCount && HeldFastMutexes[i] != FastMutex)
        i++;
    NT_ASSERT(i < HeldCount);
    HeldFastMutexes[i] = HeldFastMutexes[--HeldCount];
}

// Asked of the kernel once per thread: a lock is taken for every item of a
// long listing. A forked child's thread is a new thread with the parent's
// thread-local copy, so it asks again.
thread_local LONG CachedThreadId;

LONG OsThreadId()
{
    if (CachedThreadId == 0)
        CachedThreadId = (LONG)syscall(SYS_gettid);
    return CachedThreadId;
}

struct ForgetThreadIdInChild {
    ForgetThreadIdInChild() { pthread_atfork(nullptr, nullptr, [] { CachedThreadId = 0; }); }
} ForgetThreadIdInChildAtLoad;

// A test that ends above PASSIVE_LEVEL does not start the next one there.
void ResetIrql() { CurrentIrql = PASSIVE_LEVEL; }

struct RegisterReset {
    RegisterReset() { NtTest_RegisterReset(ResetIrql); }
} RegisterResetAtLoad;

pthread_mutex_t* MutexOf(PFAST_MUTEX FastMutex)
{
    static_assert(sizeof(pthread_mutex_t) <= sizeof(FastMutex->Opaque));
    return reinterpret_cast<pthread_mutex_t*>(FastMutex->Opaque);
}
}

void NtPlatform_AssertFailed(const char* Expression, const char* File, int Line)
{
    fprintf(stderr, "assertion failed: %s at %s:%d\n", Expression, File, Line);
    abort();
}

KIRQL KeGetCurrentIrql() { return CurrentIrql; }

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    NT_ASSERT(NewIrql >= CurrentIrql);
    *OldIrql = CurrentIrql;
    CurrentIrql = NewIrql;
}

void KeLowerIrql(KIRQL NewIrql)
{
    NT_ASSERT(NewIrql <= CurrentIrql);
    CurrentIrql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL Old;
    KeRaiseIrql(DISPATCH_LEVEL, &Old);
    return Old;
}

void ExInitializeFastMutex(PFAST_MUTEX FastMutex)
{
    new (MutexOf(FastMutex)) pthread_mutex_t(PTHREAD_MUTEX_INITIALIZER);
    FastMutex->Owner = 0;
    FastMutex->OldIrql = PASSIVE_LEVEL;
}

void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex)
{
    NT_ASSERT(!Holds(FastMutex));
    pthread_mutex_lock(MutexOf(FastMutex));
    FastMutex->Owner = OsThreadId();
    NoteHeld(FastMutex);
}

void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex)
{
    NoteReleased(FastMutex);
    FastMutex->Owner = 0;
    pthread_mutex_unlock(MutexOf(FastMutex));
}

void ExAcquireFastMutex(PFAST_MUTEX FastMutex)
{
    NT_ASSERT(CurrentIrql <= APC_LEVEL);
    ExAcquireFastMutexUnsafe(FastMutex);
    KIRQL Old;
    KeRaiseIrql(APC_LEVEL, &Old);
    FastMutex->OldIrql = Old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex)
{
    NT_ASSERT(CurrentIrql <= APC_LEVEL);
    NT_ASSERT(!Holds(FastMutex));
    if (pthread_mutex_trylock(MutexOf(FastMutex)) != 0)
        return FALSE;
    FastMutex->Owner = OsThreadId();
    NoteHeld(FastMutex);
    KIRQL Old;
    KeRaiseIrql(APC_LEVEL, &Old);
    FastMutex->OldIrql = Old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX FastMutex)
{
    KIRQL Old = FastMutex->OldIrql;
    ExReleaseFastMutexUnsafe(FastMutex);
    KeLowerIrql(Old);
}

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    ULONG_PTR Self = (ULONG_PTR)OsThreadId();
    NT_ASSERT(__atomic_load_n(SpinLock, __ATOMIC_RELAXED) != Self);
    ULONG_PTR Expected = 0;
    while (!__atomic_compare_exchange_n(SpinLock, &Expected, Self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        Expected = 0;
        sched_yield();
    }
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    NT_ASSERT(__atomic_load_n(SpinLock, __ATOMIC_RELAXED) == (ULONG_PTR)OsThreadId());
    __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE);
    KeLowerIrql(NewIrql);
}
