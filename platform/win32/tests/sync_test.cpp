/*
 * Exercises the Win32 mutexes, events, semaphores and the waits on them, first within one process,
 * then between processes and users. Helper threads stand in for rivals because a mutex belongs to
 * a thread, and forked children because a named object reaches beyond its process. Results travel
 * back through atomics, a pipe, named events or the child's exit status, and a helper is joined or
 * waited for before the test relies on its final answer. The later tests also look at the files
 * under Root() that back the named objects. Tests that need other users are skipped when those are
 * not available, but fail in CI.
 */
#include "fs/sharedfolder.h"
#include "win32/win32.h"
#include "inchild.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <atomic>
#include <chrono>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Root(), which the tests of named objects use to find the backing files and folders, comes from
// the base class.
class SyncTest : public PlvRootTest {};

TEST_F(SyncTest, MutexBelongsToOneThreadAtATime)
{
    // FALSE makes the mutex unowned, so the first wait below is what takes it and the second
    // raises the hold to two.
    HANDLE Mutex = CreateMutexW(NULL, FALSE, NULL);
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(Mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);    // the owner takes it again

    // 0xDEAD is none of the results expected here, so a helper that stored nothing cannot pass for
    // one that did.
    std::atomic<DWORD> Other{0xDEAD};
    // The try must come from another thread, since a wait by the owner would succeed again.
    // Joining at once makes the result final before it is read.
    std::thread([&] { Other = WaitForSingleObject(Mutex, 20); }).join();
    EXPECT_EQ(Other.load(), WAIT_TIMEOUT);
    std::thread([&] { Other = ReleaseMutex(Mutex) ? 0 : GetLastError(); }).join();
    EXPECT_EQ(Other.load(), (DWORD)ERROR_NOT_OWNER);

    // Two waits need two releases. After this one the count goes from 2 to 1, so the other thread
    // still times out. The second brings it to 0, and a third fails because nobody owns the mutex
    // any more.
    EXPECT_TRUE(ReleaseMutex(Mutex));
    std::thread([&] { Other = WaitForSingleObject(Mutex, 0); }).join();
    EXPECT_EQ(Other.load(), WAIT_TIMEOUT);    // still held once
    EXPECT_TRUE(ReleaseMutex(Mutex));
    EXPECT_FALSE(ReleaseMutex(Mutex));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);

    // The mutex is free now, so even an endless wait ends. The thread has to release it before it
    // finishes, or it would leave the mutex abandoned.
    std::thread Waiter([&] {
        Other = WaitForSingleObject(Mutex, INFINITE);
        ReleaseMutex(Mutex);
    });
    Waiter.join();
    EXPECT_EQ(Other.load(), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(Mutex));
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(SyncTest, NamedMutexIsOneObject)
{
    // TRUE makes this thread the owner from the start, with a count of one.
    HANDLE First = CreateMutexW(NULL, TRUE, u"Local\\PlvTestLock");
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    // Asking for ownership has no effect when the object already exists. Were it counted, this
    // thread would hold the mutex twice, and the single release below would not free it for the
    // other thread.
    HANDLE Second = CreateMutexW(NULL, TRUE, u"PlvTestLock");    // a plain name is a Local one
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    std::atomic<DWORD> Other{0xDEAD};
    std::thread([&] { Other = WaitForSingleObject(Second, 0); }).join();
    EXPECT_EQ(Other.load(), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(Second));    // one object: either handle releases it
    std::thread([&] {
        Other = WaitForSingleObject(First, 0);
        ReleaseMutex(First);
    }).join();
    EXPECT_EQ(Other.load(), WAIT_OBJECT_0);
    // The one hold is already given back, so this thread has nothing left to release.
    EXPECT_FALSE(ReleaseMutex(First));

    // The first mutex is still open under the same name, yet this creation reports ERROR_SUCCESS
    // and not ERROR_ALREADY_EXISTS: the two prefixes are separate namespaces.
    HANDLE Global = CreateMutexW(NULL, FALSE, u"Global\\PlvTestLock");
    ASSERT_NE(Global, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    std::thread([&] { Other = WaitForSingleObject(Global, 0); }).join();
    EXPECT_EQ(Other.load(), WAIT_OBJECT_0);
    CloseHandle(Global);
    CloseHandle(First);
    CloseHandle(Second);

    // Refused are an unknown prefix, a second backslash after the prefix, and a prefix with no
    // name behind it.
    for (const WCHAR* Bad : {u"Other\\Name", u"Global\\a\\b", u"Local\\"}) {
        SetLastError(0);
        EXPECT_EQ(CreateMutexW(NULL, FALSE, Bad), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    }
}

// Another process that holds a named mutex keeps this one waiting until it
// releases it.
TEST_F(SyncTest, NamedMutexLocksAcrossProcesses)
{
    // The pipe carries one byte from child to parent once the child has tried to take the mutex.
    // Without it the parent could poll first and find the mutex free.
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // Only a backslash separates namespace and name. The slash and the dots are ordinary parts
        // of the name, and both processes have to spell it alike.
        HANDLE Mutex = CreateMutexW(NULL, FALSE, u"Global\\../PlvCross");
        bool Ok = Mutex != NULL && WaitForSingleObject(Mutex, INFINITE) == WAIT_OBJECT_0;
        char Byte = Ok ? 1 : 0;
        (void)!write(Pipe[1], &Byte, 1);
        // The mutex stays held for 300 ms after the byte is sent, which gives the parent time for
        // its poll with time-out 0 and then makes its long wait really wait.
        Sleep(300);
        ReleaseMutex(Mutex);
        // _exit leaves at once, so the forked copy does not go on to run the remaining tests or
        // the exit handlers of the parent.
        _exit(Ok ? 0 : 1);
    }
    char Byte = 0;
    ASSERT_EQ(read(Pipe[0], &Byte, 1), 1);
    ASSERT_EQ(Byte, 1);
    HANDLE Mutex = CreateMutexW(NULL, FALSE, u"Global\\../PlvCross");
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT);
    // The 10 seconds are only an upper bound. The result is WAIT_OBJECT_0 and not WAIT_ABANDONED_0
    // because the child releases the mutex before it ends.
    EXPECT_EQ(WaitForSingleObject(Mutex, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(Mutex));
    CloseHandle(Mutex);
    int Status = 0;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    close(Pipe[0]);
    close(Pipe[1]);
}
}

namespace {
// Owns the handles given to it and closes them when the test function is left, also when a failed
// ASSERT returns early. A handle added here must not be closed elsewhere as well.
struct Handles {
    std::vector<HANDLE> List;
    ~Handles()
    {
        for (HANDLE H : List)
            CloseHandle(H);
    }
    // Hands the same handle back, so that an object can be created, registered and named in one
    // expression.
    HANDLE Add(HANDLE H)
    {
        List.push_back(H);
        return H;
    }
};

// A wait for any answers with the lowest signalled index and takes only
// that object; one for all takes every object or none.
TEST_F(SyncTest, WaitForAnyAndForAll)
{
    Handles H;
    HANDLE Auto1 = H.Add(CreateEventW(NULL, FALSE, FALSE, NULL));
    HANDLE Manual = H.Add(CreateEventW(NULL, TRUE, FALSE, NULL));
    HANDLE Auto2 = H.Add(CreateEventW(NULL, FALSE, TRUE, NULL));
    HANDLE Sem = H.Add(CreateSemaphoreW(NULL, 1, 5, NULL));
    // The position in this array is the index a wait for any reports: Auto1 is 0, Manual 1, Auto2
    // 2 and Sem 3. At the start only Auto2 is set, and Sem holds one unit.
    HANDLE Set[] = {Auto1, Manual, Auto2, Sem};

    // The steps share the four objects and depend on their order, because each finds what the
    // earlier ones left. For example, the wait for all fails with Auto1 and Manual set but Auto2
    // and Sem used up. The last step then gets index 0, which shows that Auto1 was not consumed by
    // the failure.
    struct Step {
        const char* What;
        HANDLE Signal;    // set first (an event; NULL: none)
        BOOL All;
        DWORD Expected;
    } Steps[] = {
        {"any: Auto2 is the lowest signalled", NULL, FALSE, WAIT_OBJECT_0 + 2},
        {"any: Auto2 was taken, the semaphore's unit is next", NULL, FALSE, WAIT_OBJECT_0 + 3},
        {"any: nothing left", NULL, FALSE, WAIT_TIMEOUT},
        {"any: the manual event stays set", Manual, FALSE, WAIT_OBJECT_0 + 1},
        {"any: and answers again", NULL, FALSE, WAIT_OBJECT_0 + 1},
        {"all: Auto1, Auto2 and the semaphore are not set", Auto1, TRUE, WAIT_TIMEOUT},
        {"any: the failed wait for all took nothing", NULL, FALSE, WAIT_OBJECT_0},
    };
    for (const Step& S : Steps) {
        SCOPED_TRACE(S.What);
        if (S.Signal != NULL) {
            ASSERT_TRUE(SetEvent(S.Signal));
        }
        // A time-out of 0 turns the wait into a poll, so a step that expects WAIT_TIMEOUT does not
        // delay the test.
        EXPECT_EQ(WaitForMultipleObjects(4, Set, S.All, 0), S.Expected);
    }

    // All four at one moment: each is taken once.
    ASSERT_TRUE(SetEvent(Auto1));
    // Manual needs no new signal: it has been set since the fourth step, and no wait resets a
    // manual-reset event.
    ASSERT_TRUE(SetEvent(Auto2));
    ASSERT_TRUE(ReleaseSemaphore(Sem, 1, NULL));
    EXPECT_EQ(WaitForMultipleObjects(4, Set, TRUE, 0), WAIT_OBJECT_0);
    // The wait for all used up both auto-reset events and the semaphore's only unit, while the
    // manual event still answers.
    EXPECT_EQ(WaitForSingleObject(Auto1, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(Auto2, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(Sem, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(Manual, 0), WAIT_OBJECT_0);
}

TEST_F(SyncTest, WaitForAllWakesWhenTheLastObjectComes)
{
    Handles H;
    // Of the three objects only A is ready at first. B is not set and the mutex belongs to this
    // thread, so the waiter lacks two of them.
    HANDLE A = H.Add(CreateEventW(NULL, FALSE, TRUE, NULL));
    HANDLE B = H.Add(CreateEventW(NULL, FALSE, FALSE, NULL));
    HANDLE Mutex = H.Add(CreateMutexW(NULL, TRUE, NULL));
    std::atomic<DWORD> Result{0xDEAD};
    std::thread Waiter([&] {
        HANDLE Set[] = {A, B, Mutex};
        Result = WaitForMultipleObjects(3, Set, TRUE, 10000);
        // The successful wait made this thread the mutex's owner, so it has to give it back before
        // it ends.
        ReleaseMutex(Mutex);
    });
    Sleep(20);    // the waiter has nothing to wait for yet: no condition to watch
    EXPECT_EQ(Result.load(), 0xDEADu);
    // Setting B still leaves the mutex missing. The waiter must not return yet, nor take A and B
    // in advance.
    ASSERT_TRUE(SetEvent(B));
    EXPECT_EQ(Result.load(), 0xDEADu);    // this thread still owns the mutex
    ASSERT_TRUE(ReleaseMutex(Mutex));
    Waiter.join();
    EXPECT_EQ(Result.load(), WAIT_OBJECT_0);
    // A was set from the start and is an auto-reset event, so finding it unset shows that the wait
    // for all consumed it.
    EXPECT_EQ(WaitForSingleObject(A, 0), WAIT_TIMEOUT);
}

// A release wakes only threads that wait for the mutex: each of several
// waiters, one of them gone by its timeout before, still hears its turn
// (a waiter not woken would take the mutex only at its timeout's end).
TEST_F(SyncTest, MutexReleaseWakesEachOfItsWaiters)
{
    Handles H;
    HANDLE Mutex = H.Add(CreateMutexW(NULL, TRUE, NULL));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(Mutex, 10), (DWORD)WAIT_TIMEOUT); }).join();
    std::atomic<int> Took{0};
    std::vector<std::thread> Waiters;
    for (int i = 0; i < 3; i++)
        Waiters.emplace_back([&] {
            // Being given the mutex is not enough, it must also come in time. A waiter whose
            // wake-up was lost would get it only near the end of its 60 seconds, past the limit of
            // 30, and would not be counted.
            auto Start = std::chrono::steady_clock::now();
            if (WaitForSingleObject(Mutex, 60000) == WAIT_OBJECT_0 &&
                std::chrono::steady_clock::now() - Start < std::chrono::seconds(30))
                Took++;
            // This release passes the turn on: the main thread releases only once, so the second
            // and third waiter depend on the one before them.
            ReleaseMutex(Mutex);
        });
    Sleep(20);    // most likely all three wait now; the result holds either way
    EXPECT_EQ(Took.load(), 0);
    ASSERT_TRUE(ReleaseMutex(Mutex));
    for (std::thread& Waiter : Waiters)
        Waiter.join();
    EXPECT_EQ(Took.load(), 3);
}
TEST_F(SyncTest, WaitArgumentsAreChecked)
{
    Handles H;
    // The events are manual-reset and set from the start. Waits that are allowed therefore succeed
    // at once and leave nothing changed for the next case.
    HANDLE Event = H.Add(CreateEventW(NULL, TRUE, TRUE, NULL));
    HANDLE Named1 = H.Add(CreateEventW(NULL, TRUE, TRUE, u"PlvTwice"));
    // The plain name and the Local one mean the same event, which gives two different handles to
    // one object.
    HANDLE Named2 = H.Add(CreateEventW(NULL, TRUE, TRUE, u"Local\\PlvTwice"));
    HANDLE File = CreateFileW(u"C:\\f.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // Added only after the check, so that INVALID_HANDLE_VALUE never gets into the list of handles
    // to close.
    H.Add(File);
    // One entry more than a wait accepts. The same array serves the case that is too long and,
    // with a smaller count, the longest one allowed.
    std::vector<HANDLE> Many(MAXIMUM_WAIT_OBJECTS + 1, Event);
    HANDLE Twice[] = {Event, Event};
    HANDLE SameName[] = {Named1, Named2};
    HANDLE WithFile[] = {Event, File};
    // The second value stands for a handle that is not open. The set event before it would satisfy
    // a wait for any, yet the whole call has to fail.
    HANDLE WithBad[] = {Event, (HANDLE)(ULONG_PTR)0x7FFC};
    // Duplicates matter only in a wait for all, whether they are the same handle or two handles to
    // one object. A wait for any accepts them and answers with index 0.
    struct Case {
        const char* What;
        DWORD Count;
        const HANDLE* List;
        BOOL All;
        DWORD Result;
        DWORD Error;
    } Cases[] = {
        {"none", 0, Twice, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, Many.data(), FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"as many as allowed", MAXIMUM_WAIT_OBJECTS, Many.data(), FALSE, WAIT_OBJECT_0, 0},
        {"one handle twice, for all", 2, Twice, TRUE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"one object by two handles, for all", 2, SameName, TRUE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"one handle twice, for any", 2, Twice, FALSE, WAIT_OBJECT_0, 0},
        {"a file is no waitable object", 2, WithFile, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
        {"a closed handle", 2, WithBad, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Clearing the error first lets the successful cases check for 0, and keeps the error of
        // one case from passing for that of the next.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(C.Count, C.List, C.All, 0), C.Result);
        EXPECT_EQ(GetLastError(), C.Error);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, Twice, TRUE, 0), WAIT_FAILED);
}

TEST_F(SyncTest, SemaphoreCountsWithinItsMaximum)
{
    HANDLE Sem = CreateSemaphoreW(NULL, 2, 3, NULL);
    ASSERT_NE(Sem, nullptr);
    EXPECT_EQ(WaitForSingleObject(Sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Sem, 0), WAIT_TIMEOUT);
    LONG Previous = -1;
    // The count is 0 after the two waits, so releasing 3 just reaches the maximum. Previous
    // receives the count before the release, which is 0.
    EXPECT_TRUE(ReleaseSemaphore(Sem, 3, &Previous));
    EXPECT_EQ(Previous, 0);
    // One more unit would make 4 with a maximum of 3, so the release is refused and adds nothing.
    EXPECT_FALSE(ReleaseSemaphore(Sem, 1, &Previous));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(Previous, 0);    // untouched by the failed release
    EXPECT_FALSE(ReleaseSemaphore(Sem, 0, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // A waiter gets the unit another thread releases.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(WaitForSingleObject(Sem, 0), WAIT_OBJECT_0);
    // The loop has used up all three units, so the waiter can only succeed with the one released
    // below. It does not matter whether its wait begins before or after that release.
    std::atomic<DWORD> Got{0xDEAD};
    std::thread Waiter([&] { Got = WaitForSingleObject(Sem, 10000); });
    EXPECT_TRUE(ReleaseSemaphore(Sem, 1, &Previous));
    Waiter.join();
    EXPECT_EQ(Got.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Sem, 0), WAIT_TIMEOUT);
    // The handle is valid but of the wrong kind, which is reported as ERROR_INVALID_HANDLE and not
    // as a missing owner.
    EXPECT_FALSE(ReleaseMutex(Sem));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(Sem);

    // The maximum must be at least 1 and the initial count must lie between 0 and the maximum. The
    // pair 3 and 2, for instance, fails because it starts above its maximum.
    struct Bad {
        LONG Initial, Maximum;
    } Bads[] = {{0, 0}, {-1, 2}, {3, 2}, {0, -5}};
    for (const Bad& B : Bads) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreW(NULL, B.Initial, B.Maximum, NULL), nullptr) << B.Initial << "/" << B.Maximum;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
}

TEST_F(SyncTest, TimeoutsEndTheWait)
{
    HANDLE Event = CreateEventW(NULL, TRUE, FALSE, NULL);
    // The steady clock does not jump when the system time is set, so it can measure the wait on
    // its own.
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(Event, 50), WAIT_TIMEOUT);
    auto Waited = std::chrono::steady_clock::now() - Start;
    EXPECT_GE(Waited, std::chrono::milliseconds(50));
    // Advancing the test clock moves the tick counts, not the time-outs.
    ULONGLONG Before = GetTickCount64();
    // The clock is advanced in units of 100 ns: 120 times 10000000 units are 120 seconds, or
    // 120000 ticks of one millisecond.
    NtTest_AdvanceClock(120LL * 10000000);
    EXPECT_GE(GetTickCount64(), Before + 120000);
    // The upper limit leaves 60 seconds for the real time that passes between the two readings.
    EXPECT_LT(GetTickCount64(), Before + 120000 + 60000);
    EXPECT_EQ(GetTickCount(), (DWORD)GetTickCount64());
    CloseHandle(Event);
}

// Named objects of each kind are one object for the processes of a user.
TEST_F(SyncTest, NamedObjectsAreSharedAcrossProcesses)
{
    Handles H;
    // The two processes use opposite spellings, one with the prefix and one without, for the event
    // as well as for the semaphore. Both spellings must lead to the same object.
    HANDLE Ready = H.Add(CreateEventW(NULL, FALSE, FALSE, u"Local\\PlvReady"));
    HANDLE Sem = H.Add(CreateSemaphoreW(NULL, 0, 10, u"PlvUnits"));
    ASSERT_NE(Ready, nullptr);
    ASSERT_NE(Sem, nullptr);
    pid_t Child = fork();
    if (Child == 0) {
        // The fork copies the parent's state. The reset drops the inherited handles, so the child
        // has to find both objects by name as an unrelated process would.
        NtTest_ResetPlatform();
        HANDLE R = CreateEventW(NULL, FALSE, FALSE, u"PlvReady");
        bool Ok = R != NULL && GetLastError() == ERROR_ALREADY_EXISTS;
        HANDLE S = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Local\\PlvUnits");
        // The units are released before the event is set. The parent relies on this order, as it
        // takes the three units with a time-out of 0 once the event has come.
        Ok = Ok && S != NULL && ReleaseSemaphore(S, 3, NULL);
        Ok = Ok && SetEvent(R);
        _exit(Ok ? 0 : 1);
    }
    EXPECT_EQ(WaitForSingleObject(Ready, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Ready, 0), WAIT_TIMEOUT);    // auto-reset across processes too
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(WaitForSingleObject(Sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Sem, 0), WAIT_TIMEOUT);
    int Status = -1;
    waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);

    // The state lives in the file of the name, readable by its owner alone.
    struct stat St;
    // The folder is named after the effective user id, and the file in it after the object without
    // its Local prefix.
    ASSERT_EQ(stat((Root() + "/objects/" + std::to_string(geteuid()) + "/PlvReady").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((Root() + "/objects/" + std::to_string(geteuid())).c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0700u);
}

// A name lasts while some process holds it; kinds do not mix.
TEST_F(SyncTest, NamedObjectLifetimeAndKind)
{
    HANDLE Event = CreateEventW(NULL, TRUE, TRUE, u"PlvLife");
    ASSERT_NE(Event, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    // Make is a plain function pointer, so the lambdas cannot capture anything and spell out their
    // names themselves.
    struct Case {
        const char* What;
        HANDLE (*Make)();
        DWORD Error;
    } Cases[] = {
        {"a mutex of the name", [] { return CreateMutexW(NULL, FALSE, u"PlvLife"); }, ERROR_INVALID_HANDLE},
        {"a semaphore of the name", [] { return CreateSemaphoreW(NULL, 1, 1, u"Local\\PlvLife"); },
         ERROR_INVALID_HANDLE},
        {"opened as a mutex", [] { return OpenMutexW(SYNCHRONIZE, FALSE, u"PlvLife"); }, ERROR_INVALID_HANDLE},
        {"a global name is another namespace", [] { return OpenEventW(SYNCHRONIZE, FALSE, u"Global\\PlvLife"); },
         ERROR_FILE_NOT_FOUND},
        {"names compare with case", [] { return OpenEventW(SYNCHRONIZE, FALSE, u"plvlife"); },
         ERROR_FILE_NOT_FOUND},
        {"an unnamed open", [] { return OpenEventW(SYNCHRONIZE, FALSE, NULL); }, ERROR_INVALID_PARAMETER},
        {"a bad namespace", [] { return CreateEventW(NULL, TRUE, TRUE, u"Session\\PlvLife"); },
         ERROR_PATH_NOT_FOUND},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        SetLastError(0);
        // No case yields a handle. An existing name of another kind gives ERROR_INVALID_HANDLE, a
        // name not found ERROR_FILE_NOT_FOUND, and an unknown namespace ERROR_PATH_NOT_FOUND.
        EXPECT_EQ(C.Make(), nullptr);
        EXPECT_EQ(GetLastError(), C.Error);
    }
    // Another process sees it while this one holds it...
    EXPECT_EQ(Win32Test_InChild([] {
                  // The helper answers 0 when the function run in the child returned true. The
                  // event was created set and is manual-reset, so this wait succeeds and leaves it
                  // set.
                  HANDLE E = OpenEventW(SYNCHRONIZE, FALSE, u"PlvLife");
                  return E != NULL && WaitForSingleObject(E, 0) == WAIT_OBJECT_0;
              }),
              0);
    EXPECT_TRUE(CloseHandle(Event));
    // ...and once the last handle is gone the name is free again.
    EXPECT_EQ(Win32Test_InChild([] { return OpenEventW(SYNCHRONIZE, FALSE, u"PlvLife") == NULL &&
                                  GetLastError() == ERROR_FILE_NOT_FOUND; }),
              0);
    // The first event was created set, this one is not. The time-out below therefore shows that no
    // state of the old object survived under the name.
    HANDLE Again = CreateEventW(NULL, TRUE, FALSE, u"PlvLife");
    ASSERT_NE(Again, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(Again, 0), WAIT_TIMEOUT);
    HANDLE Mutex = CreateMutexW(NULL, FALSE, u"PlvLife2");
    EXPECT_NE(Mutex, nullptr);
    CloseHandle(Mutex);
    CloseHandle(Again);
}

// A thread that ends owning a mutex leaves it abandoned: the next owner
// hears so once.
TEST_F(SyncTest, MutexOfAnEndedThreadIsAbandoned)
{
    HANDLE Plain = CreateMutexW(NULL, FALSE, NULL);
    HANDLE Named = CreateMutexW(NULL, FALSE, u"PlvThreadAbandon");
    HANDLE Kept = CreateMutexW(NULL, FALSE, NULL);
    std::thread([&] {
        WaitForSingleObject(Plain, 0);
        WaitForSingleObject(Plain, 0);    // owned twice: still abandoned at once
        WaitForSingleObject(Named, 0);
        // Kept is the counterpart: taken and released properly by the same thread, it must not be
        // reported as abandoned.
        WaitForSingleObject(Kept, 0);
        ReleaseMutex(Kept);
    }).join();
    HANDLE Both[] = {Plain, Named};
    // Both mutexes are abandoned, and the wait for any takes the lowest index, 0. Named is not
    // touched and keeps its mark for the wait on it alone.
    EXPECT_EQ(WaitForMultipleObjects(2, Both, FALSE, 10000), WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForMultipleObjects(2, Both, FALSE, 10000), WAIT_OBJECT_0);    // this thread owns Plain now
    EXPECT_EQ(WaitForSingleObject(Named, 10000), WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForSingleObject(Kept, 0), WAIT_OBJECT_0);
    // Plain was taken twice by this thread, once as abandoned and once as its owner, so it needs
    // two releases. The holds of the ended thread do not count.
    EXPECT_TRUE(ReleaseMutex(Plain));
    EXPECT_TRUE(ReleaseMutex(Plain));
    EXPECT_TRUE(ReleaseMutex(Named));
    EXPECT_TRUE(ReleaseMutex(Kept));
    std::atomic<DWORD> Next{0xDEAD};
    // A new thread hears WAIT_OBJECT_0, because the mark was used up by the first wait that took
    // the mutex.
    std::thread([&] {
        Next = WaitForSingleObject(Plain, 0);
        ReleaseMutex(Plain);
    }).join();
    EXPECT_EQ(Next.load(), WAIT_OBJECT_0);
    CloseHandle(Plain);
    CloseHandle(Named);
    CloseHandle(Kept);
}

// A process that ends owning a named mutex leaves it abandoned, and the
// next owner hears so once.
TEST_F(SyncTest, NamedMutexOfAnEndedProcessIsAbandoned)
{
    // This handle stays open while the child runs, so the mutex and its abandoned state outlast
    // the child.
    HANDLE Mutex = CreateMutexW(NULL, FALSE, u"Global\\PlvAbandon");
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(Win32Test_InChild([] {
                  // TRUE gives no ownership of an existing mutex, so the child takes it with a
                  // wait of its own. It then ends without releasing it.
                  HANDLE M = CreateMutexW(NULL, TRUE, u"Global\\PlvAbandon");
                  return M != NULL && GetLastError() == ERROR_ALREADY_EXISTS &&
                         WaitForSingleObject(M, 0) == WAIT_OBJECT_0;
              }),
              0);
    EXPECT_EQ(WaitForSingleObject(Mutex, 10000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(Mutex));
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(Mutex));
    CloseHandle(Mutex);
}

// Another user neither reaches this user's names nor a global object this
// user made; each user's plain names are its own.
TEST_F(SyncTest, NamedObjectsBelongToTheirUser)
{
    passwd* Other = getpwnam("plvtest2");
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            FAIL() << "CI runs as root with the user plvtest2";
        GTEST_SKIP() << "needs root and the user plvtest2";
    }
    // The children run as another user and have to be able to pass through the root folder to
    // reach the objects.
    chmod(Root().c_str(), 0755);
    // The system makes each user's shared folders.
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    Handles H;
    // Both mutexes are owned by this thread throughout. If the other user's plain name led to the
    // same object, his wait with time-out 0 would fail.
    HANDLE Mine = H.Add(CreateMutexW(NULL, TRUE, u"PlvOwner"));
    HANDLE Global = H.Add(CreateMutexW(NULL, TRUE, u"Global\\PlvOwner"));
    ASSERT_NE(Mine, nullptr);
    ASSERT_NE(Global, nullptr);
    int Uid = (int)Other->pw_uid, Gid = (int)Other->pw_gid;
    // The other user's plain name is another object, which it may take.
    EXPECT_EQ(Win32Test_InChild([] {
                  HANDLE M = CreateMutexW(NULL, FALSE, u"PlvOwner");
                  return M != NULL && GetLastError() == ERROR_SUCCESS && WaitForSingleObject(M, 0) == WAIT_OBJECT_0;
              },
                      Uid, Gid),
              0);
    EXPECT_EQ(Win32Test_InChild([] { return CreateMutexW(NULL, FALSE, u"Global\\PlvOwner") == NULL &&
                                  GetLastError() == ERROR_ACCESS_DENIED; },
                      Uid, Gid),
              0);
    // Opening is refused like creating, and with ERROR_ACCESS_DENIED rather than
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(Win32Test_InChild([] { return OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\PlvOwner") == NULL &&
                                  GetLastError() == ERROR_ACCESS_DENIED; },
                      Uid, Gid),
              0);
    // A namespace folder that another user prepared is refused.
    std::string Trap = Root() + "/objects/" + std::to_string(Uid + 1000);
    // The folder carries the number of the user Uid + 1000 but belongs to root, who runs this
    // test. Its open mode would let that user write there, so the refusal must come from the owner
    // or the mode.
    ASSERT_EQ(mkdir(Trap.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask, so it is set again in full.
    chmod(Trap.c_str(), 0777);
    EXPECT_EQ(Win32Test_InChild([] { return CreateEventW(NULL, TRUE, FALSE, u"PlvTrap") == NULL &&
                                  GetLastError() == ERROR_ACCESS_DENIED; },
                      Uid + 1000, Gid),
              0);
    ReleaseMutex(Mine);
    ReleaseMutex(Global);
}

// The global namespace is root's: a user who names a global object first
// does not come to own the folder, so he cannot take away another user's.
TEST_F(SyncTest, NoUserOwnsTheGlobalNamespace)
{
    passwd Second = {}, Third = {};
    // An empty answer means that both users are ready. Otherwise the text says what is lacking and
    // becomes the message of the failure or the skip.
    std::string Missing = PlvTest_TwoUsers(Root(), Second, Third);
    if (!Missing.empty() && PlvTest_InCi())
        FAIL() << Missing;
    if (!Missing.empty())
        GTEST_SKIP() << Missing;
    std::string Made = Root() + "/objects/Global/PlvShared";
    // The third user is the first to name a global object, and the second user then makes the one
    // that the third tries to remove.
    EXPECT_EQ(Win32Test_InChild([] { return CreateEventW(NULL, TRUE, FALSE, u"Global\\PlvFirst") != NULL; },
                                (int)Third.pw_uid, (int)Third.pw_gid),
              0);
    EXPECT_EQ(Win32Test_InChild([] { return CreateEventW(NULL, TRUE, FALSE, u"Global\\PlvShared") != NULL; },
                                (int)Second.pw_uid, (int)Second.pw_gid),
              0);
    // In a folder with the sticky bit, a file can be removed only by its owner, the folder's owner
    // or a privileged user. The third user is none of these, so unlink fails with EPERM.
    EXPECT_EQ(Win32Test_InChild([&] { return unlink(Made.c_str()) != 0 && errno == EPERM; }, (int)Third.pw_uid,
                                (int)Third.pw_gid),
              0);
    struct stat St;
    ASSERT_EQ(stat((Root() + "/objects/Global").c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, 0u);
    // The mask includes the special bits: 01777 lets everyone create files and has the sticky bit
    // that protects them from each other.
    EXPECT_EQ(St.st_mode & 07777, 01777u);
    EXPECT_EQ(access(Made.c_str(), F_OK), 0);
}
}
