// The browser object that the automation class and the control class
// share: IWebBrowser2, its two event interfaces through connection points,
// and the control's client site, whose UI handler gives window.external.
//
// A navigation runs on the caller's thread inside the call that starts it,
// and every event fires on that thread before the call returns. Each hop
// of a redirect chain is a navigation step of its own: BeforeNavigate2
// (which may cancel it) and NavigateComplete2 with that hop's address; the
// page that ends the chain then gets DocumentComplete; a chain longer than
// 20 hops, or one that leads off http and https, ends in NavigateError.
// A page that cannot be had (a missing file, an unknown scheme, a failed
// download) gets NavigateError with the status and then, unless a sink
// cancels, the browser's own page about the failure.
// Only http, https, file and about:blank are opened; no script runs
// (a test plays a page's script, pagescript.h, unless the host forbids
// scripts). Active in place, the browser has a child window of its own.
#include "webbrowser.h"

#include "browsertest.h"
#include "browserconnpoint.h"
#include "editing.h"
#include "fetch.h"
#include "htmlparse.h"
#include "mshtmhst.h"
#include "pagescript.h"
#include "urlhist.h"

#include "win32/win32int.h"

#include <mutex>

namespace {

// Loads pages for a hosted browser object and reports each step to its event sinks. Navigate2,
// NavigateFromPage and Refresh2 lead into Run, which fetches, parses and passes the document to
// Show; m_tree then serves the document objects, Tab focus and editing. Sinks are called in the
// middle of this work and may navigate again, quit or release the browser, so the order of state
// changes around events matters. The client site set by SetClientSite is asked about scripts, user
// mode, alerts and window.external.
constexpr int MaxRedirects = 20;
#define RPC_E_DISCONNECTED ((HRESULT)0x80010108L)

// Guards ExecCalls, the one log that all browser objects in the process share: ExecWB appends to
// it and PlvBrowser_ExecWBCalls reads it.
std::mutex ExecLock;
std::vector<std::pair<LONG, LONG>> ExecCalls;

// The browser's page in place of one it could not open.
std::string FailurePage(const std::u16string& Url, HRESULT Status)
{
    char Code[16];
    snprintf(Code, sizeof Code, "0x%08X", (unsigned)Status);
    // The address is escaped because it becomes part of the markup; the status is shown as eight
    // hex digits, so E_FAIL reads 0x80004005.
    return "<html><head><title>The page cannot be displayed</title></head><body>"
           "<h1>The page cannot be displayed</h1><p id=\"address\">" +
           HtmlParse_Escaped(Win32_Narrow(Url)) + "</p><p id=\"status\">Error " + Code + "</p></body></html>";
}

// A by-reference VARIANT as the value it points at.
const VARIANT& Deref(const VARIANT& Value)
{
    // One level is followed. A null reference comes back as it is, and TextOf and BytesOf then
    // turn it down with E_INVALIDARG. The result refers to the caller's VARIANT and lives no
    // longer than that does.
    if (Value.vt == (VT_BYREF | VT_VARIANT) && Value.byref != NULL)
        return *(const VARIANT*)Value.byref;
    return Value;
}

bool Missing(const VARIANT& Value)
{
    const VARIANT& V = Deref(Value);
    // Automation passes an omitted optional argument as VT_ERROR with DISP_E_PARAMNOTFOUND, so
    // that counts as missing along with empty and null.
    return V.vt == VT_EMPTY || V.vt == VT_NULL || (V.vt == VT_ERROR && V.scode == DISP_E_PARAMNOTFOUND);
}

// A text argument; empty when missing, E_INVALIDARG for another type.
HRESULT TextOf(const VARIANT& Value, std::u16string& Text)
{
    Text.clear();
    if (Missing(Value))
        return S_OK;
    const VARIANT& V = Deref(Value);
    if (V.vt == VT_BSTR) {
        // Taking the length from the BSTR keeps text that has a NUL inside it whole.
        Text.assign(V.bstrVal != NULL ? V.bstrVal : u"", V.bstrVal != NULL ? SysStringLen(V.bstrVal) : 0);
        return S_OK;
    }
    if (V.vt == (VT_BYREF | VT_BSTR) && V.byref != NULL) {
        BSTR Referred = *(BSTR*)V.byref;
        Text.assign(Referred != NULL ? Referred : u"");
        return S_OK;
    }
    return E_INVALIDARG;
}

// Post data: a byte array (what callers give), or text.
HRESULT BytesOf(const VARIANT& Value, std::string& Bytes)
{
    Bytes.clear();
    if (Missing(Value))
        return S_OK;
    const VARIANT& V = Deref(Value);
    if (V.vt == VT_BSTR) {
        Bytes = Win32_Narrow(std::u16string(V.bstrVal != NULL ? V.bstrVal : u""));
        return S_OK;
    }
    // Masking out VT_BYREF lets an array and a pointer to an array through the same test; the next
    // step picks the matching field.
    if ((V.vt & ~VT_BYREF) != (VT_ARRAY | VT_UI1))
        return E_INVALIDARG;
    SAFEARRAY* Array = (V.vt & VT_BYREF) ? *(SAFEARRAY**)V.byref : V.parray;
    if (Array == NULL)
        return S_OK;
    // These starting values describe an empty array, so bounds that cannot be read leave Bytes
    // empty. Bounds 0 and 4 give 4 - 0 + 1 = 5 bytes.
    LONG Low = 0, High = -1;
    SafeArrayGetLBound(Array, 1, &Low);
    SafeArrayGetUBound(Array, 1, &High);
    void* Data = NULL;
    if (High >= Low && SUCCEEDED(SafeArrayAccessData(Array, &Data))) {
        Bytes.assign((const char*)Data, (size_t)(High - Low + 1));
        SafeArrayUnaccessData(Array);
    }
    return S_OK;
}

// The post data as the events hand it on: a byte array, or empty.
void PostDataVariant(const std::string& Body, VARIANT& Out)
{
    VariantInit(&Out);
    if (Body.empty())
        return;
    SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, (ULONG)Body.size());
    void* Data = NULL;
    if (Array == NULL || FAILED(SafeArrayAccessData(Array, &Data)))
        return;
    memcpy(Data, Body.data(), Body.size());
    SafeArrayUnaccessData(Array);
    // The type is set last, so a failure above leaves Out as VT_EMPTY. From here Out owns the
    // array, and FireBefore frees it with VariantClear.
    Out.vt = VT_ARRAY | VT_UI1;
    Out.parray = Array;
}

bool IsRedirect(int Status) { return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308; }

const WCHAR PaneClass[] = u"BrowserPane";

void RegisterPaneClass(WNDPROC Proc)
{
    static std::once_flag Once;
    // A window class is registered once per process, however many browsers are activated, and
    // stays registered after they are gone.
    std::call_once(Once, [Proc] {
        WNDCLASSW Class = {};
        Class.lpfnWndProc = Proc;
        Class.lpszClassName = PaneClass;
        RegisterClassW(&Class);
    });
}

// The site's ambient property as the type asked for (VT_I4 or VT_BOOL);
// false when it gives none of that type.
bool Ambient(IOleClientSite* Site, DISPID Id, VARTYPE Type, VARIANT& Value)
{
    IDispatch* Ambients = NULL;
    VariantInit(&Value);
    if (Site == NULL || FAILED(Site->QueryInterface(IID_IDispatch, (void**)&Ambients)))
        return false;
    DISPPARAMS None = {};
    // The type must match exactly, with no conversion: a site that answers VT_I4 for a VT_BOOL
    // property counts as giving none. Whenever the result is false, Value is left empty.
    bool Got = SUCCEEDED(Ambients->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &None, &Value, NULL, NULL)) &&
               Value.vt == Type;
    if (!Got)
        VariantClear(&Value);
    Ambients->Release();
    return Got;
}

}  // namespace

CWebBrowser::CWebBrowser()
{
    m_events2 = new CBrowserPoint(DIID_DWebBrowserEvents2, this);
    m_events = new CBrowserPoint(DIID_DWebBrowserEvents, this);
}

CWebBrowser::~CWebBrowser()
{
    // The tree is held by shared_ptr and may outlive the browser, so its pointer back must be
    // cleared first.
    if (m_tree)
        m_tree->Host = nullptr;
    // FindConnectionPoint gives out counted references, so a client may still hold a point after
    // this object is gone. Both points are orphaned before the browser drops its own references.
    m_events2->Orphan();
    m_events->Orphan();
    m_events2->Release();
    m_events->Release();
    if (m_site != NULL)
        m_site->Release();
    InPlaceDeactivate();
}

HRESULT CWebBrowser::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    // Each cast selects the base whose method table the caller expects. IUnknown is answered with
    // the IWebBrowser2 pointer each time, because COM compares IUnknown pointers to tell whether
    // two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser2)
        *ppv = static_cast<IWebBrowser2*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *ppv = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IOleObject)
        *ppv = static_cast<IOleObject*>(this);
    else if (riid == IID_IOleInPlaceActiveObject || riid == IID_IOleWindow)
        *ppv = static_cast<IOleInPlaceActiveObject*>(this);
    else if (riid == IID_IOleInPlaceObject)
        *ppv = static_cast<IOleInPlaceObject*>(this);
    else if (riid == IID_IOleControl)
        *ppv = static_cast<IOleControl*>(this);
    else if (riid == IID_IPersistStreamInit)
        *ppv = static_cast<IPersistStreamInit*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CWebBrowser::Release()
{
    // The count is copied first, since m_refs no longer exists once the object has been deleted.
    ULONG Left = --m_refs;
    if (Left == 0)
        delete this;
    return Left;
}

HRESULT CWebBrowser::GetTypeInfoCount(UINT* pctinfo) { return Browser_TypeInfoCount(pctinfo); }

HRESULT CWebBrowser::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo)
{
    return Browser_TypeInfoAt(IID_IWebBrowser2, iTInfo, ppTInfo);
}

HRESULT CWebBrowser::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    DispFace Face{&IID_IWebBrowser2, static_cast<IWebBrowser2*>(this)};
    return Browser_GetIDsOfNames(&Face, 1, rgszNames, cNames, rgDispId);
}

HRESULT CWebBrowser::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    DispFace Face{&IID_IWebBrowser2, static_cast<IWebBrowser2*>(this)};
    return Browser_Invoke(&Face, 1, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT CWebBrowser::Navigate(BSTR URL, VARIANT Flags, VARIANT TargetFrameName, VARIANT PostData, VARIANT Headers)
{
    // This VARIANT borrows the caller's BSTR for the length of the call, so it must not be cleared
    // here.
    VARIANT Url;
    Url.vt = VT_BSTR;
    Url.bstrVal = URL;
    return Navigate2(Url, Flags, TargetFrameName, PostData, Headers);
}

HRESULT CWebBrowser::Navigate2(VARIANT URL, VARIANT Flags, VARIANT TargetFrameName, VARIANT PostData,
                               VARIANT Headers)
{
    if (m_quit)
        return RPC_E_DISCONNECTED;
    std::u16string Url, Frame, HeaderText;
    std::string Body;
    // The arguments are converted in turn until one fails. Nothing has been fired or changed by
    // then, so a bad argument leaves the current page as it was.
    HRESULT Hr = TextOf(URL, Url);
    if (SUCCEEDED(Hr))
        Hr = TextOf(TargetFrameName, Frame);
    if (SUCCEEDED(Hr))
        Hr = TextOf(Headers, HeaderText);
    if (SUCCEEDED(Hr))
        Hr = BytesOf(PostData, Body);
    // A file's path ("C:\dir\page.htm") is the file's URL.
    if (Url.size() > 2 && ((Url[0] >= u'A' && Url[0] <= u'Z') || (Url[0] >= u'a' && Url[0] <= u'z')) &&
        Url[1] == u':' && (Url[2] == u'\\' || Url[2] == u'/')) {
        for (char16_t& C : Url)
            if (C == u'\\')
                C = u'/';
        Url = u"file:///" + Url;
    }
    if (FAILED(Hr) || Url.empty())
        return E_INVALIDARG;
    VARIANT FlagValue;
    VariantInit(&FlagValue);
    LONG NavFlags = 0;
    // Flags that cannot be converted to a number count as 0 and do not fail the call.
    if (!Missing(Flags) && SUCCEEDED(VariantChangeType(&FlagValue, &Deref(Flags), 0, VT_I4)))
        NavFlags = FlagValue.lVal;
    std::string Extra = Win32_Narrow(HeaderText);
    // The header text must end in CR LF before another line can be joined to it: "X-A: 1" gains
    // one, while text that already ends so is left alone. The size test keeps the subtraction in
    // compare from wrapping below zero.
    if (!Extra.empty() && Extra.size() >= 2 && Extra.compare(Extra.size() - 2, 2, "\r\n") != 0)
        Extra += "\r\n";
    // Post data without a type of its own is a form's.
    if (!Body.empty() && Extra.find("Content-Type:") == std::string::npos &&
        Extra.find("content-type:") == std::string::npos)
        Extra += "Content-Type: application/x-www-form-urlencoded\r\n";
    // The body alone decides the method, so empty post data makes a plain GET.
    return Run(Url, Body.empty() ? "GET" : "POST", Body, Extra, NavFlags, Frame);
}

HRESULT CWebBrowser::NavigateFromPage(const std::u16string& Url, const std::string& Method, const std::string& Body,
                                      const std::string& Headers)
{
    if (m_quit)
        return RPC_E_DISCONNECTED;
    // Flags of 0 mean that a navigation started by the page is entered in the history.
    return Run(Url, Method, Body, Headers, 0, std::u16string());
}

HRESULT CWebBrowser::External(IDispatch** External)
{
    *External = NULL;
    // No site, or a site without a UI handler, gives S_FALSE and a NULL object, not an error.
    // Otherwise the host's own result is passed on, and the caller releases the object.
    if (m_site == NULL)
        return S_FALSE;
    IDocHostUIHandler* Handler = NULL;
    if (FAILED(m_site->QueryInterface(IID_IDocHostUIHandler, (void**)&Handler)))
        return S_FALSE;
    HRESULT Hr = Handler->GetExternal(External);
    Handler->Release();
    return Hr;
}

HRESULT CWebBrowser::Alert(const std::u16string& Text)
{
    std::u16string Shown = Text;
    std::u16string Caption = u"Message from webpage";
    LRESULT Answer = 0;
    IDocHostShowUI* ShowUI = NULL;
    if (m_site != NULL && SUCCEEDED(m_site->QueryInterface(IID_IDocHostShowUI, (void**)&ShowUI))) {
        // The host gets the first chance to show the message. S_OK means it has done so; with
        // other results the browser shows a message box of its own, which blocks until it is
        // answered.
        HRESULT Hr = ShowUI->ShowMessage(NULL, Shown.data(), Caption.data(), MB_OK | MB_ICONWARNING, NULL, 0, &Answer);
        ShowUI->Release();
        if (Hr == S_OK)
            return S_OK;
    }
    MessageBoxW(NULL, Shown.c_str(), Caption.c_str(), MB_OK | MB_ICONWARNING);
    return S_OK;
}

HRESULT CWebBrowser::CloseWindow()
{
    if (m_quit)
        return RPC_E_DISCONNECTED;
    VARIANT_BOOL Cancel = VARIANT_FALSE;
    DWebBrowserEvents2_Fire_WindowClosing(m_events2, VARIANT_FALSE, &Cancel);
    // A sink that sets Cancel keeps the browser open, and the call still succeeds.
    return Cancel != VARIANT_FALSE ? S_OK : Quit();
}

bool CWebBrowser::FireBefore(const std::u16string& Url, LONG Flags, const std::u16string& Frame,
                             const std::string& Body, const std::string& Headers)
{
    VARIANT_BOOL Cancel = VARIANT_FALSE;
    BSTR UrlText = SysAllocString(Url.c_str());
    BSTR FrameText = SysAllocString(Frame.c_str());
    BSTR HeaderText = SysAllocString(Win32_Widen(Headers).c_str());
    VARIANT UrlValue, FlagValue, FrameValue, PostValue, HeaderValue;
    // The VARIANTs for address, frame and headers borrow the BSTRs, which are freed once by
    // SysFreeString at the end. Only PostValue owns what it holds and is cleared.
    UrlValue.vt = VT_BSTR, UrlValue.bstrVal = UrlText;
    FlagValue.vt = VT_I4, FlagValue.lVal = Flags;
    FrameValue.vt = VT_BSTR, FrameValue.bstrVal = FrameText;
    HeaderValue.vt = VT_BSTR, HeaderValue.bstrVal = HeaderText;
    PostDataVariant(Body, PostValue);
    DWebBrowserEvents2_Fire_BeforeNavigate2(m_events2, static_cast<IWebBrowser2*>(this), &UrlValue, &FlagValue,
                                            &FrameValue, &PostValue, &HeaderValue, &Cancel);
    // The older event interface is asked only if no sink of the newer one has cancelled. A true
    // result tells Run to stop.
    if (Cancel == VARIANT_FALSE)
        DWebBrowserEvents_Fire_BeforeNavigate(m_events, UrlText, Flags, FrameText, &PostValue, HeaderText, &Cancel);
    VariantClear(&PostValue);
    SysFreeString(UrlText);
    SysFreeString(FrameText);
    SysFreeString(HeaderText);
    return Cancel != VARIANT_FALSE;
}

void CWebBrowser::FireComplete(const std::u16string& Url)
{
    BSTR UrlText = SysAllocString(Url.c_str());
    VARIANT UrlValue;
    UrlValue.vt = VT_BSTR, UrlValue.bstrVal = UrlText;
    DWebBrowserEvents2_Fire_NavigateComplete2(m_events2, static_cast<IWebBrowser2*>(this), &UrlValue);
    DWebBrowserEvents_Fire_NavigateComplete(m_events, UrlText);
    SysFreeString(UrlText);
}

bool CWebBrowser::FireError(const std::u16string& Url, const std::u16string& Frame, LONG Status)
{
    VARIANT_BOOL Cancel = VARIANT_FALSE;
    BSTR UrlText = SysAllocString(Url.c_str());
    BSTR FrameText = SysAllocString(Frame.c_str());
    VARIANT UrlValue, FrameValue, StatusValue;
    UrlValue.vt = VT_BSTR, UrlValue.bstrVal = UrlText;
    FrameValue.vt = VT_BSTR, FrameValue.bstrVal = FrameText;
    // The status is either a failure HRESULT, such as INET_E_REDIRECT_FAILED, or the server's HTTP
    // status, such as 404.
    StatusValue.vt = VT_I4, StatusValue.lVal = Status;
    DWebBrowserEvents2_Fire_NavigateError(m_events2, static_cast<IWebBrowser2*>(this), &UrlValue, &FrameValue,
                                          &StatusValue, &Cancel);
    SysFreeString(UrlText);
    SysFreeString(FrameText);
    return Cancel != VARIANT_FALSE;
}

void CWebBrowser::Show(xmlDocPtr Doc, const std::u16string& Url)
{
    // The old tree may still be held elsewhere. Clearing its Host keeps it from reaching a browser
    // that now shows another page. The new tree takes over Doc and frees it in its destructor.
    if (m_tree)
        m_tree->Host = nullptr;
    m_tree = std::make_shared<HtmlTree>(Doc, Url);
    m_tree->Host = this;
}

HRESULT CWebBrowser::Run(std::u16string Url, std::string Method, std::string Body, std::string Headers, LONG Flags,
                         const std::u16string& Frame)
{
    // A sink may let go of the browser while it is told of a step.
    AddRef();
    // m_busy also tells the code after the loop how the load went: it is cleared once a page is
    // shown, so if it is still set there, the load broke off.
    m_busy = true;
    m_readyState = READYSTATE_LOADING;
    for (int Hop = 0;; Hop++) {
        // A sink may call Quit without setting Cancel, so m_quit is tested as well.
        if (FireBefore(Url, Flags, Frame, Body, Headers) || m_quit)
            break;
        BrowserReply Reply;
        HRESULT Hr = S_OK;
        if (Url == u"about:blank")
            Reply.Status = 200;
        else
            Hr = Browser_Fetch({Url, Method, Headers, Body}, Reply);
        if (m_quit)
            break;
        if (SUCCEEDED(Hr) && IsRedirect(Reply.Status) && !Reply.Location.empty()) {
            // A server sends the browser on to another server, never to a
            // local file.
            std::string Next = Browser_Scheme(Reply.Location);
            // Hop counts the redirects already followed. Hops 0 to 19 may each lead on, which
            // makes 20; a further redirect at hop 20 is refused. The error names the address that
            // sent the redirect, and the previous page stays shown.
            if (Hop == MaxRedirects || (Next != "http" && Next != "https")) {
                FireError(Url, Frame, INET_E_REDIRECT_FAILED);
                break;
            }
            FireComplete(Url);
            // In HTTP, 307 and 308 repeat the request unchanged. After the others the next step is
            // a GET: a POST answered with 302 loses its body, and the headers go too, since they
            // may describe that body.
            if (Reply.Status != 307 && Reply.Status != 308) {
                Method = "GET";
                Body.clear();
                Headers.clear();
            }
            Url = Reply.Location;
            continue;
        }
        // A page that could not be had is replaced by the browser's own
        // page about the failure, unless a sink cancels; its address is the
        // module's resource with the failed address after "#".
        bool Failed = FAILED(Hr);
        if (Failed) {
            if (FireError(Url, Frame, Hr) || m_quit)
                break;
            Reply.Body = FailurePage(Url, Hr);
            Reply.Charset = "utf-8";
            Url = u"res://ieframe.dll/navfail.htm#" + Url;
            // This keeps the failure page out of the history below.
            Flags |= navNoHistory;
        }
        // A server's error page is shown, as the server wrote it, unless a
        // sink cancels.
        if (Reply.Status >= 400 && FireError(Url, Frame, Reply.Status))
            break;
        // Parsing comes before Show, so a document that cannot be built leaves the earlier page
        // and its address in place.
        xmlDocPtr Doc = HtmlParse_Document(Reply.Body, Reply.Charset.c_str());
        if (Doc == nullptr)
            break;
        Show(Doc, Url);
        m_location = Url;
        // The title is read through m_tree, so Show must have run by now. If it cannot be read,
        // Title stays NULL and the entry gets an empty title.
        if (!(Flags & navNoHistory) && Url != u"about:blank") {
            BSTR Title = NULL;
            get_LocationName(&Title);
            UrlHistory_Add(Url, Title != NULL ? std::u16string(Title) : std::u16string());
            SysFreeString(Title);
        }
        FireComplete(Url);
        // The state is settled before DocumentComplete fires, so a sink that reads ReadyState or
        // Busy there finds the load finished.
        m_readyState = READYSTATE_COMPLETE;
        m_busy = false;
        BSTR UrlText = SysAllocString(Url.c_str());
        VARIANT UrlValue;
        UrlValue.vt = VT_BSTR, UrlValue.bstrVal = UrlText;
        DWebBrowserEvents2_Fire_DocumentComplete(m_events2, static_cast<IWebBrowser2*>(this), &UrlValue);
        SysFreeString(UrlText);
        // The page's script, as a test plays it, once the page is loaded
        // and still shown.
        if (!Failed && !m_quit && m_location == Url && ScriptsAllowed(Url))
            PageScript_Run(Url, *this);
        break;
    }
    // Reached after a cancel, a quit, a refused redirect or a failed parse. The state falls back
    // to complete if an earlier page is still held, or to uninitialized if there is none, as after
    // Quit.
    if (m_busy) {
        m_busy = false;
        m_readyState = m_tree ? READYSTATE_COMPLETE : READYSTATE_UNINITIALIZED;
    }
    // This may delete the object, so no member may be touched after it. The result is S_OK however
    // the load ended; the events tell how it went.
    Release();
    return S_OK;
}

bool CWebBrowser::ScriptsAllowed(const std::u16string& Url)
{
    VARIANT Download;
    // The host can forbid scripts in two ways. This download flag settles it at once; otherwise
    // the security manager is asked.
    if (Ambient(m_site, DISPID_AMBIENT_DLCONTROL, VT_I4, Download) && (Download.lVal & DLCTL_NO_SCRIPTS))
        return false;
    IServiceProvider* Services = NULL;
    // A host that offers no services has raised no objection, so scripts are allowed.
    if (m_site == NULL || FAILED(m_site->QueryInterface(IID_IServiceProvider, (void**)&Services)))
        return true;
    IInternetSecurityManager* Security = NULL;
    bool Allowed = true;
    if (SUCCEEDED(Services->QueryService(SID_SInternetSecurityManager, IID_IInternetSecurityManager,
                                         (void**)&Security))) {
        DWORD Policy = URLPOLICY_ALLOW;
        HRESULT Hr = Security->ProcessUrlAction(Url.c_str(), URLACTION_SCRIPT_RUN, (BYTE*)&Policy, sizeof Policy, NULL,
                                                0, 0, 0);
        // INET_E_DEFAULT_ACTION means the host leaves the choice to the browser, which allows the
        // script. Another failure, or a policy other than allow, forbids it.
        Allowed = Hr == INET_E_DEFAULT_ACTION || (SUCCEEDED(Hr) && Policy == URLPOLICY_ALLOW);
        Security->Release();
    }
    Services->Release();
    return Allowed;
}

void CWebBrowser::ContentLoaded()
{
    // Only DocumentComplete is fired, with the address already shown; ready state and history stay
    // as they are.
    BSTR UrlText = SysAllocString(m_location.c_str());
    VARIANT UrlValue;
    UrlValue.vt = VT_BSTR, UrlValue.bstrVal = UrlText;
    DWebBrowserEvents2_Fire_DocumentComplete(m_events2, static_cast<IWebBrowser2*>(this), &UrlValue);
    SysFreeString(UrlText);
}

HRESULT CWebBrowser::Refresh2(VARIANT)
{
    // Quit drops m_tree, so this test also keeps a browser that has quit from loading again.
    if (!m_tree || m_location.empty())
        return S_OK;
    // The page is fetched with GET and no body, even if a POST brought it, and is not entered in
    // the history a second time.
    return Run(m_location, "GET", std::string(), std::string(), navNoHistory, std::u16string());
}

HRESULT CWebBrowser::DoVerb(LONG iVerb, LPMSG, IOleClientSite*, LONG, HWND hwndParent, LPCRECT lprcPosRect)
{
    if (iVerb == OLEIVERB_HIDE) {
        if (m_window != NULL)
            ShowWindow(m_window, SW_HIDE);
        return S_OK;
    }
    // Verbs other than these are accepted and ignored.
    if (iVerb != OLEIVERB_INPLACEACTIVATE && iVerb != OLEIVERB_UIACTIVATE && iVerb != OLEIVERB_SHOW)
        return S_OK;
    // The window is made on the first activation, which therefore needs a parent. Later ones just
    // show it again and do not apply the rectangle passed in; SetObjectRects moves it.
    if (m_window == NULL) {
        if (hwndParent == NULL)
            return E_INVALIDARG;
        RegisterPaneClass(PaneProc);
        RECT Place = lprcPosRect != NULL ? *lprcPosRect : RECT{0, 0, 0, 0};
        // Windows wants a width and height, not a right and bottom edge: left 10 and right 210
        // give a width of 200. Without a rectangle the window starts with no size.
        m_window = CreateWindowExW(0, PaneClass, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, Place.left, Place.top,
                                   Place.right - Place.left, Place.bottom - Place.top, hwndParent, NULL, NULL, NULL);
        if (m_window == NULL)
            return E_FAIL;
        // The link is made after creation, so messages sent while the window is being created find
        // no browser and PaneProc gives them the default handling.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, (LONG_PTR)this);
    } else {
        ShowWindow(m_window, SW_SHOW);
    }
    return S_OK;
}

HRESULT CWebBrowser::InPlaceDeactivate()
{
    if (m_window != NULL) {
        // Cut the link before destroying the window: DestroyWindow sends messages to PaneProc, and
        // the browser may already be in its destructor.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    m_window = NULL;
    return S_OK;
}

HRESULT CWebBrowser::SetObjectRects(LPCRECT lprcPosRect, LPCRECT)
{
    if (lprcPosRect == NULL)
        return E_INVALIDARG;
    if (m_window != NULL)
        SetWindowPos(m_window, NULL, lprcPosRect->left, lprcPosRect->top, lprcPosRect->right - lprcPosRect->left,
                     lprcPosRect->bottom - lprcPosRect->top, SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
}

HRESULT CWebBrowser::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == NULL)
        return E_POINTER;
    pcbSize->QuadPart = 0;
    return S_OK;
}

HRESULT CWebBrowser::Stop() { return S_OK; }

HRESULT CWebBrowser::get_Application(IDispatch** ppDisp)
{
    if (ppDisp == NULL)
        return E_POINTER;
    *ppDisp = static_cast<IWebBrowser2*>(this);
    AddRef();
    return S_OK;
}

HRESULT CWebBrowser::get_Document(IDispatch** ppDisp)
{
    if (ppDisp == NULL)
        return E_POINTER;
    *ppDisp = NULL;
    // There is no document before the first page has loaded or after Quit.
    if (!m_tree)
        return S_FALSE;
    return Html_NewDocument(m_tree, (IHTMLDocument2**)ppDisp);
}

HRESULT CWebBrowser::get_LocationName(BSTR* LocationName)
{
    if (LocationName == NULL)
        return E_POINTER;
    if (!m_tree) {
        *LocationName = SysAllocString(u"");
        return *LocationName == NULL ? E_OUTOFMEMORY : S_OK;
    }
    IHTMLDocument2* Doc = NULL;
    // A document object is made just to read the title, so the name matches what the page's own
    // document reports.
    HRESULT Hr = Html_NewDocument(m_tree, &Doc);
    if (FAILED(Hr))
        return Hr;
    Hr = Doc->get_title(LocationName);
    Doc->Release();
    return Hr;
}

HRESULT CWebBrowser::get_LocationURL(BSTR* LocationURL)
{
    if (LocationURL == NULL)
        return E_POINTER;
    *LocationURL = SysAllocString(m_location.c_str());
    return *LocationURL == NULL ? E_OUTOFMEMORY : S_OK;
}

HRESULT CWebBrowser::get_Busy(VARIANT_BOOL* pBool)
{
    if (pBool == NULL)
        return E_POINTER;
    *pBool = m_busy ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CWebBrowser::Quit()
{
    if (m_quit)
        return RPC_E_DISCONNECTED;
    // A sink may release the last outside reference while it is told of the end; this one keeps
    // the object alive until the members below are settled.
    AddRef();
    VARIANT_BOOL Cancel = VARIANT_FALSE;
    DWebBrowserEvents_Fire_Quit(m_events, &Cancel);
    DWebBrowserEvents2_Fire_OnQuit(m_events2);
    // Set after the events, so sinks can still use the browser while they are told. Cancel is not
    // read: quitting goes on whatever a sink answers.
    m_quit = true;
    if (m_tree)
        m_tree->Host = nullptr;
    m_tree.reset();
    Release();
    return S_OK;
}

HRESULT CWebBrowser::get_Visible(VARIANT_BOOL* pBool)
{
    if (pBool == NULL)
        return E_POINTER;
    *pBool = m_visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CWebBrowser::put_Visible(VARIANT_BOOL Value)
{
    m_visible = Value != VARIANT_FALSE;
    return S_OK;
}

HRESULT CWebBrowser::ExecWB(LONG cmdID, LONG cmdexecopt, VARIANT, VARIANT*)
{
    if (m_quit)
        return RPC_E_DISCONNECTED;
    std::lock_guard<std::mutex> Hold(ExecLock);
    // The command is recorded but not carried out, and its input and output arguments are ignored.
    ExecCalls.emplace_back(cmdID, cmdexecopt);
    return S_OK;
}

HRESULT CWebBrowser::get_ReadyState(LONG* plReadyState)
{
    if (plReadyState == NULL)
        return E_POINTER;
    *plReadyState = m_readyState;
    return S_OK;
}

HRESULT CWebBrowser::get_Silent(VARIANT_BOOL* pbSilent)
{
    if (pbSilent == NULL)
        return E_POINTER;
    *pbSilent = m_silent ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CWebBrowser::put_Silent(VARIANT_BOOL bSilent)
{
    m_silent = bSilent != VARIANT_FALSE;
    return S_OK;
}

HRESULT CWebBrowser::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum != NULL)
        *ppEnum = NULL;
    return E_NOTIMPL;
}

HRESULT CWebBrowser::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (ppCP == NULL)
        return E_POINTER;
    *ppCP = riid == DIID_DWebBrowserEvents2 ? m_events2 : riid == DIID_DWebBrowserEvents ? m_events : NULL;
    if (*ppCP == NULL)
        return CONNECT_E_NOCONNECTION;
    (*ppCP)->AddRef();
    return S_OK;
}

HRESULT CWebBrowser::SetClientSite(IOleClientSite* pClientSite)
{
    // The new site is counted before the old one is released, so setting the same site again
    // cannot drop its last reference.
    if (pClientSite != NULL)
        pClientSite->AddRef();
    if (m_site != NULL)
        m_site->Release();
    m_site = pClientSite;
    // Must follow the assignment, because the mode is read from m_site.
    ReadUserMode();
    return S_OK;
}

void CWebBrowser::ReadUserMode()
{
    VARIANT User;
    // Editing is on only when the site states that user mode is false. With no site, or no such
    // property, the page is for browsing.
    m_editing = Ambient(m_site, DISPID_AMBIENT_USERMODE, VT_BOOL, User) && User.boolVal == VARIANT_FALSE;
}

HRESULT CWebBrowser::OnAmbientPropertyChange(DISPID dispID)
{
    // DISPID_UNKNOWN says that properties changed without naming which, so the mode is read again
    // then too.
    if (dispID == DISPID_AMBIENT_USERMODE || dispID == DISPID_UNKNOWN)
        ReadUserMode();
    return S_OK;
}

LRESULT CWebBrowser::PaneProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    // The pointer is null before DoVerb sets it and after InPlaceDeactivate clears it. A key that
    // the editing code does not take goes on to the default handling.
    auto* Browser = (CWebBrowser*)GetWindowLongPtrW(Window, GWLP_USERDATA);
    if (Browser != nullptr && Browser->m_tree && !Browser->m_quit &&
        ((Message == WM_CHAR && Html_EditChar(*Browser->m_tree, (char16_t)wParam)) ||
         (Message == WM_KEYDOWN && Html_EditKey(*Browser->m_tree, wParam))))
        return 0;
    return DefWindowProcW(Window, Message, wParam, lParam);
}

HRESULT CWebBrowser::GetClientSite(IOleClientSite** ppClientSite)
{
    if (ppClientSite == NULL)
        return E_POINTER;
    *ppClientSite = m_site;
    if (m_site != NULL)
        m_site->AddRef();
    return S_OK;
}

// Letting go of the site also turns editing off, since ReadUserMode then finds none. The window
// and the page stay.
HRESULT CWebBrowser::Close(DWORD) { return SetClientSite(NULL); }

HRESULT CWebBrowser::GetWindow(HWND* phwnd)
{
    if (phwnd == NULL)
        return E_POINTER;
    *phwnd = m_window;
    return m_window != NULL ? S_OK : E_FAIL;
}

HRESULT CWebBrowser::TranslateAccelerator(LPMSG lpmsg)
{
    if (lpmsg == NULL)
        return E_INVALIDARG;
    // In editing mode these two keys go to the page here, with Return handed on as a carriage
    // return character. S_FALSE tells the host that the key was not used.
    if (lpmsg->message == WM_KEYDOWN && m_tree && !m_quit && m_editing &&
        (lpmsg->wParam == VK_DELETE || lpmsg->wParam == VK_RETURN))
        return (lpmsg->wParam == VK_DELETE ? Html_EditKey(*m_tree, VK_DELETE) : Html_EditChar(*m_tree, u'\r')) ? S_OK
                                                                                                            : S_FALSE;
    if ((lpmsg->message != WM_KEYDOWN && lpmsg->message != WM_KEYUP) || lpmsg->wParam != VK_TAB || !m_tree ||
        m_quit)
        return S_FALSE;
    // The release of Tab is claimed without moving focus, so one press moves one stop.
    if (lpmsg->message == WM_KEYUP)
        return S_OK;
    // GetKeyState is negative while Shift is down, which reverses the direction. With no stops on
    // the page the result is S_FALSE, and the host may move the focus elsewhere.
    return m_tree->MoveFocus(GetKeyState(VK_SHIFT) < 0) ? S_OK : S_FALSE;
}

HRESULT CWebBrowser::GetUserClassID(CLSID* pClsid)
{
    if (pClsid == NULL)
        return E_POINTER;
    *pClsid = m_clsid;
    return S_OK;
}

HRESULT CWebBrowser::GetMiscStatus(DWORD, DWORD* pdwStatus)
{
    if (pdwStatus == NULL)
        return E_POINTER;
    *pdwStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                 OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE;
    return S_OK;
}

HRESULT Browser_Create(REFCLSID Clsid, REFIID riid, void** ppv)
{
    auto* Browser = new (std::nothrow) CWebBrowser;
    if (Browser == NULL)
        return E_OUTOFMEMORY;
    // One C++ class serves whichever class id is asked for, so the id is set before a caller gets
    // the pointer.
    Browser->SetClass(Clsid);
    return Com_HandOver(Browser, riid, ppv);
}

WIN32_EXPORT ULONG PlvBrowser_ExecWBCalls(LONG* Pairs, ULONG Room)
{
    std::lock_guard<std::mutex> Hold(ExecLock);
    // Pairs needs space for 2 * Room values. The result is the full count, not the number copied:
    // with three calls logged and Room 2, four values are written and 3 is returned. Room 0 just
    // asks for the count.
    for (ULONG i = 0; i < Room && i < ExecCalls.size(); i++) {
        Pairs[2 * i] = ExecCalls[i].first;
        Pairs[2 * i + 1] = ExecCalls[i].second;
    }
    return (ULONG)ExecCalls.size();
}
