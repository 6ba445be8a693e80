// Accelerator tables: which key messages, with which modifiers held,
// become WM_COMMAND to the window, and the handles' lifetime.
#include "win32/win32.h"

#include "testing/plvtest.h"

#include <vector>

namespace {

std::vector<WPARAM> Commands;

LRESULT CommandProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    if (Msg == WM_COMMAND)
        Commands.push_back(WParam);
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

void Hold(std::initializer_list<int> Keys)
{
    BYTE State[256] = {};
    for (int Key : Keys)
        State[Key] = 0x80;
    ASSERT_TRUE(SetKeyboardState(State));
}

class AccelTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Commands.clear();
        WNDCLASSEXW Class = {};
        Class.cbSize = sizeof Class;
        Class.lpfnWndProc = CommandProc;
        Class.lpszClassName = u"PlvAccelTest";
        ASSERT_NE(RegisterClassExW(&Class), 0);
        m_window = CreateWindowExW(0, u"PlvAccelTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(m_window);
        PlvRootTest::TearDown();
    }

    HWND m_window = NULL;
};

TEST_F(AccelTest, AKeyWithExactlyTheEntrysModifiersBecomesItsCommand)
{
    ACCEL Entries[] = {
        {FVIRTKEY | FCONTROL, 'S', 101},
        {FVIRTKEY | FCONTROL | FSHIFT, 'S', 102},
        {FVIRTKEY | FNOINVERT, VK_F5, 103},
        {FVIRTKEY | FALT, VK_F5, 104},
        {0, 'q', 105},
        {FALT, 'x', 106},
    };
    HACCEL Table = CreateAcceleratorTableW(Entries, (int)std::size(Entries));
    ASSERT_NE(Table, nullptr);

    struct Case {
        UINT Message;
        WPARAM Key;
        std::initializer_list<int> Held;
        WORD Command;    // 0: not translated
    } Cases[] = {
        {WM_KEYDOWN, 'S', {VK_CONTROL}, 101},
        {WM_KEYDOWN, 'S', {VK_CONTROL, VK_SHIFT}, 102},
        {WM_KEYDOWN, 'S', {}, 0},
        {WM_KEYDOWN, 'S', {VK_SHIFT}, 0},
        {WM_KEYDOWN, 'S', {VK_CONTROL, VK_MENU}, 0},
        {WM_KEYDOWN, VK_F5, {}, 103},
        {WM_KEYDOWN, VK_F5, {VK_CONTROL}, 0},
        {WM_SYSKEYDOWN, VK_F5, {}, 104},
        {WM_KEYDOWN, VK_F5, {VK_MENU}, 104},
        {WM_KEYUP, VK_F5, {}, 0},
        {WM_KEYDOWN, 'A', {VK_CONTROL}, 0},
        // Character entries: the character, Shift and Control in it already.
        {WM_CHAR, 'q', {VK_SHIFT}, 105},
        {WM_CHAR, 'Q', {}, 0},
        {WM_KEYDOWN, 'q', {}, 0},
        {WM_SYSCHAR, 'x', {}, 106},
        {WM_CHAR, 'x', {}, 0},
    };
    for (const Case& C : Cases) {
        Hold(C.Held);
        Commands.clear();
        MSG Msg = {m_window, C.Message, C.Key, 0, 0, {0, 0}};
        int Done = TranslateAcceleratorW(m_window, Table, &Msg);
        SCOPED_TRACE(testing::Message() << "message " << C.Message << " key " << C.Key << " held "
                                        << C.Held.size());
        if (C.Command == 0) {
            EXPECT_EQ(Done, 0);
            EXPECT_TRUE(Commands.empty());
        } else {
            EXPECT_NE(Done, 0);
            EXPECT_EQ(Commands, (std::vector<WPARAM>{MAKEWPARAM(C.Command, 1)}));
        }
    }
    EXPECT_TRUE(DestroyAcceleratorTable(Table));
}

TEST_F(AccelTest, TablesAreRefusedEmptyAndGoneOnceDestroyed)
{
    EXPECT_EQ(CreateAcceleratorTableW(nullptr, 1), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    ACCEL One = {FVIRTKEY, VK_F1, 7};
    EXPECT_EQ(CreateAcceleratorTableW(&One, 0), nullptr);
    HACCEL Table = CreateAcceleratorTableW(&One, 1);
    ASSERT_NE(Table, nullptr);
    // The table is a copy: changing the caller's entry changes nothing.
    One.cmd = 8;
    Hold({});
    MSG Msg = {m_window, WM_KEYDOWN, VK_F1, 0, 0, {0, 0}};
    EXPECT_NE(TranslateAcceleratorW(m_window, Table, &Msg), 0);
    EXPECT_EQ(Commands, (std::vector<WPARAM>{MAKEWPARAM(7, 1)}));
    EXPECT_TRUE(DestroyAcceleratorTable(Table));
    EXPECT_FALSE(DestroyAcceleratorTable(Table));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(TranslateAcceleratorW(m_window, Table, &Msg), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(Commands.size(), 1u);
}
}
