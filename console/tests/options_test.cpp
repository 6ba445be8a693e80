// The option toggles: the reflector's authentication bit toggled twice
// comes back, each change told to a window posing as the reflector (a
// message-only one, which FindWindowW would not see), and written with no
// reflector running; the shell-integration bits set and cleared by mask.
#include "console/options.h"

#include "support/productkeys.h"
#include "console/tests/logframe.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {
// The window procedure is a plain function and cannot reach the fixture, so the names are kept
// here. SetUp empties the list, or one test would see another's messages.
std::vector<std::u16string> Received;

LRESULT ReflectorProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_COPYDATA) {
        const COPYDATASTRUCT* Data = (const COPYDATASTRUCT*)LParam;
        // "AuthOptions" has 11 characters and a terminator, 12 times 2 bytes, which makes 24. A
        // message of another code or size is not recorded and so shows up as a missing entry.
        if (Data->dwData == 6 && Data->cbData == 24)
            Received.push_back(std::u16string((const WCHAR*)Data->lpData));
        // Each WM_COPYDATA is answered as handled, also one that was not recorded, so the sender
        // sees no failure.
        return 1;
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
}

class OptionsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Received.clear();
    }
    HWND MakeReflector()
    {
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = ReflectorProc;
        Class.lpszClassName = u"PLVK2UMessageWnd";
        RegisterClassExW(&Class);
        // HWND_MESSAGE as the parent makes the window message-only: it is found by FindWindowExW
        // with that parent, not by a search of the top-level windows.
        return CreateWindowExW(0, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               NULL, NULL, NULL);
    }
    LogFrame Frame;
};

TEST_F(OptionsTest, TheAuthOptionToggledTwiceComesBackAndIsToldEachTime)
{
    {
        PreferencesKey Reflector(u"Reflector");
        Reflector.SetDword(u"AuthOptions", 0x10);
    }
    HWND Window = MakeReflector();
    ASSERT_NE(Window, (HWND)NULL);
    ToggleReflectorAuthOption(&Frame);
    // Only bit 0x1 is toggled: 0x10 becomes 0x11 and then 0x10 again, so the bit that was set
    // before survives both changes.
    EXPECT_EQ(ReadReflectorAuthOptions(), 0x11u);
    ToggleReflectorAuthOption(&Frame);
    EXPECT_EQ(ReadReflectorAuthOptions(), 0x10u);
    EXPECT_EQ(Received, (std::vector<std::u16string>{u"AuthOptions", u"AuthOptions"}));
    EXPECT_TRUE(Frame.Logged("AuthMask=00000001, AuthFlags=00000011")) << Frame.Log();
    EXPECT_TRUE(Frame.Logged("AuthMask=00000001, AuthFlags=00000010")) << Frame.Log();
    DestroyWindow(Window);

    // Without a reflector the toggle is still written.
    ToggleReflectorAuthOption(&Frame);
    EXPECT_EQ(ReadReflectorAuthOptions(), 0x11u);
    // The count stays at 2 because the third toggle had no window to tell.
    EXPECT_EQ(Received.size(), 2u);
}

TEST_F(OptionsTest, ShellIntegrationBitsByMask)
{
    // With nothing stored the options read as 0.
    EXPECT_EQ(ReadShellIntegrationOptions(), 0u);
    ToggleShellIntegrationOptionFlag(&Frame);
    EXPECT_EQ(ReadShellIntegrationOptions(), 0x20000u);
    // From 0x20000 the mask 0x5 leads to 0x20005, and the mask 0x4 in the next call takes that one
    // bit out again, giving 0x20001. Bits outside the mask are kept both times.
    EXPECT_EQ(SetShellIntegrationOptionFlag(&Frame, 0x5, 0x1), ERROR_SUCCESS);
    EXPECT_EQ(ReadShellIntegrationOptions(), 0x20005u);
    EXPECT_EQ(SetShellIntegrationOptionFlag(&Frame, 0x4, 0x1), ERROR_SUCCESS);
    EXPECT_EQ(ReadShellIntegrationOptions(), 0x20001u);
    ToggleShellIntegrationOptionFlag(&Frame);
    // The toggle clears its own bit 0x20000 and leaves the 0x1 set by mask.
    EXPECT_EQ(ReadShellIntegrationOptions(), 0x1u);
    EXPECT_TRUE(Frame.Logged("ShellMask=00000004, ShellFlags=00020001")) << Frame.Log();
}
}
