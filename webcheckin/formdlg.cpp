/*
 * Runs the check-in form in a browser control inside a modal dialog. OnInitDialog connects the
 * scripting objects, the event sink and a keyboard hook, then posts a message that makes LoadForm
 * set the cookies and navigate. The browser's events come back through the sink, which asks before
 * the user leaves the form's site and, once a page has arrived, sets focus, cursor and caption.
 * CloseForm turns the page's answers into option bits and ends the dialog. OnDestroy undoes the
 * connections, because the sink, the form window and the hook all reach the dialog through raw
 * pointers.
 */
#include "webcheckin/formdlg.h"
#include "webcheckin/formlocation.h"
#include "webcheckin/formwindow.h"
#include "webcheckin/webcheckinres.h"

#include "ole/olecontrol.h"
#include "support/axhost.h"
#include "support/eventconnection.h"
#include "support/regkey.h"
#include "support/siteurl.h"
#include "urlmon/urlmon.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

const WCHAR BrowserControlClass[] = u"{8856F961-340A-11D0-A96B-00C04FD705A2}";
const WCHAR PlacementKey[] = u"LvClient\\Checkin\\FormDlg";

enum : DISPID {
    EventBeforeNavigate2 = 250,
    EventNavigateComplete2 = 252,
};

void ResourceText(UINT id, WString& text) { text.LoadModuleResourceText(id); }

// The form dialog the keyboard hook serves (one at a time in a process),
// and the hook.
CFormDlg* HookedDialog = NULL;
HHOOK KeyboardHook = NULL;

// Keys the page takes besides Tab and the letters: Cancel, Enter, Shift,
// Ctrl, Alt, Caps Lock, Escape, Execute, Insert and Delete.
const WPARAM PageKeys[] = {VK_CANCEL,  VK_RETURN, VK_SHIFT,   VK_CONTROL, VK_MENU,
                           VK_CAPITAL, VK_ESCAPE, VK_EXECUTE, VK_INSERT,  VK_DELETE};

// Only the direct parent is looked at; "#32770" is the window class of standard Windows dialogs. A
// longer class name is cut to 15 characters and cannot match by accident.
bool InStandardDialog(HWND window)
{
    WCHAR Class[16] = {};
    HWND Parent = window != NULL ? GetParent(window) : NULL;
    return Parent != NULL && GetClassNameW(Parent, Class, 16) != 0 && wcscmp(Class, u"#32770") == 0;
}

// The page's keys go to the browser before the dialog manager sees them:
// Tab only to the browser (the message is wiped), the letters outside a
// standard dialog and the page keys to both.
LRESULT FormKeyboardHook(int code, WPARAM removed, LPARAM param)
{
    auto* Msg = (MSG*)param;
    if (code == HC_ACTION && Msg != NULL && HookedDialog != NULL && HookedDialog->Browser &&
        (Msg->message == WM_KEYDOWN || Msg->message == WM_KEYUP)) {
        LvComPtr<IOleInPlaceActiveObject> Active;
        WPARAM Key = Msg->wParam;
        bool Letter = Key >= 'A' && Key <= 'Z';
        bool PageKey = std::find(std::begin(PageKeys), std::end(PageKeys), Key) != std::end(PageKeys);
        // The result of TranslateAccelerator is not used, so keys other than Tab stay in the
        // message and reach the dialog manager as well.
        if ((Key == VK_TAB || (Letter && !InStandardDialog(Msg->hwnd)) || PageKey) &&
            SUCCEEDED(HookedDialog->Browser->QueryInterface(IID_IOleInPlaceActiveObject, Active.PutVoid())))
            Active->TranslateAccelerator(Msg);
        // An emptied message is WM_NULL, so the dialog manager does not move the focus a second
        // time. This happens even if the browser offered no in-place object.
        if (Key == VK_TAB)
            *Msg = MSG{};
    }
    return CallNextHookEx(KeyboardHook, code, removed, param);
}

}  // namespace

// The browser control's events, handed to the dialog while it is open.
class CWebFormSink : public MyIDispatchEventSinkImpl<DWebBrowserEvents2, DIID_DWebBrowserEvents2> {
public:
    HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Dialog is NULL before OnInitDialog sets it and again after Unadvise, so a late event
        // ends here and does not touch a closed dialog.
        if (Dialog == NULL || p == NULL)
            return S_OK;
        switch (dispIdMember) {
        // With seven arguments in reverse order, the URL, second in the signature, is rgvarg[5]
        // and Cancel, the last, is rgvarg[0]. Cancel is written only to stop the navigation;
        // otherwise its value stays as it came.
        case EventBeforeNavigate2:
            // (pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel), last first.
            if (p->cArgs == 7 && p->rgvarg[0].vt == (VT_BOOL | VT_BYREF) &&
                Dialog->OnBeforeNavigate(VariantToBstr(&p->rgvarg[5])))
                *(VARIANT_BOOL*)p->rgvarg[0].byref = VARIANT_TRUE;
            return S_OK;
        case EventNavigateComplete2:
            // The arguments are (pDisp, URL), again last first, so the URL is rgvarg[0].
            if (p->cArgs == 2)
                Dialog->OnNavigateComplete(VariantToBstr(&p->rgvarg[0]));
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }
    bool Advise(IUnknown* browser)
    {
        return Connection.Advise(browser, DIID_DWebBrowserEvents2,
                                 static_cast<IUnknown*>(static_cast<DWebBrowserEvents2*>(this)));
    }
    // Dialog is cleared as well as the connection, since the sink is reference counted and may
    // outlive the dialog.
    void Unadvise()
    {
        Connection.Unadvise();
        Dialog = NULL;
    }

    CFormDlg* Dialog = NULL;
    EventConnection Connection;
};

CFormDlg::CFormDlg(CCheckinUIService* service, UINT templateId, HWND parent)
    : CMyDialog(templateId, LvsupModuleCore.ResourceModule, parent), DialogId(templateId), Service(service)
{
    // Done in the constructor so that the control's window class exists before the dialog window
    // is created.
    AxHost_RegisterClass(BrowserControlClass);
}

// Covers a dialog destroyed without OnDestroy having run; the sink would otherwise keep a pointer
// to freed memory.
CFormDlg::~CFormDlg()
{
    if (m_sink)
        m_sink->Unadvise();
}

BOOL CFormDlg::OnInitDialog()
{
    SmallIcon = (HICON)LoadImageW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(IconForm), IMAGE_ICON,
                                  GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, (LPARAM)SmallIcon);
    FormWindow.Attach(new (std::nothrow) CFormWindow);
    UIHandler.Attach(new (std::nothrow) CUIHandler);
    m_sink.Attach(new (std::nothrow) CWebFormSink);
    HWND Control = GetDlgItem(m_window, FormBrowserId);
    // The three allocations do not throw, so their results are tested here together with the
    // browser. Any one missing ends the dialog with -1, the same code as Cancel.
    if (!FormWindow || !UIHandler || !m_sink || Control == NULL ||
        FAILED(AxHost_QueryControl(Control, IID_IWebBrowser2, Browser.PutVoid()))) {
        EndDialog(-1);
        return TRUE;
    }
    FormWindow->Dialog = this;
    UIHandler->Attach(Service->RequestObject(), FormWindow.Get());
    UIHandler->InitFormProps(Service->Options, Service->RequestObject());
    // Set before the hook is installed, because the hook procedure passes keys to whichever dialog
    // this points to. The hook covers the current thread only, so the dialog must run on the
    // thread that executes this.
    HookedDialog = this;
    if (KeyboardHook == NULL)
        KeyboardHook = SetWindowsHookExW(WH_GETMESSAGE, FormKeyboardHook, NULL, GetCurrentThreadId());
    // Set before Advise, since the sink drops events while it has no dialog.
    m_sink->Dialog = this;
    m_sink->Advise(Browser.Get());
    // The handler has to be in place before the first navigation, so that the page finds its
    // scripting objects when its scripts start.
    AxHost_SetSiteHandler(Control, static_cast<IDocHostUIHandler*>(UIHandler->HostHandler.Get()));
    LvComPtr<IOleWindow> Window;
    if (SUCCEEDED(Browser->QueryInterface(IID_IOleWindow, Window.PutVoid())))
        Window->GetWindow(&BrowserWindow);
    RECT Client;
    GetClientRect(m_window, &Client);
    OnSize(0, Client.right, Client.bottom);
    // Posted rather than called, so the load begins from the message loop, after the rest of this
    // method has placed the window and set Initialised.
    PostMessageW(m_window, LoadFormMessage, 0, 0);
    if (DialogId == FormDialogFree) {
        LVClientRegistryKey Stored(PlacementKey);
        // A missing position reads as -1 and a missing size as 0. Either one fails the test below,
        // and the dialog keeps the placement of its template.
        LONG X = (LONG)Stored.QueryDword(u"x", (DWORD)-1), Y = (LONG)Stored.QueryDword(u"y", (DWORD)-1);
        LONG Cx = (LONG)Stored.QueryDword(u"cx", 0), Cy = (LONG)Stored.QueryDword(u"cy", 0);
        if (X >= 0 && Y >= 0 && Cx > 0 && Cy > 0) {
            // Down by the caption and frame: what lies above the client area.
            RECT Frame;
            POINT Origin = {0, 0};
            GetWindowRect(m_window, &Frame);
            ClientToScreen(m_window, &Origin);
            SetWindowPos(m_window, NULL, X, Y + (Origin.y - Frame.top), Cx, Cy, SWP_NOZORDER);
        }
        if (Stored.QueryDword(u"Maximized", 0) != 0) {
            ShowWindow(m_window, SW_SHOWMAXIMIZED);
            m_maximized = true;
        }
    }
    SetForegroundWindow(m_window);
    Initialised = true;
    return TRUE;
}

INT_PTR CFormDlg::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == LoadFormMessage) {
        LoadForm();
        return TRUE;
    }
    return CMyDialog::OnMessage(Message, wParam, lParam);
}

// The teardown needs the window to exist still: the placement is read from it and the browser
// control is looked up in it. The base class is therefore called last.
void CFormDlg::OnDestroy()
{
    if (DialogId == FormDialogFree) {
        RECT Rect;
        GetWindowRect(m_window, &Rect);
        LVClientRegistryKey Stored(PlacementKey);
        if (Stored.Create() == ERROR_SUCCESS) {
            Stored.SetDword(u"Maximized", m_maximized ? 1 : 0);
            Stored.SetDword(u"x", (DWORD)Rect.left);
            Stored.SetDword(u"y", (DWORD)Rect.top);
            Stored.SetDword(u"cx", (DWORD)(Rect.right - Rect.left));
            Stored.SetDword(u"cy", (DWORD)(Rect.bottom - Rect.top));
        }
    }
    // Only the dialog the hook serves removes it, so another dialog's hook stays in place.
    if (KeyboardHook != NULL && HookedDialog == this) {
        UnhookWindowsHookEx(KeyboardHook);
        KeyboardHook = NULL;
    }
    if (HookedDialog == this)
        HookedDialog = NULL;
    // The form window and the handler are reference counted and can outlive the dialog, so their
    // links to it and to the request are cut here.
    if (FormWindow)
        FormWindow->Dialog = NULL;
    if (UIHandler)
        UIHandler->Attach(NULL, NULL);
    if (m_sink)
        m_sink->Unadvise();
    HWND Control = GetDlgItem(m_window, FormBrowserId);
    if (Control != NULL)
        AxHost_SetSiteHandler(Control, NULL);
    // The lockdown is a setting of the whole process. It is switched on again only if this dialog
    // lifted it; a process that ran without it is left as it was.
    if (m_lockdownLifted)
        CoInternetSetFeatureEnabled(FEATURE_LOCALMACHINE_LOCKDOWN, SET_FEATURE_ON_PROCESS, TRUE);
    m_lockdownLifted = false;
    Browser.Reset();
    Initialised = false;
    // The window gives up the icon before DestroyIcon frees it.
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, 0);
    if (SmallIcon != NULL)
        DestroyIcon(SmallIcon);
    SmallIcon = NULL;
    CMyDialog::OnDestroy();
}

// Enter in a form field never ends the dialog.
void CFormDlg::OnOK() {}

void CFormDlg::OnCancel() { EndDialog(-1); }

void CFormDlg::OnSize(UINT Type, int Width, int Height)
{
    HWND Control = GetDlgItem(m_window, FormBrowserId);
    if (Control != NULL)
        SetWindowPos(Control, NULL, 0, 0, Width, Height, SWP_NOZORDER | SWP_SHOWWINDOW);
}

// The wait cursor holds from LoadForm until OnNavigateComplete clears it. FALSE leaves the cursor
// to the default handling.
BOOL CFormDlg::OnSetCursor(HWND Window, UINT HitTest, UINT Message)
{
    if (WaitCursor == NULL)
        return FALSE;
    SetCursor(WaitCursor);
    return TRUE;
}

// The address is kept after the first success, so the later site checks compare with the same form
// and do not query the server again.
HRESULT CFormDlg::FormUrl(WString& url)
{
    if (FormURL.Get() == NULL) {
        WString Made;
        bool Lifted = false;
        LV_RETURN_IF_FAILED(GetFormURL(Service, Made, &Lifted));
        // The earlier value is kept: once the lockdown is off, another GetFormURL call finds
        // nothing to lift and reports false, and OnDestroy would then not restore it.
        m_lockdownLifted = m_lockdownLifted || Lifted;
        LV_RETURN_HR_IF(E_OUTOFMEMORY, !FormURL.Assign(Made.GetText()));
    }
    return url.Assign(FormURL.Get()) ? S_OK : E_OUTOFMEMORY;
}

// The current caption is saved before the loading text replaces it; OnNavigateComplete puts it
// back. Clearing m_captionRestored lets that happen once for each load.
void CFormDlg::LoadForm()
{
    WaitCursor = LoadCursorW(NULL, IDC_WAIT);
    SetCursor(WaitCursor);
    WCHAR Caption[261] = {};
    GetWindowTextW(m_window, Caption, 261);
    SavedCaption.Assign(Caption);
    m_captionRestored = false;
    CRequestData* Request = Service->RequestObject();
    const WCHAR* Task = Request != NULL && Request->Task.Get() != NULL ? Request->Task.Get() : u"";
    WString Loading;
    // The search is case-sensitive and "Checkin" is tested first, so a task name holding both
    // words gets the check-in text.
    ResourceText(wcsstr(Task, u"Checkin") != NULL ? StringLoadingCheckin
                 : wcsstr(Task, u"Route") != NULL ? StringRouting
                                                  : StringLoading,
                 Loading);
    SetWindowTextW(m_window, Loading.GetText());
    WString Url;
    if (FAILED(FormUrl(Url)) || !Browser)
        return;
    // The cookies must be set before Navigate sends the request. The result is ignored: a local
    // form has no "://" and is refused there, yet must still load.
    if (Request != NULL && Request->Server)
        PrepareFormCookies(Request->Server.Get(), Url.GetText());
    LvBstr Target(Url.GetText());
    VARIANT Empty;
    VariantInit(&Empty);
    Browser->Navigate(Target.Get(), Empty, Empty, Empty, Empty);
}

// Bits are only added to the option word, never cleared, so the caller's options survive. Without
// form properties the dialog just ends with the code.
void CFormDlg::CloseForm(LONG code)
{
    CFormProps* Props = UIHandler ? UIHandler->Props() : NULL;
    if (Props != NULL) {
        if (Props->IsTrue(u"UploadLinks"))
            Service->Options |= CheckinUploadedLinks;
        // The kept bit comes from the option word itself, not from a property of the page.
        if (Service->Options & CheckinKeepBit)
            Service->Options |= CheckinKeptBit;
        if (Props->IsTrue(u"Route"))
            Service->Options |= CheckinRouted;
        if (Props->IsTrue(u"ApplyToAll"))
            Service->Options |= CheckinAppliedToAll;
    }
    EndDialog(code);
}

bool CFormDlg::ShowsFormSite()
{
    WString Form;
    LvBstr Location;
    if (!Browser || FAILED(FormUrl(Form)) || FAILED(Browser->get_LocationURL(Location.Put())) ||
        Location.Get() == NULL)
        return false;
    // A local form is its own site; a page beside it from the web is not.
    if (wcsstr(Form.GetText(), u"://") == NULL)
        return wcsstr(Location.Get(), u"://") == NULL || _wcsnicmp(Location.Get(), u"file:", 5) == 0;
    // The location must contain "://" because IsForeignSite calls an address without it not
    // foreign; a blank page such as "about:blank" would otherwise count as the form's site.
    return wcsstr(Location.Get(), u"://") != NULL && !IsForeignSite(Form.GetText(), Location.Get());
}

// Pages on the form's own site load without a question. For another site the user sees both
// addresses, and anything but OK cancels the navigation.
bool CFormDlg::OnBeforeNavigate(const WCHAR* url)
{
    WString Form;
    if (url == NULL || FAILED(FormUrl(Form)) || !IsForeignSite(Form.GetText(), url))
        return false;
    WString Caption, Text;
    ResourceText(StringCaption, Caption);
    // If the question cannot be put together, the user cannot agree to it, so the navigation is
    // cancelled.
    if (!Text.FormatResource(StringForeignSite, Form.GetText(), url))
        return true;
    return MessageBoxW(m_window, Text.GetText(), Caption.GetText(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK;
}

void CFormDlg::OnNavigateComplete(const WCHAR* url)
{
    // Done for the first page only, so that later navigations do not take the focus from where the
    // user has put it. The loop follows the first child at each level down to the innermost
    // window, which receives the keys.
    if (FocusWindow == NULL) {
        HWND Inner = BrowserWindow != NULL ? BrowserWindow : GetDlgItem(m_window, FormBrowserId);
        for (HWND Child = GetWindow(Inner, GW_CHILD); Child != NULL; Child = GetWindow(Child, GW_CHILD))
            Inner = Child;
        FocusWindow = Inner;
        SetFocus(FocusWindow);
    }
    WaitCursor = NULL;
    SetCursor(LoadCursorW(NULL, IDC_ARROW));
    WString Form;
    bool Foreign = url != NULL && SUCCEEDED(FormUrl(Form)) && IsForeignSite(Form.GetText(), url);
    if (Foreign) {
        WString Caption;
        ResourceText(StringForeignCaption, Caption);
        // The caption shows that the page is not the form's. m_captionRestored is left alone, so
        // if the saved caption is still due, a later page of the form's site brings it back.
        SetWindowTextW(m_window, Caption.GetText());
    } else if (!m_captionRestored) {
        SetWindowTextW(m_window, SavedCaption.Get() != NULL ? SavedCaption.Get() : u"");
        m_captionRestored = true;
    }
    // The routing slip page gets the session as its cookie, on the
    // server's own site only.
    if (url == NULL || wcsstr(url, u"Route.htm") == NULL || Foreign)
        return;
    CRequestData* Request = Service->RequestObject();
    LvComPtr<IServer> Server;
    LvBstr Token, Address;
    // The address checked is the server's, not the form's, because a redirect address can put the
    // form on another site. The "://" test is needed as well, since an address without it is not
    // reported as another server.
    if (Request != NULL && Request->Server && SUCCEEDED(Request->Server->QueryInterface(IID_IServer, Server.PutVoid())) &&
        SUCCEEDED(Server->get_AuthToken(Token.Put())) && SysStringLen(Token.Get()) != 0 &&
        SUCCEEDED(Server->get_LumavaultAddress(Address.Put())) && Address.Get() != NULL &&
        wcsstr(url, u"://") != NULL && !IsOtherServer(Address.Get(), url)) {
        LvComPtr<IDispatch> Made;
        LvComPtr<IHTMLDocument2> Doc;
        // The page may not be an HTML document; then the query for IHTMLDocument2 fails and no
        // cookie is set. The routing caption below is shown either way.
        if (Browser->get_Document(Made.Put()) == S_OK && Made &&
            SUCCEEDED(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid())))
            Doc->put_cookie(Token.Get());
    }
    WString Caption;
    ResourceText(StringRouting, Caption);
    SetWindowTextW(m_window, Caption.GetText());
}

bool IsForeignSite(const WCHAR* formUrl, const WCHAR* targetUrl) { return IsOtherServer(formUrl, targetUrl); }
