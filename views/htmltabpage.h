// The HTML pages of the property view: a tab page that hosts the web
// browser control in place and fills it with HTML it writes or by going
// to a server address. The page is the control's client site, document
// host, service provider and security manager: the content it shows is
// the server's and the item's, so scripts and ActiveX controls are
// refused, by the security manager and by the download control, and links
// the page does not keep open in the user's browser with the map's
// cookies. WebBrowserEvents carries the control's events to the page.
#pragma once

#include "views/mytabpage.h"

#include "support/comptr.h"

#include "browser.h"
#include "lvservermap.h"
#include "mshtmhst.h"
#include "ole/olecontrol.h"

// Dialog template of the HTML pages, its text control, and the page's menu.
constexpr UINT HtmlPageTemplate = 7050;
constexpr int HtmlPageText = 203;

class WebBrowserEventNotify {
public:
    virtual void BeforeNavigate2(IDispatch* disp, VARIANT* url, VARIANT* flags, VARIANT* targetFrameName,
                                 VARIANT* postData, VARIANT* headers, VARIANT_BOOL* cancel) = 0;
    virtual void DocumentComplete(IDispatch* disp, VARIANT* url) = 0;

protected:
    ~WebBrowserEventNotify() = default;
};

class WebBrowserEvents : public IDispatch {
public:
    explicit WebBrowserEvents(WebBrowserEventNotify* owner) : m_owner(owner) {}
    virtual ~WebBrowserEvents() = default;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return (ULONG)++m_refs; }
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // BeforeNavigate2 (250) and DocumentComplete (259) to the owner.
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    // The page is going: no more calls to it.
    void Disconnect() { m_owner = NULL; }

private:
    WebBrowserEventNotify* m_owner;
    LONG m_refs = 1;
};

// Browser states.
enum HtmlPageState : LONG {
    HtmlNoBrowser = 0,
    HtmlBrowserCreated = 1,
    HtmlBlankComplete = 2,
    HtmlNavigating = 3,
    HtmlContentComplete = 4,
};

// Page flags.
enum HtmlPageFlags : DWORD {
    HtmlModelessEnabled = 0x01,
    HtmlDocWindowActive = 0x02,
    HtmlFrameWindowActive = 0x04,
    HtmlEditMode = 0x08,
    HtmlEditable = 0x10,
    HtmlWrittenByPage = 0x20,
};

// The owner view that keeps what a page's user edited: the property view
// writes the page's HTML (the stream, at its start) back to the property
// the page shows.
class EditedPropertyOwner {
public:
    virtual HRESULT SaveEditedProperty(const WCHAR* name, IStream* stream) = 0;

protected:
    ~EditedPropertyOwner() = default;
};

class HTMLTabPage : public PVTabPage,
                    public WebBrowserEventNotify,
                    public IOleClientSite,
                    public IOleInPlaceSite,
                    public IOleControlSite,
                    public IAdviseSink,
                    public IServiceProvider,
                    public IInternetSecurityManager,
                    public IDocHostUIHandler,
                    public IDocHostShowUI,
                    public IDispatch {
public:
    HTMLTabPage(CItemPaneView* owner, const WCHAR* keyName);
    // The browser goes with the page.
    ~HTMLTabPage() override;

    // ---- the page's own ----
    virtual void Refresh() {}
    virtual void OnDocumentReady();
    virtual HRESULT SaveDocument(IStream** stream);
    virtual HRESULT LoadDocument(IStream* stream);
    // Whether a link the user follows in loaded content opens outside.
    virtual BOOL OpensOutside(const WCHAR* url) { return TRUE; }

    HRESULT CreateBrowser();
    void DestroyBrowser();
    // The text in an HTML body (UTF-8 declared when utf8), preformatted and
    // HTML-escaped when preformatted.
    HRESULT ShowHtml(const char* text, BOOL utf8, BOOL preformatted);
    HRESULT ShowBlank() { return ShowHtml("", FALSE, FALSE); }
    HRESULT Navigate(const WCHAR* url);
    // The browser shown, or hidden with the page's text control shown.
    void ShowBrowser(BOOL show);
    // The document's editing commands (CGID_MSHTML): one by number, the
    // selection's colour by name, the font size by a step kept within 1 to
    // 7; and whether the clipboard holds text to paste.
    HRESULT ExecCommand(DWORD command);
    HRESULT SetForeColor(const WCHAR* colour);
    HRESULT ChangeFontSize(int delta);
    BOOL CanPaste();

    LONG State() const { return m_state; }
    DWORD Flags() const { return m_flags; }
    IWebBrowser2* Browser() const { return m_browser.Get(); }
    HWND BrowserWindow() const { return m_browserWindow; }

    // ---- MyTabPage, PVTabPage ----
    int PreTranslateMessage(MSG* message, HRESULT* result) override;
    void OnDestroy() override;
    void OnSize(UINT type, int width, int height) override;
    HRESULT Deactivate() override;

    // ---- WebBrowserEventNotify ----
    void BeforeNavigate2(IDispatch* disp, VARIANT* url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData,
                         VARIANT* headers, VARIANT_BOOL* cancel) override;
    void DocumentComplete(IDispatch* disp, VARIANT* url) override;

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return (ULONG)++m_refs; }
    // The sheet owns the page: the count only tells the browser's references.
    ULONG Release() override { return (ULONG)--m_refs; }

    // ---- IOleClientSite ----
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
    HRESULT GetContainer(IOleContainer** ppContainer) override;
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // ---- IOleInPlaceSite ----
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return S_FALSE; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                             LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
    HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override { return S_OK; }
    HRESULT DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT OnPosRectChange(LPCRECT lprcPosRect) override;

    // ---- IOleControlSite ----
    HRESULT OnControlInfoChanged() override { return S_OK; }
    HRESULT LockInPlaceActive(BOOL) override { return E_NOTIMPL; }
    HRESULT GetExtendedControl(IDispatch**) override { return E_NOTIMPL; }
    HRESULT TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    // The view's own site is told.
    HRESULT OnFocus(BOOL fGotFocus) override;
    HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }

    // ---- IAdviseSink: nothing to do ----
    void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    void OnViewChange(DWORD, LONG) override {}
    void OnRename(IMoniker*) override {}
    void OnSave() override {}
    void OnClose() override {}

    // ---- IServiceProvider: the security manager alone ----
    HRESULT QueryService(const GUID& guidService, REFIID riid, void** ppvObject) override;

    // ---- IInternetSecurityManager: scripts and ActiveX refused, the
    // zones decide the rest ----
    HRESULT SetSecuritySite(IInternetSecurityMgrSite*) override { return INET_E_DEFAULT_ACTION; }
    HRESULT GetSecuritySite(IInternetSecurityMgrSite**) override { return INET_E_DEFAULT_ACTION; }
    HRESULT MapUrlToZone(LPCWSTR, DWORD*, DWORD) override { return INET_E_DEFAULT_ACTION; }
    HRESULT GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return INET_E_DEFAULT_ACTION; }
    HRESULT ProcessUrlAction(LPCWSTR pwszUrl, DWORD dwAction, BYTE* pPolicy, DWORD cbPolicy, BYTE* pContext,
                             DWORD cbContext, DWORD dwFlags, DWORD dwReserved) override;
    HRESULT QueryCustomPolicy(LPCWSTR, const GUID&, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override
    {
        return INET_E_DEFAULT_ACTION;
    }
    HRESULT SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
    HRESULT GetZoneMappings(DWORD, struct IEnumString**, DWORD) override { return INET_E_DEFAULT_ACTION; }

    // ---- IDocHostUIHandler ----
    // The browser's own menu over a field, a link or a selection; else the
    // page's: Refresh, and editing of editable content.
    HRESULT ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved, IDispatch* pdispReserved) override;
    HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) override;
    HRESULT ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                   IOleInPlaceUIWindow*) override
    {
        return S_FALSE;
    }
    HRESULT HideUI() override { return S_OK; }
    HRESULT UpdateUI() override { return S_OK; }
    HRESULT EnableModeless(BOOL fEnable) override;
    HRESULT OnDocWindowActivate(BOOL fActivate) override;
    HRESULT OnFrameWindowActivate(BOOL fActivate) override;
    HRESULT ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
    HRESULT GetOptionKeyPath(LPOLESTR*, DWORD) override { return S_FALSE; }
    HRESULT GetDropTarget(IDropTarget*, IDropTarget**) override { return E_NOTIMPL; }
    HRESULT GetExternal(IDispatch** ppDispatch) override;
    HRESULT TranslateUrl(DWORD, LPWSTR, LPWSTR* ppchURLOut) override;
    HRESULT FilterDataObject(IDataObject*, IDataObject**) override { return S_FALSE; }

    // ---- IDocHostShowUI ----
    HRESULT ShowMessage(HWND, LPOLESTR, LPOLESTR, DWORD, LPOLESTR, DWORD, LRESULT*) override { return S_OK; }
    HRESULT ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return S_OK; }

    // ---- IDispatch: the ambient properties (user mode, download control,
    // and the owning view's standard ones) ----
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

protected:
    // Leaves edit mode and tells the control its user mode changed.
    void LeaveEditMode();
    // The page's menu command.
    void RunMenuCommand(UINT command);
    void ConnectEvents(BOOL connect);
    HRESULT CommandTarget(IOleCommandTarget** target);
    HRESULT Exec(DWORD command, DWORD option, VARIANT* in, VARIANT* out);

    LONG m_state = HtmlNoBrowser;
    DWORD m_flags = 0;
    LONG m_refs = 1;
    HWND m_browserWindow = NULL;
    LvComPtr<IOleControl> m_control;
    LvComPtr<IOleObject> m_object;
    LvComPtr<IOleInPlaceObject> m_inPlace;
    LvComPtr<IWebBrowser2> m_browser;
    LvComPtr<IHTMLDocument2> m_document;
    DWORD m_eventCookie = 0;
    LvComPtr<WebBrowserEvents> m_events;
    LvComPtr<IStream> m_savedDocument;
    LvComPtr<IServer> m_server;
};

// The download control the page answers: the "AmbientDlControl" setting,
// never letting scripts, Java or ActiveX controls run.
LONG HtmlPageDownloadControl();
// Text as HTML shows it: & < > " and ' as character references.
void HtmlEscape(const char* text, std::string& out);
