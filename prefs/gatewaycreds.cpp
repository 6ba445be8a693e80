// The gateway credentials of the Network page (gatewaycreds.h).
#include "prefs/gatewaycreds.h"

#include "lvservermap.h"
#include "cred/cred.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/gatewaytarget.h"

namespace {
constexpr LONG ParamWebAuthMethod = 0;
constexpr LONG SingleSignOn = 6;
constexpr SHORT DriveMapFolderType = 1;
}

HRESULT ResetGatewayCredentials()
{
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)Store.Put())))
        return E_UNEXPECTED;
    LONG Result = -1;
    HRESULT Loaded = Store->Load(&Result);
    if (FAILED(Loaded) || Result != 0)
        return FAILED(Loaded) ? Loaded : S_FALSE;
    LONG More = 0;
    HRESULT Walk = Store->Reset(&More);
    while (More == 0) {
        LvComPtr<IServer> Server;
        if (FAILED(Store->Next(&More, Server.Put())) || !Server)
            break;
        SHORT Type = 0;
        LONG Method = 0;
        Server->get_FolderType(&Type);
        if (Type != DriveMapFolderType || FAILED(Server->get_ConnectionParam(ParamWebAuthMethod, &Method)) ||
            Method != SingleSignOn)
            continue;
        LvBstr Address;
        Server->get_LumavaultAddress(Address.Put());
        WCHAR Target[GatewayTargetChars];
        if (BuildGatewayCredTargetW(Address.Get(), SingleSignOn, Target) > 0)
            CredDeleteW(Target, CRED_TYPE_GENERIC, 0);
    }
    return Walk;
}
