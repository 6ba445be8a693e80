#include "driverhooks.h"

#include "journal.h"
#include "openrules.h"
#include "plvk2u.h"
#include "plvdircache.h"
#include "processimage.h"
#include "proclist.h"
#include "serveropshooks.h"
#include "userconfig.h"
#include "userslist.h"

void PlvDriver_SetHooks()
{
    Journal_SetHooks();
    UserConfig_SetHooks();
    DirCache_SetHooks();
    K2U_SetHooks();
    UsersList_SetHooks();
    PlvServerOpHooks.ImageNameIsAutoDeferApp = ImageName_IsAutoDeferApp;
    PlvProcessHooks.GetCurrentImageName = Process_GetCurrentImageName;
}
