// Abstract, Thumbnail and Picture against the emulated server: the
// abstract read once, a thumbnail that is a picture of the image document
// made by the server, the picture of the document's address or local file
// made by the picture object's double, and what is refused before a
// request (no image, an old server) or fails on the server.
#include "items/itemstatus.h"
#include "operationtesting.h"
#include "serverdouble.h"

#include "gdi/picture.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include <string>

namespace {

constexpr COLORREF Red = RGB(200, 10, 10);
constexpr COLORREF Blue = RGB(10, 20, 220);

// A 32-bit DIB section in a memory DC.
struct Canvas {
    HDC Dc;
    HBITMAP Bitmap;
    HGDIOBJ Old;
    Canvas(int Width, int Height)
    {
        BITMAPINFO Info = {};
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), Width, -Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        Dc = CreateCompatibleDC(NULL);
        Bitmap = CreateDIBSection(Dc, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
        Old = SelectObject(Dc, Bitmap);
    }
    ~Canvas()
    {
        SelectObject(Dc, Old);
        DeleteObject(Bitmap);
        DeleteDC(Dc);
    }
};

// What a picture shows: its size in pixels and two pixels, one in each
// half, rendered at that size.
struct Shown {
    LONG Width = 0;
    LONG Height = 0;
    COLORREF Left = 0;
    COLORREF Right = 0;
};

class ItemAbstractTest : public ItemOperationTest {
protected:
    void SetUp() override
    {
        ItemOperationTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvImageObject.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    // The picture sample served with the further switches, alice logged in.
    void StartPictures(const std::string& switches = "")
    {
        std::vector<std::string> Options{"--repository", Root() + "/repository", "--seed",
                                         PlvTest_SourceDir() + "/tests/server/samples/pictures.json"};
        if (!switches.empty()) {
            Options.push_back("--switches");
            Options.push_back(switches);
        }
        ASSERT_TRUE(Server.Start(Root() + "/peer", Options));
        Handler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Handler.Get(), nullptr);
        ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    }
    // A document bound to the handler with its properties loaded.
    IItemObj* Loaded(LONG handle)
    {
        IItemObj* Item = Bound(3, handle);
        LONG Status = 99;
        EXPECT_EQ(Item->LVLoadProps(&Status), S_OK) << handle;
        EXPECT_EQ(Status, 0) << handle;
        return Item;
    }
    size_t Count(const char* part) const
    {
        size_t Found = 0;
        for (const std::string& Line : Requests())
            Found += Line.find(part) != std::string::npos;
        return Found;
    }
    static Shown Show(IDispatch* shown)
    {
        Shown Out;
        LvComPtr<IPicture> Picture;
        if (shown == NULL || FAILED(shown->QueryInterface(IID_IPicture, Picture.PutVoid())))
            return Out;
        OLE_XSIZE_HIMETRIC Width = 0;
        OLE_YSIZE_HIMETRIC Height = 0;
        Picture->get_Width(&Width);
        Picture->get_Height(&Height);
        Out.Width = Picture_HimetricToPixels(Width);
        Out.Height = Picture_HimetricToPixels(Height);
        if (Out.Width > 0 && Out.Height > 0) {
            Canvas Target(Out.Width, Out.Height);
            Picture->Render(Target.Dc, 0, 0, Out.Width, Out.Height, 0, Height, Width, -Height, NULL);
            Out.Left = GetPixel(Target.Dc, 2, Out.Height / 2);
            Out.Right = GetPixel(Target.Dc, Out.Width - 3, Out.Height / 2);
        }
        return Out;
    }
    static std::string ImageLog()
    {
        HANDLE File = CreateFileW(u"C:\\ImageObject.log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return {};
        std::string Out(65536, '\0');
        DWORD Read = 0;
        ReadFile(File, Out.data(), (DWORD)Out.size(), &Read, NULL);
        CloseHandle(File);
        Out.resize(Read);
        return Out;
    }
    // The path of the last file the picture object was asked to load.
    static std::u16string LastLoaded()
    {
        std::string Log = ImageLog();
        size_t At = Log.rfind("Load ");
        if (At == std::string::npos)
            return {};
        size_t Start = Log.find(' ', At + 5) + 1;
        size_t End = Log.find(' ', Start);
        std::string Path = Log.substr(Start, End - Start);
        return std::u16string(Path.begin(), Path.end());
    }
    static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(ItemAbstractTest, TheAbstractIsAskedOfTheServerOnce)
{
    StartPictures();
    IItemObj* Survey = Bound(3, 41);
    LvBstr Text;
    size_t Before = Count("PROPFIND/File-41");
    EXPECT_EQ(Survey->get_Abstract(Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"Soundings of the harbour floor, March");
    EXPECT_EQ(Count("PROPFIND/File-41"), Before + 1);
    // Held now: no second request.
    EXPECT_EQ(Survey->get_Abstract(Text.Put()), S_OK);
    EXPECT_EQ(Count("PROPFIND/File-41"), Before + 1);
    // A document without one asks and answers an empty text.
    IItemObj* Notes = Bound(3, 42);
    EXPECT_EQ(Notes->get_Abstract(Text.Put()), S_FALSE);
    EXPECT_EQ(std::u16string(Text.Get()), u"");
    EXPECT_EQ(Count("PROPFIND/File-42"), 1u);
}

TEST_F(ItemAbstractTest, TheThumbnailIsAPictureOfTheImageDocument)
{
    StartPictures();
    IItemObj* Harbour = Loaded(40);
    LvComPtr<IDispatch> Thumbnail;
    ASSERT_EQ(Harbour->get_Thumbnail(Thumbnail.Put()), S_OK);
    Shown Thumb = Show(Thumbnail.Get());
    // The server's 200 by 100 picture scaled into 96 pixels a side.
    EXPECT_EQ(Thumb.Width, 96);
    EXPECT_EQ(Thumb.Height, 48);
    EXPECT_EQ(Thumb.Left, Red);
    EXPECT_EQ(Thumb.Right, Blue);
    EXPECT_EQ(Count("GetRepr/File-40/thumb"), 1u);
    std::u16string File = LastLoaded();
    EXPECT_NE(File.find(u".THUMB"), std::u16string::npos) << ImageLog();
    EXPECT_NE(ImageLog().find("Load 4 "), std::string::npos) << ImageLog();
    EXPECT_FALSE(Exists(File)) << "the thumbnail's file is left behind";
    // Held: the same picture without a request, until a reload.
    LvComPtr<IDispatch> Again;
    ASSERT_EQ(Harbour->get_Thumbnail(Again.Put()), S_OK);
    EXPECT_EQ(Again.Get(), Thumbnail.Get());
    Again.Reset();
    EXPECT_EQ(Count("GetRepr/File-40/thumb"), 1u);
    ASSERT_EQ(Harbour->put_Reload(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Harbour->get_Thumbnail(Again.Put()), S_OK);
    EXPECT_NE(Again.Get(), Thumbnail.Get());
    EXPECT_EQ(Show(Again.Get()).Width, 96);
    Again.Reset();
    Thumbnail.Reset();
    EXPECT_EQ(Count("GetRepr/File-40/thumb"), 2u);
}

TEST_F(ItemAbstractTest, ThePictureIsTheDocumentsAddressOrItsLocalFile)
{
    StartPictures();
    IItemObj* Harbour = Loaded(40);
    // The address lies below the server's.
    std::string Address = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    LvComPtr<ServerDouble> Map = LvComPtr_Make<ServerDouble>(std::u16string(Address.begin(), Address.end()));
    ASSERT_EQ(Harbour->AttachServerMap(static_cast<IDispatch*>(Map.Get()), VARIANT_TRUE), S_OK);
    Map.Reset();
    LvBstr Url;
    ASSERT_EQ(Harbour->get_URL(Url.Put()), S_OK);
    EXPECT_EQ(std::u16string(Url.Get()), std::u16string(Address.begin(), Address.end()) + u"lvcgi/lv.py/Get/File-40");
    // Without a local file and without a reload there is nothing to show.
    LvComPtr<IDispatch> Picture;
    EXPECT_EQ(Harbour->get_Picture(Picture.Put()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Picture.Get(), nullptr);
    // A reload fetches the address, whose last part has no extension.
    ASSERT_EQ(Harbour->put_Reload(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Harbour->get_Picture(Picture.Put()), S_OK);
    Shown Whole = Show(Picture.Get());
    Picture.Reset();
    EXPECT_EQ(Whole.Width, 200);
    EXPECT_EQ(Whole.Height, 100);
    EXPECT_EQ(Whole.Left, Red);
    EXPECT_EQ(Whole.Right, Blue);
    EXPECT_EQ(Count("lvcgi/lv.py/Get/File-40"), 1u);
    std::u16string Fetched = LastLoaded();
    EXPECT_NE(ImageLog().find("Load 1 "), std::string::npos) << ImageLog();
    EXPECT_NE(Fetched.find(u"PIC-"), std::u16string::npos) << ImageLog();
    EXPECT_EQ(Fetched.substr(Fetched.size() - 4), u".tmp");
    EXPECT_FALSE(Exists(Fetched));
    VARIANT_BOOL Reload = VARIANT_TRUE;
    Harbour->get_Reload(&Reload);
    EXPECT_EQ(Reload, VARIANT_FALSE);
    // Downloaded, the local file is shown and kept.
    LONG Status = 99;
    ASSERT_EQ(Harbour->LVDownload(0, &Status), S_OK) << Status;
    size_t Gets = Count("lvcgi/lv.py/Get/File-40");
    ASSERT_EQ(Harbour->get_Picture(Picture.Put()), S_OK);
    EXPECT_EQ(Show(Picture.Get()).Right, Blue);
    Picture.Reset();
    EXPECT_EQ(Count("lvcgi/lv.py/Get/File-40"), Gets);
    EXPECT_TRUE(Exists(LastLoaded())) << ImageLog();
}

TEST_F(ItemAbstractTest, WhatIsNoImageShowsItsIconAndGetsNoPicture)
{
    StartPictures();
    IItemObj* Survey = Loaded(41);
    size_t Before = Requests().size();
    LvComPtr<IDispatch> Thumbnail;
    EXPECT_EQ(Survey->get_Thumbnail(Thumbnail.Put()), S_FALSE);
    ASSERT_NE(Thumbnail.Get(), nullptr);
    LvComPtr<IPicture> Icon;
    ASSERT_EQ(Thumbnail->QueryInterface(IID_IPicture, Icon.PutVoid()), S_OK);
    SHORT Type = 0;
    Icon->get_Type(&Type);
    EXPECT_EQ(Type, PICTYPE_ICON);
    Icon.Reset();
    Thumbnail.Reset();
    LvComPtr<IDispatch> Picture;
    EXPECT_EQ(Survey->get_Picture(Picture.Put()), E_INVALIDARG);
    EXPECT_EQ(Requests().size(), Before);
}

TEST_F(ItemAbstractTest, AThumbnailThatTheServerLacksLeavesNone)
{
    StartPictures();
    IItemObj* Gone = Bound(3, 999);
    LvBstr Type(u"image/png");
    ASSERT_EQ(Gone->put_MimeType(Type.Get()), S_OK);
    IDispatch* Thumbnail = NULL;
    EXPECT_EQ(Gone->get_Thumbnail(&Thumbnail), S_FALSE);
    EXPECT_EQ(Thumbnail, nullptr);
    EXPECT_EQ(Count("GetRepr/File-999/thumb"), 1u);
    EXPECT_EQ(ImageLog(), "") << "no picture is made of a failed download";
}

TEST_F(ItemAbstractTest, ServersBeforeVersionTwoPointOneAreNotAsked)
{
    const struct {
        const char* Version;
        bool Asked;
    } Cases[] = {{"2.0", false}, {"1.5", false}, {"2.1", true}};
    for (const auto& Case : Cases) {
        StartPictures(std::string("version=") + Case.Version);
        IItemObj* Harbour = Bound(3, 40);
        LvBstr Type(u"image/png");
        ASSERT_EQ(Harbour->put_MimeType(Type.Get()), S_OK);
        LvComPtr<IDispatch> Thumbnail;
        HRESULT Hr = Harbour->get_Thumbnail(Thumbnail.Put());
        Thumbnail.Reset();
        LvBstr Text;
        Harbour->get_Abstract(Text.Put());
        EXPECT_EQ(Count("PROPFIND/File-40"), Case.Asked ? 1u : 0u) << Case.Version;
        EXPECT_EQ(Count("GetRepr/File-40"), Case.Asked ? 1u : 0u) << Case.Version;
        if (Case.Asked) {
            EXPECT_EQ(Hr, S_OK) << Case.Version;
        } else {
            EXPECT_EQ(Hr, E_NOTIMPL) << Case.Version;
        }
        Handler.Reset();
        Server.Stop();
    }
}

// A loaded document's abstract is read from the server into its record,
// which keeps what the load brought: the file links among them.
TEST_F(ItemAbstractTest, ReadingALoadedDocumentsAbstractKeepsItsFileLinks)
{
    StartWith("propview.json");
    // The links are a property of the class: the load asks for them
    // once the record names them. The abstract is left out of the load,
    // so that reading it asks the server.
    IItemObj* Survey = Bound(3, 24);
    ASSERT_EQ(Survey->put_ExcludedProps(0x80), S_OK);
    LvBstr LinksName(u"clientFileLink");
    LvVariant Declared;
    Declared.Value.vt = VT_BSTR;
    Declared.Value.bstrVal = SysAllocString(u"");
    ASSERT_EQ(Survey->put_CustomProp(LinksName.Get(), 1, Declared.Value), S_OK);
    LONG Status = 99;
    ASSERT_EQ(Survey->LVLoadProps(&Status), S_OK);
    ASSERT_EQ(Status, 0);
    const std::u16string Links = Custom(Survey, u"clientFileLink");
    ASSERT_NE(Links.find(u"File-21;OLE;Chart.xls"), std::u16string::npos) << std::string(Links.begin(), Links.end());
    LvVariant Name, Abstract;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"abstract");
    ASSERT_EQ(Survey->get_Prop(Name.Value, Abstract.Get()), S_OK);
    ASSERT_EQ(Abstract.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Abstract.Value.bstrVal), u"Load tests of the east span");
    EXPECT_EQ(Count("PROPFIND/File-24"), 2u) << "the load and the abstract";
    EXPECT_EQ(Custom(Survey, u"clientFileLink"), Links);
    EXPECT_EQ(Text(Survey, &IItemObj::get_Keywords), u"harbour");
    // Held now: a second read asks nothing more.
    EXPECT_EQ(Text(Survey, &IItemObj::get_Abstract), u"Load tests of the east span");
    EXPECT_EQ(Count("PROPFIND/File-24"), 2u);
}

}  // namespace
