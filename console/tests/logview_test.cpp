// The console's log view as the user sees it: its line limit and font from
// the settings, the lines in their colours as drawn, the lines that show at
// once and those that wait for the repaint, the keys and bars that move it,
// the find dialog and its highlight, the copy and the popup menu; and the
// main window's picture with its log.
#include "console/logview.h"

#include "partsdouble.h"

#include "console/tests/dialogviewer.h"

#include "gdi/gdi.h"
#include "ole/clipboard.h"
#include "support/regkey.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <functional>
#include <string>

namespace {

// Runs the log view in a window of the test's own and reads the result back from the text drawn,
// the scroll bars and the view's state. HostProc is a plain function, so it reaches the view and
// its owner through the globals Shown and Owner, which the fixture sets and clears. Settings are
// written before a view is created, and messages must be pumped before a repaint can be seen. A
// second fixture opens the complete main window and checks its picture.
constexpr DWORD AtOnce = 0x80000000;
constexpr DWORD Program = 0x8000;

// The window the view draws in, with its find dialog.
class Host : public DataViewOwner {
public:
    HWND GetOwnerWindow() override { return Window; }
    HWND GetFindWindow() override { return Find; }
    void SetFindWindow(HWND W) override { Find = W; }
    HWND Window = NULL;
    HWND Find = NULL;
    std::vector<WPARAM> Commands;
};

// Points to a view owned elsewhere. While it is null, HostProc leaves each message to the default
// procedure, which covers those sent during the window's creation and destruction.
DriveUiView* Shown;
Host* Owner;

LRESULT HostProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    // The find dialog's message number is registered at run time, so it can't be a constant; the
    // static asks for it once.
    static const UINT FindMessage = RegisterWindowMessageW(FINDMSGSTRINGW);
    if (Shown != nullptr) {
        if (Message == WM_PAINT) {
            // Paint has to validate the window. Windows produces WM_PAINT for as long as an area
            // is invalid, and Pump would otherwise never run dry.
            Shown->Paint(Window);
            return 0;
        }
        if (Message == FindMessage) {
            Shown->FindMessage(Window, (FINDREPLACEW*)lParam);
            return 0;
        }
        if (Message == WM_COMMAND) {
            // Keeps the low word, which is the command; the high word tells where it came from.
            // 0x10084 is stored as 0x84, that is 132.
            Owner->Commands.push_back(wParam & 0xFFFF);
            return 0;
        }
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

class LogViewTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Created while Shown is still null, so the messages of the creation don't reach a view.
        Made = std::make_unique<TestWindow>(u"LogViewHost", HostProc, u"Lumavault Drive",
                                            WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 300);
        Window = Made->Get();
        ASSERT_NE(Window, nullptr);
        Me.Window = Window;
        Owner = &Me;
    }
    void TearDown() override
    {
        // Cleared first, because destroying the windows below sends further messages to HostProc.
        Shown = nullptr;
        Owner = nullptr;
        // A find dialog left open by a test goes before the window that owns it.
        if (Me.Find != NULL)
            DestroyWindow(Me.Find);
        Made.reset();
        PlvRootTest::TearDown();
    }
    // Writes a value under the log's key. Tests call it before Create, and the value stays for
    // views created later in the same test.
    static void Setting(const WCHAR* Name, DWORD Value)
    {
        LVClientRegistryKey Key(u"LVTray\\Log");
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(Name, Value);
    }
    static void Setting(const WCHAR* Name, const WCHAR* Text)
    {
        LVClientRegistryKey Key(u"LVTray\\Log");
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        // SetString takes the text first and the name second, the reverse of SetDword. Both are
        // strings, so swapping them would still compile.
        Key.SetString(Text, Name);
    }
    // A view created in the window.
    std::unique_ptr<DriveUiView> Make()
    {
        auto View = std::make_unique<DriveUiView>();
        // The owner is set before Create, so the view knows it from the start.
        View->SetOwner(&Me);
        // An EXPECT, as an ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(View->Create(Window));
        Shown = View.get();
        return View;
    }
    void Pump()
    {
        MSG Message;
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            // The find dialog gets first look at each message for its keyboard handling; one it
            // has handled must not be dispatched a second time.
            if (Me.Find != NULL && IsDialogMessageW(Me.Find, &Message))
                continue;
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }
    // What the window drew at its last repaint.
    std::vector<GDITEST_TEXTRUN> Drawn()
    {
        // A pending WM_PAINT is handled first, so the text read is up to date.
        Pump();
        return GdiTest_WindowText(Window);
    }
    // The runs' texts, each followed by "|" (the log's texts are ASCII).
    static std::string TextOf(const std::vector<GDITEST_TEXTRUN>& Runs)
    {
        std::string Out;
        for (auto& R : Runs)
            Out += std::string(R.Text.begin(), R.Text.end()) + "|";
        return Out;
    }

    std::unique_ptr<TestWindow> Made;
    HWND Window = NULL;
    Host Me;
};

TEST_F(LogViewTest, MaxLinesUpToAHundredGivesAHundredAndTheOldestLineGoes)
{
    // Nothing written yet: the default; then values up to 100 give 100.
    const std::pair<int, size_t> Rows[] = {{-1, 5000}, {50, 100}, {100, 100}, {101, 101}};
    for (auto [Set, Limit] : Rows) {
        // Written values persist from row to row, so the row with -1, which writes nothing and
        // expects 5000, has to come first. After it, 50 is raised to 100, while 101 is taken as it
        // is.
        if (Set >= 0)
            Setting(u"MaxLines", (DWORD)Set);
        DriveUiView View;
        View.AddLine(NULL, Program, u"before the view", FALSE);
        EXPECT_EQ(View.LineCount(), 0u) << "lines before the view are dropped";
        ASSERT_TRUE(View.Create(Window));
        EXPECT_EQ(View.MaxLines(), Limit) << Set;
    }
    Setting(u"MaxLines", 50);
    auto View = Make();
    for (int i = 0; i < 101; i++) {
        WString Text;
        Text.Format(u"line %d", i);
        View->AddLine(Window, Program, Text.GetText(), FALSE);
    }
    ASSERT_EQ(View->LineCount(), 100u);
    EXPECT_EQ(std::u16string(View->Line(0).GetText()), u"line 1");
    EXPECT_EQ(std::u16string(View->Line(99).GetText()), u"line 100");
}

TEST_F(LogViewTest, EachTypeHasItsColourWithAndWithoutTimeAndAtOnceLosesTheRed)
{
    auto View = Make();
    struct Row {
        DWORD Type;
        BOOL WithTime;
        // A COLORREF has red in its lowest byte: 0xFF0000 is blue, and 0x0000FF is red. Bit 31
        // clears that byte, so 0x808080 becomes 0x808000 and 0x196432 becomes 0x196400.
        COLORREF Colour;
        // What LineColor returns: 1 for a type that has a colour, 0 for one that has none and
        // leaves the caller's colour as it was.
        int Listed;
    };
    const Row Rows[] = {
        {1, TRUE, 0xFF0000, 1},          {4, FALSE, 0xDE9696, 1},          {2, TRUE, 0x196432, 1},
        {2, FALSE, 0x96DE96, 1},         {8, TRUE, 0x641932, 1},           {8, FALSE, 0xC86E82, 1},
        {0x4000, TRUE, 0x1E3278, 1},     {0x4000, FALSE, 0x9696DE, 1},     {Program, TRUE, 0x000000, 1},
        {Program, FALSE, 0x808080, 1},   {AtOnce | Program, FALSE, 0x808000, 1},
        {AtOnce | 2, TRUE, 0x196400, 1}, {0x10, TRUE, 0xA0A0A0, 0},
    };
    // The selection (line 0) is drawn in its own colour: a first line to hold it.
    View->AddLine(Window, AtOnce | Program, u"selected", FALSE);
    for (const Row& R : Rows)
        View->AddLine(Window, R.Type, u"text", R.WithTime);
    // Most rows lack bit 31 and wait for a repaint; this line brings it on and shows them all.
    View->AddLine(Window, AtOnce | Program, u"shown", FALSE);
    COLORREF Colour = 0xA0A0A0;
    EXPECT_EQ(View->LineColor(0, &Colour), 1);
    EXPECT_EQ(Colour, 0x0000FFu);
    auto Runs = Drawn();
    // Each line is drawn as one run: 13 rows, the selected line before them and the closing line
    // after them make 15.
    ASSERT_EQ(Runs.size(), std::size(Rows) + 2) << TextOf(Runs);
    EXPECT_EQ(Runs[0].Color, 0x0000FFu);
    for (size_t i = 0; i < std::size(Rows); i++) {
        // Set afresh for each line, so that type 0x10 is seen to leave the colour alone and the
        // other types to change it.
        Colour = 0xA0A0A0;
        EXPECT_EQ(View->LineColor(i + 1, &Colour), Rows[i].Listed) << std::hex << Rows[i].Type;
        EXPECT_EQ(Colour, Rows[i].Colour) << std::hex << Rows[i].Type << " " << Rows[i].WithTime;
        EXPECT_EQ(Runs[i + 1].Color, Rows[i].Colour) << std::hex << Rows[i].Type << " " << Rows[i].WithTime;
        // Lines are evenly spaced from the top edge: run 3 lies three line heights down, which
        // holds only if run 0 starts at 0.
        EXPECT_EQ(Runs[i + 1].Y, (int)(i + 1) * (Runs[1].Y - Runs[0].Y));
    }
    // A timed line begins with its time.
    EXPECT_NE(Runs[1].Text, u"text");
    EXPECT_EQ(Runs[1].Text.substr(Runs[1].Text.size() - 6), u": text");
    // An "AM" or "PM" before the separator would contain this text.
    EXPECT_EQ(Runs[1].Text.find(u"M: "), std::u16string::npos) << "the time counts to 24 hours";
    // Run 4 is the fourth row, which was added without a time.
    EXPECT_EQ(Runs[4].Text, u"text");
}

TEST_F(LogViewTest, ALineWithBit31ShowsAtOnceAndAnyOtherAtTheNextRepaint)
{
    auto View = Make();
    View->AddLine(Window, AtOnce | Program, u"first", FALSE);
    EXPECT_EQ(TextOf(Drawn()), "first|");
    View->AddLine(Window, Program, u"deferred", FALSE);
    // Bit 30 overrides bit 31: the line waits although it asks to be shown at once, and the bit is
    // removed before the type is stored.
    View->AddLine(Window, 0x40000000 | AtOnce | Program, u"deferred too", FALSE);
    EXPECT_EQ(View->LinesSinceRepaint(), 2);
    EXPECT_EQ(View->Line(2).Type, AtOnce | Program) << "bit 30 is dropped";
    // Drawn pumps messages, but no part of the window is invalid, so the earlier picture stands.
    EXPECT_EQ(TextOf(Drawn()), "first|") << "nothing repainted yet";
    // A single line shown at once brings the waiting ones with it and sets the counter back to 0.
    View->AddLine(Window, AtOnce | 2, u"now", FALSE);
    EXPECT_EQ(View->LinesSinceRepaint(), 0);
    EXPECT_EQ(TextOf(Drawn()), "first|deferred|deferred too|now|");
    WIN32TEST_SCROLLBAR Bar = {};
    ASSERT_TRUE(Win32Test_ScrollBar(Window, SB_VERT, &Bar));
    EXPECT_TRUE(Bar.Shown);
    EXPECT_EQ(Bar.Max, 4);
}

TEST_F(LogViewTest, TheViewFollowsNewLinesUntilTheUserHoldsItAndTheOffsetStopsAt512)
{
    auto View = Make();
    for (int i = 0; i < 200; i++)
        View->AddLine(Window, AtOnce | Program, u"line", FALSE);
    RECT Client;
    GetClientRect(Window, &Client);
    auto Runs = Drawn();
    // No line is split into several runs here, so the number of runs is the number of lines on a
    // page. The expectations below are built on it and don't depend on the font's height.
    const int Visible = (int)Runs.size();
    ASSERT_GT(Visible, 2);
    // With a page of 15 lines, the first one visible would be 185.
    EXPECT_EQ(View->FirstVisibleLine(), 200 - Visible) << "the last line in sight";
    WIN32TEST_SCROLLBAR Bar = {};
    ASSERT_TRUE(Win32Test_ScrollBar(Window, SB_VERT, &Bar));
    EXPECT_EQ(Bar.Pos, 200 - Visible);
    EXPECT_EQ(Bar.Page, (UINT)Visible);

    // Ctrl+Home holds the view at the top; new lines leave it there.
    BYTE Keys[256] = {};
    Keys[VK_CONTROL] = 0x80;
    // The view is called directly with no real key press behind it, so Ctrl has to be put into the
    // thread's keyboard state.
    SetKeyboardState(Keys);
    View->KeyDown(Window, VK_HOME);
    Keys[VK_CONTROL] = 0;
    // Ctrl is released again, or the keys that follow would count as Ctrl combinations.
    SetKeyboardState(Keys);
    EXPECT_TRUE(View->Held());
    EXPECT_EQ(View->FirstVisibleLine(), 0);
    View->AddLine(Window, AtOnce | Program, u"new", FALSE);
    EXPECT_EQ(View->FirstVisibleLine(), 0);
    // The beep count keeps running, so the tests compare it with a value taken just before.
    ULONG Beeps = Win32Test_Beeps();
    View->KeyDown(Window, VK_UP);
    EXPECT_EQ(Win32Test_Beeps(), Beeps + 1) << "no line above the first";
    View->KeyDown(Window, VK_DOWN);
    EXPECT_EQ(View->SelectedLine(), 1);
    View->KeyDown(Window, VK_NEXT);
    EXPECT_EQ(View->SelectedLine(), 1 + Visible);
    EXPECT_EQ(View->FirstVisibleLine(), 2) << "the selection kept in sight";

    // The thumb puts the selection in the middle of the page; the end lets the view follow again.
    View->Scroll(Window, SB_VERT, SB_THUMBPOSITION, 100);
    EXPECT_EQ(View->FirstVisibleLine(), 100);
    EXPECT_EQ(View->SelectedLine(), 100 + Visible / 2);
    View->Scroll(Window, SB_VERT, SB_BOTTOM, 0);
    // The line "new" makes 201 lines, one more than at the start.
    EXPECT_EQ(View->FirstVisibleLine(), 201 - Visible);
    // There is nothing below to scroll to; this failed step, not the jump to the end, is what the
    // check below ties the release to.
    View->Scroll(Window, SB_VERT, SB_LINEDOWN, 0);
    EXPECT_FALSE(View->Held()) << "failing at the end lets it follow";
    // A notch is 120, so 240 is two notches up and moves the view two lines, from 201 - Visible to
    // 199 - Visible.
    View->MouseWheel(Window, 0, 240);
    EXPECT_EQ(View->FirstVisibleLine(), 199 - Visible);
    // With Ctrl held, one notch moves a whole page.
    View->MouseWheel(Window, MK_CONTROL, 120);
    EXPECT_EQ(View->FirstVisibleLine(), 199 - 2 * Visible);
    EXPECT_TRUE(View->Held()) << "a page up holds it";
    // One pixel into the third row drawn. Rows keep their place on screen when the view scrolls,
    // so the positions read earlier still apply.
    View->LButtonDown(Window, Runs[2].Y + 1);
    EXPECT_EQ(View->SelectedLine(), View->FirstVisibleLine() + 2);

    // Sideways: End goes to 512 and no further.
    View->KeyDown(Window, VK_END);
    EXPECT_EQ(View->HorizontalOffset(), LogViewColumns);
    Beeps = Win32Test_Beeps();
    View->KeyDown(Window, VK_RIGHT);
    EXPECT_EQ(View->HorizontalOffset(), LogViewColumns);
    EXPECT_EQ(Win32Test_Beeps(), Beeps + 1);
    // A thumb position beyond the limit is cut back to it.
    View->Scroll(Window, SB_HORZ, SB_THUMBPOSITION, 900);
    EXPECT_EQ(View->HorizontalOffset(), LogViewColumns);
    View->Scroll(Window, SB_HORZ, SB_LINELEFT, 0);
    EXPECT_EQ(View->HorizontalOffset(), LogViewColumns - 1);
    ASSERT_TRUE(Win32Test_ScrollBar(Window, SB_HORZ, &Bar));
    EXPECT_EQ(Bar.Max, LogViewColumns);
    // A scroll bar can't go past Max - Page + 1. With Max 512 and a page of 50 it stops at 463,
    // although the view's own offset is 511, so the two may differ near the end.
    EXPECT_EQ(Bar.Pos, std::min(LogViewColumns - 1, Bar.Max - (int)Bar.Page + 1)) << "the bar keeps its page in range";
    EXPECT_TRUE(Drawn().empty()) << "every line is shorter than the offset";
    View->KeyDown(Window, VK_HOME);
    EXPECT_EQ(View->HorizontalOffset(), 0);

    View->Clear(Window);
    EXPECT_EQ(View->LineCount(), 0u);
    EXPECT_FALSE(View->Held());
    EXPECT_EQ(View->FirstVisibleLine(), 0);
    EXPECT_TRUE(View->CanClear());
}

TEST_F(LogViewTest, FindHighlightsTheFirstMatchDownwardsAndDoesNotWrapAround)
{
    auto View = Make();
    for (const char16_t* Text : {u"start", u"xABCx and ABC", u"end"})
        View->AddLine(Window, AtOnce | Program, Text, FALSE);
    View->FindText(Window);
    ASSERT_NE(Me.Find, nullptr) << "the dialog told the owner its window";
    Win32TestDialog Find(Me.Find);
    // The options for the direction and for whole words are hidden, as the search goes downwards
    // only.
    EXPECT_FALSE(Find.Visible(FINDDLG_DOWN));
    EXPECT_FALSE(Find.Visible(FINDDLG_WHOLEWORD));
    ULONG Beeps = Win32Test_Beeps();
    HWND First = Me.Find;
    // A second request while the dialog is open just beeps and leaves the first window in place.
    View->FindText(Window);
    EXPECT_EQ(Me.Find, First) << "one find dialog at a time";
    EXPECT_EQ(Win32Test_Beeps(), Beeps + 1);

    // Lower case finds "ABC", since case is ignored until the box for it is checked.
    Find.Type(FINDDLG_EDIT, u"abc");
    Find.Press(IDOK);
    EXPECT_EQ(View->HighlightLine(), 1);
    EXPECT_EQ(View->SelectedLine(), 1);
    auto Runs = Drawn();
    // The matching line is split into "x", "ABC" and "x and ABC"; with "start" and "end" that
    // makes five runs.
    ASSERT_EQ(Runs.size(), 5u) << TextOf(Runs);
    EXPECT_EQ(Runs[1].Text, u"x");
    EXPECT_EQ(Runs[2].Text, u"ABC");
    EXPECT_EQ(Runs[2].Color, 0xFF0000u);
    EXPECT_EQ(Runs[3].Text, u"x and ABC") << "only the first occurrence is coloured";
    EXPECT_EQ(Runs[3].Color, 0x0000FFu) << "the rest in the line's colour";
    EXPECT_GT(Runs[2].X, Runs[1].X);
    EXPECT_GT(Runs[3].X, Runs[2].X);
    EXPECT_EQ(Runs[1].Y, Runs[3].Y);

    // With the case matched nothing follows; from the last line nothing is found either.
    Win32Test_AnswerMessageBox(IDOK, u"abc");
    // The text holds only "ABC", so "abc" with the case matched fails. The answer to the message
    // box is queued beforehand because the box opens while the button is being pressed.
    Find.Check(FINDDLG_MATCHCASE);
    Find.Press(IDOK);
    Win32Test_AnswerMessageBox(IDOK, u"ABC");
    Find.Check(FINDDLG_MATCHCASE, BST_UNCHECKED);
    Find.Type(FINDDLG_EDIT, u"ABC");
    // Run 4 is "end", the last line. Selecting it leaves the search nothing below, and finding
    // "ABC" again would mean it had wrapped around.
    View->LButtonDown(Window, Runs[4].Y + 1);
    ASSERT_EQ(View->SelectedLine(), 2);
    Find.Press(IDOK);
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 2u);
    for (auto& Box : Boxes)
        EXPECT_EQ(Box.Caption, u"Text Not Found");
    EXPECT_EQ(Boxes[0].Text, u"abc");
    EXPECT_EQ(Boxes[1].Text, u"ABC");

    Find.Press(IDCANCEL);
    // With the handle cleared, TearDown doesn't try to destroy the dialog a second time.
    EXPECT_EQ(Me.Find, nullptr) << "the dialog's end clears the owner's find window";
}

TEST_F(LogViewTest, CopyPutsTheLogOnTheClipboardAndAnEmptyLogNothing)
{
    auto View = Make();
    // CopyToClipboard expects the caller to have opened and emptied the clipboard. Emptying it
    // also makes sure that no earlier text passes for the view's.
    ASSERT_TRUE(OpenClipboard(Window));
    EmptyClipboard();
    View->CopyToClipboard();
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));

    View->AddLine(Window, AtOnce | Program, u"one", FALSE);
    View->AddLine(Window, AtOnce | 2, u"two", FALSE);
    ASSERT_TRUE(OpenClipboard(Window));
    EmptyClipboard();
    View->CopyToClipboard();
    CloseClipboard();
    ASSERT_TRUE(OpenClipboard(Window));
    HANDLE Data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(Data, nullptr);
    // Each line ends in CR LF, the last one included, and the type is not copied.
    EXPECT_EQ(std::u16string((const WCHAR*)GlobalLock(Data)), u"one\r\ntwo\r\n");
    // The memory belongs to the clipboard, so it is unlocked but not freed.
    GlobalUnlock(Data);
    CloseClipboard();
}

TEST_F(LogViewTest, ThePopupMenuSendsItsCommandsToTheWindow)
{
    auto View = Make();
    // The choice is queued first because ContextMenu waits for the menu to close. The item is
    // named without the "&" that marks its shortcut key.
    Win32Test_ChooseMenuItem(u"Suchen...");
    View->ContextMenu(Window, 10, 10);
    // The command reaches the window as a message, so it is recorded only after pumping.
    Pump();
    EXPECT_EQ(Me.Commands, std::vector<WPARAM>{LogViewFindCommand});
    auto Menus = Win32Test_MenusShown();
    ASSERT_EQ(Menus.size(), 1u);
    EXPECT_EQ(Menus[0], "\"&Daten kopieren\" 131\n\"&Suchen...\" 132\n");
}

TEST_F(LogViewTest, TheFontComesFromTheSettings)
{
    struct Row {
        const WCHAR* Face;
        DWORD Points;
        std::u16string Expected;
        LONG Height;
    };
    const Row Rows[] = {
        {nullptr, 0, u"Lucida Console", 0},
        {u"Courier New", 12, u"Courier New", 0},
        {u"Courier New", 0, u"Courier New", 0},
        {u"", 10, u"", 0},
    };
    for (const Row& R : Rows) {
        // A null face writes no settings and so tests the defaults. That row has to stand first,
        // since values written by later rows would remain.
        if (R.Face != nullptr) {
            Setting(u"FontFace", R.Face);
            Setting(u"FontPoints", R.Points);
        }
        DriveUiView View;
        ASSERT_TRUE(View.Create(Window));
        // No font is made for an empty face, so there is nothing to measure in this row.
        if (R.Expected.empty()) {
            EXPECT_EQ(View.Font(), nullptr) << "an empty face keeps the system font";
            continue;
        }
        LOGFONTW Font = {};
        ASSERT_EQ(GetObjectW(View.Font(), sizeof Font, &Font), (int)sizeof Font);
        EXPECT_EQ(std::u16string(Font.lfFaceName), R.Expected);
        HDC Dc = GetDC(Window);
        int PerInch = GetDeviceCaps(Dc, LOGPIXELSY);
        ReleaseDC(Window, Dc);
        DWORD Points = R.Face == nullptr ? 10 : R.Points;
        // A negative height asks for the size of the characters without the internal leading. At
        // 96 dots per inch, 12 points give 12 * 96 / 72 = 16, so -16, and 10 points give -13 after
        // rounding down. Zero points leave the height at 0, which lets GDI choose its default.
        EXPECT_EQ(Font.lfHeight, Points == 0 ? 0 : -(LONG)(Points * PerInch / 72)) << std::string(R.Expected.begin(), R.Expected.end()) << " " << Points;
        // The two lowest bits hold the pitch and the rest the font family, which is not checked.
        EXPECT_EQ(Font.lfPitchAndFamily & 3, FIXED_PITCH);
    }
}

// The main window with its log as the user opens it from the tray.
class MainWindowTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // The window is destroyed while its object still exists, as the messages of its
        // destruction may need it.
        if (Window && Window->GetWindow())
            DestroyWindow(Window->GetWindow());
        Window.reset();
        PlvRootTest::TearDown();
    }
    PartsRecord R;
    std::unique_ptr<DriveUiWindow> Window;
};

TEST_F(MainWindowTest, ThePictureShowsTheLogLines)
{
    Window = std::make_unique<DriveUiWindow>(DoubleParts(R));
    ASSERT_TRUE(Window->Create());
    HWND Main = Window->GetWindow();
    ShowWindow(Main, SW_SHOWNORMAL);
    MSG Message;
    // Deals with the start-up's messages first, so the lines below are added to a window that has
    // already been painted.
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&Message);
    // After the start-up's own lines: they show at the repaint the new size brings.
    Window->LogText(DRVUILOG_PROGRAM, u"Lumavault Drive started.");
    Window->LogText(DRVUILOG_PROGRAM, u"The server \"Archiv\" is not reachable.");
    // The lines lack bit 31 and would otherwise stay unseen; the new size makes the window
    // repaint.
    MoveWindow(Main, 40, 40, 640, 240, TRUE);
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageW(&Message);
    std::u16string All;
    for (auto& Run : GdiTest_WindowText(Main))
        All += Run.Text + u"\n";
    // On failure the scroll position, line count and hold state are printed, to tell a line
    // scrolled out of sight from one never added.
    EXPECT_NE(All.find(u"Lumavault Drive started."), std::u16string::npos)
        << std::string(All.begin(), All.end()) << Window->GetView().FirstVisibleLine() << " of "
        << Window->GetView().LineCount() << " held " << Window->GetView().Held();
    EXPECT_NE(All.find(u"is not reachable."), std::u16string::npos);
    std::string File = Root() + "/mainwindow.html";
    ASSERT_TRUE(Win32TestDialog(Main).Snapshot(File));
    int Status = 0;
    // Both are checked: the lint run must report nothing and must also end with status 0.
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);
}

} // namespace
