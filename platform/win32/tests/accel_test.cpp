// Accelerator tables: which key messages, with which modifiers held,
// become WM_COMMAND to the window, and the handles' lifetime; a table a
// compiled script holds (accel_test.rc) loaded and translating.
#include "win32/win32.h"

#include "testing/plvtest.h"

#include <vector>

namespace {

// The window procedure is a plain function with no pointer to the test object, so what it receives
// is kept in this global; SetUp and each case in ExpectCommands empty it first.
std::vector<WPARAM> Commands;

LRESULT CommandProc(HWND Hwnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // The whole WPARAM is kept, not just the command number, so that the high word can be compared
    // too.
    if (Msg == WM_COMMAND)
        Commands.push_back(WParam);
    return DefWindowProcW(Hwnd, Msg, WParam, LParam);
}

// Replaces the whole key state instead of adding to it: a key not listed counts as up, so
// modifiers from an earlier case do not leak into the next. The high bit, 0x80, marks a key as
// down.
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

    // Key is a virtual key for the key messages and a character for WM_CHAR and WM_SYSCHAR. Held
    // does not own its elements, so a Case must not outlive the expression that lists it.
    struct Case {
        UINT Message;
        WPARAM Key;
        std::initializer_list<int> Held;
        WORD Command;    // 0: not translated
    };
    // Runs the cases in order against one table. No message loop turns here: the command has to
    // reach CommandProc before TranslateAcceleratorW returns, and comparing the whole vector
    // catches a second command as well as a wrong one.
    void ExpectCommands(HACCEL Table, std::initializer_list<Case> Cases)
    {
        for (const Case& C : Cases) {
            Hold(C.Held);
            Commands.clear();
            // The message is built by hand with an lParam of 0, so the Alt bit a real key message
            // carries there is not set; Alt comes from the held keys or from the WM_SYS form of
            // the message.
            MSG Msg = {m_window, C.Message, C.Key, 0, 0, {0, 0}};
            int Done = TranslateAcceleratorW(m_window, Table, &Msg);
            SCOPED_TRACE(testing::Message() << "message " << C.Message << " key " << C.Key << " held "
                                            << C.Held.size());
            if (C.Command == 0) {
                EXPECT_EQ(Done, 0);
                EXPECT_TRUE(Commands.empty());
            } else {
                EXPECT_NE(Done, 0);
                // The high word 1 says the command came from an accelerator: command 101 is
                // expected as 0x10065.
                EXPECT_EQ(Commands, (std::vector<WPARAM>{MAKEWPARAM(C.Command, 1)}));
            }
        }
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

    // S with Control and Alt gets nothing, since an extra modifier spoils a match as much as a
    // missing one. WM_SYSKEYDOWN counts as Alt even with no key held, so F5 gives 104 and not 103.
    // 'q' in a WM_KEYDOWN is the number 0x71, the virtual key of F2, and must not meet the
    // character entry.
    ExpectCommands(Table, {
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
    });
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
    // Commands was not emptied after the first translation, so a size of 1 shows that the
    // destroyed table sent nothing.
    EXPECT_EQ(Commands.size(), 1u);
}

// The script's table: "^C" is Control-C's character, a quoted letter
// without VIRTKEY that character, ASCII with ALT a WM_SYSCHAR, VIRTKEY
// entries keys with exactly their modifiers.
TEST_F(AccelTest, TheCompiledTableTranslatesEachWayAKeyIsWritten)
{
    HACCEL Table = LoadAcceleratorsW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(300));
    ASSERT_NE(Table, nullptr);
    // Control-C arrives as character 3, which is 'C' (0x43) less 0x40; the letter C itself, as
    // character or as key, matches nothing.
    ExpectCommands(Table, {
        {WM_CHAR, 3, {VK_CONTROL}, 201},
        {WM_CHAR, 'C', {VK_CONTROL}, 0},
        {WM_KEYDOWN, 'C', {VK_CONTROL}, 0},
        {WM_CHAR, 'q', {}, 202},
        {WM_CHAR, 'Q', {}, 0},
        {WM_SYSCHAR, 'K', {}, 203},
        {WM_CHAR, 'K', {}, 0},
        {WM_KEYDOWN, VK_F5, {}, 204},
        {WM_KEYDOWN, VK_F5, {VK_SHIFT}, 0},
        {WM_KEYDOWN, 'S', {VK_CONTROL}, 205},
        {WM_KEYDOWN, 'S', {}, 0},
        {WM_CHAR, 'S', {}, 0},
        {WM_KEYDOWN, VK_DELETE, {VK_SHIFT, VK_CONTROL}, 206},
        {WM_KEYDOWN, VK_DELETE, {VK_SHIFT}, 0},
        {WM_SYSKEYDOWN, '9', {}, 207},
        {WM_KEYDOWN, '9', {}, 0},
        {WM_CHAR, '*', {}, 208},
        {WM_CHAR, '"', {}, 209},
    });
    // Each load is a table of its own.
    HACCEL Again = LoadAcceleratorsW(NULL, u"#300");
    ASSERT_NE(Again, nullptr);
    EXPECT_NE(Again, Table);
    EXPECT_TRUE(DestroyAcceleratorTable(Table));
    ExpectCommands(Again, {{WM_KEYDOWN, VK_F5, {}, 204}});
    EXPECT_TRUE(DestroyAcceleratorTable(Again));
}

// A resource that is not whole entries ending in the last one is no table.
TEST_F(AccelTest, ABrokenTableResourceIsRefused)
{
    static const BYTE Good[] = {0x01, 0, 0x74, 0, 1, 0, 0, 0, 0x80, 0, 'q', 0, 2, 0, 0, 0};
    static const BYTE Unended[] = {0x01, 0, 0x74, 0, 1, 0, 0, 0, 0x00, 0, 'q', 0, 2, 0, 0, 0};
    static const BYTE Cut[] = {0x01, 0, 0x74, 0, 1, 0, 0, 0, 0x80, 0, 'q', 0};
    static const BYTE PastTheLast[] = {0x81, 0, 0x74, 0, 1, 0, 0, 0, 0x80, 0, 'q', 0, 2, 0, 0, 0};
    static const BYTE UnknownFlag[] = {0x41, 0, 0x74, 0, 1, 0, 0, 0, 0x80, 0, 'q', 0, 2, 0, 0, 0};
    // Ids 2 to 6 are found but refused for their data; 6 has the good bytes with a size of 0. Id 7
    // has the good bytes under another type, so a search for accelerators must miss it.
    static const WIN32_RESOURCE_DATA Data[] = {
        {9, 1, 0, Good, sizeof Good},
        {9, 2, 0, Unended, sizeof Unended},
        {9, 3, 0, Cut, sizeof Cut},
        {9, 4, 0, PastTheLast, sizeof PastTheLast},
        {9, 5, 0, UnknownFlag, sizeof UnknownFlag},
        {9, 6, 0, Good, 0},
        {14, 7, 0, Good, sizeof Good},
    };
    HMODULE Module = (HMODULE)&Data;
    WIN32_MODULE_RESOURCES Tables = {NULL, 0, NULL, 0, NULL, 0, Data, (UINT)std::size(Data)};
    Win32_SetModuleResources(Module, &Tables);

    HACCEL Table = LoadAcceleratorsW(Module, MAKEINTRESOURCEW(1));
    ASSERT_NE(Table, nullptr);
    // The good table is proved to load and translate first, so the refusals below come from the
    // changed data and not from the way the module was set up.
    ExpectCommands(Table, {{WM_KEYDOWN, VK_F5, {}, 1}, {WM_CHAR, 'q', {}, 2}});
    EXPECT_TRUE(DestroyAcceleratorTable(Table));
    for (WORD Id : {2, 3, 4, 5, 6}) {
        // Cleared so that the code left by the id before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(LoadAcceleratorsW(Module, MAKEINTRESOURCEW(Id)), nullptr) << Id;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA) << Id;
    }
    for (WORD Id : {7, 8}) {
        EXPECT_EQ(LoadAcceleratorsW(Module, MAKEINTRESOURCEW(Id)), nullptr) << "another type, or none: " << Id;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND) << Id;
    }
}
}
