#include "win32/win32.h"

#include "testing/plvtest.h"

#include <atomic>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class SyncTest : public PlvRootTest {};

TEST_F(SyncTest, MutexBelongsToOneThreadAtATime)
{
    HANDLE Mutex = CreateMutexW(NULL, FALSE, NULL);
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(Mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_OBJECT_0);    // the owner takes it again

    std::atomic<DWORD> Other{0xDEAD};
    std::thread([&] { Other = WaitForSingleObject(Mutex, 20); }).join();
    EXPECT_EQ(Other.load(), WAIT_TIMEOUT);
    std::thread([&] { Other = ReleaseMutex(Mutex) ? 0 : GetLastError(); }).join();
    EXPECT_EQ(Other.load(), (DWORD)ERROR_NOT_OWNER);

    EXPECT_TRUE(ReleaseMutex(Mutex));
    std::thread([&] { Other = WaitForSingleObject(Mutex, 0); }).join();
    EXPECT_EQ(Other.load(), WAIT_TIMEOUT);    // still held once
    EXPECT_TRUE(ReleaseMutex(Mutex));
    EXPECT_FALSE(ReleaseMutex(Mutex));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);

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
    HANDLE First = CreateMutexW(NULL, TRUE, u"Local\\PlvTestLock");
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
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
    EXPECT_FALSE(ReleaseMutex(First));

    HANDLE Global = CreateMutexW(NULL, FALSE, u"Global\\PlvTestLock");
    ASSERT_NE(Global, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    std::thread([&] { Other = WaitForSingleObject(Global, 0); }).join();
    EXPECT_EQ(Other.load(), WAIT_OBJECT_0);
    CloseHandle(Global);
    CloseHandle(First);
    CloseHandle(Second);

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
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        HANDLE Mutex = CreateMutexW(NULL, FALSE, u"Global\\../PlvCross");
        bool Ok = Mutex != NULL && WaitForSingleObject(Mutex, INFINITE) == WAIT_OBJECT_0;
        char Byte = Ok ? 1 : 0;
        (void)!write(Pipe[1], &Byte, 1);
        Sleep(300);
        ReleaseMutex(Mutex);
        _exit(Ok ? 0 : 1);
    }
    char Byte = 0;
    ASSERT_EQ(read(Pipe[0], &Byte, 1), 1);
    ASSERT_EQ(Byte, 1);
    HANDLE Mutex = CreateMutexW(NULL, FALSE, u"Global\\../PlvCross");
    ASSERT_NE(Mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(Mutex, 0), WAIT_TIMEOUT);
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
