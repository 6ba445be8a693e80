// The members that logon, events, user information, password rules, URLs,
// requests, class schemas and created objects bring. They answer E_NOTIMPL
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

HRESULT NotYet(VARIANT* out)
{
    if (out != NULL)
        VariantInit(out);
    return E_NOTIMPL;
}

}  // namespace

HRESULT CServer::get_CheckinServiceManager(IDispatch** pVal) { return NotYet(pVal); }
HRESULT CServer::UpdateUserInfo(LONG, LONG* Result) { return NotYet(Result); }
HRESULT CServer::RetrievePasswordPolicy(VARIANT*, VARIANT* Policy) { return NotYet(Policy); }
HRESULT CServer::ChangePassword(BSTR, VARIANT*, LONG* Result) { return NotYet(Result); }
