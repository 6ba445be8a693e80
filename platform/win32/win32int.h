// What the Win32 stand-in's files share: the process's handle table and the
// one table that turns NTSTATUS codes of the lower layers into Win32 errors.
#pragma once

#include "win32.h"

#include <memory>
#include <string>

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

// The calling user's uid, the identity of every registry and file call.
uint32_t Win32_CallerUid();

// Allocation-failure hook of GlobalAlloc, LocalAlloc and the BSTR family:
// true when this allocation is to fail.
bool Win32_TakeAllocationFailure();

// What WaitForSingleObject waits on: WAIT_OBJECT_0 or WAIT_TIMEOUT.
struct Win32Waitable : Win32Object {
    virtual DWORD Wait(DWORD Milliseconds) = 0;
};
