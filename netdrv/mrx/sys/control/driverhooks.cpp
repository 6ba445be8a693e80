/*
 * Joins the layers at start-up by storing function addresses in the hook records through which
 * lower layers call upward. PlvDriver_SetHooks first lets five modules fill in their own hooks,
 * then assigns the remaining pointers one by one. DriverEntry calls it before it hands over to the
 * frame, so the pointers are in place when the first request arrives. Two small adapters in the
 * unnamed namespace turn a list's own query into the yes-or-no answer that a hook asks for.
 */
#include "driverhooks.h"

#include "checkininfo.h"
#include "closehooks.h"
#include "defaultprops.h"
#include "deferredclose.h"
#include "dirpoll.h"
#include "dirwatch.h"
#include "editorcheckout.h"
#include "editsession.h"
#include "foldermaps.h"
#include "handlelessrename.h"
#include "handlenames.h"
#include "httpsession.h"
#include "journal.h"
#include "localstore.h"
#include "netquery.h"
#include "openhooks.h"
#include "openrules.h"
#include "plvdircache.h"
#include "plvk2u.h"
#include "processimage.h"
#include "readcache.h"
#include "tempread.h"
#include "proclist.h"
#include "querylisting.h"
#include "serveropshooks.h"
#include "sessionhooks.h"
#include "streamprefetch.h"
#include "tempnames.h"
#include "userconfig.h"
#include "userslist.h"
#include "workfile.h"
#include "workfilelist.h"
#include "usersessions.h"

namespace {

// The pollers ask about every listed session.
BOOLEAN AnyDirectoryQueryBusy(PlvDeviceState* State)
{
    return PlvUserSessionList_AnyBusy(State, NULL);
}

// Turns the number of renames listed for the folder into a yes or no; one pending rename is enough
// for TRUE.
BOOLEAN IsRenamePending(PlvDeviceState* State, ULONG MapHandle, PCUNICODE_STRING Parent)
{
    return PlvHandlelessRenameList_CountForFolder(State, MapHandle, Parent) != 0;
}

}  // namespace

void PlvDriver_SetHooks()
{
    // These modules write their own hooks. They run first, so if one of them ever set a field that
    // is also assigned below, the assignment below would win.
    Journal_SetHooks();
    UserConfig_SetHooks();
    DirCache_SetHooks();
    K2U_SetHooks();
    UsersList_SetHooks();
    // A pointer forgotten here does not break the build: it stays unset, and the lower layer then
    // behaves as if the module above held nothing.
    PlvDirWatchHooks.QueryChanges = PlvNetNRExQueryDirectoryChanges;
    PlvDirWatchHooks.QueryDirectory = PlvNetNRExQueryDirectory;
    PlvDirWatchHooks.AnyDirectoryQueryBusy = AnyDirectoryQueryBusy;
    PlvHandleNameHooks.IsRenamePending = IsRenamePending;
    PlvSessionHooks.UserSessionAdd = PlvUserSessionList_Add;
    PlvSessionHooks.UserSessionRemove = PlvUserSessionList_Remove;
    PlvSessionHooks.UserSessionFind = PlvUserSessionList_Find;
    PlvServerOpHooks.ImageNameIsAutoDeferApp = ImageName_IsAutoDeferApp;
    PlvProcessHooks.GetCurrentImageName = Process_GetCurrentImageName;
    PlvProcessHooks.UserHttpSessionOnProcessExit = PlvUserHttpSessionList_OnProcessExit;
    PlvProcessHooks.TempNameOnProcessExit = PlvTempNameList_OnProcessExit;
    PlvProcessHooks.EditSessionOnProcessExit = PlvEditSessionList_OnProcessExit;
    PlvProcessHooks.ReadCacheDropForProcess = PlvReadCache_DropForProcess;
    PlvProcessHooks.EditorCheckoutSetImageName = PlvEditorCheckoutList_SetImageName;
    PlvProcessHooks.EditorCheckoutOnProcessExit = PlvEditorCheckoutList_OnProcessExit;
    PlvProcessHooks.RemoveCheckinInfo = RemoveCheckinInfo;
    PlvProcessHooks.DeferredCloseStartForProcessExit = PlvDeferredClose_StartForProcessExit;
    PlvEditSessionHooks.StartCheckin = PlvDeferredFileCheckin_Start;
    PlvServerOpHooks.EditorCheckoutIsHeldByEditor = PlvEditorCheckoutList_IsHeldByEditor;
    PlvServerOpHooks.WorkFileOpenForUpload = PlvWorkFile_OpenForUpload;
    PlvServerOpHooks.WorkFileListSetFlags = PlvWorkFileList_SetFlags;
    PlvServerOpHooks.DefaultPropsFindEntry = PlvDefaultProps_FindEntry;
    // The open code has its own record, so this same function is stored again in PlvOpenHooks
    // below. Whoever replaces it must change both places.
    PlvServerOpHooks.ReadCacheReleaseForContext = PlvReadCache_ReleaseForContext;
    PlvSessionHooks.UserHttpSessionCookie = PlvUserHttpSessionList_CopyCookie;
    PlvSessionHooks.FolderMapPath = PlvFolderMapList_ShareHandle;
    PlvMapListHooks.QueryObject = PlvNetQueryObjectWithRelogin;
    PlvSessionHooks.UserHttpSessionTake = PlvUserHttpSessionList_Take;
    PlvSessionHooks.RescueLeftPending = PlvWorkFile_RescueLeftPending;
    PlvQueryListingHooks.ListLocalFolder = PlvLocalStore_ListFolder;
    PlvQueryListingHooks.QueryLocalFile = PlvLocalStore_QueryFile;
    PlvQueryListingHooks.QueryWorkFile = PlvWorkFile_QueryForCreate;
    PlvCloseHooks.ReadCacheAdjustForClose = PlvReadCache_AdjustForClose;
    // This one is also stored twice, here for closes and in PlvOpenHooks for opens, and the two
    // must stay the same function.
    PlvCloseHooks.ReadCacheReleaseOnOpenClose = PlvReadCache_ReleaseOnOpenClose;
    PlvOpenHooks.ReadCacheReleaseForContext = PlvReadCache_ReleaseForContext;
    PlvOpenHooks.ReadCacheReleaseOnOpenClose = PlvReadCache_ReleaseOnOpenClose;
    PlvOpenHooks.RangeMapFlushTempFile = PlvRangeMap_FlushTempFile;
    PlvOpenHooks.PrefetchFind = PlvFileReadSLSPrefetch_Find;
    PlvOpenHooks.PrefetchLoad = PlvFileReadSLSPrefetch_Load;
}
