// The shell notices of a map change for the map's items in a folder, and
// the change handed to the outside change notifier's recording double.
#include "servermap/shellitems.h"
#include "servermap/shellrefresh.h"

#include "support/comptr.h"

#include "shell/shell.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "tests/tools/kvtfolderdouble.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef KvtBytes Bytes;

// An "MT" item id of kind, host and handle.
Bytes MapItem(WORD kind, DWORD host, DWORD handle)
{
    ShellItemSource Source = {};
    Source.Kind = kind;
    Source.HostHandle = host;
    Source.Handle = handle;
    Source.Title = u"t";
    LvComPtr<IMalloc> Malloc;
    SHGetMalloc(Malloc.Put());
    LPITEMIDLIST List = NULL;
    DWORD Size = 0;
    EXPECT_EQ(AppendShellItem(Malloc.Get(), Source, NULL, NULL, 0, &List, &Size, NULL), S_OK);
    // Unlike a complete list, the copy stops before the terminator: this is one id, ready to be a
    // folder's child or an element for KvtTest_List.
    Bytes Out((BYTE*)List, (BYTE*)List + Size);
    Malloc->Free(List);
    return Out;
}

// Children of a folder that are no folders.
std::vector<std::pair<Bytes, KvtFolderDouble*>> Leaves(const std::vector<Bytes>& ids)
{
    std::vector<std::pair<Bytes, KvtFolderDouble*>> Out;
    for (const Bytes& Id : ids)
        Out.push_back({Id, NULL});
    return Out;
}

// Runs RefreshShellItems for map 0x500 against the folder double Parent and reads back the notices
// the shell double recorded. A test fills Parent.Children first, then calls Refresh and NewEvents
// in turn; skipping NewEvents would mix the notices of two refreshes.
class ShellRefreshTest : public PlvRootTest {
protected:
    // The events of the notices recorded since the last call, in order.
    std::vector<std::string> NewEvents()
    {
        // ShellTest_Changes returns the whole record each time, so m_seen marks how far it has
        // been read. The text before the first tab is the SHCNE value in decimal: 8 is MKDIR, 16
        // RMDIR, 2048 ATTRIBUTES and 4096 UPDATEDIR.
        std::vector<std::string> All = ShellTest_Changes(), Out;
        for (size_t i = m_seen; i < All.size(); i++)
            Out.push_back(All[i].substr(0, All[i].find('\t')));
        m_seen = All.size();
        return Out;
    }
    int Refresh(DWORD flags)
    {
        LvComPtr<IMalloc> Malloc;
        SHGetMalloc(Malloc.Put());
        Bytes MapList = KvtTest_List({MapItem(1, 0, 0x500)});
        int Result = RefreshShellItems((LPCITEMIDLIST)MapList.data(), flags, (LPCITEMIDLIST)ParentList.data(),
                                       &Parent, Malloc.Get());
        return Result;
    }

    KvtFolderDouble Parent;
    Bytes ParentList = {0, 0};    // the desktop
    size_t m_seen = 0;
};

TEST_F(ShellRefreshTest, TheMapsChildrenAndTheParentAreNotified)
{
    ASSERT_TRUE(IsNewShell()) << "the shell reports 6.0";
    // Three children belong to map 0x500: its own item and those of kinds 2 and 20 that name it as
    // host. Kind 3 does not count, even with that host. Logon therefore gives three notices and a
    // fourth for the parent.
    Parent.Children = Leaves({MapItem(1, 0, 0x500), MapItem(1, 0, 0x501), MapItem(2, 0x500, 9),
                              MapItem(20, 0x500, 10), MapItem(2, 0x501, 11), MapItem(3, 0x500, 12)});
    struct Case {
        const char* What;
        DWORD Flags;
        int Result;
        std::vector<std::string> Events;
    } Cases[] = {
        {"logon", MapEventLogon, 0, {"2048", "2048", "2048", "2048"}},
        {"logoff on a new shell", MapEventLogoff, 0, {"2048", "2048", "2048", "2048"}},
        {"removed, no Explorer window", MapEventRemoved, 0, {"16", "16", "16"}},
        {"added", MapEventAdded, 0, {"8", "2048"}},
        {"another change", 0x10, 1, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Refresh(C.Flags), C.Result);
        EXPECT_EQ(NewEvents(), C.Events);
    }
    // The folder is asked for its subfolders only, so a map item not listed as a folder would not
    // be found.
    EXPECT_EQ(Parent.EnumFlags, (DWORD)SHCONTF_FOLDERS);

    // With an Explorer window the parent of a removed map is updated too.
    WNDCLASSW Class = {};
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"ExploreWClass";
    ASSERT_NE(RegisterClassW(&Class), 0);
    HWND Explorer = CreateWindowExW(0, u"ExploreWClass", u"", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_NE(Explorer, nullptr);
    EXPECT_EQ(Refresh(MapEventRemoved), 0);
    EXPECT_EQ(NewEvents(), (std::vector<std::string>{"16", "16", "16", "4096"}));
    DestroyWindow(Explorer);
}

TEST_F(ShellRefreshTest, AFolderWithoutTheMapsChildrenNotifiesNoChild)
{
    // Near misses: another map, that map's child, a kind 3 item naming 0x500 as both host and
    // handle, and an id too short to hold a kind or a handle. The result is 1, yet the parent is
    // still notified.
    Parent.Children = Leaves({MapItem(1, 0, 0x501), MapItem(2, 0x501, 9), MapItem(3, 0x500, 0x500), {4, 0, 0, 0}});
    EXPECT_EQ(Refresh(MapEventLogon), 1);
    EXPECT_EQ(NewEvents(), (std::vector<std::string>{"2048"})) << "only the parent";
}

TEST_F(ShellRefreshTest, TheMapsItemsUnderTheNamespaceRoot)
{
    // The desktop holds the namespace root, which holds two maps' items.
    KvtFolderDouble Desktop, Root(true);
    Desktop.Children = {{{6, 0, 'K', 'V', 'T', 0}, &Root}};
    Root.Children = Leaves({MapItem(1, 0, 0x5F00AB12), MapItem(2, 0x5F00AB12, 3), MapItem(1, 0, 0x77)});
    ShellTest_SetDesktopFolder(&Desktop);

    LVSERVERMAPINFO Map;
    // The same handle is used for the items under Root, as host in one of them, so the refresh
    // below finds two of the three.
    Map.Set<DWORD>(MapHandle, 0x5F00AB12);
    Map.Set<WORD>(MapFolderType, 1);
    Map.Set<WORD>(MapStateLow, 0x1234);
    Map.Set<DWORD>(MapUserHandle, 0x44);
    Map.Text(SlotTitle).SetText(u"Main");
    LvComPtr<IMalloc> Malloc;
    ASSERT_EQ(SHGetMalloc(Malloc.Put()), S_OK);
    LPITEMIDLIST Item = NULL;
    ASSERT_EQ(MakeMapShellItem(Map, Malloc.Get(), &Item), S_OK);
    const BYTE* B = (const BYTE*)Item;
    EXPECT_EQ(B[0], 44);
    EXPECT_EQ(B[4] | B[5] << 8, 0x1234) << "the State low half";
    EXPECT_EQ(B[6], 1);
    DATE Created;
    // Offset 24 follows the 8 header bytes and four handles. The date is copied out rather than
    // read through a cast pointer, as the item promises no alignment for a double.
    memcpy(&Created, B + 24, sizeof Created);
    // The Handle as seconds since 1970 in local time (within a day of UTC).
    EXPECT_NEAR(Created, 25569.0 + 0x5F00AB12 / 86400.0, 0.6);
    Malloc->Free(Item);
    Malloc.Reset();

    LONG Status = 0;
    EXPECT_EQ(RefreshMapShellItems(Map, MapEventLogon, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(NewEvents(), (std::vector<std::string>{"2048", "2048", "2048"})) << "two items and the root";
    // No item carries this handle. The call still returns S_OK and notifies the root; only Status
    // tells that nothing matched.
    Map.Set<DWORD>(MapHandle, 0x99);
    EXPECT_EQ(RefreshMapShellItems(Map, MapEventLogon, &Status), S_OK);
    EXPECT_EQ(Status, 1) << "nothing of the map was notified";
    EXPECT_EQ(NewEvents(), (std::vector<std::string>{"2048"}));
    // Desktop is a local, so the shell double must let go of it before the test returns.
    ShellTest_SetDesktopFolder(NULL);
}

TEST_F(ShellRefreshTest, WithoutTheNamespaceTheRefreshReportsIt)
{
    LVSERVERMAPINFO Map;
    LONG Status = 0;
    // S_FALSE passes a SUCCEEDED test, so a caller has to look at the exact result or at Status to
    // learn that nothing was refreshed.
    EXPECT_EQ(RefreshMapShellItems(Map, MapEventLogon, &Status), S_FALSE);
    EXPECT_TRUE(Status == 5 || Status == 6) << Status;
    EXPECT_EQ(NewEvents(), std::vector<std::string>{});
}

TEST_F(ShellRefreshTest, TheChangeReachesTheNotifier)
{
    LVSERVERMAPINFO Map;
    Map.Set<DWORD>(MapHandle, 0x5F00AB12);
    Map.Text(SlotBaseURL).SetText(u"https://docs.example.test/lv");
    LONG Status = 0;
    // This must come before the registration below, since it needs the notifier's class to be
    // unknown to COM.
    EXPECT_EQ(NotifyMapChange(Map, MapEventLogon, NULL, &Status), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Status, -300) << "no notifier registered";

    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    // Flags 1, 2 and 32 share message 100 and differ in the value after it: 1, 0 and 2. The owner
    // window is passed on only with MapEventOwnerWindow, and is logged in decimal (0x1234 is
    // 4660). Flags 64 and 3 match no event: the call returns S_OK with Status -2, so 1 and 2 can't
    // be combined.
    struct Case {
        DWORD Flags;
        HWND Owner;
        LONG Status;
        std::string Line;
    } Cases[] = {
        {1, NULL, 0, "00000100 1 5F00AB12 0 https://docs.example.test/lv"},
        {2, NULL, 0, "00000100 0 5F00AB12 0 https://docs.example.test/lv"},
        {4, NULL, 0, "00000200 0 5F00AB12 0 https://docs.example.test/lv"},
        {8, NULL, 0, "00000400 0 5F00AB12 0 https://docs.example.test/lv"},
        {16, NULL, 0, "00000800 0 5F00AB12 0 https://docs.example.test/lv"},
        {32 | 0x100, (HWND)(UINT_PTR)0x1234, 0, "00000100 2 5F00AB12 0 https://docs.example.test/lv"},
        {32 | MapEventOwnerWindow, (HWND)(UINT_PTR)0x1234, 0, "00000100 2 5F00AB12 4660 https://docs.example.test/lv"},
        {64, NULL, -2, ""},
        {3, NULL, -2, ""},
    };
    std::vector<std::string> Expected;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Flags);
        Status = 99;
        EXPECT_EQ(NotifyMapChange(Map, C.Flags, C.Owner, &Status), S_OK);
        EXPECT_EQ(Status, C.Status);
        if (!C.Line.empty())
            Expected.push_back(C.Line);
    }
    // Read once after all the cases, so the comparison also proves the order and that the refused
    // flags left no line.
    std::ifstream Log(Root() + "/C/IpcChangeNotifier.log");
    std::vector<std::string> Lines;
    for (std::string Line; std::getline(Log, Line);)
        Lines.push_back(Line.substr(0, Line.find('\r')));
    EXPECT_EQ(Lines, Expected);
    CoFreeUnusedLibraries();
}

}  // namespace
