// The process's handle table and last error.
#include "win32int.h"
#include "win32test.h"

#include "nt/nttest.h"

#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace {
std::mutex TableLock;
std::unordered_map<ULONG_PTR, std::shared_ptr<Win32Object>> Table;
// Values run 4, 8, 12 and so on, so a null handle is never issued, and a closed value does not
// come back until a reset restarts the count.
ULONG_PTR NextHandle = 4;
thread_local DWORD LastError;

// The table is swapped into Old, which outlives the locked block, so the objects are destroyed
// with TableLock free and a destructor may itself close handles. Only the calling thread's last
// error is cleared.
void ResetHandles()
{
    std::unordered_map<ULONG_PTR, std::shared_ptr<Win32Object>> Old;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        Old.swap(Table);
        NextHandle = 4;
    }
    LastError = 0;
}

// The comma expression registers the reset during static initialization; the constant exists only
// for that.
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetHandles), true);
}

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD Error) { LastError = Error; }

HANDLE Win32Handle_Insert(std::unique_ptr<Win32Object> Object)
{
    std::lock_guard<std::mutex> Guard(TableLock);
    ULONG_PTR Value = NextHandle;
    NextHandle += 4;
    Table.emplace(Value, std::shared_ptr<Win32Object>(std::move(Object)));
    return (HANDLE)Value;
}

// The shared pointer keeps the object alive for a caller still using it while another thread
// closes the handle.
std::shared_ptr<Win32Object> Win32Handle_Get(HANDLE Handle)
{
    std::lock_guard<std::mutex> Guard(TableLock);
    auto It = Table.find((ULONG_PTR)Handle);
    return It == Table.end() ? nullptr : It->second;
}

bool Win32Handle_Close(HANDLE Handle)
{
    // Declared outside the locked block so that, if this is the last reference, the object's
    // destructor runs after TableLock is released.
    std::shared_ptr<Win32Object> Object;
    {
        std::lock_guard<std::mutex> Guard(TableLock);
        auto It = Table.find((ULONG_PTR)Handle);
        if (It == Table.end())
            return false;
        Object = std::move(It->second);
        Table.erase(It);
    }
    return true;
}

ULONG Win32Test_OpenHandleCount()
{
    std::lock_guard<std::mutex> Guard(TableLock);
    return (ULONG)Table.size();
}

BOOL CloseHandle(HANDLE hObject)
{
    if (!Win32Handle_Close(hObject))
        return Win32_Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

uint32_t Win32_CallerUid() { return (uint32_t)geteuid(); }

BOOL Win32_Fail(DWORD Error)
{
    SetLastError(Error);
    return FALSE;
}

BOOL Win32_FailStatus(NTSTATUS Status) { return Win32_Fail(Win32_ErrorFromStatus(Status)); }
