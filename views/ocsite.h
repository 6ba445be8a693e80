// The small container an item view uses to host an outside control in its
// own window: a client and in-place site that creates the control,
// activates it in a rectangle of the container window and passes focus,
// keyboard accelerators and size changes on; and the dispatch-only sink
// of a control's events.
#pragma once

#include "support/comptr.h"
#include "support/himetric.h"

#include "ole/olecontrol.h"

// The owner of a site: it answers the control's wish for another place.
class OCSiteManager {
public:
    virtual HRESULT OnPosRectChange(IOleControl* control, LPCRECT requested, const RECT& current) = 0;

protected:
    ~OCSiteManager() = default;
};

class OCSite : public IOleClientSite, public IOleInPlaceSite {
public:
    explicit OCSite(OCSiteManager* owner) : m_owner(owner) {}
    OCSite(const OCSite&) = delete;
    OCSite& operator=(const OCSite&) = delete;

    // ---- IUnknown, IOleClientSite ----
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return FindInterface(riid, ppvObject); }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
    HRESULT GetContainer(IOleContainer** ppContainer) override;
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL fShow) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    virtual ~OCSite() = default;
    // The control into the receiver (its IOleControl, with a reference).
    virtual HRESULT CreateControl(IOleControl** control) = 0;
    // In-place deactivation of the control; 0.
    virtual HRESULT Deactivate();
    // The site's interfaces: IUnknown and IOleClientSite, IOleWindow and
    // IOleInPlaceSite; E_NOINTERFACE for others.
    virtual HRESULT FindInterface(REFIID riid, void** out);

    // ---- IOleWindow, IOleInPlaceSite ----
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL fEnterMode) override { return E_NOTIMPL; }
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
    HRESULT OnPosRectChange(LPCRECT lprcPosRect) override;

    // The control made and active in place over the rectangle of the window.
    HRESULT Create(HWND container, const RECT& place);
    // Deactivates and releases the control; S_OK.
    HRESULT Destroy();
    void FocusControl();
    void SetRects(const RECT& place);
    // S_OK when the control took the keystroke; S_FALSE without a control.
    HRESULT TranslateAccelerator(MSG* message);

protected:
    ULONG m_refs = 1;
    HWND m_container = NULL;
    RECT m_place = {};
    LvComPtr<IOleControl> m_control;
    OCSiteManager* m_owner;
};

// The sizes of the item views' controls: the support library's conversion.
inline void PixelToHimetric(SIZE* size) { PixelsToHimetric(size); }

// A sink of a dispatch-only event interface: Invoke hands every call to
// OnEvent, which answers E_NOTIMPL until a derived sink takes its events.
class OCEventSink : public IDispatch {
public:
    explicit OCEventSink(REFIID eventsIid) : m_eventsIid(eventsIid) {}
    virtual ~OCEventSink() = default;
    OCEventSink(const OCEventSink&) = delete;
    OCEventSink& operator=(const OCEventSink&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        return OnEvent(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
    virtual HRESULT OnEvent(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* exception, UINT* argumentError)
    {
        return E_NOTIMPL;
    }

private:
    IID m_eventsIid;
    ULONG m_refs = 1;
};
