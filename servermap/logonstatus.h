// The progress window of an exchange with the server, and the status-UI
// objects that feed a CGatewayNotify from the gateway side. The window is
// the outside status object; CLogonStatusDlg drives it through IDispatch
// by name (Text, SubText, Progress, Canceled, ...).
#pragma once

#include "servermap/gatewaynotify.h"

#include "itemcat.h"
#include "outside.h"
#include "support/comptr.h"
#include "support/comroot.h"

// The status code whose value is a GatewayEventRecord, not a text.
constexpr LONG StatusCodeGatewayEvent = 27;

class CLogonStatusDlg : public CGatewayNotify {
public:
    CLogonStatusDlg();
    ~CLogonStatusDlg() override;
    CLogonStatusDlg(const CLogonStatusDlg&) = delete;
    CLogonStatusDlg& operator=(const CLogonStatusDlg&) = delete;

    // Makes the callback and shows the status window over the parent. A
    // status object that cannot be made is reported to the console; the
    // events then find no window.
    HRESULT Open(HWND parent);

    void Connect() override;
    void ConnectComplete() override;
    void Send(DWORD total, DWORD done) override;
    void Receive(DWORD total, DWORD done) override;
    void Close() override;
    BOOL IsCancelled() override;
    // Hands the gateway client's cancel window and code to the status
    // window, whose cancel button then stops the running request.
    void SetGateway(IUnknown* gateway) override;

    // The window's text (its main line).
    void ShowText(const WCHAR* text);

    LvComPtr<IStatusObj> statusObject;
    // What the caller gives the server object as its status interface.
    LvComPtr<ILvAcessStatusUI> callback;
    // The last byte of an answer arrived: the close shows 100 %.
    bool transferComplete;

private:
    void Show(UINT textId, LONG kilobytes);
    LONG Progress();
    void SetProgress(LONG percent);
};

typedef MyIUnknownImpl2<ILvAcessStatusUI, IID_ILvAcessStatusUI> CallbackStatusUIBase;

// The status interface over a CGatewayNotify, whose status texts it drops.
class CCallbackStatusUI : public CallbackStatusUIBase {
public:
    CCallbackStatusUI(CGatewayNotify* notify, LONG context);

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

protected:
    CGatewayNotify* notify;    // not owned
    LONG context;              // the owner window the caller gave
};

// The same over a logon status window, which also shows the status texts.
class CCallbackStatusUI2 : public CCallbackStatusUI {
public:
    CCallbackStatusUI2(CLogonStatusDlg* dialog, LONG context);

    LONG OnStatus(LONG code, LPCWSTR text) override;
};
