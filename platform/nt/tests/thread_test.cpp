/*
 * Checks events, waits, system threads, notify routines and process image names, with ordinary
 * host threads standing in for kernel ones. Where a set or a clock jump must hit a wait in
 * progress, the test first calls NtTest_WaitForWaiters, so the waiter is known to be blocked.
 * Notify routines get no context pointer, so they report through variables at namespace scope.
 * Each test that uses such a variable clears it before it registers the routine, then raises the
 * events and compares what was recorded.
 */
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// NT reads a negative timeout as relative and counts in units of 100 ns, so 30 ms becomes -300000.
// Zero stays zero, which is a poll and not a wait.
LARGE_INTEGER Relative(LONGLONG Milliseconds)
{
    LARGE_INTEGER T;
    T.QuadPart = -Milliseconds * 10000;
    return T;
}

// The cast drops the fraction, so 29.9 ms reads as 29 and a check for at least 30 needs 30 full
// milliseconds.
LONGLONG MillisecondsSince(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

class ThreadTest : public PlvRootTest {};

// The file name of the program these tests run in, as a process's image name ends.
std::u16string OwnProgramName()
{
    // The leading backslash makes a later ends_with match the whole last path component and not
    // just the tail of a longer file name.
    return u"\\" + std::filesystem::read_symlink("/proc/self/exe").filename().u16string();
}

TEST_F(ThreadTest, NotificationEventReleasesEveryWaiterAndStaysSet)
{
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    EXPECT_EQ(KeReadStateEvent(&Event), 0);
    std::atomic<int> Released{0};
    std::vector<std::thread> Waiters;
    for (int i = 0; i < 3; i++)
        Waiters.emplace_back([&] {
            // The wait has no time limit, so a waiter that the set failed to release would hang
            // the join below and not merely miss the count.
            if (KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, NULL) == STATUS_SUCCESS)
                Released++;
        });
    // The event stays set, so late waiters would pass as well. Waiting for all three to block is
    // what makes the test cover the waking of blocked threads.
    EXPECT_TRUE(NtTest_WaitForWaiters(&Event, 3, 10000));
    EXPECT_EQ(Released.load(), 0);
    // KeSetEvent returns the state before the call: 0 here, and 1 for the second set, since
    // releasing three waiters did not reset the event.
    EXPECT_EQ(KeSetEvent(&Event, IO_NO_INCREMENT, FALSE), 0);
    for (auto& T : Waiters)
        T.join();
    EXPECT_EQ(Released.load(), 3);
    EXPECT_EQ(KeSetEvent(&Event, IO_NO_INCREMENT, FALSE), 1);
    // A zero timeout only tests the state and returns at once.
    LARGE_INTEGER Zero = {};
    EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Zero), STATUS_SUCCESS);
    EXPECT_EQ(KeResetEvent(&Event), 1);
    EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Zero), STATUS_TIMEOUT);
    KeSetEvent(&Event, IO_NO_INCREMENT, FALSE);
    // KeClearEvent returns nothing, unlike KeResetEvent, so its effect is read back from the
    // event.
    KeClearEvent(&Event);
    EXPECT_EQ(KeReadStateEvent(&Event), 0);
}

TEST_F(ThreadTest, SynchronizationEventReleasesOneWaiterAtATime)
{
    KEVENT Event;
    // The event starts signalled. The first poll takes the signal, which is why the state then
    // reads 0 and the second poll times out.
    KeInitializeEvent(&Event, SynchronizationEvent, TRUE);
    LARGE_INTEGER Zero = {};
    EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&Event), 0);
    EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Zero), STATUS_TIMEOUT);

    std::atomic<int> Released{0};
    std::vector<std::thread> Waiters;
    for (int i = 0; i < 2; i++)
        Waiters.emplace_back([&] {
            // The limit lets the joins below return even if a waiter is not released; the count
            // then stays under 2 and the test fails without hanging.
            LARGE_INTEGER Timeout = Relative(5000);
            if (KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Timeout) == STATUS_SUCCESS)
                Released++;
        });
    EXPECT_TRUE(NtTest_WaitForWaiters(&Event, 2, 10000));
    KeSetEvent(&Event, IO_NO_INCREMENT, FALSE);
    // Allows 200 steps of 5 ms, about a second, for the first release. The 20 ms after it give a
    // second waiter, released by mistake, time to show up in the count.
    for (int i = 0; i < 200 && Released.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Released.load(), 1);
    EXPECT_EQ(KeReadStateEvent(&Event), 0);
    // One set per waiter: this one frees the waiter still blocked, which consumes the signal, so
    // the event ends up clear.
    KeSetEvent(&Event, IO_NO_INCREMENT, FALSE);
    for (auto& T : Waiters)
        T.join();
    EXPECT_EQ(Released.load(), 2);
    EXPECT_EQ(KeReadStateEvent(&Event), 0);
}

TEST_F(ThreadTest, TimeOutsUseTheMonotonicClock)
{
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    // Both rows ask for 60 ms, which is 600000 units. The absolute row leaves Timeout at 0 and
    // adds the same 600000 to the system time read in its own pass.
    struct {
        const char* What;
        LONGLONG Timeout;    // 0: computed absolute time
        bool Absolute;
    } Cases[] = {{"relative", -600000, false}, {"absolute", 0, true}};
    for (const auto& C : Cases) {
        // The system time is far off and jumps during the wait; the wait still lasts its 60 ms.
        NtTest_SetSystemTime(125000000000000000LL);
        // Taken before the absolute deadline is computed, so the set-up can only lengthen the
        // measured time and cannot make the wait look too short.
        auto Start = Clock::now();
        LARGE_INTEGER Timeout;
        if (C.Absolute) {
            KeQuerySystemTime(&Timeout);
            Timeout.QuadPart += 600000;
        } else {
            Timeout.QuadPart = C.Timeout;
        }
        std::thread Mover([&] {
            NtTest_WaitForWaiters(&Event, 1, 10000);
            // The jump is 1000 seconds, far beyond the 60 ms deadline. A wait that followed the
            // adjustable clock would end at once and miss the lower bound.
            NtTest_AdvanceClock(10000000000LL);
        });
        EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Timeout), STATUS_TIMEOUT) << C.What;
        auto Elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - Start).count();
        // Joined within the pass, so that this clock jump cannot land in the next row's wait.
        Mover.join();
        // The absolute form is converted against the real-time clock, which may differ by a hair.
        EXPECT_GE(Elapsed, C.Absolute ? 59000 : 60000) << C.What;
        EXPECT_LT(Elapsed, 5000000) << C.What;
    }
    // An absolute time already past does not wait.
    LARGE_INTEGER Past;
    KeQuerySystemTime(&Past);
    // One second before the current system time.
    Past.QuadPart -= 10000000;
    auto Start = Clock::now();
    EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Past), STATUS_TIMEOUT);
    EXPECT_LT(MillisecondsSince(Start), 1000);

    LARGE_INTEGER Delay = Relative(30);
    Start = Clock::now();
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &Delay), STATUS_SUCCESS);
    EXPECT_GE(MillisecondsSince(Start), 30);

    // A set during the wait ends it early.
    std::thread Setter([&] {
        NtTest_WaitForWaiters(&Event, 1, 10000);
        KeSetEvent(&Event, IO_NO_INCREMENT, FALSE);
    });
    LARGE_INTEGER Long = Relative(10000);
    Start = Clock::now();
    // The wait may last ten seconds, so success in under five shows that the set ended it and not
    // the timeout.
    EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Long), STATUS_SUCCESS);
    EXPECT_LT(MillisecondsSince(Start), 5000);
    Setter.join();
}

TEST_F(ThreadTest, WaitsForAnyOrAllOfSeveralObjects)
{
    KEVENT Data, Kill, Sync;
    KeInitializeEvent(&Data, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Kill, NotificationEvent, FALSE);
    KeInitializeEvent(&Sync, SynchronizationEvent, FALSE);
    // The order matters: the result of a WaitAny is STATUS_WAIT_0 plus the index, so Data answers
    // with 0 and Kill with 1.
    PVOID Objects[] = {&Data, &Kill};
    LARGE_INTEGER Zero = {};
    EXPECT_EQ(KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, &Zero, NULL), STATUS_TIMEOUT);

    // Both signalled: the lower index wins and only it is consumed.
    KeSetEvent(&Kill, IO_NO_INCREMENT, FALSE);
    // Data is set after Kill yet is reported first, which shows that the index decides and not the
    // order of the sets.
    KeSetEvent(&Data, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL), STATUS_WAIT_0);
    // The wait before this one consumed Data, so only Kill is left. Being a notification event it
    // stays set, and it has to be reset before the blocking case below.
    EXPECT_EQ(KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL), STATUS_WAIT_1);
    KeResetEvent(&Kill);

    // A waiter blocked on both is woken by the second.
    std::thread Setter([&] {
        NtTest_WaitForWaiters(&Kill, 1, 10000);
        KeSetEvent(&Kill, IO_NO_INCREMENT, FALSE);
    });
    EXPECT_EQ(KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL), STATUS_WAIT_1);
    Setter.join();

    // WaitAll needs every object and consumes the synchronization events.
    PVOID Pair[] = {&Kill, &Sync};
    // Kill is still set by the Setter thread and Sync is clear. One object out of two does not
    // satisfy WaitAll, so the poll times out.
    EXPECT_EQ(KeWaitForMultipleObjects(2, Pair, WaitAll, Executive, KernelMode, FALSE, &Zero, NULL), STATUS_TIMEOUT);
    std::thread Later([&] {
        NtTest_WaitForWaiters(&Sync, 1, 10000);
        KeSetEvent(&Sync, IO_NO_INCREMENT, FALSE);
    });
    EXPECT_EQ(KeWaitForMultipleObjects(2, Pair, WaitAll, Executive, KernelMode, FALSE, NULL, NULL), STATUS_SUCCESS);
    Later.join();
    EXPECT_EQ(KeReadStateEvent(&Sync), 0);
    // The successful WaitAll cleared Sync but left Kill set, since waiting does not consume a
    // notification event.
    EXPECT_EQ(KeReadStateEvent(&Kill), 1);
}

TEST_F(ThreadTest, WaitingAboveApcLevelAsserts)
{
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    KIRQL Old;
    KeRaiseIrql(DISPATCH_LEVEL, &Old);
    // Only testing the state is allowed at DISPATCH_LEVEL.
    LARGE_INTEGER Zero = {};
    EXPECT_EQ(KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeSetEvent(&Event, IO_NO_INCREMENT, FALSE), 0);
    // Lowered again so that each death test below does its own raise from the starting level.
    KeLowerIrql(Old);
    // EXPECT_DEATH runs the block in a child process, so the raised IRQL and the abort stay out of
    // this one. The timeout of 10 ms is what turns the permitted poll into a forbidden wait.
    EXPECT_DEATH(
        {
            KIRQL Irql;
            KeRaiseIrql(DISPATCH_LEVEL, &Irql);
            LARGE_INTEGER Timeout = Relative(10);
            KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, &Timeout);
        },
        "assertion failed");
    // A delay blocks just as a timed wait does, so it is held to the same IRQL rule.
    EXPECT_DEATH(
        {
            KIRQL Irql;
            KeRaiseIrql(DISPATCH_LEVEL, &Irql);
            LARGE_INTEGER Delay = Relative(10);
            KeDelayExecutionThread(KernelMode, FALSE, &Delay);
        },
        "assertion failed");
}

// Shared between the test and one WorkerThread. Kill must be initialised and Returns chosen before
// the thread starts. The record lives on the test's stack, so the thread must have ended before it
// goes out of scope.
struct WorkerRecord {
    KEVENT Kill;
    std::atomic<ULONG> ProcessId{0};
    // Starts at a value other than PASSIVE_LEVEL, which is 0, so a worker that did not store its
    // level cannot pass for one that ran there.
    std::atomic<KIRQL> Irql{99};
    std::atomic<bool> PastTerminate{false};
    // Picks how the worker ends: true returns from the routine, false calls
    // PsTerminateSystemThread.
    std::atomic<bool> Returns{false};
};

// Records its process id and IRQL first and then blocks on Kill, so the test can examine a thread
// that is surely still running.
VOID WorkerThread(PVOID Context)
{
    auto* W = (WorkerRecord*)Context;
    W->ProcessId = (ULONG)(ULONG_PTR)PsGetCurrentProcessId();
    W->Irql = KeGetCurrentIrql();
    KeWaitForSingleObject(&W->Kill, Executive, KernelMode, FALSE, NULL);
    if (W->Returns)
        return;
    PsTerminateSystemThread(STATUS_SUCCESS);
    // Reached only if PsTerminateSystemThread comes back, so the flag must still be false when the
    // thread has ended.
    W->PastTerminate = true;
}

std::vector<std::pair<ULONG, BOOLEAN>> ThreadEvents;
std::mutex ThreadEventsLock;

// The lock lets calls made on different threads append to the one list.
VOID RecordThread(HANDLE ProcessId, HANDLE ThreadId, BOOLEAN Create)
{
    std::lock_guard<std::mutex> Guard(ThreadEventsLock);
    ThreadEvents.push_back({(ULONG)(ULONG_PTR)ProcessId, Create});
}

TEST_F(ThreadTest, SystemThreadStartsRunsAsSystemAndEnds)
{
    ThreadEvents.clear();
    // Registered before the first thread is created. Each of the two passes then adds one create
    // and one end event, which gives the four rows compared at the end.
    ASSERT_EQ(PsSetCreateThreadNotifyRoutine(RecordThread), STATUS_SUCCESS);
    for (bool Returns : {false, true}) {
        WorkerRecord W;
        W.Returns = Returns;
        KeInitializeEvent(&W.Kill, NotificationEvent, FALSE);
        HANDLE Handle = NULL;
        CLIENT_ID Client = {};
        ASSERT_EQ(PsCreateSystemThread(&Handle, THREAD_ALL_ACCESS, NULL, NULL, &Client, WorkerThread, &W),
                  STATUS_SUCCESS);
        // 4 is the id of the System process, where system threads run.
        EXPECT_EQ(Client.UniqueProcess, (HANDLE)4);
        EXPECT_NE(Client.UniqueThread, (HANDLE)0);
        PVOID Thread = NULL;
        ASSERT_EQ(ObReferenceObjectByHandle(Handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Thread, NULL),
                  STATUS_SUCCESS);
        LARGE_INTEGER Zero = {};
        // A thread object is signalled when its thread ends. The worker is still blocked on Kill,
        // so the poll must time out.
        EXPECT_EQ(KeWaitForSingleObject(Thread, Executive, KernelMode, FALSE, &Zero), STATUS_TIMEOUT);
        // Closing the handle neither ends the thread nor frees the referenced object.
        EXPECT_EQ(ZwClose(Handle), STATUS_SUCCESS);
        KeSetEvent(&W.Kill, IO_NO_INCREMENT, FALSE);
        // Besides checking that the end signals the object, this wait keeps W alive until the
        // worker has finished with it.
        EXPECT_EQ(KeWaitForSingleObject(Thread, Executive, KernelMode, FALSE, NULL), STATUS_SUCCESS);
        // The object stays signalled after a wait was satisfied, so a second wait succeeds at
        // once.
        EXPECT_EQ(KeWaitForSingleObject(Thread, Executive, KernelMode, FALSE, &Zero), STATUS_SUCCESS);
        ObDereferenceObject(Thread);
        EXPECT_EQ(W.ProcessId.load(), 4u);
        EXPECT_EQ(W.Irql.load(), PASSIVE_LEVEL);
        EXPECT_FALSE(W.PastTerminate.load());
    }
    EXPECT_EQ(PsRemoveCreateThreadNotifyRoutine(RecordThread), STATUS_SUCCESS);
    // The first removal took the only registration away, so the second finds nothing to remove.
    EXPECT_EQ(PsRemoveCreateThreadNotifyRoutine(RecordThread), STATUS_PROCEDURE_NOT_FOUND);
    std::lock_guard<std::mutex> Guard(ThreadEventsLock);
    EXPECT_EQ(ThreadEvents, (std::vector<std::pair<ULONG, BOOLEAN>>{{4, TRUE}, {4, FALSE}, {4, TRUE}, {4, FALSE}}));
}

TEST_F(ThreadTest, ThreadCreationAndReferenceErrors)
{
    // Starts as a non-null value so that the check below proves the failed call stored NULL.
    HANDLE Handle = (HANDLE)1;
    NtTest_FailAllocations(1);
    EXPECT_EQ(PsCreateSystemThread(&Handle, THREAD_ALL_ACCESS, NULL, NULL, NULL, WorkerThread, NULL),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Handle, (HANDLE)NULL);
    // The calling thread was not made by PsCreateSystemThread, so the call refuses and returns
    // here without ending the test's thread.
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER);

    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"\\??\\C:\\f.txt");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    IO_STATUS_BLOCK Iosb;
    HANDLE File;
    ASSERT_EQ(ZwCreateFile(&File, GENERIC_WRITE, &Attributes, &Iosb, NULL, 0, 0, FILE_CREATE, 0, NULL, 0),
              STATUS_SUCCESS);
    PVOID Object = (PVOID)1;
    // The handle is valid but names a file, so asking for a thread must fail on the type and
    // overwrite the preset pointer with NULL.
    EXPECT_EQ(ObReferenceObjectByHandle(File, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Object, NULL),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(Object, (PVOID)NULL);
    ZwClose(File);
    // With no type given the kind of object does not matter, so the closed handle is the reason
    // for this failure.
    EXPECT_EQ(ObReferenceObjectByHandle(File, 0, NULL, KernelMode, &Object, NULL), STATUS_INVALID_HANDLE);
}

// One row per call of RecordProcess. The defaulted comparison lets the test compare the whole list
// at once.
struct ProcessEvent {
    ULONG Parent, Process;
    BOOLEAN Create;
    ULONG Context;    // the process the routine ran in
    bool operator==(const ProcessEvent&) const = default;
};
std::vector<ProcessEvent> ProcessEvents;

// Asks for the current process id during the call, which shows whose context the notification ran
// in.
VOID RecordProcess(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create)
{
    ProcessEvents.push_back({(ULONG)(ULONG_PTR)ParentId, (ULONG)(ULONG_PTR)ProcessId, Create,
                             (ULONG)(ULONG_PTR)PsGetCurrentProcessId()});
}

TEST_F(ThreadTest, ProcessNotificationsReachRegisteredRoutines)
{
    ProcessEvents.clear();
    ASSERT_EQ(PsSetCreateProcessNotifyRoutine(RecordProcess, FALSE), STATUS_SUCCESS);
    // A create is expected to run in the parent, so Context is 100. The exit that follows is
    // expected to run in the ending process, so Context is 200.
    PsHost_NotifyProcess(100, 200, TRUE);
    PsHost_NotifyProcess(100, 200, FALSE);
    EXPECT_EQ((ULONG)(ULONG_PTR)PsGetCurrentProcessId(), 4u);    // the caller's own ids come back
    // TRUE as the second argument removes the routine, and a second removal finds none.
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(RecordProcess, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(RecordProcess, TRUE), STATUS_PROCEDURE_NOT_FOUND);
    // Sent after the removal, so process 300 must be absent from the list.
    PsHost_NotifyProcess(100, 300, TRUE);
    EXPECT_EQ(ProcessEvents, (std::vector<ProcessEvent>{{100, 200, TRUE, 100}, {100, 200, FALSE, 200}}));

    // All 64 slots can be filled, which also needs the slot of the removed routine back. The 65th
    // registration is refused.
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(PsSetCreateProcessNotifyRoutine(RecordProcess, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(PsSetCreateProcessNotifyRoutine(RecordProcess, FALSE), STATUS_INVALID_PARAMETER);
}

// A routine's removal returns only once no call of it is still running:
// the driver that removes it at unload frees what the routine uses next.
std::atomic<bool> NotifyEntered, RemoverStarted, RemoverReturned, ReturnedDuringCall;

// Keeps its call open until the remover has started and for 50 ms more, then samples whether the
// removal has already returned. The sample must be false.
VOID SlowThreadRoutine(HANDLE, HANDLE, BOOLEAN)
{
    NotifyEntered = true;
    while (!RemoverStarted)
        std::this_thread::yield();
    // Room for a removal that does not wait to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ReturnedDuringCall = RemoverReturned.load();
}

TEST_F(ThreadTest, RemovingANotifyRoutineWaitsForItsRunningCalls)
{
    NotifyEntered = RemoverStarted = RemoverReturned = ReturnedDuringCall = false;
    ASSERT_EQ(PsSetCreateThreadNotifyRoutine(SlowThreadRoutine), STATUS_SUCCESS);
    std::thread Notifier([] { PsHost_NotifyThread(4, 77, FALSE); });
    // The removal may start only once the routine is running. Otherwise it could win the race and
    // there would be no running call to wait for.
    while (!NotifyEntered)
        std::this_thread::yield();
    std::thread Remover([] {
        // Announced just before the removal call; the routine's 50 ms of sleep cover the gap
        // between the two.
        RemoverStarted = true;
        EXPECT_EQ(PsRemoveCreateThreadNotifyRoutine(SlowThreadRoutine), STATUS_SUCCESS);
        RemoverReturned = true;
    });
    Notifier.join();
    Remover.join();
    EXPECT_FALSE(ReturnedDuringCall.load());
    EXPECT_TRUE(RemoverReturned.load());
}

TEST_F(ThreadTest, ImageNameOfTheCallingProcess)
{
    UNICODE_STRING Routine;
    RtlInitUnicodeString(&Routine, u"ZwQueryInformationProcess");
    // Looked up by name, as a driver does for this routine. An unknown name gives null.
    auto Query = (PZW_QUERY_INFORMATION_PROCESS)MmGetSystemRoutineAddress(&Routine);
    ASSERT_NE(Query, nullptr);
    RtlInitUnicodeString(&Routine, u"ZwNoSuchRoutine");
    EXPECT_EQ(MmGetSystemRoutineAddress(&Routine), nullptr);

    std::u16string Injected = u"\\Device\\HarddiskVolume1\\Windows\\notepad.exe";
    NtTest_SetProcessImageName(1234, Injected.c_str());
    // Makes 1234 the calling process, so the query on NtCurrentProcess() answers with the name set
    // for that id.
    NtTest_SetCurrentIds(1234, 1);
    ULONG Needed = 0;
    EXPECT_EQ(Query(NtCurrentProcess(), ProcessImageFileName, NULL, 0, &Needed), STATUS_INFO_LENGTH_MISMATCH);
    // The result is a UNICODE_STRING header, the characters and a two-byte terminator. The path
    // has 43 characters, so a 64-bit build needs 16 + 86 + 2 = 104 bytes.
    EXPECT_EQ(Needed, sizeof(UNICODE_STRING) + Injected.size() * 2 + 2);
    std::vector<UCHAR> Buffer(Needed);
    EXPECT_EQ(Query(NtCurrentProcess(), ProcessImageFileName, Buffer.data(), Needed - 1, &Needed),
              STATUS_INFO_LENGTH_MISMATCH);
    ASSERT_EQ(Query(NtCurrentProcess(), ProcessImageFileName, Buffer.data(), Needed, &Needed), STATUS_SUCCESS);
    auto* Name = (PUNICODE_STRING)Buffer.data();
    EXPECT_EQ(std::u16string(Name->Buffer, Name->Length / 2), Injected);
    // The terminator is written but not counted in Length, so it sits just past the last
    // character.
    EXPECT_EQ(Name->Buffer[Name->Length / 2], 0);
    EXPECT_EQ(Query((HANDLE)8, ProcessImageFileName, Buffer.data(), Needed, &Needed), STATUS_INVALID_HANDLE);
    EXPECT_EQ(Query(NtCurrentProcess(), ProcessBasicInformation, Buffer.data(), Needed, &Needed),
              STATUS_INVALID_INFO_CLASS);

    // The System process has an empty name; a real process shows its executable.
    NtTest_SetCurrentIds(0, 0);
    ASSERT_EQ(Query(NtCurrentProcess(), ProcessImageFileName, Buffer.data(), (ULONG)Buffer.size(), &Needed),
              STATUS_SUCCESS);
    EXPECT_EQ(Name->Length, 0);
    // No name was set for this id, so the answer has to come from the running program itself.
    NtTest_SetCurrentIds((ULONG)getpid(), 1);
    Buffer.resize(8192);
    // The resize may have moved the storage, so the pointer has to be taken again.
    Name = (PUNICODE_STRING)Buffer.data();
    ASSERT_EQ(Query(NtCurrentProcess(), ProcessImageFileName, Buffer.data(), (ULONG)Buffer.size(), &Needed),
              STATUS_SUCCESS);
    std::u16string Real(Name->Buffer, Name->Length / 2);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(Real.rfind(u"\\Device\\HarddiskVolume1\\", 0), 0u);
    EXPECT_TRUE(Real.ends_with(OwnProgramName()));
}

// The name is learnt again for each request: the same process id may name
// another program by then (here one process that has run exec).
TEST_F(ThreadTest, ImageNameIsNotKeptFromOneRequestToTheNext)
{
    // The pipe holds the child before its exec until the parent has read the first name.
    int Go[2];
    ASSERT_EQ(pipe(Go), 0);
    pid_t Child = fork();
    if (Child == 0) {
        // With its own copy of the write end closed, the child's read returns 0 if the parent
        // closes or dies without writing, and the child exits.
        close(Go[1]);
        char Byte;
        if (read(Go[0], &Byte, 1) == 1)
            execl("/bin/sleep", "sleep", "30", (char*)NULL);
        // Reached when no byte came or exec failed. _exit skips the exit handlers and stream
        // buffers copied from the test program.
        _exit(1);
    }
    close(Go[0]);
    // Makes the child the calling process and asks afresh each time, so a name kept from an
    // earlier request would show.
    auto NameNow = [&] {
        NtTest_SetCurrentIds((ULONG)Child, 1);
        std::vector<UCHAR> Buffer(8192);
        ULONG Needed = 0;
        EXPECT_EQ(ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, Buffer.data(),
                                            (ULONG)Buffer.size(), &Needed),
                  STATUS_SUCCESS);
        auto* Name = (PUNICODE_STRING)Buffer.data();
        return std::u16string(Name->Buffer, Name->Length / 2);
    };
    // Before the exec the child still runs a copy of this test program.
    EXPECT_TRUE(NameNow().ends_with(OwnProgramName()));
    ASSERT_EQ(write(Go[1], "x", 1), 1);
    close(Go[1]);
    std::u16string After;
    // The exec takes place at some moment after the byte is written, so the name is polled up to
    // 500 times, 10 ms apart, for about five seconds.
    for (int i = 0; i < 500 && After.find(u"sleep") == std::u16string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        After = NameNow();
    }
    EXPECT_NE(After.find(u"sleep"), std::u16string::npos);
    NtTest_SetCurrentIds(0, 0);
    // The child would otherwise sleep on for up to 30 seconds; waitpid then collects it so that no
    // zombie stays behind.
    kill(Child, SIGKILL);
    waitpid(Child, NULL, 0);
}

}
