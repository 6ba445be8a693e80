// Screenshots of go-to-URL addresses through the utility object's double:
// a history entry's bitmap shows in the preview beside the dialog, which a
// drag scrolls within the image and a focus elsewhere closes, while a file
// that is no sound bitmap is refused; the association dialog keeps the
// clipboard's bitmap as the address's screenshot once and never replaces
// it.
#include "console/gotourlassoc.h"

#include "console/gotourldlg.h"
#include "console/gotourlmaps.h"
#include "console/imageviewer.h"
#include "console/tests/tempcachefolders.h"
#include "console/tests/uiframe.h"

#include "gdi/picture.h"
#include "ole/clipboard.h"
#include "testing/peers.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include "support/lvsupcore.h"
#include "support/productkeys.h"
#include "support/texthelpers.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Follows go-to-URL screenshots from the BMP file to the window: the header check, the scroll
// marks, the preview beside the dialog and the dialog that saves the clipboard's bitmap. The
// fixture registers the utility object's DLL and points the cache folder into the test root; the
// tests then write files under an address's screenshot name and read the object's log to see what
// was loaded and where it was drawn. Dialog steps are handed to Win32Test_Play before the dialog
// opens and run while it is modal. Calls remembers how far the log was read, so a comparison
// covers only the lines since the last one.
const char16_t Harbour[] = u"https://harbour.example/lvweb/View/Collection-123";
const char16_t Pier[] = u"https://pier.example/lvweb/View/Workspace-7";
const char16_t Dock[] = u"https://dock.example/lvweb/View/Document-9";

// A bottom-up BMP file of 1 bit per pixel, the header's sizes as given and
// Rows rows of pixels after it.
std::string BitmapFile(LONG Width, LONG Height, LONG Rows)
{
    // BMP rows are padded to 32 bits: a width of 300 gives (331 / 32) * 4 = 40 bytes, so 200 rows
    // take 8000.
    LONG Stride = ((Width + 31) / 32) * 4;
    // The 62 bytes before the pixels are the file header of 14, the info header of 40 and two
    // palette entries of 4 each.
    std::string Bytes(62 + (size_t)(Stride * Rows), '\0');
    // Copied with memcpy because offsets such as 2, 10 and 14 are not aligned for a LONG.
    auto Put32 = [&](size_t At, LONG V) { memcpy(&Bytes[At], &V, 4); };
    Bytes[0] = 'B', Bytes[1] = 'M';
    Put32(2, (LONG)Bytes.size());
    Put32(10, 62);
    Put32(14, 40);
    Put32(18, Width);
    Put32(22, Height);
    // One plane and one bit per pixel; the high bytes of both fields stay zero.
    Bytes[26] = 1, Bytes[28] = 1;
    Put32(58, 0x00FFFFFF);    // the second palette entry: white
    return Bytes;
}

class GotoUrlScreenshotTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1, so a registration that never sets a status cannot pass for success.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvUtilityObject.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        Folders.Set(Root());
        std::filesystem::create_directories(Root() + "/C/cache/GotoUrl");
    }
    void TearDown() override
    {
        Folders.Restore();
        // Lets COM unload the utility object's DLL once nothing uses it, while the test root still
        // stands.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    static std::u16string ScreenshotPath(const char16_t* Address)
    {
        return GotoUrlScreenshotFolder() + u"\\" + GotoUrlScreenshotName(Address);
    }
    void WriteScreenshot(const char16_t* Address, const std::string& Bytes)
    {
        // The file that ScreenshotPath names, seen from the host: C:\cache lies at C/cache under
        // the root.
        std::string Path = Root() + "/C/cache/GotoUrl/" + Wide_ToUtf8(GotoUrlScreenshotName(Address));
        std::ofstream(Path, std::ios::binary) << Bytes;
    }
    // The utility object's calls since the last look.
    std::vector<std::string> Calls()
    {
        std::ifstream In(Root() + "/C/temp/UtilityObject.log");
        std::vector<std::string> Lines;
        for (std::string Line; std::getline(In, Line);)
            Lines.push_back(Line);
        // The min keeps the start inside the vector if the log holds fewer lines than were seen
        // before; the result is then empty.
        std::vector<std::string> New(Lines.begin() + (long)std::min(Seen, Lines.size()), Lines.end());
        Seen = Lines.size();
        return New;
    }

    UiFrame Frame;
    TempAndCacheFolders Folders;
    size_t Seen = 0;
};

TEST_F(GotoUrlScreenshotTest, BitmapHeadersAreCheckedBeforeTheirSizesAreUsed)
{
    // The bad files mostly break one rule each. The one 40000 wide has its whole row in the file,
    // so the width itself is refused; the one of 300 x 200 with 20 rows has 800 of the 8000 pixel
    // bytes its header calls for.
    struct Case {
        const char* Name;
        std::string Bytes;
        HRESULT Result;
        LONG Width, Height;
    } Cases[] = {
        {"sound", BitmapFile(300, 200, 200), S_OK, 300, 200},
        {"zero width", BitmapFile(0, 200, 200), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
        {"negative height", BitmapFile(300, -200, 200), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
        {"too wide", BitmapFile(40000, 1, 1), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
        {"rows beyond the file", BitmapFile(300, 200, 20), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
        {"short", std::string("BM\0\0", 4), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
        {"no bitmap", std::string(100, 'x'), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::ofstream(Root() + "/C/temp/shot.bmp", std::ios::binary | std::ios::trunc) << C.Bytes;
        // Reset for each case, so that the zeros expected after a failure are not left over from
        // the sound file.
        LONG Width = 0, Height = 0;
        EXPECT_EQ(ReadBmpImageSize(u"C:\\temp\\shot.bmp", &Width, &Height), C.Result);
        EXPECT_EQ(Width, C.Width);
        EXPECT_EQ(Height, C.Height);
    }
    LONG Width = 0, Height = 0;
    // A missing file keeps its own error and is not reported as invalid data.
    EXPECT_EQ(ReadBmpImageSize(u"C:\\temp\\none.bmp", &Width, &Height), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(GotoUrlScreenshotTest, TheScrollMarksShowTheVisiblePartOfTheImage)
{
    // Marks lie 2 pixels inside the window and are 4 thick, the horizontal one first. A window 104
    // wide leaves a track of 100 from 2 to 102; an image 400 wide moved by -100 starts its mark at
    // 2 + 100 * 100 / 400 = 27 and makes it 25 long. In the same case the height of 54 leaves a
    // track of 50, and the mark runs from 14 to 26.
    struct Case {
        LONG W, H, ImageW, ImageH, X, Y;
        std::vector<RECT> Bars;
    } Cases[] = {
        {200, 100, 200, 100, 0, 0, {}},                                  // all of it shows
        {104, 100, 400, 100, 0, 0, {{2, 94, 27, 98}}},                   // the left quarter
        {104, 100, 400, 100, -300, 0, {{77, 94, 102, 98}}},              // the right quarter
        {104, 54, 400, 200, -100, -50, {{27, 48, 52, 52}, {98, 14, 102, 26}}},
        {10, 10, 100000, 10, 0, 0, {}},                                  // too short to show
    };
    for (const Case& C : Cases) {
        // Room for one horizontal and one vertical mark, the most a case expects.
        RECT Bars[2] = {};
        int Count = ImageViewerScrollMarks(C.W, C.H, C.ImageW, C.ImageH, C.X, C.Y, Bars);
        // Must stop the test on a mismatch, as the loop indexes C.Bars by this count.
        ASSERT_EQ(Count, (int)C.Bars.size()) << C.W << "x" << C.H;
        for (int I = 0; I < Count; I++) {
            EXPECT_EQ(Bars[I].left, C.Bars[I].left);
            EXPECT_EQ(Bars[I].top, C.Bars[I].top);
            EXPECT_EQ(Bars[I].right, C.Bars[I].right);
            EXPECT_EQ(Bars[I].bottom, C.Bars[I].bottom);
        }
    }
}

TEST_F(GotoUrlScreenshotTest, AHistoryEntrysScreenshotShowsBesideTheDialogAndScrollsByDragging)
{
    // The history is a Count and values URL-0 upwards. It is written before the dialog runs, which
    // offers these addresses in its combo box.
    PreferencesKey History(u"GotoUrl");
    History.SetString(Harbour, u"URL-0");
    History.SetString(Pier, u"URL-1");
    History.SetString(Dock, u"URL-2");
    History.SetDword(u"Count", 3);
    PreferencesKey(u"GotoUrl\\NameMaps").SetString(u"Hafenplan", Harbour);
    // Larger than the screen: the window takes the space right of and below the box.
    WriteScreenshot(Harbour, BitmapFile(2400, 1300, 1300));
    WriteScreenshot(Pier, BitmapFile(2400, 1300, 10));    // its rows are not in the file
    GotoLVUrlDlg Dialog(&Frame, NULL);
    Win32Test_Play([&](Win32TestDialog& D) {
        // Dock has no screenshot file yet, so choosing it opens no preview.
        D.Choose(GotoUrlCombo, Dock);
        EXPECT_FALSE(Dialog.PreviewShown);
        // An address with an entry under NameMaps is listed as its name in quotes followed by the
        // address, and the name alone becomes the viewer's title.
        D.Choose(GotoUrlCombo, std::u16string(u"'Hafenplan' @") + Harbour);
        HWND Viewer = FindWindowW(u"PlvImageViewer", u"Hafenplan");
        ASSERT_NE(Viewer, nullptr);
        EXPECT_TRUE(Dialog.PreviewShown);
        RECT Combo = {}, Shown = {};
        GetWindowRect(D.Control(GotoUrlCombo), &Combo);
        GetWindowRect(Viewer, &Shown);
        EXPECT_EQ(Shown.left, Combo.right + 2);
        EXPECT_EQ(Shown.top, Combo.top + 2);
        EXPECT_EQ(Shown.right, 1920);
        EXPECT_EQ(Shown.bottom, 1080);
        EXPECT_TRUE(GetWindowLongW(Viewer, GWL_EXSTYLE) & WS_EX_TOPMOST);
        LONG W = Shown.right - Shown.left, H = Shown.bottom - Shown.top;
        std::string Size = " " + std::to_string(W) + " " + std::to_string(H);
        D.Settle();
        // One load followed by one draw at the origin, with the window's size as the last two
        // numbers.
        EXPECT_EQ(Calls(), (std::vector<std::string>{"LoadPicture " + Wide_ToUtf8(ScreenshotPath(Harbour)) +
                                                         " 00000000",
                                                     "DrawPicture 0 0" + Size}));

        // A drag moves the picture with the mouse and stops at its edges.
        SendMessageW(Viewer, WM_LBUTTONDOWN, 1, MAKELPARAM(600, 400));
        // With the capture set, moves outside the window still reach the viewer, as the ones to
        // -3000 and 3000 need.
        EXPECT_EQ(GetCapture(), Viewer);
        SendMessageW(Viewer, WM_MOUSEMOVE, 1, MAKELPARAM(500, 350));
        // The WORD casts keep the negative coordinates in their own halves of the LPARAM; they are
        // read back as signed 16-bit values.
        SendMessageW(Viewer, WM_MOUSEMOVE, 1, MAKELPARAM((WORD)-3000, (WORD)-3000));
        SendMessageW(Viewer, WM_MOUSEMOVE, 1, MAKELPARAM(3000, 3000));
        SendMessageW(Viewer, WM_LBUTTONUP, 0, MAKELPARAM(3000, 3000));
        EXPECT_EQ(GetCapture(), nullptr);
        SendMessageW(Viewer, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));    // no drag runs
        D.Settle();
        // From 600,400 to 500,350 the picture moves by -100,-50. The far move to the upper left
        // stops at window size minus image size, W - 2400 and H - 1300, and the one back stops at
        // 0,0. Three moves and the release make four draws; the later move without a button adds
        // none.
        EXPECT_EQ(Calls(), (std::vector<std::string>{"DrawPicture -100 -50" + Size, "DrawPicture " +
                                                         std::to_string(W - 2400) + " " +
                                                         std::to_string(H - 1300) + Size,
                                                     "DrawPicture 0 0" + Size, "DrawPicture 0 0" + Size}));

        // Clicking into the dialog keeps the preview; another window closes it.
        SetFocus(Viewer);
        SetFocus(D.Control(GotoUrlCombo));
        D.Settle();
        EXPECT_TRUE(IsWindow(Viewer));
        // A top-level window that is not part of the dialog, so giving it the focus counts as
        // leaving.
        HWND Other = CreateWindowExW(0, u"Static", u"other", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, NULL, NULL, NULL,
                                     NULL);
        SetFocus(Viewer);
        SetFocus(Other);
        D.Settle();
        EXPECT_FALSE(IsWindow(Viewer));
        DestroyWindow(Other);

        // A file that is no sound bitmap, or none at all, shows nothing.
        D.Choose(GotoUrlCombo, Pier);
        EXPECT_FALSE(Dialog.PreviewShown);
        EXPECT_EQ(FindWindowW(u"PlvImageViewer", NULL), nullptr);
        // The empty log shows that Pier's file was turned down before the utility object was asked
        // to load it: its header claims 1300 rows and 10 are there.
        EXPECT_EQ(Calls(), std::vector<std::string>{});

        // A small image gets a window of 100 x 100 that does not drag.
        WriteScreenshot(Dock, BitmapFile(40, 30, 30));
        D.Choose(GotoUrlCombo, Pier);
        D.Choose(GotoUrlCombo, Dock);
        Viewer = FindWindowW(u"PlvImageViewer", NULL);
        ASSERT_NE(Viewer, nullptr);
        GetWindowRect(Viewer, &Shown);
        EXPECT_EQ(Shown.right - Shown.left, 100);
        EXPECT_EQ(Shown.bottom - Shown.top, 100);
        // This drag would move a larger picture by -40,-40; the draws checked below must stay at
        // 0,0.
        SendMessageW(Viewer, WM_LBUTTONDOWN, 1, MAKELPARAM(50, 50));
        SendMessageW(Viewer, WM_MOUSEMOVE, 1, MAKELPARAM(10, 10));
        SendMessageW(Viewer, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
        D.Settle();
        std::vector<std::string> Drawn = Calls();
        ASSERT_GE(Drawn.size(), 2u);
        for (size_t I = 1; I < Drawn.size(); I++)
            EXPECT_EQ(Drawn[I], "DrawPicture 0 0 100 100");
        D.Press(IDCANCEL);
    });
    ASSERT_EQ(Dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(FindWindowW(u"PlvImageViewer", NULL), nullptr) << "the dialog's end closes the preview";
}

TEST_F(GotoUrlScreenshotTest, TheClipboardsBitmapIsKeptOnceAsTheAddresssScreenshot)
{
    // This dialog is never shown itself; it only supplies the address for RunImageAssociation.
    GotoLVUrlDlg Owner(&Frame, NULL);
    Owner.Url = Harbour;
    const std::string Picture = Root() + "/gotourl2319.html";
    Win32Test_Play([&](Win32TestDialog& D) {
        EXPECT_EQ(D.TemplateId(), (WORD)GotoUrlAssocTemplate);
        EXPECT_EQ(D.Text(GotoUrlAssocAddress), Harbour);
        D.Settle();
        EXPECT_FALSE(D.Enabled(IDOK)) << "nothing on the clipboard";
        // The user copies a picture; the next tick of the timer shows it.
        HBITMAP Copied = CreateBitmap(64, 48, 1, 32, NULL);
        ASSERT_TRUE(OpenClipboard(NULL));
        EmptyClipboard();
        // From here the clipboard owns the bitmap, so the test does not delete it.
        SetClipboardData(CF_BITMAP, Copied);
        CloseClipboard();
        // Sent directly, so the test does not have to wait for the timer to run out.
        SendMessageW(D.Window(), WM_TIMER, GotoUrlAssocTimer, 0);
        D.Settle();
        EXPECT_TRUE(D.Enabled(IDOK));
        EXPECT_EQ(PlvTest_PictureFaults(D, Picture), "");
        D.Press(IDOK);
    });
    EXPECT_EQ(Owner.RunImageAssociation(), S_OK);
    LONG Width = 0, Height = 0;
    // Reading the saved file back with the preview's own header check shows that it is a bitmap
    // the history can display, in the 64 x 48 of the copied one.
    ASSERT_EQ(ReadBmpImageSize(ScreenshotPath(Harbour).c_str(), &Width, &Height), S_OK);
    EXPECT_EQ(Width, 64);
    EXPECT_EQ(Height, 48);

    // Kept: shown again with OK disabled, and never replaced.
    Calls();
    RECT Area = {};
    Win32Test_Play([&](Win32TestDialog& D) {
        D.Settle();
        GetClientRect(D.Control(GotoUrlAssocPreview), &Area);
        // OK stays disabled although the copied bitmap was not taken off the clipboard: the
        // existing screenshot wins.
        EXPECT_FALSE(D.Enabled(IDOK));
        D.Press(IDCANCEL);
    });
    // E_ABORT is the result of cancelling, against S_OK after a screenshot was saved.
    EXPECT_EQ(Owner.RunImageAssociation(), E_ABORT);
    // The kept file is loaded once and drawn over the whole client area of the preview control,
    // measured while the dialog was open.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"LoadPicture " + Wide_ToUtf8(ScreenshotPath(Harbour)) + " 00000000",
                                                 "DrawPicture 0 0 " + std::to_string(Area.right) + " " +
                                                     std::to_string(Area.bottom)}));
    // Without this an area of 0 x 0 could satisfy the comparison above.
    EXPECT_GT(Area.right, 0);
}

TEST_F(GotoUrlScreenshotTest, AScreenshotThatCannotBeSavedIsReportedAndTheDialogStays)
{
    // A file that is no bitmap stands where the screenshot would go.
    WriteScreenshot(Pier, "not a bitmap");
    GotoLVUrlDlg Owner(&Frame, NULL);
    Owner.Url = Pier;
    // Set up beforehand, because the box opens in the middle of pressing OK. 0x80070050 is the
    // HRESULT form of ERROR_FILE_EXISTS: the text file is in the way of the new bitmap.
    Win32Test_AnswerMessageBox(IDOK, u"Screenshot could not be saved. An error (0x80070050) was encountered.");
    Win32Test_Play([&](Win32TestDialog& D) {
        ASSERT_TRUE(OpenClipboard(NULL));
        EmptyClipboard();
        SetClipboardData(CF_BITMAP, CreateBitmap(8, 8, 1, 32, NULL));
        CloseClipboard();
        SendMessageW(D.Window(), WM_TIMER, GotoUrlAssocTimer, 0);
        D.Settle();
        D.Press(IDOK);
        // A failed save leaves the dialog open, so the cancel below is needed to end it and
        // explains the E_ABORT.
        EXPECT_FALSE(D.Ended());
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Owner.RunImageAssociation(), E_ABORT);
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Drive");
    EXPECT_EQ(Boxes[0].Type, (UINT)(MB_OK | MB_ICONWARNING));
    // The first byte is still the n of "not a bitmap", so the failed save left the file's start
    // alone.
    EXPECT_EQ(std::ifstream(Root() + "/C/cache/GotoUrl/" + Wide_ToUtf8(GotoUrlScreenshotName(Pier))).get(), 'n');

    // Without a folder for the screenshots nothing is shown.
    std::ofstream(Root() + "/C/blocked") << "a file";
    // A file named blocked stands where a folder is needed, so the cache folder below it cannot be
    // made.
    Wide_CopyN(u"C:\\blocked\\cache", MAX_PATH, LvsupModuleCore.CacheFolder);
    // 0x80070003 is the HRESULT form of ERROR_PATH_NOT_FOUND. No steps are set up for this call,
    // as no dialog is expected to open.
    EXPECT_EQ(Owner.RunImageAssociation(), (HRESULT)0x80070003);
}

}  // namespace
