// The text console of a process. A program started with standard handles
// (a shell's or a test's pipes) attaches to them as its parent's console;
// one without makes a console of its own, whose output goes to the file
// named by PLV_CONSOLE in its environment (nowhere without one). There are
// no console windows: the console's output is the C run-time's standard
// streams, which the program reopens on it.
#pragma once

#include "win32/win32.h"

#define ATTACH_PARENT_PROCESS ((DWORD)-1)

// Only ATTACH_PARENT_PROCESS (else ERROR_INVALID_PARAMETER); a process
// with a console gets ERROR_ACCESS_DENIED, one whose standard output is
// closed ERROR_INVALID_HANDLE.
BOOL AttachConsole(DWORD dwProcessId);
// ERROR_ACCESS_DENIED when the process has a console.
BOOL AllocConsole();
// Leaves the console; a console of its own is closed (standard input,
// output and error then read and write nothing). ERROR_INVALID_PARAMETER
// without a console.
BOOL FreeConsole();
// The console's title, kept for the process; ERROR_INVALID_HANDLE without a console.
BOOL SetConsoleTitleW(LPCWSTR lpConsoleTitle);
DWORD GetConsoleTitleW(LPWSTR lpConsoleTitle, DWORD nSize);
