// The gateway credentials of the Network page (gatewaycreds.h).
#include "prefs/gatewaycreds.h"

#include "prefs/servermaps.h"

#include "cred/cred.h"
#include "support/bstring.h"
#include "support/gatewaytarget.h"

namespace {
// Loads the server store, picks its maps by folder type and authentication method, and derives
// from each remaining address the name of the generic credential to delete.
constexpr LONG ParamWebAuthMethod = 0;
constexpr LONG SingleSignOn = 6;
constexpr SHORT DriveMapFolderType = 1;
}

HRESULT ResetGatewayCredentials()
{
    LONG Loaded = -1;
    LvComPtr<IStore> Store = LoadServerStore(Loaded);
    if (!Store)
        return E_UNEXPECTED;
    // S_FALSE is a success code, so a FAILED test does not report this case.
    if (Loaded != 0)
        return S_FALSE;
    return ForEachServerMap(Store.Get(), [](IServer* Server) {
        SHORT Type = 0;
        LONG Method = 0;
        Server->get_FolderType(&Type);
        // Type starts at 0, so a map that delivers no folder type is passed over.
        if (Type != DriveMapFolderType || FAILED(Server->get_ConnectionParam(ParamWebAuthMethod, &Method)) ||
            Method != SingleSignOn)
            return true;
        LvBstr Address;
        Server->get_LumavaultAddress(Address.Put());
        WCHAR Target[GatewayTargetChars];
        if (BuildGatewayCredTargetW(Address.Get(), SingleSignOn, Target) > 0)
            CredDeleteW(Target, CRED_TYPE_GENERIC, 0);
        return true;
    });
}
