/*
 * Connects event sinks to an item and delivers the item's events to them. A client gets a fresh
 * point from the collection's Find and hands it one IDispatch sink through Advise; FireAll then
 * walks the collection and each point passes the event to its sink by Invoke. A point's owner,
 * container and sink are read and changed under its lock, while calls into the sink's Invoke and
 * the owner's callbacks are made after the lock is released. Owner and container are plain
 * uncounted pointers, so the collection's destructor has to clear them in its points before the
 * item goes away.
 */
#include "items/itemevents.h"

#include "itemcat.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <new>

namespace ItemCat {

CMyConnectionPoint::CMyConnectionPoint(CMyConnectionPointCallback* owner, IConnectionPointContainer* container)
    : m_owner(owner), m_container(container), m_sink(NULL)
{
}

CMyConnectionPoint::~CMyConnectionPoint()
{
    if (m_sink != NULL)
        m_sink->Release();
}

void CMyConnectionPoint::Disconnect()
{
    Lock();
    m_owner = NULL;
    m_container = NULL;
    Unlock();
}

HRESULT CMyConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (pIID == NULL)
        return E_POINTER;
    *pIID = DIID_DItemObjEvents;
    return S_OK;
}

HRESULT CMyConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (ppCPC == NULL)
        return E_POINTER;
    // The AddRef happens under the lock so that a Disconnect on another thread cannot clear the
    // pointer between the test and the call. After a Disconnect the caller gets NULL and E_FAIL.
    Lock();
    *ppCPC = m_container;
    if (m_container != NULL)
        m_container->AddRef();
    Unlock();
    return *ppCPC != NULL ? S_OK : E_FAIL;
}

HRESULT CMyConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (pUnkSink == NULL || pdwCookie == NULL)
        return E_POINTER;
    *pdwCookie = 0;
    Lock();
    HRESULT Hr = S_OK;
    if (m_sink != NULL) {
        Hr = CONNECT_E_ADVISELIMIT;
    } else if (FAILED(pUnkSink->QueryInterface(DIID_DItemObjEvents, (void**)&m_sink)) || m_sink == NULL) {
        // QueryInterface writes straight into m_sink, so a failure must leave the slot NULL again,
        // or the next Advise would report the limit.
        m_sink = NULL;
        Hr = CONNECT_E_CANNOTCONNECT;
    } else {
        *pdwCookie = Cookie();
    }
    // The owner is read under the lock but told after it, so that its callback can use this point
    // without the lock being held.
    CMyConnectionPointCallback* Owner = m_owner;
    Unlock();
    if (Hr == S_OK && Owner != NULL)
        Owner->SinkAdvised();
    return Hr;
}

HRESULT CMyConnectionPoint::Unadvise(DWORD dwCookie)
{
    Lock();
    // The cookie is the low 32 bits of the point's address, so every Advise on one point yields
    // the same cookie.
    if (m_sink == NULL || dwCookie != Cookie()) {
        Unlock();
        return CONNECT_E_NOCONNECTION;
    }
    LvComPtr<IDispatch> Sink;
    // Attach takes over the slot's reference. It is given up after Unlock, because the last
    // Release may run the sink's own code.
    Sink.Attach(m_sink);
    m_sink = NULL;
    CMyConnectionPointCallback* Owner = m_owner;
    Unlock();
    Sink.Reset();
    if (Owner != NULL)
        Owner->SinkUnadvised();
    return S_OK;
}

HRESULT CMyConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (ppEnum != NULL)
        *ppEnum = NULL;
    return E_NOTIMPL;
}

bool CMyConnectionPoint::HasSink()
{
    Lock();
    bool Has = m_sink != NULL;
    Unlock();
    return Has;
}

HRESULT CMyConnectionPoint::Fire(DISPID dispid, VARIANT* args, UINT count)
{
    Lock();
    // The local reference keeps the sink alive through Invoke even if the sink calls Unadvise
    // while handling the event.
    LvComPtr<IDispatch> Sink(m_sink);
    Unlock();
    if (!Sink)
        return E_UNEXPECTED;
    DISPPARAMS Params = {args, NULL, count, 0};
    LvVariant Result;
    // Zeroed first, because a failing sink may fill none of the texts; SysFreeString accepts NULL.
    EXCEPINFO Exception = {};
    UINT ArgError = 0;
    HRESULT Hr = Sink->Invoke(dispid, IID_NULL, 1024, DISPATCH_METHOD, &Params, Result.Get(), &Exception, &ArgError);
    if (FAILED(Hr)) {
        SysFreeString(Exception.bstrSource);
        SysFreeString(Exception.bstrDescription);
        SysFreeString(Exception.bstrHelpFile);
    }
    return Hr;
}

CMyConnectionPointCollection::CMyConnectionPointCollection(CMyConnectionPointCallback* owner,
                                                           IConnectionPointContainer* container)
    : m_owner(owner), m_container(container), m_position(0)
{
}

CMyConnectionPointCollection::~CMyConnectionPointCollection()
{
    // A client may still hold a point: it must not reach the item any more.
    for (int I = 0; I < m_points.GetCapacity(); I++) {
        LvComPtr<CMyConnectionPoint> Point;
        if (m_points.GetAt(I, Point.Put()) == S_OK)
            Point->Disconnect();
    }
    m_owner = NULL;
    m_container = NULL;
    m_points.DeleteAll();
}

HRESULT CMyConnectionPointCollection::Find(REFIID riid, IConnectionPoint** ppCP)
{
    if (ppCP == NULL)
        return E_POINTER;
    *ppCP = NULL;
    if (m_owner == NULL || m_container == NULL)
        return E_UNEXPECTED;
    IID Events;
    m_owner->GetEventInterfaceId(&Events);
    if (riid != Events)
        return CONNECT_E_NOCONNECTION;
    LvComPtr<CMyConnectionPoint> Point;
    Point.Attach(new (std::nothrow) CMyConnectionPoint(m_owner, m_container));
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Point.Get());
    // If Add fails, Point drops the new object on return and the caller's pointer stays NULL.
    LV_RETURN_IF_FAILED(m_points.Add(Point.Get()));
    *ppCP = Point.Detach();
    return S_OK;
}

HRESULT CMyConnectionPointCollection::Next(ULONG count, IConnectionPoint** points, ULONG* fetched)
{
    if (points == NULL)
        return E_POINTER;
    for (ULONG I = 0; I < count; I++)
        points[I] = NULL;
    ULONG Given = 0;
    // Capacity counts slots, some of which may be empty and are passed over. Asked for 3 with
    // slots point, empty, point, the loop gives 2, leaves the cursor at 3 and answers S_FALSE.
    while (Given < count && m_position < m_points.GetCapacity()) {
        CMyConnectionPoint* Point = NULL;
        if (m_points.GetAt(m_position++, &Point) == S_OK)
            points[Given++] = Point;
    }
    if (fetched != NULL)
        *fetched = Given;
    return Given == count ? S_OK : S_FALSE;
}

HRESULT CMyConnectionPointCollection::Skip(ULONG count)
{
    // Empty slots move the cursor but do not count as skipped, which keeps Skip in step with Next.
    ULONG Skipped = 0;
    while (Skipped < count && m_position < m_points.GetCapacity()) {
        LvComPtr<CMyConnectionPoint> Point;
        if (m_points.GetAt(m_position++, Point.Put()) == S_OK)
            Skipped++;
    }
    return Skipped == count ? S_OK : S_FALSE;
}

bool CMyConnectionPointCollection::HasSinks()
{
    for (int I = 0; m_points.GetCount() > 0 && I < m_points.GetCapacity(); I++) {
        LvComPtr<CMyConnectionPoint> Point;
        if (m_points.GetAt(I, Point.Put()) != S_OK)
            continue;
        if (Point->HasSink())
            return true;
    }
    return false;
}

HRESULT CMyConnectionPointCollection::FireAll(DISPID dispid, VARIANT* args, UINT count)
{
    HRESULT First = S_OK;
    // Count and capacity are read again on each pass, as a sink may change the collection during
    // its event.
    for (int I = 0; m_points.GetCount() > 0 && I < m_points.GetCapacity(); I++) {
        LvComPtr<CMyConnectionPoint> Point;
        if (m_points.GetAt(I, Point.Put()) != S_OK)
            continue;
        // A failing sink does not stop the round: results S_OK, E_FAIL, E_ABORT reach all three
        // sinks and return E_FAIL.
        HRESULT Hr = Point->Fire(dispid, args, count);
        Point.Reset();
        // A point without a sink has nobody to tell.
        if (FAILED(Hr) && Hr != E_UNEXPECTED && SUCCEEDED(First))
            First = Hr;
    }
    return First;
}

}  // namespace ItemCat
