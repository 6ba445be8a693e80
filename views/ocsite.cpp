/*
 * Implements the container side of in-place activation and the reference counting of event sinks.
 * Create asks the derived class for the control, gives it this site and activates it; during that
 * the control calls back for the window and its rectangle. From then on site and control refer to
 * each other, so Destroy must break the tie, since dropping the owner's reference alone would not
 * free them. The focus, size and keystroke calls ask the control for the interface they need each
 * time and do nothing harmful without a control.
 */
#include "views/ocsite.h"

ULONG OCSite::Release()
{
    // The count starts at 1 for the creator. It is copied to a local because the member is gone
    // after the delete.
    ULONG Left = --m_refs;
    if (Left == 0)
        delete this;
    return Left;
}

HRESULT OCSite::FindInterface(REFIID riid, void** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    // IUnknown is reachable through both bases, so one is fixed here: COM compares objects by this
    // pointer, and it must be the same for every request.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
        *out = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
        *out = static_cast<IOleInPlaceSite*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT OCSite::GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk)
{
    if (ppmk != NULL)
        *ppmk = NULL;
    return E_NOTIMPL;
}

HRESULT OCSite::GetContainer(IOleContainer** ppContainer)
{
    if (ppContainer != NULL)
        *ppContainer = NULL;
    return E_NOINTERFACE;
}

HRESULT OCSite::GetWindow(HWND* phwnd)
{
    if (phwnd == NULL)
        return E_POINTER;
    *phwnd = m_container;
    return S_OK;
}

HRESULT OCSite::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT lprcPosRect,
                                 LPRECT lprcClipRect, LPOLEINPLACEFRAMEINFO lpFrameInfo)
{
    // There is no frame or document window to offer, so the control gets null for both. Position
    // and clip are the same rectangle, which means that nothing of the control is cut off.
    if (ppFrame != NULL)
        *ppFrame = NULL;
    if (ppDoc != NULL)
        *ppDoc = NULL;
    if (lprcPosRect != NULL)
        *lprcPosRect = m_place;
    if (lprcClipRect != NULL)
        *lprcClipRect = m_place;
    if (lpFrameInfo != NULL)
        *lpFrameInfo = {};
    return S_OK;
}

HRESULT OCSite::OnPosRectChange(LPCRECT lprcPosRect)
{
    return m_owner != NULL ? m_owner->OnPosRectChange(m_control.Get(), lprcPosRect, m_place) : E_NOTIMPL;
}

HRESULT OCSite::Create(HWND container, const RECT& place)
{
    // Both are stored before the control exists, because GetWindow and GetWindowContext hand them
    // out while DoVerb below is still running.
    m_container = container;
    m_place = place;
    m_control.Reset();
    HRESULT Hr = CreateControl(m_control.Put());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IOleObject> Object;
    Hr = m_control->QueryInterface(IID_IOleObject, Object.PutVoid());
    if (FAILED(Hr))
        return E_NOINTERFACE;
    // The site must be set before the verb, as the control activates itself through it. A failure
    // from here on leaves m_control filled; Destroy clears it.
    Hr = Object->SetClientSite(this);
    if (Hr != S_OK)
        return Hr;
    // OLE extents are in units of 0.01 mm, not pixels, while the verb's rectangle stays in pixels
    // of the container window.
    SIZE Size = {place.right - place.left, place.bottom - place.top};
    PixelToHimetric(&Size);
    SIZEL Extent = {Size.cx, Size.cy};
    Object->SetExtent(DVASPECT_CONTENT, &Extent);
    return Object->DoVerb(OLEIVERB_INPLACEACTIVATE, NULL, this, 0, container, &place);
}

HRESULT OCSite::Deactivate()
{
    LvComPtr<IOleInPlaceObject> InPlace;
    if (m_control && SUCCEEDED(m_control->QueryInterface(IID_IOleInPlaceObject, InPlace.PutVoid())))
        InPlace->InPlaceDeactivate();
    return 0;
}

HRESULT OCSite::Destroy()
{
    // A virtual call, so a derived site undoes its own connections while the control is still
    // held. With no control the steps are skipped, which allows a repeated Destroy.
    Deactivate();
    // The control lets go of this site, so that neither keeps the other.
    LvComPtr<IOleObject> Object;
    if (m_control && SUCCEEDED(m_control->QueryInterface(IID_IOleObject, Object.PutVoid())))
        Object->SetClientSite(NULL);
    Object.Reset();
    m_control.Reset();
    return S_OK;
}

void OCSite::FocusControl()
{
    LvComPtr<IOleWindow> Window;
    HWND Handle = NULL;
    if (m_control && SUCCEEDED(m_control->QueryInterface(IID_IOleWindow, Window.PutVoid())) &&
        SUCCEEDED(Window->GetWindow(&Handle)))
        SetFocus(Handle);
}

void OCSite::SetRects(const RECT& place)
{
    LvComPtr<IOleInPlaceObject> InPlace;
    if (m_control && SUCCEEDED(m_control->QueryInterface(IID_IOleInPlaceObject, InPlace.PutVoid())))
        InPlace->SetObjectRects(&place, &place);
}

HRESULT OCSite::TranslateAccelerator(MSG* message)
{
    LvComPtr<IOleInPlaceActiveObject> Active;
    if (!m_control || FAILED(m_control->QueryInterface(IID_IOleInPlaceActiveObject, Active.PutVoid())))
        return S_FALSE;
    return Active->TranslateAccelerator(message);
}

HRESULT OCEventSink::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == NULL)
        return E_POINTER;
    *ppvObject = NULL;
    // The event interface is dispatch-only and has the same method table as IDispatch, so one
    // pointer serves the three ids.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != m_eventsIid)
        return E_NOINTERFACE;
    *ppvObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

ULONG OCEventSink::Release()
{
    ULONG Left = --m_refs;
    if (Left == 0)
        delete this;
    return Left;
}
