// The server's check-in service manager: a new one for every caller, bound
// to this map.
#include "servermap/checkinservicemanager.h"
#include "servermap/server.h"

#include <new>

HRESULT CServer::get_CheckinServiceManager(IDispatch** pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    LvComPtr<CCheckinServiceManager> Manager;
    Manager.Attach(new (std::nothrow) CCheckinServiceManager);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Manager.Get());
    Manager->OwnerServer = LvComPtr<IServer>(static_cast<IServer*>(this));
    return Manager->QueryInterface(IID_IDispatch, (void**)pVal);
}
