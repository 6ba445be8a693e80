// The proxy choice of a map: UseProxy 0 and 1 set the map's use-proxy bit;
// 2 lets the map's Proxy marker decide (proxymaps.h) and keeps the map's
// store entry in step with the choice.
#include "servermap/server.h"

#include "servermap/mapstore.h"
#include "servermap/proxymaps.h"

HRESULT CServer::put_UseProxy(LONG newVal)
{
    DWORD Result = (DWORD)newVal;
    if (newVal == 2) {
        WString Proxy(Map.Text(SlotProxy).GetText());
        Result = 0;
        if (ProxyChoice_Decide(Map.Text(SlotBaseURL).GetText(), Proxy, &Result) &&
            Map.Text(SlotProxy).SetText(Proxy.GetText()) && SyncsStore() &&
            SUCCEEDED(ServerMapStore->SetEntryFlag(Handle(), EntryFlagUseProxy, Result & 1)))
            ServerMapStore->SetEntryString(Handle(), EntryStringProxy, Map.Text(SlotProxy));
    }
    SetDataWord((Result & 1) != 0 ? (WORD)(DataWord() | ServerDataUseProxy) : (WORD)(DataWord() & ~ServerDataUseProxy));
    return S_OK;
}
