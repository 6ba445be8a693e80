// The status UI objects that the server-map objects report their progress
// to (ILvAcessStatusUI): each owns a job status dialog and the thread it
// runs on. The mapping one (dialog 2311, with Cancel) also takes the
// owner window of the server's prompts (ILvAcessStatusUI2); the start-up
// one (dialog 2312) may be silent.
#pragma once

#include "console/jobstatusdlg.h"
#include "itemcat.h"
#include "support/comroot.h"

// The dialog thread and its two events, shared by both objects.
class StatusDialogThread {
public:
    StatusDialogThread(NetdriveJobStatusDlg& Dialog, bool TracksRunning, const WCHAR* DebugKey);
    ~StatusDialogThread();

    // E_UNEXPECTED without events, E_FAIL without a thread, E_ABORT when it
    // never started; S_OK.
    HRESULT Start();
    // Ends the dialog (finishing when Finish, else cancelled) and waits,
    // bounded, for the thread; the events go.
    void Stop(bool Finish);
    bool Started() const { return m_threadId != 0; }
    bool Running() const { return m_running; }

private:
    static DWORD Proc(LPVOID Self);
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

class NetdriveMappingStatusUI
    : public MyIUnknownImpl3<ILvAcessStatusUI2, IID_ILvAcessStatusUI2, ILvAcessStatusUI, IID_ILvAcessStatusUI> {
public:
    NetdriveMappingStatusUI();
    ~NetdriveMappingStatusUI() override;

    HRESULT Start();
    HRESULT Stop();
    // The dialog thread is inside its procedure.
    bool Running() const { return m_thread.Running(); }

    LONG IsCanceled() override;
    LONG GetOwnerWindow() override;
    LONG GetContext() override;
    LONG OnOpen(IUnknown* object) override;
    LONG OnConnect() override;
    LONG OnConnectComplete() override;
    LONG OnSend(LONG total, LONG done) override;
    LONG OnReceive(LONG total, LONG done) override;
    LONG OnClose() override;
    LONG OnStatus(LONG code, LPCWSTR text) override;
    LONG SetGateway(IUnknown* gateway) override;
    LONG SetContext(LONG value) override;
    LONG QueryOption(LONG option, LONG value) override;

    NetdriveJobStatusDlg Dialog;

private:
    StatusDialogThread m_thread;
};

class NetdriveStartupStatusUI : public MyIUnknownImpl2<ILvAcessStatusUI, IID_ILvAcessStatusUI> {
public:
    explicit NetdriveStartupStatusUI(bool Silent);
    ~NetdriveStartupStatusUI() override;

    // E_NOTIMPL when silent, S_FALSE when the thread runs already.
    HRESULT Start();
    HRESULT Stop();
    // The attached site forgets the object and is released.
    HRESULT DetachSite();

    LONG IsCanceled() override;
    LONG GetOwnerWindow() override;
    LONG GetContext() override;
    LONG OnOpen(IUnknown* object) override;
    LONG OnConnect() override;
    LONG OnConnectComplete() override;
    LONG OnSend(LONG total, LONG done) override;
    LONG OnReceive(LONG total, LONG done) override;
    LONG OnClose() override;
    LONG OnStatus(LONG code, LPCWSTR text) override;
    LONG SetGateway(IUnknown* gateway) override;

    NetdriveJobStatusDlg Dialog;
    // The site the caller attached the object to (a reference), or NULL.
    ILvAcessStatusUISite* Site;

private:
    StatusDialogThread m_thread;
};

// The body texts both objects give the progress steps.
void StatusUI_OnConnectComplete(NetdriveJobStatusDlg& Dialog);
void StatusUI_OnReceive(NetdriveJobStatusDlg& Dialog, LONG Done);
