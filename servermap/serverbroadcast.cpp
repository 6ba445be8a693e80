// BroadcastEvent: a map's logon, logoff or change announced to the shell,
// to the outside change notifier and in the registry as the latest map.
#include "servermap/server.h"

#include "servermap/shellrefresh.h"

#include "support/comerror.h"
#include "support/regkey.h"

HRESULT CServer::BroadcastEvent(LONG lEvent, LONG* pRes)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pRes));
    if (Options & ServerOptServerItem) {
        *pRes = 1;
        return 1;
    }
    LONG Status = 0;
    HRESULT Hr = RefreshMapShellItems(Map, (DWORD)lEvent, &Status);
    if (SUCCEEDED(Hr))
        Hr = NotifyMapChange(Map, (DWORD)lEvent, (HWND)(UINT_PTR)OwnerHwnd, &Status);
    LVClientRegistryKey Servers(u"LvKvt\\Servers");
    if (Servers.Create() == ERROR_SUCCESS)
        Servers.SetDword(u"LatestMap", Handle());
    *pRes = Status;
    return Hr;
}
