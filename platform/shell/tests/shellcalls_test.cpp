/*
 * Tries single shell calls against files, registry values and menus that the tests make
 * themselves: file icons, the stock shield, menu merging, the user's settings and the opening of
 * folders. The fixture writes a small tree for drive C:, and its helpers write registry values,
 * parse paths to id lists and reduce an icon to its width and middle pixel, so that two icons can
 * be compared by value. In the same way the menu test turns a whole menu into one line of text.
 * The calls that open folders leave records, which the test reads together at its end.
 */
#include "gdi/gdi.h"
#include "shell/namespace.h"
#include "shell/shell.h"

#include "testing/plvtest.h"
#include "win32/win32int.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {
class ShellCallsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Make("C/Data/Sub/File.txt");
        Make("C/Data/Sub/Other.txt");
        Make("C/Data/Picture.plvpic");
        std::filesystem::create_directories(Root() + "/C/Icons");
        // The icon is copied into the tree so that the registry can name it by a path on C:, as it
        // would for an installed program.
        std::filesystem::copy_file(PLV_DRIVE_ICON, Root() + "/C/Icons/drive.ico");
    }
    void Make(const std::string& Below)
    {
        std::filesystem::path Path = Root() + "/" + Below;
        std::filesystem::create_directories(Path.parent_path());
        std::ofstream(Path) << "text";
    }
    // Size counts bytes. An ASSERT that fails here ends only this helper and not the calling test,
    // which goes on with the failure noted.
    static void SetValue(HKEY Root, const std::u16string& Key, LPCWSTR Name, DWORD Type, const void* Data, DWORD Size)
    {
        HKEY Handle;
        ASSERT_EQ(RegCreateKeyExW(Root, Key.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Handle, NULL), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Handle, Name, 0, Type, (const BYTE*)Data, Size), ERROR_SUCCESS);
        RegCloseKey(Handle);
    }
    static void SetText(const std::u16string& Key, const std::u16string& Value)
    {
        // The user's own classes are written, under the key's default value, which is what the
        // null name means. The size of a REG_SZ includes its terminator: "PlvTest.Picture" has 15
        // characters and so takes 16 * 2 = 32 bytes.
        SetValue(HKEY_CURRENT_USER, u"Software\\Classes\\" + Key, NULL, REG_SZ, Value.c_str(),
                 (DWORD)((Value.size() + 1) * sizeof(WCHAR)));
    }
    // A failed parse is noted and gives null. The caller frees the list with ILFree.
    static LPITEMIDLIST Parse(LPCWSTR Path)
    {
        LPITEMIDLIST List = NULL;
        EXPECT_EQ(SHParseDisplayName(Path, NULL, &List, 0, NULL), S_OK) << Win32_Narrow(Path);
        return List;
    }
    // The icon's colour image: its size and the pixel in its middle.
    static std::pair<int, COLORREF> Look(HICON Icon)
    {
        ICONINFO Info = {};
        // GetIconInfo hands out new bitmaps, and the caller must delete both, as done at the end.
        // A width of 0 matches no size a test expects.
        if (!GetIconInfo(Icon, &Info))
            return {0, 0};
        BITMAP Bitmap = {};
        GetObjectW(Info.hbmColor, sizeof Bitmap, &Bitmap);
        HDC Dc = CreateCompatibleDC(NULL);
        // GetPixel reads through a device context, so the bitmap is selected into one. The old
        // object has to go back first, because a bitmap can't be deleted while it is selected.
        HGDIOBJ Old = SelectObject(Dc, Info.hbmColor);
        COLORREF Middle = GetPixel(Dc, Bitmap.bmWidth / 2, Bitmap.bmHeight / 2);
        SelectObject(Dc, Old);
        DeleteDC(Dc);
        DeleteObject(Info.hbmColor);
        DeleteObject(Info.hbmMask);
        return {Bitmap.bmWidth, Middle};
    }
};

// The icon of a class's DefaultIcon at the size asked for, else the shell's
// own; a name alone does with its attributes given.
TEST_F(ShellCallsTest, FileInfoGivesTheIconOfTheItemsClass)
{
    // The lookup takes two steps: the extension names a class, and the class's DefaultIcon names a
    // file and, after the comma, the index of the icon in it.
    SetText(u".plvpic", u"PlvTest.Picture");
    SetText(u"PlvTest.Picture\\DefaultIcon", u"C:\\Icons\\drive.ico,0");
    // The same file is loaded directly as the measure. It is loaded at 16 x 16, which is why the
    // loop compares the colour of class icons only at that size.
    HICON Reference = (HICON)LoadImageW(NULL, u"C:\\Icons\\drive.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE);
    ASSERT_NE(Reference, nullptr);
    auto Expected = Look(Reference);
    DestroyIcon(Reference);

    // Without SHGFI_SMALLICON the large icon of 32 is expected. The third row names a file that
    // doesn't exist: with SHGFI_USEFILEATTRIBUTES the attributes passed in stand for those on
    // disk, and the extension is enough to find the class.
    struct Case {
        const char16_t* Path;
        DWORD Attributes;
        UINT Flags;
        int Size;
        bool ClassIcon;
    } Cases[] = {
        {u"C:\\Data\\Picture.plvpic", 0, SHGFI_ICON | SHGFI_SMALLICON, 16, true},
        {u"C:\\Data\\Picture.plvpic", 0, SHGFI_ICON, 32, true},
        {u"lvx_iconWhatever.plvpic", FILE_ATTRIBUTE_NORMAL, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON,
         16, true},
        {u"C:\\Data\\Sub\\File.txt", 0, SHGFI_ICON, 32, false},
        {u"C:\\Data\\Sub", 0, SHGFI_ICON | SHGFI_SMALLICON, 16, false},
    };
    for (const Case& C : Cases) {
        SHFILEINFOW Info;
        ASSERT_EQ(SHGetFileInfoW(C.Path, C.Attributes, &Info, sizeof Info, C.Flags), 1u) << Win32_Narrow(C.Path);
        ASSERT_NE(Info.hIcon, nullptr);
        auto Seen = Look(Info.hIcon);
        EXPECT_EQ(Seen.first, C.Size) << Win32_Narrow(C.Path);
        if (C.ClassIcon && C.Size == 16) {
            EXPECT_EQ(Seen.second, Expected.second) << Win32_Narrow(C.Path);
        }
        if (!C.ClassIcon) {
            // The text file and the folder have no DefaultIcon set here, so their middle pixel
            // must differ from the drive icon's.
            EXPECT_NE(Seen.second, Expected.second) << Win32_Narrow(C.Path);
        }
        // The icon returned belongs to the caller.
        DestroyIcon(Info.hIcon);
    }
    SHFILEINFOW Info;
    // Without SHGFI_USEFILEATTRIBUTES the file must exist, even though the icon of its class is
    // known. The two calls after it use a good path and fail for the added flag and for the
    // structure's size.
    EXPECT_EQ(SHGetFileInfoW(u"C:\\Data\\Gone.plvpic", 0, &Info, sizeof Info, SHGFI_ICON), 0u);
    EXPECT_EQ(SHGetFileInfoW(u"C:\\Data\\Picture.plvpic", 0, &Info, sizeof Info, SHGFI_ICON | 0x200), 0u);
    EXPECT_EQ(SHGetFileInfoW(u"C:\\Data\\Picture.plvpic", 0, &Info, 100, SHGFI_ICON), 0u);
}

// The stock shield at both sizes; another stock icon or flag is refused.
TEST_F(ShellCallsTest, StockShieldComesAtTheSizeAskedFor)
{
    for (auto [Flags, Size] : {std::pair{SHGSI_ICON | SHGSI_SMALLICON, 16}, {SHGSI_ICON, 32}}) {
        SHSTOCKICONINFO Info = {};
        Info.cbSize = sizeof Info;
        ASSERT_EQ(SHGetStockIconInfo(SIID_SHIELD, Flags, &Info), S_OK);
        ASSERT_NE(Info.hIcon, nullptr);
        EXPECT_EQ(Look(Info.hIcon).first, Size);
        DestroyIcon(Info.hIcon);
    }
    SHSTOCKICONINFO Info = {};
    Info.cbSize = sizeof Info;
    // Without SHGSI_ICON the call succeeds but hands out no icon, so there is none to destroy.
    EXPECT_EQ(SHGetStockIconInfo(SIID_SHIELD, 0, &Info), S_OK);
    EXPECT_EQ(Info.hIcon, nullptr);
    // Each refusal from here on has one thing changed from a good call: the stock id, then the
    // flags, then cbSize.
    EXPECT_EQ(SHGetStockIconInfo(3, SHGSI_ICON, &Info), E_INVALIDARG);
    EXPECT_EQ(SHGetStockIconInfo(SIID_SHIELD, SHGSI_ICON | 0x200, &Info), E_INVALIDARG);
    Info.cbSize = 12;
    EXPECT_EQ(SHGetStockIconInfo(SIID_SHIELD, SHGSI_ICON, &Info), E_INVALIDARG);
}

// Items come over with their ids raised, within the limit, their bitmaps,
// separators as the flags say, and the result is one above the highest id
// merged.
TEST_F(ShellCallsTest, MergeMenusRaisesIdsWithinTheLimit)
{
    // The pixels don't matter, as Text recognises the bitmap by its handle alone.
    HBITMAP Picture = CreateBitmap(16, 16, 1, 32, NULL);
    ASSERT_NE(Picture, nullptr);
    // Builds a new source menu for each case, since the case destroys it. It has a separator at
    // the start, two in a row and one at the end, and an id of 9 that a low limit shuts out.
    auto Source = [&] {
        MENUITEMINFOW Shows = {};
        Shows.cbSize = sizeof Shows;
        Shows.fMask = MIIM_BITMAP;
        Shows.hbmpItem = Picture;
        HMENU Menu = CreatePopupMenu();
        AppendMenuW(Menu, MF_SEPARATOR, 0, NULL);
        AppendMenuW(Menu, MF_STRING, 1, u"Open");
        SetMenuItemInfoW(Menu, 1, FALSE, &Shows);
        AppendMenuW(Menu, MF_SEPARATOR, 0, NULL);
        AppendMenuW(Menu, MF_SEPARATOR, 0, NULL);
        HMENU Sub = CreatePopupMenu();
        AppendMenuW(Sub, MF_STRING | MF_GRAYED, 2, u"Check in");
        SetMenuItemInfoW(Sub, 2, FALSE, &Shows);
        // The submenu now belongs to Menu and is destroyed along with it.
        AppendMenuW(Menu, MF_POPUP, (UINT_PTR)Sub, u"More");
        AppendMenuW(Menu, MF_STRING, 9, u"Far");
        AppendMenuW(Menu, MF_SEPARATOR, 0, NULL);
        return Menu;
    };
    // The menu as text: "-" for a separator, "name=id" for a command,
    // "name[...]" for a submenu; "g" when grey, "b" with the bitmap.
    std::function<std::string(HMENU)> Text = [&](HMENU Menu) {
        std::string Out;
        for (int I = 0; I < GetMenuItemCount(Menu); I++) {
            if (!Out.empty())
                Out += " ";
            WCHAR Name[64] = {};
            GetMenuStringW(Menu, (UINT)I, Name, 64, MF_BYPOSITION);
            UINT State = GetMenuState(Menu, (UINT)I, MF_BYPOSITION);
            MENUITEMINFOW Info = {};
            Info.cbSize = sizeof Info;
            Info.fMask = MIIM_BITMAP;
            GetMenuItemInfoW(Menu, (UINT)I, TRUE, &Info);
            // Submenus are tested before the state bits, because for them GetMenuState puts the
            // number of items in the high byte. One with 8 items would show 0x800, which is
            // MF_SEPARATOR.
            if (HMENU Sub = GetSubMenu(Menu, I))
                Out += Win32_Narrow(Name) + "[" + Text(Sub) + "]";
            else if (State & MF_SEPARATOR)
                Out += "-";
            else
                Out += Win32_Narrow(Name) + "=" + std::to_string(GetMenuItemID(Menu, I)) +
                       ((State & MF_GRAYED) != 0 ? "g" : "") + (Info.hbmpItem == Picture ? "b" : "");
        }
        return Out;
    };
    // Ids are raised by 100, so Open becomes 101 and Far 109, and the result is 110. With a Max of
    // 105 Far is left out; the highest is then Check in at 102, giving 103. Without
    // MM_SUBMENUSHAVEIDS the submenu keeps its own 2. Separators at the ends are dropped and
    // doubled ones joined unless MM_DONTREMOVESEPS is given. MM_ADDSEPARATOR puts one before the
    // merged items, or after them when they go in at the very front.
    struct Case {
        UINT Insert;
        UINT Max;
        ULONG Flags;
        const char* Menu;
        UINT Result;
    } Cases[] = {
        {1, 200, MM_ADDSEPARATOR | MM_SUBMENUSHAVEIDS, "Mine=1 - Open=101b - More[Check in=102gb] Far=109 Mine=2",
         110},
        {1, 105, MM_SUBMENUSHAVEIDS, "Mine=1 Open=101b - More[Check in=102gb] Mine=2", 103},
        {(UINT)-1, 200, MM_DONTREMOVESEPS, "Mine=1 Mine=2 - Open=101b - - More[Check in=2gb] Far=109 -", 110},
        {0, 200, MM_ADDSEPARATOR, "Open=101b - More[Check in=2gb] Far=109 - Mine=1 Mine=2", 110},
    };
    for (const Case& C : Cases) {
        HMENU Target = CreatePopupMenu();
        AppendMenuW(Target, MF_STRING, 1, u"Mine");
        AppendMenuW(Target, MF_STRING, 2, u"Mine");
        HMENU From = Source();
        EXPECT_EQ(Shell_MergeMenus(Target, From, C.Insert, 100, C.Max, C.Flags), C.Result);
        EXPECT_EQ(Text(Target), C.Menu);
        EXPECT_EQ(Text(From), "- Open=1b - - More[Check in=2gb] Far=9 -");    // left as it was
        DestroyMenu(From);
        DestroyMenu(Target);
    }
    HMENU Empty = CreatePopupMenu();
    HMENU Target = CreatePopupMenu();
    // With nothing merged the result is the first id itself, and no separator is added in spite of
    // the flag.
    EXPECT_EQ(Shell_MergeMenus(Target, Empty, 0, 100, 200, MM_ADDSEPARATOR), 100u);
    EXPECT_EQ(GetMenuItemCount(Target), 0);
    DestroyMenu(Empty);
    // Destroying a menu doesn't delete the bitmaps of its items, so the picture is deleted
    // separately, after the last menu that used it.
    DestroyMenu(Target);    DeleteObject(Picture);
}

// The settings asked for, from the user's values or their defaults.
TEST_F(ShellCallsTest, SettingsComeFromTheUsersValues)
{
    SHELLFLAGSTATE State;
    SHGetSettings(&State, SSF_DOUBLECLICKINWEBVIEW | SSF_SHOWEXTENSIONS | SSF_SHOWALLOBJECTS);
    // No values are written yet, so these are the defaults: double click on, extensions and hidden
    // files not shown.
    EXPECT_TRUE(State.fDoubleClickInWebView);
    EXPECT_FALSE(State.fShowExtensions);
    EXPECT_FALSE(State.fShowAllObjects);
    const std::u16string Advanced = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
    DWORD Zero = 0, One = 1;
    SetValue(HKEY_CURRENT_USER, Advanced, u"DoubleClickToOpen", REG_DWORD, &Zero, sizeof Zero);
    // HideFileExt says the opposite of fShowExtensions, so 0 here must turn the field on. Together
    // the three values reverse all three defaults.
    SetValue(HKEY_CURRENT_USER, Advanced, u"HideFileExt", REG_DWORD, &Zero, sizeof Zero);
    SetValue(HKEY_CURRENT_USER, Advanced, u"Hidden", REG_DWORD, &One, sizeof One);
    SHGetSettings(&State, SSF_DOUBLECLICKINWEBVIEW | SSF_SHOWEXTENSIONS | SSF_SHOWALLOBJECTS);
    EXPECT_FALSE(State.fDoubleClickInWebView);
    EXPECT_TRUE(State.fShowExtensions);
    EXPECT_TRUE(State.fShowAllObjects);
    SHGetSettings(&State, SSF_DOUBLECLICKINWEBVIEW);
    // The registry still says that extensions are shown. The field must come back clear and not
    // keep the TRUE from the call before.
    EXPECT_FALSE(State.fShowExtensions);    // not asked for
}

// The folder opens with the items selected, given relative or absolute; an
// item alone opens its folder; what is not there fails.
TEST_F(ShellCallsTest, OpenFolderAndSelectItemsRecordsTheWindow)
{
    LPITEMIDLIST Folder = Parse(u"C:\\Data\\Sub");
    LPITEMIDLIST File = Parse(u"C:\\Data\\Sub\\File.txt");
    LPITEMIDLIST Other = Parse(u"C:\\Data\\Sub\\Other.txt");
    // The first entry is relative and points into File, the second is absolute. File must not be
    // freed while this array is in use.
    LPCITEMIDLIST Both[] = {ILFindLastID(File), Other};
    EXPECT_EQ(SHOpenFolderAndSelectItems(Folder, 2, Both, 0), S_OK);
    EXPECT_EQ(SHOpenFolderAndSelectItems(Folder, 0, NULL, 0), S_OK);
    // With no items, the last part of the list is taken as the selection and the rest as the
    // folder to open.
    EXPECT_EQ(SHOpenFolderAndSelectItems(File, 0, NULL, 0), S_OK);
    LPITEMIDLIST Computer = NULL;
    ASSERT_EQ(SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &Computer), S_OK);
    // My Computer has no path to write down, so its record reads "(item id list)".
    EXPECT_EQ(SHOpenFolderAndSelectItems(Computer, 0, NULL, 0), S_OK);
    // The id list outlives the file it names. The call must look at the disk again and fail,
    // though it succeeded with the same arguments above.
    std::filesystem::remove(Root() + "/C/Data/Sub/Other.txt");
    EXPECT_EQ(SHOpenFolderAndSelectItems(Folder, 2, Both, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(SHOpenFolderAndSelectItems(NULL, 0, NULL, 0), E_INVALIDARG);
    // A count of 1 without an array is refused.
    EXPECT_EQ(SHOpenFolderAndSelectItems(Folder, 1, NULL, 0), E_INVALIDARG);
    // Only the four calls that succeeded left a record, in the order they were made. Each has the
    // folder, a tab and the selected paths joined by "|".
    EXPECT_EQ(ShellTest_OpenedFolders(), (std::vector<std::string>{
                                             "C:\\Data\\Sub\tC:\\Data\\Sub\\File.txt|C:\\Data\\Sub\\Other.txt",
                                             "C:\\Data\\Sub\t",
                                             "C:\\Data\\Sub\tC:\\Data\\Sub\\File.txt",
                                             "(item id list)\t",
                                         }));
    for (LPITEMIDLIST List : {Folder, File, Other, Computer})
        ILFree(List);
}
}  // namespace
