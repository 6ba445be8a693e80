// The user's default browser for a server address, and a launcher that
// opens a page in a new browser window through automation, handing it the
// server's session cookie first when it is given one.
#pragma once

#include "browser.h"
#include "support/dispatchroot.h"

// Kinds of browser DefaultBrowserKind answers.
enum : int {
    BrowserOther = 0,
    BrowserFirefox = 2,
    BrowserChrome = 3,
    BrowserSafari = 4,
    BrowserOpera = 5,
    BrowserInternetExplorer = 6,
};

// The browser the user chose for the address's scheme ("https" when it
// begins so, ignoring case, else "http"); any failure is BrowserOther.
int DefaultBrowserKind(const WCHAR* address);

// Flags of OpenInInternetExplorer.
constexpr DWORD LaunchPrint = 0x1;
constexpr DWORD LaunchPrintPrompt = 0x10000;

// Opens an http or https url in a new, visible browser window with the
// post data (sent in the ANSI code page) and headers. With a cookie and an
// address that url begins with, the window first visits the address and
// the cookie is set into that page, but only when the visit ended on a
// page of the address's own scheme, host and port (else E_ACCESSDENIED,
// nothing written, url not opened); then url is opened and, with
// LaunchPrint, printed. E_INVALIDARG for an empty url or one of another
// scheme, E_NOINTERFACE when the browser cannot be started.
HRESULT OpenInInternetExplorer(const WCHAR* url, const WCHAR* address, const WCHAR* postData, const WCHAR* headers,
                               const WCHAR* cookie, HWND ownerHwnd, DWORD flags);

// Tells the launcher when the browser's navigation is complete.
class CIESink : public MyIDispatchEventSinkImpl<DWebBrowserEvents, DIID_DWebBrowserEvents> {
public:
    static constexpr LONG Created = 2;
    static constexpr LONG Navigating = 1;
    static constexpr LONG Completed = 0;
    static constexpr LONG Ended = -1;
    // How long WaitForNavigation waits for the navigation, milliseconds.
    static constexpr DWORD WaitLimit = 60000;

    explicit CIESink(HWND ownerHwnd);
    ~CIESink() override;

    // Connects to the browser's events; State becomes Navigating.
    bool Advise(IUnknown* browser);
    void Unadvise();
    // Unadvise, and the sink's own reference released.
    void Disconnect();
    // Pumps the thread's messages while State is Navigating: Escape ends
    // the wait, closing the window only beeps, WaitLimit ends it too. The
    // final State (Completed when the navigation completed).
    LONG WaitForNavigation();

    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    HWND OwnerHwnd;
    DWORD ConnectionCookie = 0;
    LvComPtr<IConnectionPoint> ConnectionPoint;
    LONG State = Created;
};
