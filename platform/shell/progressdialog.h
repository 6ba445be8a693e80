// The shell's progress dialog: a modeless dialog of the dialog model with
// three lines of text, a progress bar and Cancel, which the person a test
// plays presses. A test queues that person's cancels in its process; a
// program a test runs reads them from the file that PLV_PROGRESS_SCRIPT
// names, one line per dialog, "CANCEL n" or "CANCEL n title-text" (the
// dialog whose title contains the text is cancelled once it has shown n
// progress updates), and appends each dialog to that file's ".log" sibling
// ("START title", "CANCEL title", "STOP title<TAB>completed<TAB>total").
#pragma once

#include "com/com.h"

#include <string>
#include <vector>

extern const CLSID CLSID_ProgressDialog;
extern const IID IID_IProgressDialog;

// No estimate of the remaining time is made: AUTOTIME and NOTIME both leave
// the third line to the caller.
#define PROGDLG_NORMAL 0x00000000
#define PROGDLG_AUTOTIME 0x00000002
#define PROGDLG_NOTIME 0x00000004
#define PDTIMER_RESET 0x00000001
#define PDTIMER_PAUSE 0x00000002
#define PDTIMER_RESUME 0x00000003

// The dialog's controls.
#define PROGDLG_IDC_LINE1 1001
#define PROGDLG_IDC_LINE2 1002
#define PROGDLG_IDC_LINE3 1003
#define PROGDLG_IDC_BAR 1004

struct IProgressDialog : IUnknown {
    // Once per object: E_UNEXPECTED when it was started before.
    virtual HRESULT StartProgressDialog(HWND hwndParent, IUnknown* punkEnableModless, DWORD dwFlags,
                                        LPCVOID pvReserved) = 0;
    virtual HRESULT StopProgressDialog() = 0;
    virtual HRESULT SetTitle(LPCWSTR pwzTitle) = 0;
    virtual HRESULT SetAnimation(HINSTANCE hInstAnimation, UINT idAnimation) = 0;
    virtual BOOL HasUserCancelled() = 0;
    virtual HRESULT SetProgress(DWORD dwCompleted, DWORD dwTotal) = 0;
    virtual HRESULT SetProgress64(ULONGLONG ullCompleted, ULONGLONG ullTotal) = 0;
    // Lines 1 to 3; a compacted path keeps its first and last components
    // around "..." where it is wider than the line.
    virtual HRESULT SetLine(DWORD dwLineNum, LPCWSTR pwzString, BOOL fCompactPath, LPCVOID pvReserved) = 0;
    // What the first line shows once Cancel was pressed (the other lines empty).
    virtual HRESULT SetCancelMsg(LPCWSTR pwzCancelMsg, LPCVOID pvReserved) = 0;
    virtual HRESULT Timer(DWORD dwTimerAction, LPCVOID pvReserved) = 0;
};

// A new dialog object, asked for riid: what the ProgressDialog class's
// factory makes.
HRESULT ProgressDialog_Create(REFIID riid, void** ppv);

// The person presses Cancel in the next dialog whose title contains
// TitleContains (NULL: any) once it has shown AfterUpdates progress updates
// (SetProgress or SetProgress64 calls); one cancel per dialog, in order.
void ShellTest_CancelProgress(UINT AfterUpdates, LPCWSTR TitleContains = nullptr);
// Each dialog started since the platform reset, as it was shown last.
struct SHELLTEST_PROGRESS {
    std::u16string Title;
    std::u16string Lines[3];
    DWORD Flags;
    ULONGLONG Completed, Total;
    UINT Updates;
    BOOL Cancelled;
    BOOL Stopped;
};
std::vector<SHELLTEST_PROGRESS> ShellTest_ProgressDialogs();
