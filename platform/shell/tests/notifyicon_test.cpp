// The notification area as a program and a test see it: the record the
// program's calls leave, the balloons it showed, the click a person gives
// and the picture of it all.
#include "shell/notifyicon.h"

#include "gdi/gdi.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/uishot.h"

#include <cstring>
#include <vector>

namespace {
// Messages from WM_USER up are free for a window class's own use, so this can't collide with a
// system message that TrayOwnerProc passes on.
constexpr UINT Callback = WM_USER + 102;

// One callback message as the owner window got it: wParam carries the icon's id, and lParam the
// mouse message or balloon event.
struct Click {
    HWND Window;
    WPARAM Id;
    LPARAM Mouse;
};
// A window procedure has no access to the fixture, so the clicks are gathered in a global. SetUp
// empties it, or one test would count the clicks of another.
std::vector<Click> Clicks;

LRESULT TrayOwnerProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == Callback) {
        Clicks.push_back({Window, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

class NotifyIconTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Clicks.clear();
        WNDCLASSW Class = {};
        Class.lpfnWndProc = TrayOwnerProc;
        Class.lpszClassName = u"PlvTrayOwner";
        RegisterClassW(&Class);
        // The window is created without WS_VISIBLE and never shown. It exists to own the icons and
        // receive their callback messages.
        Owner = CreateWindowExW(0, u"PlvTrayOwner", u"", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        ASSERT_NE(Owner, nullptr);
        // A 16 x 16 icon of one colour.
        std::vector<DWORD> Pixels(16 * 16, 0xFF2060C0);
        // The mask has one bit per pixel, so a row of 16 takes 2 bytes and 16 rows take 32. Zero
        // bits let the colour image show everywhere.
        std::vector<BYTE> MaskBits(16 * 2, 0);
        HBITMAP Color = CreateBitmap(16, 16, 1, 32, Pixels.data());
        HBITMAP Mask = CreateBitmap(16, 16, 1, 1, MaskBits.data());
        ICONINFO Info = {TRUE, 0, 0, Mask, Color};
        Icon = CreateIconIndirect(&Info);
        // CreateIconIndirect makes its own copies of both bitmaps, so these can go at once.
        DeleteObject(Color);
        DeleteObject(Mask);
        ASSERT_NE(Icon, nullptr);
    }
    void TearDown() override
    {
        DestroyIcon(Icon);
        // The window has to go before its class, as a class can't be unregistered while a window
        // of it exists.
        DestroyWindow(Owner);
        UnregisterClassW(u"PlvTrayOwner", NULL);
        PlvRootTest::TearDown();
    }
    // Gives a record for the one icon most tests use, known by the window Owner and the id 7. The
    // callback and the icon are filled in whatever Flags says, because uFlags alone decides which
    // fields a call heeds.
    NOTIFYICONDATAW Record(UINT Flags) const
    {
        NOTIFYICONDATAW Data = {};
        Data.cbSize = sizeof Data;
        Data.hWnd = Owner;
        Data.uID = 7;
        Data.uFlags = Flags;
        Data.uCallbackMessage = Callback;
        Data.hIcon = Icon;
        return Data;
    }
    // Size is the field's length in characters, terminator included, and longer text is cut. In a
    // field of 64, a text of 70 characters keeps 63 and has its zero at index 63.
    static void SetText(WCHAR* Field, size_t Size, const std::u16string& Text)
    {
        size_t Count = std::min(Text.size(), Size - 1);
        memcpy(Field, Text.data(), Count * sizeof(WCHAR));
        Field[Count] = 0;
    }
    HWND Owner = nullptr;
    HICON Icon = nullptr;
};

TEST_F(NotifyIconTest, TheShellKeepsWhatEachCallNamesUntilTheIconIsDeleted)
{
    NOTIFYICONDATAW Data = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    SetText(Data.szTip, 128, u"Drive");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &Data));
    // Window and id together identify an icon, so adding the same pair again fails and the first
    // record stays.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &Data)) << "the icon exists";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    auto Icons = ShellTest_TrayIcons();
    ASSERT_EQ(Icons.size(), 1u);
    EXPECT_EQ(Icons[0].Data.hWnd, Owner);
    EXPECT_EQ(Icons[0].Data.uID, 7u);
    EXPECT_EQ(Icons[0].Data.uCallbackMessage, Callback);
    EXPECT_EQ(Icons[0].Data.hIcon, Icon);
    EXPECT_EQ(std::u16string(Icons[0].Data.szTip), u"Drive");
    EXPECT_EQ(Icons[0].ProcessId, GetCurrentProcessId());
    EXPECT_FALSE(Icons[0].IconFile.empty()) << "the icon's pixels travel with the record";

    // A modify with the tip alone leaves the icon; a tip longer than its
    // field is cut to 127 characters.
    NOTIFYICONDATAW Tip = Record(NIF_TIP);
    // The null icon comes without NIF_ICON in the flags, so the call must ignore it; the stored
    // icon is checked below.
    Tip.hIcon = nullptr;
    // All 128 places are filled, which leaves no terminator. The shell must supply one itself,
    // hence the 127 characters expected.
    for (size_t i = 0; i < 128; i++)
        Tip.szTip[i] = u'y';
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &Tip));
    Icons = ShellTest_TrayIcons();
    ASSERT_EQ(Icons.size(), 1u);
    EXPECT_EQ(Icons[0].Data.hIcon, Icon);
    EXPECT_EQ(std::u16string(Icons[0].Data.szTip), std::u16string(127, u'y'));

    // Balloons: each one shown is kept; an empty text hides it.
    NOTIFYICONDATAW Balloon = Record(NIF_INFO);
    SetText(Balloon.szInfo, 256, u"Drive Q: is connected.");
    SetText(Balloon.szInfoTitle, 64, u"Lumavault Drive");
    Balloon.uTimeout = 60000;
    Balloon.dwInfoFlags = NIIF_INFO;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &Balloon));
    // Record leaves szInfo zeroed, so this is the call with an empty text. It adds a second entry
    // with its own timeout instead of removing the first.
    NOTIFYICONDATAW Hide = Record(NIF_INFO);
    Hide.uTimeout = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &Hide));
    Icons = ShellTest_TrayIcons();
    ASSERT_EQ(Icons.size(), 1u);
    ASSERT_EQ(Icons[0].Balloons.size(), 2u);
    EXPECT_EQ(Icons[0].Balloons[0].Title, u"Lumavault Drive");
    EXPECT_EQ(Icons[0].Balloons[0].Text, u"Drive Q: is connected.");
    EXPECT_EQ(Icons[0].Balloons[0].Timeout, 60000u);
    EXPECT_EQ(Icons[0].Balloons[0].InfoFlags, (DWORD)NIIF_INFO);
    EXPECT_EQ(Icons[0].Balloons[1].Text, u"");
    EXPECT_EQ(Icons[0].Balloons[1].Timeout, 1u);

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &Data));
    EXPECT_TRUE(ShellTest_TrayIcons().empty());
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &Data)) << "no icon to modify";
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &Data));
}

TEST_F(NotifyIconTest, ABadRecordOrAWindowThatIsGoneIsRefused)
{
    NOTIFYICONDATAW Short = Record(NIF_MESSAGE);
    // The rest of the record is good, so the refusal comes from the size alone.
    Short.cbSize = 956;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &Short));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
    NOTIFYICONDATAW Gone = Record(NIF_MESSAGE);
    // This handle belongs to no window, and a record for it would have no one to receive clicks.
    // After the three refusals the list must still be empty.
    Gone.hWnd = (HWND)(ULONG_PTR)0x7FFF0001;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &Gone));
    EXPECT_TRUE(ShellTest_TrayIcons().empty());
}

TEST_F(NotifyIconTest, AClickReachesTheOwnerThroughTheCallbackMessage)
{
    NOTIFYICONDATAW Data = Record(NIF_MESSAGE | NIF_ICON);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &Data));
    auto Icons = ShellTest_TrayIcons();
    ASSERT_EQ(Icons.size(), 1u);
    ASSERT_TRUE(ShellTest_ClickTrayIcon(Icons[0], WM_RBUTTONUP));
    // A click on the balloon takes the same way as a mouse message: it arrives in lParam of the
    // callback message.
    ASSERT_TRUE(ShellTest_ClickTrayIcon(Icons[0], NIN_BALLOONUSERCLICK));
    MSG Message;
    // PeekMessageW returns false once the queue is empty, which ends the loop; GetMessageW would
    // wait for more.
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&Message);
    ASSERT_EQ(Clicks.size(), 2u);
    EXPECT_EQ(Clicks[0].Window, Owner);
    EXPECT_EQ(Clicks[0].Id, 7u);
    EXPECT_EQ(Clicks[0].Mouse, WM_RBUTTONUP);
    EXPECT_EQ(Clicks[1].Mouse, NIN_BALLOONUSERCLICK);

    // Without a callback message there is nothing to click.
    NOTIFYICONDATAW Silent = Record(NIF_ICON);
    // A different id makes this a second icon of the same window. With 7 the add would fail.
    Silent.uID = 8;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &Silent));
    Icons = ShellTest_TrayIcons();
    ASSERT_EQ(Icons.size(), 2u);
    EXPECT_EQ(Icons[1].Data.uID, 8u) << "in the order they were added";
    EXPECT_FALSE(ShellTest_ClickTrayIcon(Icons[1], WM_LBUTTONDOWN));
}

TEST_F(NotifyIconTest, ThePictureShowsEachIconWithItsTipAndTheBalloonShown)
{
    NOTIFYICONDATAW Data = Record(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    // The text is shorter than the field, so its end must survive into the page. The umlaut also
    // shows that characters outside ASCII come through the change from UTF-16 to the page's bytes.
    SetText(Data.szTip, 128, u"Pelam Lumavault Drive (Treiber nicht geladen; Netzwerkzugriff nicht verfügbar)");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &Data));
    NOTIFYICONDATAW Balloon = Record(NIF_INFO);
    SetText(Balloon.szInfo, 256,
            u"The drive could not be connected because the server did not answer in time. Try again later.");
    SetText(Balloon.szInfoTitle, 64, u"Lumavault Drive");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &Balloon));
    std::string File = Root() + "/tray.html";
    ASSERT_TRUE(ShellTest_TraySnapshot(File));
    std::string Page = PlvTest_ReadFile(File);
    EXPECT_NE(Page.find("Netzwerkzugriff nicht verfügbar"), std::string::npos);
    EXPECT_NE(Page.find("did not answer in time"), std::string::npos);
    // The icon is embedded in the page as base64 data, so the picture needs no second file.
    EXPECT_NE(Page.find("data:image/x-icon;base64,"), std::string::npos);
    int Status = 0;
    // Two things are checked: the text returned by the run must be empty, and the exit code placed
    // in Status must be 0.
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);
}
}
