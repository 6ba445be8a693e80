/*
 * Holds a server reference and an options value, and passes both to the map-server wizard when
 * run. Init must have bound a server first; options may be set before or after it, since Run reads
 * them when called.
 */
#include "servermap/wizard.h"

#include "servermap/mapwizard.h"

#include "support/comerror.h"

namespace {
constexpr LONG WizardFailed = -201;
// Every class of the common controls the pages use.
constexpr DWORD CommonControlClasses = 0xFF;
}

HRESULT CWizard::get_Options(LONG* pVal)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pVal);
    *pVal = Options;
    return S_OK;
}

HRESULT CWizard::put_Options(LONG newVal)
{
    Options = newVal;
    return S_OK;
}

HRESULT CWizard::Init(IDispatch* pServer)
{
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, pServer);
    LvComPtr<IServer> Bound;
    LV_RETURN_IF_FAILED(pServer->QueryInterface(IID_IServer, Bound.PutVoid()));
    Server = Bound;
    INITCOMMONCONTROLSEX Controls = {sizeof Controls, CommonControlClasses};
    InitCommonControlsEx(&Controls);
    return S_OK;
}

HRESULT CWizard::Run(LONG* pRes)
{
    // An unbound wizard is reported through *pRes, while the call itself still returns S_OK.
    LV_RETURN_HR_IF_NULL(E_POINTER, pRes);
    *pRes = Server ? RunMapServerWizard(Server.Get(), Options) : WizardFailed;
    return S_OK;
}
