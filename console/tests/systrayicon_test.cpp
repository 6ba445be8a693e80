// The console's tray icon as a person sees it: its state in the tooltip, the
// balloons and their command, and the two menus with the servers of the
// real server-map store, their bitmaps and the items the state leaves.
#include "console/systrayicon.h"
#include "console/traymenus.h"
#include "console/trayproviders.h"

#include "console/editsessions.h"
#include "console/menubitmaps.h"

#include "console/tests/editrecords.h"
#include "console/tests/uiframe.h"
#include "fs/sharedfolder.h"
#include "gdi/gdi.h"
#include "shell/shell.h"
#include "support/comptr.h"
#include "support/texthelpers.h"
#include "testing/messagewindow.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/uishot.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <tuple>

#include <pwd.h>
#include <sys/stat.h>

namespace {

// The main window's side of the menus, over the helpers it uses.
class TrayOwner : public SysTrayContextMenuExtraItems {
public:
    // Keeps a reference, not a copy, so the frame must outlive this object. TrayTest declares
    // Frame before Owner for that reason.
    explicit TrayOwner(UiFrame& Frame) : Frame(Frame) {}
    // Runs while the menu exists, which is the one moment a test can read item bitmaps by id. It
    // records what it was given, then lets the real TrayMenus_EnableItems decide the enabled state
    // and hands its result back to the tray icon.
    int EnableTrayMenuItems(HMENU Menu, int Mode, HBITMAP* Bitmaps, int Count) override
    {
        // What the open menu's server items carry.
        for (UINT Id = 200; Id < 210; Id++)
            ItemBitmaps[Id] = BitmapOf(Menu, Id);
        // The search list numbers its servers from 300 and the open list from 200, so both fit in
        // one map. An id with no item is recorded as NULL, the same as an item without a bitmap.
        for (UINT Id = 300; Id < 310; Id++)
            ItemBitmaps[Id] = BitmapOf(Menu, Id);
        EnableModes.push_back(Mode);
        EnableCounts.push_back(Count);
        // Slot 4 exists only when more than four bitmaps were made, hence the count test before
        // the index. The shape is copied now because the bitmap is deleted once the menu has
        // closed, and its handle then tells nothing.
        if (Count > 4 && Bitmaps[4] != NULL)
            GetObjectW(Bitmaps[4], sizeof GreyShape, &GreyShape);
        int Result = TrayMenus_EnableItems(Frame.GetFlags(), Menu, Mode);
        // Extend runs after the enabling pass, so the submenus it inserts are not touched by
        // TrayMenus_EnableItems. Calls with another mode, such as the left-click menu's, never
        // reach it.
        if (Mode == TRAYMENU_ENABLEFULL && Extend != nullptr)
            Extend(Menu, Bitmaps, Count);
        return Result;
    }
    BOOL OnTrayCommand(UINT Command, int) override
    {
        // The id is recorded before the answer is given, so Commands also holds ids this owner
        // declines.
        Commands.push_back(Command);
        // Ids below 1000 count as handled. From 1000 on the answer is FALSE, which lets the tray
        // icon offer the command to the providers, whose items are numbered from 1000.
        return Command < 1000;
    }
    void UpdateServerListMenu(HMENU Menu, UINT BaseId, HBITMAP* Bitmaps, int Count) override
    {
        // Runs in the middle of filling a menu, before it is shown, so a test can call back into
        // the tray icon while it is still busy with a menu.
        if (Reenter != nullptr)
            Reenter();
        // assign replaces the handles of an earlier call, so the vector describes the list filled
        // last. The handles are kept for comparison and are not owned here.
        ServerBitmaps.assign(Bitmaps, Bitmaps + Count);
        TrayMenus_UpdateServerList(&Frame, Menu, BaseId, Bitmaps, Count, Offline);
    }
    // A balloon command is a block of 24 bytes. It is copied, so a test can compare it after the
    // call without relying on the caller's buffer.
    void OnBalloonCommand(const BYTE* Command) override { Balloons.emplace_back(Command, Command + 24); }
    DWORD GetTrayMenuMode() override { return TrayMenuModeOfFlags(Frame.GetFlags()); }

    // Looks the item up by command id, not by position (the FALSE argument), and searches submenus
    // too. NULL means either that no item has the id or that the item has no bitmap.
    static HBITMAP BitmapOf(HMENU Menu, UINT Id)
    {
        MENUITEMINFOW Info = {sizeof Info};
        Info.fMask = MIIM_BITMAP;
        return GetMenuItemInfoW(Menu, Id, FALSE, &Info) ? Info.hbmpItem : NULL;
    }

    UiFrame& Frame;
    // Instance ids of the servers to show as unreachable, passed on to TrayMenus_UpdateServerList.
    // They are the ids given to AddServer, not menu ids.
    std::vector<LONG> Offline;
    std::vector<UINT> Commands;
    std::vector<std::vector<BYTE>> Balloons;
    std::vector<HBITMAP> ServerBitmaps;
    std::map<UINT, HBITMAP> ItemBitmaps;
    std::vector<int> EnableModes;
    std::vector<int> EnableCounts;
    // Stays all zero until a menu with more than four bitmaps has been opened.
    BITMAP GreyShape = {};
    std::function<void()> Reenter;
    // What the window adds to the full menu last: the edit sessions' submenus.
    std::function<void(HMENU, HBITMAP*, int)> Extend;
};

// The window procedure is a plain function without an object, so it finds the tray icon through
// this pointer. While it is null, messages fall through to DefWindowProcW; SetUp sets it last and
// TearDown clears it first.
SysTrayIcon* Routed = nullptr;
// Counts the WM_COPYDATA records that arrived, whatever answer they got. A test that starts
// another program pumps messages until the expected number is reached.
int RecordsRouted = 0;

// Plays the main window's part: tray notifications go to OnNotify and copied records to
// ProcessExternalCommand. The returned value matters, since it becomes the result of the sender's
// SendMessage.
LRESULT OwnerProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == DRVUI_TRAYNOTIFY && Routed != nullptr)
        return Routed->OnNotify(wParam, lParam);
    if (Message == WM_COPYDATA && Routed != nullptr) {
        // WM_COPYDATA carries the sending window in wParam and the record in lParam. dwData is the
        // record's code, such as 16 or 27, and lpData is valid only until this call returns.
        auto* Copy = (const COPYDATASTRUCT*)lParam;
        RecordsRouted++;
        return Routed->ProcessExternalCommand(0, (HWND)wParam, Copy->dwData, Copy->cbData, Copy->lpData);
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

// Gives each test a main window, a registered tray icon and a server store under its own root.
// Tests act through Click and read the result from LastMenu, Icon and the lists in Owner.
class TrayTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        // The modules are registered before anything else is built, because AddServer later
        // creates the server map through COM and needs its class to be found.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LVSvrMap.dll", "windowscodecs.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        WNDCLASSW Class = {};
        Class.lpfnWndProc = OwnerProc;
        Class.lpszClassName = u"LumavaultDriveUI";
        RegisterClassW(&Class);
        Frame.Window = CreateWindowExW(0, u"LumavaultDriveUI", u"Lumavault Drive", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                                       300, NULL, NULL, NULL, NULL);
        ASSERT_NE(Frame.Window, nullptr);
        // The first argument names the flags to clear, the second those to set. Clearing all bits
        // first gives each test the same start: drives started and the offline library present.
        Frame.ModifyFlags(0xFFFFFFFF, DRVUIFLAG_DRIVESSTARTED | DRVUIFLAG_LIBRARIES);
        ASSERT_TRUE(Tray.Init(Frame.Window, &Owner));
        ASSERT_TRUE(Tray.AddIcon());
        Routed = &Tray;
        RecordsRouted = 0;
    }
    // Undoes SetUp from the end. Routed is cleared first, so messages sent while the icon and
    // window go away no longer reach Tray, and the window is destroyed before its class is
    // unregistered.
    void TearDown() override
    {
        Routed = nullptr;
        Tray.RemoveIcon();
        DestroyWindow(Frame.Window);
        UnregisterClassW(u"LumavaultDriveUI", NULL);
        // Unloads COM servers that no longer have live objects before the base class takes down
        // the test's root.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // A map of folder type 1 in the user's store.
    void AddServer(LONG Instance, const std::u16string& Name, const std::u16string& Address, LONG WebAuth = 0)
    {
        // Each call opens a store object of its own, so Load must come before Add and Save. That
        // keeps the servers added by earlier calls, and their order decides the menu ids.
        LvComPtr<IStore> Store;
        ASSERT_EQ(Frame.CreateServerStoreObject(Store.Put()), S_OK);
        LONG Result = -1;
        ASSERT_EQ(Store->Load(&Result), S_OK);
        LvComPtr<IServer> Map;
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, (void**)Map.Put()), S_OK);
        // The name is stored twice, first under option 0x800000 and then under option 0. The order
        // matters for what follows: the address and the other properties are set with the options
        // back at 0.
        for (auto [Options, Value] : {std::pair<LONG, std::u16string>{0x800000, Name}, {0, Name}}) {
            Map->put_Options(Options);
            BSTR Text = SysAllocString(Value.c_str());
            Map->put_Name(Text);
            // The caller owns a BSTR passed as an input argument, so it is freed after the call.
            SysFreeString(Text);
        }
        BSTR Text = SysAllocString(Address.c_str());
        Map->put_LumavaultAddress(Text);
        SysFreeString(Text);
        Map->put_InstanceId(Instance);
        Map->put_FolderType(1);
        Map->put_WWWAuth(WebAuth);
        ASSERT_EQ(Store->Add(Map.Get(), &Result), S_OK);
        // Add reports in two ways: the HRESULT for the call and Result for the outcome. Result was
        // preset to -1, so a call that leaves it untouched is caught as well.
        ASSERT_EQ(Result, 0);
        ASSERT_EQ(Store->Save(&Result), S_OK);
    }
    // Returns a copy taken at this moment. After changing the tray, a test has to call it again to
    // see the new state. With no icon it fails the expectation and returns an empty record rather
    // than indexing an empty list.
    SHELLTEST_TRAYICON Icon()
    {
        auto Icons = ShellTest_TrayIcons();
        EXPECT_EQ(Icons.size(), 1u);
        return Icons.empty() ? SHELLTEST_TRAYICON() : Icons[0];
    }
    std::u16string Tip() { return Icon().Data.szTip; }
    // Dispatches what is queued now and returns without waiting, so it suits messages posted by
    // this thread but not those another program has yet to send.
    void Pump()
    {
        MSG Message;
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageW(&Message);
    }
    // The menu opens and closes inside Pump, so the choice must be set with
    // Win32Test_ChooseMenuItem before the click. The ASSERT leaves only this helper; the calling
    // test carries on after a failure.
    void Click(UINT Mouse)
    {
        ASSERT_TRUE(ShellTest_ClickTrayIcon(Icon(), Mouse));
        Pump();
    }
    // Gives the last menu shown as text: one line per item with the caption in quotes, then its id
    // and states, two blanks of indent per level and ---- for a separator. If no new menu opened,
    // the text of the previous one comes back, so tests for "no menu" compare counts instead.
    std::string LastMenu()
    {
        auto Shown = Win32Test_MenusShown();
        return Shown.empty() ? "" : Shown.back();
    }

    // The order of these members matters: Owner refers to Frame and Tray points at Providers. They
    // are built from top to bottom and destroyed in reverse, so Tray goes before what it points
    // at.
    UiFrame Frame;
    TrayOwner Owner{Frame};
    SysTrayProviders Providers;
    SysTrayIcon Tray{&Providers};
};

TEST_F(TrayTest, TheTooltipTellsTheStateAndRepeatingAStateLeavesIt)
{
    SHELLTEST_TRAYICON Added = Icon();
    EXPECT_EQ(Added.Data.uCallbackMessage, DRVUI_TRAYNOTIFY);
    EXPECT_EQ(std::u16string(Added.Data.szTip), u"Pelam Lumavault Drive");
    EXPECT_FALSE(Added.IconFile.empty());
    struct Case {
        int State;
        const char16_t* Tip;
    } Cases[] = {
        {TRAYSTATE_NODRIVER, u"Pelam Lumavault Drive (Treiber nicht geladen; Netzwerkzugriff nicht verfügbar)"},
        {TRAYSTATE_LIMITED, u"Pelam Lumavault Drive (einige Funktionen nicht verfügbar)"},
        {TRAYSTATE_NORMAL, u"Pelam Lumavault Drive"},
    };
    // Each icon is compared with the one just before it, beginning with the icon SetUp added.
    // Neighbouring states must differ; the first and last are not compared with each other.
    std::vector<uint8_t> Previous = Added.IconFile;
    for (const Case& C : Cases) {
        // 0 means the icon was updated. Without an icon the same call returns 1, as checked
        // further down.
        EXPECT_EQ(Tray.SetState(C.State), 0);
        EXPECT_EQ(Tip(), C.Tip) << C.State;
        EXPECT_EQ(Tray.GetState(), C.State);
        EXPECT_NE(Icon().IconFile, Previous) << "each state has its own icon";
        Previous = Icon().IconFile;
    }
    // The same state again does not touch the tip (timer 2 had reset it).
    Tray.SetState(TRAYSTATE_LIMITED);
    Tray.ResetTip();
    EXPECT_EQ(Tip(), u"Pelam Lumavault Drive");
    // The state is still TRAYSTATE_LIMITED here. If this second call wrote the tip, the text about
    // unavailable functions would be back; the plain tip shows that an unchanged state returns
    // early.
    Tray.SetState(TRAYSTATE_LIMITED);
    EXPECT_EQ(Tip(), u"Pelam Lumavault Drive");

    // Without the icon the state is only recorded; modifying a lost icon adds it.
    Tray.RemoveIcon();
    EXPECT_TRUE(ShellTest_TrayIcons().empty());
    EXPECT_EQ(Tray.SetState(TRAYSTATE_NODRIVER), 1);
    EXPECT_TRUE(ShellTest_TrayIcons().empty());
    ASSERT_TRUE(Tray.AddIcon());
    // The icon is deleted behind the tray object's back, using the data it was added with. Tray
    // still believes the icon exists, so its next update meets a missing icon and has to add it
    // again.
    NOTIFYICONDATAW Gone = Icon().Data;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &Gone)) << "the notification area was recreated";
    EXPECT_EQ(Tray.SetState(TRAYSTATE_NORMAL), 0);
    EXPECT_EQ(Tip(), u"Pelam Lumavault Drive");
}

TEST_F(TrayTest, ABalloonCarriesItsCommandToTheOwnerOnceUnlessTheCursorIsOnTheTaskbar)
{
    // Two bytes of the block are used here: byte 0 is the action and byte 20 the display time in
    // seconds. 5 therefore appears below as a timeout of 5000 milliseconds.
    BYTE Command[24] = {};
    Command[0] = 3;    // discard the queued alerts
    Command[20] = 5;    // shown 5 seconds
    Tray.ShowBalloon(u"Drive Q: could not be connected.", u"", Command);
    SHELLTEST_TRAYICON Shown = Icon();
    ASSERT_EQ(Shown.Balloons.size(), 1u);
    EXPECT_EQ(Shown.Balloons[0].Title, u"Lumavault Drive");
    EXPECT_EQ(Shown.Balloons[0].Text, u"Drive Q: could not be connected.");
    EXPECT_EQ(Shown.Balloons[0].Timeout, 5000u);
    EXPECT_EQ(Shown.Balloons[0].InfoFlags, (DWORD)NIIF_INFO);
    EXPECT_EQ(Tray.GetBalloonTime(), 5000u);

    // Over the taskbar the click runs nothing and the command stays.
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"Shell_TrayWnd";
    RegisterClassW(&Class);
    // A window of the taskbar's class covering x 0 to 1919 and y 1040 to 1079. The cursor at
    // (1800, 1060) is inside it and the one at (900, 500) is outside.
    HWND Taskbar = CreateWindowExW(0, u"Shell_TrayWnd", u"", 0, 0, 1040, 1920, 40, NULL, NULL, NULL, NULL);
    SetCursorPos(1800, 1060);
    Click(NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(Owner.Balloons.empty());
    SetCursorPos(900, 500);
    // The same click away from the taskbar now delivers the command, which shows that the blocked
    // click left it pending.
    Click(NIN_BALLOONUSERCLICK);
    ASSERT_EQ(Owner.Balloons.size(), 1u);
    EXPECT_EQ(memcmp(Owner.Balloons[0].data(), Command, 24), 0);
    Click(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(Owner.Balloons.size(), 1u) << "the command is taken once";
    DestroyWindow(Taskbar);
    UnregisterClassW(u"Shell_TrayWnd", NULL);

    // A caption of its own and the default time; a null text hides it.
    Tray.ShowBalloon(u"Connected.", u"Server demo", nullptr);
    Tray.ShowBalloon(nullptr, nullptr, nullptr);
    Shown = Icon();
    // Three balloons in all: the one with the command, "Connected." and the hiding one. Hiding is
    // itself a balloon with no text and a timeout of 1, so it is counted too.
    ASSERT_EQ(Shown.Balloons.size(), 3u);
    EXPECT_EQ(Shown.Balloons[1].Title, u"Server demo");
    EXPECT_EQ(Shown.Balloons[1].Timeout, 60000u);
    EXPECT_EQ(Shown.Balloons[2].Text, u"");
    EXPECT_EQ(Shown.Balloons[2].Timeout, 1u);
    Click(NIN_BALLOONUSERCLICK);
    EXPECT_EQ(Owner.Balloons.size(), 1u) << "a balloon without a command runs nothing";

    // The notification area's picture with the icon, its tip and a balloon.
    Tray.SetState(TRAYSTATE_NODRIVER);
    Tray.ShowBalloon(u"The driver service was started.", u"", nullptr);
    std::string File = Root() + "/tray.html";
    ASSERT_TRUE(ShellTest_TraySnapshot(File));
    int Status = 0;
    // The linter must be silent and must also exit with 0; both are checked, since a failure to
    // run could leave the output empty.
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);

    Tray.RemoveIcon();
    // Unlike a state change on a lost icon, a balloon after RemoveIcon must not bring the icon
    // back.
    Tray.ShowBalloon(u"Nobody sees this.", u"", nullptr);
    EXPECT_TRUE(ShellTest_TrayIcons().empty());
}

TEST_F(TrayTest, TheLeftClickMenuListsTheServersOrItsPlaceholder)
{
    // A null choice closes the menu without a command. Its text is still recorded, so this is how
    // tests look at a menu without acting on it.
    Win32Test_ChooseMenuItem(nullptr);
    Click(WM_LBUTTONDOWN);
    EXPECT_EQ(LastMenu(), "\"(Keine Serverzuweisung)\" 200\n----\n\"Lumavault Offline-&Bibliothek\" 15 bitmap\n");
    EXPECT_EQ(Owner.EnableModes, (std::vector<int>{TRAYMENU_ENABLEDEFAULT}));

    // Without the offline library item 15 and its separator go.
    Frame.ModifyFlags(DRVUIFLAG_LIBRARIES, 0);
    Win32Test_ChooseMenuItem(nullptr);
    Click(WM_LBUTTONDOWN);
    EXPECT_EQ(LastMenu(), "\"(Keine Serverzuweisung)\" 200\n");

    // While the start-up is delayed there is no menu at all.
    Frame.ModifyFlags(0, DRVUIFLAG_STARTDELAYED);
    // The number of menus is compared because LastMenu would still return the previous menu's
    // text.
    size_t Before = Win32Test_MenusShown().size();
    Click(WM_LBUTTONDOWN);
    EXPECT_EQ(Win32Test_MenusShown().size(), Before);
    Frame.ModifyFlags(DRVUIFLAG_STARTDELAYED, 0);

    // A server chosen runs its command.
    AddServer(7, u"demo", u"http://127.0.0.1:8480/");
    Win32Test_ChooseMenuItem(u"demo");
    Click(WM_LBUTTONDOWN);
    EXPECT_EQ(LastMenu(), "\"demo\" 200 bitmap\n");
    // The first server takes id 200, the id the placeholder had before it. The offline library
    // flag is still cleared, so the menu holds nothing but the server.
    EXPECT_EQ(Owner.Commands, (std::vector<UINT>{200}));
    EXPECT_TRUE(Frame.Logged("Store.Length: 1")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("GetMenuString(0): (Keine Serverzuweisung)")) << Frame.Log();
}

// A server's id is the list's base plus its place in the store, counting invalid entries. Here
// alpha, beta and delta stand at 0, 1 and 3, so they get 200, 201 and 203, while the skipped third
// entry leaves 202 unused.
TEST_F(TrayTest, ServerIdsFollowTheStoreAroundAnInvalidEntryAndOfflineHttpsIsGrey)
{
    AddServer(11, u"alpha", u"http://alpha.example/");
    AddServer(12, u"beta", u"https://beta.example/");
    AddServer(13, u"(Unspecified)", u"http://gamma.example/");
    AddServer(14, u"delta", u"http://delta.example/", 1);
    // 12 is beta's instance id. beta is the https server, so this is the case that selects a grey
    // bitmap.
    Owner.Offline = {12};
    Win32Test_ChooseMenuItem(u"Verbindung aktualisieren");
    Click(WM_RBUTTONUP);
    std::string Menu = LastMenu();
    EXPECT_NE(Menu.find("\"&Lumavault Drive öffnen\" bitmap\n  \"alpha\" 200 bitmap\n  \"beta\" 201 bitmap\n"
                        "  \"delta\" 203 bitmap\n"),
              std::string::npos)
        << Menu;
    // Searching waits for the search connector: every server greyed.
    EXPECT_NE(Menu.find("\"L&umavault durchsuchen\" bitmap\n  \"alpha\" 300 disabled bitmap\n"
                        "  \"beta\" 301 disabled bitmap\n  \"delta\" 303 disabled bitmap\n"),
              std::string::npos)
        << Menu;
    EXPECT_TRUE(Frame.Logged("Skipping invalid map 0xD: Name=(Unspecified); URL=http://gamma.example/")) << Frame.Log();
    EXPECT_EQ(Owner.Commands, (std::vector<UINT>{10}));

    // http, https offline (grey), web-authenticated.
    ASSERT_EQ(Owner.ServerBitmaps.size(), 6u);
    // The first three bitmaps are for http, https and web-authenticated servers, and the grey ones
    // follow three places later. alpha uses 0, offline beta uses 1 + 3 = 4, and delta uses 2
    // although its address is http.
    EXPECT_EQ(Owner.ItemBitmaps[200], Owner.ServerBitmaps[0]);
    EXPECT_EQ(Owner.ItemBitmaps[201], Owner.ServerBitmaps[4]);
    EXPECT_EQ(Owner.ItemBitmaps[203], Owner.ServerBitmaps[2]);
    EXPECT_EQ(Owner.EnableCounts, (std::vector<int>{15})) << "six server bitmaps, seven item icons, two sessions";
    // The grey bitmap of 32 pixels and its strip, gone with the menu.
    EXPECT_EQ(Owner.GreyShape.bmWidth, 36);
    EXPECT_EQ(Owner.GreyShape.bmHeight, 32);
    // GetObjectW returns 0 for a handle that no longer names an object, which is how the deletion
    // is detected. Only the handle value saved during the menu is used here.
    BITMAP Gone = {};
    EXPECT_EQ(GetObjectW(Owner.ServerBitmaps[4], sizeof Gone, &Gone), 0) << "deleted after the menu closed";

    // Search once the connector listens; fewer than six bitmaps: no grey offset.
    Frame.ModifyFlags(0, DRVUIFLAG_SEARCHCONNECTOR);
    // Calls the helper directly on a hand-made popup, since a menu opened by a click always passes
    // the full set of bitmaps. Item 300 is the placeholder the helper replaces.
    HMENU Popup = CreatePopupMenu();
    AppendMenuW(Popup, MF_STRING, 300, u"(Keine)");
    // These are plain numbers, not real bitmaps. The menu is never drawn; the handles are just
    // stored in the items and read back.
    HBITMAP Three[3] = {(HBITMAP)(ULONG_PTR)0x10, (HBITMAP)(ULONG_PTR)0x20, (HBITMAP)(ULONG_PTR)0x30};
    TrayMenus_UpdateServerList(&Frame, Popup, 300, Three, 3, Owner.Offline);
    // GetMenuState returns all bits set for a missing id, so this also fails if item 301 was never
    // added.
    EXPECT_EQ(GetMenuState(Popup, 301, MF_BYCOMMAND) & MF_GRAYED, 0u);
    // beta is still offline, but with three bitmaps there is no index 1 + 3, so it keeps the
    // ordinary https bitmap at index 1.
    EXPECT_EQ(TrayOwner::BitmapOf(Popup, 301), Three[1]);
    DestroyMenu(Popup);
}

// The full menu as a person sees it with two documents open in editors,
// one of them lockable: the lock and check-in submenus first, each with
// its own icon, every submenu opened in the picture.
TEST_F(TrayTest, TheEditSessionsSubmenusStandFirstWithTheirIcons)
{
    AddServer(11, u"alpha", u"http://alpha.example/");
    PlvEditSessions Sessions;
    // Two sessions, the second marked as a candidate for locking. Both appear for check-in as 400
    // and 401, while the lock submenu numbers from 500 by the same session index, so its single
    // entry is 501 and not 500.
    std::vector<BYTE> Bytes = EditReply({
        {0, 1, 5, u"WINWORD.EXE", u"C:\\w\\a.docx", u"File-20", u"Plan.docx", u"\\Projects\\Plan.docx"},
        {PLV_EDIT_CANDIDATE, 1, 5, u"EXCEL.EXE", u"C:\\w\\b.xlsx", u"File-21", u"Budget.xlsx", u"\\Projects\\Budget.xlsx"},
    });
    ASSERT_EQ(Sessions.AddReply(Bytes.data(), (DWORD)Bytes.size(), u"demo"), 2);
    std::string File = Root() + "/traymenu-editsessions.html";
    std::vector<BITMAP> Shapes;
    bool Shot = false;
    // The lambda holds references to locals of this test, so no menu may be opened once the body
    // has ended, although Owner itself lives on into TearDown.
    Owner.Extend = [&](HMENU Menu, HBITMAP* Bitmaps, int Count) {
        // The two session icons are the last entries of the array: with 15 bitmaps, indexes 13 and
        // 14. Counting from the end keeps this right if the number of server or item bitmaps
        // changes.
        for (HBITMAP Bitmap : {Bitmaps[Count - 2], Bitmaps[Count - 1]}) {
            BITMAP Shape = {};
            // For a real bitmap GetObjectW returns the size of the structure. An empty slot adds
            // nothing to Shapes, and the count check after the click then fails.
            if (GetObjectW(Bitmap, sizeof Shape, &Shape) == (int)sizeof Shape)
                Shapes.push_back(Shape);
        }
        AddEditSessionSubmenus(Sessions, Menu, Bitmaps[Count - 2], Bitmaps[Count - 1]);
        // The snapshot is taken here because the submenus have just been added and the menu still
        // exists; after the click has returned it is gone.
        Shot = Win32Test_MenuSnapshot(Menu, File);
    };
    // A backslash separates the levels of the path to the item, and captions are given without
    // their & marks.
    Win32Test_ChooseMenuItem(u"Geöffnete Datei sperren\\MS Excel - Budget.xlsx (File-21)");
    Click(WM_RBUTTONUP);
    EXPECT_EQ(Owner.Commands, (std::vector<UINT>{501}));
    // rfind with position 0 tests whether the text starts with this string. The rest of the menu
    // is left unchecked, so items further down may change without breaking the test.
    EXPECT_EQ(LastMenu().rfind("\"Geöffnete Datei sperren\" bitmap\n  \"MS Excel - Budget.xlsx (File-21)\" 501\n----\n"
                               "\"Datei in Warteschlange einchecken\" bitmap\n  \"MS Word - Plan.docx (File-20)\" 400\n"
                               "  \"MS Excel - Budget.xlsx (File-21)\" 401\n----\n\"&Server zuweisen...\" 17 bitmap\n",
                               0),
              0u)
        << LastMenu();
    // The check-in and lock icons, drawn at their 32 pixels.
    ASSERT_EQ(Shapes.size(), 2u) << "no bitmap was made of an icon";
    for (const BITMAP& Shape : Shapes) {
        EXPECT_EQ(Shape.bmWidth, 32);
        EXPECT_EQ(Shape.bmHeight, 32);
    }
    ASSERT_TRUE(Shot);
    std::string Page = PlvTest_ReadFile(File);
    for (const char* Shown : {"Datei in Warteschlange einchecken", "Geöffnete Datei sperren", "MS Word - Plan.docx (File-20)",
                              "MS Excel - Budget.xlsx (File-21)", "alpha"})
        EXPECT_NE(Page.find(Shown), std::string::npos) << Shown;
    int Status = 0;
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);
}

TEST_F(TrayTest, GreyBitmapsAreWhiteOrLightGrey)
{
    HICON Icon = (HICON)LoadImageW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(2122), IMAGE_ICON, 32, 32, 0);
    ASSERT_NE(Icon, nullptr);
    // A requested size of 24 gives a picture of 16 by 16 and a size of 32 one of 32 by 32. The
    // strip adds 4 to the width, hence 20 and 36.
    for (auto [Size, Width] : {std::pair{24, 20}, {32, 36}}) {
        HBITMAP Grey = IconToMenuBitmap(Size, Icon, TRUE);
        ASSERT_NE(Grey, nullptr);
        BITMAP Shape = {};
        GetObjectW(Grey, sizeof Shape, &Shape);
        EXPECT_EQ(Shape.bmWidth, Width);
        int Height = Width - 4;
        EXPECT_EQ(Shape.bmHeight, Height);
        std::vector<RGBQUAD> Pixels((size_t)Width * Height);
        BITMAPINFO Info = {};
        // The negative height asks for rows from top to bottom, so pixel (X, Y) is at Y * Width +
        // X. At 32 bits a pixel the rows need no padding, and the buffer is exactly Width * Height
        // entries.
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        HDC Screen = GetDC(NULL);
        ASSERT_EQ(GetDIBits(Screen, Grey, 0, Height, Pixels.data(), &Info, DIB_RGB_COLORS), Height);
        ReleaseDC(NULL, Screen);
        int GreyPixels = 0;
        for (const RGBQUAD& P : Pixels) {
            // A pixel passes if it is pure white or a neutral grey of at least 124. Anything
            // tinted or darker fails.
            bool White = P.rgbRed == 255 && P.rgbGreen == 255 && P.rgbBlue == 255;
            EXPECT_TRUE(White || (P.rgbRed == P.rgbGreen && P.rgbGreen == P.rgbBlue && P.rgbRed >= 124));
            GreyPixels += White ? 0 : 1;
        }
        // Without this an entirely white bitmap would pass the loop above.
        EXPECT_GT(GreyPixels, 0);
        // The 4-pixel strip on the right stays white.
        for (int Y = 0; Y < Height; Y++)
            EXPECT_EQ(Pixels[(size_t)Y * Width + Width - 1].rgbRed, 255);
        // IconToMenuBitmap hands the bitmap over to its caller, who has to delete it.
        DeleteObject(Grey);
    }
    DestroyIcon(Icon);
}

TEST_F(TrayTest, TheConsoleItemNeedsShiftOrEnableToolsMenuAndClosesAVisibleConsole)
{
    Win32Test_ChooseMenuItem(nullptr);
    Click(WM_RBUTTONUP);
    EXPECT_EQ(LastMenu().find("&Console"), std::string::npos) << LastMenu();

    // The setting is written after the tray icon was set up, and the next click already follows
    // it, so it is read when the menu is built and not once at start.
    HKEY Key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Console", 0,
                              NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    DWORD One = 1;
    RegSetValueExW(Key, u"EnableToolsMenu", 0, REG_DWORD, (const BYTE*)&One, sizeof One);
    RegCloseKey(Key);
    Win32Test_ChooseMenuItem(nullptr);
    Click(WM_RBUTTONUP);
    EXPECT_NE(LastMenu().find("\"&Console öffnen\" 11\n"), std::string::npos) << LastMenu();

    // The item keeps id 11 in both forms. Only its caption follows the window's visibility, here
    // from opening to closing.
    ShowWindow(Frame.Window, SW_SHOW);
    Win32Test_ChooseMenuItem(u"Console schließen");
    Click(WM_RBUTTONUP);
    EXPECT_EQ(Owner.Commands, (std::vector<UINT>{11}));

    // Shift held shows it without the setting too.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Console");
    BYTE Keys[256] = {};
    // The table has one byte per virtual key, and its high bit, 0x80, means the key is down.
    Keys[VK_SHIFT] = 0x80;
    SetKeyboardState(Keys);
    Win32Test_ChooseMenuItem(nullptr);
    Click(WM_RBUTTONUP);
    EXPECT_NE(LastMenu().find("\"Console s&chließen\" 11\n"), std::string::npos) << LastMenu();
    // The key state belongs to the thread and outlives this test, so Shift is released again
    // before later tests open menus.
    Keys[VK_SHIFT] = 0;
    SetKeyboardState(Keys);
}

TEST_F(TrayTest, LimitedModesGreyTheFullCommandsAndASecondRightClickWaits)
{
    struct Case {
        DWORD Flag;
        bool RestoreUsable;
    } Cases[] = {{DRVUIFLAG_MOUNTCANCELLED, true}, {DRVUIFLAG_CONFIGREFUSED, false}};
    for (const Case& C : Cases) {
        // Both bits are cleared and then the case's own bit is set, so the previous round leaves
        // nothing behind. It relies on ModifyFlags clearing before setting, since the same bit
        // appears in both arguments.
        Frame.ModifyFlags(DRVUIFLAG_MOUNTCANCELLED | DRVUIFLAG_CONFIGREFUSED, C.Flag);
        Win32Test_ChooseMenuItem(nullptr);
        Click(WM_RBUTTONUP);
        std::string Menu = LastMenu();
        for (const char* Item : {"\"&Server zuweisen...\" 17 disabled", "\"&Trennen...\" 18 disabled",
                                 "\"Lumavault Offline-&Bibliothek öffnen\" 15 disabled bitmap",
                                 "\"&Gehe zu Lumavault-URL...\" 13 disabled bitmap",
                                 "\"&Verbindung aktualisieren\" 10 disabled"})
            EXPECT_NE(Menu.find(Item), std::string::npos) << Item << " in\n" << Menu;
        // The two limited modes differ here in item 16 alone: restoring drives stays possible
        // after a cancelled mount but not after a refused configuration.
        EXPECT_NE(Menu.find(C.RestoreUsable ? "\"L&aufwerke wiederherstellen\" 16\n"
                                            : "\"L&aufwerke wiederherstellen\" 16 disabled\n"),
                  std::string::npos)
            << Menu;
    }
    EXPECT_TRUE(Owner.EnableModes.empty()) << "limited menus are not filled";

    // The full menu open: a second right click shows nothing; a command
    // the owner does not take goes to the providers (none here).
    Frame.ModifyFlags(DRVUIFLAG_MOUNTCANCELLED | DRVUIFLAG_CONFIGREFUSED, 0);
    size_t Before = 0;
    // Called while the outer menu is being filled. The count is taken right before the nested call
    // and compared right after it, so the outer menu, which is shown later, does not disturb it.
    Owner.Reenter = [&] {
        Before = Win32Test_MenusShown().size();
        Tray.ShowContextMenu(1, 1);
        EXPECT_EQ(Win32Test_MenusShown().size(), Before);
    };
    Win32Test_ChooseMenuItem(u"Hilfeinhalt");
    Click(WM_RBUTTONUP);
    EXPECT_EQ(Owner.Commands, (std::vector<UINT>{7}));
}

TEST_F(TrayTest, TheDesktopIntegrationMenuHasItsOwnItems)
{
    Frame.ModifyFlags(0, DRVUIFLAG_DESKTOPSTATE2);
    // The flag selects a separate menu whose ids run from 3021 to 3025, apart from 17 and 18,
    // which it shares with the full menu.
    EXPECT_EQ(TrayMenuModeOfFlags(Frame.GetFlags()), (DWORD)TRAYMENU_INTEGRATION);
    Win32Test_ChooseMenuItem(u"Lumavault-Umgebung öffnen");
    Click(WM_RBUTTONUP);
    EXPECT_EQ(LastMenu(), "\"&Server zuweisen...\" 17 bitmap\n\"&Trennen...\" 18\n----\n"
                          "\"Lumavault-Umgebung öffnen\" 3021 bitmap\n----\n\"L&umavault durchsuchen\" 3022 bitmap\n"
                          "----\n\"&Einstellungen anzeigen...\" 3025 bitmap\n----\n\"&Hilfeinhalt\" 3023 bitmap\n"
                          "\"&Info zu Lumavault Drive\" 3024\n");
    EXPECT_EQ(Owner.Commands, (std::vector<UINT>{3021}));
}

// What the console posted to the provider windows of this test.
std::vector<std::tuple<HWND, WPARAM, LPARAM>> ProviderPosts;

LRESULT ProviderProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    // This number must equal ProviderTest::ProviderMessage, which AddProvider registers. If one
    // changes alone, posts still arrive but are not recorded.
    if (Message == WM_APP + 7)
        ProviderPosts.emplace_back(Window, wParam, lParam);
    return DefWindowProcW(Window, Message, wParam, lParam);
}

// Outside programs' records and what they add to the full menu.
class ProviderTest : public TrayTest {
protected:
    static constexpr UINT ProviderMessage = WM_APP + 7;

    void SetUp() override
    {
        TrayTest::SetUp();
        // The list is global and survives from one test to the next, so it is emptied before any
        // provider window exists.
        ProviderPosts.clear();
    }
    void TearDown() override
    {
        // A class cannot be unregistered while it still has windows, so they are destroyed first.
        // A window the test already destroyed is harmless here, as the second attempt just fails.
        for (HWND Window : Windows)
            DestroyWindow(Window);
        UnregisterClassW(u"PlvTestProvider", NULL);
        TrayTest::TearDown();
    }
    // A provider window of this process, registered with its message.
    HWND AddProvider(const std::u16string& Spec)
    {
        // Registered on every call; from the second on the registration fails because the class
        // exists, and the result is ignored on purpose of the reuse.
        WNDCLASSW Class = {};
        Class.lpfnWndProc = ProviderProc;
        Class.lpszClassName = u"PlvTestProvider";
        RegisterClassW(&Class);
        HWND Window = CreateWindowExW(0, u"PlvTestProvider", u"", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
        Windows.push_back(Window);
        UINT Message = ProviderMessage;
        // Record 16 registers the sending window together with the 4-byte number of the message it
        // wants to receive. It must come before record 27, the menu text, which has no effect for
        // an unregistered window.
        EXPECT_EQ(Record(Window, 16, std::string((const char*)&Message, 4)), 1);
        if (!Spec.empty()) {
            EXPECT_EQ(Record(Window, 27, Text(Spec)), 1);
        }
        return Window;
    }
    // Sends through the main window's procedure as a real program would, so the answer is the one
    // ProcessExternalCommand gave. The call is synchronous, so Bytes needs to live no longer than
    // the call.
    LRESULT Record(HWND From, ULONG_PTR Code, const std::string& Bytes)
    {
        COPYDATASTRUCT Copy = {Code, (DWORD)Bytes.size(), (PVOID)Bytes.data()};
        return SendMessageW(Frame.Window, WM_COPYDATA, (WPARAM)From, (LPARAM)&Copy);
    }
    // Turns the text into its UTF-16 bytes, two per unit, plus two zero bytes as the end. Leaving
    // out the end makes the malformed records of the size tests.
    static std::string Text(const std::u16string& Value, bool Terminated = true)
    {
        std::string Out((const char*)Value.data(), Value.size() * 2);
        if (Terminated)
            Out.append(2, '\0');
        return Out;
    }
    // A command-item record: key, menu text, flags, command and parameters.
    static std::string CommandRecord(const std::u16string& Key, const std::u16string& Label, DWORD Flags,
                                     const std::u16string& Command, const std::u16string& Parameters = u"")
    {
        // The fixed part has 228 bytes: the key in 64, the menu text in 160 from offset 64, and
        // the flags in 4 from offset 224. The command follows, and after it the parameters when
        // flag 0x4 is set.
        std::string Out(228, '\0');
        // The copy stops at the field's size. A key of 32 units fills its 64 bytes and leaves no
        // room for a NUL, which one of the refused records depends on.
        std::memcpy(&Out[0], Key.data(), std::min<size_t>(Key.size() * 2, 64));
        std::memcpy(&Out[64], Label.data(), std::min<size_t>(Label.size() * 2, 160));
        std::memcpy(&Out[224], &Flags, 4);
        Out += Text(Command);
        if (Flags & 0x4)
            Out += Text(Parameters);
        return Out;
    }
    // The providers' popup of the full menu, as shown.
    std::string ProvidersMenu()
    {
        Win32Test_ChooseMenuItem(nullptr);
        Click(WM_RBUTTONUP);
        std::string Menu = LastMenu();
        size_t Start = Menu.find("\"(Lumavault-Clientprogramme)\"\n");
        if (Start == std::string::npos)
            return "";
        size_t End = Start + Menu.substr(Start).find('\n') + 1;
        // Collects the lines that are indented under the heading and stops at the first that is
        // not, so nested popups and separators inside are included. It relies on each line ending
        // in a newline.
        while (End < Menu.size() && Menu.compare(End, 2, "  ") == 0)
            End = Menu.find('\n', End) + 1;
        return Menu.substr(Start, End - Start);
    }
    // What was posted to a provider window: wParam and lParam.
    std::vector<std::pair<WPARAM, LPARAM>> Posted(HWND Window)
    {
        // Posted messages wait in the queue until pumped. The list is not cleared afterwards, so a
        // later call returns the earlier posts too.
        Pump();
        std::vector<std::pair<WPARAM, LPARAM>> Out;
        for (const auto& [To, W, L] : ProviderPosts)
            if (To == Window)
                Out.push_back({W, L});
        return Out;
    }

    std::vector<HWND> Windows;
};

TEST_F(ProviderTest, AProviderProgramsItemChosenFromTheMenuIsPostedToIt)
{
    PlvClientProgram Provider;
    ASSERT_TRUE(Provider.Start({PLV_TRAYPROVIDER, "1/0:Open/2/0:Report/3/0x2:Busy", "1", "Reports"},
                               {"PLV_ROOT=" + Root()}));
    // Waits for the program's three records: registration, name and menu text. Pumping is needed
    // because its SendMessage calls block until this thread answers them.
    ASSERT_TRUE(PlvMessageWindow::PumpUntil([] { return RecordsRouted == 3; }, 10));
    Win32Test_ChooseMenuItem(u"(Lumavault-Clientprogramme)\\Open\\Report");
    Click(WM_RBUTTONUP);
    EXPECT_NE(LastMenu().find("\"(Lumavault-Clientprogramme)\"\n  \"Open\"\n    \"Report\" 1002\n"
                              "    \"Busy\" 1003 disabled\n"),
              std::string::npos)
        << LastMenu();
    // The owner sees 1002 first and declines it because it is not below 1000; then the provider
    // gets the message. 1002 is the base 1000 plus the provider's own id 2.
    EXPECT_EQ(Owner.Commands, (std::vector<UINT>{1002}));
    int Status = -1;
    // The program prints the answer to each record and then the message it received: 2 is its own
    // item id, with the menu base already taken off.
    EXPECT_EQ(Provider.Finish(&Status), "record 16 1\nrecord 20 1\nrecord 27 1\nmessage 2 1\n");
    EXPECT_EQ(Status, 0);
}

TEST_F(ProviderTest, TheMenuTextsLinesGiveNestedPopupsAndIdsBeyondTheGroupAreSkipped)
{
    struct Case {
        // An entry is id/flags:caption, and entries are chained with "/". Flag 0x100 opens a
        // popup, ".." closes the innermost one, and a first entry followed by others becomes a
        // popup even with flags 0. In the first case A lies in More, ".." leaves More, and B lands
        // in Tools.
        const char16_t* Spec;
        const char* Menu;
    } Cases[] = {
        {u"5/0x100:Tools/6/0x100:More/7/0:A/../8/0:B",
         "  \"Tools\"\n    \"More\"\n      \"A\" 1007\n    \"B\" 1008\n"},
        // One item alone, an empty popup, a separator; later lines' blanks skipped.
        {u"4/0x1:Alone\n   9/0x100:Empty\n  10/0:-",
         "  \"Alone\" 1004 checked\n  \"Empty\"\n  ----\n"},
        {u"1/0:Pick/2/0x4:Radio/3/0x8001:Default/4/0x2[1F]:Grey",
         "  \"Pick\"\n    \"Radio\" 1002 radio\n    \"Default\" 1003 checked\n    \"Grey\" 1004 disabled\n"},
        // Lines without "/" or ":" are skipped, an unclosed popup ends with its line.
        {u"no items here\n7 0:x\n1/0:P/2/0x100:Q/3/0:R", "  \"P\"\n    \"Q\"\n      \"R\" 1003\n"},
        // Ids of 4096 or more would reach the next group: skipped, a popup
        // with all it holds.
        {u"4096/0:Far\n1/0:Near/4095/0:Last/4096/0:Next/5000/0x100:Sub/6/0:In/../7/0:After",
         "  \"Near\"\n    \"Last\" 5095\n    \"After\" 1007\n"},
        // Popups nest eight deep in a line; the ninth and what it holds go.
        {u"1/0:L1/2/0x100:L2/3/0x100:L3/4/0x100:L4/5/0x100:L5/6/0x100:L6/7/0x100:L7/8/0x100:L8/9/0x100:L9"
         u"/10/0:Deep/../11/0:Kept",
         "  \"L1\"\n    \"L2\"\n      \"L3\"\n        \"L4\"\n          \"L5\"\n            \"L6\"\n"
         "              \"L7\"\n                \"L8\"\n                  \"Kept\" 1011\n"},
    };
    // One provider serves all cases, since a new record 27 replaces the previous menu text. With
    // no command items its group starts at 1000, so id 7 shows as 1007 and the highest, 4095, as
    // 5095.
    HWND Provider = AddProvider(u"");
    for (const Case& C : Cases) {
        ASSERT_EQ(Record(Provider, 27, Text(C.Spec)), 1);
        // In the case of nine popups the ".." still closes the skipped L9, so Kept ends up in L8
        // and not one level too high.
        EXPECT_EQ(ProvidersMenu(), std::string("\"(Lumavault-Clientprogramme)\"\n") + C.Menu)
            << C.Menu;
    }
}

TEST_F(ProviderTest, GroupsRunFromTheLastProviderAndStopAtFourteenSoNoIdWraps)
{
    // Two command items first: the providers' groups start at 5096.
    HWND Commands = AddProvider(u"");
    // In a command record 0x4 announces parameters and 0x2 shows the item checked and disabled.
    // These are not the flags of a menu text, where 0x2 only disables and 0x4 draws a radio mark.
    ASSERT_EQ(Record(Commands, 32, CommandRecord(u"notes", u"Notes", 0x4, u"C:\\Tools\\notes.exe", u"-new")), 1);
    ASSERT_EQ(Record(Commands, 32, CommandRecord(u"calc", u"Calc", 0x2, u"C:\\Tools\\calc.exe")), 1);
    std::vector<HWND> Apps;
    for (int i = 0; i < 15; i++) {
        WString Spec;
        Spec.Format(u"1/0:P%d/4095/0:Top%d", i, i);
        Apps.push_back(AddProvider(Spec.GetText()));
    }
    std::string Menu = ProvidersMenu();
    std::string Expected = "\"(Lumavault-Clientprogramme)\"\n";
    // The provider registered last gets the first group. Each group spans 4096 ids: Top14 is 5096
    // + 4095 = 9191, and Top1 in the fourteenth group is 5096 + 13 * 4096 + 4095 = 62439. A
    // fifteenth would reach 66535, beyond the 16 bits of a command id, so P0 is missing.
    for (int i = 14, Group = 0; i >= 1; i--, Group++)
        Expected += "  \"P" + std::to_string(i) + "\"\n    \"Top" + std::to_string(i) + "\" " +
                    std::to_string(5096 + 4096 * Group + 4095) + "\n";
    Expected += "  ----\n  \"Notes\" 1000\n  \"Calc\" 1001 disabled checked\n";
    EXPECT_EQ(Menu, Expected);
    EXPECT_EQ(Menu.find("P0"), std::string::npos) << "the fifteenth group is left out";

    // The last group's highest item, its provider's own id back.
    Win32Test_ChooseMenuItem(u"(Lumavault-Clientprogramme)\\P1\\Top1");
    Click(WM_RBUTTONUP);
    // 62439 less the start of its group gives 4095 back, the id the provider itself chose.
    EXPECT_EQ(Posted(Apps[1]), (std::vector<std::pair<WPARAM, LPARAM>>{{4095, 1}}));
    EXPECT_TRUE(Posted(Apps[14]).empty());
    // A command item starts its command with its parameters.
    Win32Test_ChooseMenuItem(u"(Lumavault-Clientprogramme)\\Notes");
    Click(WM_RBUTTONUP);
    auto Runs = ShellTest_Executions();
    ASSERT_FALSE(Runs.empty());
    // An execution is recorded as fields separated by tabs. The comparison ends at the tab after
    // the parameters, so later fields do not matter.
    EXPECT_EQ(Runs.back().substr(0, Runs.back().find("\t", Runs.back().find("-new"))),
              "\tC:\\Tools\\notes.exe\t-new");

    // A provider whose window is gone is dropped and forgotten.
    DestroyWindow(Apps[14]);
    Menu = ProvidersMenu();
    EXPECT_EQ(Menu.find("P14"), std::string::npos);
    EXPECT_NE(Menu.find("\"Top13\" 9191"), std::string::npos) << Menu;
}

TEST_F(ProviderTest, RecordsAreTakenOnlyWithinTheirSizeAndTheirTexts)
{
    HWND Provider = AddProvider(u"1/0:Open/2/0:Report");
    const std::string Kept = "\"(Lumavault-Clientprogramme)\"\n  \"Open\"\n    \"Report\" 1002\n";
    // Uses the class AddProvider has just registered, but sends no record 16, so the console does
    // not know this window as a provider.
    HWND Stranger = CreateWindowExW(0, u"PlvTestProvider", u"", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    Windows.push_back(Stranger);
    struct Case {
        const char* What;
        HWND From;
        ULONG_PTR Code;
        std::string Bytes;
        // The answer alone does not tell whether a record was used: malformed ones are answered
        // with 1 as well, and 0 comes back here just for the unknown code. The menu comparison in
        // the loop is what proves that nothing changed.
        LRESULT Result;
    } Cases[] = {
        {"a menu text without its NUL", Provider, 27, Text(u"1/0:Other", false), 1},
        {"a menu text of an unregistered window", Stranger, 27, Text(u"1/0:Other"), 1},
        {"a registration of 3 bytes", Stranger, 16, std::string(3, '\x01'), 1},
        {"a code of no one", Provider, 99, Text(u"x"), 0},
        {"a command whose key fills its field", Provider, 32,
         CommandRecord(std::u16string(32, u'k'), u"Key", 0, u"C:\\a.exe"), 1},
        {"a command whose text fills its field", Provider, 32,
         CommandRecord(u"k", std::u16string(80, u't'), 0, u"C:\\a.exe"), 1},
        {"a command without its NUL", Provider, 32,
         CommandRecord(u"k", u"Cmd", 0, u"C:\\a.exe").substr(0, 240), 1},
        {"parameters without their NUL", Provider, 32,
         CommandRecord(u"k", u"Cmd", 0x4, u"C:\\a.exe", u"-x").substr(0, 246 + 2), 1},
        {"a command record of 232 bytes", Provider, 32, CommandRecord(u"k", u"Cmd", 0, u"C:").substr(0, 232), 1},
        {"the removal of a key no item has", Provider, 33, CommandRecord(u"none", u"", 0, u"x.exe"), 1},
        {"a balloon of 980 bytes", Provider, 25, std::string(980, '\0'), 1},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(Record(C.From, C.Code, C.Bytes), C.Result) << C.What;
        // Each case must leave the menu as it was, so the next one starts from the same state and
        // a failure names the record that caused it.
        EXPECT_EQ(ProvidersMenu(), Kept) << C.What;
    }
    EXPECT_TRUE(Icon().Balloons.empty());

    // Record 32 again with the same key (in another case) replaces it.
    ASSERT_EQ(Record(Provider, 32, CommandRecord(u"Tool", u"First", 0, u"C:\\a.exe")), 1);
    ASSERT_EQ(Record(Provider, 32, CommandRecord(u"TOOL", u"Second", 0, u"C:\\b.exe")), 1);
    // One command item remains, at 1000. Its presence moves the provider's group up by 4096, so
    // Report goes from 1002 to 1000 + 4096 + 2 = 5098.
    EXPECT_EQ(ProvidersMenu(), "\"(Lumavault-Clientprogramme)\"\n  \"Open\"\n    \"Report\" 5098\n  ----\n"
                               "  \"Second\" 1000\n");
    // Removal goes by the key alone and also ignores its case; the menu text and command in the
    // record differ from the stored ones.
    ASSERT_EQ(Record(Provider, 33, CommandRecord(u"tool", u"", 0, u"x.exe")), 1);
    // Record 28 takes away the provider's items but keeps it registered, so the heading stays.
    // Record 17 ends the registration, after which a menu text is still answered with 1 but adds
    // nothing.
    ASSERT_EQ(Record(Provider, 28, ""), 1);
    EXPECT_EQ(ProvidersMenu(), "\"(Lumavault-Clientprogramme)\"\n") << "a provider without items";
    ASSERT_EQ(Record(Provider, 17, ""), 1);
    EXPECT_EQ(Record(Provider, 27, Text(u"1/0:Back")), 1);
    EXPECT_EQ(ProvidersMenu(), "") << "unregistered";
}

TEST_F(ProviderTest, WindowsOfAnotherUserOrOfLowIntegrityAreRefused)
{
    // The other user's program must be able to pass through the root folder to reach its files,
    // but need not list it.
    ASSERT_EQ(chmod(Root().c_str(), 0711), 0);
    const passwd* Other = getpwnam("plvtest2");
    ASSERT_NE(Other, nullptr);
    ASSERT_EQ(plvfs::PrepareUserFolders(0), STATUS_SUCCESS);
    ASSERT_EQ(plvfs::PrepareUserFolders(Other->pw_uid), STATUS_SUCCESS);
    std::string Boxes = Root() + "/boxes";
    ASSERT_EQ(mkdir(Boxes.c_str(), 0777), 0);
    // mkdir applies the process's umask to the mode, so chmod sets the full rights afterwards. The
    // other user has to create the handle file in here.
    ASSERT_EQ(chmod(Boxes.c_str(), 0777), 0);
    struct Case {
        const char* What;
        int Uid, Gid;
        std::vector<std::string> Env;
    } Cases[] = {
        {"another user's window", (int)Other->pw_uid, (int)Other->pw_gid, {}},
        {"a window at low integrity", -1, -1, {"PLV_INTEGRITY=low"}},
    };
    int Round = 0;
    for (const Case& C : Cases) {
        PlvClientProgram App;
        // A new file name per round, so the second case cannot read the handle the first program
        // wrote.
        std::string HandleFile = Boxes + "/handle" + std::to_string(++Round);
        std::vector<std::string> Env = {"PLV_ROOT=" + Root()};
        Env.insert(Env.end(), C.Env.begin(), C.Env.end());
        ASSERT_TRUE(App.Start({PLV_WINAPP, HandleFile}, Env, C.Uid, C.Gid));
        std::string Handle;
        ASSERT_TRUE(PlvTest_WaitForFileLine(HandleFile, 30, &Handle)) << C.What;
        // The program writes its window handle as hexadecimal text, hence base 16.
        HWND Window = (HWND)(ULONG_PTR)std::stoull(Handle, nullptr, 16);
        UINT Message = ProviderMessage;
        // The test sends the record itself but names the foreign window as sender, so the refusal
        // rests on who owns that window. The answer is 0 here, unlike the 1 for malformed records.
        EXPECT_EQ(Record(Window, 16, std::string((const char*)&Message, 4)), 0) << C.What;
        EXPECT_EQ(Record(Window, 27, Text(u"1/0:Theirs/2/0:Item")), 0) << C.What;
        EXPECT_EQ(ProvidersMenu(), "") << C.What;
        SendMessageW(Window, WM_CLOSE, 0, 0);
        int Status = 0;
        App.Finish(&Status);
    }
}

// A menu's items, as the shot of a shown menu writes them.
std::string Shape(HMENU Menu, const std::string& Indent = "")
{
    // Written for menus the test holds itself, not for shown ones. The format is close to
    // LastMenu's, but it has no bitmap or radio marks.
    std::string Out;
    for (int i = 0; i < GetMenuItemCount(Menu); i++) {
        WCHAR Text[128] = {};
        GetMenuStringW(Menu, (UINT)i, Text, 128, MF_BYPOSITION);
        UINT State = GetMenuState(Menu, (UINT)i, MF_BYPOSITION);
        Out += Indent + "\"" + Wide_ToUtf8(Text) + "\"";
        // A popup is written as its caption and its items, one level deeper. It skips the id and
        // states below, because GetMenuItemID gives no usable id for a popup.
        if (HMENU Sub = GetSubMenu(Menu, i)) {
            Out += "\n" + Shape(Sub, Indent + "  ");
            continue;
        }
        Out += " " + std::to_string(GetMenuItemID(Menu, i));
        Out += State & MF_GRAYED ? " disabled" : "";
        Out += State & MF_CHECKED ? " checked" : "";
        Out += "\n";
    }
    return Out;
}

TEST_F(ProviderTest, DynamicPopupsAreFilledFromTheProvidersClassWhenTheyOpenAndEmptiedWhenTheyClose)
{
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    CLSID Class;
    ASSERT_EQ(CLSIDFromProgID(u"PlvTest.TrayProvider", &Class), S_OK);
    std::filesystem::create_directories(Root() + "/C");
    // Each line holds a popup's id, a tab and the answer the provider class gives for it. Popup 10
    // answers with "#", the case of an answer that is no menu text.
    std::ofstream(Root() + "/C/TrayProvider.menus") << "1\t7/0:Fresh/8/0x100:Deeper/9/0:Leaf/../10/0x0300:Nest\n"
                                                    << "3\t11/0x0300:Deep/12/0x8001:Def\n10\t#\n";
    // 0x0300 is the popup flag 0x100 together with 0x200, which marks the popup as dynamic. Live
    // is dynamic as a whole line; Inner is a dynamic popup inside a static line.
    HWND Provider = AddProvider(u"1/0x0300:Live\n2/0:Static/3/0x0300:Inner/4/0:X");
    // Record 21 carries the 16 bytes of the class id that the console creates to ask for the
    // contents.
    ASSERT_EQ(Record(Provider, 21, std::string((const char*)&Class, sizeof Class)), 1);
    // Built directly rather than by a click, so the test holds the handles and can open and close
    // each popup itself. Dynamic popups are still empty at this point.
    HMENU Popup = Providers.BuildPopup();
    ASSERT_NE(Popup, nullptr);
    EXPECT_EQ(Shape(Popup), "\"Live\"\n\"Static\"\n  \"Inner\"\n  \"X\" 1004\n");
    HMENU Live = GetSubMenu(Popup, 0), Static = GetSubMenu(Popup, 1), Inner = GetSubMenu(Static, 0);
    HWND Owner = Frame.Window;

    // A line whose own item is dynamic is refilled as a whole, its provider's
    // mask applied; a dynamic popup inside takes the answer unmasked.
    EXPECT_TRUE(Tray.OnMenuPopup(Owner, Live, 0, FALSE));
    EXPECT_EQ(Shape(Live), "\"Fresh\" 1007\n\"Deeper\"\n  \"Leaf\" 1009\n\"Nest\"\n");
    EXPECT_TRUE(Tray.OnMenuPopup(Owner, Inner, 0, FALSE));
    EXPECT_EQ(Shape(Inner), "\"Deep\"\n\"Def\" 1012 checked\n");
    // An answer that is no text shows "None".
    EXPECT_TRUE(Tray.OnMenuPopup(Owner, GetSubMenu(Live, 2), 2, FALSE));
    EXPECT_EQ(Shape(GetSubMenu(Live, 2)), "\"None\" 1000 disabled\n");
    EXPECT_FALSE(Tray.OnMenuPopup(Owner, Static, 1, FALSE)) << "a static popup is no provider's to fill";

    // A highlighted popup inside a dynamic one tells the provider its id.
    Tray.OnMenuSelect(Owner, Inner, 0, MF_POPUP | MF_HILITE);
    Tray.OnMenuSelect(Owner, Inner, 1, MF_POPUP | MF_HILITE);
    Tray.OnMenuSelect(Owner, Inner, 0, MF_HILITE);
    Tray.OnMenuSelect(Owner, Inner, 0, 0xFFFF);
    // The first post is 0x10000 plus 11, the id of Deep. The three selections after it add a
    // single post with id 0, so the provider is told once that the popup is no longer highlighted.
    EXPECT_EQ(Posted(Provider), (std::vector<std::pair<WPARAM, LPARAM>>{{0x1000B, 2}, {0x10000, 2}}));

    // Closing takes away what was delivered and tells the provider.
    EXPECT_TRUE(Tray.OnMenuPopup(Owner, Inner, 0, TRUE));
    EXPECT_EQ(Shape(Inner), "");
    EXPECT_TRUE(Tray.OnMenuPopup(Owner, Live, 0, TRUE));
    EXPECT_EQ(Shape(Live), "");
    std::ifstream Log(Root() + "/C/TrayProvider.log");
    std::string Calls((std::istreambuf_iterator<char>(Log)), std::istreambuf_iterator<char>());
    // Popup 10 was filled but has no removal of its own: it went with the contents of popup 1. The
    // inner popup is closed before the outer one, as the removals of 3 and then 1 show.
    EXPECT_EQ(Calls, "menu 1\r\nmenu 3\r\nmenu 10\r\nremoved 3\r\nremoved 1\r\n");
    Providers.DestroyPopup();
    DestroyMenu(Popup);
}

TEST_F(ProviderTest, AForwardedBalloonCarriesTheProvidersName)
{
    HWND Provider = AddProvider(u"");
    ASSERT_EQ(Record(Provider, 20, Text(u"Reports")), 1);
    HWND Stranger = CreateWindowExW(0, u"PlvTestProvider", u"", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    Windows.push_back(Stranger);
    // Builds the balloon record: the text has 512 bytes from offset 304, the timeout follows at
    // 816, the title has 128 bytes from 820, and the flags are at 948. Everything else stays zero,
    // and Size sets the total length.
    auto Balloon = [](const std::u16string& Title, const std::u16string& Body, DWORD Size) {
        std::string Out(Size, '\0');
        std::memcpy(&Out[304], Body.data(), std::min<size_t>(Body.size() * 2, 512));
        DWORD Ms = 7000, Flags = NIIF_WARNING;
        std::memcpy(&Out[816], &Ms, 4);
        std::memcpy(&Out[820], Title.data(), std::min<size_t>(Title.size() * 2, 128));
        std::memcpy(&Out[948], &Flags, 4);
        return Out;
    };
    EXPECT_EQ(Record(Provider, 25, Balloon(u"Done", u"The report is ready.", 976)), 1);
    EXPECT_EQ(Record(Provider, 25, Balloon(u"", u"No title.", 992)), 1);
    EXPECT_EQ(Record(Stranger, 25, Balloon(u"Alone", u"Unregistered.", 977)), 1);
    // 64 units fill the title field and 256 fill the text field, leaving no NUL in either. Both
    // records are answered with 1 but show nothing, so three of the five balloons appear.
    EXPECT_EQ(Record(Provider, 25, Balloon(std::u16string(64, u't'), u"Title without its end.", 976)), 1);
    EXPECT_EQ(Record(Provider, 25, Balloon(u"T", std::u16string(256, u'b'), 976)), 1);
    auto Shown = Icon().Balloons;
    ASSERT_EQ(Shown.size(), 3u);
    EXPECT_EQ(Shown[0].Title, u"Reports - Done");
    EXPECT_EQ(Shown[0].Text, u"The report is ready.");
    EXPECT_EQ(Shown[0].Timeout, 7000u);
    EXPECT_EQ(Shown[0].InfoFlags, (DWORD)NIIF_WARNING);
    EXPECT_EQ(Shown[1].Title, u"Reports");
    // An unregistered window's balloon is shown too, but under its own title, because no provider
    // name is known for it.
    EXPECT_EQ(Shown[2].Title, u"Alone");
}

TEST(TrayMenuMode, TheFirstFrameBitFoundGivesTheMode)
{
    // Needs no window, since the mode depends on the flags alone. Cases with two bits pair
    // neighbours in the order of precedence: a delayed start wins over a cancelled mount, that
    // over a refused configuration, and that over the desktop state.
    struct Case {
        DWORD Flags;
        DWORD Mode;
    } Cases[] = {
        {0, TRAYMENU_FULL},
        {DRVUIFLAG_STARTDELAYED | DRVUIFLAG_MOUNTCANCELLED, TRAYMENU_NONE},
        {DRVUIFLAG_MOUNTCANCELLED | DRVUIFLAG_CONFIGREFUSED, TRAYMENU_MOUNTCANCELLED},
        {DRVUIFLAG_CONFIGREFUSED | DRVUIFLAG_DESKTOPSTATE2, TRAYMENU_CONFIGSTOPPED},
        {DRVUIFLAG_DESKTOPSTATE2, TRAYMENU_INTEGRATION},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(TrayMenuModeOfFlags(C.Flags), C.Mode) << std::hex << C.Flags;
}
}
