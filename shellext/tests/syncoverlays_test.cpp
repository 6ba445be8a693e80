// The lock and sync overlays: each made by the module's factory with its
// icon and priority, the sync states each claims, and the lock overlay's
// one announcement of a program to the reflector's window.
#include "shellext/checkout.h"
#include "shellext/offlinelist.h"
#include "shellext/shextclasses.h"
#include "shellext/shextmodule.h"
#include "shellext/syncoverlays.h"

#include "support/classfactory.h"
#include "support/comptr.h"

#include "testing/plvtest.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef HRESULT (*GetClassObjectRoutine)(REFCLSID, REFIID, void**);

TEST(SyncOverlays, TheModuleMakesEachWithItsIconAndPriority)
{
    HMODULE Module = LoadLibraryW(u"PLVSHEXT.DLL");
    ASSERT_NE(Module, (HMODULE)NULL);
    auto GetClass = (GetClassObjectRoutine)GetProcAddress(Module, "DllGetClassObject");
    ASSERT_NE(GetClass, nullptr);
    struct Case {
        // An index into PlvShextClasses, so moving a row of that table means changing the number
        // here.
        int Row;    // of the class table
        // Icon is the positive resource id; the overlay reports it negated, 100 as -100, which in
        // the shell's convention marks an id and not a position.
        int Icon, Priority;
    } Cases[] = {{8, 100, 10}, {9, 104, 6},  {10, 103, 7}, {11, 108, 2}, {12, 107, 3},
                 {13, 106, 0}, {14, 105, 1}, {15, 110, 0}, {16, 109, 1}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::u16string(PlvShextClasses[C.Row].overlayName).size());
        // Both pointers are scoped to one pass, so they release their objects while the module is
        // still loaded.
        LvComPtr<IClassFactory> Factory;
        ASSERT_EQ(GetClass(PlvShextClass_Id(PlvShextClasses[C.Row]), IID_IClassFactory, Factory.PutVoid()), S_OK);
        LvComPtr<IShellIconOverlayIdentifier> Overlay;
        ASSERT_EQ(Factory->CreateInstance(NULL, IID_IShellIconOverlayIdentifier, Overlay.PutVoid()), S_OK);
        WCHAR File[MAX_PATH];
        // Priority starts at -1 because 0 is a valid answer (rows 13 and 15) and would hide a call
        // that left it alone.
        int Index = 0, Priority = -1;
        DWORD Flags = 0;
        ASSERT_EQ(Overlay->GetOverlayInfo(File, MAX_PATH, &Index, &Flags), S_OK);
        EXPECT_EQ(Index, -C.Icon);
        EXPECT_EQ(Overlay->GetPriority(&Priority), S_OK);
        EXPECT_EQ(Priority, C.Priority);
        EXPECT_NE(LoadImageW(Module, MAKEINTRESOURCEW(C.Icon), IMAGE_ICON, 16, 16, 0), (HANDLE)NULL);
        // Nothing outside the drive carries any of them.
        EXPECT_EQ(Overlay->IsMemberOf(u"C:\\Data\\a.txt", FILE_ATTRIBUTE_READONLY), S_FALSE);
    }
    FreeLibrary(Module);
}

TEST(SyncOverlays, EachStateWordHasTheOverlayOfItsKind)
{
    constexpr ULONG L = OfflineSyncLinked, In = OfflineSyncInSync, Out = OfflineSyncDiffers, U = OfflineSyncUnknown,
                    Lk = OfflineSyncLocked, Gone = OfflineSyncUnreachable;
    // Each kind is tried against each state, so a second overlay claiming the same state fails as
    // well as a missing claim. A kind left out of this list goes untested.
    const PlvSyncOverlayKind Kinds[] = {SyncOverlay_Linked,       SyncOverlay_LinkedLocked, SyncOverlay_InSync,
                                        SyncOverlay_InSyncLocked, SyncOverlay_OutSync,      SyncOverlay_OutSyncLocked,
                                        SyncOverlay_Unknown,      SyncOverlay_UnknownLocked};
    struct Case {
        // Unreachable outweighs in sync: L | Gone | In expects SyncOverlay_Unknown. The last two
        // rows lack the linked flag and expect no overlay.
        ULONG State;
        // Locked counts for files: L | Lk is SyncOverlay_LinkedLocked for a file and nothing for a
        // folder, yet a folder that differs still has SyncOverlay_OutSync.
        BOOL Folder;
        std::vector<PlvSyncOverlayKind> Claimed;
    } Cases[] = {
        {L, FALSE, {SyncOverlay_Linked}},
        {L | Lk, FALSE, {SyncOverlay_LinkedLocked}},
        {L | Lk, TRUE, {}},
        {L | In, FALSE, {SyncOverlay_InSync}},
        {L | In | Lk, FALSE, {SyncOverlay_InSyncLocked}},
        {L | Out, FALSE, {SyncOverlay_OutSync}},
        {L | Out | Lk, FALSE, {SyncOverlay_OutSyncLocked}},
        {L | Out, TRUE, {SyncOverlay_OutSync}},
        {L | U, FALSE, {SyncOverlay_Unknown}},
        {L | U | Lk, FALSE, {SyncOverlay_UnknownLocked}},
        {L | Gone | In, FALSE, {SyncOverlay_Unknown}},
        {Gone | Lk, TRUE, {}},
        {0, FALSE, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << C.State << (C.Folder ? " folder" : ""));
        for (PlvSyncOverlayKind Kind : Kinds) {
            BOOL Expected = std::find(C.Claimed.begin(), C.Claimed.end(), Kind) != C.Claimed.end();
            EXPECT_EQ(PlvSyncOverlay_Claims(Kind, C.State, C.Folder), Expected) << "kind " << Kind;
        }
    }
}

// One entry for each WM_COPYDATA, oldest first. It is global because the window procedure has no
// link to the fixture, so SetUp has to empty it.
std::vector<std::vector<BYTE>> Alerts;
LRESULT ReflectorProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_COPYDATA) {
        auto* Copy = (const COPYDATASTRUCT*)lParam;
        // The payload belongs to the sender and is valid only while the message is handled, hence
        // the copy.
        Alerts.emplace_back((const BYTE*)Copy->lpData, (const BYTE*)Copy->lpData + Copy->cbData);
        return TRUE;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

// Gives the overlay a window to find, with the reflector's class and title, in the test's own
// process, and resets the module state around each test.
class AnnouncementTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Also drops PlvShextAnnounced, which a previous test may have left set and which would
        // keep the overlay silent.
        PlvShextModule = {};
        // The module's path for the icon file: any loaded module does.
        Module = LoadLibraryW(u"PLVSHEXT.DLL");
        ASSERT_NE(Module, (HMODULE)NULL);
        PlvShextModule.instance = Module;
        Alerts.clear();
        WNDCLASSW Class = {};
        Class.lpfnWndProc = ReflectorProc;
        Class.lpszClassName = PLV_REFLECTOR_CLASS;
        ASSERT_NE(RegisterClassW(&Class), 0);
        Reflector =
            CreateWindowExW(0, PLV_REFLECTOR_CLASS, PLV_REFLECTOR_TITLE, 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        ASSERT_NE(Reflector, nullptr);
    }
    void TearDown() override
    {
        // A class can be unregistered only when its windows are gone, and PlvShextModule must let
        // go of the handle before the library is freed.
        DestroyWindow(Reflector);
        UnregisterClassW(PLV_REFLECTOR_CLASS, NULL);
        PlvShextModule = {};
        FreeLibrary(Module);
        PlvRootTest::TearDown();
    }
    // A failed ASSERT leaves this helper only; the calling test runs on.
    static void SetCheckin(const WCHAR* Name, DWORD Value)
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Checkin", 0, NULL,
                                  0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Key, Name, 0, REG_DWORD, (const BYTE*)&Value, sizeof Value), ERROR_SUCCESS);
        RegCloseKey(Key);
    }
    // GetOverlayInfo on a new lock overlay: the number of alerts sent since.
    size_t AskOnce()
    {
        size_t Before = Alerts.size();
        // A fresh object on each call shows that the memory of an earlier announcement lies in
        // PlvShextModule and not in the overlay.
        LvComPtr<PLvIconLockOverlayIdentifier> Lock = LvComPtr_Make<PLvIconLockOverlayIdentifier>();
        WCHAR File[MAX_PATH];
        int Index = 0;
        DWORD Flags = 0;
        EXPECT_EQ(Lock->GetOverlayInfo(File, MAX_PATH, &Index, &Flags), S_OK);
        EXPECT_EQ(Index, -100);
        return Alerts.size() - Before;
    }

    HWND Reflector = NULL;
    HMODULE Module = NULL;
};

TEST_F(AnnouncementTest, AnotherProgramIsAnnouncedOnceWhileTheSettingsAskForIt)
{
    // Settings missing, then only one of the two: nothing, and asked again later.
    EXPECT_EQ(AskOnce(), 0u);
    SetCheckin(u"InteractiveCheckin", 1);
    SetCheckin(u"IncludeCommdlgApps", 0);
    EXPECT_EQ(AskOnce(), 0u);
    // The flag has to stay clear while a setting is off, or turning it on later would have no
    // effect.
    EXPECT_EQ(PlvShextModule.flags & PlvShextAnnounced, 0);
    SetCheckin(u"IncludeCommdlgApps", 1);
    ASSERT_EQ(AskOnce(), 1u);
    const std::vector<BYTE>& Record = Alerts.back();
    ASSERT_EQ(Record.size(), AlertFixedBytes + 2);
    ULONG ProcessId;
    memcpy(&ProcessId, &Record[AlertProcessId], 4);
    EXPECT_EQ(ProcessId, GetCurrentProcessId());
    EXPECT_EQ(Record[AlertPath], '*');
    EXPECT_NE(PlvShextModule.flags & PlvShextAnnounced, 0);
    // Once per process.
    EXPECT_EQ(AskOnce(), 0u);
}

TEST_F(AnnouncementTest, ExplorerAndTheBrowserAreNeverAnnounced)
{
    // Both settings are on, so only the host flag can hold the alert back.
    SetCheckin(u"InteractiveCheckin", 1);
    SetCheckin(u"IncludeCommdlgApps", 1);
    for (LONG Host : {PlvShextHostExplorer, PlvShextHostIExplore}) {
        // Assigned and not or-ed, so no PlvShextAnnounced survives from the pass before and
        // silence is due to the host alone.
        PlvShextModule.flags = Host;
        PlvShextModule.instance = Module;
        EXPECT_EQ(AskOnce(), 0u) << Host;
    }
}

}  // namespace
