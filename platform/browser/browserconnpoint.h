// The browser's connection points: any number of sinks of one event
// interface, called in the order they were advised.
#pragma once

#include "dom.h"

class CBrowserPoint final : public Com_Object<CBrowserPoint, IConnectionPoint, IID_IConnectionPoint>,
                            private Browser_Counted {
public:
    CBrowserPoint(REFIID Diid, IConnectionPointContainer* Container) : m_diid(Diid), m_container(Container) {}
    ~CBrowserPoint();
    // The container is going: the point no longer names it.
    void Orphan() { m_container = NULL; }

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // CONNECT_E_CANNOTCONNECT for a sink that answers neither the event
    // interface nor IDispatch.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    // The sinks connected now, each with a reference.
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

private:
    IID m_diid;
    IConnectionPointContainer* m_container;
    std::vector<CONNECTDATA> m_sinks;
    DWORD m_nextCookie = 1;
};
