// The Wizard class: the map-server wizard as a COM object, which the
// console's mapping command and the shell extension create by ProgID, bind
// to a Server object and run.
#pragma once

#include "lvservermap.h"

#include "support/comptr.h"
#include "support/dispatchroot.h"

typedef MyIDispatchImpl<IWizard, IID_IWizard, LIBID_LVServerMap> WizardBase;

class CWizard : public WizardBase {
public:
    // Options 1: existing accounts only.
    static constexpr LONG DefaultOptions = 1;

    HRESULT get_Options(LONG* pVal) override;
    HRESULT put_Options(LONG newVal) override;
    // Keeps a reference on the server until the object goes; E_NOINTERFACE
    // for an object that is no IServer (the one bound before stays).
    HRESULT Init(IDispatch* pServer) override;
    // Without Init: -201.
    HRESULT Run(LONG* pRes) override;

    LvComPtr<IServer> Server;
    LONG Options = DefaultOptions;
};
