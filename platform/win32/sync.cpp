// Waits, events, mutexes and semaphores. Every object's state is guarded by
// the one wait lock, and every change wakes every waiter to look again (see
// win32int.h), but for a mutex's release that no thread waits for; an object of a name keeps its state in the name's shared page
// instead (namedobj.h), where other processes change it without telling us,
// so a wait that includes one also looks again every millisecond.
#include "namedobj.h"

#include "nt/nttest.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
// The longest a wait that includes a named object sleeps before it looks again, and so about how
// late it may notice a change made by another process.
constexpr std::chrono::milliseconds PollInterval(1);

// Kept past the end of main: a thread still running then (a dialog's own
// thread) signals them from its thread-local clean-up as it ends.
template <class T>
union Lasting {
    // A union doesn't destroy its members by itself, so with the empty destructor below Value is
    // never destroyed, and a late thread still finds a usable lock.
    T Value;
    constexpr Lasting() : Value() {}
    ~Lasting() {}
};
Lasting<std::mutex> WaitLockStore;
Lasting<std::condition_variable> WaitChangedStore;
std::mutex& WaitLock = WaitLockStore.Value;
std::condition_variable& WaitChanged = WaitChangedStore.Value;

// What every handle of one object in this process shares.
struct Core {
    // Being virtual, this also makes the type polymorphic, which the dynamic cast in NamedCore
    // needs to tell one kind of object from another.
    virtual ~Core() = default;
    // Null for an unnamed object. NamedCore sets it before the core is handed out, and the methods
    // below branch on it to choose between the page and the fields here.
    std::shared_ptr<Win32NamedFile> File;    // named objects only
};

// For a named event these fields are only filled in at creation; what the methods read and change
// is State and Manual in the page.
struct EventCore : Core {
    bool Manual = true;
    bool Signalled = false;
};

// The count stays between 0 and Maximum for an unnamed semaphore; a named one has both numbers in
// its page.
struct SemaphoreCore : Core {
    LONG Count = 0;
    LONG Maximum = 1;
};

// Depth 0 means that no thread of this process holds it, and Owner counts only while Depth is
// above 0. Named mutexes use both fields too: the file's lock settles which process has it, these
// settle which thread.
struct MutexCore : Core {
    DWORD Owner = 0;
    ULONG Depth = 0;
    LONG Waiters = 0;          // threads of this process waiting for it
    // Read for unnamed mutexes only; TryTake replaces it with what the page says for a named one.
    bool Abandoned = false;    // its owner thread ended owning it
};

// The mutexes the calling thread has taken; those it still owns when it
// ends are abandoned, and their next owner hears so.
struct OwnedMutexes {
    // Weak, so that a thread's list doesn't keep a mutex alive after its last handle is gone.
    std::vector<std::weak_ptr<MutexCore>> List;
    // Runs as the thread ends and takes the wait lock itself. Depth and Owner are checked for each
    // entry, so only what this thread still holds is given up, whatever its depth was.
    ~OwnedMutexes()
    {
        DWORD Self = Win32_CurrentThreadId();
        std::lock_guard<std::mutex> Guard(WaitLock);
        for (const std::weak_ptr<MutexCore>& Weak : List) {
            std::shared_ptr<MutexCore> M = Weak.lock();
            if (M == nullptr || M->Depth == 0 || M->Owner != Self)
                continue;
            M->Depth = 0;
            M->Owner = 0;
            M->Abandoned = true;
            // A named one keeps this process's id in its page, which tells
            // the next owner, here or elsewhere.
            if (M->File)
                M->File->UnlockOwner();
        }
        WaitChanged.notify_all();
    }
};
// Only its own thread touches a list: TryTake adds to it, and Drop, which runs on the owning
// thread, removes from it.
thread_local OwnedMutexes Owned;

// The cores of the names this process holds, by their file.
std::mutex NamesLock;
// Weak, so that a name doesn't hold its object open. An entry whose core is gone stays behind, and
// NamedCore then opens the file afresh and replaces it.
std::map<std::string, std::weak_ptr<Core>> Names;

// Forgets the names only. Handles that are still open keep their cores through their own pointers.
void ResetNames()
{
    std::lock_guard<std::mutex> Guard(NamesLock);
    Names.clear();
}
// The comma expression registers the reset during static initialisation; the variable's value
// serves no other purpose.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetNames), true);

// One of these stands behind each handle, and all handles of the same event share one EventCore.
struct EventObject : Win32Waitable {
    std::shared_ptr<EventCore> E;

    bool IsSignalled() override { return E->File ? E->File->Page->State.load() != 0 : E->Signalled; }
    // A manual-reset event is only tested, since a wait leaves it set. An auto-reset one must be
    // tested and cleared in one step, because the wait lock doesn't hold back other processes.
    Take TryTake() override
    {
        if (!E->File)
            return Win32Waitable::TryTake();
        bool Manual = E->File->Page->Manual != 0;
        if (Manual)
            return IsSignalled() ? Taken : NotSignalled;
        // The exchange succeeds only if State is 1 and leaves 0, so of two processes that try at
        // once just one gets the event. On failure it writes the value found into One, hence the
        // local variable.
        int32_t One = 1;
        return E->File->Page->State.compare_exchange_strong(One, 0) ? Taken : NotSignalled;
    }
    void Consume() override
    {
        if (!E->Manual)
            E->Signalled = false;
    }
    // Sets an auto-reset event again after a wait for all had taken it. A manual-reset event lost
    // nothing by being taken, so it is left alone.
    void Undo() override
    {
        if (E->File) {
            if (E->File->Page->Manual == 0)
                E->File->Page->State.store(1);
        } else if (!E->Manual) {
            E->Signalled = true;
        }
    }
    bool Polled() override { return E->File != nullptr; }
    // The shared core rather than this object, so that two handles of one event compare as equal.
    const void* Identity() override { return E.get(); }

    // The change is made under the wait lock, so a waiter can't miss it between its last look and
    // its sleep. Waiters of this process are woken at once even for a named event. Clearing an
    // event can't end a wait, so it wakes no one.
    void Set(bool Signalled)
    {
        std::lock_guard<std::mutex> Guard(WaitLock);
        if (E->File)
            E->File->Page->State.store(Signalled ? 1 : 0);
        else
            E->Signalled = Signalled;
        if (Signalled)
            WaitChanged.notify_all();
    }
};

struct SemaphoreObject : Win32Waitable {
    std::shared_ptr<SemaphoreCore> S;

    bool IsSignalled() override { return (S->File ? S->File->Page->State.load() : S->Count) > 0; }
    // Takes one from a named count with an exchange that repeats if another process was quicker.
    // With a count of 1 and two takers, one changes 1 to 0; the other's exchange fails, reloads
    // Count as 0 and ends the loop with NotSignalled.
    Take TryTake() override
    {
        if (!S->File)
            return Win32Waitable::TryTake();
        int32_t Count = S->File->Page->State.load();
        while (Count > 0)
            if (S->File->Page->State.compare_exchange_weak(Count, Count - 1))
                return Taken;
        return NotSignalled;
    }
    void Consume() override { S->Count--; }
    void Undo() override
    {
        if (S->File)
            S->File->Page->State.fetch_add(1);
        else
            S->Count++;
    }
    bool Polled() override { return S->File != nullptr; }
    const void* Identity() override { return S.get(); }

    // Adds Count, or changes nothing if that would pass the maximum. The test subtracts instead of
    // adding, so that it can't overflow: with a maximum of 5 and a count of 3, releasing 2 gives
    // 5, while releasing 3 fails as 3 > 2. Previous must not be null and is written only on
    // success.
    DWORD Release(LONG Count, LONG* Previous)
    {
        std::lock_guard<std::mutex> Guard(WaitLock);
        if (S->File) {
            int32_t Now = S->File->Page->State.load();
            // A failed exchange puts the current count into Now, so the limit is tested again on
            // every round against the number that is really replaced.
            do {
                if (Count > S->File->Page->Maximum - Now)
                    return ERROR_TOO_MANY_POSTS;
            } while (!S->File->Page->State.compare_exchange_weak(Now, Now + Count));
            *Previous = Now;
        } else {
            if (Count > S->Maximum - S->Count)
                return ERROR_TOO_MANY_POSTS;
            *Previous = S->Count;
            S->Count += Count;
        }
        WaitChanged.notify_all();
        return ERROR_SUCCESS;
    }
};

struct MutexObject : Win32Waitable {
    std::shared_ptr<MutexCore> M;

    // A held mutex counts as signalled for its own owner, who may take it again. For a free named
    // one the answer can be outdated as soon as the lock is let go, so a wait must still check
    // what TryTake returns.
    bool IsSignalled() override
    {
        if (M->Depth != 0)
            return M->Owner == Win32_CurrentThreadId();
        if (!M->File)
            return true;
        // Free here; whether another process holds it only the lock tells.
        if (!M->File->TryLockOwner())
            return false;
        M->File->UnlockOwner();
        return true;
    }
    // The owner only goes one level deeper; any other thread needs Depth 0 and, for a named mutex,
    // the file's lock as well. Called with the wait lock held, which guards the fields.
    Take TryTake() override
    {
        DWORD Self = Win32_CurrentThreadId();
        if (M->Depth != 0) {
            if (M->Owner != Self)
                return NotSignalled;
            M->Depth++;
            return Taken;
        }
        bool Abandoned = M->Abandoned;
        if (M->File) {
            if (!M->File->TryLockOwner())
                return NotSignalled;
            // Drop sets State to 0 before it unlocks, so a value other than 0 means that the last
            // holder ended without releasing. If process 40 left its id there, process 52 stores
            // 52, gets 40 back and reports TakenAbandoned.
            Abandoned = M->File->Page->State.exchange((int32_t)GetCurrentProcessId()) != 0;
        }
        M->Owner = Self;
        M->Depth = 1;
        M->Abandoned = false;
        auto& List = Owned.List;
        // Entries of destroyed mutexes are cleared out here, and the check below keeps a mutex
        // from being listed twice.
        std::erase_if(List, [](const std::weak_ptr<MutexCore>& W) { return W.expired(); });
        if (std::none_of(List.begin(), List.end(), [&](const std::weak_ptr<MutexCore>& W) { return W.lock() == M; }))
            List.push_back(M);
        return Abandoned ? TakenAbandoned : Taken;
    }
    // Gives back one level only, so a mutex that the thread already held before the wait remains
    // held.
    void Undo() override { Drop(); }
    bool Polled() override { return M->File != nullptr; }
    // Win32Wait_Objects calls this with the wait lock held, with 1 before its first sleep and -1
    // when it leaves, so the count is exact whenever Drop reads it.
    void Watch(int Delta) override { M->Waiters += Delta; }
    const void* Identity() override { return M.get(); }

    // Called with the wait lock held, on the owning thread.
    void Drop()
    {
        // Only the last of the nested releases frees the mutex: taken three times, it goes from 3
        // to 2 to 1 and is let go at 0.
        if (--M->Depth != 0)
            return;
        M->Owner = 0;
        // The thread's list holds only what it owns, so that taking one of
        // many mutexes (one per COM object) stays cheap.
        std::erase_if(Owned.List, [this](const std::weak_ptr<MutexCore>& W) {
            std::shared_ptr<MutexCore> Held = W.lock();
            return Held == nullptr || Held == M;
        });
        if (M->File) {
            // State must be cleared before the unlock. Afterwards another process may already have
            // stored its own id, which this would wipe out.
            M->File->Page->State.store(0);
            M->File->UnlockOwner();
        }
        // Another process's waiter polls; one of this process is counted.
        if (M->Waiters != 0)
            WaitChanged.notify_all();
    }

    // Refuses a thread that isn't the owner, which also guarantees that Drop finds this mutex in
    // the calling thread's own list.
    DWORD Release()
    {
        std::lock_guard<std::mutex> Guard(WaitLock);
        if (M->Depth == 0 || M->Owner != Win32_CurrentThreadId())
            return ERROR_NOT_OWNER;
        Drop();
        return ERROR_SUCCESS;
    }
};

// The core of a name for this process: the one its handles share, else a
// new one over the name's file. Existed: the name was there before.
template <typename C>
DWORD NamedCore(LPCWSTR Name, Win32NamedKind Kind, bool Create, const Win32NamedPage& Init, std::shared_ptr<C>& Out,
                bool& Existed)
{
    std::string Key;
    DWORD Error = Win32Named_Key(Name, Key);
    if (Error != ERROR_SUCCESS)
        return Error;
    // Held until the new core is entered, so that two threads asking for the same new name can't
    // each make a core for it.
    std::lock_guard<std::mutex> Guard(NamesLock);
    if (std::shared_ptr<Core> Held = Names[Key].lock()) {
        // The cast gives null when the name belongs to another kind of object, for instance a
        // mutex's name passed for an event; the caller then gets ERROR_INVALID_HANDLE.
        Out = std::dynamic_pointer_cast<C>(Held);
        Existed = true;
        return Out ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    auto Made = std::make_shared<C>();
    Error = Win32Named_Open(Name, Kind, Create, Init, Made->File, Existed);
    if (Error != ERROR_SUCCESS)
        return Error;
    // Entered only after the file was opened, so a failed attempt leaves no core to be found by
    // the next caller.
    Names[Key] = Made;
    Out = Made;
    return ERROR_SUCCESS;
}

// Puts an object into the handle table; the last error tells whether its
// name existed.
HANDLE Insert(std::unique_ptr<Win32Object> Object, bool Existed)
{
    HANDLE Handle = Win32Handle_Insert(std::move(Object));
    if (Handle == NULL) {
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    SetLastError(Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Handle;
}

// A null name and an empty one both mean an unnamed object when creating; the Open functions
// refuse both.
bool HasName(LPCWSTR Name) { return Name != NULL && Name[0] != 0; }

HANDLE FailWith(DWORD Error)
{
    Win32_Fail(Error);
    return NULL;
}

// Serves creating and opening alike. If the name is already there, its present state stands, and
// Manual and Initial are not applied to it.
HANDLE MakeEvent(LPCWSTR Name, bool Create, bool Manual, bool Initial)
{
    auto Object = std::make_unique<EventObject>();
    bool Existed = false;
    if (HasName(Name)) {
        Win32NamedPage Init = {};
        Init.State = Initial ? 1 : 0;
        Init.Manual = Manual ? 1 : 0;
        DWORD Error = NamedCore(Name, Win32NamedKind::Event, Create, Init, Object->E, Existed);
        if (Error != ERROR_SUCCESS)
            return FailWith(Error);
    } else {
        Object->E = std::make_shared<EventCore>();
    }
    if (!Existed) {
        // The lock is needed even for a new object: a named core is already in Names, so another
        // thread may have picked it up by now.
        std::lock_guard<std::mutex> Guard(WaitLock);
        Object->E->Manual = Manual;
        Object->E->Signalled = Initial;
    }
    return Insert(std::move(Object), Existed);
}

HANDLE MakeSemaphore(LPCWSTR Name, bool Create, LONG Initial, LONG Maximum)
{
    auto Object = std::make_unique<SemaphoreObject>();
    bool Existed = false;
    if (HasName(Name)) {
        Win32NamedPage Init = {};
        Init.State = Initial;
        Init.Maximum = Maximum;
        DWORD Error = NamedCore(Name, Win32NamedKind::Semaphore, Create, Init, Object->S, Existed);
        if (Error != ERROR_SUCCESS)
            return FailWith(Error);
    } else {
        Object->S = std::make_shared<SemaphoreCore>();
    }
    if (!Existed) {
        std::lock_guard<std::mutex> Guard(WaitLock);
        Object->S->Count = Initial;
        Object->S->Maximum = Maximum;
    }
    return Insert(std::move(Object), Existed);
}

HANDLE MakeMutex(LPCWSTR Name, bool Create, bool InitialOwner)
{
    auto Object = std::make_unique<MutexObject>();
    bool Existed = false;
    if (HasName(Name)) {
        DWORD Error = NamedCore(Name, Win32NamedKind::Mutex, Create, Win32NamedPage{}, Object->M, Existed);
        if (Error != ERROR_SUCCESS)
            return FailWith(Error);
    } else {
        Object->M = std::make_shared<MutexCore>();
    }
    // A second object over the same core for the wait below, since Object itself is moved into the
    // handle table. Ownership lies in the core, so what Taker takes is held for the handle too.
    std::shared_ptr<Win32Waitable> Taker(new MutexObject(*Object));
    HANDLE Handle = Insert(std::move(Object), Existed);
    // A new name is nobody else's yet, but the wait tells the abandoned
    // state of a file that a holder which ended left behind.
    if (Handle != NULL && InitialOwner && !Existed)
        Win32Wait_Objects(&Taker, 1, FALSE, INFINITE);
    SetLastError(Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Handle;
}
}

std::mutex& Win32Wait_Lock() { return WaitLock; }

// Takes the wait lock itself, so a caller that already holds it must use Win32Wait_NotifyLocked
// instead; the mutex isn't recursive.
void Win32Wait_Notify()
{
    std::lock_guard<std::mutex> Guard(WaitLock);
    WaitChanged.notify_all();
}

void Win32Wait_NotifyLocked() { WaitChanged.notify_all(); }

// Each round tries to take what is asked for, then checks the time, then sleeps until a change or
// the next look. As trying comes first, a timeout of 0 still takes an object that is ready. The
// lock is held throughout except during the sleep.
DWORD Win32Wait_Objects(const std::shared_ptr<Win32Waitable>* Objects, DWORD Count, BOOL WaitAll,
                        DWORD Milliseconds)
{
    const bool Forever = Milliseconds == INFINITE;
    // Fixed once at the start, so that wake-ups for other objects don't lengthen the wait.
    const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(Forever ? 0 : Milliseconds);
    bool Polled = false;
    for (DWORD i = 0; i < Count; i++)
        Polled = Polled || Objects[i]->Polled();
    std::unique_lock<std::mutex> Guard(WaitLock);
    // Declared after the guard, so that it stops watching with the lock held.
    struct Watching {
        const std::shared_ptr<Win32Waitable>* Objects;
        DWORD Count;
        bool On = false;
        // Called before every sleep but counts only once. A wait that succeeds on its first round
        // never gets here and leaves the counts alone.
        void Start()
        {
            if (On)
                return;
            for (DWORD i = 0; i < Count; i++)
                Objects[i]->Watch(1);
            On = true;
        }
        ~Watching()
        {
            for (DWORD i = 0; On && i < Count; i++)
                Objects[i]->Watch(-1);
        }
    } Watch{Objects, Count};
    for (;;) {
        if (WaitAll) {
            bool All = true;
            // A first look that takes nothing but the momentary probe of a named mutex, so the
            // objects are normally left untouched until all of them seem ready.
            for (DWORD i = 0; i < Count && All; i++)
                All = Objects[i]->IsSignalled();
            if (All) {
                bool Abandoned = false;
                DWORD Took = 0;
                // Took ends as the number of objects really taken. If the third of three fails, it
                // is 2, and the loop below undoes index 1 and then index 0.
                for (; Took < Count; Took++) {
                    Win32Waitable::Take T = Objects[Took]->TryTake();
                    if (T == Win32Waitable::NotSignalled)
                        break;
                    Abandoned = Abandoned || T == Win32Waitable::TakenAbandoned;
                }
                if (Took == Count)
                    return Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
                // Another process took one meanwhile: give back the others.
                while (Took-- > 0)
                    Objects[Took]->Undo();
            }
        } else {
            // The lowest index that is ready wins, and no later object is touched. If only the
            // third is ready, the result is WAIT_OBJECT_0 + 2.
            for (DWORD i = 0; i < Count; i++) {
                Win32Waitable::Take T = Objects[i]->TryTake();
                if (T != Win32Waitable::NotSignalled)
                    return (T == Win32Waitable::TakenAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            }
        }
        Clock::time_point Now = Clock::now();
        if (!Forever && Now >= Deadline)
            return WAIT_TIMEOUT;
        Clock::time_point Until = Forever ? Clock::time_point::max() : Deadline;
        // With 50 ms left the sleep is cut to 1 ms; with 0.4 ms left the deadline itself stands.
        if (Polled && Until - Now > PollInterval)
            Until = Now + PollInterval;
        Watch.Start();
        // Reached with the maximum only when the wait is endless and nothing is polled; then a
        // notification alone is enough to wake it.
        if (Until == Clock::time_point::max())
            WaitChanged.wait(Guard);
        else
            WaitChanged.wait_until(Guard, Until);
    }
}

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                               BOOL bAlertable)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == NULL) {
        Win32_Fail(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The shared pointers keep the objects alive during the wait, even if another thread closes a
    // handle meanwhile.
    std::vector<std::shared_ptr<Win32Waitable>> Objects(nCount);
    for (DWORD i = 0; i < nCount; i++) {
        Objects[i] = Win32Handle_GetAs<Win32Waitable>(lpHandles[i]);
        if (Objects[i] == nullptr) {
            Win32_Fail(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // A wait for all refuses the same object twice, also through two different handles, as
        // Identity compares the cores. In a wait for any a repeat does no harm, since only one is
        // taken.
        for (DWORD j = 0; bWaitAll && j < i; j++)
            if (Objects[j]->Identity() == Objects[i]->Identity()) {
                Win32_Fail(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
    }
    return Win32Wait_Objects(Objects.data(), nCount, bWaitAll, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable)
{
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    return MakeEvent(lpName, true, bManualReset != FALSE, bInitialState != FALSE);
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    if (!HasName(lpName))
        return FailWith(ERROR_INVALID_PARAMETER);
    return MakeEvent(lpName, false, false, false);
}

BOOL SetEvent(HANDLE hEvent)
{
    auto Event = Win32Handle_GetAs<EventObject>(hEvent);
    if (Event == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    Event->Set(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent)
{
    auto Event = Win32Handle_GetAs<EventObject>(hEvent);
    if (Event == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    Event->Set(false);
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName)
{
    // An initial count of 0 is allowed and makes the first waiter wait for a release.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount)
        return FailWith(ERROR_INVALID_PARAMETER);
    return MakeSemaphore(lpName, true, lInitialCount, lMaximumCount);
}

HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    if (!HasName(lpName))
        return FailWith(ERROR_INVALID_PARAMETER);
    return MakeSemaphore(lpName, false, 0, 1);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount)
{
    auto Semaphore = Win32Handle_GetAs<SemaphoreObject>(hSemaphore);
    if (Semaphore == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    // Zero is refused as well, so a release can't be used merely to read the count.
    if (lReleaseCount <= 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    LONG Previous = 0;
    DWORD Error = Semaphore->Release(lReleaseCount, &Previous);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    if (lpPreviousCount != NULL)
        *lpPreviousCount = Previous;
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName)
{
    return MakeMutex(lpName, true, bInitialOwner != FALSE);
}

HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    if (!HasName(lpName))
        return FailWith(ERROR_INVALID_PARAMETER);
    return MakeMutex(lpName, false, false);
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    auto Mutex = Win32Handle_GetAs<MutexObject>(hMutex);
    if (Mutex == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    DWORD Error = Mutex->Release();
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

void Sleep(DWORD dwMilliseconds)
{
    // A zero gives up the rest of the time slice without sleeping.
    if (dwMilliseconds == 0)
        sched_yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
