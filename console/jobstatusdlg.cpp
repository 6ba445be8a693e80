// The job status window: its timers move the texts into the controls, hide
// and show it, animate the dots and end it.
#include "console/jobstatusdlg.h"

#include <cstdarg>

namespace {
constexpr DWORD MutexWaitMs = 60000;
enum : UINT_PTR { TimerTexts = 1, TimerDots = 2, TimerFinish = 3, TimerShow = 4 };

HMODULE Program() { return GetModuleHandleW(NULL); }
}

// The mutex is created unowned. If it cannot be created, m_mutex stays NULL, LockTexts answers
// FALSE, and texts are neither stored nor drawn.
NetdriveJobStatusDlg::NetdriveJobStatusDlg(UINT TemplateId, bool Silent)
    : CMyDialog(TemplateId, GetModuleHandleW(NULL), NULL), Phase(0), DialogActive(false), Cancelled(false),
      FinishRequested(false), Silent(Silent), ShowRequested(false), Hidden(false), Pending(0), Dots(0),
      m_mutex(CreateMutexW(NULL, FALSE, NULL)), m_shown(NULL)
{
}

NetdriveJobStatusDlg::~NetdriveJobStatusDlg()
{
    if (m_mutex != NULL)
        CloseHandle(m_mutex);
}

BOOL NetdriveJobStatusDlg::LockTexts()
{
    // A writer that cannot get the mutex in time drops its text rather
    // than change it under the window's feet.
    return m_mutex != NULL && WaitForSingleObject(m_mutex, MutexWaitMs) == WAIT_OBJECT_0;
}

void NetdriveJobStatusDlg::UnlockTexts() { ReleaseMutex(m_mutex); }

void NetdriveJobStatusDlg::SetBody(const WCHAR* Text)
{
    // Silent is tested first, so a silent dialog never takes the mutex and owes no UnlockTexts.
    if (Silent || !LockTexts())
        return;
    Body.Clear();
    Body.Assign(Text != NULL ? Text : u"");
    // Pending counts the texts not yet in the controls. The TimerTexts tick copies them and sets
    // it to 0, so several calls between two ticks show only the last text.
    Pending++;
    UnlockTexts();
}

void NetdriveJobStatusDlg::SetStatus(LONG Code, const WCHAR* Text)
{
    // The phase is stored before the Silent test because a silent job must still record it.
    Phase = Code;
    if (Silent)
        return;
    // Loaded before the mutex is taken, which keeps the resource access out of the locked stretch.
    WString Wait;
    Wait.LoadResourceText(Program(), StatusTextWait);
    if (!LockTexts())
        return;
    // With a NULL Text the previous heading stays; the body is replaced either way.
    if (Text != NULL) {
        Heading.Clear();
        Heading.Assign(Text);
    }
    Body.Clear();
    Body.Assign(Wait.GetText() != NULL ? Wait.GetText() : u"");
    Pending++;
    UnlockTexts();
}

void NetdriveJobStatusDlg::SetBodyText(UINT StringId)
{
    WString Text;
    Text.LoadResourceText(Program(), StringId);
    SetBody(Text.GetText());
}

void NetdriveJobStatusDlg::SetBodyFormatted(UINT StringId, ...)
{
    WString Format, Text;
    Format.LoadResourceText(Program(), StringId);
    va_list Arguments;
    va_start(Arguments, StringId);
    if (Format.GetText() != NULL)
        Text.FormatV(Format.GetText(), Arguments);
    va_end(Arguments);
    SetBody(Text.GetText());
}

BOOL NetdriveJobStatusDlg::OnInitDialog()
{
    SetTimer(m_window, TimerTexts, 100, NULL);
    SetTimer(m_window, TimerDots, 1000, NULL);
    SetTimer(m_window, TimerShow, 100, NULL);
    m_shown = m_window;
    DialogActive = true;
    return TRUE;
}

void NetdriveJobStatusDlg::OnDestroy()
{
    DialogActive = false;
    m_shown = NULL;
    CMyDialog::OnDestroy();
}

void NetdriveJobStatusDlg::OnCancel()
{
    Cancelled = true;
    KillTimers();
    EndDialog(2);
}

void NetdriveJobStatusDlg::KillTimers()
{
    for (UINT_PTR Id : {TimerTexts, TimerDots, TimerFinish, TimerShow})
        KillTimer(m_window, Id);
}

void NetdriveJobStatusDlg::OnTimer(UINT_PTR Id)
{
    // Any thread may set Cancelled; the next tick of whichever timer then ends the dialog with 2,
    // the same result as the Cancel button.
    if (Cancelled) {
        KillTimers();
        EndDialog(2);
        return;
    }
    switch (Id) {
    case TimerTexts:
        if (LockTexts()) {
            if (Pending > 0) {
                SetDlgItemTextW(m_window, StatusHeading, Heading.GetText() != NULL ? Heading.GetText() : u"");
                SetDlgItemTextW(m_window, StatusBody, Body.GetText() != NULL ? Body.GetText() : u"");
                Pending = 0;
                Dots = 0;
            }
            UnlockTexts();
        }
        // The last texts were drawn just above. TimerTexts must stop here: setting a timer again
        // under the same id restarts it, so a further tick every 100 ms would keep pushing the 3
        // seconds away.
        if (FinishRequested) {
            KillTimer(m_window, TimerTexts);
            SetTimer(m_window, TimerFinish, 3000, NULL);
        }
        break;
    case TimerShow:
        // Hidden starts false, so the first tick hides the window unless showing was already
        // requested. Afterwards ShowWindow is called only when the state changes.
        if (!ShowRequested && !Hidden) {
            ShowWindow(m_window, SW_HIDE);
            Hidden = true;
        } else if (ShowRequested && Hidden) {
            ShowWindow(m_window, SW_SHOW);
            Hidden = false;
        }
        break;
    case TimerDots:
        if (!Hidden && LockTexts()) {
            // While a text is pending the dots wait, so that the TimerTexts tick draws it first
            // and restarts them at 0.
            if (Pending == 0) {
                // Dots runs 1, 2, 3, 0 and again 1. They are added to a copy, so Body keeps the
                // text without them.
                Dots = Dots >= 3 ? 0 : Dots + 1;
                WString Shown;
                Shown.Assign(Body.GetText() != NULL ? Body.GetText() : u"");
                for (int i = 0; i < Dots; i++)
                    Shown.Append(u".");
                SetDlgItemTextW(m_window, StatusBody, Shown.GetText() != NULL ? Shown.GetText() : u"");
            }
            UnlockTexts();
        }
        break;
    case TimerFinish:
        KillTimers();
        EndDialog(1);
        break;
    }
}
