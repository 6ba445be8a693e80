// The message filter (win32window.h): the messages that processes of lower
// integrity may send this process, process-wide and per window. The window
// socket's server asks it before it hands such a message on.
#include "windowint.h"

#include "nt/nttest.h"

#include <set>

namespace {
// Guarded by WinLock.
std::set<UINT> ProcessAllowed;

// Clears the process-wide list only; each window's own Filter is left as it is.
void ResetFilter()
{
    std::lock_guard<std::mutex> Guard(WinLock);
    ProcessAllowed.clear();
}
// The comma expression registers the reset during static initialization and leaves true as the
// constant's value.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetFilter), true);
}

bool Win_FilterAllows(DWORD Value, UINT Msg)
{
    // std::mutex is not recursive, so a caller must not already hold WinLock.
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(Win_HandleOf(Value));
    if (W == nullptr)
        return false;
    // The window's own entry decides before the process list: with message 0x400 in ProcessAllowed
    // but stored as MSGFLT_DISALLOW here, the answer is false.
    auto Own = W->Filter.find(Msg);
    if (Own != W->Filter.end())
        return Own->second == MSGFLT_ALLOW;
    return ProcessAllowed.count(Msg) != 0;
}

BOOL ChangeWindowMessageFilter(UINT message, DWORD dwFlag)
{
    if (dwFlag != MSGFLT_ADD && dwFlag != MSGFLT_REMOVE)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(WinLock);
    // The set keeps no count, so one remove undoes any number of adds, and removing an absent
    // message still succeeds.
    if (dwFlag == MSGFLT_ADD)
        ProcessAllowed.insert(message);
    else
        ProcessAllowed.erase(message);
    return TRUE;
}

BOOL ChangeWindowMessageFilterEx(HWND hwnd, UINT message, DWORD action, PCHANGEFILTERSTRUCT pChangeFilterStruct)
{
    if ((action != MSGFLT_RESET && action != MSGFLT_ALLOW && action != MSGFLT_DISALLOW) ||
        (pChangeFilterStruct != nullptr && pChangeFilterStruct->cbSize != sizeof(CHANGEFILTERSTRUCT)))
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(WinLock);
    auto W = Win_Find(hwnd);
    if (W == nullptr)
        return Win32_Fail(Win_IsLocalValue(Win_ValueOf(hwnd)) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    DWORD Status = MSGFLTINFO_NONE;
    // A reset ignores message and drops all of the window's entries, so the process list alone
    // decides afterwards.
    if (action == MSGFLT_RESET) {
        W->Filter.clear();
    } else {
        auto Old = W->Filter.find(message);
        // The status must be worked out before the new action is stored, since storing it
        // overwrites the entry compared here.
        if (Old != W->Filter.end() && Old->second == action)
            Status = action == MSGFLT_ALLOW ? MSGFLTINFO_ALREADYALLOWED_FORWND : MSGFLTINFO_ALREADYDISALLOWED_FORWND;
        else if (action == MSGFLT_DISALLOW && ProcessAllowed.count(message) != 0)
            Status = MSGFLTINFO_ALLOWED_HIGHER;
        W->Filter[message] = action;
    }
    if (pChangeFilterStruct != nullptr)
        pChangeFilterStruct->ExtStatus = Status;
    return TRUE;
}
