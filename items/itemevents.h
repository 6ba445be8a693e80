// The item object's event connection points: the callback the item gives
// its points, the collection each item holds, and the point itself, which
// serves one sink of DItemObjEvents. Every client that asks the item for a
// point gets a new one, so that two clients never share a sink slot. The
// names live in a namespace of their own because the support library's
// connection point (several IAdviseSink slots) has the same class name.
#pragma once

#include "support/comroot.h"
#include "support/objcollection.h"

namespace ItemCat {

// What a point asks of the object it serves.
class CMyConnectionPointCallback {
public:
    // The IID of the sinks' interface into the caller's 16 bytes.
    virtual void GetEventInterfaceId(IID* iid) = 0;
    virtual void SinkAdvised() = 0;
    virtual void SinkUnadvised() = 0;

protected:
    ~CMyConnectionPointCallback() = default;
};

class CMyConnectionPoint : public MyIUnknownImpl2<IConnectionPoint, IID_IConnectionPoint> {
public:
    // The container is not counted: it owns the point.
    CMyConnectionPoint(CMyConnectionPointCallback* owner, IConnectionPointContainer* container);
    ~CMyConnectionPoint() override;

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // One sink: CONNECT_E_ADVISELIMIT while one is connected; the cookie
    // names this point.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    // Calls the sink's Invoke with the arguments in DISPPARAMS order (last
    // argument first): E_UNEXPECTED without a sink; the exception texts of
    // a failed call are freed.
    HRESULT Fire(DISPID dispid, VARIANT* args, UINT count);
    bool HasSink();
    // The owner and container are gone: the point answers E_UNEXPECTED.
    void Disconnect();

private:
    DWORD Cookie() const { return (DWORD)(ULONG_PTR)this; }

    CMyConnectionPointCallback* m_owner;
    IConnectionPointContainer* m_container;
    IDispatch* m_sink;    // referenced
};

// The points handed out by an item and the cursor of the item's
// IEnumConnectionPoints.
class CMyConnectionPointCollection {
public:
    CMyConnectionPointCollection(CMyConnectionPointCallback* owner, IConnectionPointContainer* container);
    ~CMyConnectionPointCollection();
    CMyConnectionPointCollection(const CMyConnectionPointCollection&) = delete;
    CMyConnectionPointCollection& operator=(const CMyConnectionPointCollection&) = delete;

    // A new point for the events' IID on every call, held by the collection.
    HRESULT Find(REFIID riid, IConnectionPoint** ppCP);
    // The next points from the cursor, each with a reference, from index 0
    // of the caller's array; S_FALSE when fewer than asked were left.
    HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched);
    HRESULT Skip(ULONG count);
    void Reset() { m_position = 0; }
    bool HasSinks();
    // Fires one event on every point that has a sink; the first failure.
    HRESULT FireAll(DISPID dispid, VARIANT* args, UINT count);

private:
    CObjCollection<CMyConnectionPoint> m_points;
    CMyConnectionPointCallback* m_owner;
    IConnectionPointContainer* m_container;
    int m_position;    // slot index of the cursor
};

}  // namespace ItemCat
