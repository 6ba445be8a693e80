// The browser object's form dialog: one server page (the routing wizard) in
// a modal window with a web browser control, logged on with the browser
// object's session: the server's address is visited first so that the
// cookies are in place, then the page. What the page does (a failed
// navigation, the server's error page, closing its window) becomes the
// status of RunFormDialog. Size and position are kept per server.
#pragma once

#include "servermap/browserobject.h"

#include "browser.h"
#include "support/comptr.h"
#include "support/mywnd.h"

constexpr UINT FormDialogTemplate = 5563;
constexpr int FormBrowserControl = 5564;

class CFormDlgSink;

class CFormDlg : public CMyDialog {
public:
    enum : int {
        Created = 0,
        Initialised = 1,
        Redirected = 2,
        AtServer = 3,
        AtPage = 4,
        NavigationFailed = 5,
        ErrorPage = 6,
        ClosedByPage = 7,
    };
    static constexpr UINT VisitServer = WM_USER + 100;
    static constexpr UINT VisitPage = WM_USER + 101;
    static constexpr UINT_PTR TitleTimer = 1;
    // The dialog could not find its control (ends at once with this).
    static constexpr INT_PTR NoControl = 3;

    CFormDlg(CBrowser* owner, const WCHAR* url, HWND parent);
    ~CFormDlg() override;

    BOOL OnInitDialog() override;
    INT_PTR OnMessage(UINT Message, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    void OnOK() override;
    void OnCancel() override;
    void OnSize(UINT Type, int Width, int Height) override;
    void OnTimer(UINT_PTR Id) override;

    // The user cancelled on this page: the server's error page (its title,
    // an input named "lvexception" or "StackTraceButton") sets ErrorPage.
    virtual void CheckErrorPage(IHTMLDocument2* doc);

    // Browser events.
    void OnNavigateComplete(const WCHAR* page);
    void OnWindowClosing(bool childWindow, VARIANT_BOOL* cancel);
    void OnNavigateError();

    LvBstr Url, Title;
    CBrowser* OwnerBrowser;    // outlives the modal dialog
    int State = Created;
    HWND FocusWindow = NULL;
    RECT Placement = {};
    HWND ControlWindow = NULL;
    LvComPtr<IWebBrowser2> WebBrowser;
    HWND BrowserWindow = NULL;

private:
    LvComPtr<IHTMLDocument2> Document();
    LvComPtr<CFormDlgSink> m_sink;
};

// The input element of the name (ignoring case) among the document's
// elements: S_OK, E_INVALIDARG when none is.
HRESULT FindInputByName(IHTMLDocument2* doc, const WCHAR* name, IHTMLInputElement** element);
