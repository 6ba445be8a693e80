// Icons and cursors of module resources: the icon and cursor that
// makeicons.py wrote, compiled into this program (resicon_test.rc), load
// at the size asked for with the pixels the script gave them, whether read
// back, taken apart or drawn; shared handles stay; a group or image that
// does not hold what its header says is refused.
#include "gdi/decode.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <functional>
#include <vector>

namespace {
constexpr WORD Drive = 5, Busy = 6;

GdiPixel Argb(unsigned A, unsigned R, unsigned G, unsigned B)
{
    return A << 24 | R << 16 | G << 8 | B;
}

// The three images of drive.ico and the one of busy.cur, as makeicons.py
// draws them, in straight alpha (transparent black where the mask is set).
GdiPixel Large(int X, int Y)
{
    return Argb(X < 16 ? 255 : (31 - X) * 16, 200, 4 * Y, 4 * X);
}
GdiPixel Small(int X, int Y)
{
    if (X >= 12)
        return 0;
    unsigned N = 1 + (X + Y) % 15;
    return Argb(255, 16 * N, 255 - 16 * N, 8 * N);
}
GdiPixel Packed(int X, int Y)
{
    return X < 8 && Y < 8 ? 0 : Argb(255, 5 * X, 5 * Y, 77);
}
GdiPixel Cursor(int X, int Y)
{
    return Y >= 12 ? 0 : Argb(255, 16 * X, 16 * Y, 255);
}

// A source pixel over an opaque background, as an alpha blend rounds it.
GdiPixel Over(GdiPixel S, GdiPixel D)
{
    unsigned A = S >> 24;
    GdiPixel Out = 0;
    for (int Shift = 0; Shift < 24; Shift += 8)
        Out |= ((((S >> Shift) & 0xFF) * A + ((D >> Shift) & 0xFF) * (255 - A) + 127) / 255) << Shift;
    return Out;
}

std::vector<GdiPixel> PixelsOf(HICON Icon, int& Width)
{
    std::lock_guard<std::mutex> Guard(Gdi_Lock());
    GdiIcon* Found = Gdi_FindIcon(Icon);
    if (Found == nullptr)
        return {};
    Width = Found->Width();
    return Gdi_IconPixels(*Found);
}

class ResourceIconTest : public PlvRootTest {
protected:
    HMODULE Program = GetModuleHandleW(NULL);

    // The compiled resource's bytes, for tests that change them.
    std::vector<BYTE> Bytes(LPCWSTR Type, WORD Id)
    {
        const WIN32_RESOURCE_DATA* Found = Win32_FindResourceData(Program, Type, MAKEINTRESOURCEW(Id));
        EXPECT_NE(Found, nullptr);
        return Found != nullptr ? std::vector<BYTE>(Found->Data, Found->Data + Found->Size) : std::vector<BYTE>();
    }
};

// Each size the loader may be asked for: the image it takes (the nearest,
// the first of two as near), stretched to the size asked.
TEST_F(ResourceIconTest, TheImageNearestTheSizeGivesItsPixels)
{
    struct Case {
        const char* Name;
        int Cx;
        UINT Flags;
        int Width;
        GdiPixel (*Pixel)(int, int);
        int Source;    // the image's own width
    } Cases[] = {
        {"the first at 0 by 0", 0, 0, 32, Large, 32},
        {"the system's size", 0, LR_DEFAULTSIZE, 32, Large, 32},
        {"32 bits with alpha", 32, 0, 32, Large, 32},
        {"4 bits with a mask", 16, 0, 16, Small, 16},
        {"a PNG inside", 48, 0, 48, Packed, 48},
        {"nearest 16, stretched", 20, 0, 20, Small, 16},
        {"as near 32 as 48: the first", 40, 0, 40, Large, 32},
        {"nearest 16, shrunk", 8, 0, 8, Small, 16},
    };
    HDC Dc = CreateCompatibleDC(NULL);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        HICON Icon = (HICON)LoadImageW(Program, MAKEINTRESOURCEW(Drive), IMAGE_ICON, C.Cx, C.Cx, C.Flags);
        ASSERT_NE(Icon, nullptr);
        auto Expected = [&](int X, int Y) { return C.Pixel(X * C.Source / C.Width, Y * C.Source / C.Width); };
        int Width = 0;
        std::vector<GdiPixel> Pixels = PixelsOf(Icon, Width);
        ASSERT_EQ(Width, C.Width);
        ASSERT_EQ(Pixels.size(), (size_t)C.Width * C.Width);
        for (int Y = 0; Y < C.Width; Y++)
            for (int X = 0; X < C.Width; X++)
                ASSERT_EQ(Pixels[(size_t)Y * C.Width + X], Expected(X, Y)) << X << "," << Y;

        // Its parts: the colour bitmap holds the colours, the mask is set
        // where the screen shows through.
        ICONINFO Info = {};
        ASSERT_TRUE(GetIconInfo(Icon, &Info));
        EXPECT_TRUE(Info.fIcon);
        EXPECT_EQ(Info.xHotspot, (DWORD)C.Width / 2);
        HGDIOBJ Old = SelectObject(Dc, Info.hbmMask);
        for (int Y = 0; Y < C.Width; Y++)
            for (int X = 0; X < C.Width; X++)
                ASSERT_EQ(GetPixel(Dc, X, Y), Expected(X, Y) >> 24 == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0))
                    << X << "," << Y;
        SelectObject(Dc, Info.hbmColor);
        for (int Y = 0; Y < C.Width; Y++)
            for (int X = 0; X < C.Width; X++)
                if (Expected(X, Y) != 0) {
                    ASSERT_EQ(GetPixel(Dc, X, Y), Gdi_ToColorRef(Expected(X, Y))) << X << "," << Y;
                }
        SelectObject(Dc, Old);
        DeleteObject(Info.hbmColor);
        DeleteObject(Info.hbmMask);

        // Drawn over grey: blended by the alpha, or through the mask.
        BITMAPINFO Format = {};
        Format.bmiHeader = {sizeof(BITMAPINFOHEADER), C.Width, -C.Width, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = nullptr;
        HBITMAP Target = CreateDIBSection(Dc, &Format, DIB_RGB_COLORS, &Bits, NULL, 0);
        ASSERT_NE(Target, nullptr);
        Old = SelectObject(Dc, Target);
        RECT All = {0, 0, C.Width, C.Width};
        FillRect(Dc, &All, (HBRUSH)GetStockObject(GRAY_BRUSH));
        ASSERT_TRUE(DrawIconEx(Dc, 0, 0, Icon, 0, 0, 0, NULL, DI_NORMAL));
        const GdiPixel* Drawn = (const GdiPixel*)Bits;
        for (int Y = 0; Y < C.Width; Y++)
            for (int X = 0; X < C.Width; X++)
                ASSERT_EQ(Drawn[Y * C.Width + X] & 0xFFFFFF, Over(Expected(X, Y), 0x808080)) << X << "," << Y;
        SelectObject(Dc, Old);
        DeleteObject(Target);
        EXPECT_TRUE(DestroyIcon(Icon));
    }
    DeleteDC(Dc);
}

// LoadIconW and LR_SHARED give one handle per size for the life of the
// process, which DestroyIcon and a platform reset leave; without LR_SHARED
// each load is an icon of the caller's.
TEST_F(ResourceIconTest, SharedHandlesStayAndOthersAreTheCallers)
{
    HICON Icon = LoadIconW(Program, MAKEINTRESOURCEW(Drive));
    ASSERT_NE(Icon, nullptr);
    EXPECT_EQ(LoadIconW(Program, u"#5"), Icon);
    EXPECT_EQ(LoadImageW(Program, MAKEINTRESOURCEW(Drive), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE), Icon);
    HMODULE Owner = NULL;
    EXPECT_EQ(Win32_IconId(Icon, &Owner), Drive);
    EXPECT_EQ(Owner, Program);
    HANDLE Small16 = LoadImageW(Program, MAKEINTRESOURCEW(Drive), IMAGE_ICON, 16, 16, LR_SHARED);
    ASSERT_NE(Small16, nullptr);
    EXPECT_NE(Small16, Icon);
    EXPECT_EQ(LoadImageW(Program, MAKEINTRESOURCEW(Drive), IMAGE_ICON, 16, 16, LR_SHARED), Small16);

    EXPECT_TRUE(DestroyIcon(Icon));
    NtTest_ResetPlatform();
    int Width = 0;
    std::vector<GdiPixel> Pixels = PixelsOf(Icon, Width);
    ASSERT_EQ(Width, 32) << "the shared icon outlives DestroyIcon and a reset";
    EXPECT_EQ(Pixels[3 * 32 + 20], Large(20, 3));
    EXPECT_EQ(LoadIconW(Program, MAKEINTRESOURCEW(Drive)), Icon);

    HICON Own = (HICON)LoadImageW(Program, MAKEINTRESOURCEW(Drive), IMAGE_ICON, 16, 16, 0);
    ASSERT_NE(Own, nullptr);
    HICON Other = (HICON)LoadImageW(Program, MAKEINTRESOURCEW(Drive), IMAGE_ICON, 16, 16, 0);
    EXPECT_NE(Own, Other);
    EXPECT_NE(Own, (HICON)Small16);
    EXPECT_EQ(Win32_IconId(Own, NULL), 0) << "not a shared handle";
    EXPECT_TRUE(DestroyIcon(Own));
    ICONINFO Info = {};
    EXPECT_FALSE(GetIconInfo(Own, &Info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_CURSOR_HANDLE);
    EXPECT_TRUE(DestroyIcon(Other));
}

// A cursor keeps its hot spot (scaled with it) and is not an icon, nor the
// icon a cursor; the system's have no pixels here; bitmaps are not resources.
TEST_F(ResourceIconTest, CursorsHotSpotsAndWhatIsNotThere)
{
    HCURSOR Own = (HCURSOR)LoadImageW(Program, MAKEINTRESOURCEW(Busy), IMAGE_CURSOR, 0, 0, 0);
    ASSERT_NE(Own, nullptr);
    ICONINFO Info = {};
    ASSERT_TRUE(GetIconInfo(Own, &Info));
    EXPECT_FALSE(Info.fIcon);
    EXPECT_EQ(Info.xHotspot, 3u);
    EXPECT_EQ(Info.yHotspot, 5u);
    DeleteObject(Info.hbmColor);
    DeleteObject(Info.hbmMask);
    int Width = 0;
    std::vector<GdiPixel> Pixels = PixelsOf(Own, Width);
    ASSERT_EQ(Width, 16);
    for (int Y = 0; Y < 16; Y++)
        for (int X = 0; X < 16; X++)
            ASSERT_EQ(Pixels[(size_t)Y * 16 + X], Cursor(X, Y)) << X << "," << Y;
    EXPECT_TRUE(DestroyIcon(Own));

    HCURSOR Shared = LoadCursorW(Program, MAKEINTRESOURCEW(Busy));
    ASSERT_NE(Shared, nullptr);
    EXPECT_EQ(LoadCursorW(Program, MAKEINTRESOURCEW(Busy)), Shared);
    ASSERT_TRUE(GetIconInfo(Shared, &Info));
    EXPECT_EQ(Info.xHotspot, 6u) << "at the system's 32";
    EXPECT_EQ(Info.yHotspot, 10u);
    DeleteObject(Info.hbmColor);
    DeleteObject(Info.hbmMask);

    struct Missing {
        const char* Name;
        std::function<HANDLE()> Load;
        DWORD Error;
    } Cases[] = {
        {"a cursor as an icon", [&] { return LoadIconW(Program, MAKEINTRESOURCEW(Busy)); },
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"an icon as a cursor", [&] { return LoadCursorW(Program, MAKEINTRESOURCEW(Drive)); },
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"an id not there", [&] { return LoadIconW(Program, MAKEINTRESOURCEW(7)); }, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a name", [&] { return LoadIconW(Program, u"DRIVE"); }, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"an icon as a bitmap", [&] { return LoadImageW(Program, MAKEINTRESOURCEW(Drive), IMAGE_BITMAP, 0, 0, 0); },
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"the system's, by LoadImageW", [] { return LoadImageW(NULL, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Missing& C : Cases) {
        SetLastError(0);
        EXPECT_EQ(C.Load(), nullptr) << C.Name;
        EXPECT_EQ(GetLastError(), C.Error) << C.Name;
    }
    HICON System = LoadIconW(NULL, IDI_APPLICATION);
    EXPECT_EQ(System, (HICON)IDI_APPLICATION);
    EXPECT_FALSE(GetIconInfo(System, &Info)) << "the system's icons are ids";
}

// A bitmap resource is a DIB from its info header on, as the resource
// compiler keeps a .bmp file: it loads with its pixels, bottom row first in
// the data; one cut short or whose header lies is refused.
TEST_F(ResourceIconTest, ABitmapResourceLoadsWithItsPixels)
{
    std::vector<BYTE> Dib(40 + 3 * 2 * 4);
    const int32_t Header[] = {40, 3, 2};
    memcpy(Dib.data(), Header, sizeof Header);
    Dib[12] = 1;     // planes
    Dib[14] = 32;    // bits
    const GdiPixel Bottom[3] = {0x00FF0000, 0x0000FF00, 0x000000FF}, Top[3] = {0x00101010, 0x00202020, 0x00303030};
    memcpy(Dib.data() + 40, Bottom, sizeof Bottom);
    memcpy(Dib.data() + 52, Top, sizeof Top);
    auto Load = [&](const std::vector<BYTE>& Data) {
        WIN32_RESOURCE_DATA Row = {2, 5484, 0, Data.data(), (DWORD)Data.size()};
        HMODULE Module = (HMODULE)&Row;
        WIN32_MODULE_RESOURCES Tables = {NULL, 0, NULL, 0, NULL, 0, &Row, 1};
        Win32_SetModuleResources(Module, &Tables);
        SetLastError(0);
        HBITMAP Bitmap = (HBITMAP)LoadImageW(Module, MAKEINTRESOURCEW(5484), IMAGE_BITMAP, 0, 0, 0);
        DWORD Error = GetLastError();
        Win32_SetModuleResources(Module, NULL);
        return std::make_pair(Bitmap, Error);
    };
    auto [Bitmap, Error] = Load(Dib);
    ASSERT_NE(Bitmap, nullptr) << Error;
    {
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        auto* Found = Gdi_Get<GdiBitmap>(Bitmap, GdiKind::Bitmap);
        ASSERT_NE(Found, nullptr);
        EXPECT_EQ(Found->Width, 3);
        EXPECT_EQ(Found->Height, 2);
        for (int X = 0; X < 3; X++) {
            EXPECT_EQ(Found->Get(X, 0) & 0xFFFFFF, Top[X]) << X;
            EXPECT_EQ(Found->Get(X, 1) & 0xFFFFFF, Bottom[X]) << X;
        }
    }
    DeleteObject(Bitmap);
    for (size_t Cut : {(size_t)10, (size_t)40, Dib.size() - 1}) {
        auto [None, Why] = Load(std::vector<BYTE>(Dib.begin(), Dib.begin() + (long)Cut));
        EXPECT_EQ(None, nullptr) << Cut;
        EXPECT_EQ(Why, (DWORD)ERROR_INVALID_DATA) << Cut;
    }
}

// Copies of the compiled resources, changed as a file may lie, under a
// module of the test's: a group that is not a whole directory or names an
// image the module lacks, and images cut short or whose header lies, are
// refused with ERROR_INVALID_DATA, every cut of the 4-bit image and of the
// group too; the untouched copies load.
TEST_F(ResourceIconTest, AGroupOrImageThatLiesIsRefused)
{
    const std::vector<BYTE> Group = Bytes(RT_GROUP_ICON, Drive);
    const std::vector<BYTE> Images[] = {Bytes(RT_ICON, 1), Bytes(RT_ICON, 2), Bytes(RT_ICON, 3)};
    ASSERT_EQ(Group.size(), 6u + 3 * 14);
    struct Changed {
        std::vector<BYTE> Group;
        std::vector<BYTE> Images[3];
    };
    auto Loads = [&](const Changed& With, int Size) {
        WIN32_RESOURCE_DATA Data[] = {
            {14, 1, 0, With.Group.data(), (DWORD)With.Group.size()},
            {3, 1, 0, With.Images[0].data(), (DWORD)With.Images[0].size()},
            {3, 2, 0, With.Images[1].data(), (DWORD)With.Images[1].size()},
            {3, 3, 0, With.Images[2].data(), (DWORD)With.Images[2].size()},
        };
        HMODULE Module = (HMODULE)&With;
        WIN32_MODULE_RESOURCES Tables = {NULL, 0, NULL, 0, NULL, 0, Data, 4};
        Win32_SetModuleResources(Module, &Tables);
        SetLastError(0);
        HICON Icon = (HICON)LoadImageW(Module, MAKEINTRESOURCEW(1), IMAGE_ICON, Size, Size, 0);
        DWORD Error = GetLastError();
        Win32_SetModuleResources(Module, NULL);
        if (Icon != nullptr)
            DestroyIcon(Icon);
        EXPECT_TRUE(Icon != nullptr || Error == ERROR_INVALID_DATA) << Error;
        return Icon != nullptr;
    };
    const Changed Sound = {Group, {Images[0], Images[1], Images[2]}};
    for (int Size : {32, 16, 48})
        EXPECT_TRUE(Loads(Sound, Size)) << Size;

    auto Put16 = [](std::vector<BYTE>& Data, size_t At, unsigned Value) {
        Data[At] = (BYTE)Value;
        Data[At + 1] = (BYTE)(Value >> 8);
    };
    struct Case {
        const char* Name;
        int Size;
        std::function<void(Changed&)> Change;
    } Cases[] = {
        {"reserved word set", 32, [&](Changed& C) { Put16(C.Group, 0, 1); }},
        {"a cursor's directory", 32, [&](Changed& C) { Put16(C.Group, 2, 2); }},
        {"no images", 32, [&](Changed& C) { Put16(C.Group, 4, 0); }},
        {"more images than entries", 32, [&](Changed& C) { Put16(C.Group, 4, 4); }},
        {"an image the module lacks", 32, [&](Changed& C) { Put16(C.Group, 6 + 12, 9); }},
        {"an odd height", 32, [&](Changed& C) { Put16(C.Images[0], 8, 63); }},
        {"a depth of 3 bits", 16, [&](Changed& C) { Put16(C.Images[1], 14, 3); }},
        {"more colours than 4 bits hold", 16, [&](Changed& C) { Put16(C.Images[1], 32, 17); }},
        {"a header larger than the image", 16, [&](Changed& C) { Put16(C.Images[1], 0, 400); }},
        {"a PNG cut in its data", 48, [&](Changed& C) { C.Images[2].resize(C.Images[2].size() / 2); }},
        {"a PNG chunk longer than the image", 48, [&](Changed& C) { C.Images[2][33] = 0x7F; }},
    };
    for (const Case& C : Cases) {
        Changed With = Sound;
        C.Change(With);
        EXPECT_FALSE(Loads(With, C.Size)) << C.Name;
    }
    for (size_t Cut = 0; Cut < Images[1].size(); Cut++) {
        Changed With = Sound;
        With.Images[1].resize(Cut);
        ASSERT_FALSE(Loads(With, 16)) << "the 4-bit image cut at " << Cut;
    }
    for (size_t Cut = 0; Cut < Group.size(); Cut++) {
        Changed With = Sound;
        With.Group.resize(Cut);
        ASSERT_FALSE(Loads(With, 32)) << "the group cut at " << Cut;
    }
}
}
