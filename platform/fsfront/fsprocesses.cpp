// The processes that use the mounts, as the kernel's process notifications
// would report them: the first request of a process reports its creation
// (its parent read from /proc) before that request reaches the driver, and
// its end is reported once, on the watcher's thread, after the kernel has
// released every open it made, as Windows closes a process's handles
// before its exit is reported. Each process is watched through a pidfd,
// which names that process and no later one that reuses its id.
//
// Locking: Lock guards the table; first sightings are serialised by
// SightingLock, so that a process is reported once and no second thread of
// it runs a request before its creation has been reported. No notification
// runs under Lock.
#include "fsfrontpriv.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Watched {
    int PidFd;
    ULONG ParentId;
    ULONG Opens;
    bool Ended;
};

std::mutex Lock;
std::mutex SightingLock;
std::unordered_map<ULONG, Watched> Known;
int Wake = -1;

void WakeWatcher()
{
    uint64_t One = 1;
    (void)!write(Wake, &One, sizeof One);
}

// The parent of a process that has not ended; false for one that has (a
// zombie's queued request must not report it again) or that /proc lacks.
bool ParentOf(ULONG ProcessId, ULONG* Parent)
{
    char Path[64];
    snprintf(Path, sizeof Path, "/proc/%u/stat", (unsigned)ProcessId);
    FILE* Stat = fopen(Path, "re");
    if (Stat == NULL)
        return false;
    char Line[1024];
    size_t N = fread(Line, 1, sizeof Line - 1, Stat);
    fclose(Stat);
    Line[N] = 0;
    // The command name may hold spaces and parentheses: the fields go on
    // after its last ')'.
    const char* After = strrchr(Line, ')');
    char State;
    unsigned Id;
    if (After == NULL || sscanf(After + 1, " %c %u", &State, &Id) != 2 || State == 'Z' || State == 'X')
        return false;
    *Parent = Id;
    return true;
}

// The processes that ended with no open left, taken from the table.
std::vector<std::pair<ULONG, ULONG>> TakeEnded()
{
    std::vector<std::pair<ULONG, ULONG>> Ended;
    for (auto At = Known.begin(); At != Known.end();)
        if (At->second.Ended && At->second.Opens == 0) {
            Ended.emplace_back(At->second.ParentId, At->first);
            At = Known.erase(At);
        } else {
            At++;
        }
    return Ended;
}

void* WatchProcesses(void*)
{
    std::vector<pollfd> Fds;
    std::vector<ULONG> Ids;
    for (;;) {
        Fds.assign(1, pollfd{Wake, POLLIN, 0});
        Ids.assign(1, 0);
        {
            std::lock_guard<std::mutex> Guard(Lock);
            for (const auto& [Id, W] : Known)
                if (!W.Ended) {
                    Fds.push_back(pollfd{W.PidFd, POLLIN, 0});
                    Ids.push_back(Id);
                }
        }
        if (poll(Fds.data(), Fds.size(), -1) < 0)
            continue;
        if (Fds[0].revents & POLLIN) {
            uint64_t Count;
            (void)!read(Wake, &Count, sizeof Count);
        }
        std::vector<std::pair<ULONG, ULONG>> Ended;
        {
            std::lock_guard<std::mutex> Guard(Lock);
            for (size_t i = 1; i < Fds.size(); i++)
                if (Fds[i].revents != 0) {
                    auto At = Known.find(Ids[i]);
                    if (At != Known.end() && At->second.PidFd == Fds[i].fd && !At->second.Ended) {
                        At->second.Ended = true;
                        close(At->second.PidFd);
                        At->second.PidFd = -1;
                    }
                }
            Ended = TakeEnded();
        }
        for (const auto& [Parent, Id] : Ended)
            PsHost_NotifyProcess(Parent, Id, FALSE);
    }
    return NULL;
}

// The watcher runs for the rest of the host's life: detached, with every
// signal blocked so that the host's own signal handling stays where it is.
bool StartWatcher()
{
    Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Wake < 0)
        return false;
    sigset_t All, Old;
    sigfillset(&All);
    pthread_sigmask(SIG_BLOCK, &All, &Old);
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED);
    pthread_t Thread;
    int Error = pthread_create(&Thread, &Attributes, WatchProcesses, NULL);
    pthread_attr_destroy(&Attributes);
    pthread_sigmask(SIG_SETMASK, &Old, NULL);
    if (Error != 0) {
        close(Wake);
        Wake = -1;
        return false;
    }
    return true;
}

}  // namespace

void FsFront_SeeProcess(ULONG ProcessId, ULONG ThreadId)
{
    if (ProcessId == 0)
        return;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Known.count(ProcessId) != 0)
            return;
    }
    std::lock_guard<std::mutex> Sighting(SightingLock);
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Known.count(ProcessId) != 0 || (Wake < 0 && !StartWatcher()))
            return;
    }
    int PidFd = (int)syscall(SYS_pidfd_open, (pid_t)ProcessId, 0);
    if (PidFd < 0)
        return;
    // The calling thread still runs in that process: the pidfd names the
    // caller, not a process that took the id of one that has gone.
    if (syscall(SYS_tgkill, (pid_t)ProcessId, (pid_t)ThreadId, 0) != 0) {
        close(PidFd);
        return;
    }
    ULONG Parent;
    if (!ParentOf(ProcessId, &Parent)) {
        close(PidFd);
        return;
    }
    PsHost_NotifyProcess(Parent, ProcessId, TRUE);
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Known[ProcessId] = Watched{PidFd, Parent, 0, false};
    }
    WakeWatcher();
}

bool FsFront_HoldProcess(ULONG ProcessId)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Known.find(ProcessId);
    if (At == Known.end())
        return false;
    At->second.Opens++;
    return true;
}

void FsFront_LetGoProcess(ULONG ProcessId)
{
    std::lock_guard<std::mutex> Guard(Lock);
    auto At = Known.find(ProcessId);
    if (At == Known.end())
        return;
    if (--At->second.Opens == 0 && At->second.Ended)
        WakeWatcher();
}
