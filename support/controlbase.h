// The base of the system's ActiveX controls: in-place activation as a
// child window of the site's window, the OLE object, view and persistence
// interfaces a container calls, and the connection point of the control's
// events. A control class derives from its dispatch root and from this
// base, answers the base's interfaces through FindControlInterface, and
// handles its window's messages in OnControlMessage. Apartment-threaded:
// every call comes on the thread of the control's window.
#pragma once

#include "support/comptr.h"
#include "support/connpoint.h"

#include "ole/olecontrol.h"

// The control's MiscStatus for the content aspect: recompose on resize,
// no link inside, inside-out, active when visible, client site first.
constexpr DWORD ControlMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                                    OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
// The control window's styles: a visible child that clips its siblings and children.
constexpr DWORD ControlWindowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

class CMyControlBase : public IOleObject,
                       public IOleInPlaceObjectWindowless,
                       public IOleInPlaceActiveObject,
                       public IOleControl,
                       public IViewObjectEx,
                       public IPersistStreamInit,
                       public IConnectionPointContainer,
                       public IQuickActivate,
                       public IProvideClassInfo2,
                       public ISpecifyPropertyPages,
                       public IDataObject,
                       public IPersistStorage {
public:
    // The class's type information comes from the type library.
    CMyControlBase(const CLSID& clsid, REFIID eventsIid, const GUID& typeLibrary);
    virtual ~CMyControlBase();
    CMyControlBase(const CMyControlBase&) = delete;
    CMyControlBase& operator=(const CMyControlBase&) = delete;

    // The base's interface for riid, without a reference; FALSE for others.
    BOOL FindControlInterface(REFIID riid, void** out);

    // ---- IOleObject ----
    HRESULT SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override { return S_OK; }
    HRESULT Close(DWORD dwSaveOption) override;
    HRESULT SetMoniker(DWORD dwWhichMoniker, IMoniker* pmk) override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override { return E_NOTIMPL; }
    HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override { return E_NOTIMPL; }
    HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override { return E_NOTIMPL; }
    HRESULT DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                   LPCRECT lprcPosRect) override;
    HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override { return OLEOBJ_E_NOVERBS; }
    HRESULT Update() override { return S_OK; }
    HRESULT IsUpToDate() override { return S_OK; }
    HRESULT GetUserClassID(CLSID* pClsid) override { return GetClassID(pClsid); }
    HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override { return E_NOTIMPL; }
    HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD dwConnection) override { return E_NOTIMPL; }
    HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) override { return E_NOTIMPL; }
    HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT SetColorScheme(struct tagLOGPALETTE* pLogpal) override { return E_NOTIMPL; }

    // ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject ----
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL fEnterMode) override { return E_NOTIMPL; }
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override;
    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(LPMSG lpmsg) override { return S_FALSE; }
    HRESULT OnFrameWindowActivate(BOOL fActivate) override { return S_OK; }
    HRESULT OnDocWindowActivate(BOOL fActivate) override { return S_OK; }
    HRESULT ResizeBorder(LPCRECT prcBorder, IOleInPlaceUIWindow* pUIWindow, BOOL fFrameWindow) override
    {
        return S_OK;
    }
    HRESULT EnableModeless(BOOL fEnable) override { return S_OK; }

    // ---- IOleControl ----
    HRESULT GetControlInfo(CONTROLINFO* pCI) override;
    HRESULT OnMnemonic(MSG* pMsg) override { return E_NOTIMPL; }
    HRESULT OnAmbientPropertyChange(DISPID dispID) override { return S_OK; }
    HRESULT FreezeEvents(BOOL bFreeze) override;

    // ---- IViewObject2 ----
    HRESULT Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, struct tagDVTARGETDEVICE* ptd, HDC hdcTargetDev,
                 HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds, BOOL (*pfnContinue)(ULONG_PTR dwContinue),
                 ULONG_PTR dwContinue) override;
    HRESULT GetColorSet(DWORD dwDrawAspect, LONG lindex, void* pvAspect, struct tagDVTARGETDEVICE* ptd,
                        HDC hicTargetDev, struct tagLOGPALETTE** ppColorSet) override
    {
        return S_FALSE;
    }
    HRESULT Freeze(DWORD dwDrawAspect, LONG lindex, void* pvAspect, DWORD* pdwFreeze) override { return E_NOTIMPL; }
    HRESULT Unfreeze(DWORD dwFreeze) override { return E_NOTIMPL; }
    HRESULT SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override;
    HRESULT GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
    HRESULT GetExtent(DWORD dwDrawAspect, LONG lindex, struct tagDVTARGETDEVICE* ptd, SIZEL* lpsizel) override
    {
        return GetExtent(dwDrawAspect, lpsizel);
    }

    // ---- IViewObjectEx: an opaque rectangle, hit everywhere inside ----
    HRESULT GetRect(DWORD dwAspect, LPRECTL pRect) override { return E_NOTIMPL; }
    HRESULT GetViewStatus(DWORD* pdwStatus) override;
    HRESULT QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                          DWORD* pHitResult) override;
    HRESULT QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
                         DWORD* pHitResult) override;
    HRESULT GetNaturalExtent(DWORD dwAspect, LONG lindex, struct tagDVTARGETDEVICE* ptd, HDC hicTargetDev,
                             DVEXTENTINFO* pExtentInfo, SIZEL* pSizel) override
    {
        return E_NOTIMPL;
    }

    // ---- IOleInPlaceObjectWindowless: the control always has its window,
    // whose messages it takes itself ----
    HRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) override { return S_FALSE; }
    HRESULT GetDropTarget(IDropTarget** ppDropTarget) override;

    // ---- IQuickActivate: the client site, the events' sink and the extent
    // in one call ----
    HRESULT QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl) override;
    HRESULT SetContentExtent(SIZEL* pSizel) override { return SetExtent(DVASPECT_CONTENT, pSizel); }
    HRESULT GetContentExtent(SIZEL* pSizel) override { return GetExtent(DVASPECT_CONTENT, pSizel); }

    // ---- IProvideClassInfo2 ----
    HRESULT GetClassInfo(ITypeInfo** ppTI) override;
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // ---- IPersistStreamInit: the control keeps no state of its own ----
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override { return pStm != NULL ? S_OK : E_POINTER; }
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override { return pStm != NULL ? S_OK : E_POINTER; }
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;
    HRESULT InitNew() override { return S_OK; }

    // ---- IPersistStorage: the stream's state in the storage's "Contents"
    // stream, written whole on every save; no storage is held between calls ----
    HRESULT InitNew(IStorage* pStg) override { return pStg != NULL ? InitNew() : E_POINTER; }
    HRESULT Load(IStorage* pStg) override;
    HRESULT Save(IStorage* pStgSave, BOOL fSameAsLoad) override;
    HRESULT SaveCompleted(IStorage* pStgNew) override { return S_OK; }
    HRESULT HandsOffStorage() override { return S_OK; }

    // ---- ISpecifyPropertyPages: the control has no pages of its own ----
    HRESULT GetPages(CAUUID* pPages) override;

    // ---- IDataObject: the control renders no data formats and takes none ----
    HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override { return DV_E_FORMATETC; }
    HRESULT GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override { return DV_E_FORMATETC; }
    HRESULT QueryGetData(FORMATETC* pformatetc) override { return DV_E_FORMATETC; }
    HRESULT GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override;
    HRESULT SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override { return DV_E_FORMATETC; }
    HRESULT EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
    HRESULT DAdvise(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT DUnadvise(DWORD dwConnection) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA** ppenumAdvise) override { return OLE_E_ADVISENOTSUPPORTED; }

    // ---- IConnectionPointContainer ----
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    HWND ControlWindow() const { return m_window; }
    IOleClientSite* ClientSite() const { return m_site.Get(); }
    // The site's window (the control window's parent), NULL when there is none.
    HWND SiteWindow() const;

protected:
    // WM_CREATE of the control window with its size; -1 refuses the window.
    virtual LRESULT OnCreate(int width, int height) { return 0; }
    // WM_DESTROY of the control window.
    virtual void OnDestroy() {}
    // Every other message; TRUE with the result when the control took it.
    virtual BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) { return FALSE; }
    // The control's picture in a device context (in place and for Draw).
    virtual void OnDraw(HDC dc, const RECT& bounds) {}

    // The events to every connected sink, in connection order; nothing
    // while the container freezes them.
    void FireEvent(DISPID dispId, DISPPARAMS* params);

private:
    HRESULT InPlaceActivate(HWND parent, LPCRECT place, BOOL uiActivate);
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    CLSID m_clsid;
    IID m_eventsIid;
    GUID m_typeLibrary;
    LvComPtr<CMyConnectionPoint> m_events;
    LvComPtr<IOleClientSite> m_site;
    LvComPtr<IOleInPlaceSite> m_inPlaceSite;
    LvComPtr<IOleInPlaceFrame> m_frame;
    LvComPtr<IAdviseSink> m_viewSink;
    DWORD m_viewAspects = 0;
    DWORD m_viewAdvf = 0;
    HWND m_window = NULL;
    BOOL m_uiActive = FALSE;
    LONG m_frozen = 0;
    SIZEL m_extent = {5080, 5080};
};
