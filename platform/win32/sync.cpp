// Mutexes, waits and sleeps. A mutex is a recursive lock owned by a thread;
// a named one is also a lock across processes: its holder keeps an flock on
// a file of the name under <PLV_ROOT>/objects, taken when the process's
// owner takes it first and dropped when the owner releases it last, so a
// process that ends also lets go of it.
#include "win32int.h"

#include "fs/fsmap.h"
#include "nt/nttest.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
// How often a wait for a mutex that another process holds looks again.
constexpr std::chrono::milliseconds ProcessPoll(1);

struct MutexCore {
    std::mutex Lock;
    std::condition_variable Released;
    std::thread::id Owner;
    ULONG Depth = 0;
    int LockFd = -1;    // named mutexes: the file whose flock is the lock across processes

    ~MutexCore()
    {
        if (LockFd >= 0)
            close(LockFd);
    }

    // Takes the flock for an owner that has just taken the mutex in this
    // process; false when the deadline passed first.
    bool TakeProcessLock(bool Forever, Clock::time_point Deadline)
    {
        if (LockFd < 0)
            return true;
        if (Forever) {
            while (flock(LockFd, LOCK_EX) != 0 && errno == EINTR) {
            }
            return true;
        }
        while (flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
            if (Clock::now() >= Deadline)
                return false;
            std::this_thread::sleep_for(ProcessPoll);
        }
        return true;
    }

    DWORD Wait(DWORD Milliseconds)
    {
        const bool Forever = Milliseconds == INFINITE;
        const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(Forever ? 0 : Milliseconds);
        const std::thread::id Self = std::this_thread::get_id();
        std::unique_lock<std::mutex> Guard(Lock);
        if (Depth != 0 && Owner == Self) {
            Depth++;
            return WAIT_OBJECT_0;
        }
        while (Depth != 0) {
            if (Forever)
                Released.wait(Guard);
            else if (Released.wait_until(Guard, Deadline) == std::cv_status::timeout && Depth != 0)
                return WAIT_TIMEOUT;
        }
        Owner = Self;
        Depth = 1;
        Guard.unlock();
        if (TakeProcessLock(Forever, Deadline))
            return WAIT_OBJECT_0;
        Guard.lock();
        Depth = 0;
        Owner = std::thread::id();
        Released.notify_one();
        return WAIT_TIMEOUT;
    }

    DWORD Release()
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Depth == 0 || Owner != std::this_thread::get_id())
            return ERROR_NOT_OWNER;
        if (--Depth == 0) {
            if (LockFd >= 0)
                flock(LockFd, LOCK_UN);
            Owner = std::thread::id();
            Released.notify_one();
        }
        return ERROR_SUCCESS;
    }
};

struct MutexObject : Win32Waitable {
    std::shared_ptr<MutexCore> Core;
    DWORD Wait(DWORD Milliseconds) override { return Core->Wait(Milliseconds); }
};

// Named mutexes of this process by namespace and name, while a handle holds them.
std::mutex NamesLock;
std::map<std::u16string, std::weak_ptr<MutexCore>> Names;

void ResetNames()
{
    std::lock_guard<std::mutex> Guard(NamesLock);
    Names.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetNames), true);

// "Global\x" and "Local\x" name their namespace, a plain name is a Local one.
bool SplitName(const std::u16string& Name, std::u16string& Space, std::u16string& Rest)
{
    size_t Slash = Name.find(u'\\');
    Space = u"Local";
    Rest = Name;
    if (Slash != std::u16string::npos) {
        Space = Name.substr(0, Slash);
        Rest = Name.substr(Slash + 1);
        if (Space != u"Global" && Space != u"Local")
            return false;
    }
    return !Rest.empty() && Rest.find(u'\\') == std::u16string::npos;
}

// The lock file of a name: every character outside [A-Za-z0-9_-] is written
// as hexadecimal, so no name reaches outside the folder.
std::string LockFileOf(const std::u16string& Space, const std::u16string& Rest)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string File = plvfs::RootFolder() + "/objects/" + (Space == u"Global" ? "Global" : "Local") + "/";
    for (char16_t C : Rest) {
        if ((C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') || C == u'_' ||
            C == u'-') {
            File += (char)C;
        } else {
            File += '%';
            for (int Shift = 12; Shift >= 0; Shift -= 4)
                File += Hex[(C >> Shift) & 0xF];
        }
    }
    return File;
}

DWORD OpenLockFile(const std::string& File, int& Fd)
{
    for (size_t Slash = File.find('/', 1); Slash != std::string::npos; Slash = File.find('/', Slash + 1))
        if (mkdir(File.substr(0, Slash).c_str(), 0777) != 0 && errno != EEXIST)
            return ERROR_PATH_NOT_FOUND;
    Fd = open(File.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return Fd >= 0 ? ERROR_SUCCESS : (errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
}

// The core of a named mutex, made when no handle of this process holds it.
DWORD NamedCore(const std::u16string& Name, std::shared_ptr<MutexCore>& Core, bool& Existed)
{
    std::u16string Space, Rest;
    if (!SplitName(Name, Space, Rest))
        return ERROR_PATH_NOT_FOUND;
    std::u16string Key = Space + u"\\" + Rest;
    std::lock_guard<std::mutex> Guard(NamesLock);
    Core = Names[Key].lock();
    Existed = Core != nullptr;
    if (Existed)
        return ERROR_SUCCESS;
    Core = std::make_shared<MutexCore>();
    DWORD Error = OpenLockFile(LockFileOf(Space, Rest), Core->LockFd);
    if (Error != ERROR_SUCCESS)
        return Error;
    Names[Key] = Core;
    return ERROR_SUCCESS;
}
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName)
{
    auto Object = std::make_unique<MutexObject>();
    bool Existed = false;
    if (lpName != NULL && lpName[0] != 0) {
        DWORD Error = NamedCore(lpName, Object->Core, Existed);
        if (Error != ERROR_SUCCESS) {
            Win32_Fail(Error);
            return NULL;
        }
    } else {
        Object->Core = std::make_shared<MutexCore>();
    }
    std::shared_ptr<MutexCore> Core = Object->Core;
    HANDLE Handle = Win32Handle_Insert(std::move(Object));
    if (Handle == NULL) {
        Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (bInitialOwner && !Existed)
        Core->Wait(INFINITE);
    SetLastError(Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Handle;
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    auto Mutex = Win32Handle_GetAs<MutexObject>(hMutex);
    if (Mutex == nullptr)
        return Win32_Fail(ERROR_INVALID_HANDLE);
    DWORD Error = Mutex->Core->Release();
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    auto Object = Win32Handle_GetAs<Win32Waitable>(hHandle);
    if (Object == nullptr) {
        Win32_Fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return Object->Wait(dwMilliseconds);
}

void Sleep(DWORD dwMilliseconds)
{
    if (dwMilliseconds == 0)
        sched_yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
