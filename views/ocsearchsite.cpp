/*
 * Hosts the search-criteria control and turns its events into typed calls on an OCSearchNotify.
 * Create lets OCSite make and activate the control through CreateControl, then connects the sink
 * and passes the font. An event runs from the connection point through OCEventSink::Invoke to
 * OnEvent, which checks the arguments before it calls the target. The sink holds a bare pointer to
 * the target, so the target must outlive the connection. Destroy reaches Deactivate here as a
 * virtual call, so the sink is dropped before the control is released.
 */
#include "views/ocsearchsite.h"

#include "outside.h"

namespace {

constexpr DISPID SearchEvent = 6;
constexpr DISPID ModalStateEvent = 4112;
constexpr DISPID StatusTextEvent = -517;
constexpr int SearchValues = 5;

// The 32-bit value of an argument: a number of that size or narrower.
bool LongOf(const VARIANT& argument, LONG& out)
{
    // The type is compared whole, so a by-reference argument is refused. A VT_I2 keeps its sign:
    // -1 stays -1.
    switch (argument.vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        out = argument.lVal;
        return true;
    case VT_I2:
        out = argument.iVal;
        return true;
    default:
        return false;
    }
}

}  // namespace

OCSearchEventSink::OCSearchEventSink(OCSearchNotify* target) : OCEventSink(DIID__ISearchCriteriaEvents), m_target(target)
{
}

HRESULT OCSearchEventSink::OnEvent(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    // Without params the count is 0 and the count checks below answer, so the list is not touched.
    // Argument turns a declared position round: of five values, the declared first is rgvarg[4]
    // and the last rgvarg[0]. It checks no range, so the count must be tested before it is called.
    UINT Count = params != NULL ? params->cArgs : 0;
    // Arguments stand last first.
    auto Argument = [&](UINT declared) -> const VARIANT& { return params->rgvarg[Count - 1 - declared]; };
    switch (dispId) {
    case SearchEvent: {
        if (Count != SearchValues)
            return DISP_E_BADPARAMCOUNT;
        // The source is an object: a pointer does not fit a 32-bit value here.
        const VARIANT& Source = Argument(1);
        if (Source.vt != VT_DISPATCH && Source.vt != VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        LONG Values[SearchValues];
        for (UINT I = 0; I < SearchValues; I++)
            if (I != 1 && !LongOf(Argument(I), Values[I]))
                return DISP_E_TYPEMISMATCH;
        // Values[1] is never filled, as position 1 is the source. punkVal also reads a VT_DISPATCH
        // value, because IDispatch derives from IUnknown. The pointer is borrowed from the event
        // and may be null; a target that keeps it must add a reference.
        return m_target->OnSearchDone(Values[0], Source.punkVal, Values[2], Values[3], Values[4]);
    }
    case ModalStateEvent:
        if (Count != 1)
            return DISP_E_BADPARAMCOUNT;
        if (Argument(0).vt != VT_BOOL)
            return DISP_E_TYPEMISMATCH;
        return m_target->OnSearchState(Argument(0).boolVal);
    case StatusTextEvent:
        if (Count != 1)
            return DISP_E_BADPARAMCOUNT;
        if (Argument(0).vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        return m_target->OnSearchText(Argument(0).bstrVal);
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT OCSearchSite::CreateControl(IOleControl** control)
{
    *control = NULL;
    LvComPtr<IUnknown> Made;
    HRESULT Hr = CoCreateInstance(CLSID_SearchCriteriaObj, NULL, CLSCTX_ALL, IID_ISearchCriteria,
                                  Made.PutVoid());
    // A success code other than S_OK counts as a failure too, and becomes E_FAIL so that the
    // caller's FAILED test sees it.
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : E_FAIL;
    return Made->QueryInterface(IID_IOleControl, (void**)control);
}

HRESULT OCSearchSite::Deactivate()
{
    // The connection goes first, while m_control can still be asked for its connection point. The
    // cookie is zeroed even if that fails, so a second call does not try again.
    if (m_cookie != 0) {
        LvComPtr<IConnectionPointContainer> Points;
        LvComPtr<IConnectionPoint> Point;
        if (m_control && SUCCEEDED(m_control->QueryInterface(IID_IConnectionPointContainer, Points.PutVoid())) &&
            SUCCEEDED(Points->FindConnectionPoint(DIID__ISearchCriteriaEvents, Point.Put())))
            Point->Unadvise(m_cookie);
        m_cookie = 0;
    }
    m_sink.Reset();
    return OCSite::Deactivate();
}

HRESULT OCSearchSite::FindInterface(REFIID riid, void** out)
{
    if (riid != DIID_ISearchHost)
        return OCSite::FindInterface(riid, out);
    if (out == NULL)
        return E_POINTER;
    *out = m_sink.Get();
    // Before a sink exists the caller gets a null pointer along with the error.
    if (!m_sink)
        return E_NOINTERFACE;
    m_sink->AddRef();
    return S_OK;
}

HRESULT OCSearchSite::GetSearchControl(void** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    return m_control ? m_control->QueryInterface(IID_ISearchCriteria, out) : E_NOINTERFACE;
}

HRESULT OCSearchSite::Create(HWND container, const RECT& place, OCSearchNotify* target, IDispatch* font)
{
    HRESULT Hr = OCSite::Create(container, place);
    if (SUCCEEDED(Hr)) {
        // A sink that cannot be made or connected does not fail the creation: the control then
        // works without events, and the zero cookie tells Deactivate that there is nothing to
        // undo.
        m_sink.Attach(new (std::nothrow) OCSearchEventSink(target));
        LvComPtr<IConnectionPointContainer> Points;
        LvComPtr<IConnectionPoint> Point;
        if (m_sink && SUCCEEDED(m_control->QueryInterface(IID_IConnectionPointContainer, Points.PutVoid())) &&
            SUCCEEDED(Points->FindConnectionPoint(DIID__ISearchCriteriaEvents, Point.Put())) &&
            FAILED(Point->Advise(static_cast<IDispatch*>(m_sink.Get()), &m_cookie)))
            m_cookie = 0;
        LvComPtr<ISearchCriteria> Search;
        Hr = GetSearchControl(Search.PutVoid());
        if (Hr == S_OK) {
            LONG Ignored = 0;
            VARIANT NoData = {};
            Search->SetContextData(NoData, &Ignored);
            Search->SetFont(font);
        }
    }
    // A control that cannot serve the bar keeps nothing connected or active.
    if (FAILED(Hr))
        Destroy();
    return Hr;
}
