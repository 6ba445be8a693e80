// A connection point for up to four sinks of one interface (IAdviseSink,
// or the dispinterface of an object's events) and its enumerator. Neither
// is thread-safe: they are used on the thread of their owner.
#pragma once

#include "support/comroot.h"

constexpr int MaxConnections = 4;

class CMyConnectionPoint : public IConnectionPoint {
public:
    // Reference count 1, counted in the module's object counter.
    explicit CMyConnectionPoint(REFIID sinkIid = IID_IAdviseSink);
    virtual ~CMyConnectionPoint();
    CMyConnectionPoint(const CMyConnectionPoint&) = delete;
    CMyConnectionPoint& operator=(const CMyConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return (ULONG)++m_refCount; }
    ULONG Release() override;
    // The sinks' interface.
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // The sink's IUnknown goes into the first free slot; its cookie is the
    // slot's number from 1. CONNECT_E_ADVISELIMIT when four are connected,
    // CONNECT_E_CANNOTCONNECT for a sink that does not answer the interface.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    // What the enumerator walks: the slots (sink NULL and cookie 0 when free).
    const CONNECTDATA* Connections() const { return m_connections; }
    int ConnectionCount() const { return m_count; }

private:
    LONG m_refCount;
    IID m_sinkIid;
    CONNECTDATA m_connections[MaxConnections];
    int m_count;
};

// Hands out the point's connections one at a time, in slot order, up to as
// many as the point had when the enumerator was made.
class CMyEnumConnections : public IEnumConnections {
public:
    explicit CMyEnumConnections(CMyConnectionPoint* point);
    virtual ~CMyEnumConnections();
    CMyEnumConnections(const CMyEnumConnections&) = delete;
    CMyEnumConnections& operator=(const CMyEnumConnections&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return (ULONG)++m_refCount; }
    ULONG Release() override;
    // One connection per call (cConnections must be 1), its sink with a
    // reference for the caller; S_FALSE at the end.
    HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cConnections) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumConnections** ppEnum) override { return E_NOTIMPL; }

private:
    // The next occupied slot, or NULL at the end.
    const CONNECTDATA* Current() const;

    LONG m_refCount;
    CMyConnectionPoint* m_point;    // referenced
    int m_countAtStart;
    const CONNECTDATA* m_connections;    // the point's slots, not copied
    int m_index;                         // connections handed out
};
