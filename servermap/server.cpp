// The Server object's frame: construction and teardown, interface lookup,
// the connection-point container, the status-UI site and the capabilities.
#include "servermap/server.h"

#include "servermap/mapstore.h"
#include "servermap/schemafiles.h"
#include "servermap/weblogon.h"

#include "support/comerror.h"
#include "support/comreference.h"

#include <ctime>
#include <new>

namespace {

// Hands out the object's one connection point.
class CServerEnumPoints : public MyIUnknownImpl2<IEnumConnectionPoints, IID_IEnumConnectionPoints> {
public:
    // The enumerator takes its own reference on the point and gives it back in the destructor, so
    // m_point stays usable for as long as the enumerator lives.
    explicit CServerEnumPoints(IConnectionPoint* point) : m_point(point) { m_point->AddRef(); }
    ~CServerEnumPoints() override { m_point->Release(); }

    HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) override
    {
        if (ppCP == NULL)
            return E_POINTER;
        ULONG Fetched = 0;
        if (cConnections > 0 && !m_done) {
            *ppCP = m_point;
            m_point->AddRef();
            m_done = true;
            Fetched = 1;
        }
        if (pcFetched != NULL)
            *pcFetched = Fetched;
        // A fresh enumerator asked for 3 stores one point, reports 1 and answers S_FALSE; asked
        // for 0 it stores nothing and answers S_OK.
        return Fetched == cConnections ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG cConnections) override
    {
        if (cConnections == 0)
            return S_OK;
        bool Had = !m_done;
        m_done = true;
        // From the start, Skip(1) is S_OK, while Skip(2) runs past the single element and gives
        // S_FALSE; both leave the enumerator at its end.
        return Had && cConnections == 1 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_done = false;
        return S_OK;
    }
    HRESULT Clone(IEnumConnectionPoints** ppEnum) override
    {
        if (ppEnum == NULL)
            return E_POINTER;
        auto* Copy = new (std::nothrow) CServerEnumPoints(m_point);
        if (Copy == NULL)
            return E_OUTOFMEMORY;
        // The constructor starts at the beginning, so the position has to be carried over for the
        // clone to continue from the same place.
        Copy->m_done = m_done;
        *ppEnum = Copy;
        return S_OK;
    }

private:
    IConnectionPoint* m_point;    // referenced
    bool m_done = false;
};

}  // namespace

CServer::CServer() : m_events(this)
{
    // A new map starts with state 0x4001, disconnected and logged out. The data word becomes
    // 0x00FF: index 255 for none, with the flag bits above it clear.
    Map.Set<WORD>(MapStateLow, ServerStateDisconnected | ServerStateLoggedOut);
    Map.Set<WORD>(MapDataLow, (WORD)ServerNoMapIndex);
    Map.Set<DWORD>(MapHandle, (DWORD)(ULONGLONG)time(nullptr));
}

CServer::~CServer()
{
    // This test must come before Reset, which sets Options to 0 and would lose the request to
    // delete the cache files.
    if (Options & ServerOptDeleteSchemaCache)
        SchemaCache_DeleteServerFiles((LONG)Handle());
    Reset();
    Reference_Release(ClassSchemaEnumerator);
    Reference_Release(StatusUI);
    Reference_Release(KeptHandler);
    // Reset wipes Password but leaves LogonPassword alone, so it is wiped separately here.
    WipeBstr(&LogonPassword);
    if (NotificationEvent != NULL)
        CloseHandle(NotificationEvent);
}

BOOL CServer::FindInterface(REFIID riid, void** out)
{
    // Each base has its own place in the object, so the cast must name the interface asked for.
    // IPersist shares the IPersistStream pointer because the one derives from the other.
    if (riid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_ILvAcessStatusUISite)
        *out = static_cast<ILvAcessStatusUISite*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistStream)
        *out = static_cast<IPersistStream*>(this);
    else if (riid == IID_IServerMapMarker)
        *out = static_cast<IServer*>(this);
    else
        return ServerBase::FindInterface(riid, out);
    return TRUE;
}

void CServer::Reset()
{
    if (CustomProps != nullptr) {
        for (CPropCollection* Collection : *CustomProps)
            Collection->Release();
        delete CustomProps;
        CustomProps = nullptr;
    }
    Options = 0;
    WipeBstr(&Password);
    // Clearing a string only sets its length and can leave the characters in its buffer, so they
    // are zeroed first, while size() still gives their extent.
    ZeroSecret(SealedFrom.data(), SealedFrom.size() * sizeof(char16_t));
    SealedFrom.clear();
    SealedPassword.clear();
    SysFreeString(ProtocolScheme);
    ProtocolScheme = NULL;
    CustomPropValue.clear();
}

DWORD CServer::GetCapabilities()
{
    if (SyncsStore()) {
        DWORD Value = 0;
        // When the store cannot be read, the map keeps its earlier value and that is returned.
        if (SUCCEEDED(ServerMapStore->GetEntryValue(Handle(), EntryValueCapabilities, &Value)))
            Map.Set<DWORD>(MapCapabilities, Value);
    }
    return Map.Get<DWORD>(MapCapabilities);
}

void CServer::SetCapabilities(DWORD capabilities)
{
    // Both copies are written because GetCapabilities prefers the store's: a value set in the map
    // alone would be replaced at the next successful read.
    Map.Set<DWORD>(MapCapabilities, capabilities);
    if (SyncsStore())
        ServerMapStore->SetEntryValue(Handle(), EntryValueCapabilities, capabilities);
}

HRESULT CServer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (ppEnum == NULL)
        return E_POINTER;
    *ppEnum = new (std::nothrow) CServerEnumPoints(&m_events);
    return *ppEnum != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CServer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(ppCP));
    if (riid != DIID__IServerEvents)
        return CONNECT_E_NOCONNECTION;
    *ppCP = &m_events;
    // The point is a member of the server; the caller receives a counted reference and must
    // release it.
    m_events.AddRef();
    return S_OK;
}

HRESULT CServer::SetStatusUI(IUnknown* pStatusUI)
{
    Reference_Release(StatusUI);
    // An object without the status interface counts as none: the call still returns S_OK, and
    // GetStatusUI then answers E_NOINTERFACE.
    if (pStatusUI != NULL && FAILED(pStatusUI->QueryInterface(IID_ILvAcessStatusUI, (void**)&StatusUI)))
        StatusUI = NULL;
    return S_OK;
}

HRESULT CServer::GetStatusUI(IUnknown** ppStatusUI)
{
    if (ppStatusUI == NULL)
        return E_POINTER;
    *ppStatusUI = StatusUI;
    // The out pointer is already NULL here, so the caller never sees a stale value with the
    // failure.
    if (StatusUI == NULL)
        return E_NOINTERFACE;
    StatusUI->AddRef();
    return S_OK;
}
