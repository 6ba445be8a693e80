// The dialog that counts the seconds of a delayed start-up: the user may
// start the drives at once, wait without limit, or cancel the mounting.
// It runs modally on a thread of its own and reaches the delay only
// through the frame.
#pragma once

#include "console/driveframe.h"
#include "support/mywnd.h"

#include <atomic>

constexpr UINT StartupDelayTemplate = 2305;
constexpr int DelayText = 2400;
constexpr int DelayIndefinitely = 2424;

class StartupDelayAlertDlg : public CMyDialog {
public:
    explicit StartupDelayAlertDlg(ProtoFrame* Frame);
    ~StartupDelayAlertDlg() override;

    // S_FALSE when the thread runs already; E_UNEXPECTED without events,
    // E_FAIL without a thread, E_ABORT when it never started; S_OK.
    HRESULT Start();
    // For the main window that goes: the dialog ends at its next tick
    // without starting anything, and the thread is awaited (its messages
    // pumped meanwhile).
    void Stop();

    BOOL OnInitDialog() override;
    void OnDestroy() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR Id) override;

    ProtoFrame* const Frame;
    std::atomic<bool> DialogActive;
    std::atomic<bool> Ending;
    std::atomic<bool> MountCancelled;
    int SavedDelay;

private:
    static DWORD ThreadProc(LPVOID Self);
    void UpdateText();
    void PostStart(LPARAM Argument);
    void CloseEvents();

    DWORD m_threadId;
    HANDLE m_started;
    HANDLE m_ended;
    std::atomic<bool> m_quit;
};
