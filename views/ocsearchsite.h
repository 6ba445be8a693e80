// The search bar's control site: it hosts the outside search-criteria
// control, connects a sink to its events, hands it the bar's font, and
// turns its events (and the host notifications a control sends through
// ISearchHost) into calls on the bar's notification interface.
#pragma once

#include "views/ocsite.h"

// What the search bar hears from its control.
class OCSearchNotify {
public:
    // A search ended: the result set, the criteria object that ran it (none
    // when the event gave none), two counts and whether more is coming.
    virtual HRESULT OnSearchDone(LONG which, IUnknown* source, LONG a, LONG b, LONG more) = 0;
    // A modal action of the control starts (true) or ends.
    virtual HRESULT OnSearchState(VARIANT_BOOL starting) = 0;
    // A status text of the control, the caller's string.
    virtual HRESULT OnSearchText(BSTR text) = 0;
    // The bar's own use; the sinks never call it.
    virtual HRESULT NotifyHostResults(LONG a, LONG b, LONG more, IDispatch* results) = 0;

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
    // ISearchHost gives the sink (none before Create); else the site's.
    HRESULT FindInterface(REFIID riid, void** out) override;

    // The control active in the window, its events connected, its font
    // given; a control without its own interface fails it, and a failed
    // creation leaves nothing connected or active.
    HRESULT Create(HWND container, const RECT& place, OCSearchNotify* target, IDispatch* font);
    // The control's own interface (ISearchCriteria).
    HRESULT GetSearchControl(void** out);

private:
    LvComPtr<OCSearchEventSink> m_sink;
    DWORD m_cookie = 0;
};
