// Painting a window: WM_PAINT comes after the posted messages and until the
// window is painted, the text drawn is the window's picture (which its
// snapshot shows), fonts have measures, and scroll bars keep their state.
#include "gdi/gdi.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/uishot.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
// Shared between a test and PaintProc: the test sets Lines, Validate, Font and Fill before it
// pumps messages, and the procedure records Seen and Drawn for the test to check.
struct Painter {
    std::vector<UINT> Seen;    // WM_PAINT and WM_USER, in order
    std::vector<std::u16string> Lines;
    // When false, WM_PAINT goes on to DefWindowProcW and nothing is drawn.
    bool Validate = true;
    // Null keeps the font the DC comes with. A font put here is deleted by the fixture's TearDown.
    HFONT Font = nullptr;
    DRAWITEMSTRUCT Drawn = {};    // the last WM_DRAWITEM
    COLORREF Fill = CLR_INVALID;    // a fill of the client area before the text
};
// A window procedure is a plain function without access to the fixture, so it reaches the test's
// Painter through this pointer. SetUp sets it before the window exists and TearDown clears it
// after the window is gone.
Painter* Current = nullptr;

LRESULT PaintProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_USER) {
        Current->Seen.push_back(Message);
        return 0;
    }
    if (Message == WM_DRAWITEM) {
        Current->Seen.push_back(Message);
        // The structure behind lParam is the sender's and lasts only for this message, so it is
        // copied. The hDC in the copy is good for drawing here, not after the procedure returns.
        Current->Drawn = *(const DRAWITEMSTRUCT*)lParam;
        TextOutW(Current->Drawn.hDC, 2, 2, u"owner", 5);
        return TRUE;
    }
    if (Message != WM_PAINT)
        return DefWindowProcW(Window, Message, wParam, lParam);
    Current->Seen.push_back(Message);
    if (!Current->Validate)
        return DefWindowProcW(Window, Message, wParam, lParam);
    PAINTSTRUCT Paint;
    // BeginPaint also validates the window; without it the queue would go on giving WM_PAINT.
    HDC Dc = BeginPaint(Window, &Paint);
    // CLR_INVALID is no real colour, so it can stand for "no fill" while black stays usable.
    if (Current->Fill != CLR_INVALID) {
        HBRUSH Brush = CreateSolidBrush(Current->Fill);
        FillRect(Dc, &Paint.rcPaint, Brush);
        DeleteObject(Brush);
    }
    // Old stays null when no font was chosen, which tells the end of the painting that there is
    // nothing to select back.
    HGDIOBJ Old = Current->Font != nullptr ? SelectObject(Dc, Current->Font) : nullptr;
    TEXTMETRICW Metrics;
    GetTextMetricsW(Dc, &Metrics);
    int Y = 0;
    // Line i lands at i times the font's height: with the 13-high font the second line is at 13,
    // with the system font at 16. The first line is red and the later ones grey, so a test can
    // tell them apart by colour.
    for (size_t i = 0; i < Current->Lines.size(); i++, Y += Metrics.tmHeight) {
        SetTextColor(Dc, i == 0 ? RGB(0xFF, 0, 0) : RGB(0x80, 0x80, 0x80));
        TextOutW(Dc, 0, Y, Current->Lines[i].data(), (int)Current->Lines[i].size());
    }
    // The font must leave the DC before it is deleted, since DeleteObject refuses one that is
    // still selected.
    if (Old != nullptr)
        SelectObject(Dc, Old);
    EndPaint(Window, &Paint);
    return 0;
}

class PaintTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Current = &State;
        WNDCLASSW Class = {};
        Class.lpfnWndProc = PaintProc;
        Class.lpszClassName = u"PlvPaintTest";
        RegisterClassW(&Class);
        // PaintProc already receives messages during this call, which is why Current is set above.
        Window = CreateWindowExW(0, u"PlvPaintTest", u"Log", WS_OVERLAPPEDWINDOW, 0, 0, 320, 120, NULL, NULL, NULL,
                                 NULL);
        ASSERT_NE(Window, nullptr);
    }
    void TearDown() override
    {
        // The window goes first: a class with a living window cannot be unregistered, and
        // PaintProc needs Current and the font for as long as messages can arrive.
        DestroyWindow(Window);
        UnregisterClassW(u"PlvPaintTest", NULL);
        if (State.Font != nullptr)
            DeleteObject(State.Font);
        Current = nullptr;
        PlvRootTest::TearDown();
    }
    // Runs what the queue gives until it is empty, at most Limit messages.
    void Pump(int Limit = 20)
    {
        MSG Message;
        // The limit ends the loop even if a window stays invalid and PeekMessageW hands out
        // WM_PAINT again and again. The null window filter takes messages for child windows as
        // well.
        for (int i = 0; i < Limit && PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE); i++)
            DispatchMessageW(&Message);
    }
    std::vector<std::u16string> Shown() const
    {
        // The texts alone, in the order the picture holds its runs; empty until something has been
        // drawn.
        std::vector<std::u16string> Out;
        for (auto& Run : GdiTest_WindowText(Window))
            Out.push_back(Run.Text);
        return Out;
    }
    Painter State;
    HWND Window = nullptr;
};

TEST_F(PaintTest, AnInvalidatedWindowIsPaintedAfterThePostedMessagesAndOnce)
{
    State.Lines = {u"first", u"second"};
    // One message is posted before the invalidation and one after it. WM_PAINT still comes last,
    // because the queue gives it only when no posted message is waiting, so its place does not
    // depend on when the window became invalid.
    PostMessageW(Window, WM_USER, 0, 0);
    ASSERT_TRUE(InvalidateRect(Window, nullptr, TRUE));
    PostMessageW(Window, WM_USER, 0, 0);
    EXPECT_TRUE(Shown().empty()) << "nothing is drawn before the window paints";
    Pump();
    EXPECT_EQ(State.Seen, (std::vector<UINT>{WM_USER, WM_USER, WM_PAINT}));
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"first", u"second"}));

    // A repaint draws the picture anew; UpdateWindow paints at once.
    State.Lines = {u"third"};
    InvalidateRect(Window, nullptr, FALSE);
    // UpdateWindow calls the window procedure directly instead of going through the queue, so the
    // new text is there without a Pump.
    ASSERT_TRUE(UpdateWindow(Window));
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"third"}));
    // Drops the WM_PAINT that UpdateWindow caused, so that what follows counts just what the queue
    // still held.
    State.Seen.clear();
    Pump();
    EXPECT_TRUE(State.Seen.empty()) << "painted: no WM_PAINT is left";

    auto Runs = GdiTest_WindowText(Window);
    ASSERT_EQ(Runs.size(), 1u);
    EXPECT_EQ(Runs[0].Color, RGB(0xFF, 0, 0));
    // The procedure sets no background colour, so this is the DC's default white.
    EXPECT_EQ(Runs[0].Background, RGB(0xFF, 0xFF, 0xFF));
}

// A test may have a window's next paint drawn into a bitmap of its own.
TEST_F(PaintTest, TheNextPaintDrawsIntoTheBitmapATestGave)
{
    HDC Memory = CreateCompatibleDC(NULL);
    BITMAPINFO Info = {};
    // Four pixels wide and two high, 32 bits each. The negative height puts the top row first in
    // memory.
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = nullptr;
    HBITMAP Bitmap = CreateDIBSection(Memory, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
    ASSERT_NE(Bitmap, nullptr);
    State.Fill = RGB(0x10, 0x20, 0x30);
    // The bitmap is handed over before the paint that is to use it; it serves for a single paint.
    GdiTest_PaintInto(Window, Bitmap);
    InvalidateRect(Window, nullptr, TRUE);
    Pump();
    // Index 7 is row 1, column 3 (1 * 4 + 3), the last pixel, so the fill reached the far corner.
    // A COLORREF holds red in its lowest byte but a DIB pixel holds blue there, so RGB(0x10, 0x20,
    // 0x30) reads back as 0x00102030.
    EXPECT_EQ(((uint32_t*)Bits)[7], 0x00102030u) << "the client area's fill reached the bitmap";
    // Once: the next paint draws into no bitmap.
    State.Fill = RGB(0xFF, 0, 0);
    InvalidateRect(Window, nullptr, TRUE);
    Pump();
    // The red fill went to the window alone; the pixel keeps the first paint's colour.
    EXPECT_EQ(((uint32_t*)Bits)[7], 0x00102030u);
    DeleteObject(Bitmap);
    DeleteDC(Memory);
}

TEST_F(PaintTest, TheDefaultProcedureValidatesAWindowThatDoesNotPaint)
{
    // PaintProc now records WM_PAINT and passes it on. If the default procedure left the window
    // invalid, Pump would collect WM_PAINT up to its limit of 20 instead of one.
    State.Validate = false;
    InvalidateRect(Window, nullptr, TRUE);
    Pump();
    EXPECT_EQ(State.Seen, (std::vector<UINT>{WM_PAINT})) << "one WM_PAINT, then the window is valid";
    InvalidateRect(Window, nullptr, TRUE);
    // Validating the whole window takes back the pending paint, so the queue has none to give.
    ASSERT_TRUE(ValidateRect(Window, nullptr));
    State.Seen.clear();
    Pump();
    EXPECT_TRUE(State.Seen.empty());
}

// An owner-drawn static has its parent draw it when it paints, into its own
// picture; a capture is the thread's and goes with its window.
TEST_F(PaintTest, AnOwnerDrawnStaticIsDrawnByItsParentWhenItPaints)
{
    // For a child window the menu parameter carries the control's id, here 2500, which comes back
    // as CtlID in WM_DRAWITEM.
    HWND Area = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 10, 10, 80, 40, Window,
                                (HMENU)(INT_PTR)2500, NULL, NULL);
    ASSERT_NE(Area, nullptr);
    // Works off whatever creating the control caused, so that the messages counted below come from
    // the one invalidation.
    Pump();
    State.Seen.clear();
    ASSERT_TRUE(InvalidateRect(Area, nullptr, FALSE));
    Pump();
    // The control's own WM_PAINT goes to the Static class, not to PaintProc; the parent sees just
    // the request to draw.
    EXPECT_EQ(State.Seen, (std::vector<UINT>{WM_DRAWITEM}));
    EXPECT_EQ(State.Drawn.CtlType, (UINT)ODT_STATIC);
    EXPECT_EQ(State.Drawn.CtlID, 2500u);
    EXPECT_EQ(State.Drawn.itemAction, (UINT)ODA_DRAWENTIRE);
    EXPECT_EQ(State.Drawn.hwndItem, Area);
    // The rectangle is in the control's own coordinates: 80 by 40 from its corner, not moved by
    // its place at 10, 10 in the parent.
    EXPECT_EQ(State.Drawn.rcItem.right, 80);
    EXPECT_EQ(State.Drawn.rcItem.bottom, 40);
    auto Runs = GdiTest_WindowText(Area);
    ASSERT_EQ(Runs.size(), 1u);
    EXPECT_EQ(Runs[0].Text, u"owner");

    // SetCapture returns the window that held the capture before, so the first call gives null and
    // the later one gives Area.
    EXPECT_EQ(SetCapture(Area), nullptr);
    EXPECT_EQ(GetCapture(), Area);
    EXPECT_EQ(SetCapture(Window), Area);
    EXPECT_TRUE(ReleaseCapture());
    EXPECT_EQ(GetCapture(), nullptr);
    SetCapture(Area);
    // Area holds the capture again at this point, so the null that follows comes from destroying
    // it, not from a release.
    DestroyWindow(Area);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(PaintTest, FontsHaveTheMeasuresOfTheirHeightAndPitch)
{
    HDC Dc = GetDC(Window);
    TEXTMETRICW System;
    ASSERT_TRUE(GetTextMetricsW(Dc, &System));
    // The drawing test below counts on these two numbers when it works out where lines are cut and
    // placed.
    EXPECT_EQ(System.tmHeight, 16);
    EXPECT_EQ(System.tmAveCharWidth, 7);
    // 10 points at 96 dots per inch, fixed pitch.
    HFONT Fixed = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, u"Lucida Console");
    HGDIOBJ Old = SelectObject(Dc, Fixed);
    EXPECT_EQ(Old, GetStockObject(SYSTEM_FONT));
    TEXTMETRICW M;
    ASSERT_TRUE(GetTextMetricsW(Dc, &M));
    // 10 points are 10 * 96 / 72 = 13.3 pixels, rounded to 13. The height is passed as -13 because
    // a negative value asks for the height of the characters themselves.
    EXPECT_EQ(M.tmHeight, 13);
    EXPECT_EQ(M.tmAveCharWidth, 8);
    EXPECT_EQ(M.tmMaxCharWidth, 8);
    EXPECT_EQ(M.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the bit is set for variable pitch";
    SIZE Extent;
    ASSERT_TRUE(GetTextExtentPoint32W(Dc, u"abcde", 5, &Extent));
    // Five characters of 8 pixels each.
    EXPECT_EQ(Extent.cx, 40);
    EXPECT_FALSE(DeleteObject(Fixed)) << "selected into a DC";
    // Selecting the old font back releases the new one, and the same deletion now succeeds.
    SelectObject(Dc, Old);
    EXPECT_TRUE(DeleteObject(Fixed));
    ReleaseDC(Window, Dc);
}

TEST_F(PaintTest, DrawnTextKeepsToItsRectangleWithAnEllipsisAndWholeLines)
{
    // The system font: 16 high, 7 wide a character.
    struct Case {
        const WCHAR* Text;
        UINT Format;
        RECT Place;
        // The height DrawTextW returns, which is that of the lines it laid out, not of the
        // rectangle.
        int Height;
        std::vector<std::u16string> Lines;
        // The Y of each line in Lines, in the same order.
        std::vector<int> Tops;
    };
    // The first two rectangles are 50 wide (55 - 5), room for 7 characters of 7 pixels. With the
    // ellipsis three of them become dots, leaving "abcd..."; without it the run keeps its whole
    // text. The last two are 40 high: DT_EDITCONTROL leaves out "three", which would reach from 32
    // to 48, while format 0 draws it and returns 48.
    const Case Cases[] = {
        {u"abcdefghijkl", DT_SINGLELINE | DT_END_ELLIPSIS, {5, 2, 55, 40}, 16, {u"abcd..."}, {2}},
        {u"abcdefghijkl", DT_SINGLELINE, {5, 2, 55, 40}, 16, {u"abcdefghijkl"}, {2}},
        {u"abc", DT_END_ELLIPSIS, {0, 0, 50, 40}, 16, {u"abc"}, {0}},
        {u"one\r\ntwo\nthree", DT_EDITCONTROL, {0, 0, 80, 40}, 32, {u"one", u"two"}, {0, 16}},
        {u"one\r\ntwo\nthree", 0, {0, 0, 80, 40}, 48, {u"one", u"two", u"three"}, {0, 16, 32}},
    };
    for (const Case& C : Cases) {
        // A picture of its own for each case.
        PAINTSTRUCT Paint;
        // BeginPaint starts a new picture; without it the runs of the case before would still be
        // in the window's text.
        BeginPaint(Window, &Paint);
        EndPaint(Window, &Paint);
        HDC Dc = GetDC(Window);
        // DrawTextW takes a rectangle it may write to, and the cases are const.
        RECT Place = C.Place;
        EXPECT_EQ(DrawTextW(Dc, C.Text, -1, &Place, C.Format), C.Height);
        ReleaseDC(Window, Dc);
        std::vector<std::u16string> Lines;
        std::vector<int> Tops;
        for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(Window)) {
            Lines.push_back(Run.Text);
            Tops.push_back(Run.Y);
            EXPECT_EQ(Run.X, C.Place.left);
        }
        EXPECT_EQ(Lines, C.Lines);
        EXPECT_EQ(Tops, C.Tops);
    }
    RECT Place = {0, 0, 10, 10};
    // Without a DC nothing is drawn and the height is 0.
    EXPECT_EQ(DrawTextW(NULL, u"x", 1, &Place, 0), 0);
}

TEST_F(PaintTest, ScrollBarsKeepTheirPositionWithinTheRangeLessThePage)
{
    // The asked position 200 lies past the end. With a page of 10 the last position is 100 - 10 +
    // 1 = 91, where the page shows 91 to 100, and the call returns the position it really set.
    SCROLLINFO Info = {sizeof Info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 200, 0};
    EXPECT_EQ(SetScrollInfo(Window, SB_VERT, &Info, TRUE), 91);
    SCROLLINFO Read = {sizeof Read, SIF_ALL};
    ASSERT_TRUE(GetScrollInfo(Window, SB_VERT, &Read));
    EXPECT_EQ(Read.nMin, 0);
    EXPECT_EQ(Read.nMax, 100);
    EXPECT_EQ(Read.nPage, 10u);
    EXPECT_EQ(Read.nPos, 91);
    // SetScrollPos returns the position before the change, 91; the -5 is raised to the range's
    // minimum, 0.
    EXPECT_EQ(SetScrollPos(Window, SB_VERT, -5, TRUE), 91);
    EXPECT_EQ(GetScrollPos(Window, SB_VERT), 0);
    ASSERT_TRUE(SetScrollRange(Window, SB_HORZ, 0, 512, TRUE));
    // The horizontal bar has no page, so its last position is the full maximum: 600 becomes 512.
    // The 0 returned is again the old position.
    EXPECT_EQ(SetScrollPos(Window, SB_HORZ, 600, TRUE), 0);
    EXPECT_EQ(GetScrollPos(Window, SB_HORZ), 512);
    EXPECT_FALSE(SetScrollRange(Window, SB_CTL, 0, 1, TRUE)) << "a window has no control bar";

    ASSERT_TRUE(ShowScrollBar(Window, SB_BOTH, TRUE));
    WIN32TEST_SCROLLBAR Bar;
    ASSERT_TRUE(Win32Test_ScrollBar(Window, SB_VERT, &Bar));
    EXPECT_TRUE(Bar.Shown);
    // Showing the bars leaves the state alone: position and page are those set above.
    EXPECT_EQ(Bar.Pos, 0);
    EXPECT_EQ(Bar.Page, 10u);
}

TEST_F(PaintTest, TheWindowsSnapshotShowsTheTextItDrewInItsColours)
{
    // Kept in State so that PaintProc selects it while painting and TearDown deletes it.
    State.Font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, u"Lucida Console");
    // The angle brackets are there to show that the page escapes drawn text; unescaped, "<ok>"
    // would turn into a tag.
    State.Lines = {u"09:00:00: Driver started <ok>", u"K2U started"};
    InvalidateRect(Window, nullptr, TRUE);
    Pump();
    // The range 0 to 2 has three positions but the page asks for 9, so it is cut to 3. The
    // snapshot gives these as minimum, maximum, page and position: "0,2,3,0".
    SCROLLINFO Info = {sizeof Info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 2, 9, 0, 0};
    SetScrollInfo(Window, SB_VERT, &Info, TRUE);
    ShowScrollBar(Window, SB_VERT, TRUE);
    std::string File = Root() + "/log.html";
    ASSERT_TRUE(Win32Test_Snapshot(Window, File));
    std::string Page = PlvTest_ReadFile(File);
    EXPECT_NE(Page.find("09:00:00: Driver started &lt;ok&gt;</div>"), std::string::npos) << Page;
    EXPECT_NE(Page.find("color:#ff0000"), std::string::npos);
    EXPECT_NE(Page.find("data-y=\"13\""), std::string::npos) << "the second line one font height down";
    EXPECT_NE(Page.find("<div class=\"caption\">Log</div>"), std::string::npos);
    EXPECT_NE(Page.find("data-vscroll=\"0,2,3,0\""), std::string::npos) << "the page is cut to the range";
    int Status = 0;
    // The page must also pass the lint run: no output and exit status 0.
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);
}
}

namespace {
// A popup menu's picture: mnemonics underlined, "&&" an ampersand, the
// default bold, the check mark, the bitmap, the grey item, and the submenu
// opened beside the menu without overlapping it.
TEST_F(PaintTest, TheMenusSnapshotShowsItsItemsAndOpensItsSubmenus)
{
    // No pixels are given, so the test looks just for an embedded image and not for its content.
    HBITMAP Picture = CreateBitmap(16, 16, 1, 32, nullptr);
    HMENU Sub = CreatePopupMenu();
    AppendMenuW(Sub, MF_STRING, 20, u"&First");
    AppendMenuW(Sub, MF_STRING | MF_GRAYED, 21, u"Second");
    HMENU Menu = CreatePopupMenu();
    AppendMenuW(Menu, MF_STRING, 10, u"&Open");
    AppendMenuW(Menu, MF_STRING | MF_CHECKED, 11, u"Keep &offline");
    AppendMenuW(Menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(Menu, MF_STRING | MF_GRAYED, 12, u"Check &in && lock");
    AppendMenuW(Menu, MF_POPUP, (UINT_PTR)Sub, u"&More");
    // FALSE means 10 is a command id and not a position in the menu.
    SetMenuDefaultItem(Menu, 10, FALSE);
    MENUITEMINFOW Shows = {};
    Shows.cbSize = sizeof Shows;
    // With MIIM_BITMAP alone in the mask the item's text, id and state stay as they were appended.
    Shows.fMask = MIIM_BITMAP;
    Shows.hbmpItem = Picture;
    SetMenuItemInfoW(Menu, 10, FALSE, &Shows);
    std::string File = Root() + "/menu.html";
    ASSERT_TRUE(Win32Test_MenuSnapshot(Menu, File));
    std::string Page = PlvTest_ReadFile(File);
    // "Check &in && lock" shows both rules at once: the single ampersand underlines the i, the
    // double one becomes a literal ampersand, escaped as &amp; in the page.
    for (const char* Shown : {";font-weight:bold\"><u>O</u>pen</div>", "&#x2713;", "data:image/bmp;base64,",
                              "static disabled\"", "Check <u>i</u>n &amp; lock</div>", "<u>M</u>ore</div>",
                              "&#x25B8;", "<u>F</u>irst</div>"})
        EXPECT_NE(Page.find(Shown), std::string::npos) << Shown << "\n" << Page;
    // The inner search finds the menu's page; starting one character behind it, the outer search
    // finds the next one, the submenu's. "More" must lie before that point and "First" after it.
    size_t Second = Page.find("<div class=\"page\"", Page.find("<div class=\"page\"") + 1);
    ASSERT_NE(Second, std::string::npos) << "the submenu has a page of its own";
    EXPECT_LT(Page.find("<u>M</u>ore"), Second);
    EXPECT_GT(Page.find("<u>F</u>irst"), Second);
    int Status = 0;
    EXPECT_EQ(PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", File}, &Status), "");
    EXPECT_EQ(Status, 0);
    EXPECT_FALSE(Win32Test_MenuSnapshot(nullptr, Root() + "/none.html"));
    // Destroying the menu destroys its submenu too, so Sub is not destroyed separately. The item's
    // bitmap is not the menu's and is deleted by the test.
    DestroyMenu(Menu);
    DeleteObject(Picture);
}

// An item bitmap with alpha, premultiplied as the imaging component makes
// them, shows over the menu's colour as menus blend it; one without stays
// as it is.
TEST_F(PaintTest, AMenuItemsBitmapWithAlphaIsBlendedOverTheMenu)
{
    BITMAPINFO Info = {};
    // One row of three pixels, a pixel for each case of the blend.
    Info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* Bits = nullptr;
    HBITMAP Alpha = CreateDIBSection(NULL, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
    ASSERT_NE(Alpha, nullptr);
    // Transparent, half-covering blue, opaque red (BGRA).
    const uint32_t Pixels[3] = {0x00000000, 0x80000080, 0xFFFF0000};
    std::memcpy(Bits, Pixels, sizeof Pixels);
    HMENU Menu = CreatePopupMenu();
    AppendMenuW(Menu, MF_STRING, 10, u"Check in");
    MENUITEMINFOW Shows = {};
    Shows.cbSize = sizeof Shows;
    Shows.fMask = MIIM_BITMAP;
    Shows.hbmpItem = Alpha;
    SetMenuItemInfoW(Menu, 10, FALSE, &Shows);
    std::string File = Root() + "/alpha.html";
    ASSERT_TRUE(Win32Test_MenuSnapshot(Menu, File));
    std::string Page = PlvTest_ReadFile(File);
    const std::string Head = "data:image/bmp;base64,";
    size_t At = Page.find(Head);
    ASSERT_NE(At, std::string::npos) << Page;
    std::vector<uint8_t> Bmp;
    uint32_t Bits24 = 0;
    int Held = 0;
    // The image data ends at the attribute's closing quote or at the base64 padding, whichever
    // comes first.
    for (size_t i = At + Head.size(); i < Page.size() && Page[i] != '"' && Page[i] != '='; i++) {
        static const std::string Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        Bits24 = Bits24 << 6 | (uint32_t)Letters.find(Page[i]);
        // Each letter adds 6 bits, and as soon as 8 are held the oldest 8 become a byte. After two
        // letters 12 bits are held: one byte goes out and 4 stay. Bits already used remain above
        // them in Bits24, and the cast to a byte cuts them off.
        if ((Held += 6) >= 8)
            Bmp.push_back((uint8_t)(Bits24 >> (Held -= 8)));
    }
    // File header, info header and three pixels of 4 bytes; the pixels therefore start at 14 + 40
    // = 54.
    ASSERT_EQ(Bmp.size(), 14u + 40u + 12u);
    uint32_t Shown[3];
    std::memcpy(Shown, Bmp.data() + 54, sizeof Shown);
    // #f2f2f2 behind: 0xF2 * 127 / 255 = 120 of it under the half.
    EXPECT_EQ(Shown[0], 0xFFF2F2F2u);
    // The half-covered pixel: red and green get just the background's share, 120 or 0x78. Blue
    // adds its own 0x80, which is already multiplied by the alpha: 0x80 + 0x78 = 0xF8.
    EXPECT_EQ(Shown[1], 0xFF7878F8u);
    // Full alpha leaves nothing of the menu's colour.
    EXPECT_EQ(Shown[2], 0xFFFF0000u);
    DestroyMenu(Menu);
    DeleteObject(Alpha);
}
}
