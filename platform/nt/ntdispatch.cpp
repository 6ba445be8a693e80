// Dispatcher objects and waits. One dispatcher lock guards every signal
// state and wait list, as in the kernel; each waiting thread sleeps on its
// own condition variable until a signal satisfies it or its time runs out.
// A thread that the wait source gives descriptors to watch sleeps in poll
// instead, woken by its own eventfd.
#include "ntdispatch.h"
#include "nttest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Guards signal states, wait lists, timer fields, TimerWaiters and the result fields of each
// Waiter. SatisfyWaiters and its helpers expect it held, and the mutex is not recursive, so they
// must not call a public routine that takes it.
std::mutex DispatcherLock;
// Stored with release and loaded with acquire, so a wait that sees the pointer also sees the
// filled-in table behind it.
std::atomic<const DISPATCHER_WAIT_SOURCE*> WaitSource;

struct Waiter;

// Ties one waiter to one object. A wait on three objects has three blocks, each in a different
// object's list and all naming the same Waiter.
struct WaitBlock {
    LIST_ENTRY Link;    // in the object's WaitListHead
    Waiter* Owner;
    ULONG Index;
};

// One blocked wait. It lives on the stack of KeWaitForMultipleObjects, so its blocks and its
// TimerWaiters entry must be gone before that call returns.
struct Waiter {
    std::condition_variable Wake;
    pthread_t Thread;
    int WakeFd = -1;    // while it polls: written to wake it
    PVOID* Objects;
    ULONG Count;
    WAIT_TYPE Type;
    // Set under the lock by whoever satisfies the wait, after the objects were consumed on its
    // behalf. The woken thread must therefore accept the result and not test the objects again.
    bool Satisfied = false;
    ULONG Index = 0;
};

// The eventfd that wakes the calling thread's polling waits; -1 when none can be had.
class ThreadWakeFd {
public:
    ~ThreadWakeFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int Get()
    {
        // Created on first use and kept until the thread ends, so later waits reuse it. After a
        // failure the next call tries again.
        if (m_fd < 0)
            m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return m_fd;
    }

private:
    int m_fd = -1;
};
thread_local ThreadWakeFd WakeFdOfThread;

void WakeWaiter(Waiter* W)
{
    // The lock holder sees which way the waiter sleeps: WakeFd is -1 while it uses the condition
    // variable. The eventfd remembers a write made before poll starts, so that wake is not lost.
    if (W->WakeFd < 0) {
        W->Wake.notify_one();
    } else if (!pthread_equal(W->Thread, pthread_self())) {
        // A waiter that signals its own wait is not asleep.
        uint64_t One = 1;
        ssize_t Written = write(W->WakeFd, &One, sizeof One);
        (void)Written;
    }
}

// Valid only for objects whose DISPATCHER_HEADER is their first member.
DISPATCHER_HEADER* HeaderOf(PVOID Object) { return (DISPATCHER_HEADER*)Object; }

bool IsSignalled(PVOID Object) { return HeaderOf(Object)->SignalState > 0; }

// A synchronization event releases one waiter and resets itself.
void Consume(PVOID Object)
{
    // Other types, timers included, keep their signal and go on releasing waiters until they are
    // reset or set again.
    if (HeaderOf(Object)->Type == DispatcherSynchronizationEvent)
        HeaderOf(Object)->SignalState = 0;
}

void EnsureWaitList(DISPATCHER_HEADER* Header)
{
    // Lets a header that is still zero-filled be used; an initialized list has no NULL link, even
    // when empty.
    if (Header->WaitListHead.Flink == NULL)
        InitializeListHead(&Header->WaitListHead);
}

// Called with the dispatcher lock held after Object became signalled.
void SatisfyWaiters(PVOID Object)
{
    DISPATCHER_HEADER* Header = HeaderOf(Object);
    EnsureWaitList(Header);
    // Walks in arrival order and stops once the signal is used up: a synchronization event with
    // three waiters releases the first eligible one. Entries stay linked, since each waiter
    // unlinks its own blocks, so following Flink remains valid.
    for (PLIST_ENTRY Entry = Header->WaitListHead.Flink; Entry != &Header->WaitListHead && IsSignalled(Object);
         Entry = Entry->Flink) {
        Waiter* W = CONTAINING_RECORD(Entry, WaitBlock, Link)->Owner;
        // A satisfied waiter stays in the list until its thread runs. Skipping it keeps a second
        // signal from being spent on a wait that already has its result.
        if (W->Satisfied)
            continue;
        if (W->Type == WaitAny) {
            Consume(Object);
            W->Index = CONTAINING_RECORD(Entry, WaitBlock, Link)->Index;
        } else {
            bool All = true;
            for (ULONG i = 0; i < W->Count && All; i++)
                All = IsSignalled(W->Objects[i]);
            // A wait for all takes nothing until every object is signalled, so this signal stays
            // available to waiters further down the list.
            if (!All)
                continue;
            for (ULONG i = 0; i < W->Count; i++)
                Consume(W->Objects[i]);
        }
        W->Satisfied = true;
        WakeWaiter(W);
    }
}

// Checks, under the lock, whether the wait is satisfied now; consumes what it takes.
bool TrySatisfy(Waiter& W)
{
    if (W.Type == WaitAny) {
        // The lowest index wins when several objects are signalled, and only that one is consumed.
        for (ULONG i = 0; i < W.Count; i++)
            if (IsSignalled(W.Objects[i])) {
                Consume(W.Objects[i]);
                W.Index = i;
                return true;
            }
        return false;
    }
    // Checks all before consuming any; otherwise a failed attempt would swallow the signal of a
    // synchronization event.
    for (ULONG i = 0; i < W.Count; i++)
        if (!IsSignalled(W.Objects[i]))
            return false;
    for (ULONG i = 0; i < W.Count; i++)
        Consume(W.Objects[i]);
    return true;
}

using Clock = std::chrono::steady_clock;

// The blocked waits that include a timer, under the dispatcher lock.
std::vector<Waiter*> TimerWaiters;

bool IsTimer(PVOID Object) { return HeaderOf(Object)->Type == DispatcherTimer; }

// Signals the wait's timers that are due; dispatcher lock held.
void FireDueTimers(Waiter& W)
{
    ULONGLONG Now = KeQueryInterruptTime();
    for (ULONG i = 0; i < W.Count; i++) {
        if (!IsTimer(W.Objects[i]))
            continue;
        auto* Timer = static_cast<PKTIMER>(W.Objects[i]);
        // No background thread fires timers here; waits do it when they look. Clearing Set makes
        // each setting fire once, and SatisfyWaiters also releases other threads waiting on the
        // same timer.
        if (Timer->Set && Now >= Timer->DueTime) {
            Timer->Set = 0;
            Timer->Header.SignalState = 1;
            SatisfyWaiters(Timer);
        }
    }
}

// When the wait must look again: its deadline or the earliest due time of
// its timers on the steady clock; false when neither.
bool NextWake(const Waiter& W, bool HasDeadline, Clock::time_point Deadline, Clock::time_point* Wake)
{
    bool Has = HasDeadline;
    *Wake = Deadline;
    ULONGLONG Now = KeQueryInterruptTime();
    for (ULONG i = 0; i < W.Count; i++) {
        if (!IsTimer(W.Objects[i]) || !static_cast<PKTIMER>(W.Objects[i])->Set)
            continue;
        ULONGLONG Due = static_cast<PKTIMER>(W.Objects[i])->DueTime;
        // Due times count 100 ns units: 200,000 units ahead become 20,000,000 ns, or 20 ms. With a
        // deadline 50 ms away the wait looks again after 20 ms. An overdue timer gives the present
        // moment.
        Clock::time_point At = Clock::now() + std::chrono::nanoseconds(Due > Now ? (Due - Now) * 100 : 0);
        if (!Has || At < *Wake)
            *Wake = At;
        Has = true;
    }
    return Has;
}

// NULL: no deadline. Otherwise the monotonic deadline, *Poll when the time is already up.
bool DeadlineOf(PLARGE_INTEGER Timeout, Clock::time_point* Deadline, bool* Poll)
{
    *Poll = false;
    if (Timeout == NULL)
        return false;
    LONGLONG Wait100ns;
    // Negative is relative, positive an absolute system time. -10,000 means 10,000 units of 100
    // ns, which is 1 ms; an absolute time becomes the distance from now and is then measured on
    // the steady clock.
    if (Timeout->QuadPart < 0) {
        Wait100ns = -Timeout->QuadPart;
    } else {
        LARGE_INTEGER Now;
        KeQuerySystemTime(&Now);
        Wait100ns = Timeout->QuadPart - Now.QuadPart;
    }
    // Zero, or an absolute time already past, asks for a single look without sleeping.
    if (Wait100ns <= 0 || Timeout->QuadPart == 0)
        *Poll = true;
    *Deadline = Clock::now() + std::chrono::nanoseconds(Wait100ns > 0 ? Wait100ns * 100 : 0);
    return true;
}

// One round of a wait that watches the thread's descriptors and serves what
// they bring; false when the source has none for it, and the wait sleeps as
// any other. Called and left with the dispatcher lock held.
bool ServeRound(Waiter& W, std::unique_lock<std::mutex>& Lock, const DISPATCHER_WAIT_SOURCE* Source,
                bool HasDeadline, Clock::time_point Deadline)
{
    int Fd = WakeFdOfThread.Get();
    if (Fd < 0)
        return false;
    // Set before the lock is released, so a signal in the gap goes to the descriptor and not to a
    // condition variable on which nobody sleeps.
    W.WakeFd = Fd;
    Lock.unlock();
    // Slot 0 belongs to the wake descriptor; the source fills and later serves the slots after it.
    pollfd Fds[1 + DispatcherWatchRoom];
    ULONG Count = Source->Watch(Fds + 1, DispatcherWatchRoom);
    if (Count != 0) {
        Fds[0] = {Fd, POLLIN, 0};
        int Ms = -1;
        if (HasDeadline) {
            // Rounded up: 0.4 ms left gives 1, where rounding down would give 0 and make the loop
            // spin until the deadline. Without a deadline Ms stays -1, which poll takes as no
            // limit.
            auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
            Ms = Left > 0 ? (int)std::min<decltype(Left)>(Left, INT32_MAX) : 0;
        }
        // A failed poll, for example one interrupted by a signal, leaves no usable results. They
        // are cleared because Serve still runs after each Watch that named descriptors.
        if (poll(Fds, Count + 1, Ms) < 0)
            for (ULONG i = 0; i <= Count; i++)
                Fds[i].revents = 0;
        if (Fds[0].revents & POLLIN) {
            uint64_t Value;
            // Reading resets the counter; left alone, it would make each later poll return at
            // once.
            ssize_t Read = read(Fd, &Value, sizeof Value);
            (void)Read;
        }
        // Runs unlocked because serving may signal objects, and Dispatcher_Signal takes the
        // dispatcher lock.
        Source->Serve(Fds + 1, Count);
    }
    Lock.lock();
    // Changed with the lock held again, so later signals use the condition variable.
    W.WakeFd = -1;
    return Count != 0;
}

void AssertWaitIrql(PLARGE_INTEGER Timeout)
{
    // A zero timeout cannot block and is therefore allowed up to DISPATCH_LEVEL.
    if (Timeout != NULL && Timeout->QuadPart == 0)
        NT_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    else
        NT_ASSERT(KeGetCurrentIrql() <= APC_LEVEL);
}

}

void Dispatcher_Initialize(DISPATCHER_HEADER* Header, UCHAR Type, LONG SignalState)
{
    Header->Type = Type;
    Header->Signalling = 0;
    // The size is counted in LONGs, not bytes.
    Header->Size = sizeof(DISPATCHER_HEADER) / sizeof(LONG);
    Header->Reserved1 = 0;
    Header->SignalState = SignalState;
    InitializeListHead(&Header->WaitListHead);
}

LONG Dispatcher_Signal(DISPATCHER_HEADER* Header)
{
    // The state is raised and the waiters served under one lock hold. A synchronization event with
    // a waiter is thus back at 0 on return, and without one it stays at 1 for the next wait.
    std::lock_guard<std::mutex> Guard(DispatcherLock);
    LONG Previous = Header->SignalState;
    Header->SignalState = 1;
    SatisfyWaiters(Header);
    return Previous;
}

void Dispatcher_ClockAdvanced()
{
    std::lock_guard<std::mutex> Guard(DispatcherLock);
    // Only wakes them; each thread then runs FireDueTimers itself and goes back to sleep if
    // nothing is due.
    for (Waiter* W : TimerWaiters)
        WakeWaiter(W);
}

void KeInitializeTimer(PKTIMER Timer)
{
    Dispatcher_Initialize(&Timer->Header, DispatcherTimer, 0);
    Timer->DueTime = 0;
    Timer->Set = 0;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PVOID Dpc)
{
    // Deferred procedure calls are not supported, so only waits learn that the timer expired.
    NT_ASSERT(Dpc == NULL);
    LONGLONG Delay = DueTime.QuadPart;
    if (Delay >= 0) {
        LARGE_INTEGER Now;
        KeQuerySystemTime(&Now);
        // Turns an absolute time into the negative relative form: 500 units ahead gives -500,
        // stored as Now + 500. A time already past gives zero or more and is stored as Now, due at
        // the next look.
        Delay = Now.QuadPart - Delay;
    }
    ULONGLONG Now = KeQueryInterruptTime();
    std::lock_guard<std::mutex> Guard(DispatcherLock);
    BOOLEAN Was = Timer->Set != 0;
    // Setting a timer again withdraws an earlier expiry, so new waits block until the new due
    // time.
    Timer->Header.SignalState = 0;
    Timer->DueTime = Delay < 0 ? Now + (ULONGLONG)-Delay : Now;
    Timer->Set = 1;
    // Its waiters look at the new due time.
    EnsureWaitList(&Timer->Header);
    for (PLIST_ENTRY Entry = Timer->Header.WaitListHead.Flink; Entry != &Timer->Header.WaitListHead;
         Entry = Entry->Flink)
        WakeWaiter(CONTAINING_RECORD(Entry, WaitBlock, Link)->Owner);
    return Was;
}

BOOLEAN KeCancelTimer(PKTIMER Timer)
{
    std::lock_guard<std::mutex> Guard(DispatcherLock);
    BOOLEAN Was = Timer->Set != 0;
    // Leaves SignalState alone, so a timer that already fired stays signalled. Sleeping waits are
    // not woken: at the old due time they find Set clear and sleep on.
    Timer->Set = 0;
    return Was;
}

void Dispatcher_SetWaitSource(const DISPATCHER_WAIT_SOURCE* Source)
{
    WaitSource.store(Source, std::memory_order_release);
}

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    Dispatcher_Initialize(&Event->Header,
                          Type == SynchronizationEvent ? DispatcherSynchronizationEvent : DispatcherNotificationEvent,
                          State ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait)
{
    NT_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    // Increment and Wait have no effect here.
    return Dispatcher_Signal(&Event->Header);
}

LONG KeResetEvent(PRKEVENT Event)
{
    NT_ASSERT(KeGetCurrentIrql() <= DISPATCH_LEVEL);
    std::lock_guard<std::mutex> Guard(DispatcherLock);
    LONG Previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    return Previous;
}

void KeClearEvent(PRKEVENT Event) { KeResetEvent(Event); }

LONG KeReadStateEvent(PRKEVENT Event)
{
    std::lock_guard<std::mutex> Guard(DispatcherLock);
    return Event->Header.SignalState;
}

// Tries to take the objects at once and otherwise queues one block per object and sleeps until a
// signaller marks the wait satisfied or the deadline passes. A wait for any returns STATUS_WAIT_0
// plus the index, so the third object gives STATUS_WAIT_0 + 2; a wait for all returns
// STATUS_SUCCESS.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray)
{
    AssertWaitIrql(Timeout);
    NT_ASSERT(Count > 0 && Count <= MAXIMUM_WAIT_OBJECTS);
    NT_ASSERT(Count <= THREAD_WAIT_OBJECTS || WaitBlockArray != NULL);
    Waiter W;
    W.Thread = pthread_self();
    W.Objects = Object;
    W.Count = Count;
    W.Type = WaitType;
    Clock::time_point Deadline;
    bool Poll;
    bool HasDeadline = DeadlineOf(Timeout, &Deadline, &Poll);

    std::unique_lock<std::mutex> Lock(DispatcherLock);
    FireDueTimers(W);
    // Comes before the Poll test, so a zero timeout still takes an object that is signalled. The
    // lock is held from here until the blocks are queued, so no signal slips between look and
    // sleep.
    if (TrySatisfy(W))
        return WaitType == WaitAny ? STATUS_WAIT_0 + (NTSTATUS)W.Index : STATUS_SUCCESS;
    if (Poll)
        return STATUS_TIMEOUT;
    // The blocks live on this stack; the caller's WaitBlockArray is only checked, not filled.
    WaitBlock Blocks[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < Count; i++) {
        Blocks[i].Owner = &W;
        Blocks[i].Index = i;
        EnsureWaitList(HeaderOf(Object[i]));
        InsertTailList(&HeaderOf(Object[i])->WaitListHead, &Blocks[i].Link);
    }
    bool WithTimer = false;
    for (ULONG i = 0; i < Count; i++)
        WithTimer = WithTimer || IsTimer(Object[i]);
    if (WithTimer)
        TimerWaiters.push_back(&W);
    const DISPATCHER_WAIT_SOURCE* Source = WaitSource.load(std::memory_order_acquire);
    while (!W.Satisfied) {
        Clock::time_point Wake;
        bool HasWake = NextWake(W, HasDeadline, Deadline, &Wake);
        if (Source != NULL && Source->MayWatch()) {
            bool Served = ServeRound(W, Lock, Source, HasWake, Wake);
            // The lock was let go: a wake meant for this wait went to its
            // descriptor, and the clock or a timer may have moved meanwhile.
            FireDueTimers(W);
            if (!W.Satisfied && HasDeadline && Clock::now() >= Deadline)
                break;
            if (Served)
                continue;
            // ServeRound released the lock even though it watched nothing, so a timer may have
            // been set meanwhile and the earlier wake time may be stale.
            HasWake = NextWake(W, HasDeadline, Deadline, &Wake);
        }
        // A signal during ServeRound went to the descriptor; sleeping on the condition variable
        // now would miss it.
        if (W.Satisfied)
            break;
        if (!HasWake)
            W.Wake.wait(Lock);
        else
            W.Wake.wait_until(Lock, Wake);
        FireDueTimers(W);
        // Satisfied is tested first: a wait satisfied just as its time ran out has consumed its
        // objects and must report success.
        if (!W.Satisfied && HasDeadline && Clock::now() >= Deadline)
            break;
    }
    if (WithTimer)
        TimerWaiters.erase(std::find(TimerWaiters.begin(), TimerWaiters.end(), &W));
    // Done under the lock and on both outcomes, since the lists would otherwise keep pointers into
    // this stack frame.
    for (ULONG i = 0; i < Count; i++)
        RemoveEntryList(&Blocks[i].Link);
    if (!W.Satisfied)
        return STATUS_TIMEOUT;
    return WaitType == WaitAny ? STATUS_WAIT_0 + (NTSTATUS)W.Index : STATUS_SUCCESS;
}

BOOLEAN NtTest_WaitForWaiters(PVOID Object, ULONG Count, ULONG Milliseconds)
{
    Clock::time_point Until = Clock::now() + std::chrono::milliseconds(Milliseconds);
    for (;;) {
        // Counts afresh each millisecond, by blocks: a wait naming the object twice counts as two.
        // With Milliseconds 0 it looks once.
        ULONG Waiting = 0;
        {
            std::lock_guard<std::mutex> Guard(DispatcherLock);
            DISPATCHER_HEADER* Header = HeaderOf(Object);
            EnsureWaitList(Header);
            for (PLIST_ENTRY Entry = Header->WaitListHead.Flink; Entry != &Header->WaitListHead; Entry = Entry->Flink)
                if (!CONTAINING_RECORD(Entry, WaitBlock, Link)->Owner->Satisfied)
                    Waiting++;
        }
        if (Waiting >= Count)
            return TRUE;
        if (Clock::now() >= Until)
            return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout)
{
    PVOID Objects[1] = {Object};
    // The index is 0, so success is STATUS_WAIT_0. One object needs no WaitBlockArray.
    return KeWaitForMultipleObjects(1, Objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout, NULL);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval)
{
    NT_ASSERT(KeGetCurrentIrql() <= APC_LEVEL);
    NT_ASSERT(Interval != NULL);
    Clock::time_point Deadline;
    bool Poll;
    DeadlineOf(Interval, &Deadline, &Poll);
    if (Poll) {
        sched_yield();
        return STATUS_SUCCESS;
    }
    // Sleeps outside the dispatcher, so the wait source is not served during a delay.
    std::this_thread::sleep_until(Deadline);
    return STATUS_SUCCESS;
}
