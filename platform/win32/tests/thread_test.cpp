/*
 * Checks threads, thread-local slots and critical sections of the Win32 layer against the answers
 * a Win32 program expects. Two small thread procedures do the work: one reports its own id through
 * its parameter, the other blocks on an event, so that a test decides with the event when its
 * threads end. Their exit codes carry the outcome back. Plain std::thread serves where a test
 * needs a second thread whose creation is not itself being checked.
 */
#include "win32/win32.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {
class ThreadTest : public PlvRootTest {};

DWORD ReportId(LPVOID Parameter)
{
    *(std::atomic<DWORD>*)Parameter = GetCurrentThreadId();
    return 0x1234;
}

// Ends with 7 once the gate is signalled and with 99 if ten seconds pass or the wait fails, so the
// exit code alone tells whether the gate let it through.
DWORD WaitForGate(LPVOID Parameter)
{
    return WaitForSingleObject((HANDLE)Parameter, 10000) == WAIT_OBJECT_0 ? 7 : 99;
}

TEST_F(ThreadTest, ThreadRunsAndEndsWithItsCode)
{
    std::atomic<DWORD> SeenId{0};
    DWORD Id = 0;
    HANDLE Thread = CreateThread(NULL, 0, ReportId, &SeenId, 0, &Id);
    ASSERT_NE(Thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(Thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Thread, 0), WAIT_OBJECT_0);    // stays signalled
    DWORD Code = 0;
    EXPECT_TRUE(GetExitCodeThread(Thread, &Code));
    EXPECT_EQ(Code, 0x1234u);
    EXPECT_EQ(SeenId.load(), Id);
    EXPECT_NE(Id, GetCurrentThreadId());
    EXPECT_TRUE(CloseHandle(Thread));
    EXPECT_FALSE(GetExitCodeThread(Thread, &Code));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(ThreadTest, SuspendedThreadStartsOnResume)
{
    HANDLE Gate = CreateEventW(NULL, TRUE, TRUE, NULL);
    std::atomic<DWORD> SeenId{0};
    HANDLE Thread = CreateThread(NULL, 0, ReportId, &SeenId, CREATE_SUSPENDED, NULL);
    ASSERT_NE(Thread, nullptr);
    // Thread ids are not zero, so SeenId still at 0 after this wait means that ReportId has not
    // run.
    EXPECT_EQ(WaitForSingleObject(Thread, 30), WAIT_TIMEOUT);
    EXPECT_EQ(SeenId.load(), 0u);
    DWORD Code = 0;
    EXPECT_TRUE(GetExitCodeThread(Thread, &Code));
    EXPECT_EQ(Code, (DWORD)STILL_ACTIVE);
    // ResumeThread returns the suspend count from before the call: 1 for the thread created
    // suspended, and 0 below once it has ended.
    EXPECT_EQ(ResumeThread(Thread), 1u);
    EXPECT_EQ(WaitForSingleObject(Thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(Thread), 0u);
    EXPECT_NE(SeenId.load(), 0u);
    CloseHandle(Thread);
    CloseHandle(Gate);
    EXPECT_EQ(ResumeThread(Gate), (DWORD)-1);
    EXPECT_EQ(CreateThread(NULL, 0, NULL, NULL, 0, NULL), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// Threads are waited on with other objects: the wait for all ends when the
// last thread has.
TEST_F(ThreadTest, WaitForThreadsAndAnEvent)
{
    // Manual reset: one SetEvent stays in force and releases all three waiting threads, where an
    // auto-reset event would release one.
    HANDLE Gate = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE Set[3];
    for (HANDLE& T : Set)
        T = CreateThread(NULL, 0, WaitForGate, Gate, 0, NULL);
    // A wait for any of the three times out, so none has ended before the gate opens.
    EXPECT_EQ(WaitForMultipleObjects(3, Set, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(Gate);
    EXPECT_EQ(WaitForMultipleObjects(3, Set, TRUE, 10000), WAIT_OBJECT_0);
    for (HANDLE T : Set) {
        DWORD Code = 0;
        EXPECT_TRUE(GetExitCodeThread(T, &Code));
        EXPECT_EQ(Code, 7u);
        CloseHandle(T);
    }
    CloseHandle(Gate);
}

// A thread hands out the threads it started and that may still run, once;
// those another thread started are not its.
TEST_F(ThreadTest, AThreadTakesTheThreadsItStarted)
{
    // Threads that earlier code on this thread started would be counted below, so they are taken
    // and closed first.
    for (HANDLE Earlier : Win32Test_TakeStartedThreads())
        CloseHandle(Earlier);
    HANDLE Gate = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::atomic<DWORD> Id{0};
    HANDLE Ended = CreateThread(NULL, 0, ReportId, &Id, 0, NULL);
    // Ended must be over before Waiting is started, because that start is what drops it from the
    // list.
    ASSERT_EQ(WaitForSingleObject(Ended, 10000), WAIT_OBJECT_0);
    HANDLE Waiting = CreateThread(NULL, 0, WaitForGate, Gate, 0, NULL);
    std::vector<HANDLE> OtherTook;
    std::thread([&] {
        HANDLE Theirs = CreateThread(NULL, 0, WaitForGate, Gate, 0, NULL);
        // Taken on the starting thread, this yields one handle, which stays usable after Theirs is
        // closed and after this thread is gone.
        OtherTook = Win32Test_TakeStartedThreads();
        CloseHandle(Theirs);
    }).join();
    EXPECT_EQ(OtherTook.size(), 1u);
    std::vector<HANDLE> Taken = Win32Test_TakeStartedThreads();
    // The one that had ended went when the next was started; the waiting
    // one comes as a handle of its own.
    ASSERT_EQ(Taken.size(), 1u);
    EXPECT_EQ(WaitForSingleObject(Taken.back(), 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_TRUE(Win32Test_TakeStartedThreads().empty());
    SetEvent(Gate);
    EXPECT_EQ(WaitForSingleObject(Taken.back(), 10000), WAIT_OBJECT_0);
    for (HANDLE Handle : OtherTook)
        EXPECT_EQ(WaitForSingleObject(Handle, 10000), WAIT_OBJECT_0);
    for (HANDLE Handle : Taken)
        CloseHandle(Handle);
    for (HANDLE Handle : OtherTook)
        CloseHandle(Handle);
    for (HANDLE Handle : {Gate, Ended, Waiting})
        CloseHandle(Handle);
}

TEST_F(ThreadTest, TlsSlotsArePerThread)
{
    DWORD Slot = TlsAlloc();
    ASSERT_NE(Slot, TLS_OUT_OF_INDEXES);
    int Mine = 1, Theirs = 2;
    // NULL is also a valid slot value, so a successful TlsGetValue resets the last error; the 99
    // makes that reset visible.
    SetLastError(99);
    EXPECT_EQ(TlsGetValue(Slot), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_TRUE(TlsSetValue(Slot, &Mine));
    std::thread([&] {
        EXPECT_EQ(TlsGetValue(Slot), nullptr);
        EXPECT_TRUE(TlsSetValue(Slot, &Theirs));
        EXPECT_EQ(TlsGetValue(Slot), &Theirs);
    }).join();
    EXPECT_EQ(TlsGetValue(Slot), &Mine);

    // A freed slot handed out again reads NULL in a thread that had set it.
    EXPECT_TRUE(TlsFree(Slot));
    EXPECT_FALSE(TlsFree(Slot));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(Slot, &Mine));
    EXPECT_EQ(TlsGetValue(Slot), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // The index just freed has to come back at once, or the check for a leftover value would look
    // at another slot.
    DWORD Again = TlsAlloc();
    ASSERT_EQ(Again, Slot);
    EXPECT_EQ(TlsGetValue(Again), nullptr);
    EXPECT_TRUE(TlsFree(Again));

    // The slots run out after 1088.
    std::vector<DWORD> Taken;
    // No slot may be in use here: one still held elsewhere in the process would leave 1087 to
    // take.
    for (DWORD S; (S = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        Taken.push_back(S);
    EXPECT_EQ(Taken.size(), 1088u);
    for (DWORD S : Taken)
        TlsFree(S);
}

TEST_F(ThreadTest, CriticalSectionExcludesOtherThreads)
{
    CRITICAL_SECTION Section;
    InitializeCriticalSection(&Section);
    EnterCriticalSection(&Section);
    EnterCriticalSection(&Section);    // the owner enters again
    EXPECT_EQ(Section.RecursionCount, 2);
    EXPECT_EQ(Section.OwningThread, (HANDLE)(ULONG_PTR)GetCurrentThreadId());
    // -1 is neither answer of TryEnterCriticalSection as expected here, so the 0 below proves that
    // the call ran and was refused.
    std::atomic<int> Entered{-1};
    std::thread([&] {
        Entered = TryEnterCriticalSection(&Section);
        LeaveCriticalSection(&Section);    // not the owner: leaves nothing
    }).join();
    EXPECT_EQ(Entered.load(), 0);
    EXPECT_EQ(Section.RecursionCount, 2);
    LeaveCriticalSection(&Section);
    LeaveCriticalSection(&Section);
    EXPECT_EQ(Section.OwningThread, nullptr);

    // Many threads counting under the section lose no step.
    long Counter = 0;
    std::vector<std::thread> Workers;
    for (int t = 0; t < 4; t++)
        Workers.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                EnterCriticalSection(&Section);
                // Reading and writing in two steps would let a second thread in the section
                // overwrite a count; 4 threads times 20000 steps give 80000 only if that never
                // happens.
                long Seen = Counter;
                Counter = Seen + 1;
                LeaveCriticalSection(&Section);
            }
        });
    for (std::thread& W : Workers)
        W.join();
    EXPECT_EQ(Counter, 80000);
    EXPECT_TRUE(TryEnterCriticalSection(&Section));
    LeaveCriticalSection(&Section);
    DeleteCriticalSection(&Section);

    EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&Section, 4000));
    EXPECT_EQ(Section.SpinCount, 4000u);
    DeleteCriticalSection(&Section);
}
}
