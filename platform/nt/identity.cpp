// Process and thread ids of the calling thread. Host threads are the
// System process (4); a thread that serves a request carries the requestor's ids.
#include "identity.h"
#include "ntke.h"
#include "nttest.h"

#include <unistd.h>
#include <sys/syscall.h>

namespace {
constexpr ULONG SystemProcessId = 4;
thread_local ULONG ProcessId;
thread_local ULONG ThreadId;
thread_local ULONGLONG Turn;
thread_local bool AnswerForProcess;
}

void NtTest_SetCurrentIds(ULONG Process, ULONG Thread)
{
    ProcessId = Process;
    ThreadId = Thread;
    Turn++;
}

ULONGLONG NtPlatform_RequestorTurn() { return Turn; }

HANDLE PsGetCurrentProcessId() { return (HANDLE)(ULONG_PTR)(ProcessId != 0 ? ProcessId : SystemProcessId); }

HANDLE PsGetCurrentThreadId() { return (HANDLE)(ULONG_PTR)(ThreadId != 0 ? ThreadId : (ULONG)syscall(SYS_gettid)); }

void PsNoteAnswerForProcess() { AnswerForProcess = true; }

BOOLEAN PsHost_TakeAnswerForProcess()
{
    bool Noted = AnswerForProcess;
    AnswerForProcess = false;
    return Noted ? TRUE : FALSE;
}
