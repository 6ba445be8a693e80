// The picture versions view hosted in a container's window, on alice's
// logged-on map: a tab per version of an image document, the last shown;
// a picture downloaded once and fitted into its window; a TIFF refused with
// the failure panel; the fit choice kept for the next view; the session's
// digest handed to the picture object and written nowhere.
#include "propsctrl/tests/propsserver.h"

#include "views/pictview.h"
#include "views/tests/viewhost.h"
#include "views/thumbview.h"
#include "views/versiondownload.h"

#include "itempane.h"
#include "support/lvsupcore.h"

#include "ole/oletest.h"
#include "testing/waitfor.h"

#include <functional>

namespace {

// Must equal the id that OnCreate gives the tab control, since Win32TestDialog finds the control
// by it.
constexpr int TabId = 6987;

// Hosts one view in a visible popup window and looks at it from outside, through its child
// windows, its painted text and the server's log. SetUp leaves the view active but with no item. A
// test may close the view and host another, since the server, the window and m_host outlive it.
class ThumbViewTest : public PropsServerTest {
protected:
    std::string Seed() override { return PlvTest_SourceDir() + "/tests/server/samples/pictureversions.json"; }

    std::vector<std::string> MoreModules() override { return {"ItemPane.dll", "PlvImageObject.dll"}; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        m_window = ViewTest_HostWindow(u"Picture versions", 600, 420);
        ASSERT_NE(m_window, nullptr);
        m_host.Attach(new HostTexts);
        HostView();
    }
    void TearDown() override
    {
        CloseView();
        if (m_window != NULL)
            DestroyWindow(m_window);
        PropsServerTest::TearDown();
    }
    // Puts a new view at the same place in m_window. A failed ASSERT here ends only this method,
    // not the SetUp or the test that called it.
    void HostView()
    {
        m_site = new ViewSite(CLSID_LvItemThumbView, m_host.Get());
        ASSERT_EQ(m_site->Create(m_window, {0, 0, 600, 420}), S_OK);
        ASSERT_EQ(m_site->Control()->QueryInterface(IID_ILvItemThumbView, m_view.PutVoid()), S_OK);
    }
    void CloseView()
    {
        // The view's interface is let go before the site deactivates and releases the view.
        // ViewTest_CloseSite sets m_site to null and passes over a null one, so TearDown can
        // follow a test that closed the view itself or a SetUp that stopped early.
        m_view.Reset();
        ViewTest_CloseSite(m_site);
    }
    static bool WaitFor(const std::function<bool()>& done) { return ViewTest_WaitFor(done); }
    // The document bound, once its tabs have come.
    void Show(const WCHAR* handle, size_t tabs)
    {
        // Binding returns before any version is known: the tabs come with the worker's message,
        // which WaitFor pumps. The count tells something only if the view starts without tabs,
        // because put_ItemObject leaves the old pages in place until that message.
        LvComPtr<IDispatch> Object = Item(handle);
        ASSERT_EQ(m_view->put_ItemObject(Object.Get()), S_OK);
        EXPECT_TRUE(WaitFor([&] { return Tabs().size() >= tabs; })) << Tabs().size() << " tabs";
    }
    std::vector<std::u16string> Tabs() const { return Win32TestDialog(m_window).Items(TabId); }
    HWND TabControl() const { return Win32TestDialog(m_window).Control(TabId); }
    // The picture window of the page shown.
    HWND Picture() const
    {
        // The pages are children of the tab control and share the id of their picture window, so
        // the visible child is what leads to the right one. The result is null while no page is
        // shown.
        for (HWND Page = GetWindow(TabControl(), GW_CHILD); Page != NULL; Page = GetWindow(Page, GW_HWNDNEXT))
            if (IsWindowVisible(Page))
                return GetDlgItem(Page, PictViewId);
        return NULL;
    }
    std::vector<std::u16string> PanelText()
    {
        std::vector<std::u16string> Lines;
        if (HWND View = Picture()) {
            // Forces a paint before the text is read, so that the lines are those of the window's
            // present state.
            InvalidateRect(View, NULL, TRUE);
            UpdateWindow(View);
            for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(View))
                Lines.push_back(Run.Text);
        }
        return Lines;
    }
    bool Panel(const std::u16string& line)
    {
        auto Lines = PanelText();
        return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
    }
    size_t Downloads()
    {
        // Counts over the whole log, so downloads add up within a test: 1 after Version 1 has been
        // shown, 2 after Version 2.
        size_t Count = 0;
        for (const std::string& Line : m_peer.LogLines())
            Count += Line.find("\"GET ") != std::string::npos && Line.find("/lv.py/Get") != std::string::npos;
        return Count;
    }
    // What the picture window paints at 816 x 616 into a bitmap first
    // filled with 0xEEEEEE.
    static std::vector<uint32_t> Painted(HWND view)
    {
        SetWindowPos(view, NULL, 0, 0, 816, 616, SWP_NOMOVE | SWP_NOZORDER);
        HDC Memory = CreateCompatibleDC(NULL);
        BITMAPINFO Info = {};
        // The negative height makes the bitmap top-down: pixel (x, y) is at y * 816 + x, and its
        // low 24 bits read as 0xRRGGBB.
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), 816, -616, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        HBITMAP Bitmap = CreateDIBSection(Memory, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
        std::vector<uint32_t> Pixels;
        if (Bitmap == NULL)
            return Pixels;
        // The fill marks what the view leaves unpainted, so 0xEEEEEE at a point later means that
        // the picture does not reach it. It has to be in place before the paint.
        memset(Bits, 0xEE, 816 * 616 * 4);
        GdiTest_PaintInto(view, Bitmap);
        InvalidateRect(view, NULL, TRUE);
        UpdateWindow(view);
        // Copied before DeleteObject, which frees the memory that Bits points to.
        Pixels.assign((uint32_t*)Bits, (uint32_t*)Bits + 816 * 616);
        DeleteObject(Bitmap);
        DeleteDC(Memory);
        return Pixels;
    }
    std::string ImageLog()
    {
        // A log that does not exist reads as an empty string, so a test has to find a line that
        // must be there before it takes a missing text as proof.
        std::ifstream In(Root() + "/C/ImageObject.log");
        return std::string(std::istreambuf_iterator<char>(In), {});
    }

    HWND m_window = NULL;
    LvComPtr<HostTexts> m_host;
    // Holds the reference that came with new until ViewTest_CloseSite releases it.
    ViewSite* m_site = nullptr;
    LvComPtr<ILvItemThumbView> m_view;
};

TEST_F(ThumbViewTest, EachVersionGetsATabTheLastShownAndATiffIsRefused)
{
    Show(u"File-50", 3);
    EXPECT_EQ(Tabs(), (std::vector<std::u16string>{u"Version 1", u"Version 2", u"Version 3"}));
    Win32TestDialog D(m_window);
    // Selected counts from 0, so 2 is the third tab; BuildPages selects the last page it added.
    EXPECT_EQ(D.Selected(TabId), 2);
    // The TIFF is refused before anything is asked of the server.
    EXPECT_TRUE(WaitFor([&] { return Panel(u"Error: UNSUPPORTED DATA TYPE (4)"); })) << D.Dump();
    EXPECT_TRUE(Panel(u"Image data could not be retrieved."));
    EXPECT_EQ(Downloads(), 0u);
    HWND Page = GetParent(Picture());
    EXPECT_EQ(Win32TestDialog(Page).Text(207), u"scan");
    EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/thumbview.html"), "");
    LvBstr Caption;
    ASSERT_EQ(m_view->get_Caption(Caption.Put()), S_OK);
    EXPECT_EQ(std::u16string(Caption.Get()), u"Picture Versions");
}

TEST_F(ThumbViewTest, APictureScrollsToItsLastColumnAndIsFittedOnceTheUserChoosesIt)
{
    Show(u"File-50", 3);
    Win32TestDialog D(m_window);
    D.Choose(TabId, u"Version 1");
    HWND View = Picture();
    ASSERT_NE(View, nullptr);
    RECT Client = {};
    GetClientRect(View, &Client);
    ASSERT_LT(Client.right, 1600) << "the picture is wider than its window";
    WIN32TEST_SCROLLBAR Bar = {};
    // The scroll range is known only once the picture has arrived and been painted, so each poll
    // repaints before it looks for the 1600 columns.
    EXPECT_TRUE(WaitFor([&] {
        InvalidateRect(View, NULL, TRUE);
        UpdateWindow(View);
        return Win32Test_ScrollBar(View, SB_HORZ, &Bar) && Bar.Max == 1600;
    })) << D.Dump();
    EXPECT_EQ(Downloads(), 1u);
    EXPECT_EQ(Bar.Page, (UINT)Client.right);
    // Back on a page already fetched: no second download.
    D.Choose(TabId, u"Version 3");
    D.Choose(TabId, u"Version 1");
    ASSERT_EQ(Picture(), View);
    EXPECT_EQ(Downloads(), 1u);
    // SB_BOTTOM goes to the far right. With a client 560 wide the position would be 1600 - 560 =
    // 1040, which puts picture columns 1040 to 1599 in the window.
    SendMessageW(View, WM_HSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    ASSERT_TRUE(Win32Test_ScrollBar(View, SB_HORZ, &Bar));
    EXPECT_EQ(Bar.Pos, 1600 - Client.right) << "the last column can be reached";
    SendMessageW(View, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 10), 0);
    ASSERT_TRUE(Win32Test_ScrollBar(View, SB_HORZ, &Bar));
    EXPECT_EQ(Bar.Pos, 1600 - Client.right) << "tracking moves nothing";

    // Fit to Window, kept for the user.
    Win32Test_ChooseMenuItem(u"Fit to Window");
    SendMessageW(View, WM_CONTEXTMENU, (WPARAM)View, MAKELPARAM(20, 20));
    LVClientRegistryKey Settings(u"LvKvt\\ItemPane\\PictVersionsBar");
    ASSERT_EQ(Settings.Open(KEY_READ), ERROR_SUCCESS);
    // The default of 9 tells a missing value from a stored 0 or 1.
    EXPECT_EQ(Settings.QueryDword(u"FitToWnd", 9), 1u);
    ASSERT_TRUE(Win32Test_ScrollBar(View, SB_HORZ, &Bar));
    EXPECT_FALSE(Bar.Shown);

    // The next view starts fitted, and the picture object has the picture:
    // no second download.
    CloseView();
    HostView();
    Show(u"File-50", 3);
    Win32TestDialog(m_window).Choose(TabId, u"Version 1");
    View = Picture();
    ASSERT_NE(View, nullptr);
    EXPECT_EQ(GetWindowLongW(View, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), 0);
    std::vector<uint32_t> Pixels = Painted(View);
    // Reads through a reference to Pixels, so once Pixels is assigned again it looks at the new
    // painting. The mask drops the top byte, which is no part of the colour.
    auto At = [&](int x, int y) { return Pixels[(size_t)y * 816 + x] & 0xFFFFFF; };
    // Quarters red, green (top) and blue, yellow (bottom), halved, at (8, 208).
    const struct {
        int X, Y;
        uint32_t Pixel;
    } Expected[] = {
        {7, 208, 0xEEEEEE}, {8, 207, 0xEEEEEE}, {8, 208, 0xFF0000}, {407, 307, 0xFF0000}, {408, 208, 0x00FF00},
        {807, 307, 0x00FF00}, {8, 308, 0x0000FF}, {408, 407, 0xFFFF00}, {807, 407, 0xFFFF00}, {808, 407, 0xEEEEEE},
        {807, 408, 0xEEEEEE},
    };
    for (const auto& E : Expected)
        EXPECT_EQ(At(E.X, E.Y), E.Pixel) << E.X << ", " << E.Y;
    EXPECT_EQ(Downloads(), 1u) << "the picture object had the picture";

    // A picture smaller than the window keeps its size, centred: the JPEG's
    // 320 x 240 (green above white) at (248, 188).
    Win32TestDialog(m_window).Choose(TabId, u"Version 2");
    View = Picture();
    // The request can be logged before its answer is shown, so the count alone would be too early;
    // the panel's text alone could be absent before the download has begun.
    ASSERT_TRUE(WaitFor([&] { return Downloads() == 2 && !Panel(u"Downloading image data..."); }));
    Pixels = Painted(View);
    // JPEG is lossy, so each of the three colour bytes may differ by up to 24: a green of 0x80
    // accepts 0x68 to 0x98. The points outside the picture are compared exactly.
    auto Near = [&](int x, int y, uint32_t pixel) {
        uint32_t Got = At(x, y);
        for (int Shift : {0, 8, 16})
            if (std::abs((int)((Got >> Shift) & 0xFF) - (int)((pixel >> Shift) & 0xFF)) > 24)
                return false;
        return true;
    };
    // 816 - 320 halves to 248 and 616 - 240 to 188, so the last column is 567 and the last row
    // 427.
    EXPECT_TRUE(Near(248, 188, 0x008000)) << std::hex << At(248, 188);
    EXPECT_TRUE(Near(567, 427, 0xFFFFFF)) << std::hex << At(567, 427);
    EXPECT_EQ(At(247, 188), 0xEEEEEEu);
    EXPECT_EQ(At(248, 187), 0xEEEEEEu);
    EXPECT_EQ(At(568, 427), 0xEEEEEEu);
    EXPECT_EQ(At(567, 428), 0xEEEEEEu);

    // The digest reached the picture object and no log.
    LONG Digest = 0;
    ASSERT_EQ(m_server->get_AuthDigest(&Digest), S_OK);
    // A digest of 0 would make the search below look for a bare "0", which says nothing about the
    // digest.
    ASSERT_NE(Digest, 0);
    std::string Log = ImageLog();
    EXPECT_NE(Log.find("Source "), std::string::npos) << Log;
    EXPECT_EQ(Log.find(std::to_string(Digest)), std::string::npos) << Log;
}

// The view's own lines where it has no tabs to show.
std::vector<std::u16string> ViewPanel(HWND control)
{
    // The view paints no panel while its tab control is visible, so an empty result goes with tabs
    // on show.
    InvalidateRect(control, NULL, TRUE);
    UpdateWindow(control);
    std::vector<std::u16string> Lines;
    for (const GDITEST_TEXTRUN& Run : GdiTest_WindowText(control))
        Lines.push_back(Run.Text);
    return Lines;
}

// A failed version request leaves no tabs and says why; the next item's
// versions replace the panel with their tabs.
TEST_F(ThumbViewTest, AFailedVersionRequestShowsThePanelUntilTheNextItemHasTabs)
{
    Show(u"File-50", 3);
    LvComPtr<IDispatch> Folder = Item(u"Collection-14");
    LvComPtr<IItemObj> Loaded;
    ASSERT_EQ(Folder->QueryInterface(IID_IItemObj, Loaded.PutVoid()), S_OK);
    LONG Status = -1;
    ASSERT_EQ(Loaded->LVLoadProps(&Status), S_OK);
    ASSERT_EQ(m_view->put_ItemObject(Folder.Get()), S_OK);
    HWND Control = GetParent(TabControl());
    const std::vector<std::u16string> Failure = {u"Version history could not be obtained.", u"Item: Pictures",
                                                 u"Error: INVALID OBJECT TYPE (1)"};
    EXPECT_TRUE(WaitFor([&] { return ViewPanel(Control) == Failure; })) << ::testing::PrintToString(ViewPanel(Control));
    EXPECT_TRUE(Tabs().empty());
    EXPECT_FALSE(IsWindowVisible(TabControl()));
    // The failure left no tabs, so three tabs here can only come from the new answer.
    Show(u"File-50", 3);
    EXPECT_TRUE(IsWindowVisible(TabControl()));
    EXPECT_TRUE(ViewPanel(Control).empty()) << "the tabs cover the view";
}

// A sheet holds sixteen pages: the versions after the sixteenth get none.
TEST_F(ThumbViewTest, TwentyVersionsGiveSixteenTabsTheSixteenthShown)
{
    Show(u"File-52", 16);
    std::vector<std::u16string> Titles = Tabs();
    ASSERT_EQ(Titles.size(), 16u);
    EXPECT_EQ(Titles.front(), u"Version 1");
    EXPECT_EQ(Titles.back(), u"Version 16");
    // Index 15 is the sixteenth tab. BuildPages moves its last index only when AddPage took the
    // page, so versions 17 to 20 do not disturb the selection.
    EXPECT_EQ(Win32TestDialog(m_window).Selected(TabId), 15);
    EXPECT_EQ(Win32TestDialog(GetParent(Picture())).Text(207), u"frame 16");
}

// Downloaded but not a picture the picture object reads.
TEST_F(ThumbViewTest, APictureThatCannotBeReadShowsThatItCouldNotBeRendered)
{
    Show(u"File-51", 1);
    EXPECT_TRUE(WaitFor([&] { return Panel(u"Image could not be rendered."); })) << Win32TestDialog(m_window).Dump();
    EXPECT_EQ(Downloads(), 1u);
    EXPECT_NE(ImageLog().find("LoadFile 7 "), std::string::npos) << ImageLog();
}

TEST_F(ThumbViewTest, NothingOrAListIsRefusedWithThePanel)
{
    LvComPtr<IDispatch> Server;
    ASSERT_EQ(m_server->QueryInterface(IID_IDispatch, Server.PutVoid()), S_OK);
    ASSERT_EQ(m_view->put_Server(Server.Get()), S_OK);
    EXPECT_EQ(m_view->put_ItemObject(NULL), E_INVALIDARG);
    EXPECT_FALSE(IsWindowVisible(TabControl()));
    LvComPtr<IDispatch> Held;
    EXPECT_EQ(m_view->get_Server(Held.Put()), S_OK) << "the container's server stays";
    LvComPtr<IEnumObj> Three;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Three.PutVoid()), S_OK);
    LONG Result = 0;
    // The same item three times makes a list of length 3, and a length above one picks the panel's
    // text for multiple items.
    for (int i = 0; i < 3; i++)
        Three->Attach(Item(u"File-50").Get(), &Result);
    EXPECT_EQ(m_view->put_ItemObject(Three.Get()), E_NOTIMPL);
    EXPECT_FALSE(IsWindowVisible(TabControl()));
    HWND Control = GetParent(TabControl());
    std::vector<std::u16string> Lines = ViewPanel(Control);
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), u"Display of multiple items is not supported."), Lines.end());
    // A value set beforehand shows that get_BackColor returns S_OK without writing to it.
    ULONG Color = 0x1234;
    EXPECT_EQ(m_view->get_BackColor(&Color), S_OK);
    EXPECT_EQ(Color, 0x1234u) << "the view has no back colour";
    VARIANT Folder = {};
    EXPECT_EQ(m_view->put_Folder(Folder), E_NOTIMPL);
    // The view's menu offers its entries; choosing one only beeps.
    ULONG Beeps = Win32Test_Beeps();
    Win32Test_ChooseMenuItem(u"Copy URL");
    SendMessageW(Control, WM_CONTEXTMENU, (WPARAM)Control, MAKELPARAM(10, 10));
    EXPECT_EQ(Win32Test_Beeps(), Beeps + 1);
    ASSERT_FALSE(Win32Test_MenusShown().empty());
    EXPECT_NE(Win32Test_MenusShown().back().find("\"&Browse\" 35716"), std::string::npos)
        << Win32Test_MenusShown().back();
}

// The picture worker refuses what it cannot show before it asks the
// server; a document downloads its latest version.
TEST_F(ThumbViewTest, ThePictureWorkerRefusesWhatItCannotShowBeforeAnyRequest)
{
    // This process's reply files, in the Cache folder as the module's are.
    LvsupModuleCore.LoadClientFolders();
    LvComPtr<IDispatch> Server;
    ASSERT_EQ(m_server->QueryInterface(IID_IDispatch, Server.PutVoid()), S_OK);
    // Each of the first four items stops at a different check, numbered in its phrase. The last
    // one passes as Quay.png although its latest version is a TIFF, so the data type is judged by
    // the name and not by the bytes.
    const struct {
        LONG Base, Handle, Version;
        const WCHAR* Name;
        LONG Status;
        const WCHAR* Phrase;
    } Cases[] = {
        {1, 14, 0, u"Pictures", WorkerStatusInvalidItem, u"INVALID OBJECT TYPE (1)"},
        {3, 0, 0, u"Quay.png", WorkerStatusInvalidItem, u"INVALID OBJECT HANDLE (2)"},
        {4, 50, 0, u"Quay.png", WorkerStatusInvalidItem, u"INVALID OBJECT VERSION (3)"},
        {3, 50, 0, u"Quay.tif", WorkerStatusInvalidItem, u"UNSUPPORTED DATA TYPE (4)"},
        {3, 50, 0, u"Quay.png", 0, u""},
    };
    for (size_t i = 0; i < sizeof Cases / sizeof Cases[0]; i++) {
        const auto& C = Cases[i];
        SCOPED_TRACE(i);
        LvComPtr<IItemObj> Made;
        ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Made.PutVoid()), S_OK);
        Made->put_BaseTypeNum(C.Base);
        Made->put_TypeNum(C.Base);
        Made->put_HandleNum(C.Handle);
        Made->put_VersionNum(C.Version);
        LvBstr Name(C.Name);
        Made->put_Name(Name.Get());
        Made->put_Server(Server.Get());
        size_t Before = Downloads();
        // A new worker for each case, so that State and ReplyFile belong to this request alone.
        ItemPictViewWorkerThread Worker;
        ASSERT_EQ(Worker.Start(), S_OK);
        Worker.SubmitRequest(m_window, Made.Get(), 0, 0);
        // The fixture's WaitFor does not fit here: its PumpMessages would take the message off the
        // queue before the condition could look for it.
        MSG Done = {};
        // The worker's message taken from the queue, not dispatched.
        ASSERT_TRUE(PlvTest_WaitFor(
            [&] {
                return PeekMessageW(&Done, m_window, WM_ITEMPANE_WORKER_DONE, WM_ITEMPANE_WORKER_DONE, PM_REMOVE) != 0;
            },
            60))
            << "no answer from the worker";
        EXPECT_EQ((LONG)Done.wParam, C.Status);
        if (C.Status != 0) {
            EXPECT_EQ(Worker.State(), WorkerFailed);
            AStringW Text;
            Worker.GetErrorText(Text, (LONG)Done.wParam);
            EXPECT_EQ(std::u16string(Text.GetWide()), C.Phrase);
            EXPECT_EQ(Downloads(), Before) << "refused before the server";
        } else {
            EXPECT_EQ(Worker.State(), WorkerCompleted);
            EXPECT_EQ(Downloads(), Before + 1);
            std::u16string Reply = Worker.ReplyFile();
            // Handle 50 appears as hexadecimal 32. The last number is the version set on the item,
            // 0, and not the number of the version that was downloaded.
            EXPECT_EQ(Reply, u"C:\\Cache\\IVDWT-41-32-0.dat");
            HANDLE File = CreateFileW(Reply.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(File, INVALID_HANDLE_VALUE);
            char Head[8] = {};
            DWORD Read = 0;
            ReadFile(File, Head, sizeof Head, &Read, NULL);
            CloseHandle(File);
            EXPECT_EQ(std::string(Head, 3), "II*") << "the latest version's bytes, a TIFF";
        }
    }
    // Two versions of one document: names that differ in the last number.
    LvComPtr<IItemObj> Third;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Third.PutVoid()), S_OK);
    Third->put_HandleNum(50);
    AStringW Names[2];
    for (LONG Version : {3, 4}) {
        Third->put_VersionNum(Version);
        // Version - 3 turns versions 3 and 4 into the indexes 0 and 1.
        ASSERT_EQ(LvVersionPictureFileName(Third.Get(), m_server.Get(), Names[Version - 3]), S_OK);
    }
    EXPECT_EQ(std::u16string(Names[0].GetWide()), u"C:\\Cache\\IVDWT-41-32-3.dat");
    EXPECT_EQ(std::u16string(Names[1].GetWide()), u"C:\\Cache\\IVDWT-41-32-4.dat");
}

}  // namespace
