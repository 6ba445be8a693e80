// The Server object's connection point for _IServerEvents: a growable array
// of sinks in which a sink keeps its position until it unadvises. The point
// lives inside its container and counts its references there.
#pragma once

#include "lvservermap.h"

#include "support/critsec.h"

#include <vector>

class CServerEventPoint : public IConnectionPoint {
public:
    explicit CServerEventPoint(IConnectionPointContainer* container) : m_container(container) {}
    virtual ~CServerEventPoint();
    CServerEventPoint(const CServerEventPoint&) = delete;
    CServerEventPoint& operator=(const CServerEventPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return m_container->AddRef(); }
    ULONG Release() override { return m_container->Release(); }
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // The sink's IDispatch goes into the first free position; its cookie
    // is the position from 1. CONNECT_E_CANNOTCONNECT for a sink that
    // answers neither _IServerEvents nor IDispatch.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    // Invokes dispid on every sink connected at a position below the count
    // taken at the start; each sink is called outside the lock, so it may
    // advise or unadvise from its handler. args in dispatch order (last
    // argument first).
    void Fire(DISPID dispid, VARIANT* args, UINT count);

private:
    IConnectionPointContainer* m_container;
    LvCriticalSection m_lock;
    std::vector<IUnknown*> m_sinks;    // referenced; NULL where free
};
