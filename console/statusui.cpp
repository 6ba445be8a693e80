// The status UI objects and the thread their dialog runs on.
#include "console/statusui.h"

namespace {
// How long a stop waits for the dialog and its thread to end.
constexpr auto StopBound = std::chrono::seconds(20);

// The low four bits of a WM_SYSCOMMAND parameter belong to the system and are masked off before
// comparing: 0xF063 & 0xFFF0 is 0xF060, SC_CLOSE.
bool ClosesTheCaller(const MSG& Message)
{
    return Message.message == WM_CLOSE || Message.message == WM_QUERYENDSESSION ||
           Message.message == WM_ENDSESSION || (Message.message == WM_SYSCOMMAND && (Message.wParam & 0xFFF0) == SC_CLOSE);
}

void WriteStopError(const WCHAR* DebugKey, DWORD Value)
{
    HKEY Key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, DebugKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &Key, NULL) != ERROR_SUCCESS)
        return;
    RegSetValueExW(Key, u"Stop.Error", 0, REG_DWORD, (const BYTE*)&Value, sizeof Value);
    RegCloseKey(Key);
}
}

StatusDialogThread::StatusDialogThread(NetdriveJobStatusDlg& Dialog, bool TracksRunning, const WCHAR* DebugKey)
    : m_dialog(Dialog), m_tracksRunning(TracksRunning), m_debugKey(DebugKey), m_threadId(0), m_thread(NULL),
      m_started(NULL), m_ended(NULL), m_running(false)
{
}

StatusDialogThread::~StatusDialogThread()
{
    if (Started())
        Stop(false);
    Close();
}

// Clearing the thread id makes Started() false, so Start can be used again. Call it only once the
// thread has ended, since Proc still signals m_ended at its last step. NULL handles are skipped,
// so a second call does no harm.
void StatusDialogThread::Close()
{
    for (HANDLE* H : {&m_started, &m_ended, &m_thread}) {
        if (*H != NULL)
            CloseHandle(*H);
        *H = NULL;
    }
    m_threadId = 0;
}

HRESULT StatusDialogThread::Start()
{
    // Both events are manual-reset: once set they stay set, so a wait that begins late still sees
    // them.
    m_started = CreateEventW(NULL, TRUE, FALSE, NULL);
    m_ended = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (m_started == NULL || m_ended == NULL) {
        Close();
        return E_UNEXPECTED;
    }
    m_thread = CreateThread(NULL, 0, Proc, this, 0, &m_threadId);
    if (m_thread == NULL) {
        Close();
        return E_FAIL;
    }
    // Proc signals this after it has set m_running, so a Stop right after Start does not take a
    // tracked thread for one that has already ended.
    if (WaitForSingleObject(m_started, INFINITE) != WAIT_OBJECT_0) {
        m_threadId = 0;
        return E_ABORT;
    }
    return S_OK;
}

// Polls the dialog's flags every 50 ms until the window is asked for or the dialog is cancelled or
// finished. The dialog is opened at most once per thread; showing it anew after it ended takes a
// new Start.
DWORD StatusDialogThread::Proc(LPVOID Parameter)
{
    auto* Self = (StatusDialogThread*)Parameter;
    NetdriveJobStatusDlg& D = Self->m_dialog;
    if (Self->m_tracksRunning)
        Self->m_running = true;
    SetEvent(Self->m_started);
    bool Leave = false;
    while (!D.ShowRequested && !Leave) {
        Leave = D.Cancelled || D.FinishRequested;
        if (!Leave)
            Sleep(50);
    }
    // A show request ends the loop without a look at the other two flags, so a cancel or finish
    // that came along with it is caught here.
    if (!D.Cancelled && !D.FinishRequested && D.Window() == NULL)
        D.DoModal();
    // Cleared before the event is set, so whoever waits for m_ended finds Running() false
    // afterwards.
    Self->m_running = false;
    SetEvent(Self->m_ended);
    return 0;
}

bool StatusDialogThread::WaitPumping(HANDLE Handle, const std::chrono::steady_clock::time_point* Until)
{
    for (;;) {
        // Waits in slices of 100 ms, so the bound is checked even when no message arrives. The
        // result is WAIT_OBJECT_0 for the handle and WAIT_OBJECT_0 + 1 for messages; a timeout
        // only goes round again.
        DWORD Result = MsgWaitForMultipleObjects(1, &Handle, FALSE, 100, QS_ALLINPUT);
        if (Result == WAIT_OBJECT_0)
            return true;
        if (Until != NULL && std::chrono::steady_clock::now() > *Until)
            return false;
        if (Result != WAIT_OBJECT_0 + 1)
            continue;
        // The caller's thread stays responsive; a request to close it
        // cancels the dialog and stays for the caller's own loop.
        MSG Message;
        // Each message is looked at before it is removed, because a closing one must remain in the
        // queue.
        while (PeekMessageW(&Message, NULL, 0, 0, PM_NOREMOVE)) {
            if (ClosesTheCaller(Message)) {
                // The message left behind counts as already seen, so the next wait does not return
                // at once because of it.
                m_dialog.Cancelled = true;
                break;
            }
            PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE);
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }
}

void StatusDialogThread::WaitForEnd()
{
    // One deadline covers both waits below: if m_ended comes after 5 seconds while the dialog is
    // still active, 15 seconds remain for the second.
    auto Until = std::chrono::steady_clock::now() + StopBound;
    WaitPumping(m_ended, &Until);
    if (m_dialog.DialogActive) {
        WriteStopError(m_debugKey, 0);
        // Slices of one second let the loop notice that DialogActive was cleared while the thread
        // itself still runs.
        while (m_dialog.DialogActive && std::chrono::steady_clock::now() < Until)
            WaitForSingleObject(m_thread, 1000);
    }
    // Past the bound too: the thread uses this object and its events to its
    // last step, and its dialog's end may need this thread's messages.
    WaitPumping(m_thread, NULL);
}

void StatusDialogThread::Stop(bool Finish)
{
    // m_running tells something only when it is tracked. An untracked thread leaves it false
    // throughout, so there the thread id alone decides.
    if (!Started() || (m_tracksRunning && !m_running)) {
        // A thread that is no longer running is at its last step.
        if (m_thread != NULL)
            WaitForSingleObject(m_thread, INFINITE);
        Close();
        return;
    }
    // Either flag also ends the polling in Proc, so a thread that never showed its dialog leaves
    // after about 50 ms.
    if (Finish)
        m_dialog.FinishRequested = true;
    else
        m_dialog.Cancelled = true;
    WaitForEnd();
    Close();
}

void StatusUI_OnConnectComplete(NetdriveJobStatusDlg& Dialog)
{
    LONG Phase = Dialog.Phase;
    Dialog.SetBodyText(Phase == StatusPhaseLogon    ? StatusTextLogon
                       : Phase == StatusPhaseSchema ? StatusTextSchemaStart
                                                    : StatusTextSend);
}

// Done is rounded up to whole units of 1024 bytes: 1 and 1024 give 1, 1025 gives 2, and 0 stays 0.
void StatusUI_OnReceive(NetdriveJobStatusDlg& Dialog, LONG Done)
{
    LONG Phase = Dialog.Phase;
    if (Phase == StatusPhaseLogon)
        Dialog.SetBodyText(StatusTextResponse);
    else if (Phase == StatusPhaseSchema)
        Dialog.SetBodyFormatted(StatusTextSchemaData, (int)((Done + 1023) / 1024));
    else
        Dialog.SetBodyText(StatusTextData);
}

// ---- NetdriveMappingStatusUI ----

NetdriveMappingStatusUI::NetdriveMappingStatusUI()
    : StatusUIAnswers(MappingStatusTemplate, false),
      m_thread(Dialog, true, u"Software\\Pelam\\LumavaultDrive\\Debug\\NetdriveMappingStatusUI")
{
}

// Members go before the base, so m_thread is destroyed first and ends its thread while the base's
// Dialog, which that thread uses, still exists.
NetdriveMappingStatusUI::~NetdriveMappingStatusUI() = default;

HRESULT NetdriveMappingStatusUI::Start() { return m_thread.Start(); }

HRESULT NetdriveMappingStatusUI::Stop()
{
    // Done: the last text stays 3 seconds; else the dialog ends at once.
    m_thread.Stop(Dialog.Phase == StatusPhaseDone);
    return S_OK;
}

LONG NetdriveMappingStatusUI::GetContext()
{
    // A dialog that ended (cancelled, or finished) comes back for the
    // server's next prompt.
    if (m_thread.Started() && !m_thread.Running()) {
        // Stop comes first to close the ended thread's handles. The flags must be reset before
        // Start, because the new thread reads them at once and a leftover cancel would end it;
        // with ShowRequested set it opens the dialog without polling.
        Stop();
        Dialog.ShowRequested = true;
        Dialog.FinishRequested = false;
        Dialog.Cancelled = false;
        Start();
    }
    return (LONG)(ULONG_PTR)Dialog.GetOwner();
}

LONG NetdriveMappingStatusUI::OnConnect()
{
    Dialog.SetBodyText(StatusTextConnect);
    Dialog.Cancelled = false;
    return S_OK;
}

LONG NetdriveMappingStatusUI::OnConnectComplete()
{
    StatusUI_OnConnectComplete(Dialog);
    Dialog.Cancelled = false;
    return S_OK;
}

LONG NetdriveMappingStatusUI::OnStatus(LONG code, LPCWSTR text)
{
    // With this code text is no string but a record of at least 16 bytes, of which bytes 12 to 15
    // are read. Showing applies only to a window that already exists and is not ending. The record
    // never reaches SetStatus.
    if (code == 27) {
        // The record's fourth 32-bit field: 1 hides, 2 shows.
        DWORD Field = text != NULL ? ((const DWORD*)text)[3] : 0;
        if (Field == 1)
            Dialog.ShowRequested = false;
        else if (Field == 2 && !Dialog.Cancelled && !Dialog.FinishRequested && Dialog.Window() != NULL)
            Dialog.ShowRequested = true;
        return S_OK;
    }
    if (code == 1 || code == 2)
        Dialog.ShowRequested = true;
    Dialog.SetStatus(code, text);
    return S_OK;
}

LONG NetdriveMappingStatusUI::SetContext(LONG value)
{
    LONG Previous = (LONG)(ULONG_PTR)Dialog.GetOwner();
    // The cast through DWORD fills the upper half of the handle with zeros; a direct cast of a
    // negative LONG would fill it with ones.
    Dialog.SetOwner((HWND)(ULONG_PTR)(DWORD)value);
    return Previous;
}

LONG NetdriveMappingStatusUI::QueryOption(LONG option, LONG value) { return option == 1 && value == 1 ? 1 : 0; }

// ---- NetdriveStartupStatusUI ----

NetdriveStartupStatusUI::NetdriveStartupStatusUI(bool Silent)
    : StatusUIAnswers(StartupStatusTemplate, Silent), Site(NULL),
      m_thread(Dialog, false, u"Software\\Pelam\\LumavaultDrive\\Debug\\NetdriveStartupStatusUI")
{
}

NetdriveStartupStatusUI::~NetdriveStartupStatusUI()
{
    if (Site != NULL)
        DetachSite();
}

HRESULT NetdriveStartupStatusUI::Start()
{
    // Without a thread nothing can open the window, whatever ShowRequested says. Stop then finds
    // no thread and returns at once.
    if (Dialog.Silent)
        return E_NOTIMPL;
    if (m_thread.Started())
        return S_FALSE;
    return m_thread.Start();
}

HRESULT NetdriveStartupStatusUI::Stop()
{
    m_thread.Stop(true);
    return S_OK;
}

HRESULT NetdriveStartupStatusUI::DetachSite()
{
    if (Site != NULL) {
        // The site has to forget this object before the reference is released, since that release
        // may be the site's last.
        Site->SetStatusUI(NULL);
        Site->Release();
        Site = NULL;
    }
    return S_OK;
}

LONG NetdriveStartupStatusUI::GetContext() { return 0; }

LONG NetdriveStartupStatusUI::OnConnect()
{
    Dialog.SetBodyText(StatusTextConnect);
    return S_OK;
}

LONG NetdriveStartupStatusUI::OnConnectComplete()
{
    StatusUI_OnConnectComplete(Dialog);
    return S_OK;
}

LONG NetdriveStartupStatusUI::OnStatus(LONG code, LPCWSTR text)
{
    Dialog.SetStatus(code, text);
    return S_OK;
}
