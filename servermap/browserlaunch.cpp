// The default browser of a server address and the browser launcher.
#include "servermap/browserlaunch.h"

#include "servermap/submitrequest.h"
#include "servermap/webbrowser.h"

#include "assocreg.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "win32/win32.h"

#include <string>

namespace {

// Only a to z are changed, so the comparisons do not depend on the user's locale; other letters
// stay as they are.
std::u16string Upper(std::u16string text)
{
    for (char16_t& C : text)
        if (C >= u'a' && C <= u'z')
            C = (char16_t)(C - u'a' + u'A');
    return text;
}

bool Contains(const std::u16string& text, const char16_t* part) { return text.find(part) != std::u16string::npos; }

// http and https alone are opened; the scheme's case is ignored.
bool IsWebUrl(const WCHAR* url)
{
    std::u16string Start = Upper(std::u16string(url).substr(0, 8));
    return Start.compare(0, 7, u"HTTP://") == 0 || Start.compare(0, 8, u"HTTPS://") == 0;
}

// The text in the ANSI code page, empty for none.
std::string Narrow(const WCHAR* text)
{
    if (text == NULL || *text == 0)
        return std::string();
    // The length of -1 makes the size include the terminator: "abc" measures 4, is converted into
    // 4 bytes and then cut to 3. A failed measurement gives 0 and so an empty text.
    int Size = WideCharToMultiByte(CP_ACP, 0, text, -1, NULL, 0, NULL, NULL);
    if (Size <= 1)
        return std::string();
    std::string Out((size_t)Size, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &Out[0], Size, NULL, NULL);
    Out.resize((size_t)Size - 1);
    return Out;
}

// The URL of the page the browser's document shows; empty without one.
std::u16string DocumentUrl(IHTMLDocument2* document)
{
    LvBstr Url;
    // The call can succeed without giving a string, so both are checked.
    if (FAILED(document->get_URL(Url.Put())) || Url.Get() == NULL)
        return std::u16string();
    return std::u16string(Url.Get(), SysStringLen(Url.Get()));
}

}  // namespace

// COM must be initialized on the calling thread, else the object cannot be created and the answer
// is BrowserOther.
int DefaultBrowserKind(const WCHAR* address)
{
    LvComPtr<IApplicationAssociationRegistration> Registration;
    if (FAILED(CoCreateInstance(CLSID_ApplicationAssociationRegistration, NULL, CLSCTX_INPROC_SERVER,
                                IID_IApplicationAssociationRegistration, Registration.PutVoid())) ||
        !Registration)
        return BrowserOther;
    std::u16string Address(address != NULL ? address : u"");
    const WCHAR* Query = Upper(Address.substr(0, 5)) == u"HTTPS" ? u"https" : u"http";
    LPWSTR Association = NULL;
    HRESULT Hr = Registration->QueryCurrentDefault(Query, AT_URLPROTOCOL, AL_USER, &Association);
    // The machine's default is asked for only when the user has made no choice; another failure is
    // not retried.
    if (Hr == HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION))
        Hr = Registration->QueryCurrentDefault(Query, AT_URLPROTOCOL, AL_MACHINE, &Association);
    if (FAILED(Hr) || Association == NULL) {
        CoTaskMemFree(Association);
        return BrowserOther;
    }
    std::u16string Text = Upper(Association);
    CoTaskMemFree(Association);
    // For a program name only Internet Explorer is recognized: "Applications\iexplore.exe" is
    // found here, while any other .exe is BrowserOther and does not reach the table.
    if (Contains(Text, u".EXE"))
        return Contains(Text, u"IEXPLORE") ? BrowserInternetExplorer : BrowserOther;
    static const struct {
        const char16_t* Name;
        int Kind;
    } Names[] = {{u"IE", BrowserInternetExplorer}, {u"CHROME", BrowserChrome}, {u"FIREFOX", BrowserFirefox},
                 {u"SAFARI", BrowserSafari},       {u"OPERA", BrowserOpera}};
    // The first name contained in the association wins. "ChromeHTML" is compared as "CHROMEHTML",
    // has no "IE" in it and so reaches the CHROME row.
    for (const auto& Name : Names)
        if (Contains(Text, Name.Name))
            return Name.Kind;
    return BrowserOther;
}

CIESink::CIESink(HWND ownerHwnd) : OwnerHwnd(ownerHwnd) {}

CIESink::~CIESink() { Unadvise(); }

// Call this before the navigation it is to watch: setting State afterwards would overwrite a
// completion already reported. An earlier connection must be ended by Unadvise first, as its
// cookie is replaced here. On failure the members keep their values.
bool CIESink::Advise(IUnknown* browser)
{
    LvComPtr<IConnectionPointContainer> Container;
    LvComPtr<IConnectionPoint> Point;
    if (browser == NULL || FAILED(browser->QueryInterface(IID_IConnectionPointContainer, Container.PutVoid())) ||
        FAILED(Container->FindConnectionPoint(DIID_DWebBrowserEvents, Point.Put())))
        return false;
    DWORD Cookie = 0;
    if (FAILED(Point->Advise(static_cast<IUnknown*>(static_cast<DWebBrowserEvents*>(this)), &Cookie)))
        return false;
    ConnectionPoint = Point;
    ConnectionCookie = Cookie;
    State = Navigating;
    return true;
}

// Does nothing without a connection, so it may be called repeatedly. State is kept and can still
// be read afterwards.
void CIESink::Unadvise()
{
    if (!ConnectionPoint)
        return;
    ConnectionPoint->Unadvise(ConnectionCookie);
    ConnectionPoint.Reset();
    ConnectionCookie = 0;
}

void CIESink::Disconnect()
{
    Unadvise();
    Release();
}

// The browser's events reach Invoke through the messages dispatched here, and Invoke changes
// State, which ends the loops. A wait without this pump would not see the navigation finish.
LONG CIESink::WaitForNavigation()
{
    InterlockedIncrement(&ModuleObjectCount);
    HWND Window = IsWindow(OwnerHwnd) ? OwnerHwnd : GetActiveWindow();
    DWORD Start = GetTickCount();
    while (State == Navigating) {
        MSG Msg;
        while (State == Navigating && PeekMessageW(&Msg, NULL, 0, 0, PM_REMOVE)) {
            // Escape is taken out of the queue and not passed on to the window it was meant for.
            if (Msg.message == WM_KEYDOWN && Msg.wParam == VK_ESCAPE) {
                State = Ended;
                break;
            }
            // The low four bits of a system command are used by Windows itself, so 0xF063 must
            // also count as SC_CLOSE, 0xF060. The message is dropped by the continue, which keeps
            // the window open during the wait.
            if (Msg.message == WM_CLOSE || (Msg.message == WM_SYSCOMMAND && (Msg.wParam & 0xFFF0) == SC_CLOSE)) {
                MessageBeep(0);
                continue;
            }
            TranslateMessage(&Msg);
            DispatchMessageW(&Msg);
        }
        // Leaves before the time check, so that a navigation completed at the last moment is not
        // turned into Ended.
        if (State != Navigating)
            break;
        // The unsigned difference stays right when the tick count wraps to 0 during the wait.
        if (GetTickCount() - Start >= WaitLimit) {
            State = Ended;
            break;
        }
        if (Window != NULL)
            MsgWaitForMultipleObjects(0, NULL, FALSE, WaitLimit - (GetTickCount() - Start), QS_ALLINPUT);
        else
            Sleep(50);
    }
    InterlockedDecrement(&ModuleObjectCount);
    return State;
}

HRESULT CIESink::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    // A new BeforeNavigate puts State back to Navigating, so a wait that has not yet noticed the
    // completion goes on.
    switch (dispIdMember) {
    case 100:    // BeforeNavigate
        State = Navigating;
        return S_OK;
    case 101:    // NavigateComplete
        State = Completed;
        return S_OK;
    case 103:    // Quit
        State = Ended;
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT OpenInInternetExplorer(const WCHAR* url, const WCHAR* address, const WCHAR* postData, const WCHAR* headers,
                               const WCHAR* cookie, HWND ownerHwnd, DWORD flags)
{
    if (url == NULL || *url == 0 || !IsWebUrl(url))
        return E_INVALIDARG;
    CWebBrowser Browser;
    if (!Browser.Create())
        return E_NOINTERFACE;
    // This buffer must live until the last Navigate call, which takes a pointer into it. Null post
    // data becomes an empty text.
    std::string Post = Narrow(postData);
    std::u16string Url(url);
    bool CookieStep = cookie != NULL && address != NULL && (*cookie != 0 || *address != 0) &&
                      Url.compare(0, std::u16string(address).size(), address) == 0;
    if (!CookieStep) {
        Browser.Navigate(url, headers, Post.c_str());
        Browser.Show();
        return S_OK;
    }

    LvComPtr<IDispatch> Application;
    Application.Attach(Browser.GetApplication());
    if (!Application) {
        Browser.Quit();
        return E_NOINTERFACE;
    }
    LvComPtr<IUnknown> Events;
    HRESULT Hr = Application->QueryInterface(IID_IUnknown, Events.PutVoid());
    if (FAILED(Hr)) {
        Browser.Quit();
        return Hr;
    }
    CIESink* Sink = new (std::nothrow) CIESink(ownerHwnd);
    if (Sink == NULL) {
        Browser.Quit();
        return E_OUTOFMEMORY;
    }
    if (!Sink->Advise(Events.Get())) {
        Sink->Release();
        return S_OK;
    }
    Browser.Navigate(address, NULL, NULL);
    // Escape, the time limit and a closed browser all end here. With Hr no longer S_OK, url is not
    // opened below, though the window is still shown.
    if (Sink->WaitForNavigation() != CIESink::Completed) {
        Sink->Unadvise();
        flags &= ~LaunchPrint;
        Hr = E_ACCESSDENIED;
    } else {
        LvComPtr<IDispatch> Document;
        Document.Attach(Browser.GetDocument());
        LvComPtr<IHTMLDocument2> Page;
        if (!Document) {
            Hr = E_UNEXPECTED;
        } else if (SUCCEEDED(Document->QueryInterface(IID_IHTMLDocument2, Page.PutVoid())) &&
                   !SubmitRequest_SameOrigin(DocumentUrl(Page.Get()).c_str(), address)) {
            // The visit was sent on to another server: the session cookie
            // is not that server's to have.
            flags &= ~LaunchPrint;
            Hr = E_ACCESSDENIED;
        } else {
            if (Page) {
                LvBstr Text(cookie);
                Page->put_cookie(Text.Get());
            }
            Hr = S_OK;
        }
        // The first connection ends here so that the second Advise can start with State at
        // Navigating; a State left at Completed would end the wait for the print at once.
        Sink->Unadvise();
        if (Hr != S_OK)
            flags &= ~LaunchPrint;
    }
    // The page is printed once its own navigation completed; the sink
    // listens from before it starts, as a browser may finish it inside
    // the call.
    bool Listening = (flags & LaunchPrint) && Sink->Advise(Events.Get());
    if (Hr == S_OK)
        Browser.Navigate(url, headers, Post.c_str());
    Browser.Show();
    if (flags & LaunchPrint) {
        // If the events could not be connected, printing starts without waiting for the page.
        if (Listening) {
            Sink->WaitForNavigation();
            Sink->Unadvise();
        }
        Browser.Print((flags & LaunchPrintPrompt) != 0);
    }
    // Gives up the reference held since the sink was created; it is not to be used after this.
    Sink->Release();
    return Hr;
}
