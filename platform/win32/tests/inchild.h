// The stand-in's tests of what crosses processes: a body run in a process
// of its own.
#pragma once

#include "nt/nttest.h"

#include <sys/wait.h>
#include <unistd.h>

// Runs Body in a forked child (as the user Uid when it is not -1) and gives
// its exit status: 0 when Body returned true. The child starts from a reset
// platform, as a process of its own would.
template <typename F> int Win32Test_InChild(F Body, int Uid = -1, int Gid = -1)
{
    pid_t Child = fork();
    if (Child == 0) {
        NtTest_ResetPlatform();
        if (Gid >= 0 && setgid((gid_t)Gid) != 0)
            _exit(90);
        if (Uid >= 0 && setuid((uid_t)Uid) != 0)
            _exit(91);
        _exit(Body() ? 0 : 1);
    }
    int Status = -1;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}
