// The status UI objects that the server-map objects report their progress
// to (ILvAcessStatusUI): each owns a job status dialog and the thread it
// runs on. The mapping one (dialog 2311, with Cancel) also takes the
// owner window of the server's prompts (ILvAcessStatusUI2); the start-up
// one (dialog 2312) may be silent.
#pragma once

#include "console/jobstatusdlg.h"
#include "itemcat.h"
#include "support/comroot.h"

#include <chrono>

// The dialog thread and its two events, shared by both objects.
class StatusDialogThread {
public:
    StatusDialogThread(NetdriveJobStatusDlg& Dialog, bool TracksRunning, const WCHAR* DebugKey);
    ~StatusDialogThread();

    // E_UNEXPECTED without events, E_FAIL without a thread, E_ABORT when it
    // never started; S_OK.
    HRESULT Start();
    // Ends the dialog (finishing when Finish, else cancelled) and waits
    // for the thread, past a bound with its error noted; the events go.
    void Stop(bool Finish);
    bool Started() const { return m_threadId != 0; }
    bool Running() const { return m_running; }

private:
    static DWORD Proc(LPVOID Self);
    // Waits for Handle, dispatching this thread's messages, until Until
    // unless NULL; false when the bound passed.
    bool WaitPumping(HANDLE Handle, const std::chrono::steady_clock::time_point* Until);
    void WaitForEnd();
    void Close();

    NetdriveJobStatusDlg& m_dialog;
    const bool m_tracksRunning;
    const WCHAR* m_debugKey;
    DWORD m_threadId;
    HANDLE m_thread;
    HANDLE m_started;
    HANDLE m_ended;
    std::atomic<bool> m_running;
};

// The body texts both objects give the progress steps.
void StatusUI_OnConnectComplete(NetdriveJobStatusDlg& Dialog);
void StatusUI_OnReceive(NetdriveJobStatusDlg& Dialog, LONG Done);

// What both objects answer alike, over their COM base.
template <typename Base> class StatusUIAnswers : public Base {
public:
    StatusUIAnswers(UINT TemplateId, bool Silent) : Dialog(TemplateId, Silent) {}

    LONG IsCanceled() override { return Dialog.Cancelled ? 1 : 0; }
    LONG GetOwnerWindow() override { return (LONG)(ULONG_PTR)Dialog.Window(); }
    LONG OnOpen(IUnknown*) override { return E_NOTIMPL; }
    LONG OnSend(LONG, LONG) override { return S_OK; }
    LONG OnReceive(LONG, LONG done) override
    {
        StatusUI_OnReceive(Dialog, done);
        return S_OK;
    }
    LONG OnClose() override
    {
        Dialog.SetBodyText(StatusTextWait);
        return S_OK;
    }
    LONG SetGateway(IUnknown*) override { return E_NOTIMPL; }

    NetdriveJobStatusDlg Dialog;
};

class NetdriveMappingStatusUI
    : public StatusUIAnswers<
          MyIUnknownImpl3<ILvAcessStatusUI2, IID_ILvAcessStatusUI2, ILvAcessStatusUI, IID_ILvAcessStatusUI>> {
public:
    NetdriveMappingStatusUI();
    ~NetdriveMappingStatusUI() override;

    HRESULT Start();
    HRESULT Stop();
    // The dialog thread is inside its procedure.
    bool Running() const { return m_thread.Running(); }

    // Reopens a finished dialog first.
    LONG GetContext() override;
    // Both clear a cancel.
    LONG OnConnect() override;
    LONG OnConnectComplete() override;
    // Code 27 hides or shows; 1 and 2 ask for the window.
    LONG OnStatus(LONG code, LPCWSTR text) override;
    LONG SetContext(LONG value) override;
    LONG QueryOption(LONG option, LONG value) override;

private:
    StatusDialogThread m_thread;
};

class NetdriveStartupStatusUI : public StatusUIAnswers<MyIUnknownImpl2<ILvAcessStatusUI, IID_ILvAcessStatusUI>> {
public:
    explicit NetdriveStartupStatusUI(bool Silent);
    ~NetdriveStartupStatusUI() override;

    // E_NOTIMPL when silent, S_FALSE when the thread runs already.
    HRESULT Start();
    HRESULT Stop();
    // The attached site forgets the object and is released.
    HRESULT DetachSite();

    LONG GetContext() override;
    LONG OnConnect() override;
    LONG OnConnectComplete() override;
    LONG OnStatus(LONG code, LPCWSTR text) override;

    // The site the caller attached the object to (a reference), or NULL.
    ILvAcessStatusUISite* Site;

private:
    StatusDialogThread m_thread;
};
