#include "logonmode.h"

#include "support/regkey.h"

DWORD GetLogonMode()
{
    return RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network")
        .QueryDword(u"LogonMode", 0);
}
