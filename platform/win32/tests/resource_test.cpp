// Compiled resource scripts: the string tables LoadStringW reads, in a
// module that LoadLibraryW loads and in this program itself
// (resource_test.rc), and the version resource that GetFileVersionInfoW
// reads from the module file.
#include "win32/win32.h"
#include "gdi/gdi.h"

#include "nt/nttest.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"
#include "testmoduleids.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
// Checks what compiled and hand-made resource tables yield, from strings and version data to
// dialogs, menus, icons and bitmaps. SetUp copies two built libraries into the test's C: drive, so
// the module tests load and read real files by path. The version tests go through VersionBlock,
// which fetches a file's raw block, and Text, which looks up one string in it. The later tests
// find templates by id, build windows and menus from them, and compare the result with the
// script's values. Tables registered under a handle last until a platform reset, while a loaded
// library's own table goes with FreeLibrary.
class ResourceTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Mods", NULL));
        std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Mods/TestMod.dll");
        std::filesystem::copy_file(PLV_WIN32_LIBRARY, Root() + "/C/Mods/Plain.dll");
    }

    // The block of a file, empty (with the error kept) when it has none.
    std::vector<BYTE> VersionBlock(const WCHAR* Path)
    {
        // Starts at a value other than zero, so the check below proves that the size call wrote
        // the handle, also when it fails and returns 0.
        DWORD Handle = 99;
        DWORD Size = GetFileVersionInfoSizeW(Path, &Handle);
        EXPECT_EQ(Handle, 0u);
        if (Size == 0) {
            // Kept in the fixture because the empty vector alone can't say why there is no block.
            // It is read before another Win32 call could change it.
            Error = GetLastError();
            return {};
        }
        std::vector<BYTE> Block(Size);
        EXPECT_TRUE(GetFileVersionInfoW(Path, 0, Size, Block.data()));
        return Block;
    }

    static std::u16string Text(const BYTE* Block, const WCHAR* Path)
    {
        LPVOID Value = NULL;
        UINT Length = 0;
        if (!VerQueryValueW(Block, Path, &Value, &Length))
            return u"<none>";
        const WCHAR* Chars = (const WCHAR*)Value;
        EXPECT_EQ(Chars[Length - 1], 0) << "the length counts the zero";
        return std::u16string(Chars, Length - 1);
    }

    // The last error of a VersionBlock call that got size 0. A successful call leaves it as it
    // was, so a test that compares it sets it to 0 first.
    DWORD Error = 0;
};

TEST_F(ResourceTest, ModuleTextsAsTheScriptWritesThem)
{
    HMODULE Module = LoadLibraryW(u"C:\\Mods\\TestMod.dll");
    ASSERT_NE(Module, nullptr) << GetLastError();
    struct Case {
        UINT Id;
        std::u16string Text;
    } Cases[] = {
        {IDS_MODULE_TEXT, u"Modultext"},    // the first language written
        {IDS_QUOTED, u"Er sagte \"Gr\u00fc\u00df Gott\" \\ Weiter\nZeile\tTab"},
        {IDS_JOINED, u"zwei Teile"},
        {IDS_ENGLISH_ONLY, u"English only"},
    };
    // LoadStringW returns the number of characters without the zero, which is why the result is
    // compared with the size of the text. The second check then catches a right length with wrong
    // characters.
    for (const auto& C : Cases) {
        WCHAR Buffer[64];
        EXPECT_EQ(LoadStringW(Module, C.Id, Buffer, 64), (int)C.Text.size()) << C.Id;
        EXPECT_EQ(std::u16string(Buffer), C.Text) << C.Id;
    }
    // A text with a zero of its own keeps its length; a buffer copy stops there for the reader.
    const WCHAR* Direct = NULL;
    // With a buffer size of 0 the buffer argument is taken as the address of a pointer, which
    // receives the place of the text itself. The count is then the only way to know the end:
    // "vor", a zero and "nach" make 3 + 1 + 4 = 8. Both strings below are built with that length,
    // since a plain constructor would stop after "vor".
    ASSERT_EQ(LoadStringW(Module, IDS_WITH_ZERO, (LPWSTR)&Direct, 0), 8);
    EXPECT_EQ(std::u16string(Direct, 8), std::u16string(u"vor\0nach", 8));
    // Four places hold three characters and the zero, so the long text is cut to "Er " and the
    // result is 3, the number copied and not the full length.
    WCHAR Buffer[4];
    EXPECT_EQ(LoadStringW(Module, IDS_QUOTED, Buffer, 4), 3);
    EXPECT_EQ(std::u16string(Buffer), u"Er ");
    EXPECT_EQ(LoadStringW(Module, 999, Buffer, 4), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);

    // A test's reset does not take a loaded module's own table away, nor may a stray call replace it.
    static const WIN32_STRING_RESOURCE Other[] = {{IDS_MODULE_TEXT, u"other"}};
    // Two attempts on a loaded module: one sets another table, the next takes the table away. Had
    // the second taken effect, the load after it would return 0; the 3 characters that fit in
    // Buffer show that a table is still there.
    Win32_SetStringTable(Module, Other, 1);
    Win32_SetStringTable(Module, NULL, 0);
    EXPECT_EQ(LoadStringW(Module, IDS_MODULE_TEXT, Buffer, 4), 3);

    ASSERT_TRUE(FreeLibrary(Module));
    // The handle is stale here and only serves as a key: once the library is freed, its strings
    // are no longer found under it.
    EXPECT_EQ(LoadStringW(Module, IDS_MODULE_TEXT, Buffer, 4), 0);
}

// This program's own script: registered before main, under the handle of
// the program, and kept across the resets between tests.
TEST_F(ResourceTest, ProgramTextsUnderTheProgramsHandle)
{
    // Static, so that it lies in the program's own image, where Win32_ModuleOfAddress can find the
    // module around it. An automatic variable would lie on the stack, which belongs to no module.
    static const int Anchor = 0;
    HMODULE Program = Win32_ModuleOfAddress(&Anchor);
    ASSERT_NE(Program, nullptr);
    EXPECT_EQ(Program, GetModuleHandleW(NULL));    // the handle the entry shim gives wWinMain
    EXPECT_NE(Program, Win32_ModuleOfAddress((const void*)&LoadStringW));    // the platform library is another module
    WCHAR Buffer[64];
    // "Testprogramm" has 12 characters; with the space and the umlaut, which is one UTF-16 unit,
    // that makes 14.
    ASSERT_EQ(LoadStringW(Program, 1, Buffer, 64), 14);
    EXPECT_EQ(std::u16string(Buffer), u"Testprogramm \u00e4");
    EXPECT_EQ(LoadStringW(Program, 2, Buffer, 64), 0);
}

TEST_F(ResourceTest, VersionResourceOfTheModuleFile)
{
    // Under the name the loader gives the loaded module, as a module asks for its own version.
    HMODULE Module = LoadLibraryW(u"C:\\Mods\\TestMod.dll");
    ASSERT_NE(Module, nullptr) << GetLastError();
    // The path has to be asked for while the module is loaded. The block is read from the file
    // into a vector of its own, so it stays usable after FreeLibrary.
    WCHAR Path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(Module, Path, MAX_PATH), 0u);
    std::vector<BYTE> Block = VersionBlock(Path);
    FreeLibrary(Module);
    ASSERT_FALSE(Block.empty()) << Error;
    VS_FIXEDFILEINFO* Fixed = NULL;
    UINT Length = 0;
    ASSERT_TRUE(VerQueryValueW(Block.data(), u"\\", (LPVOID*)&Fixed, &Length));
    ASSERT_EQ(Length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(Fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(Fixed->dwFileVersionMS, 0x00030001u);
    EXPECT_EQ(Fixed->dwFileVersionLS, 0x0004009Fu);
    EXPECT_EQ(Fixed->dwProductVersionMS, 0x00030001u);
    EXPECT_EQ(Fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(Fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(Fixed->dwFileFlags, 0x6u);
    EXPECT_EQ(Fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(Fixed->dwFileType, 2u);

    // The paths cover the rules of the lookup: keys match without regard to case (040704B0,
    // filedescription), the leading backslash may be missing, and an unknown name, an unknown
    // language block or a mere part of a name finds nothing.
    struct Case {
        const WCHAR* Path;
        std::u16string Text;
    } Cases[] = {
        {u"\\StringFileInfo\\040704b0\\CompanyName", u"Pelam"},
        {u"\\StringFileInfo\\040704B0\\filedescription", u"Testmodul f\u00fcr Ressourcen"},
        {u"\\StringFileInfo\\040704b0\\FileVersion", u"3.1.4.159"},
        {u"StringFileInfo\\040704b0\\ProductName", u"Lumavault"},
        {u"\\StringFileInfo\\040704b0\\LegalCopyright", u"<none>"},
        {u"\\StringFileInfo\\040904b0\\CompanyName", u"<none>"},
        {u"\\StringFileInfo\\040704b0\\Company", u"<none>"},    // a prefix of a name is not the name
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Text(Block.data(), C.Path), C.Text) << std::string(C.Path, C.Path + wcslen(C.Path));

    // The value is a pair of WORDs, 4 bytes in all: language 0x407 and code page 1200, which is
    // 0x4B0. Written as four hex digits apiece they give 040704b0, the key of the string block
    // queried above.
    WORD* Translation = NULL;
    ASSERT_TRUE(VerQueryValueW(Block.data(), u"\\VarFileInfo\\Translation", (LPVOID*)&Translation, &Length));
    ASSERT_EQ(Length, 4u);
    EXPECT_EQ(Translation[0], 0x407);
    EXPECT_EQ(Translation[1], 1200);
}

TEST_F(ResourceTest, FilesWithoutAVersionResource)
{
    std::ofstream(Root() + "/C/Mods/Text.dll") << "not a module at all, but long enough to hold an ELF header......";
    // Only the four bytes that begin an ELF file, with no header after them. The literal is in two
    // pieces because the E is a hex digit and would otherwise be read as part of the \x escape.
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(Root() + "/C/Mods/Short.dll") << "\x7f" "ELF";
    // Plain.dll is a real module that lacks the resource, so its error differs from that of the
    // two files that are not modules, and from that of the file that doesn't exist.
    struct Case {
        const WCHAR* Path;
        DWORD Error;
    } Cases[] = {
        {u"C:\\Mods\\Plain.dll", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"C:\\Mods\\Text.dll", ERROR_BAD_EXE_FORMAT},
        {u"C:\\Mods\\Short.dll", ERROR_BAD_EXE_FORMAT},
        {u"C:\\Mods\\Missing.dll", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& C : Cases) {
        // VersionBlock sets Error only on failure, so without this a value from the case before
        // could pass for this one's.
        Error = 0;
        EXPECT_TRUE(VersionBlock(C.Path).empty());
        EXPECT_EQ(Error, C.Error) << std::string(C.Path, C.Path + wcslen(C.Path));
        BYTE Buffer[16];
        // The size call has just left the same error behind. Clearing it makes sure that the code
        // checked below comes from GetFileVersionInfoW itself.
        SetLastError(0);
        EXPECT_FALSE(GetFileVersionInfoW(C.Path, 0, sizeof(Buffer), Buffer));
        EXPECT_EQ(GetLastError(), C.Error);
    }
}

// A buffer too small for the block is refused whole: a cut block would
// still say its full length, and reading it would run past the buffer.
TEST_F(ResourceTest, SmallBufferIsRefused)
{
    DWORD Size = GetFileVersionInfoSizeW(u"C:\\Mods\\TestMod.dll", NULL);
    ASSERT_GT(Size, 100u);
    // The vector has the full size although the call is told one byte less. The fill pattern in
    // the first byte then shows whether the refused call began to write the block.
    std::vector<BYTE> Buffer(Size, 0xCC);
    EXPECT_FALSE(GetFileVersionInfoW(u"C:\\Mods\\TestMod.dll", 0, Size - 1, Buffer.data()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(Buffer[0], 0xCC);
}

// Damaged blocks answer FALSE and never point outside themselves.
TEST_F(ResourceTest, DamagedBlocksAreReadWithinTheirLengths)
{
    std::vector<BYTE> Good = VersionBlock(u"C:\\Mods\\TestMod.dll");
    ASSERT_FALSE(Good.empty());
    // The block opens with its total length as a little-endian WORD, put together here from two
    // bytes. The cases below rely on it when they overwrite offset 0. The local name hides the
    // fixture's Root() for the rest of this test.
    WORD Root = (WORD)(Good[0] | Good[1] << 8);
    ASSERT_EQ(Root, Good.size());
    // Offsets of the first child ("StringFileInfo") after the root's value.
    const size_t Child = 92;
    // How 92 comes about: three WORDs of header (6 bytes) and the key VS_VERSION_INFO with its
    // zero (32) make 38, padded to 40; the 52 bytes of VS_FIXEDFILEINFO end at 92. The child's key
    // starts after its own 6 bytes of header, so the low byte of its first character is at Child +
    // 6. This check guards the offsets that the cases use.
    ASSERT_EQ(Good[Child + 6], 'S');
    // One WORD to overwrite: At is its byte offset and Value the new content. Within a header,
    // offset 0 is the length, 2 the value's length and 4 the type. Lengths 4 and 2 are less than
    // the 6 bytes of the header; length 10 leaves room for the header and two key characters, but
    // not for the key's zero.
    struct Case {
        const char* What;
        size_t At;
        WORD Value;
    } Cases[] = {
        {"root shorter than its header", 0, 4},
        {"root value longer than the root", 2, 0x4000},
        {"child longer than the root", Child, 0x7000},
        {"child shorter than its header", Child, 2},
        {"child of an unknown type", Child + 4, 7},
        {"child key without its zero", Child, 10},
    };
    for (const auto& C : Cases) {
        // A fresh copy for each case, so that there is a single damage at a time and a failure can
        // be blamed on it.
        std::vector<BYTE> Block = Good;
        Block[C.At] = (BYTE)C.Value;
        Block[C.At + 1] = (BYTE)(C.Value >> 8);
        // Spare room behind the block that a wrong walk would read.
        Block.resize(Block.size() + 0x8000, 0);
        LPVOID Value = NULL;
        // Not zero beforehand, so the check below shows that a failed query clears the length
        // rather than leaving it alone.
        UINT Length = 77;
        EXPECT_FALSE(VerQueryValueW(Block.data(), u"\\StringFileInfo\\040704b0\\CompanyName", &Value, &Length))
            << C.What;
        EXPECT_EQ(Length, 0u) << C.What;
    }
    LPVOID Value;
    UINT Length;
    EXPECT_FALSE(VerQueryValueW(NULL, u"\\", &Value, &Length));
    EXPECT_FALSE(VerQueryValueW(Good.data(), NULL, &Value, &Length));
}

// The program's own compiled dialog, menu and icon, as its script writes
// them: texts with umlauts and dashes, statement defaults, the font.
TEST_F(ResourceTest, CompiledDialogMenuAndIconOfTheProgram)
{
    const WIN32_DIALOG_TEMPLATE* Dialog = Win32_FindDialogTemplate(NULL, MAKEINTRESOURCEW(100));
    ASSERT_NE(Dialog, nullptr) << GetLastError();
    // The program is found under NULL and under its own handle, and the id as a number or as
    // "#100". The same pointer comes back, so these are ways to one template, not copies.
    EXPECT_EQ(Dialog, Win32_FindDialogTemplate(GetModuleHandleW(NULL), u"#100"));
    EXPECT_TRUE(Dialog->Extended);
    EXPECT_EQ(std::u16string(Dialog->Caption), u"Laufwerk verbinden \u2013 Einstellungen");
    EXPECT_EQ(Dialog->Style, 0x80C800C0u);    // DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
    EXPECT_EQ(std::u16string(Dialog->FontName), u"MS Shell Dlg");
    EXPECT_EQ(Dialog->FontSize, 8);
    EXPECT_EQ(Dialog->FontWeight, 400);
    EXPECT_EQ(Dialog->FontCharSet, 1);
    EXPECT_EQ(Dialog->Cx, 220);
    EXPECT_EQ(Dialog->Cy, 150);
    ASSERT_EQ(Dialog->ItemCount, 12u);
    // At is the index in the template, not the id: two of the items share the id 0xFFFF, which is
    // -1 in a WORD, so an id would not tell them apart. The values are as in the script, in dialog
    // units. Item 0 is left out because its Text is no string; it is checked after the loop.
    struct Expected {
        UINT At;
        std::u16string Class, Text;
        WORD Id;
        DWORD Style;
        short X, Y, Cx, Cy;
    } Items[] = {
        {1, u"Static", u"&Server:", 0xFFFF, 0x50020000, 34, 9, 40, 8},
        {2, u"Edit", u"", 1001, 0x50810080, 78, 7, 135, 14},
        {4, u"ComboBox", u"", 1002, 0x50210003, 78, 25, 135, 60},
        {5, u"Button", u"&Offline verf\u00fcgbar", 1003, 0x50010006, 34, 43, 120, 10},
        {6, u"Button", u"Anmeldung", 0xFFFF, 0x50000007, 7, 57, 206, 30},
        {7, u"Button", u"&Windows-Konto", 1010, 0x50030009, 14, 70, 90, 10},
        {9, u"SysListView32", u"", 1004, 0x50810005, 7, 92, 206, 32},
        {10, u"Button", u"OK", IDOK, 0x50010001, 109, 129, 50, 14},
    };
    for (const Expected& E : Items) {
        const WIN32_DIALOG_ITEM& Item = Dialog->Items[E.At];
        EXPECT_EQ(std::u16string(Item.Class), E.Class) << E.At;
        // An item without text may have a NULL pointer, and a string must not be built from that;
        // NULL and an empty text count as the same here.
        EXPECT_EQ(std::u16string(Item.Text != NULL ? Item.Text : u""), E.Text) << E.At;
        EXPECT_EQ(Item.Id, E.Id) << E.At;
        EXPECT_EQ(Item.Style, E.Style) << E.At;
        EXPECT_EQ(Item.X, E.X) << E.At;
        EXPECT_EQ(Item.Y, E.Y) << E.At;
        EXPECT_EQ(Item.Cx, E.Cx) << E.At;
        EXPECT_EQ(Item.Cy, E.Cy) << E.At;
    }
    // The ICON control names its icon by id, which the program's icon table
    // holds; the dialog's control holds that icon, with the file's pixels.
    EXPECT_EQ(Dialog->Items[0].Text, MAKEINTRESOURCEW(5));
    // Text carries a number in the pointer here, so it may be passed on as a resource name but not
    // read as characters. LoadIconW turns it into the handle that the shown control must hold.
    HICON Icon = LoadIconW(GetModuleHandleW(NULL), Dialog->Items[0].Text);
    ASSERT_NE(Icon, nullptr);
    EXPECT_EQ(Win32_IconId(Icon, NULL), 5);
    // Returns TRUE for WM_INITDIALOG alone and leaves other messages to the default handling. It
    // captures nothing, which is what lets a lambda become a DLGPROC.
    DLGPROC Quiet = [](HWND, UINT Message, WPARAM, LPARAM) -> INT_PTR { return Message == WM_INITDIALOG; };
    for (HINSTANCE Instance : {GetModuleHandleW(NULL), (HINSTANCE)NULL}) {
        HWND Shown = CreateDialogParamW(Instance, MAKEINTRESOURCEW(100), NULL, Quiet, 0);
        ASSERT_NE(Shown, nullptr);
        // GW_CHILD gives the first child, and the icon is the template's first item. The control
        // must hold the very handle that LoadIconW returned above, whichever of the two instances
        // the dialog was created with.
        HWND IconControl = GetWindow(Shown, GW_CHILD);
        EXPECT_EQ((HICON)SendMessageW(IconControl, STM_GETICON, 0, 0), Icon);
        RECT Place = {};
        GetWindowRect(IconControl, &Place);
        EXPECT_EQ(Place.right - Place.left, 32) << "an icon control takes its icon's size";
        EXPECT_EQ(Place.bottom - Place.top, 32);
        DestroyWindow(Shown);
    }
    // GetIconInfo makes two new bitmaps that belong to the caller, hence the two DeleteObject
    // calls. The colour bitmap is first taken out of the DC by selecting the old object back,
    // since a bitmap that is still selected can't be deleted.
    ICONINFO Info = {};
    ASSERT_TRUE(GetIconInfo(Icon, &Info));
    HDC Dc = CreateCompatibleDC(NULL);
    HGDIOBJ Old = SelectObject(Dc, Info.hbmColor);
    EXPECT_EQ(GetPixel(Dc, 20, 3), RGB(200, 12, 80)) << "drive.ico's 32 x 32 image";
    SelectObject(Dc, Old);
    DeleteDC(Dc);
    DeleteObject(Info.hbmColor);
    DeleteObject(Info.hbmMask);

    // The template is a tree: the single top entry is a popup whose Items and ItemCount describe
    // the next level. The separator among them has no text at all, so its pointer is compared with
    // NULL and not turned into a string.
    const WIN32_MENU_TEMPLATE* Menu = Win32_FindMenuTemplate(NULL, MAKEINTRESOURCEW(200));
    ASSERT_NE(Menu, nullptr);
    ASSERT_EQ(Menu->ItemCount, 1u);
    const WIN32_MENU_ITEM& Popup = Menu->Items[0];
    EXPECT_TRUE(Popup.Popup);
    EXPECT_EQ(std::u16string(Popup.Text), u"Kontext");
    ASSERT_EQ(Popup.ItemCount, 4u);
    EXPECT_EQ(std::u16string(Popup.Items[0].Text), u"\u00d6&ffnen");
    EXPECT_EQ(Popup.Items[0].Id, 40001u);
    EXPECT_EQ(Popup.Items[1].Text, nullptr);
    EXPECT_EQ(Popup.Items[1].Type, 0x800u);    // MFT_SEPARATOR
    EXPECT_EQ(Popup.Items[2].State, 0x8u);     // MF_CHECKED
    EXPECT_EQ(Popup.Items[3].State, 0x1u);     // MF_GRAYED
}

// The compiled menu as the menu calls see it once loaded; a template
// that is not there gives no menu.
TEST_F(ResourceTest, LoadMenuBuildsTheCompiledMenu)
{
    HMENU Bar = LoadMenuW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(200));
    ASSERT_NE(Bar, nullptr) << GetLastError();
    ASSERT_EQ(GetMenuItemCount(Bar), 1);
    WCHAR Text[64];
    // The result counts characters without the zero: "Kontext" has 7. The bar's entry is asked for
    // by position, as the popup's own entries are reached through GetSubMenu.
    EXPECT_EQ(GetMenuStringW(Bar, 0, Text, 64, MF_BYPOSITION), 7);
    EXPECT_EQ(std::u16string(Text), u"Kontext");
    HMENU Popup = GetSubMenu(Bar, 0);
    ASSERT_NE(Popup, nullptr);
    ASSERT_EQ(GetMenuItemCount(Popup), 4);
    EXPECT_EQ(GetMenuItemID(Popup, 0), 40001u);
    GetMenuStringW(Popup, 40001, Text, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(Text), u"\u00d6&ffnen");
    // The separator is addressed by its position, the others by their command ids, so both ways of
    // naming an item are used on the same popup.
    EXPECT_TRUE(GetMenuState(Popup, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_TRUE(GetMenuState(Popup, 40002, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(GetMenuState(Popup, 40003, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(Popup, 40001, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED));
    EXPECT_TRUE(DestroyMenu(Bar));
    EXPECT_FALSE(IsMenu(Popup)) << "the bar takes its popups with it";

    // A MENUEX popup with its default item, from a test's table.
    static const WIN32_MENU_ITEM Items[] = {{u"a", 11, 0, 0, 0, FALSE, NULL, 0},
                                            {u"b", 12, 0, MFS_DEFAULT | MFS_CHECKED, 0, FALSE, NULL, 0}};
    static const WIN32_MENU_ITEM Top[] = {{u"Men\u00fc", 10, 0, 0, 77, TRUE, Items, 2}};
    static const WIN32_MENU_TEMPLATE Menus[] = {{201, 0, TRUE, Top, 1}};
    // No library is loaded for this. The address of the static table serves as the module handle,
    // a value that differs from the program's handle.
    HMODULE Module = (HMODULE)&Menus;
    // Pairs of a pointer and a count. Only the menu pair is filled, with its one template; a count
    // must match its array.
    WIN32_MODULE_RESOURCES Tables = {NULL, 0, NULL, 0, Menus, 1, NULL, 0};
    Win32_SetModuleResources(Module, &Tables);
    Bar = LoadMenuW(Module, MAKEINTRESOURCEW(201));
    ASSERT_NE(Bar, nullptr);
    Popup = GetSubMenu(Bar, 0);
    EXPECT_EQ(GetMenuState(Popup, 12, MF_BYCOMMAND) & (MF_DEFAULT | MF_CHECKED), (UINT)(MF_DEFAULT | MF_CHECKED));
    EXPECT_FALSE(GetMenuState(Popup, 11, MF_BYCOMMAND) & MF_DEFAULT);
    DestroyMenu(Bar);

    SetLastError(0);
    EXPECT_EQ(LoadMenuW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
}

// The compiled dialog shown, its snapshot checked and made a picture by
// tools/uishot, as a person would look at it.
TEST_F(ResourceTest, PictureOfTheCompiledDialog)
{
    std::string Snapshot = Root() + "/settings.html";
    // The script has to be handed over before DialogBoxParamW, which doesn't return until the
    // dialog ends; it runs while the dialog is open. It must snapshot before it presses IDCANCEL,
    // because that press makes Proc end the dialog. Snapshot is captured by reference and outlives
    // the call.
    Win32Test_Play([&](Win32TestDialog& D) {
        D.Type(1001, u"dokumente.example");
        D.Check(1003, BST_INDETERMINATE);
        EXPECT_TRUE(D.Snapshot(Snapshot));
        D.Press(IDCANCEL);
    });
    DLGPROC Proc = [](HWND Dialog, UINT Message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (Message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
            EndDialog(Dialog, IDCANCEL);
        return Message == WM_INITDIALOG || Message == WM_COMMAND;
    };
    EXPECT_EQ(DialogBoxParamW(NULL, MAKEINTRESOURCEW(100), NULL, Proc, 0), IDCANCEL);
    // Starts at a value that is not success, so a run that never set it could not pass. Lint must
    // also print nothing, as the empty Report below demands.
    int Status = -1;
    std::string Report = PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"--lint", Snapshot}, &Status);
    EXPECT_EQ(Status, 0) << "the script's dialog is tidy: " << Report;
    EXPECT_EQ(Report, "");
    // The icon control shows drive.ico's pixels, as python3-PIL reads them.
    std::string Read = std::string(PLV_PYTHON3) + " -c '"
                       "import base64, io, re, sys\n"
                       "from PIL import Image\n"
                       "page = open(sys.argv[1]).read()\n"
                       "data = re.search(r\"data:image/x-icon;base64,([^\\\"]+)\", page).group(1)\n"
                       "icon = Image.open(io.BytesIO(base64.b64decode(data))).convert(\"RGBA\")\n"
                       "print(icon.size, icon.getpixel((20, 3)), icon.getpixel((31, 0)))' " +
                       Snapshot + " 2>&1";
    // The shell gets the Python text in single quotes, so the script may use only double quotes,
    // and the file's path follows unquoted, so it must be free of spaces. The script takes the
    // page's first icon data URI, decodes it and prints its size and two pixels. Errors go into
    // the same pipe, so that a failure shows them through Report.
    FILE* Out = popen(Read.c_str(), "r");
    ASSERT_NE(Out, nullptr);
    Report.clear();
    char Buffer[512];
    while (fgets(Buffer, sizeof Buffer, Out) != NULL)
        Report += Buffer;
    EXPECT_EQ(pclose(Out), 0) << Report;
    // The pixel (20, 3) has the colour that GetPixel finds in the loaded icon, here with its alpha
    // of 176. The second pixel has alpha 0, so transparency must survive the way into the snapshot
    // too.
    EXPECT_EQ(Report, "(32, 32) (200, 12, 80, 176) (200, 0, 124, 0)\n");

    // Only the rendering needs the browser, so lint and the icon's pixels have been checked by
    // now. Where CI is "true" a missing browser is a failure, as a skip could go unnoticed there;
    // elsewhere the rest is skipped.
    if (system("command -v chromium >/dev/null") != 0) {
        if (getenv("CI") != NULL && std::string(getenv("CI")) == "true")
            FAIL() << "chromium is not installed";
        GTEST_SKIP() << "chromium is not installed";
    }
    std::string Picture = Root() + "/settings.png";
    std::string Rendered = PlvTest_RunUishot(PLV_PYTHON3, PLV_UISHOT, {"-o", Picture, Snapshot}, &Status);
    ASSERT_EQ(Status, 0) << Rendered;
    std::ifstream Png(Picture, std::ios::binary);
    // The first 24 bytes of a PNG: 8 of signature, 8 of length and type of the first chunk, then
    // width at 16 and height at 20. Zeroed first, so a file that is missing or short fails the
    // signature check instead of reading stray bytes.
    unsigned char Head[24] = {};
    Png.read((char*)Head, sizeof Head);
    ASSERT_EQ(std::string((char*)Head + 1, 3), "PNG");
    // Reads four bytes with the highest first, as PNG stores its numbers: 00 00 01 4A gives 256 +
    // 74 = 330.
    auto Big = [&](int At) { return (Head[At] << 24) | (Head[At + 1] << 16) | (Head[At + 2] << 8) | Head[At + 3]; };
    // 220 x 150 dialog units at 6 x 13 (8 points): 330 x 244 pixels and the 20 of the caption.
    EXPECT_EQ(Big(16), 330);
    // Width is 220 * 6 / 4 = 330. Height is 150 * 13 / 8 = 243.75, rounded to 244, before the
    // caption is added.
    EXPECT_EQ(Big(20), 244 + 20);
}

// A bitmap control names its bitmap resource: it shows the file's pixels
// at the bitmap's size, takes another through STM_SETIMAGE (the caller's
// to free), and its snapshot holds the picture.
TEST_F(ResourceTest, BitmapControlShowsItsBitmap)
{
    std::string Snapshot = Root() + "/banner.html";
    // Replaced only when the script gets as far as the picture check. If it doesn't run or stops
    // early, the comparison with an empty text fails and shows these words.
    std::string Faults = "not shown";
    // Declared outside the script because the handle is looked at once more after the dialog has
    // gone.
    HBITMAP Shown = nullptr;
    Win32Test_Play([&](Win32TestDialog& D) {
        HWND Control = GetWindow(D.Window(), GW_CHILD);
        Shown = (HBITMAP)SendMessageW(Control, STM_GETIMAGE, IMAGE_BITMAP, 0);
        ASSERT_NE(Shown, nullptr);
        RECT Place = {};
        GetWindowRect(Control, &Place);
        EXPECT_EQ(Place.right - Place.left, 12) << "a bitmap control takes its bitmap's size";
        EXPECT_EQ(Place.bottom - Place.top, 6);
        HDC Dc = CreateCompatibleDC(NULL);
        HGDIOBJ Old = SelectObject(Dc, Shown);
        EXPECT_EQ(GetPixel(Dc, 3, 2), RGB(60, 80, 99)) << "stripe.bmp's pixel (3, 2)";
        SelectObject(Dc, Old);
        DeleteDC(Dc);
        Faults = PlvTest_PictureFaults(D, Snapshot);
        D.Press(IDOK);
    });
    DLGPROC Proc = [](HWND Dialog, UINT Message, WPARAM wParam, LPARAM) -> INT_PTR {
        if (Message == WM_COMMAND && LOWORD(wParam) == IDOK)
            EndDialog(Dialog, IDOK);
        return Message == WM_INITDIALOG || Message == WM_COMMAND;
    };
    EXPECT_EQ(DialogBoxParamW(NULL, MAKEINTRESOURCEW(101), NULL, Proc, 0), IDOK);
    EXPECT_EQ(Faults, "");
    // GetObjectW returns 0 for a handle that no longer names an object, and this is how the test
    // tells a deleted bitmap from a live one, here and below.
    BITMAP Info;
    EXPECT_EQ(GetObjectW(Shown, sizeof Info, &Info), 0) << "the control's own bitmap went with it";

    // Another bitmap put in its place stays the caller's; its own goes at once.
    HWND Modeless = CreateDialogParamW(NULL, MAKEINTRESOURCEW(101), NULL, Proc, 0);
    ASSERT_NE(Modeless, nullptr);
    HWND Control = GetWindow(Modeless, GW_CHILD);
    // Ownership in three steps: the control's own bitmap is deleted when another replaces it, so
    // STM_SETIMAGE returns 0 and not a dead handle; the new one is shown; and it outlives the
    // window, so the test has to delete it.
    HBITMAP Own = (HBITMAP)SendMessageW(Control, STM_GETIMAGE, IMAGE_BITMAP, 0);
    HBITMAP Other = CreateBitmap(4, 4, 1, 32, NULL);
    EXPECT_EQ(SendMessageW(Control, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)Other), 0) << "its own is no caller's";
    EXPECT_EQ(GetObjectW(Own, sizeof Info, &Info), 0);
    EXPECT_EQ((HBITMAP)SendMessageW(Control, STM_GETIMAGE, IMAGE_BITMAP, 0), Other);
    DestroyWindow(Modeless);
    EXPECT_NE(GetObjectW(Other, sizeof Info, &Info), 0);
    DeleteObject(Other);
    std::ifstream In(Snapshot);
    std::string Page((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A bitmap file begins with the letters BM, and their bytes 42 4D begin with Qk in base64. The
    // search therefore finds a whole file with its header, not bare pixels.
    EXPECT_NE(Page.find("data:image/bmp;base64,Qk"), std::string::npos) << "the bitmap as a bitmap file";
}

// A test's own tables under a module handle: dialogs and menus by id or
// "#id", icons and cursors as stable handles that name their id, and the
// string table beside them; a reset takes them away.
TEST_F(ResourceTest, TablesATestRegisters)
{
    static const WIN32_DIALOG_ITEM Items[] = {{u"Button", u"OK", 1, 0x50010001, 0, 0, 10, 20, 50, 14}};
    // Two templates share the id 100 and differ in language, 0x0407 before 0x0409. The lookup
    // below must return the first, so their order matters.
    static const WIN32_DIALOG_TEMPLATE Dialogs[] = {
        {100, 0x0407, FALSE, 0x80C80040, 0, 0, 0, 0, 120, 60, u"Eins", NULL, NULL, u"MS Shell Dlg", 8, 0, 0, 0,
         Items, 1},
        {100, 0x0409, FALSE, 0, 0, 0, 0, 0, 10, 10, u"One", NULL, NULL, NULL, 0, 0, 0, 0, NULL, 0},
    };
    static const WIN32_MENU_ITEM MenuItems[] = {{u"&Open", 40001, 0, 0, 0, FALSE, NULL, 0}};
    static const WIN32_MENU_TEMPLATE Menus[] = {{200, 0, FALSE, MenuItems, 1}};
    // The program's icon (group 5) and cursor (group 6) under other ids.
    auto Program = [](LPCWSTR Type, WORD Id, WORD As) {
        // Takes an entry of the program's own data and labels it with another id; data pointer and
        // size stay those of the program. If nothing is found the entry is empty, and the icon or
        // cursor built on it can't be loaded below.
        const WIN32_RESOURCE_DATA* Found = Win32_FindResourceData(NULL, Type, MAKEINTRESOURCEW(Id));
        return Found != NULL ? WIN32_RESOURCE_DATA{Found->Type, As, 0, Found->Data, Found->Size} : WIN32_RESOURCE_DATA{};
    };
    // Only the groups get new ids, 5 to 7 and 6 to 8. A group's directory names its images by id,
    // so the images 1 to 3 and the cursor's image 1 must keep theirs.
    const WIN32_RESOURCE_DATA Data[] = {
        Program(RT_ICON, 1, 1),          Program(RT_ICON, 2, 2),          Program(RT_ICON, 3, 3),
        Program(RT_GROUP_ICON, 5, 7),    Program(RT_CURSOR, 1, 1),        Program(RT_GROUP_CURSOR, 6, 8),
    };
    static const WIN32_STRING_RESOURCE Strings[] = {{5, u"f\u00fcnf"}};
    HMODULE Module = (HMODULE)&Dialogs;
    WIN32_MODULE_RESOURCES Tables = {NULL, 0, Dialogs, 2, Menus, 1, Data, 6};
    // The order is part of the test: the string table is set after the other tables under the same
    // handle, and both kinds must be found afterwards.
    Win32_SetModuleResources(Module, &Tables);
    Win32_SetStringTable(Module, Strings, 1);

    EXPECT_EQ(Win32_FindDialogTemplate(Module, MAKEINTRESOURCEW(100)), &Dialogs[0]) << "the first language written";
    EXPECT_EQ(Win32_FindDialogTemplate(Module, u"#100"), &Dialogs[0]);
    // Names that must not match: an id that isn't in the table, a number beyond the 65535 that a
    // WORD holds, a "#" without digits, a textual name, the id 0 and NULL.
    const LPCWSTR Missing[] = {MAKEINTRESOURCEW(101), u"#1000000", u"#", u"Named", MAKEINTRESOURCEW(0), NULL};
    for (LPCWSTR Name : Missing) {
        SetLastError(0);
        EXPECT_EQ(Win32_FindDialogTemplate(Module, Name), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    EXPECT_EQ(Win32_FindMenuTemplate(Module, MAKEINTRESOURCEW(200)), &Menus[0]);
    EXPECT_EQ(Win32_FindMenuTemplate(Module, MAKEINTRESOURCEW(100)), nullptr) << "a dialog's id is no menu";
    WCHAR Buffer[8];
    EXPECT_EQ(LoadStringW(Module, 5, Buffer, 8), 4) << "strings set after the other tables keep them";
    EXPECT_NE(Win32_FindDialogTemplate(Module, MAKEINTRESOURCEW(100)), nullptr);

    HICON Icon = LoadIconW(Module, MAKEINTRESOURCEW(7));
    ASSERT_NE(Icon, nullptr);
    EXPECT_EQ(LoadIconW(Module, u"#7"), Icon) << "one handle per icon";
    HMODULE Owner = NULL;
    EXPECT_EQ(Win32_IconId(Icon, &Owner), 7);
    EXPECT_EQ(Owner, Module);
    HCURSOR Busy = LoadCursorW(Module, MAKEINTRESOURCEW(8));
    ASSERT_NE(Busy, nullptr);
    // Icon and cursor come from different groups under one module, so their handles must differ
    // even though both live in one table of data. The two crossed lookups below show that the type
    // takes part in the search as well as the id.
    EXPECT_NE(Busy, Icon);
    EXPECT_EQ(Win32_IconId(Busy, NULL), 8);
    EXPECT_EQ(LoadCursorW(Module, MAKEINTRESOURCEW(7)), nullptr) << "an icon is not a cursor";
    EXPECT_EQ(LoadIconW(Module, MAKEINTRESOURCEW(8)), nullptr) << "nor a cursor an icon";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    // The system's cursors and icons are their ids.
    EXPECT_EQ(LoadCursorW(NULL, IDC_WAIT), (HCURSOR)IDC_WAIT);
    // Owner still holds Module from the icon above, so the nullptr below proves that it was
    // written: a system cursor belongs to no module.
    EXPECT_EQ(Win32_IconId(LoadCursorW(NULL, IDC_APPSTARTING), &Owner), 32650);
    EXPECT_EQ(Owner, nullptr);
    EXPECT_EQ(LoadIconW(NULL, MAKEINTRESOURCEW(7)), nullptr);
    // A handle that nobody gave out must yield 0, so the call can't simply take a number for an
    // id.
    EXPECT_EQ(Win32_IconId((HICON)(ULONG_PTR)0x7FFFFF, NULL), 0);

    NtTest_ResetPlatform();
    EXPECT_EQ(Win32_FindDialogTemplate(Module, MAKEINTRESOURCEW(100)), nullptr);
    EXPECT_EQ(LoadStringW(Module, 5, Buffer, 8), 0);
}

// Base units from the template's font, and dialog units through them.
TEST_F(ResourceTest, DialogUnitsFollowTheFont)
{
    // Pixels are units * CxChar / 4 across and units * CyChar / 8 down, rounded to the nearest. At
    // 6 x 13, 7 across is 10.5 and becomes 11, 7 down is 11.375 and becomes 11, and 57 across is
    // 85.5 and becomes 86. The third case has negative units: -3 * 17 / 8 = -6.375 becomes -6.
    struct Case {
        LPCWSTR Font;
        WORD Points;
        int CxChar, CyChar;
        RECT Units, Pixels;
    } Cases[] = {
        {u"MS Shell Dlg", 8, 6, 13, {7, 7, 57, 21}, {11, 11, 86, 34}},
        {u"Segoe UI", 9, 7, 15, {4, 4, 10, 12}, {7, 8, 18, 23}},
        {u"Tahoma", 10, 8, 17, {-2, -3, 1, 1}, {-4, -6, 2, 2}},
        {NULL, 8, 8, 16, {1, 1, 4, 8}, {2, 2, 8, 16}},    // no FONT: the system font
    };
    for (const Case& C : Cases) {
        WIN32_DIALOG_TEMPLATE Template = {};
        Template.FontName = C.Font;
        Template.FontSize = C.Points;
        int X = 0, Y = 0;
        Win32_DialogBaseUnits(&Template, &X, &Y);
        EXPECT_EQ(X, C.CxChar) << C.Points;
        EXPECT_EQ(Y, C.CyChar) << C.Points;
        // A copy, because the conversion overwrites the rectangle it is given.
        RECT Rect = C.Units;
        Win32_DialogUnitsToPixels(&Template, &Rect);
        EXPECT_EQ(Rect.left, C.Pixels.left) << C.Points;
        EXPECT_EQ(Rect.top, C.Pixels.top) << C.Points;
        EXPECT_EQ(Rect.right, C.Pixels.right) << C.Points;
        EXPECT_EQ(Rect.bottom, C.Pixels.bottom) << C.Points;
    }
}
}
