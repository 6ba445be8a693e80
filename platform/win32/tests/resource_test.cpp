// Compiled resource scripts: the string tables LoadStringW reads, in a
// module that LoadLibraryW loads and in this program itself
// (resource_test.rc), and the version resource that GetFileVersionInfoW
// reads from the module file.
#include "win32/win32.h"

#include "testing/plvtest.h"
#include "testmodule.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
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
        DWORD Handle = 99;
        DWORD Size = GetFileVersionInfoSizeW(Path, &Handle);
        EXPECT_EQ(Handle, 0u);
        if (Size == 0) {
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
    for (const auto& C : Cases) {
        WCHAR Buffer[64];
        EXPECT_EQ(LoadStringW(Module, C.Id, Buffer, 64), (int)C.Text.size()) << C.Id;
        EXPECT_EQ(std::u16string(Buffer), C.Text) << C.Id;
    }
    // A text with a zero of its own keeps its length; a buffer copy stops there for the reader.
    const WCHAR* Direct = NULL;
    ASSERT_EQ(LoadStringW(Module, IDS_WITH_ZERO, (LPWSTR)&Direct, 0), 8);
    EXPECT_EQ(std::u16string(Direct, 8), std::u16string(u"vor\0nach", 8));
    WCHAR Buffer[4];
    EXPECT_EQ(LoadStringW(Module, IDS_QUOTED, Buffer, 4), 3);
    EXPECT_EQ(std::u16string(Buffer), u"Er ");
    EXPECT_EQ(LoadStringW(Module, 999, Buffer, 4), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);

    // A test's reset does not take a loaded module's own table away, nor may a stray call replace it.
    static const WIN32_STRING_RESOURCE Other[] = {{IDS_MODULE_TEXT, u"other"}};
    Win32_SetStringTable(Module, Other, 1);
    Win32_SetStringTable(Module, NULL, 0);
    EXPECT_EQ(LoadStringW(Module, IDS_MODULE_TEXT, Buffer, 4), 3);

    ASSERT_TRUE(FreeLibrary(Module));
    EXPECT_EQ(LoadStringW(Module, IDS_MODULE_TEXT, Buffer, 4), 0);
}

// This program's own script: registered before main, under the handle of
// the program, and kept across the resets between tests.
TEST_F(ResourceTest, ProgramTextsUnderTheProgramsHandle)
{
    static const int Anchor = 0;
    HMODULE Program = Win32_ModuleOfAddress(&Anchor);
    ASSERT_NE(Program, nullptr);
    EXPECT_EQ(Program, GetModuleHandleW(NULL));    // the handle the entry shim gives wWinMain
    EXPECT_NE(Program, Win32_ModuleOfAddress((const void*)&LoadStringW));    // the platform library is another module
    WCHAR Buffer[64];
    ASSERT_EQ(LoadStringW(Program, 1, Buffer, 64), 14);
    EXPECT_EQ(std::u16string(Buffer), u"Testprogramm \u00e4");
    EXPECT_EQ(LoadStringW(Program, 2, Buffer, 64), 0);
}

TEST_F(ResourceTest, VersionResourceOfTheModuleFile)
{
    // Under the name the loader gives the loaded module, as a module asks for its own version.
    HMODULE Module = LoadLibraryW(u"C:\\Mods\\TestMod.dll");
    ASSERT_NE(Module, nullptr) << GetLastError();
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

    WORD* Translation = NULL;
    ASSERT_TRUE(VerQueryValueW(Block.data(), u"\\VarFileInfo\\Translation", (LPVOID*)&Translation, &Length));
    ASSERT_EQ(Length, 4u);
    EXPECT_EQ(Translation[0], 0x407);
    EXPECT_EQ(Translation[1], 1200);
}

TEST_F(ResourceTest, FilesWithoutAVersionResource)
{
    std::ofstream(Root() + "/C/Mods/Text.dll") << "not a module at all, but long enough to hold an ELF header......";
    std::ofstream(Root() + "/C/Mods/Short.dll") << "\x7f" "ELF";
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
        Error = 0;
        EXPECT_TRUE(VersionBlock(C.Path).empty());
        EXPECT_EQ(Error, C.Error) << std::string(C.Path, C.Path + wcslen(C.Path));
        BYTE Buffer[16];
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
    WORD Root = (WORD)(Good[0] | Good[1] << 8);
    ASSERT_EQ(Root, Good.size());
    // Offsets of the first child ("StringFileInfo") after the root's value.
    const size_t Child = 92;
    ASSERT_EQ(Good[Child + 6], 'S');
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
        std::vector<BYTE> Block = Good;
        Block[C.At] = (BYTE)C.Value;
        Block[C.At + 1] = (BYTE)(C.Value >> 8);
        // Spare room behind the block that a wrong walk would read.
        Block.resize(Block.size() + 0x8000, 0);
        LPVOID Value = NULL;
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
}
