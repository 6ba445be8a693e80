// Threads, thread-local slots, critical sections and the tick counts.
// A thread is a detached pthread that reports its end under the wait lock;
// its handle is signalled from then on.
#include "win32int.h"

#include "nt/ntke.h"
#include "win32test.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Runs Win32 threads on std::thread and supplies thread-local slots, critical sections, ids and
// tick counts. One shared core per thread is held by the running thread, by its handles and by the
// list of the thread that started it; its end state and suspend count change under the wait lock.
// Slots have a lock of their own plus a generation per slot. A critical section keeps a
// heap-allocated recursive mutex in DebugInfo, so it must be initialized before it is entered and
// deleted last.
struct ThreadCore {
    bool Ended = false;
    DWORD ExitCode = STILL_ACTIVE;
    DWORD Id = 0;
    // Suspend count and the start it holds back (guarded by the wait lock).
    DWORD Suspended = 0;
    std::condition_variable Resumed;
};

// What a handle refers to. Two handles to one thread are separate objects, so the core's address
// serves as the identity they share.
struct ThreadObject : Win32Waitable {
    std::shared_ptr<ThreadCore> T;
    bool IsSignalled() override { return T->Ended; }
    const void* Identity() override { return T.get(); }
};

// The threads this thread started that may still run, until it takes them
// (Win32Test_TakeStartedThreads); ended ones are let go as new ones come.
thread_local std::vector<std::shared_ptr<ThreadCore>> StartedHere;

void NoteStarted(const std::shared_ptr<ThreadCore>& T)
{
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    // Ended is written under the wait lock, so pruning needs it too. Without pruning, a thread
    // that keeps starting others would hold every finished core.
    std::erase_if(StartedHere, [](const std::shared_ptr<ThreadCore>& Each) { return Each->Ended; });
    StartedHere.push_back(T);
}

HANDLE HandleOf(std::shared_ptr<ThreadCore> T)
{
    auto Object = std::make_unique<ThreadObject>();
    Object->T = std::move(T);
    return Win32Handle_Insert(std::move(Object));
}

void RunThread(std::shared_ptr<ThreadCore> T, LPTHREAD_START_ROUTINE Start, LPVOID Parameter)
{
    {
        // The lock is held only while waiting to be resumed and is released before Start, which
        // may itself wait or create threads.
        std::unique_lock<std::mutex> Guard(Win32Wait_Lock());
        // The predicate is tested before sleeping, so a ResumeThread that came before this point
        // is not lost.
        T->Resumed.wait(Guard, [&] { return T->Suspended == 0; });
    }
    DWORD Code = Start(Parameter);
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    // Code and end flag change under one lock, so whoever sees the thread ended also finds its
    // exit code.
    T->ExitCode = Code;
    T->Ended = true;
    Win32Wait_NotifyLocked();
}

// Thread-local slots: a slot's value counts only when it was set under the
// slot's present generation, so a freed and reused slot reads NULL in every
// thread without visiting them.
constexpr DWORD SlotCount = 1088;
// Generation 0 marks a value never set: TlsAlloc raises the slot's generation to 1 before its
// first use.
struct SlotValue {
    LPVOID Value = nullptr;
    ULONG Generation = 0;
};
std::mutex SlotsLock;
std::array<bool, SlotCount> SlotUsed;
std::array<std::atomic<ULONG>, SlotCount> SlotGeneration;
thread_local std::array<SlotValue, SlotCount> Slots;

bool SlotInUse(DWORD Index)
{
    if (Index >= SlotCount)
        return false;
    std::lock_guard<std::mutex> Guard(SlotsLock);
    return SlotUsed[Index];
}

// DebugInfo holds the mutex that InitializeCriticalSection allocated, so the section must be
// initialized and not yet deleted.
std::recursive_mutex* LockOf(LPCRITICAL_SECTION Section) { return (std::recursive_mutex*)Section->DebugInfo; }

// The owner is read by threads that do not hold the section.
std::atomic_ref<HANDLE> OwnerOf(LPCRITICAL_SECTION Section) { return std::atomic_ref<HANDLE>(Section->OwningThread); }
HANDLE Self() { return (HANDLE)(ULONG_PTR)Win32_CurrentThreadId(); }
}

DWORD Win32_CurrentThreadId()
{
    static thread_local DWORD Id = (DWORD)syscall(SYS_gettid);
    return Id;
}

DWORD GetCurrentThreadId() { return Win32_CurrentThreadId(); }
namespace {
// Asked for every message posted: kept, and asked again in a forked child.
std::atomic<DWORD> ProcessId{0};
}

DWORD GetCurrentProcessId()
{
    DWORD Id = ProcessId.load(std::memory_order_relaxed);
    if (Id != 0)
        return Id;
    static const bool Registered = pthread_atfork(nullptr, nullptr, [] { ProcessId = 0; }) == 0;
    Id = (DWORD)getpid();
    // The id is kept only if the fork handler is in place; otherwise a child would go on reporting
    // its parent's id, so getpid is asked each time.
    if (Registered)
        ProcessId = Id;
    return Id;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId)
{
    if (lpStartAddress == NULL) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    auto T = std::make_shared<ThreadCore>();
    T->Suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    // The handle is made before the thread, so a failure here leaves no thread running without
    // one.
    HANDLE Handle = HandleOf(T);
    if (Handle == NULL) {
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    // The id is the new thread's own, known once it runs.
    std::mutex IdLock;
    std::condition_variable IdKnown;
    DWORD Id = 0;
    try {
        // The id, its lock and its condition are captured by reference, which holds because
        // CreateThread waits below until the id is set. The rest is copied, since the thread
        // outlives this call.
        std::thread([&, T, lpStartAddress, lpParameter] {
            {
                std::lock_guard<std::mutex> Guard(IdLock);
                Id = T->Id = Win32_CurrentThreadId();
                // Notifying under the lock keeps the creator from returning and destroying IdKnown
                // while it is still in use.
                IdKnown.notify_one();
            }
            RunThread(T, lpStartAddress, lpParameter);
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws when no thread can be started, so the handle made above is taken
        // back.
        Win32Handle_Close(Handle);
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    {
        std::unique_lock<std::mutex> Guard(IdLock);
        // A thread id is never 0, so 0 means not yet known. The id is published before RunThread,
        // so this wait also ends for a thread created suspended.
        IdKnown.wait(Guard, [&] { return Id != 0; });
    }
    if (lpThreadId != NULL)
        *lpThreadId = Id;
    NoteStarted(T);
    return Handle;
}

std::vector<HANDLE> Win32Test_TakeStartedThreads()
{
    // The list is only swapped out under the lock; the handles are made after it is released. They
    // are new ones, apart from those CreateThread returned.
    std::vector<std::shared_ptr<ThreadCore>> Taken;
    {
        std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
        Taken.swap(StartedHere);
    }
    std::vector<HANDLE> Handles;
    for (std::shared_ptr<ThreadCore>& T : Taken)
        if (HANDLE Handle = HandleOf(std::move(T)))
            Handles.push_back(Handle);
    return Handles;
}

// Returns the count from before the call: 1 means the thread may now start, 0 that it was not
// suspended.
DWORD ResumeThread(HANDLE hThread)
{
    auto Thread = Win32Handle_GetAs<ThreadObject>(hThread);
    if (Thread == nullptr) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return (DWORD)-1;
    }
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    DWORD Previous = Thread->T->Suspended;
    // A count of 0 is left alone, as decrementing it would wrap to 0xFFFFFFFF.
    if (Previous != 0 && --Thread->T->Suspended == 0)
        Thread->T->Resumed.notify_all();
    return Previous;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto Thread = Win32Handle_GetAs<ThreadObject>(hThread);
    if (Thread == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    if (lpExitCode == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(Win32Wait_Lock());
    *lpExitCode = Thread->T->ExitCode;
    return TRUE;
}

DWORD TlsAlloc()
{
    std::lock_guard<std::mutex> Guard(SlotsLock);
    for (DWORD i = 0; i < SlotCount; i++)
        if (!SlotUsed[i]) {
            SlotUsed[i] = true;
            // The new generation voids what threads stored under the old one: a value set under
            // generation 1 reads NULL once the slot is handed out again as 2.
            SlotGeneration[i].fetch_add(1);
            return i;
        }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD dwTlsIndex)
{
    std::lock_guard<std::mutex> Guard(SlotsLock);
    if (dwTlsIndex >= SlotCount || !SlotUsed[dwTlsIndex])
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    // Stored values stay in each thread's array; until the slot is allocated again, SlotInUse
    // turns readers away.
    SlotUsed[dwTlsIndex] = false;
    return TRUE;
}

LPVOID TlsGetValue(DWORD dwTlsIndex)
{
    if (!SlotInUse(dwTlsIndex)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    // NULL is also a legal stored value, so success clears the last error to let callers tell the
    // two apart.
    SetLastError(ERROR_SUCCESS);
    const SlotValue& V = Slots[dwTlsIndex];
    return V.Generation == SlotGeneration[dwTlsIndex].load() ? V.Value : NULL;
}

BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue)
{
    if (!SlotInUse(dwTlsIndex))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    Slots[dwTlsIndex] = {lpTlsValue, SlotGeneration[dwTlsIndex].load()};
    return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    *lpCriticalSection = {};
    lpCriticalSection->DebugInfo = new std::recursive_mutex;
    lpCriticalSection->LockCount = -1;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount)
{
    InitializeCriticalSection(lpCriticalSection);
    // Set after the initialization, which zeroes the whole structure.
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    LockOf(lpCriticalSection)->lock();
    // Owner and count are written only once the mutex is held, which is what guards the count.
    OwnerOf(lpCriticalSection).store(Self());
    lpCriticalSection->RecursionCount++;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    if (!LockOf(lpCriticalSection)->try_lock())
        return FALSE;
    OwnerOf(lpCriticalSection).store(Self());
    lpCriticalSection->RecursionCount++;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    // Unlocking a mutex the thread does not hold is undefined, so such a call does nothing. The
    // owner is tested first, so only the holder reads the count.
    if (OwnerOf(lpCriticalSection).load() != Self() || lpCriticalSection->RecursionCount <= 0)
        return;
    // After two enters the first leave takes the count to 1 and the owner stays. The owner is
    // cleared before the unlock, or it could erase the next holder's id.
    if (--lpCriticalSection->RecursionCount == 0)
        OwnerOf(lpCriticalSection).store(NULL);
    LockOf(lpCriticalSection)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    delete LockOf(lpCriticalSection);
    lpCriticalSection->DebugInfo = NULL;
}

// Interrupt time is in 100 ns units, 10000 to the millisecond.
ULONGLONG GetTickCount64() { return KeQueryInterruptTime() / 10000; }

// Keeps the low 32 bits, so it wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return (DWORD)GetTickCount64(); }
