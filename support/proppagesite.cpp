/*
 * Hosts an ActiveX control that fills a property page, acting as its client site, in-place site
 * and event sink. CreateControl connects the events, attaches the site and activates the control,
 * which calls back into GetWindow and GetWindowContext for the page window and rectangle. A change
 * event reaches OnEvent, which notifies the sheet; Apply passes the user's changes to the control.
 * CloseControl undoes all of it, also after a creation that stopped halfway.
 */
#include "support/proppagesite.h"

#include "support/comerror.h"
#include "support/himetric.h"

#include "lvpropsobj.h"
#include "outside.h"

namespace {
constexpr DISPID DispIdPropertyModified = 1;
constexpr DISPID DispIdPermissionsModified = 2;

// The sheet learns of a change on the page.
void TellSheetChanged(HWND page)
{
    // PSM_CHANGED makes the sheet enable its Apply button; the page is a child window of the
    // sheet.
    SendMessageW(GetParent(page), PSM_CHANGED, (WPARAM)page, 0);
}
}  // namespace

PLvProppageAxSiteImpl::~PLvProppageAxSiteImpl()
{
    CloseControl(this);
}

BOOL PLvProppageAxSiteImpl::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
        *out = static_cast<IOleInPlaceSite*>(this);
        return TRUE;
    }
    // A connection point usually asks its sink for the event interface itself, so that IID is
    // answered with IDispatch. The IID_NULL test keeps an unset m_eventsIid from matching.
    if (riid == IID_IDispatch || (riid == m_eventsIid && riid != IID_NULL)) {
        *out = static_cast<IDispatch*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IOleClientSite, IID_IOleClientSite>::FindInterface(riid, out);
}

HRESULT PLvProppageAxSiteImpl::GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk)
{
    if (ppmk != NULL)
        *ppmk = NULL;
    return E_NOTIMPL;
}

HRESULT PLvProppageAxSiteImpl::GetContainer(IOleContainer** ppContainer)
{
    if (ppContainer != NULL)
        *ppContainer = NULL;
    return E_NOINTERFACE;
}

HRESULT PLvProppageAxSiteImpl::GetWindow(HWND* phwnd)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, phwnd);
    *phwnd = m_pageWindow;
    return S_OK;
}

HRESULT PLvProppageAxSiteImpl::GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc,
                                                LPRECT lprcPosRect, LPRECT lprcClipRect,
                                                LPOLEINPLACEFRAMEINFO lpFrameInfo)
{
    if (ppFrame != NULL)
        *ppFrame = NULL;
    if (ppDoc != NULL)
        *ppDoc = NULL;
    if (lprcPosRect != NULL)
        *lprcPosRect = m_clientRect;
    if (lprcClipRect != NULL)
        *lprcClipRect = m_clientRect;
    if (lpFrameInfo != NULL)
        *lpFrameInfo = {};
    return S_OK;
}

int PLvProppageAxSiteImpl::CreateControl(REFIID eventsIid, REFCLSID clsid, PLvProppageAxSiteImpl* site,
                                         HWND pageWindow)
{
    site->m_pageWindow = pageWindow;
    if (FAILED(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IOleControl, site->m_control.PutVoid())))
        return 0;
    // Set before Advise, during which the control may query the site for this IID.
    site->m_eventsIid = eventsIid;
    LvComPtr<IConnectionPointContainer> Points;
    if (FAILED(site->m_control->QueryInterface(IID_IConnectionPointContainer, Points.PutVoid())) ||
        FAILED(Points->FindConnectionPoint(eventsIid, site->m_connectionPoint.Put())) ||
        FAILED(site->m_connectionPoint->Advise(static_cast<IDispatch*>(site), &site->m_cookie))) {
        CloseControl(site);
        return 0;
    }
    if (FAILED(site->m_control->QueryInterface(IID_IOleObject, site->m_oleObject.PutVoid())) ||
        FAILED(site->m_control->QueryInterface(IID_IOleInPlaceObject, site->m_inPlaceObject.PutVoid()))) {
        CloseControl(site);
        return 0;
    }
    site->m_oleObject->SetClientSite(site);
    // Stored before DoVerb, since GetWindowContext hands out m_clientRect during activation.
    GetClientRect(pageWindow, &site->m_clientRect);
    SIZE Size = {site->m_clientRect.right - site->m_clientRect.left, site->m_clientRect.bottom - site->m_clientRect.top};
    // SetExtent takes HIMETRIC units of 0.01 mm, whereas DoVerb below gets the rectangle in
    // pixels.
    PixelsToHimetric(&Size);
    SIZEL Extent = {Size.cx, Size.cy};
    site->m_oleObject->SetExtent(DVASPECT_CONTENT, &Extent);
    if (FAILED(site->m_oleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, NULL, site, 0, pageWindow, &site->m_clientRect))) {
        CloseControl(site);
        return 0;
    }
    site->m_active = TRUE;
    return 1;
}

// Each pointer is tested and then reset, so this serves a partly created control and a repeated
// call alike. The control is deactivated before it is closed, and the event connection is cut
// after that.
void PLvProppageAxSiteImpl::CloseControl(PLvProppageAxSiteImpl* site)
{
    if (site->m_inPlaceObject) {
        site->m_inPlaceObject->InPlaceDeactivate();
        site->m_inPlaceObject.Reset();
    }
    // The control lets go of its site too, so neither keeps the other.
    if (site->m_oleObject) {
        site->m_oleObject->Close(OLECLOSE_NOSAVE);
        site->m_oleObject->SetClientSite(NULL);
        site->m_oleObject.Reset();
    }
    if (site->m_connectionPoint) {
        site->m_connectionPoint->Unadvise(site->m_cookie);
        site->m_connectionPoint.Reset();
    }
    site->m_cookie = 0;
    site->m_control.Reset();
    site->m_active = FALSE;
}

BOOL PLvProppageLvPropsSiteImpl::Apply()
{
    LvComPtr<ILvPropsCtrl> Props;
    // Without a control, or with one lacking this interface, there is nothing to apply, which
    // counts as success.
    if (!m_control || FAILED(m_control->QueryInterface(IID_ILvPropsCtrl, Props.PutVoid())))
        return TRUE;
    return SUCCEEDED(Props->Apply());
}

HRESULT PLvProppageLvPropsSiteImpl::OnEvent(DISPID dispId)
{
    if (dispId != DispIdPropertyModified)
        return DISP_E_MEMBERNOTFOUND;
    TellSheetChanged(m_pageWindow);
    return S_OK;
}

BOOL PLvProppageLvPermsSiteImpl::Apply()
{
    LvComPtr<IPermissionsCtrl> Permissions;
    if (!m_control || FAILED(m_control->QueryInterface(IID_IPermissionsCtrl, Permissions.PutVoid())))
        return TRUE;
    return SUCCEEDED(Permissions->Apply());
}

HRESULT PLvProppageLvPermsSiteImpl::OnEvent(DISPID dispId)
{
    // Only event 2 matters here; event 1, which the properties page reacts to, is answered as
    // unknown.
    if (dispId != DispIdPermissionsModified)
        return DISP_E_MEMBERNOTFOUND;
    TellSheetChanged(m_pageWindow);
    return S_OK;
}
