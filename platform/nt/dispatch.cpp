// Dispatcher objects and waits. One dispatcher lock guards every signal
// state and wait list, as in the kernel; each waiting thread sleeps on its
// own condition variable until a signal satisfies it or its time runs out.
#include "dispatch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <thread>

namespace {

// Events are signalled, reset and waited on here, and a wait may cover one object or several. A
// wait first tries to take what it needs at once; failing that, it links a block into the wait
// list of each object and sleeps. The signalling thread does the matching: it consumes the signal
// on the waiter's behalf, records the result in the waiter and wakes it. Waiter and blocks live on
// the waiting thread's stack, so the blocks are unlinked under the lock before the wait returns.
std::mutex DispatcherLock;

struct Waiter;

struct WaitBlock {
    LIST_ENTRY Link;    // in the object's WaitListHead
    Waiter* Owner;
    ULONG Index;
};

struct Waiter {
    std::condition_variable Wake;
    PVOID* Objects;
    ULONG Count;
    WAIT_TYPE Type;
    // Set under the lock by the signalling thread. It tells a real release from a spurious wake-up
    // or a timeout.
    bool Satisfied = false;
    ULONG Index = 0;
};

DISPATCHER_HEADER* HeaderOf(PVOID Object) { return (DISPATCHER_HEADER*)Object; }

bool IsSignalled(PVOID Object) { return HeaderOf(Object)->SignalState > 0; }

// A synchronization event releases one waiter and resets itself.
void Consume(PVOID Object)
{
    // A notification event keeps its state until it is reset, so it can release any number of
    // waits.
    if (HeaderOf(Object)->Type == DispatcherSynchronizationEvent)
        HeaderOf(Object)->SignalState = 0;
}

void EnsureWaitList(DISPATCHER_HEADER* Header)
{
    // A zeroed header has a NULL Flink, while an initialised empty list points at itself, so a
    // list can be set up on first use. Callers hold the lock.
    if (Header->WaitListHead.Flink == NULL)
        InitializeListHead(&Header->WaitListHead);
}

// Called with the dispatcher lock held after Object became signalled.
void SatisfyWaiters(PVOID Object)
{
    DISPATCHER_HEADER* Header = HeaderOf(Object);
    EnsureWaitList(Header);
    // The walk stops once the signal is consumed. With two WaitAny waiters on a synchronization
    // event, the first in the list is released, the state drops to 0 and the second sleeps on.
    for (PLIST_ENTRY Entry = Header->WaitListHead.Flink; Entry != &Header->WaitListHead && IsSignalled(Object);
         Entry = Entry->Flink) {
        Waiter* W = CONTAINING_RECORD(Entry, WaitBlock, Link)->Owner;
        // A released waiter's blocks stay linked until its own thread runs, so a second signal may
        // meet them again and must not be spent on them.
        if (W->Satisfied)
            continue;
        if (W->Type == WaitAny) {
            Consume(Object);
            W->Index = CONTAINING_RECORD(Entry, WaitBlock, Link)->Index;
        } else {
            bool All = true;
            for (ULONG i = 0; i < W->Count && All; i++)
                All = IsSignalled(W->Objects[i]);
            if (!All)
                continue;
            for (ULONG i = 0; i < W->Count; i++)
                Consume(W->Objects[i]);
        }
        W->Satisfied = true;
        // Notifying under the lock keeps W alive: its thread cannot return from the wait and
        // destroy W before the lock is released.
        W->Wake.notify_one();
    }
}

// Checks, under the lock, whether the wait is satisfied now; consumes what it takes.
bool TrySatisfy(Waiter& W)
{
    if (W.Type == WaitAny) {
        for (ULONG i = 0; i < W.Count; i++)
            if (IsSignalled(W.Objects[i])) {
                Consume(W.Objects[i]);
                W.Index = i;
                return true;
            }
        return false;
    }
    // Two passes, so that a failed wait consumes nothing: with A signalled and B not, A stays
    // signalled for others.
    for (ULONG i = 0; i < W.Count; i++)
        if (!IsSignalled(W.Objects[i]))
            return false;
    for (ULONG i = 0; i < W.Count; i++)
        Consume(W.Objects[i]);
    return true;
}

using Clock = std::chrono::steady_clock;

// NULL: no deadline. Otherwise the monotonic deadline, *Poll when the time is already up.
bool DeadlineOf(PLARGE_INTEGER Timeout, Clock::time_point* Deadline, bool* Poll)
{
    *Poll = false;
    if (Timeout == NULL)
        return false;
    LONGLONG Wait100ns;
    // Negative means relative, in units of 100 ns: -10,000,000 becomes 1,000,000,000 ns, one
    // second from now. A positive value is an absolute system time and is turned into the interval
    // still left.
    if (Timeout->QuadPart < 0) {
        Wait100ns = -Timeout->QuadPart;
    } else {
        LARGE_INTEGER Now;
        KeQuerySystemTime(&Now);
        Wait100ns = Timeout->QuadPart - Now.QuadPart;
    }
    if (Wait100ns <= 0 || Timeout->QuadPart == 0)
        *Poll = true;
    *Deadline = Clock::now() + std::chrono::nanoseconds(Wait100ns > 0 ? Wait100ns * 100 : 0);
    return true;
}

void AssertWaitIrql(PLARGE_INTEGER Timeout)
{
    // A zero timeout only polls and cannot block, so it is allowed one level higher than a wait
    // that may sleep.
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
    Header->Size = sizeof(DISPATCHER_HEADER) / sizeof(LONG);
    Header->Reserved1 = 0;
    Header->SignalState = SignalState;
    // This empties the list without taking the lock, so the object must not have waiters yet.
    InitializeListHead(&Header->WaitListHead);
}

LONG Dispatcher_Signal(DISPATCHER_HEADER* Header)
{
    std::lock_guard<std::mutex> Guard(DispatcherLock);
    LONG Previous = Header->SignalState;
    Header->SignalState = 1;
    SatisfyWaiters(Header);
    return Previous;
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

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray)
{
    AssertWaitIrql(Timeout);
    NT_ASSERT(Count > 0 && Count <= MAXIMUM_WAIT_OBJECTS);
    NT_ASSERT(Count <= THREAD_WAIT_OBJECTS || WaitBlockArray != NULL);
    Waiter W;
    W.Objects = Object;
    W.Count = Count;
    W.Type = WaitType;
    Clock::time_point Deadline;
    bool Poll;
    bool HasDeadline = DeadlineOf(Timeout, &Deadline, &Poll);

    std::unique_lock<std::mutex> Lock(DispatcherLock);
    // The check and the linking below happen under one hold of the lock, so no signal can fall
    // between them unseen.
    if (TrySatisfy(W))
        return WaitType == WaitAny ? STATUS_WAIT_0 + (NTSTATUS)W.Index : STATUS_SUCCESS;
    if (Poll)
        return STATUS_TIMEOUT;
    WaitBlock Blocks[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < Count; i++) {
        Blocks[i].Owner = &W;
        Blocks[i].Index = i;
        EnsureWaitList(HeaderOf(Object[i]));
        InsertTailList(&HeaderOf(Object[i])->WaitListHead, &Blocks[i].Link);
    }
    while (!W.Satisfied) {
        if (!HasDeadline)
            W.Wake.wait(Lock);
        else if (W.Wake.wait_until(Lock, Deadline) == std::cv_status::timeout && !W.Satisfied)
            break;
    }
    for (ULONG i = 0; i < Count; i++)
        RemoveEntryList(&Blocks[i].Link);
    if (!W.Satisfied)
        return STATUS_TIMEOUT;
    return WaitType == WaitAny ? STATUS_WAIT_0 + (NTSTATUS)W.Index : STATUS_SUCCESS;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout)
{
    PVOID Objects[1] = {Object};
    // WaitAny over one object can only yield index 0, so success is STATUS_WAIT_0. The local array
    // outlives the call that uses it.
    return KeWaitForMultipleObjects(1, Objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout, NULL);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval)
{
    NT_ASSERT(KeGetCurrentIrql() <= APC_LEVEL);
    NT_ASSERT(Interval != NULL);
    Clock::time_point Deadline;
    bool Poll;
    // The result can be ignored because Interval is not NULL, so a deadline is always filled in.
    DeadlineOf(Interval, &Deadline, &Poll);
    if (Poll) {
        sched_yield();
        return STATUS_SUCCESS;
    }
    std::this_thread::sleep_until(Deadline);
    return STATUS_SUCCESS;
}
