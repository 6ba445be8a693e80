// The driver's reset between tests, registered with the platform's resets at
// load (every test fixture runs them in SetUp and TearDown), so that no
// module's global state outlives the test that set it. Fixtures set only what
// their tests need on top.
#include "certcache.h"
#include "closehooks.h"
#include "config.h"
#include "desktopini.h"
#include "devstate.h"
#include "dircache.h"
#include "dirwatch.h"
#include "editsession.h"
#include "foldermaps.h"
#include "handlelessrename.h"
#include "handlenames.h"
#include "journal.h"
#include "k2u.h"
#include "mrxentry.h"
#include "officeext.h"
#include "openhooks.h"
#include "proclist.h"
#include "querylisting.h"
#include "propparse.h"
#include "serveropshooks.h"
#include "sessionhooks.h"
#include "settings.h"
#include "trace.h"

#include "nt/nttest.h"

#include <memory>

namespace {

void ResetDriver()
{
    // Top to bottom, so no module is left pointing into one already reset.
    Tls_Shutdown();
    // Pollers first: they run on the hooks below.
    PlvDirectoryChangeQuery_StopRunning();
    PlvHandlelessRenameList_StopRunning();
    PlvDirWatchHooks = {};
    PlvMRxUpperHooks = {};
    PlvRedirectorState = PLVMRX_STARTABLE;
    PlvRxDeviceObject = NULL;
    PlvK2U = {};
    PlvK2U_PromptSwitch = FALSE;
    PlvHandleNameHooks = {};
    PlvMapListHooks = {};
    PlvUsersListHooks = {};
    PlvServerOpHooks = {};
    PlvDirectoryCacheHooks = {};
    PlvSessionHooks = {};
    PlvProcessHooks = {};
    PlvEditSessionHooks = {};
    PlvOpenHooks = {};
    PlvQueryListingHooks = {};
    PlvCloseHooks = {};
    for (LONG volatile& Count : PlvJournalEntryCounts)
        Count = 0;
    // The lists SETPARAM retired are kept apart from any device state; the
    // unload routine frees them, here with a device state of its own.
    auto Unloaded = std::make_unique<PlvDeviceState>();
    PlvDeviceState_Init(Unloaded.get());
    Config_FreeAppLists(Unloaded.get());
    for (PlvDesktopIniFile& Template : PlvDesktopIniFiles)
        Config_FreeDesktopIni(&Template);
    PlvOfficeExtTable_Reset();
    PlvTraceHooks = {};
    PlvLogFileName[0] = 0;
    PlvDevice = NULL;
    Settings_ResetDefaults();
}

[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetDriver), true);

}
