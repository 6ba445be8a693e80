#include "driverhooks.h"

#include "httpsession.h"
#include "journal.h"
#include "plvdircache.h"
#include "plvk2u.h"
#include "proclist.h"
#include "sessionhooks.h"
#include "userconfig.h"

void PlvDriver_SetHooks()
{
    Journal_SetHooks();
    UserConfig_SetHooks();
    DirCache_SetHooks();
    K2U_SetHooks();
    PlvProcessHooks.UserHttpSessionOnProcessExit = PlvUserHttpSessionList_OnProcessExit;
    PlvSessionHooks.UserHttpSessionCookie = PlvUserHttpSessionList_CopyCookie;
}
