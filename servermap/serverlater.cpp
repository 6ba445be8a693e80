// The members that the user-information refresh and the check-in service
// bring. They answer E_NOTIMPL
// with empty outputs: none of them reports a success it did not have.
#include "servermap/server.h"

namespace {

HRESULT NotYet(LONG* out)
{
    if (out != NULL)
        *out = 0;
    return E_NOTIMPL;
}

template <typename T> HRESULT NotYet(T** out)
{
    if (out != NULL)
        *out = NULL;
    return E_NOTIMPL;
}

}  // namespace

HRESULT CServer::get_CheckinServiceManager(IDispatch** pVal) { return NotYet(pVal); }
HRESULT CServer::UpdateUserInfo(LONG, LONG* Result) { return NotYet(Result); }
