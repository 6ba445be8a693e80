/*
 * Fills the per-process state that the rest of the shell extension reads: option flags, host
 * program and work-in-progress folder. PlvShextInit does this on its first call and returns at
 * once on later ones. The module's instance must be in PlvShextModule before that call, because
 * the support library is started with it.
 */
#include "shellext/shextmodule.h"

#include "shellext/offlinelist.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"

#include <cstring>

PlvShextModuleState PlvShextModule;

const WCHAR PlvShextOptionsKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options";

namespace {

const WCHAR LocationKey[] = u"Software\\Pelam\\Lumavault Client\\Location";

void ReadInstallerRegistrationOptions()
{
    HKEY Options;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PlvShextOptionsKey, 0, KEY_READ, &Options) != ERROR_SUCCESS)
        return;
    DWORD Libraries, Permissions;
    PlvShext_ReadDword(Options, u"LibrariesIntegration", &Libraries);
    PlvShext_ReadDword(Options, u"PermissionsTab", &Permissions);
    // Only the lowest bit of each option counts: LibrariesIntegration 1 with PermissionsTab 2
    // gives 0x10.
    LONG Bits = ((Libraries & 1) ? PlvShextLibrariesIntegration : 0) | ((Permissions & 1) ? PlvShextPermissionsTab : 0);
    RegCloseKey(Options);
    InterlockedOr(&PlvShextModule.flags, Bits);
}

void ReadWipFolder()
{
    RegistryKey Location(HKEY_CURRENT_USER, LocationKey);
    WCHAR Folder[PlvShextWipChars + 1];
    if (Location.QueryString(u"WIP", PlvShextWipChars + 1, Folder) != ERROR_SUCCESS)
        return;
    memcpy(PlvShextModule.wipFolder, Folder, sizeof(Folder));
    PlvShextModule.wipFolderLength = (WORD)wcslen(PlvShextModule.wipFolder);
}

}

BOOL PlvShext_ReadDword(HKEY key, const WCHAR* name, DWORD* value)
{
    DWORD Type = 0, Size = sizeof(*value);
    // The type is tested after the read because a short value of another type also reads
    // successfully.
    if (key == NULL || RegQueryValueExW(key, name, NULL, &Type, (LPBYTE)value, &Size) != ERROR_SUCCESS ||
        Type != REG_DWORD) {
        *value = 0;
        return FALSE;
    }
    return TRUE;
}

LONG PlvShext_HostFlags(const WCHAR* imagePath)
{
    const WCHAR* Name = wcsrchr(imagePath, u'\\');
    Name = Name != NULL ? Name + 1 : imagePath;
    if (_wcsicmp(Name, u"explorer.exe") == 0)
        return PlvShextHostExplorer;
    if (_wcsicmp(Name, u"iexplore.exe") == 0)
        return PlvShextHostIExplore;
    return 0;
}

void PlvShextInit()
{
    // InterlockedOr returns the flags as they were before, so just one caller finds the bit clear
    // and goes on.
    if (InterlockedOr(&PlvShextModule.flags, PlvShextInitialised) & PlvShextInitialised)
        return;
    LvsupModuleCore.InitLib(PlvShextModule.instance, "PLV", "SHELLEXT", __DATE__);
    // The texts come from the user's language satellite, else from the module.
    LvsupModuleCore.LoadSatellite();
    ReadInstallerRegistrationOptions();
    ReadWipFolder();
    WCHAR Image[MAX_PATH];
    DWORD Length = GetModuleFileNameW(NULL, Image, MAX_PATH);
    // A length of MAX_PATH means the path was cut, so its file name cannot be matched and no host
    // bit is set.
    if (Length > 0 && Length < MAX_PATH)
        InterlockedOr(&PlvShextModule.flags, PlvShext_HostFlags(Image));
    if (PlvShextModule.flags & PlvShextHostExplorer)
        PlvOfflineFileList::RescanGlobal();
}
