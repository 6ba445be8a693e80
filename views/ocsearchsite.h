// The search bar's control site: it hosts the outside search-criteria
// control, connects a sink to its events, hands it the bar's font, and
// turns its events (and the host notifications a control sends through
// IItemPaneHost) into calls on the bar's notification interface.
#pragma once

#include "views/ocsite.h"

// What the search bar hears from its control.
class OCSearchNotify {
public:
    // The control's search event, its five values first declared first.
    virtual HRESULT OnSearchEvent(LONG a, LONG b, LONG c, LONG d, LONG e) = 0;
    // A modal action of the control starts (true) or ends.
    virtual HRESULT OnModalState(VARIANT_BOOL starting) = 0;
    // A status text of the control, the caller's string.
    virtual HRESULT OnStatusText(BSTR text) = 0;
    // The bar's own use; the sinks never call it.
    virtual HRESULT OnSearchBarCommand() = 0;

protected:
    ~OCSearchNotify() = default;
};

// The sink of the control's events for the bar. An event whose arguments
// are not those its dispid takes is ignored.
class OCSearchEventSink : public OCEventSink {
public:
    explicit OCSearchEventSink(OCSearchNotify* target);

    HRESULT OnEvent(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argumentError) override;

private:
    OCSearchNotify* m_target;
};

class OCSearchSite : public OCSite {
public:
    using OCSite::OCSite;

    HRESULT CreateControl(IOleControl** control) override;
    // Disconnects and drops the sink, then deactivates the control.
    HRESULT Deactivate() override;
    // IItemPaneHost gives the sink (none before Create); else the site's.
    HRESULT FindInterface(REFIID riid, void** out) override;

    // The control active in the window, its events connected, its font
    // given; a control without its own interface fails it, and a failed
    // creation leaves nothing connected or active.
    HRESULT Create(HWND container, const RECT& place, OCSearchNotify* target, IDispatch* font);
    // The control's own interface (ISearchCriteriaControl).
    HRESULT GetSearchControl(void** out);

private:
    LvComPtr<OCSearchEventSink> m_sink;
    DWORD m_cookie = 0;
};
