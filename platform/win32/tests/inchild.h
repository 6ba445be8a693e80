// The stand-in's tests of what crosses processes: a body run in a process
// of its own.
#pragma once

#include "nt/nttest.h"
#include "win32/win32.h"

#include <string>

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

// Runs the command line Line (of plvtestchild.exe) with an environment of
// PLV_ROOT=Root and, unless Level is null, PLV_INTEGRITY=Level; its exit
// code, 0xDEAD when it did not start or end within 20 seconds.
inline DWORD Win32Test_RunChildProgram(std::u16string Line, const std::string& Root, const char* Level)
{
    std::string Variables = "PLV_ROOT=" + Root + '\0';
    if (Level != nullptr)
        Variables += std::string("PLV_INTEGRITY=") + Level + '\0';
    std::u16string Block(Variables.begin(), Variables.end());
    Block.push_back(0);
    STARTUPINFOW Startup = {sizeof Startup};
    PROCESS_INFORMATION Info = {};
    if (!CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, Block.data(),
                        nullptr, &Startup, &Info))
        return 0xDEAD;
    DWORD Code = 0xDEAD;
    if (WaitForSingleObject(Info.hProcess, 20000) != WAIT_OBJECT_0 || !GetExitCodeProcess(Info.hProcess, &Code))
        Code = 0xDEAD;
    CloseHandle(Info.hProcess);
    CloseHandle(Info.hThread);
    return Code;
}
