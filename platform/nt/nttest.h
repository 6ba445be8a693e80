// Hooks for tests of code that runs on the kernel stand-in.
#pragma once

#include "ntdef.h"

// The next Count pool allocations of the calling thread fail.
void NtTest_FailAllocations(ULONG Count);
// Allocations the calling thread still has to fail.
ULONG NtTest_PendingAllocationFailures();
// Only the Index-th pool allocation of the calling thread from now on fails
// (1 the next one, 0 none), so a test can reach each failure path of a
// routine in turn: fail the first, then the second, until the call succeeds.
void NtTest_FailAllocationAt(ULONG Index);
// Observer sees every pool block the calling thread frees, just before it
// goes back (NULL stops it), so a test can check what a block held last.
typedef void (*NTTEST_FREE_OBSERVER)(PVOID Block, PVOID Context);
void NtTest_ObserveFrees(NTTEST_FREE_OBSERVER Observer, PVOID Context);

// System time is real time plus an offset: these two set it, and move only
// the system time; the platform reset brings it back to real time.
void NtTest_SetClockOffset(LONGLONG Offset100ns);
// Sets the system time to Time (100-ns units since 1601) from now on.
void NtTest_SetSystemTime(LONGLONG Time);
// Moves every clock forward by Delta100ns (never negative): the system time
// and the monotonic ones (interrupt time, tick count, performance counter).
// Only this moves the monotonic clocks beyond real time, and nothing moves
// them back, not even the platform reset: code may hold earlier readings.
// Timers (KeSetTimer) follow it; the time-outs of waits do not.
void NtTest_AdvanceClock(LONGLONG Delta100ns);
// Routines told after each advance (user-mode timers look at their due
// times again); at most a few, registered once per process.
typedef void (*NTTEST_CLOCK_LISTENER)();
void NtTest_RegisterClockListener(NTTEST_CLOCK_LISTENER Listener);

// Waits up to Milliseconds (real time) until at least Count threads wait on
// the dispatcher object (event, timer, thread) and are not yet released;
// FALSE if they do not. A test lets another thread settle in its wait so
// before it signals, instead of sleeping for a while.
BOOLEAN NtTest_WaitForWaiters(PVOID Object, ULONG Count, ULONG Milliseconds);

// The process and thread ids that the calling thread reports.
void NtTest_SetCurrentIds(ULONG ProcessId, ULONG ThreadId);

// Registers a routine that returns a stand-in module to its initial state;
// NtTest_ResetPlatform runs them all (test fixtures call it in SetUp).
typedef void (*NTTEST_RESET_ROUTINE)();
void NtTest_RegisterReset(NTTEST_RESET_ROUTINE Routine);
void NtTest_ResetPlatform();

// The ANSI and OEM code pages of the conversions, kernel and user mode alike
// (1252 and 850 by default; 1252, 850 and 65001 are supported).
void NtTest_SetCodePages(UINT AnsiCodePage, UINT OemCodePage);
// The time-zone rule of local time is set with Nls_SetTimeZone (nls/nls.h).

// The image file name ZwQueryInformationProcess reports for ProcessId
// (for example u"\\Device\\HarddiskVolume1\\Windows\\notepad.exe"); NULL
// goes back to the real one.
void NtTest_SetProcessImageName(ULONG ProcessId, PCWSTR ImageFileName);

// The I/O error-log packets written since the last reset, oldest first.
ULONG NtTest_ErrorLogCount();
// IoGetStackLimits of the calling thread reports this lower bound (0: the real one).
void NtTest_SetStackLow(ULONG_PTR Low);
// Copies up to BufferSize bytes of packet Index; its size, 0 when there is none.
ULONG NtTest_ErrorLogEntry(ULONG Index, PVOID Buffer, ULONG BufferSize);

// The identity the calling thread's token reports: the Linux user Uid with
// UserName (NULL: the account database's name for Uid) and logon session
// LogonId. NtTest_SetCallerSystem goes back to SYSTEM, the default.
void NtTest_SetCallerIdentity(ULONG Uid, PCSTR UserName, ULONGLONG LogonId);
void NtTest_SetCallerSystem();
