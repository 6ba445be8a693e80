// The proxy choice of a map: UseProxy 0 and 1 set the map's use-proxy bit;
// the value 2, which decides the proxy from the preferences, the proxy maps
// or auto-discovery, answers E_NOTIMPL until it is built.
#include "server.h"

HRESULT CServer::put_UseProxy(LONG newVal)
{
    if (newVal == 2)
        return E_NOTIMPL;
    SetDataWord((newVal & 1) != 0 ? (WORD)(DataWord() | ServerDataUseProxy) : (WORD)(DataWord() & ~ServerDataUseProxy));
    return S_OK;
}
