/*
 * Keeps the sinks that listen to the server's events and calls them when one fires. Advise stores
 * a referenced sink at a position and returns that position plus one as the cookie; Unadvise
 * empties the position without moving the others, so the remaining cookies stay valid. Fire walks
 * the positions, and EnumConnections copies the occupied ones into a snapshot with references of
 * its own. These four methods touch the array under m_lock, while Invoke runs outside it.
 */
#include "servermap/serverevents.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comroot.h"
#include "support/variantholder.h"

#include <new>

namespace {

// A snapshot of the connections when it was made, each sink referenced.
class CServerEnumConnections : public MyIUnknownImpl2<IEnumConnections, IID_IEnumConnections> {
public:
    // Takes over one reference for each entry, which the caller must have added already; the
    // destructor gives them back.
    explicit CServerEnumConnections(std::vector<CONNECTDATA> connections) : m_connections(std::move(connections)) {}
    ~CServerEnumConnections() override
    {
        for (CONNECTDATA& Data : m_connections)
            Data.pUnk->Release();
    }

    // S_OK only when the full number was delivered: with three connections, asking for two gives
    // S_OK and then S_FALSE with one. Each pUnk handed out carries a reference the caller must
    // release.
    HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) override
    {
        if (rgcd == NULL)
            return E_POINTER;
        ULONG Fetched = 0;
        for (; Fetched < cConnections && m_next < m_connections.size(); Fetched++, m_next++) {
            rgcd[Fetched] = m_connections[m_next];
            rgcd[Fetched].pUnk->AddRef();
        }
        if (pcFetched != NULL)
            *pcFetched = Fetched;
        return Fetched == cConnections ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG cConnections) override
    {
        // Comparing with what is left keeps m_next from passing the end: at position 1 of 3,
        // Skip(5) moves to 3 and returns S_FALSE.
        size_t Left = m_connections.size() - m_next;
        m_next += cConnections < Left ? cConnections : Left;
        return cConnections <= Left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnections** ppEnum) override
    {
        if (ppEnum == NULL)
            return E_POINTER;
        // The references come first because the copy's constructor adds none; if the allocation
        // fails they are taken back below.
        for (CONNECTDATA& Data : m_connections)
            Data.pUnk->AddRef();
        auto* Copy = new (std::nothrow) CServerEnumConnections(m_connections);
        if (Copy == NULL) {
            for (CONNECTDATA& Data : m_connections)
                Data.pUnk->Release();
            return E_OUTOFMEMORY;
        }
        // A clone continues from the current position, not from the start.
        Copy->m_next = m_next;
        *ppEnum = Copy;
        return S_OK;
    }

private:
    std::vector<CONNECTDATA> m_connections;
    size_t m_next = 0;
};

}  // namespace

CServerEventPoint::~CServerEventPoint()
{
    for (IUnknown* Sink : m_sinks)
        if (Sink != NULL)
            Sink->Release();
}

HRESULT CServerEventPoint::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == NULL)
        return E_POINTER;
    // Answers for the point alone and does not forward to the container: a connection point has
    // its own identity although it shares the container's reference count.
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppvObject = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = NULL;
    return E_NOINTERFACE;
}

HRESULT CServerEventPoint::GetConnectionInterface(IID* pIID)
{
    if (pIID == NULL)
        return E_POINTER;
    *pIID = DIID__IServerEvents;
    return S_OK;
}

HRESULT CServerEventPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (ppCPC == NULL)
        return E_POINTER;
    *ppCPC = m_container;
    // The point itself holds m_container uncounted, as a counted pointer to the object it lives in
    // would keep that object alive forever. The caller gets a reference of its own.
    m_container->AddRef();
    return S_OK;
}

HRESULT CServerEventPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pdwCookie));
    if (pUnkSink == NULL)
        return E_POINTER;
    LvComPtr<IUnknown> Sink;
    // Either answer can be called as IDispatch, since _IServerEvents is a dispinterface; the cast
    // in Fire depends on this.
    if (FAILED(pUnkSink->QueryInterface(DIID__IServerEvents, Sink.PutVoid())) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, Sink.PutVoid())))
        return CONNECT_E_CANNOTCONNECT;
    m_lock.Enter();
    // A freed position is used again before the array grows: after cookies 1, 2 and 3 and
    // Unadvise(2), the next sink gets cookie 2.
    size_t Position = 0;
    while (Position < m_sinks.size() && m_sinks[Position] != NULL)
        Position++;
    HRESULT Hr = S_OK;
    try {
        if (Position == m_sinks.size())
            m_sinks.push_back(Sink.Get());
        else
            m_sinks[Position] = Sink.Get();
        // The array owns the reference from here on. Detaching only after the store means that a
        // push_back that throws leaves it with Sink, which releases it.
        Sink.Detach();
        *pdwCookie = (DWORD)Position + 1;
    } catch (const std::bad_alloc&) {
        Hr = E_OUTOFMEMORY;
    }
    m_lock.Leave();
    return Hr;
}

HRESULT CServerEventPoint::Unadvise(DWORD dwCookie)
{
    m_lock.Enter();
    // Declared outside the locked stretch so that the release happens on return, after the lock is
    // left; a sink's last Release may run foreign code. A cookie whose position is already free
    // yields NULL and CONNECT_E_NOCONNECTION.
    LvComPtr<IUnknown> Sink;
    if (dwCookie != 0 && dwCookie <= m_sinks.size()) {
        Sink.Attach(m_sinks[dwCookie - 1]);
        m_sinks[dwCookie - 1] = NULL;
    }
    m_lock.Leave();
    return Sink ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT CServerEventPoint::EnumConnections(IEnumConnections** ppEnum)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppEnum));
    std::vector<CONNECTDATA> Connections;
    m_lock.Enter();
    HRESULT Hr = S_OK;
    try {
        for (size_t i = 0; i < m_sinks.size(); i++)
            if (m_sinks[i] != NULL) {
                // Stored before it is referenced: if push_back throws, the list holds only entries
                // with a reference, and the cleanup below releases exactly those.
                Connections.push_back({m_sinks[i], (DWORD)i + 1});
                m_sinks[i]->AddRef();
            }
    } catch (const std::bad_alloc&) {
        Hr = E_OUTOFMEMORY;
    }
    m_lock.Leave();
    CServerEnumConnections* Enum = NULL;
    if (SUCCEEDED(Hr)) {
        Enum = new (std::nothrow) CServerEnumConnections(Connections);
        if (Enum == NULL)
            Hr = E_OUTOFMEMORY;
    }
    if (FAILED(Hr)) {
        for (CONNECTDATA& Data : Connections)
            Data.pUnk->Release();
        return Hr;
    }
    *ppEnum = Enum;
    return S_OK;
}

void CServerEventPoint::Fire(DISPID dispid, VARIANT* args, UINT count)
{
    m_lock.Enter();
    // Sinks added beyond this count during the event are not called for it.
    size_t Positions = m_sinks.size();
    m_lock.Leave();
    for (size_t i = 0; i < Positions; i++) {
        m_lock.Enter();
        // Read again under the lock, because a handler may have emptied the position meanwhile.
        // The reference held here keeps the sink alive through Invoke even if it unadvises itself.
        LvComPtr<IUnknown> Sink(i < m_sinks.size() ? m_sinks[i] : NULL);
        m_lock.Leave();
        if (!Sink)
            continue;
        DISPPARAMS Params = {args, NULL, count, 0};
        // A fresh result for each sink, dropped afterwards. Invoke's return value is ignored too,
        // so a failing sink does not stop the ones after it.
        LvVariant Result;
        static_cast<IDispatch*>(Sink.Get())
            ->Invoke(dispid, IID_NULL, 0x400, DISPATCH_METHOD, &Params, Result.Get(), NULL, NULL);
    }
}
