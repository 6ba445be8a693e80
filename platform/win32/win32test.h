// Hooks for tests of user-mode code on the Win32 stand-in.
#pragma once

#include "win32.h"

#include <string>
#include <vector>

// The next Count allocations of the calling thread through GlobalAlloc,
// GlobalReAlloc, LocalAlloc and the BSTR family fail.
void Win32Test_FailAllocations(ULONG Count);
// Handles open now; the platform reset closes those left open.
ULONG Win32Test_OpenHandleCount();
// The system's image of that name (e.g. PLVNP.dll) is not installed until
// the platform reset: loading or starting it by name or path fails as for a
// file that is not there.
void Win32Test_RemoveImage(LPCWSTR Name);
// GetDiskFreeSpaceW of the drive answers at most Bytes free (in whole
// clusters) until the platform reset.
void Win32Test_LimitFreeSpace(WCHAR Drive, ULONGLONG Bytes);
// The next Calls file calls of the process on paths of the drive fail with
// ERROR_NOT_READY, as for a drive without its medium (until the platform
// reset).
void Win32Test_DriveNotReady(WCHAR Drive, ULONG Calls);
// The number of MessageBeep calls since the platform reset.
ULONG Win32Test_Beeps();
// Waits up to Milliseconds (real time) until the thread ThreadId waits in
// MsgWaitForMultipleObjects(Ex) for input that has not come; FALSE if it
// does not. A test lets the thread settle in its wait so before it posts,
// instead of sleeping for a while.
BOOL Win32Test_WaitForInputWait(DWORD ThreadId, DWORD Milliseconds);
// The threads the calling thread started with CreateThread since its last
// call and that may still run, as handles of their own (the caller closes
// them): a test host waits on them for the work an extension left running,
// as a host that lives on lets it end.
std::vector<HANDLE> Win32Test_TakeStartedThreads();

// A window's scroll bar as the program left it.
struct WIN32TEST_SCROLLBAR {
    int Min;
    int Max;
    UINT Page;
    int Pos;
    bool Shown;
    bool Disabled;
};
BOOL Win32Test_ScrollBar(HWND Window, int Bar, WIN32TEST_SCROLLBAR* State);

// How long a send to another process's window waits for its answer before
// it fails with ERROR_TIMEOUT (30 s unless a test shortens it).
void Win32Test_SetRemoteSendTimeout(DWORD Milliseconds);

// Message boxes: the next box whose text contains TextContains (NULL: any
// box) is answered with Answer (IDOK, IDYES, ...); answers are taken in order.
void Win32Test_AnswerMessageBox(int Answer, LPCWSTR TextContains = nullptr);
// Every box shown since the platform reset, answered or not (Answer 0).
struct WIN32TEST_MESSAGEBOX {
    std::u16string Caption;
    std::u16string Text;
    UINT Type;
    int Answer;
};
std::vector<WIN32TEST_MESSAGEBOX> Win32Test_MessageBoxes();
// What went wrong with the boxes, dialogs and menus the test plays since
// the last call (a box no answer fit, with its caption, text and buttons; a
// dialog no step answered, with its dump; an action a person could not take;
// an answer, step or menu choice never used), empty when nothing did. The
// test fixture fails a test on it.
std::string Win32Test_TakeMessageBoxFailures();
