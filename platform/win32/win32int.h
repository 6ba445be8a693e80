// What the Win32 stand-in's files share: the process's handle table and the
// one table that turns NTSTATUS codes of the lower layers into Win32 errors.
#pragma once

#include "win32.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Anything a handle can stand for.
struct Win32Object {
    virtual ~Win32Object() = default;
};

// Handles are small multiples of 4, never NULL or INVALID_HANDLE_VALUE.
// NULL when the table cannot grow.
HANDLE Win32Handle_Insert(std::unique_ptr<Win32Object> Object);
// The object of a handle with the given dynamic type; a use holds it alive
// even when another thread closes the handle meanwhile.
std::shared_ptr<Win32Object> Win32Handle_Get(HANDLE Handle);
template <typename T> std::shared_ptr<T> Win32Handle_GetAs(HANDLE Handle)
{
    return std::dynamic_pointer_cast<T>(Win32Handle_Get(Handle));
}
// FALSE when the handle is not open.
bool Win32Handle_Close(HANDLE Handle);

DWORD Win32_ErrorFromStatus(NTSTATUS Status);
// Sets the last error from a status; returns FALSE for convenience.
BOOL Win32_FailStatus(NTSTATUS Status);
BOOL Win32_Fail(DWORD Error);

// UTF-8 (or another code page's) text to UTF-16 and back; what does not
// convert is left out.
std::u16string Win32_Widen(std::string_view Text, UINT CodePage = CP_UTF8);
std::string Win32_Narrow(std::u16string_view Text, UINT CodePage = CP_UTF8);

// The calling user's uid, the identity of every registry and file call.
uint32_t Win32_CallerUid();

// Allocation-failure hook of GlobalAlloc, LocalAlloc and the BSTR family:
// true when this allocation is to fail.
bool Win32_TakeAllocationFailure();

// What the waits wait on. One process-wide lock, the wait lock, guards the
// state of every waitable object, so a wait for all of several objects sees
// them at one moment and takes them together; every change of that state
// calls Win32Wait_Notify, which wakes all waiters to look again (a mutex's
// release only while a thread waits for it: one is released at every call
// of a COM object). Objects shared with other processes (named ones,
// processes) can change without a notify here: a waiter on one of them
// looks again every millisecond.
struct Win32Waitable : Win32Object {
    enum Take { NotSignalled, Taken, TakenAbandoned };
    // Called with the wait lock held. Whether a wait of the calling thread
    // would be satisfied now.
    virtual bool IsSignalled() = 0;
    // Called with the wait lock held: satisfies the calling thread's wait if
    // it can, consuming what the object gives (an auto-reset event's state,
    // a semaphore's unit, a mutex's ownership).
    virtual Take TryTake() { return IsSignalled() ? (Consume(), Taken) : NotSignalled; }
    virtual void Consume() {}
    // Gives back what TryTake took, when a wait for all fails on a later object.
    virtual void Undo() {}
    virtual bool Polled() { return false; }
    // Called with the wait lock held: a thread starts (+1) or stops (-1)
    // waiting for the object.
    virtual void Watch(int) {}
    // The object two handles share (a wait for all may not name it twice).
    virtual const void* Identity() { return this; }
};
std::mutex& Win32Wait_Lock();
void Win32Wait_Notify();
// The same with the wait lock held.
void Win32Wait_NotifyLocked();
// WaitForMultipleObjects on objects rather than handles.
DWORD Win32Wait_Objects(const std::shared_ptr<Win32Waitable>* Objects, DWORD Count, BOOL WaitAll,
                        DWORD Milliseconds);
// The calling thread's id as GetCurrentThreadId gives it.
DWORD Win32_CurrentThreadId();


// The message loop calls this when GetMessageW or PeekMessageW first finds
// the queue empty: WaitForInputIdle of the process that started this one
// returns then. Calls after the first do nothing.
void Win32_SignalInputIdle();
// The strings as an execve argument or environment vector, NULL-terminated;
// it points into Strings, which must outlive it.
std::vector<char*> Win32_ExecVector(std::vector<std::string>& Strings);
// A process that another process started for this one (the elevation
// broker): a handle that waits until WaitForEnd, run on a thread of its
// own, has given the exit code. NULL when the table cannot grow.
HANDLE Win32Process_Watched(DWORD Pid, std::function<DWORD()> WaitForEnd);
// The user and integrity level of a process handle from OpenProcess, as
// they were when it was opened; false for any other handle.
bool Win32Process_Identity(HANDLE Process, uint32_t& Uid, DWORD& Integrity);
// The effective uid of a process (/proc/<pid>/status); false when there is
// no such process.
bool Win32Process_UserOf(DWORD Pid, uint32_t& Uid);
// One argument as a command line carries it (quoted when it must be).
std::u16string Win32_QuoteArgument(const std::u16string& Arg);
// A command line's program token: quoted up to the next quote, else up to a
// blank; End is where the arguments begin.
std::u16string Win32_ProgramToken(std::u16string_view Line, size_t& End);
// Starts the image (a name of the image table or a drive path) with the
// command line, in Directory (NULL: the current one) with the show command.
DWORD Win32Process_Start(LPCWSTR Image, const std::u16string& Line, LPCWSTR Directory, WORD Show,
                         LPPROCESS_INFORMATION Info);
// The current directory a starting process begins in: the one its starter
// gave, else C:\.
std::u16string Win32_StartDirectory();
