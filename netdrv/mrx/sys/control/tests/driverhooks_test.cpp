#include "driverhooks.h"
#include "readcache.h"
#include "tempread.h"

#include "checkininfo.h"
#include "deferredclose.h"
#include "closehooks.h"
#include "dirwatch.h"
#include "editorcheckout.h"
#include "foldermaps.h"
#include "handlelessrename.h"
#include "handlenames.h"
#include "netquery.h"
#include "openhooks.h"
#include "plvk2u.h"
#include "proclist.h"
#include "propparse.h"
#include "serveropshooks.h"
#include "sessionhooks.h"
#include "settings.h"
#include "sessionhooks.h"
#include "sysuser.h"
#include "tempnames.h"
#include "usersessions.h"

#include "dircachetest.h"
#include "teststrings.h"

#include <algorithm>
#include <vector>

namespace {

class DriverHooksTest : public DirCacheTest {};

}  // namespace

// Unregistering a user reaches the directory cache only through the hook
// that driver entry sets: before it the user's folders stay, after it they
// go, and another user's folder of the same name stays.
TEST_F(DriverHooksTest, UnregisteringAUserDropsItsCachedFolders)
{
    TestShare Alice("ALICE", u"srv"), Bob("BOB", u"srv");
    ASSERT_EQ(Store(Alice, u"Collection-1", {Doc(u"Document-10", u"Collection-1", u"alice.doc")}), STATUS_SUCCESS);
    ASSERT_EQ(Store(Bob, u"Collection-1", {Doc(u"Document-20", u"Collection-1", u"bob.doc")}), STATUS_SUCCESS);
    PlvRegUserRequest Request = {PLV_REGUSER_UNREGISTER, TestKey("ALICE")};

    SysUser_Register(S(), &Request);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"alice.doc"), STATUS_SUCCESS);

    PlvDriver_SetHooks();
    SysUser_Register(S(), &Request);
    EXPECT_EQ(FindChild(Alice, u"Collection-1", u"alice.doc"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(FindChild(Bob, u"Collection-1", u"bob.doc"), STATUS_SUCCESS);
}

namespace {

// Every slot of a hook record that holds only routine pointers.
template <typename Record>
std::vector<size_t> EmptySlots(const Record& Hooks)
{
    static_assert(sizeof(Record) % sizeof(void (*)()) == 0);
    std::vector<size_t> Empty;
    for (size_t Slot = 0; Slot < sizeof(Record) / sizeof(void (*)()); Slot++) {
        void (*Routine)();
        memcpy(&Routine, reinterpret_cast<const char*>(&Hooks) + Slot * sizeof Routine, sizeof Routine);
        if (Routine == nullptr)
            Empty.push_back(Slot);
    }
    return Empty;
}

}  // namespace

// The upward calls of the server operations and the item parser's users
// list, and the pollers' and handle names' calls into the session list and
// the rename queue: driver entry fills every slot.
TEST_F(DriverHooksTest, DriverEntryFillsTheServerOperationsHooks)
{
    constexpr size_t Slot = sizeof(void (*)());
    EXPECT_EQ(EmptySlots(PlvServerOpHooks).size(), sizeof(PlvServerOpHooks) / Slot);
    PlvDriver_SetHooks();
    EXPECT_EQ(EmptySlots(PlvServerOpHooks), std::vector<size_t>());
    EXPECT_EQ(PlvServerOpHooks.ReadCacheReleaseForContext, &PlvReadCache_ReleaseForContext);
    // The process notification's calls into the check-in records and the
    // editor check-outs.
    EXPECT_EQ(PlvProcessHooks.RemoveCheckinInfo, &RemoveCheckinInfo);
    EXPECT_EQ(PlvProcessHooks.EditorCheckoutOnProcessExit, &PlvEditorCheckoutList_OnProcessExit);
    EXPECT_EQ(PlvProcessHooks.EditorCheckoutSetImageName, &PlvEditorCheckoutList_SetImageName);
    // The deferred close takes an ended editor's records; CHECKINWORK starts
    // the deferred check-in.
    EXPECT_EQ(PlvProcessHooks.DeferredCloseStartForProcessExit, &PlvDeferredClose_StartForProcessExit);
    EXPECT_EQ(PlvEditSessionHooks.StartCheckin, &PlvDeferredFileCheckin_Start);
    // Close's calls into the read caches.
    EXPECT_EQ(PlvCloseHooks.ReadCacheAdjustForClose, &PlvReadCache_AdjustForClose);
    EXPECT_EQ(PlvCloseHooks.ReadCacheReleaseOnOpenClose, &PlvReadCache_ReleaseOnOpenClose);
    // The open path's calls into the data layer.
    EXPECT_EQ(EmptySlots(PlvOpenHooks), std::vector<size_t>());
    EXPECT_EQ(EmptySlots(PlvUsersListHooks), std::vector<size_t>());
    EXPECT_EQ(EmptySlots(PlvDirWatchHooks), std::vector<size_t>());
    EXPECT_EQ(EmptySlots(PlvHandleNameHooks), std::vector<size_t>());
    // The user HTTP sessions and the single-sign-on login of user mode.
    for (size_t Filled : {offsetof(PlvSessionServices, UserSessionAdd) / Slot,
                          offsetof(PlvSessionServices, UserSessionRemove) / Slot,
                          offsetof(PlvSessionServices, UserSessionFind) / Slot,
                          offsetof(PlvSessionServices, UserHttpSessionCookie) / Slot,
                          offsetof(PlvSessionServices, UserHttpSessionTake) / Slot,
                          offsetof(PlvSessionServices, SmAuth) / Slot}) {
        std::vector<size_t> Empty = EmptySlots(PlvSessionHooks);
        EXPECT_EQ(std::count(Empty.begin(), Empty.end(), Filled), 0) << Filled;
    }
}

// After driver entry an activity event of a request reaches the activity
// history with its map, kind, values, path and, without a name, the
// request's file name.
TEST_F(DriverHooksTest, ActivityEventOfARequestReachesTheHistory)
{
    TestShare Alice("ALICE", u"srv", u"Home", 9);
    Alice.SetPath(u"\\Reports\\q1.doc");
    UNICODE_STRING Folder = TestView(u"\\Reports");
    PlvDevice = S();
    PlvAdminOptions = PLV_ADMIN_ACTIVITY_HISTORY;
    PlvDriver_SetHooks();
    ServerOpHooks_PostForPath(&Alice.Rx, &Folder, NULL, 10, 6);

    std::vector<UCHAR> Out(4096);
    ULONG Information = 0;
    ASSERT_EQ(History_Drain(S(), Out.data(), (ULONG)Out.size(), &Information), STATUS_SUCCESS);
    PlvHistoryRecord R;
    memcpy(&R, Out.data(), sizeof R);
    EXPECT_EQ(R.MapHandle, 9u);
    EXPECT_EQ(R.Kind, PLV_K2U_EVENT_ACTIVITY);
    EXPECT_EQ(R.Value1, 10u);
    EXPECT_EQ(R.Value2, 6u);
    auto Text = [&](const PlvTextRef& T) {
        return std::u16string((const char16_t*)(Out.data() + PLV_HISTORY_RECORD_HEAD) + T.Offset, T.Length / 2);
    };
    EXPECT_EQ(Text(R.Path), u"\\Reports");
    EXPECT_EQ(Text(R.Name), u"q1.doc");
    History_Clear(S());
}

// The map-session connect roots a share at the folder map of that name,
// which it finds only through the hook that driver entry sets; a merge
// queries the server through its own hook.
TEST_F(DriverHooksTest, ShareNamesReachTheFolderMapsAfterDriverEntry)
{
    TestShare Alice("ALICE", u"srv", u"Home", 5);
    std::vector<UCHAR> Bytes(PLV_MAP_FIXED_SIZE + 14, 0);
    auto* Record = (PlvFolderMap*)Bytes.data();
    Record->Size = (ULONG)Bytes.size();
    Record->SysuserId = Alice.Map.SysuserId;
    Record->Flags = PLV_FOLDERMAP_SHARE;
    Record->MapHandle = 5;
    memcpy(Record->ObjectHandle, u"Collection-9", 24);
    memcpy(Bytes.data() + offsetof(PlvMapRecord, DisplayName), u"Reports", 14);
    ULONG Reply = 0;
    ASSERT_EQ(PlvFolderMapList_Add(S(), Record, (ULONG)Bytes.size(), &Reply), STATUS_SUCCESS);
    UNICODE_STRING Share = TestView(u"reports");
    OwnedU Before, After;

    EXPECT_EQ(SessionHooks_FolderMapPath(S(), &Alice.Map, &Share, &Before.S), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(PlvMapListHooks.QueryObject, nullptr);
    PlvDriver_SetHooks();
    ASSERT_EQ(SessionHooks_FolderMapPath(S(), &Alice.Map, &Share, &After.S), STATUS_SUCCESS);
    EXPECT_EQ(Text(After.S), u"Collection-9");
    EXPECT_EQ(PlvMapListHooks.QueryObject, &PlvNetQueryObjectWithRelogin);
}

// A process's save-temporary names leave with the process only once driver
// entry has pointed the process notification at their list.
TEST_F(DriverHooksTest, ProcessExitFreesTheProcessesTemporaryNames)
{
    TestShare Alice("ALICE", u"srv", u"Home", 5);
    UNICODE_STRING Path = TestView(u"\\~$Book1.xlsx"), Second = TestView(u"");
    PlvDevice = S();
    auto AddFor = [&](ULONGLONG Process) {
        ASSERT_EQ(PlvTempNameList_Add(S(), &Alice.SrvOpen, NULL, &Second, &Path, Process), STATUS_SUCCESS);
    };
    AddFor(77);
    AddFor(78);

    ProcessNotify((HANDLE)(ULONG_PTR)4, (HANDLE)(ULONG_PTR)77, FALSE);
    EXPECT_EQ(List_Count(&S()->TempNames), 2u);
    PlvDriver_SetHooks();
    ProcessNotify((HANDLE)(ULONG_PTR)4, (HANDLE)(ULONG_PTR)77, FALSE);
    EXPECT_EQ(List_Count(&S()->TempNames), 1u);
    PlvTempNameList_Clear(S());
    PlvDevice = NULL;
}

// A process's blocks leave the RAM read cache with it once driver entry has
// pointed the process notification at the cache.
TEST_F(DriverHooksTest, ProcessExitDropsTheProcessesCachedBlocks)
{
    TestShare Alice("ALICE", u"srv", u"Home", 5);
    PlvDevice = S();
    S()->ReadCacheLimit = 1 << 20;
    PlvReadCacheKey Key;
    ASSERT_EQ(PlvReadCache_KeyFor(&Alice.Map, u"Document-7", &Key), STATUS_SUCCESS);
    std::vector<UCHAR> Block(4096, 0x5A);
    ASSERT_EQ(PlvFileReadRamCache_Add(S(), &Key, 77, 1, 8192, NULL, 0, 4096, Block.data()), STATUS_SUCCESS);
    auto Cached = [&] {
        return PlvFileReadRamCache_Lookup(S(), &Alice.Map, u"Document-7", 1, 8192, NULL, 0, 4096, NULL) == STATUS_SUCCESS;
    };

    ProcessNotify((HANDLE)(ULONG_PTR)4, (HANDLE)(ULONG_PTR)77, FALSE);
    EXPECT_TRUE(Cached());
    PlvDriver_SetHooks();
    ProcessNotify((HANDLE)(ULONG_PTR)4, (HANDLE)(ULONG_PTR)77, FALSE);
    EXPECT_FALSE(Cached());
    EXPECT_EQ(S()->ReadCacheBytes, 0u);
    PlvDevice = NULL;
}

// Driver entry connects the pollers and the handle-name code to the map
// sessions' directory-query locks and to the queued handleless renames, and
// the map-session connect to the session list.
TEST_F(DriverHooksTest, DriverEntryConnectsTheSessionListAndTheRenameQueue)
{
    TestShare Alice("ALICE", u"srv");
    PlvDevice = S();
    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    PlvAdminOptions = PLV_ADMIN_AUTO_REFRESH;
    UNICODE_STRING Parent = TestView(u"Collection-12"), Object = TestView(u"Document-3"),
                   Path = TestView(u"\\Reports"), Name = TestView(u"Report.doc");
    ASSERT_EQ(PlvHandlelessRenameList_AddEntry(S(), &Alice.Session, &Alice.Open, &Parent, &Object, &Path, &Name),
              STATUS_SUCCESS);
    ASSERT_EQ(PlvDirectoryQueryLock_Acquire(S(), &Alice.Rx), STATUS_SUCCESS);
    EXPECT_EQ(PlvNotifyFilterForUserName(S(), &Alice.Session, &Parent, PLV_NAMING_BIT_SETS),
              PLV_NAMING_HANDLES | PLV_NAMING_COMPUTED);
    EXPECT_TRUE(PlvAutoRefreshDirIsEngaged(S(), NULL));
    EXPECT_EQ(SessionHooks_UserSessionAdd(S(), &Alice.Session, 7, &Alice.NameView), STATUS_SUCCESS);
    ExAcquireFastMutex(&S()->PlvGlobalLock);
    EXPECT_EQ(SessionHooks_UserSessionFind(S(), &Alice.NameView, 1), nullptr);
    ExReleaseFastMutex(&S()->PlvGlobalLock);

    PlvDriver_SetHooks();
    ASSERT_EQ(SessionHooks_UserSessionAdd(S(), &Alice.Session, 7, &Alice.NameView), STATUS_SUCCESS);
    ExAcquireFastMutex(&S()->PlvGlobalLock);
    EXPECT_EQ(SessionHooks_UserSessionFind(S(), &Alice.NameView, 1), &Alice.Session);
    ExReleaseFastMutex(&S()->PlvGlobalLock);
    EXPECT_FALSE(PlvAutoRefreshDirIsEngaged(S(), NULL));
    // While the rename waits the folder's naming mode is computed again.
    EXPECT_EQ(PlvNotifyFilterForUserName(S(), &Alice.Session, &Parent, PLV_NAMING_BIT_SETS), 0u);
    UNICODE_STRING Elsewhere = TestView(u"Collection-13");
    EXPECT_EQ(PlvNotifyFilterForUserName(S(), &Alice.Session, &Elsewhere, PLV_NAMING_BIT_SETS),
              PLV_NAMING_HANDLES | PLV_NAMING_COMPUTED);

    PlvHandlelessRenameList_StopAll(S());
    PlvHandlelessRenameList_Clear(S());
    EXPECT_EQ(PlvNotifyFilterForUserName(S(), &Alice.Session, &Parent, PLV_NAMING_BIT_SETS),
              PLV_NAMING_HANDLES | PLV_NAMING_COMPUTED);
    ASSERT_EQ(PlvDirectoryQueryLock_Release(S(), &Alice.Rx), STATUS_SUCCESS);
    EXPECT_TRUE(PlvAutoRefreshDirIsEngaged(S(), NULL));
    EXPECT_EQ(SessionHooks_UserSessionRemove(S(), &Alice.Session, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(SessionHooks_UserSessionRemove(S(), &Alice.Session, TRUE), STATUS_NOT_FOUND);
}
