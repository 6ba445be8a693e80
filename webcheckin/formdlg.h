// The form dialog of the web check-in: one web browser control that loads
// the check-in form, gives the page the scripting objects as its
// window.external, keeps the user on the form's own site and, when the
// form closes, turns its answers into bits of the service's option word.
#pragma once

#include "webcheckin/checkinuiservice.h"

#include "browser.h"
#include "support/mywnd.h"

// The owned pop-up and the free-standing dialog (its placement is kept).
constexpr UINT FormDialogOwned = 5763;
constexpr UINT FormDialogFree = 5764;
constexpr int FormBrowserId = 202;

class CFormWindow;
class CUIHandler;
class CWebFormSink;

class CFormDlg : public CMyDialog {
public:
    static constexpr UINT LoadFormMessage = WM_USER + 101;

    CFormDlg(CCheckinUIService* service, UINT templateId, HWND parent);
    ~CFormDlg() override;

    BOOL OnInitDialog() override;
    INT_PTR OnMessage(UINT Message, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    void OnOK() override;
    void OnCancel() override;
    void OnSize(UINT Type, int Width, int Height) override;
    BOOL OnSetCursor(HWND Window, UINT HitTest, UINT Message) override;

    // Loads (or reloads) the form: the loading caption, the session's
    // cookies for the form's site, then the form URL.
    void LoadForm();
    // The form's answers into the option word; ends the dialog with code.
    void CloseForm(LONG code);
    // The form URL, computed on first use (GetFormURL).
    HRESULT FormUrl(WString& url);
    // The page now shown lies on the form's own site.
    bool ShowsFormSite();

    // Browser events: true to cancel the navigation.
    bool OnBeforeNavigate(const WCHAR* url);
    void OnNavigateComplete(const WCHAR* url);

    HWND Window() const { return m_window; }

    UINT DialogId;
    CCheckinUIService* Service;    // owns the dialog's run
    LvComPtr<IWebBrowser2> Browser;
    HWND BrowserWindow = NULL;
    HWND FocusWindow = NULL;
    bool Initialised = false;
    LvComPtr<CUIHandler> UIHandler;
    LvComPtr<CFormWindow> FormWindow;
    LvBstr FormURL, SavedCaption;
    HCURSOR WaitCursor = NULL;
    HICON SmallIcon = NULL;

private:
    LvComPtr<CWebFormSink> m_sink;
    bool m_captionRestored = false;
    bool m_lockdownLifted = false;
    bool m_maximized = false;
};

// The target lies on another site than the form: scheme, host or port
// differ. A URL without "://" (a local form file) is never foreign.
bool IsForeignSite(const WCHAR* formUrl, const WCHAR* targetUrl);
