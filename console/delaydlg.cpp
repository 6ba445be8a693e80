// The start-up delay dialog: every half second it tells how long the
// start-up has waited and how long it will, and it hands the user's choice
// to the main window as the start command.
#include "console/delaydlg.h"

#include "console/drivewindow.h"
#include "support/wstring.h"

namespace {
constexpr UINT_PTR TimerCount = 1;
constexpr UINT CountPeriodMs = 500;
// The start command of the main window and its arguments.
constexpr WPARAM StartCommand = 5;
constexpr LPARAM StartNow = 0;
constexpr LPARAM StartCancelled = 1;
}

StartupDelayAlertDlg::StartupDelayAlertDlg(ProtoFrame* Frame)
    : CMyDialog(StartupDelayTemplate, GetModuleHandleW(NULL), NULL), Frame(Frame), DialogActive(false),
      Ending(false), MountCancelled(false), SavedDelay(0), m_threadId(0), m_started(NULL), m_ended(NULL),
      m_quit(false)
{
}

StartupDelayAlertDlg::~StartupDelayAlertDlg()
{
    // The order matters: until Stop has seen the dialog's thread finish, that thread still uses
    // this object and has yet to signal m_ended.
    Stop();
    CloseEvents();
}

void StartupDelayAlertDlg::CloseEvents()
{
    for (HANDLE* H : {&m_started, &m_ended}) {
        if (*H != NULL)
            CloseHandle(*H);
        *H = NULL;
    }
}

HRESULT StartupDelayAlertDlg::Start()
{
    // The id marks the thread as started. Stop clears it, the thread itself does not, so a
    // repeated Start gives S_FALSE until Stop has run.
    if (m_threadId != 0)
        return S_FALSE;
    CloseEvents();
    // Both events are manual-reset and stay signalled: when the user closed the dialog long ago,
    // Stop still finds m_ended set and returns at once.
    m_started = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_ended = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (m_started == NULL || m_ended == NULL) {
        CloseEvents();
        return E_UNEXPECTED;
    }
    HANDLE Thread = CreateThread(NULL, 0, ThreadProc, this, 0, &m_threadId);
    if (Thread == NULL) {
        m_threadId = 0;
        return E_FAIL;
    }
    // Closing the handle does not end the thread; its end is awaited through m_ended instead.
    CloseHandle(Thread);
    if (WaitForSingleObject(m_started, INFINITE) != WAIT_OBJECT_0) {
        m_threadId = 0;
        return E_ABORT;
    }
    return S_OK;
}

DWORD StartupDelayAlertDlg::ThreadProc(LPVOID Parameter)
{
    auto* Self = (StartupDelayAlertDlg*)Parameter;
    // Set before DoModal, so Start returns as soon as the thread runs and not when the dialog
    // closes. The window may not exist yet at that moment.
    SetEvent(Self->m_started);
    Self->DoModal();
    SetEvent(Self->m_ended);
    return 0;
}

void StartupDelayAlertDlg::Stop()
{
    if (m_threadId == 0 || m_ended == NULL)
        return;
    m_quit = true;
    // The dialog ends at its next tick; a cancel question still open waits
    // for its answer.
    for (;;) {
        // WAIT_OBJECT_0 is m_ended, WAIT_OBJECT_0 + 1 means that messages are queued for this
        // thread. They are dispatched so that its windows keep answering while it waits, up to one
        // 500 ms tick in the plain case.
        DWORD Result = MsgWaitForMultipleObjects(1, &m_ended, FALSE, INFINITE, QS_ALLINPUT);
        if (Result != WAIT_OBJECT_0 + 1)
            break;
        MSG Message;
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }
    m_threadId = 0;
}

BOOL StartupDelayAlertDlg::OnInitDialog()
{
    SavedDelay = Frame->GetStartDelaySeconds();
    // -1 stands for waiting without limit. There is then no finite delay to return to, so the box
    // is checked and locked.
    if (SavedDelay == -1) {
        CheckDlgButton(m_window, DelayIndefinitely, BST_CHECKED);
        EnableWindow(GetDlgItem(m_window, DelayIndefinitely), FALSE);
    }
    UpdateText();
    SetTimer(m_window, TimerCount, CountPeriodMs, NULL);
    DialogActive = true;
    return TRUE;
}

void StartupDelayAlertDlg::OnDestroy()
{
    DialogActive = false;
    CMyDialog::OnDestroy();
}

void StartupDelayAlertDlg::UpdateText()
{
    int Remaining = 0, Elapsed = 0;
    BOOL Expired = Frame->GetStartDelayStatus(&Remaining, &Elapsed);
    WString Text;
    // Expiry latches Ending, which OnTimer tests right after this call. OnOK and OnCancel set it
    // beforehand to get the final text though time is left.
    if (Expired || Ending) {
        Ending = true;
        Text.Format(MountCancelled ? u"%d seconds passed; Canceling the drive mount..."
                                   : u"%d seconds passed; Starting the drive mount...",
                    Elapsed);
    } else if (Remaining == -1) {
        Text.Format(u"%d seconds passed since startup.", Elapsed);
        // The saved delay has run out meanwhile: there is nothing to go back to.
        if (SavedDelay != -1 && SavedDelay < Elapsed) {
            // With a saved delay of 30, the box locks once 31 seconds have passed; unchecking it
            // would otherwise expire the delay at once.
            CheckDlgButton(m_window, DelayIndefinitely, BST_CHECKED);
            EnableWindow(GetDlgItem(m_window, DelayIndefinitely), FALSE);
        }
    } else {
        Text.Format(u"%d seconds passed; %d seconds to auto-start", Elapsed, Remaining);
    }
    SetDlgItemTextW(m_window, DelayText, Text.GetText() != NULL ? Text.GetText() : u"");
}

void StartupDelayAlertDlg::PostStart(LPARAM Argument)
{
    // Posted, not sent: the dialog's thread goes on to EndDialog without waiting for the main
    // window, which may itself be waiting in Stop.
    PostMessageW(Frame->GetWindowHandle(), DRVUI_COMMAND, StartCommand, Argument);
}

void StartupDelayAlertDlg::OnTimer(UINT_PTR Id)
{
    if (Id != TimerCount)
        return;
    // Tested before UpdateText, so that a delay running out at this same tick cannot post a start
    // command after Stop was called.
    if (m_quit) {
        KillTimer(m_window, TimerCount);
        EndDialog(2);
        return;
    }
    UpdateText();
    if (Ending) {
        KillTimer(m_window, TimerCount);
        PostStart(StartNow);
        EndDialog(2);
    }
}

BOOL StartupDelayAlertDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == DelayIndefinitely && HIWORD(wParam) == BN_CLICKED) {
        // Checking the box sets the delay to -1, unchecking puts the saved one back; the text
        // follows now instead of at the next tick.
        Frame->SetStartDelay(IsDlgButtonChecked(m_window, DelayIndefinitely) == BST_CHECKED ? -1 : SavedDelay);
        UpdateText();
    }
    return CMyDialog::OnCommand(wParam, lParam);
}

void StartupDelayAlertDlg::OnOK()
{
    Ending = true;
    UpdateText();
    KillTimer(m_window, TimerCount);
    PostStart(StartNow);
    EndDialog(1);
}

void StartupDelayAlertDlg::OnCancel()
{
    // The countdown must not run out while the question is open.
    if (SavedDelay > 0)
        Frame->SetStartDelay(-1);
    int Answer = MessageBoxW(m_window,
                             u"Are you sure you want to stop?\n\nChoose Yes to stop the wait and cancel the drive "
                             u"mounting. Use the Restore Drives menu command to resume when you become ready again.",
                             u"Mounting Lumavault Network Drive(s)", MB_YESNO);
    if (Answer == IDYES) {
        // Set ahead of UpdateText, which picks the "Canceling" wording by it.
        MountCancelled = true;
        Ending = true;
        UpdateText();
        KillTimer(m_window, TimerCount);
        PostStart(StartCancelled);
        EndDialog(2);
        return;
    }
    if (SavedDelay != 0)
        Frame->SetStartDelay(SavedDelay);
}
