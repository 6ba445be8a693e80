// The client's namespace settings copied where the low-integrity
// components read them.
#include "console/kvtsettings.h"

#include "console/kvtserverlist.h"
#include "support/productkeys.h"

namespace {

const WCHAR ClientKeyPath[] = u"Software\\Pelam\\Lumavault Client";

}

void WriteKvtSettings(ProtoFrame* Frame)
{
    const WCHAR* Sid = Frame->GetUserSidString();
    // Without the user's SID there is no copy to write.
    if (Sid == NULL || *Sid == 0)
        return;
    RegistryKeyHolder RootFolder(HKEY_CURRENT_USER, ClientKeyPath, u"LVKVT\\RootFolder");
    DWORD LogonMode = 0;
    if (RootFolder.QueryValue(u"LogonMode", &LogonMode) == ERROR_SUCCESS) {
        LowIntegrityClientKey(Sid, u"LVKVT\\RootFolder").WriteDword(u"LogonMode", LogonMode);
        LowIntegrityPreferencesKey(Sid, u"Network").WriteDword(u"LogonMode", LogonMode);
    }
    RegistryKeyHolder Servers(HKEY_CURRENT_USER, ClientKeyPath, u"LVKVT\\Servers");
    LowIntegrityClientKey LowServers(Sid, u"LVKVT\\Servers");
    WriteKvtServerList(Servers, LowServers);
}
