// The container of one ActiveX control that fills a property page: the
// control's client site and in-place site and the sink of its events. It
// tells the property sheet when the control reports a change and asks the
// control to apply when the sheet applies. PLvProppageLvPropsSiteImpl and
// PLvProppageLvPermsSiteImpl fix the rules for the properties control and
// the outside permissions control.
#pragma once

#include "support/comroot.h"
#include "support/comptr.h"

#include "ole/olecontrol.h"

class PLvProppageAxSiteImpl : public MyIUnknownImpl2<IOleClientSite, IID_IOleClientSite>,
                              public IOleInPlaceSite,
                              public IDispatch {
public:
    explicit PLvProppageAxSiteImpl(HWND pageWindow) : m_pageWindow(pageWindow) {}
    ~PLvProppageAxSiteImpl() override;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        return MyIUnknownImpl2<IOleClientSite, IID_IOleClientSite>::QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return MyIUnknownImpl2<IOleClientSite, IID_IOleClientSite>::AddRef(); }
    ULONG Release() override { return MyIUnknownImpl2<IOleClientSite, IID_IOleClientSite>::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;

    // ---- IOleClientSite ----
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    HRESULT GetContainer(IOleContainer** ppContainer) override;
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL fShow) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    // Whether the page may close: the control applied its changes.
    virtual BOOL Apply() { return TRUE; }
    // An event of the control.
    virtual HRESULT OnEvent(DISPID dispId) { return DISP_E_MEMBERNOTFOUND; }

    // ---- IOleInPlaceSite ----
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL fEnterMode) override { return S_FALSE; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override { return S_OK; }
    HRESULT OnUIActivate() override { return S_OK; }
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                             LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo) override;
    HRESULT Scroll(SIZE scrollExtant) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL fUndoable) override { return S_OK; }
    HRESULT OnInPlaceDeactivate() override { return S_OK; }
    HRESULT DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT OnPosRectChange(LPCRECT lprcPosRect) override { return S_OK; }

    // ---- IDispatch: the events' sink ----
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return OnEvent(dispIdMember);
    }

    // The control of the class, connected to the site and active in place
    // over the page's client area: 1, else 0 (nothing left connected).
    static int CreateControl(REFIID eventsIid, REFCLSID clsid, PLvProppageAxSiteImpl* site, HWND pageWindow);
    // Deactivates, disconnects, closes and releases the control.
    static void CloseControl(PLvProppageAxSiteImpl* site);

    IOleControl* Control() const { return m_control.Get(); }
    HWND PageWindow() const { return m_pageWindow; }
    BOOL Active() const { return m_active; }

protected:
    HWND m_pageWindow;
    LvComPtr<IOleControl> m_control;
    LvComPtr<IOleObject> m_oleObject;
    LvComPtr<IOleInPlaceObject> m_inPlaceObject;
    LvComPtr<IConnectionPoint> m_connectionPoint;
    DWORD m_cookie = 0;
    BOOL m_active = FALSE;
    RECT m_clientRect = {};
    IID m_eventsIid = {};
};

// The site of the properties control: its PropertyModified tells the
// sheet of a change; Apply is the control's.
class PLvProppageLvPropsSiteImpl : public PLvProppageAxSiteImpl {
public:
    using PLvProppageAxSiteImpl::PLvProppageAxSiteImpl;
    BOOL Apply() override;
    HRESULT OnEvent(DISPID dispId) override;
};

// The site of the outside permissions control: its event 2 tells the sheet
// of a change; Apply is the control's.
class PLvProppageLvPermsSiteImpl : public PLvProppageAxSiteImpl {
public:
    using PLvProppageAxSiteImpl::PLvProppageAxSiteImpl;
    BOOL Apply() override;
    HRESULT OnEvent(DISPID dispId) override;
};
