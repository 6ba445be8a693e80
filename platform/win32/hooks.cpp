// Message hooks (WH_GETMESSAGE) of a thread: the chain of each thread,
// latest first, run on every message its GetMessageW or PeekMessageW takes.
#include "windowint.h"

#include <algorithm>

namespace {

struct Hook {
    HHOOK Handle;
    HOOKPROC Proc;
    DWORD Thread;
};

std::mutex HookLock;
// All threads' hooks, latest first.
std::vector<Hook> Hooks;
ULONG_PTR NextHandle = 0x100;

// The first hook of the thread at or after Start; NULL past the last.
HOOKPROC ProcFrom(DWORD Thread, size_t Start)
{
    for (size_t i = Start; i < Hooks.size(); i++)
        if (Hooks[i].Thread == Thread)
            return Hooks[i].Proc;
    return nullptr;
}

}  // namespace

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId)
{
    if (idHook != WH_GETMESSAGE) {
        Win32_Fail(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (lpfn == nullptr) {
        Win32_Fail(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    if (dwThreadId != GetCurrentThreadId()) {
        Win32_Fail(ERROR_INVALID_THREAD_ID);
        return nullptr;
    }
    std::lock_guard<std::mutex> Guard(HookLock);
    HHOOK Handle = (HHOOK)NextHandle++;
    Hooks.insert(Hooks.begin(), {Handle, lpfn, dwThreadId});
    return Handle;
}

BOOL UnhookWindowsHookEx(HHOOK hhk)
{
    std::lock_guard<std::mutex> Guard(HookLock);
    auto Found = std::find_if(Hooks.begin(), Hooks.end(), [&](const Hook& H) { return H.Handle == hhk; });
    if (Found == Hooks.end())
        return Win32_Fail(ERROR_INVALID_HOOK_HANDLE);
    Hooks.erase(Found);
    return TRUE;
}

LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam)
{
    HOOKPROC Next = nullptr;
    {
        std::lock_guard<std::mutex> Guard(HookLock);
        auto Found = std::find_if(Hooks.begin(), Hooks.end(), [&](const Hook& H) { return H.Handle == hhk; });
        if (Found != Hooks.end())
            Next = ProcFrom(Found->Thread, (size_t)(Found - Hooks.begin()) + 1);
    }
    return Next != nullptr ? Next(nCode, wParam, lParam) : 0;
}

void Win_RunMessageHooks(MSG* Msg, bool Removed)
{
    HOOKPROC First;
    {
        std::lock_guard<std::mutex> Guard(HookLock);
        First = ProcFrom(GetCurrentThreadId(), 0);
    }
    if (First != nullptr)
        First(HC_ACTION, Removed ? PM_REMOVE : PM_NOREMOVE, (LPARAM)Msg);
}
