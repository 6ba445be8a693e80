// The gateway's side of its progress windows: the outside status object
// (outside the system; a caller may hand its own in through the
// settings' StatusObject) opened, fed and closed by a dialog object, and
// the request base's status dialog made from it. Everything runs on the
// thread of the gateway's event window; nothing here locks.
#pragma once

#include "gateway/base/advisesink.h"
#include "gateway/ui/progresslog.h"
#include "outside.h"

#include "support/wstring.h"

#include <cstdarg>

class CGatewaySettings;

class CConnectStatusDialog {
public:
    CConnectStatusDialog(CGatewaySettings* owner, const IID& wanted);
    CConnectStatusDialog(const CConnectStatusDialog&) = delete;
    CConnectStatusDialog& operator=(const CConnectStatusDialog&) = delete;
    // Gives the status object back as it was found: no event window, no
    // cancel code, its own icon.
    virtual ~CConnectStatusDialog();

    // Takes the status object and shows it, parented to the handler's
    // owner or the active window; 1 opened, 0 failed.
    virtual int OpenDialog(GatewayEventSource* handler);
    virtual void SetStatusText(const WCHAR* text) {}
    // A string-table text formatted with the arguments.
    virtual void FormatStatusText(UINT id, ...) {}
    virtual void SetStatusTextById(UINT id) {}
    virtual void SetSecondLine(const WCHAR* text) {}
    virtual void ReportBytes(ULONGLONG bytes) {}
    virtual void StartProgress(LONG total, int flag) {}
    virtual CProgressLog* MakeProgressLog();

    // A progress notice of the event window for this dialog's owner: kind 1
    // second line, 2 bytes, 16 status text id, 32 start; others ignored.
    void DispatchProgress(CGatewaySettings* owner, LONG_PTR value, int kind);
    // The send icon (sending) or the receive icon, unless already shown.
    void SetIconForDirection(BOOL sending);
    void SetDialogTitle(const WCHAR* text);

    IDispatch* StatusObject() const { return m_status; }
    // The dialog's calculator, made when the dialog opened (NULL before).
    CProgressLog* ProgressLog() const { return m_progress; }

protected:
    void PutNumber(const WCHAR* name, LONG value);
    void PutText(IDispatch* object, const WCHAR* name, const WCHAR* text);
    LONG GetNumber(const WCHAR* name);
    // A string-table text, and formatted with arguments.
    static WString ResourceText(UINT id);
    static WString ResourceText(UINT id, va_list arguments);

    CGatewaySettings* m_owner;
    IDispatch* m_status = NULL;    // counted
    IID m_wanted;
    BSTR m_savedIconPath = NULL;
    int m_iconState = 0;    // 0 none, 1 send, 2 receive
    WString m_lastText, m_secondLine, m_sizeText;
    BOOL m_canReportStatus = FALSE, m_canReportProgress = FALSE;
    CProgressLog* m_progress = NULL;    // owned
};

// The send/receive dialog of one request.
class CStatusDlg : public CConnectStatusDialog {
public:
    explicit CStatusDlg(CGatewaySettings* owner);

    void SetStatusText(const WCHAR* text) override;
    void FormatStatusText(UINT id, ...) override;
    void SetStatusTextById(UINT id) override;
    void SetSecondLine(const WCHAR* text) override;
    // Reports "%d%% erledigt" whenever the percentage changes.
    void ReportBytes(ULONGLONG bytes) override;
    // Only the first total counts.
    void StartProgress(LONG total, int flag) override;
};

// The progress dialog of bulk tasks and multi-step requests.
class CProgDlg : public CConnectStatusDialog {
public:
    explicit CProgDlg(CGatewaySettings* owner);
    ~CProgDlg() override;

    int OpenDialog(GatewayEventSource* handler) override;
    void SetStatusText(const WCHAR* text) override;
    void FormatStatusText(UINT id, ...) override;
    void SetStatusTextById(UINT id) override;
    void SetSecondLine(const WCHAR* text) override;
    void ReportBytes(ULONGLONG bytes) override;
    void StartProgress(LONG total, int flag) override;

    void SetCaptionLine1(UINT id);
    void SetCaptionLine2(UINT id);
    // Text 2393 of the server address.
    void SetServerFolderTarget(const WCHAR* server);
    // Text id (2392: "%s-%d in '%s'") of the item's handle text, a number
    // and the server address.
    void SetItemTarget(UINT id, int type, int number, const WCHAR* server);

protected:
    void RefreshDetail();
    // Text to the richer face under name, when there is one and the status
    // object reports network status.
    void PassOn(const WCHAR* name, const WCHAR* text);

    IDispatch* m_extended = NULL;    // counted
    WString m_captionLine1, m_captionLine2, m_target;
};
