/*
 * Shows a web form in a modal dialog around the browser control and reports how it ended.
 * CBrowser::RunFormDialog restores the window placement, runs the dialog and stores the placement
 * again. The dialog first visits the server's address, so that the owner's cookie can be set
 * there, and then the form's page; posted VisitServer and VisitPage messages drive these steps.
 * CFormDlgSink passes the control's events to the dialog, which records its progress in State.
 * OnInitDialog connects the sink, and OnDestroy disconnects it before the browser is released.
 */
#include "servermap/formdlg.h"
#include "support/siteurl.h"

#include "ole/olecontrol.h"
#include "support/axhost.h"
#include "support/eventconnection.h"
#include "support/dispatchroot.h"
#include "support/regkey.h"

#include <algorithm>
#include <new>
#include <string>

namespace {

const WCHAR BrowserControlClass[] = u"{8856F961-340A-11D0-A96B-00C04FD705A2}";
const WCHAR ServerErrorTitle[] = u"Lumavault System Error";
constexpr UINT TitlePeriod = 1000;
constexpr LONG DefaultLeft = 40, DefaultTop = 40, DefaultRight = 640, DefaultBottom = 480;
constexpr LONG RoutingWidth = 640, RoutingHeight = 680, RoutingMargin = 40, ScreenMargin = 20;

enum : DISPID {
    EventNavigateComplete2 = 252,
    EventOnQuit = 253,
    EventWindowClosing = 263,
    EventNavigateError = 271,
};

// Routing forms share one placement, while other forms have one for each server address.
std::u16string PlacementKey(const CBrowser& browser)
{
    std::u16string Key = u"LvOstra\\User\\HTMLDlg\\";
    if (browser.Options & BrowserRoutingForm)
        return Key + u"RoutingForm";
    return Key + (browser.LumavaultAddress.Get() != NULL ? browser.LumavaultAddress.Get() : u"");
}

}  // namespace

// The browser control's events, handed to the dialog while it is open.
class CFormDlgSink : public MyIDispatchEventSinkImpl<DWebBrowserEvents2, DIID_DWebBrowserEvents2> {
public:
    HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*, EXCEPINFO*,
                   UINT*) override
    {
        // Events that arrive before OnInitDialog has set Dialog, or after Unadvise has cleared it,
        // are ignored.
        if (Dialog == NULL)
            return S_OK;
        switch (dispIdMember) {
        case EventNavigateComplete2:
            // (pDisp, URL): the arguments come last first.
            if (pDispParams != NULL && pDispParams->cArgs >= 2)
                Dialog->OnNavigateComplete(VariantToBstr(&pDispParams->rgvarg[0]));
            return S_OK;
        case EventWindowClosing:
            // (IsChildWindow, Cancel).
            if (pDispParams != NULL && pDispParams->cArgs >= 2 && pDispParams->rgvarg[0].vt == (VT_BOOL | VT_BYREF))
                Dialog->OnWindowClosing(pDispParams->rgvarg[1].boolVal != VARIANT_FALSE,
                                        (VARIANT_BOOL*)pDispParams->rgvarg[0].byref);
            return S_OK;
        case EventNavigateError:
            Dialog->OnNavigateError();
            return S_OK;
        case EventOnQuit:
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    bool Advise(IUnknown* browser)
    {
        // The cast goes through DWebBrowserEvents2 to select the IUnknown of that base.
        return Connection.Advise(browser, DIID_DWebBrowserEvents2,
                                 static_cast<IUnknown*>(static_cast<DWebBrowserEvents2*>(this)));
    }
    void Unadvise()
    {
        Connection.Unadvise();
        // The control may still hold a reference to the sink, so the pointer to the dialog must
        // not stay behind.
        Dialog = NULL;
    }

    // Not owned; the dialog sets it once the connection is made.
    CFormDlg* Dialog = NULL;
    EventConnection Connection;
};

// The owner is kept as a plain pointer and has to outlive the dialog, which holds in RunFormDialog
// because DoModal returns before the owner's method does.
CFormDlg::CFormDlg(CBrowser* owner, const WCHAR* url, HWND parent)
    : CMyDialog(FormDialogTemplate, LvsupModuleCore.ResourceModule, parent), Url(url), OwnerBrowser(owner)
{
}

CFormDlg::~CFormDlg()
{
    // Covers a dialog that goes without having run OnDestroy.
    if (m_sink)
        m_sink->Unadvise();
}

BOOL CFormDlg::OnInitDialog()
{
    ControlWindow = GetDlgItem(m_window, FormBrowserControl);
    m_sink.Attach(new (std::nothrow) CFormDlgSink);
    if (ControlWindow == NULL || !m_sink ||
        FAILED(AxHost_QueryControl(ControlWindow, IID_IWebBrowser2, WebBrowser.PutVoid())) ||
        !m_sink->Advise(WebBrowser.Get())) {
        // Without the control or its events no page could be shown or followed, so the dialog ends
        // at once and RunFormDialog reports neither success nor a cancel.
        EndDialog(NoControl);
        return TRUE;
    }
    m_sink->Dialog = this;
    LvComPtr<IOleWindow> Window;
    if (SUCCEEDED(WebBrowser->QueryInterface(IID_IOleWindow, Window.PutVoid())))
        Window->GetWindow(&BrowserWindow);
    LONG Width = Placement.right - Placement.left, Height = Placement.bottom - Placement.top;
    // A placement that is empty or not smaller than the screen is ignored, and the window keeps
    // its present size.
    if (Width > 0 && Width < GetSystemMetrics(SM_CXSCREEN) && Height > 0 && Height < GetSystemMetrics(SM_CYSCREEN))
        SetWindowPos(m_window, HWND_TOP, Placement.left, Placement.top, Width, Height, SWP_NOACTIVATE);
    RECT Client;
    GetClientRect(m_window, &Client);
    // Fits the control to the window even when no new placement was set above.
    OnSize(0, Client.right, Client.bottom);
    State = Initialised;
    // Posted rather than called, so navigation starts only after the initialisation has returned.
    PostMessageW(m_window, VisitServer, 0, 0);
    return TRUE;
}

INT_PTR CFormDlg::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == VisitServer && WebBrowser) {
        LONG Result = 0;
        // The cookie is renewed before each visit to the server, because OnNavigateComplete puts
        // it into the document that arrives.
        OwnerBrowser->UpdateCookie(NULL, &Result);
        LvBstr Address(OwnerBrowser->LumavaultAddress.Get() != NULL ? OwnerBrowser->LumavaultAddress.Get() : u"");
        VARIANT Empty;
        VariantInit(&Empty);
        WebBrowser->Navigate(Address.Get(), Empty, Empty, Empty, Empty);
        return TRUE;
    }
    if (Message == VisitPage && WebBrowser) {
        LvBstr Page(Url.Get() != NULL ? Url.Get() : u"");
        VARIANT Empty;
        VariantInit(&Empty);
        WebBrowser->Navigate(Page.Get(), Empty, Empty, Empty, Empty);
        return TRUE;
    }
    return CMyDialog::OnMessage(Message, wParam, lParam);
}

void CFormDlg::OnDestroy()
{
    // The rectangle has to be read while the window still exists; RunFormDialog stores it after
    // DoModal returns.
    GetWindowRect(m_window, &Placement);
    if (m_sink)
        m_sink->Unadvise();
    WebBrowser.Reset();
    CMyDialog::OnDestroy();
}

// Enter never ends the dialog: only a page that closed itself does.
void CFormDlg::OnOK()
{
    if (State == ClosedByPage)
        EndDialog(IDOK);
}

void CFormDlg::OnCancel()
{
    // The document has to be examined before the dialog ends. An error page replaces the State
    // reached so far, even that of a page that closed itself.
    CheckErrorPage(Document().Get());
    EndDialog(IDCANCEL);
}

void CFormDlg::OnSize(UINT Type, int Width, int Height)
{
    // Sizes that arrive while no control is known are ignored.
    if (ControlWindow != NULL)
        SetWindowPos(ControlWindow, NULL, 0, 0, Width, Height, SWP_NOZORDER | SWP_SHOWWINDOW);
}

void CFormDlg::OnTimer(UINT_PTR Id)
{
    if (Id != TitleTimer)
        return;
    LvComPtr<IHTMLDocument2> Doc = Document();
    // An empty title leaves the timer running, so the title is asked for again a second later.
    if (!Doc || FAILED(Doc->get_title(Title.Put())) || SysStringLen(Title.Get()) == 0)
        return;
    SetWindowTextW(m_window, Title.Get());
    KillTimer(m_window, TitleTimer);
}

void CFormDlg::CheckErrorPage(IHTMLDocument2* doc)
{
    if (doc == NULL)
        return;
    LvBstr Shown;
    LvComPtr<IHTMLInputElement> Input;
    // One sign is enough: the exact title or an input with either name. A page with none of them
    // leaves State as it is.
    if ((SUCCEEDED(doc->get_title(Shown.Put())) && Shown.Get() != NULL && wcscmp(Shown.Get(), ServerErrorTitle) == 0) ||
        FindInputByName(doc, u"lvexception", Input.Put()) == S_OK ||
        FindInputByName(doc, u"StackTraceButton", Input.Put()) == S_OK)
        State = ErrorPage;
}

// Moves State on by comparing the finished address with the two known ones. The normal path is
// Initialised, then AtServer when the server's address arrives, which posts VisitPage, then AtPage
// when the form's page arrives.
void CFormDlg::OnNavigateComplete(const WCHAR* page)
{
    // Done for the first page only: the walk down the first children ends at the innermost window,
    // which gets the keyboard focus.
    if (FocusWindow == NULL) {
        HWND Inner = BrowserWindow != NULL ? BrowserWindow : ControlWindow;
        for (HWND Child = GetWindow(Inner, GW_CHILD); Child != NULL; Child = GetWindow(Child, GW_CHILD))
            Inner = Child;
        FocusWindow = Inner;
        SetFocus(FocusWindow);
    }
    LvComPtr<IHTMLDocument2> Doc = Document();
    const WCHAR* Address = OwnerBrowser->LumavaultAddress.Get();
    const bool HasCookie = SysStringLen(OwnerBrowser->Cookie.Get()) != 0;
    bool Timer = (bool)Doc;
    if (UrlMatches(page, Address)) {
        // Without a document the cookie cannot be set, so neither the page visit nor the title
        // timer is started.
        Timer = false;
        if (Doc) {
            if (HasCookie)
                Doc->put_cookie(OwnerBrowser->Cookie.Get());
            PostMessageW(m_window, VisitPage, 0, 0);
            State = AtServer;
            Timer = true;
        }
    } else if (UrlMatches(page, Url.Get())) {
        State = AtPage;
    } else if (IsOtherServer(Address, page) && State == Initialised) {
        State = Redirected;
        if (HasCookie && Doc)
            Doc->put_cookie(OwnerBrowser->Cookie.Get());
        PostMessageW(m_window, VisitServer, 0, 0);
    }
    if (Timer)
        SetTimer(m_window, TitleTimer, TitlePeriod, NULL);
}

void CFormDlg::OnWindowClosing(bool childWindow, VARIANT_BOOL* cancel)
{
    // A closing child window does not end the form.
    if (childWindow)
        return;
    State = ClosedByPage;
    // Posted, so that the event handler returns to the control before the dialog closes. Cancel is
    // set to true because the dialog, not the control, does the closing.
    PostMessageW(m_window, WM_COMMAND, IDCANCEL, 0);
    *cancel = VARIANT_TRUE;
}

void CFormDlg::OnNavigateError() { State = NavigationFailed; }

LvComPtr<IHTMLDocument2> CFormDlg::Document()
{
    // The pointer comes back empty when there is no document or when it is not HTML.
    LvComPtr<IHTMLDocument2> Doc;
    LvComPtr<IDispatch> Made;
    if (WebBrowser && WebBrowser->get_Document(Made.Put()) == S_OK && Made)
        Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid());
    return Doc;
}

// The return value is S_OK however the form ended; the outcome goes to pRes.
HRESULT CBrowser::RunFormDialog(const WCHAR* url, LONG* pRes)
{
    // The class has to exist before DoModal, since the dialog takes its browser control from a
    // window in the template.
    AxHost_RegisterClass(BrowserControlClass);
    std::u16string Key = PlacementKey(*this);
    CFormDlg Dialog(this, url, (HWND)(ULONG_PTR)OwnerHwnd);
    RECT& P = Dialog.Placement;
    LONG Right = DefaultRight, Bottom = DefaultBottom;
    const LONG ScreenWidth = GetSystemMetrics(SM_CXSCREEN), ScreenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (Options & BrowserRoutingForm) {
        // On a wide screen this gives 640 + 40 = 680, so with the default left of 40 the form is
        // 640 wide.
        Right = std::min(ScreenWidth, RoutingWidth) + RoutingMargin;
        Bottom = std::min(ScreenHeight, RoutingHeight) + RoutingMargin;
    }
    {
        LVClientRegistryKey Stored(Key.c_str());
        P.left = (LONG)Stored.QueryDword(u"Left", DefaultLeft);
        P.right = (LONG)Stored.QueryDword(u"Right", (DWORD)Right);
        P.top = (LONG)Stored.QueryDword(u"Top", DefaultTop);
        P.bottom = (LONG)Stored.QueryDword(u"Bottom", (DWORD)Bottom);
    }
    if (P.right > ScreenWidth) {
        // The window is moved, not shrunk, and the right edge is computed first because it needs
        // the old left one. On a screen 1024 wide, 600 to 1200 becomes 20 to 620.
        P.right = P.right - P.left + ScreenMargin;
        P.left = ScreenMargin;
    }
    if (P.bottom > ScreenHeight) {
        P.bottom = P.bottom - P.top + ScreenMargin;
        P.top = ScreenMargin;
    }
    INT_PTR End = Dialog.DoModal();
    // Kept for an end that is neither IDOK nor IDCANCEL. The comparison with AtPage below depends
    // on the order of the State values.
    LONG Status = BrowserFormFailed;
    if (End == IDOK)
        Status = Dialog.State == CFormDlg::AtPage ? 0 : CFormDlg::ErrorPage;
    else if (End == IDCANCEL)
        Status = Dialog.State == CFormDlg::Redirected || Dialog.State > CFormDlg::AtPage ? CFormDlg::NavigationFailed
                                                                                        : -1;
    if (pRes != NULL)
        *pRes = Status;
    LVClientRegistryKey Stored(Key.c_str());
    if (Stored.Create() == ERROR_SUCCESS) {
        // The casts to DWORD here and back to LONG on reading keep negative coordinates, as on a
        // monitor left of the main one.
        Stored.SetDword(u"Left", (DWORD)P.left);
        Stored.SetDword(u"Right", (DWORD)P.right);
        Stored.SetDword(u"Top", (DWORD)P.top);
        Stored.SetDword(u"Bottom", (DWORD)P.bottom);
    }
    return S_OK;
}

// Searches all elements of the document in order and returns the first input whose name matches
// without regard to case. The caller owns the reference; without a match the pointer is NULL and
// the result E_INVALIDARG.
HRESULT FindInputByName(IHTMLDocument2* doc, const WCHAR* name, IHTMLInputElement** element)
{
    *element = NULL;
    LvComPtr<IHTMLElementCollection> All;
    LONG Length = 0;
    if (doc == NULL || FAILED(doc->get_all(All.Put())) || !All || FAILED(All->get_length(&Length)))
        return E_INVALIDARG;
    for (LONG i = 0; i < Length; i++) {
        VARIANT Index, Missing;
        VariantInit(&Index);
        VariantInit(&Missing);
        Index.vt = VT_I4;
        Index.lVal = i;
        // This is how automation marks an optional argument as left out, so the item is chosen by
        // its index alone.
        Missing.vt = VT_ERROR;
        Missing.scode = DISP_E_PARAMNOTFOUND;
        LvComPtr<IDispatch> Item;
        LvComPtr<IHTMLInputElement> Input;
        // Elements that are no inputs refuse the interface and are passed over.
        if (FAILED(All->item(Index, Missing, Item.Put())) || !Item ||
            FAILED(Item->QueryInterface(IID_IHTMLInputElement, Input.PutVoid())))
            continue;
        LvBstr Name;
        if (SUCCEEDED(Input->get_name(Name.Put())) && SysStringLen(Name.Get()) != 0 && _wcsicmp(Name.Get(), name) == 0) {
            *element = Input.Detach();
            return S_OK;
        }
    }
    return E_INVALIDARG;
}
