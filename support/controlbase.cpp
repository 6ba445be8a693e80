/*
 * Implements the container's side of an ActiveX control once, so that a derived class adds only
 * its drawing, its messages and its events. A container sets the client site, then a verb leads to
 * InPlaceActivate, which negotiates with the in-place site and creates the child window.
 * WindowProc ties that window to the object and routes its messages to the virtual handlers. The
 * window handle, the in-place site and the frame describe the active state; InPlaceDeactivate
 * takes them down again and also runs from Close and the destructor. Events leave through one
 * connection point unless the container has frozen them.
 */
#include "support/controlbase.h"

#include "support/comerror.h"
#include "support/dispatchroot.h"
#include "support/lvsupcore.h"

#include "com/typeinfo.h"
#include "gdi/gdi.h"

namespace {

constexpr WCHAR ControlWindowClass[] = u"LvControlWindow";
// The stream of a storage that holds the control's state.
constexpr WCHAR ContentsStream[] = u"Contents";

}  // namespace

CMyControlBase::CMyControlBase(const CLSID& clsid, REFIID eventsIid, const GUID& typeLibrary)
    : m_clsid(clsid), m_eventsIid(eventsIid), m_typeLibrary(typeLibrary)
{
    // If the allocation fails, m_events stays empty; FireEvent, FindConnectionPoint and
    // QuickActivate test for that.
    m_events.Attach(new (std::nothrow) CMyConnectionPoint(eventsIid));
}

CMyControlBase::~CMyControlBase()
{
    // The derived part is already gone here, so an OnDestroy reached from this call is the base's
    // empty one. A derived class that needs its own has to deactivate in its own destructor.
    InPlaceDeactivate();
}

BOOL CMyControlBase::FindControlInterface(REFIID riid, void** out)
{
    // Each cast picks the one base whose method table matches the interface. IOleWindow and
    // IPersist are inherited along more than one path, so the path has to be named. IUnknown is
    // not answered here and is left to the caller, as is *out when the result is FALSE.
    if (riid == IID_IOleObject)
        *out = static_cast<IOleObject*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceObject || riid == IID_IOleInPlaceObjectWindowless)
        *out = static_cast<IOleInPlaceObjectWindowless*>(this);
    else if (riid == IID_IOleInPlaceActiveObject)
        *out = static_cast<IOleInPlaceActiveObject*>(this);
    else if (riid == IID_IOleControl)
        *out = static_cast<IOleControl*>(this);
    else if (riid == IID_IViewObject || riid == IID_IViewObject2 || riid == IID_IViewObjectEx)
        *out = static_cast<IViewObjectEx*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
        *out = static_cast<IPersistStreamInit*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IQuickActivate)
        *out = static_cast<IQuickActivate*>(this);
    else if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
        *out = static_cast<IProvideClassInfo2*>(this);
    else if (riid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else if (riid == IID_IDataObject)
        *out = static_cast<IDataObject*>(this);
    else if (riid == IID_IPersistStorage)
        *out = static_cast<IPersistStorage*>(this);
    else
        return FALSE;
    return TRUE;
}

HRESULT CMyControlBase::SetClientSite(IOleClientSite* pClientSite)
{
    // In-place activation asks this site for everything, and fails with E_UNEXPECTED while none is
    // set.
    m_site.Assign(pClientSite);
    return S_OK;
}

HRESULT CMyControlBase::GetClientSite(IOleClientSite** ppClientSite)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppClientSite));
    return m_site.CopyTo(ppClientSite);
}

HRESULT CMyControlBase::Close(DWORD dwSaveOption)
{
    // The save option is not consulted. The client site is kept, so a later verb can activate the
    // control again.
    InPlaceDeactivate();
    return S_OK;
}

HRESULT CMyControlBase::DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG lindex, HWND hwndParent,
                               LPCRECT lprcPosRect)
{
    // The activation always goes through the stored client site; pActiveSite, lpmsg and lindex are
    // not read.
    switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
        return InPlaceActivate(hwndParent, lprcPosRect, FALSE);
    case OLEIVERB_UIACTIVATE:
        return InPlaceActivate(hwndParent, lprcPosRect, TRUE);
    case OLEIVERB_HIDE:
        // Hiding leaves the window and the in-place state as they are; only the visibility
        // changes.
        if (m_window != NULL)
            ShowWindow(m_window, SW_HIDE);
        return S_OK;
    default:
        return OLEOBJ_E_INVALIDVERB;
    }
}

HRESULT CMyControlBase::SetExtent(DWORD dwDrawAspect, SIZEL* psizel)
{
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    LV_RETURN_HR_IF_NULL(E_POINTER, psizel);
    // OLE extents are in hundredths of a millimetre, so the initial 5080 by 5080 is a square of
    // 50.8 mm. The value is only stored: the window takes its size from InPlaceActivate and
    // SetObjectRects.
    m_extent = *psizel;
    return S_OK;
}

HRESULT CMyControlBase::GetExtent(DWORD dwDrawAspect, SIZEL* psizel)
{
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    LV_RETURN_HR_IF_NULL(E_POINTER, psizel);
    *psizel = m_extent;
    return S_OK;
}

HRESULT CMyControlBase::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pdwStatus);
    *pdwStatus = ControlMiscStatus;
    return S_OK;
}

HRESULT CMyControlBase::GetWindow(HWND* phwnd)
{
    // The handle is written in both cases, so an inactive control gives NULL together with E_FAIL.
    LV_RETURN_HR_IF_NULL(E_POINTER, phwnd);
    *phwnd = m_window;
    return m_window != NULL ? S_OK : E_FAIL;
}

HRESULT CMyControlBase::InPlaceDeactivate()
{
    if (m_window == NULL)
        return S_OK;
    // Goes first because it still needs the frame and the in-place site, which are released below.
    UIDeactivate();
    // A copy, since a successful DestroyWindow runs WM_DESTROY before it returns and WindowProc
    // clears m_window there.
    HWND Window = m_window;
    if (!DestroyWindow(Window)) {
        // The site's window is going and takes this one along later: the
        // object lets go of it now, as it may not live that long.
        OnDestroy();
        // Cuts the surviving window off from the object: WindowProc finds no pointer from now on
        // and leaves its messages to the default handling.
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
    }
    m_window = NULL;
    if (m_inPlaceSite)
        m_inPlaceSite->OnInPlaceDeactivate();
    m_frame.Reset();
    m_inPlaceSite.Reset();
    return S_OK;
}

HRESULT CMyControlBase::UIDeactivate()
{
    if (!m_uiActive)
        return S_OK;
    // Cleared before the calls out, so that a container calling back into UIDeactivate returns at
    // once.
    m_uiActive = FALSE;
    if (m_frame)
        m_frame->SetActiveObject(NULL, NULL);
    if (m_inPlaceSite)
        m_inPlaceSite->OnUIDeactivate(FALSE);
    return S_OK;
}

HRESULT CMyControlBase::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, lprcPosRect);
    // The right and bottom edges become a size: {10, 20, 110, 70} places a window of 100 by 50 at
    // (10, 20). Without a window the rectangle is not remembered, and the clip rectangle is not
    // used.
    if (m_window != NULL)
        MoveWindow(m_window, lprcPosRect->left, lprcPosRect->top, lprcPosRect->right - lprcPosRect->left,
                   lprcPosRect->bottom - lprcPosRect->top, TRUE);
    return S_OK;
}

HRESULT CMyControlBase::GetControlInfo(CONTROLINFO* pCI)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pCI);
    *pCI = {sizeof(CONTROLINFO), NULL, 0, 0};
    return S_OK;
}

HRESULT CMyControlBase::FreezeEvents(BOOL bFreeze)
{
    // Freezes nest: after two freezes and one thaw the count is 1 and events stay off. A surplus
    // thaw is held at 0, so it cannot cancel a later freeze.
    m_frozen += bFreeze ? 1 : -1;
    if (m_frozen < 0)
        m_frozen = 0;
    return S_OK;
}

HRESULT CMyControlBase::Draw(DWORD dwDrawAspect, LONG lindex, void* pvAspect, struct tagDVTARGETDEVICE* ptd,
                             HDC hdcTargetDev, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL lprcWBounds,
                             BOOL (*pfnContinue)(ULONG_PTR dwContinue), ULONG_PTR dwContinue)
{
    if (dwDrawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (hdcDraw == NULL || lprcBounds == NULL)
        return E_INVALIDARG;
    // OnDraw serves both this call and WM_PAINT. Here the bounds are the container's and need not
    // start at (0, 0), so a derived class must draw relative to them. pfnContinue is never called,
    // so the drawing runs to its end.
    RECT Bounds = {lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
    OnDraw(hdcDraw, Bounds);
    return S_OK;
}

HRESULT CMyControlBase::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink)
{
    m_viewAspects = aspects;
    m_viewAdvf = advf;
    // There is one sink at a time; a new call replaces the sink together with its aspects and
    // flags.
    m_viewSink.Assign(pAdvSink);
    return S_OK;
}

HRESULT CMyControlBase::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink)
{
    // Each output is optional, and a NULL pointer just skips it.
    if (pAspects != NULL)
        *pAspects = m_viewAspects;
    if (pAdvf != NULL)
        *pAdvf = m_viewAdvf;
    if (ppAdvSink != NULL)
        return m_viewSink.CopyTo(ppAdvSink);
    return S_OK;
}

HRESULT CMyControlBase::GetClassID(CLSID* pClassID)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pClassID);
    *pClassID = m_clsid;
    return S_OK;
}

HRESULT CMyControlBase::Load(IStorage* pStg)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pStg);
    LvComPtr<IStream> Contents;
    // Streams inside a storage must be opened for exclusive sharing. A storage without this stream
    // fails here, before the control's own Load is reached.
    LV_RETURN_IF_FAILED(
        pStg->OpenStream(ContentsStream, NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, Contents.Put()));
    // Goes to the virtual stream overload, so a derived class that overrides it serves both kinds
    // of persistence.
    return Load(Contents.Get());
}

HRESULT CMyControlBase::Save(IStorage* pStgSave, BOOL fSameAsLoad)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pStgSave);
    LvComPtr<IStream> Contents;
    // STGM_CREATE replaces an existing stream, so no remains of a longer earlier state are left
    // behind it.
    LV_RETURN_IF_FAILED(pStgSave->CreateStream(ContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0,
                                               0, Contents.Put()));
    return Save(Contents.Get(), TRUE);
}

HRESULT CMyControlBase::GetPages(CAUUID* pPages)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pPages);
    pPages->cElems = 0;
    pPages->pElems = NULL;
    return S_OK;
}

HRESULT CMyControlBase::GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pformatetcOut);
    // Cleared although the call fails, so the caller finds no target device to free.
    pformatetcOut->ptd = NULL;
    return DV_E_FORMATETC;
}

HRESULT CMyControlBase::EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc)
{
    if (dwDirection != DATADIR_GET && dwDirection != DATADIR_SET)
        return E_INVALIDARG;
    return SHCreateStdEnumFmtEtc(0, NULL, ppenumFormatEtc);
}

HRESULT CMyControlBase::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pcbSize);
    // Zero fits the base's Save, which writes nothing; a derived class that writes state has to
    // override both.
    pcbSize->QuadPart = 0;
    return S_OK;
}

HRESULT CMyControlBase::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppCP));
    // There is a single source of events, so any other interface is refused, as is the right one
    // when the connection point could not be allocated.
    if (riid != m_eventsIid || !m_events)
        return CONNECT_E_NOCONNECTION;
    *ppCP = m_events.Get();
    // The caller receives its own reference and has to release it.
    m_events->AddRef();
    return S_OK;
}

HWND CMyControlBase::SiteWindow() const
{
    HWND Window = NULL;
    if (m_window != NULL)
        return GetParent(m_window);
    // Reached when an in-place site is held but m_window is not set, as in activation before
    // WM_NCCREATE.
    if (m_inPlaceSite && SUCCEEDED(m_inPlaceSite->GetWindow(&Window)))
        return Window;
    return NULL;
}

void CMyControlBase::FireEvent(DISPID dispId, DISPPARAMS* params)
{
    // Events raised during a freeze are dropped, not queued for the thaw.
    if (m_frozen > 0 || !m_events)
        return;
    Com_FireEvent(m_events.Get(), m_eventsIid, dispId, params);
}

HRESULT CMyControlBase::InPlaceActivate(HWND parent, LPCRECT place, BOOL uiActivate)
{
    if (!m_site)
        return E_UNEXPECTED;
    // An existing window is reused, and only the UI activation below can still have work to do.
    if (m_window == NULL) {
        LvComPtr<IOleInPlaceSite> Site;
        LV_RETURN_IF_FAILED(m_site->QueryInterface(IID_IOleInPlaceSite, Site.PutVoid()));
        if (Site->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        // From here on every failure has to be answered with OnInPlaceDeactivate, or the site
        // would go on believing the control is active.
        Site->OnInPlaceActivate();
        RECT Pos = {}, Clip = {};
        OLEINPLACEFRAMEINFO Info = {sizeof Info};
        LvComPtr<IOleInPlaceFrame> Frame;
        LvComPtr<IOleInPlaceUIWindow> Document;
        HRESULT Hr = Site->GetWindowContext(Frame.Put(), Document.Put(), &Pos, &Clip, &Info);
        if (FAILED(Hr)) {
            Site->OnInPlaceDeactivate();
            return Hr;
        }
        // The parent given with the verb wins; the site's own window is asked for only when there
        // is none.
        HWND Parent = parent;
        if (Parent == NULL && FAILED(Site->GetWindow(&Parent))) {
            Site->OnInPlaceDeactivate();
            return E_FAIL;
        }
        // A rectangle passed with the verb overrides the one from GetWindowContext.
        if (place != NULL)
            Pos = *place;
        // Stored before the window is created, because CreateWindowExW runs OnCreate before it
        // returns. The failure branch below takes both back.
        m_inPlaceSite = Site;
        m_frame = Frame;
        WNDCLASSEXW Class = {sizeof Class};
        Class.style = CS_HREDRAW | CS_VREDRAW;
        Class.lpfnWndProc = WindowProc;
        Class.hInstance = LvsupModuleCore.ModuleInstance;
        Class.lpszClassName = ControlWindowClass;
        Class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        // A second registration in the module fails harmlessly.
        RegisterClassExW(&Class);
        // The window knows its object from WM_NCCREATE on (WindowProc).
        if (CreateWindowExW(0, ControlWindowClass, u"", ControlWindowStyle, Pos.left, Pos.top, Pos.right - Pos.left,
                            Pos.bottom - Pos.top, Parent, NULL, LvsupModuleCore.ModuleInstance, this) == NULL) {
            // An OnCreate that returns -1 ends here too, since CreateWindowExW then gives NULL.
            m_frame.Reset();
            m_inPlaceSite.Reset();
            Site->OnInPlaceDeactivate();
            return E_FAIL;
        }
    }
    // Also reached by a control that is already active in place, which moves it up to UI active.
    // The flag keeps a repeated verb from notifying the site and the frame twice.
    if (uiActivate && !m_uiActive) {
        m_uiActive = TRUE;
        m_inPlaceSite->OnUIActivate();
        if (m_frame)
            m_frame->SetActiveObject(this, NULL);
    }
    return S_OK;
}

LRESULT CMyControlBase::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* Self = (CMyControlBase*)((const CREATESTRUCTW*)lParam)->lpCreateParams;
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)Self);
        // Set this early so that OnCreate can already use ControlWindow, while CreateWindowExW has
        // not yet returned the handle.
        Self->m_window = window;
    }
    auto* Self = (CMyControlBase*)GetWindowLongPtrW(window, GWLP_USERDATA);
    // No object is attached before WM_NCCREATE, nor once WM_DESTROY or InPlaceDeactivate has
    // cleared the pointer.
    if (Self == NULL)
        return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: {
        auto* Create = (const CREATESTRUCTW*)lParam;
        return Self->OnCreate(Create->cx, Create->cy);
    }
    case WM_DESTROY:
        Self->OnDestroy();
        // Later messages such as WM_NCDESTROY must not reach the object, which may be freed by
        // then.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        Self->m_window = NULL;
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT Paint;
        // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT.
        HDC Dc = BeginPaint(window, &Paint);
        RECT Client;
        GetClientRect(window, &Client);
        Self->OnDraw(Dc, Client);
        EndPaint(window, &Paint);
        return 0;
    }
    }
    LRESULT Result = 0;
    if (Self->OnControlMessage(message, wParam, lParam, Result))
        return Result;
    return DefWindowProcW(window, message, wParam, lParam);
}

HRESULT CMyControlBase::GetViewStatus(DWORD* pdwStatus)
{
    // Promises that the control covers its whole rectangle with a solid background, so an OnDraw
    // has to fill its bounds. QuickActivate reports the same bits, and the two have to agree.
    LV_RETURN_HR_IF_NULL(E_POINTER, pdwStatus);
    *pdwStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
    return S_OK;
}

HRESULT CMyControlBase::QueryHitPoint(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG lCloseHint,
                                      DWORD* pHitResult)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pHitResult);
    if (dwAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    LV_RETURN_HR_IF_NULL(E_POINTER, pRectBounds);
    const RECT& B = *pRectBounds;
    // The right and bottom edges lie outside: in {0, 0, 100, 50} the point (99, 49) is a hit and
    // (100, 49) is not.
    bool Inside = ptlLoc.x >= B.left && ptlLoc.x < B.right && ptlLoc.y >= B.top && ptlLoc.y < B.bottom;
    *pHitResult = Inside ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT CMyControlBase::QueryHitRect(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT pRectLoc, LONG lCloseHint,
                                     DWORD* pHitResult)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pHitResult);
    if (dwAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    LV_RETURN_HR_IF_NULL(E_POINTER, pRectBounds);
    LV_RETURN_HR_IF_NULL(E_POINTER, pRectLoc);
    const RECT& B = *pRectBounds;
    const RECT& L = *pRectLoc;
    // Rectangles that only share an edge do not overlap: with B.right at 100, an L.left of 100
    // fails the first test.
    bool Overlap = L.left < B.right && B.left < L.right && L.top < B.bottom && B.top < L.bottom;
    *pHitResult = Overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT CMyControlBase::GetDropTarget(IDropTarget** ppDropTarget)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, ppDropTarget);
    *ppDropTarget = NULL;
    return E_NOTIMPL;
}

HRESULT CMyControlBase::QuickActivate(QACONTAINER* pQaContainer, QACONTROL* pQaControl)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pQaContainer);
    LV_RETURN_HR_IF_NULL(E_POINTER, pQaControl);
    pQaControl->dwMiscStatus = ControlMiscStatus;
    pQaControl->dwViewStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
    // Both cookies start at 0, meaning no connection. Only the event cookie can change below, as
    // no property sink is connected here.
    pQaControl->dwEventCookie = 0;
    pQaControl->dwPropNotifyCookie = 0;
    pQaControl->dwPointerActivationPolicy = 0;
    // The site comes before the sinks, in line with OLEMISC_SETCLIENTSITEFIRST.
    SetClientSite(pQaContainer->pClientSite);
    if (pQaContainer->pAdviseSink != NULL)
        SetAdvise(DVASPECT_CONTENT, 0, pQaContainer->pAdviseSink);
    if (pQaContainer->pUnkEventSink != NULL && m_events)
        m_events->Advise(pQaContainer->pUnkEventSink, &pQaControl->dwEventCookie);
    return S_OK;
}

HRESULT CMyControlBase::GetClassInfo(ITypeInfo** ppTI)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppTI));
    return Lvsup_LoadTypeInfo(m_typeLibrary, m_clsid, ppTI);
}

HRESULT CMyControlBase::GetGUID(DWORD dwGuidKind, GUID* pGUID)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pGUID);
    // The one kind supported names the default event interface, the same IID that
    // FindConnectionPoint accepts, so a container can go from here to the connection.
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
        return E_INVALIDARG;
    *pGUID = m_eventsIid;
    return S_OK;
}
