/*
 * Keeps the sinks connected to one event interface and hands out enumerators over them. Advise
 * stores a sink's reference under a new cookie, and Unadvise finds it by that cookie and releases
 * it. An enumerator copies the list and takes references of its own, so later changes at the point
 * do not reach it. The container is held without a reference, so it must call Orphan before it
 * goes away.
 */
#include "browserconnpoint.h"

namespace {

class CBrowserConnections final : public Com_Object<CBrowserConnections, IEnumConnections, IID_IEnumConnections>,
                                  private Browser_Counted {
public:
    explicit CBrowserConnections(const std::vector<CONNECTDATA>& Sinks, size_t At = 0) : m_sinks(Sinks), m_at(At)
    {
        // Copying a CONNECTDATA copies only the pointer, so each copy needs the reference that the
        // destructor gives back.
        for (CONNECTDATA& Sink : m_sinks)
            Sink.pUnk->AddRef();
    }
    ~CBrowserConnections()
    {
        for (CONNECTDATA& Sink : m_sinks)
            Sink.pUnk->Release();
    }
    HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) override
    {
        // Only a caller asking for exactly one connection may leave out the count, since the
        // return code then tells whether it came.
        if (rgcd == NULL || (cConnections != 1 && pcFetched == NULL))
            return E_POINTER;
        ULONG Given = 0;
        for (; Given < cConnections && m_at < m_sinks.size(); Given++, m_at++) {
            rgcd[Given] = m_sinks[m_at];
            rgcd[Given].pUnk->AddRef();
        }
        if (pcFetched != NULL)
            *pcFetched = Given;
        // With three sinks, asking for two gives two and S_OK; asking again gives one and S_FALSE.
        return Given == cConnections ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG cConnections) override
    {
        m_at = std::min(m_sinks.size(), m_at + cConnections);
        return m_at < m_sinks.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_at = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnections** ppEnum) override
    {
        if (ppEnum == NULL)
            return E_POINTER;
        *ppEnum = new (std::nothrow) CBrowserConnections(m_sinks, m_at);
        return *ppEnum == NULL ? E_OUTOFMEMORY : S_OK;
    }

private:
    std::vector<CONNECTDATA> m_sinks;
    size_t m_at;
};

}  // namespace

CBrowserPoint::~CBrowserPoint()
{
    for (CONNECTDATA& Sink : m_sinks)
        Sink.pUnk->Release();
}

HRESULT CBrowserPoint::GetConnectionInterface(IID* pIID)
{
    if (pIID == NULL)
        return E_POINTER;
    *pIID = m_diid;
    return S_OK;
}

HRESULT CBrowserPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (ppCPC == NULL)
        return E_POINTER;
    *ppCPC = m_container;
    if (m_container == NULL)
        return E_UNEXPECTED;
    m_container->AddRef();
    return S_OK;
}

HRESULT CBrowserPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (pUnkSink == NULL || pdwCookie == NULL)
        return E_POINTER;
    *pdwCookie = 0;
    IUnknown* Sink = NULL;
    // The second query runs only if the first fails, so Sink holds the one reference of whichever
    // succeeded. The list keeps it.
    if (FAILED(pUnkSink->QueryInterface(m_diid, (void**)&Sink)) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, (void**)&Sink)))
        return CONNECT_E_CANNOTCONNECT;
    // Cookies start at 1, which keeps them apart from the 0 stored above for a failed call.
    m_sinks.push_back({Sink, m_nextCookie});
    *pdwCookie = m_nextCookie++;
    return S_OK;
}

HRESULT CBrowserPoint::Unadvise(DWORD dwCookie)
{
    for (auto Sink = m_sinks.begin(); Sink != m_sinks.end(); ++Sink)
        if (Sink->dwCookie == dwCookie) {
            // The pointer is saved because erase invalidates the iterator. Release comes last, as
            // it may run the sink's own code, which then finds the list already without it.
            IUnknown* Gone = Sink->pUnk;
            m_sinks.erase(Sink);
            Gone->Release();
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

HRESULT CBrowserPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (ppEnum == NULL)
        return E_POINTER;
    *ppEnum = new (std::nothrow) CBrowserConnections(m_sinks);
    return *ppEnum == NULL ? E_OUTOFMEMORY : S_OK;
}
