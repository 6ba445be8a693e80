// The browser object (webbrowser.cpp says how it navigates).
#pragma once

#include "dom.h"

#include "ole/olecontrol.h"

class CBrowserPoint;

class CWebBrowser final : public IWebBrowser2,
                          public IConnectionPointContainer,
                          public IOleObject,
                          public IOleInPlaceActiveObject,
                          public IOleInPlaceObject,
                          public IOleControl,
                          public IPersistStreamInit,
                          private HtmlHost,
                          private Browser_Counted {
public:
    CWebBrowser();
    ~CWebBrowser();
    CWebBrowser(const CWebBrowser&) = delete;
    CWebBrowser& operator=(const CWebBrowser&) = delete;
    // The class it was made as (the automation class or the control's).
    void SetClass(REFCLSID Clsid) { m_clsid = Clsid; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;

    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IWebBrowser2
    HRESULT Navigate(BSTR URL, VARIANT Flags, VARIANT TargetFrameName, VARIANT PostData, VARIANT Headers) override;
    HRESULT Stop() override;
    HRESULT get_Application(IDispatch** ppDisp) override;
    // S_FALSE and NULL before the first page.
    HRESULT get_Document(IDispatch** ppDisp) override;
    HRESULT get_LocationName(BSTR* LocationName) override;
    HRESULT get_LocationURL(BSTR* LocationURL) override;
    HRESULT get_Busy(VARIANT_BOOL* pBool) override;
    // Tells the sinks (Quit, then OnQuit); every later call fails.
    HRESULT Quit() override;
    HRESULT get_Visible(VARIANT_BOOL* pBool) override;
    HRESULT put_Visible(VARIANT_BOOL Value) override;
    // URL is a text; post data a byte array (POST; a form's Content-Type
    // unless the headers give one), headers CRLF-separated lines.
    HRESULT Navigate2(VARIANT URL, VARIANT Flags, VARIANT TargetFrameName, VARIANT PostData,
                      VARIANT Headers) override;
    // Recorded, for the process (browsertest.h), and answered S_OK.
    HRESULT ExecWB(LONG cmdID, LONG cmdexecopt, VARIANT pvaIn, VARIANT* pvaOut) override;
    HRESULT get_ReadyState(LONG* plReadyState) override;
    HRESULT get_Silent(VARIANT_BOOL* pbSilent) override;
    HRESULT put_Silent(VARIANT_BOOL bSilent) override;
    // The page shown again from its address, its events as a navigation's.
    HRESULT Refresh2(VARIANT Level) override;

    // IConnectionPointContainer: DWebBrowserEvents2 and DWebBrowserEvents.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IOleObject: the control's client site, on which the UI handler is
    // asked for; the embedding itself is the host's.
    HRESULT SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT Close(DWORD dwSaveOption) override;
    HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    // In-place activation makes the browser's own child window of the
    // parent at the rectangle; hiding hides it.
    HRESULT DoVerb(LONG iVerb, LPMSG, IOleClientSite*, LONG, HWND hwndParent, LPCRECT lprcPosRect) override;
    HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID* pClsid) override;
    HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT SetExtent(DWORD, SIZEL*) override { return S_OK; }
    HRESULT GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT SetColorScheme(struct tagLOGPALETTE*) override { return E_NOTIMPL; }

    // IOleInPlaceActiveObject: the browser's window once it is active in
    // place (E_FAIL before). Tab (down and up) moves the page's focus to its
    // next field, Shift+Tab to the one before, and is taken (S_OK); on an
    // edited page so are Delete and Return; every other key is left to the
    // host (S_FALSE).
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(LPMSG lpmsg) override;
    HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT ResizeBorder(LPCRECT, struct IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }

    // IOleInPlaceObject: deactivation destroys the window.
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override { return S_OK; }
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }

    // IOleControl: the ambient properties are read when they are needed.
    HRESULT GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
    HRESULT OnMnemonic(MSG*) override { return E_NOTIMPL; }
    // A changed user mode (or any ambient, DISPID_UNKNOWN) is read again:
    // FALSE edits the page.
    HRESULT OnAmbientPropertyChange(DISPID dispID) override;
    HRESULT FreezeEvents(BOOL) override { return S_OK; }

    // IPersistStreamInit: the control keeps no state of its own.
    HRESULT GetClassID(CLSID* pClassID) override { return GetUserClassID(pClassID); }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override { return pStm != NULL ? S_OK : E_POINTER; }
    HRESULT Save(IStream* pStm, BOOL) override { return pStm != NULL ? S_OK : E_POINTER; }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;
    HRESULT InitNew() override { return S_OK; }

private:
    HRESULT NavigateFromPage(const std::u16string& Url, const std::string& Method, const std::string& Body,
                             const std::string& Headers) override;
    HRESULT External(IDispatch** External) override;
    HRESULT Alert(const std::u16string& Text) override;
    HRESULT CloseWindow() override;
    void ContentLoaded() override;
    bool Editing() override { return m_editing; }
    HWND Window() override { return m_window; }
    void ReadUserMode();
    // The browser's window: typed text and keys go to an edited page.
    static LRESULT PaneProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
    // Whether the host lets the page's script run: not when its download
    // control says DLCTL_NO_SCRIPTS nor when its security manager
    // disallows URLACTION_SCRIPT_RUN for the page.
    bool ScriptsAllowed(const std::u16string& Url);

    // One navigation, its redirects followed hop by hop.
    HRESULT Run(std::u16string Url, std::string Method, std::string Body, std::string Headers, LONG Flags,
                const std::u16string& Frame);
    // True when a sink cancels.
    bool FireBefore(const std::u16string& Url, LONG Flags, const std::u16string& Frame, const std::string& Body,
                    const std::string& Headers);
    void FireComplete(const std::u16string& Url);
    bool FireError(const std::u16string& Url, const std::u16string& Frame, LONG Status);
    void Show(xmlDocPtr Doc, const std::u16string& Url);

    std::atomic<ULONG> m_refs{1};
    CLSID m_clsid = CLSID_InternetExplorer;
    CBrowserPoint* m_events2;
    CBrowserPoint* m_events;
    IOleClientSite* m_site = NULL;
    HWND m_window = NULL;
    HtmlTreeRef m_tree;
    std::u16string m_location;
    bool m_busy = false;
    bool m_quit = false;
    bool m_visible = false;
    bool m_silent = false;
    bool m_editing = false;
    LONG m_readyState = 0;
};

// New objects of the module's classes.
HRESULT Browser_Create(REFCLSID Clsid, REFIID riid, void** ppv);
HRESULT UrlHistory_Create(REFIID riid, void** ppv);
HRESULT Association_Create(REFIID riid, void** ppv);
