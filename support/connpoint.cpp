/*
 * Keeps sinks in a fixed array of slots and lets an enumerator walk that same array. Advise fills
 * a free slot and Unadvise empties it, while m_count follows the number of occupied slots. The
 * enumerator reads the slots in place, so it holds a reference on the point for its whole life.
 * Both classes count themselves in ModuleObjectCount and delete themselves when their last
 * reference goes.
 */
#include "support/connpoint.h"

#include "support/comptr.h"

#include <new>

CMyConnectionPoint::CMyConnectionPoint(REFIID sinkIid)
    : m_refCount(1), m_sinkIid(sinkIid), m_connections{}, m_count(0)
{
    InterlockedIncrement(&ModuleObjectCount);
}

CMyConnectionPoint::~CMyConnectionPoint()
{
    // Sinks still connected are released here, as each occupied slot owns one reference.
    for (CONNECTDATA& C : m_connections)
        if (C.pUnk != NULL)
            C.pUnk->Release();
    InterlockedDecrement(&ModuleObjectCount);
}

HRESULT CMyConnectionPoint::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == NULL)
        return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) {
        *ppvObject = NULL;
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IConnectionPoint*>(this);
    m_refCount++;
    return S_OK;
}

ULONG CMyConnectionPoint::Release()
{
    // The count is kept in a local because the member is gone after the delete.
    LONG Count = --m_refCount;
    if (Count == 0)
        delete this;
    return (ULONG)Count;
}

HRESULT CMyConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (pIID == NULL)
        return E_POINTER;
    *pIID = m_sinkIid;
    return S_OK;
}

HRESULT CMyConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (ppCPC != NULL)
        *ppCPC = NULL;
    return E_NOTIMPL;
}

HRESULT CMyConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (pUnkSink == NULL)
        return E_POINTER;
    if (m_count >= MaxConnections)
        return CONNECT_E_ADVISELIMIT;
    // This reference only proves that the sink answers the interface and is dropped on return; the
    // slot keeps the sink's IUnknown instead.
    LvComPtr<IUnknown> Sink;
    if (FAILED(pUnkSink->QueryInterface(m_sinkIid, Sink.PutVoid())) || !Sink)
        return CONNECT_E_CANNOTCONNECT;
    for (int Slot = 0; Slot < MaxConnections; Slot++) {
        CONNECTDATA& C = m_connections[Slot];
        if (C.pUnk != NULL)
            continue;
        if (FAILED(pUnkSink->QueryInterface(IID_IUnknown, (void**)&C.pUnk)))
            break;
        // Counting from 1 leaves 0 for a free slot: the sink in slot 2 gets cookie 3. A later sink
        // in the same slot gets the same cookie.
        C.dwCookie = (DWORD)Slot + 1;
        if (pdwCookie != NULL)
            *pdwCookie = C.dwCookie;
        m_count++;
        return S_OK;
    }
    return CONNECT_E_CANNOTCONNECT;
}

HRESULT CMyConnectionPoint::Unadvise(DWORD dwCookie)
{
    for (CONNECTDATA& C : m_connections) {
        if (C.pUnk != NULL && C.dwCookie == dwCookie && dwCookie != 0) {
            C.pUnk->Release();
            C.pUnk = NULL;
            C.dwCookie = 0;
            m_count--;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT CMyConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (ppEnum == NULL)
        return E_POINTER;
    *ppEnum = new (std::nothrow) CMyEnumConnections(this);
    return *ppEnum != NULL ? S_OK : E_OUTOFMEMORY;
}

// The count is fixed at creation, but the slots are read live, so the walk sees changes made to
// them afterwards.
CMyEnumConnections::CMyEnumConnections(CMyConnectionPoint* point)
    : m_refCount(1), m_point(point), m_countAtStart(point->ConnectionCount()), m_connections(point->Connections()),
      m_index(0)
{
    m_point->AddRef();
    InterlockedIncrement(&ModuleObjectCount);
}

CMyEnumConnections::~CMyEnumConnections()
{
    m_point->Release();
    InterlockedDecrement(&ModuleObjectCount);
}

HRESULT CMyEnumConnections::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == NULL)
        return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IEnumConnections) {
        *ppvObject = NULL;
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IEnumConnections*>(this);
    m_refCount++;
    return S_OK;
}

ULONG CMyEnumConnections::Release()
{
    LONG Count = --m_refCount;
    if (Count == 0)
        delete this;
    return (ULONG)Count;
}

// m_index counts occupied slots, not positions in the array. With sinks in slots 0 and 2 and
// m_index 1, slot 1 is passed over and slot 2 is returned.
const CONNECTDATA* CMyEnumConnections::Current() const
{
    if (m_index >= m_countAtStart)
        return NULL;
    int Seen = 0;
    for (int Slot = 0; Slot < MaxConnections; Slot++) {
        if (m_connections[Slot].pUnk == NULL)
            continue;
        if (Seen++ == m_index)
            return &m_connections[Slot];
    }
    return NULL;
}

HRESULT CMyEnumConnections::Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched)
{
    if (cConnections != 1 || rgcd == NULL)
        return E_INVALIDARG;
    if (pcFetched != NULL)
        *pcFetched = 0;
    const CONNECTDATA* C = Current();
    if (C == NULL) {
        // The caller's structure is cleared at the end, so it holds no stale sink.
        rgcd->pUnk = NULL;
        rgcd->dwCookie = 0;
        return S_FALSE;
    }
    *rgcd = *C;
    // The structure copy takes no reference, so the caller's own is added here; the caller must
    // release it.
    rgcd->pUnk->AddRef();
    m_index++;
    if (pcFetched != NULL)
        *pcFetched = 1;
    return S_OK;
}

HRESULT CMyEnumConnections::Skip(ULONG cConnections)
{
    // Skips a single connection per call; any other number answers S_FALSE and leaves the position
    // alone.
    if (cConnections != 1 || Current() == NULL)
        return S_FALSE;
    m_index++;
    return S_OK;
}

HRESULT CMyEnumConnections::Reset()
{
    // Judged by the count at creation, so an enumerator made on an empty point keeps answering
    // S_FALSE.
    if (m_countAtStart == 0)
        return S_FALSE;
    m_index = 0;
    return S_OK;
}
