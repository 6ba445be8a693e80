// A session's status interface, advised on its handler while attached.
#include "servermap/sessionstatus.h"

#include "servermap/gateway.h"
#include "servermap/logonstatus.h"
#include "servermap/ostrasink.h"
#include "servermap/server.h"

#include "support/comptr.h"

#include <new>

SessionStatusLink::SessionStatusLink(CServer& server)
{
    LONG Owner = 0;
    server.get_OwnerHwnd(&Owner);
    m_status = new (std::nothrow) CCallbackStatusUI(&server, Owner);
}

SessionStatusLink::~SessionStatusLink()
{
    // The sink was made over m_status, so it is unadvised before that reference is given up.
    Detach();
    if (m_status != nullptr)
        m_status->Release();
}

bool SessionStatusLink::Attach(CGateway& session)
{
    // An earlier sink is dropped first, so at most one is advised at a time; a false return leaves
    // m_sink NULL.
    Detach();
    LvComPtr<IUnknown> Point;
    if (m_status == nullptr || session.handler == NULL || FAILED(session.GetConnectionPoint(Point.Put())) ||
        Point.Get() == NULL)
        return false;
    m_sink = new (std::nothrow) COstraSink(m_status);
    if (m_sink == nullptr)
        return false;
    if (!m_sink->Advise(Point.Get())) {
        m_sink->Release();
        m_sink = nullptr;
        return false;
    }
    return true;
}

void SessionStatusLink::Detach()
{
    if (m_sink == nullptr)
        return;
    // Unadvise comes before Release, while the sink is surely alive. Clearing m_sink makes a
    // second call, such as the destructor's, do nothing.
    m_sink->Unadvise();
    m_sink->Release();
    m_sink = nullptr;
}
