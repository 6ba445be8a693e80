// The member that the check-in service brings. It answers E_NOTIMPL with an
// empty output: it reports no success it did not have.
#include "servermap/server.h"

HRESULT CServer::get_CheckinServiceManager(IDispatch** pVal)
{
    if (pVal != NULL)
        *pVal = NULL;
    return E_NOTIMPL;
}
