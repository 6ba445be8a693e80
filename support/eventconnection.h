// One sink connected to an object's events through its connection point,
// until Unadvise or the connection goes; and the text of an event's
// argument.
#pragma once

#include "support/comptr.h"

// The text of a VT_BSTR or VT_BSTR|VT_BYREF VARIANT, also behind the
// VT_VARIANT|VT_BYREF an [in, out] argument arrives as; else NULL.
inline const WCHAR* VariantToBstr(const VARIANT* variant)
{
    if (variant != NULL && variant->vt == (VT_VARIANT | VT_BYREF))
        variant = variant->pvarVal;
    if (variant == NULL)
        return NULL;
    if (variant->vt == VT_BSTR)
        return variant->bstrVal;
    if (variant->vt == (VT_BSTR | VT_BYREF) && variant->pbstrVal != NULL)
        return *variant->pbstrVal;
    return NULL;
}

class EventConnection {
public:
    EventConnection() = default;
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;
    ~EventConnection() { Unadvise(); }

    // The source's point of the event interface given the sink; false when
    // it has none or refuses the sink.
    bool Advise(IUnknown* source, REFIID events, IUnknown* sink)
    {
        Unadvise();
        LvComPtr<IConnectionPointContainer> Container;
        if (source == NULL || FAILED(source->QueryInterface(IID_IConnectionPointContainer, Container.PutVoid())) ||
            FAILED(Container->FindConnectionPoint(events, m_point.Put())))
            return false;
        if (SUCCEEDED(m_point->Advise(sink, &m_cookie)))
            return true;
        m_point.Reset();
        m_cookie = 0;
        return false;
    }
    void Unadvise()
    {
        if (m_point && m_cookie != 0)
            m_point->Unadvise(m_cookie);
        m_point.Reset();
        m_cookie = 0;
    }

private:
    LvComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};
