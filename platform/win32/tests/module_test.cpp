#include "win32/win32.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
class ModuleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Mods", NULL));
        std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Mods/TestMod.dll");
    }

    std::u16string State()
    {
        WCHAR Value[16] = {};
        GetEnvironmentVariableW(u"TestModuleState", Value, 16);
        return Value;
    }
};

TEST_F(ModuleTest, LoadsAttachesAndUnloads)
{
    SetEnvironmentVariableW(u"TestModuleState", u"");
    HMODULE Module = LoadLibraryW(u"c:\\mods\\TESTMOD.DLL");
    ASSERT_NE(Module, nullptr) << GetLastError();
    EXPECT_EQ(State(), u"attached");
    WCHAR Text[32];
    EXPECT_EQ(LoadStringW(Module, 101, Text, 32), 9);
    EXPECT_EQ(std::u16string(Text), u"Modultext");

    auto Answer = (int (*)())GetProcAddress(Module, "TestModule_Answer");
    ASSERT_NE(Answer, nullptr);
    EXPECT_EQ(Answer(), 42);
    EXPECT_EQ(GetProcAddress(Module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(Module, (LPCSTR)(ULONG_PTR)7), nullptr);

    // A second load is the same module, counted; the last free detaches it.
    SetEnvironmentVariableW(u"TestModuleState", u"");
    EXPECT_EQ(LoadLibraryW(u"C:\\Mods\\TestMod.dll"), Module);
    EXPECT_EQ(State(), u"");
    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_EQ(State(), u"");
    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_EQ(State(), u"detached");
    EXPECT_EQ(LoadStringW(Module, 101, Text, 32), 0);
    EXPECT_FALSE(FreeLibrary(Module));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(Module, "TestModule_Answer"), nullptr);
}

TEST_F(ModuleTest, FailuresNameTheirCause)
{
    HANDLE File = CreateFileW(u"C:\\Mods\\Text.dll", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written;
    WriteFile(File, "not a library", 13, &Written, NULL);
    CloseHandle(File);

    struct Case {
        const WCHAR* Name;
        DWORD Error;
    } Cases[] = {
        {u"C:\\Mods\\Missing.dll", ERROR_MOD_NOT_FOUND},
        {u"C:\\NoFolder\\TestMod.dll", ERROR_MOD_NOT_FOUND},
        {u"C:\\Mods\\Text.dll", ERROR_BAD_EXE_FORMAT},
        {u"C:\\Mods", ERROR_ACCESS_DENIED},
        {u"\\\\server\\share\\TestMod.dll", ERROR_NOT_SUPPORTED},
    };
    for (size_t i = 0; i < sizeof(Cases) / sizeof(Cases[0]); i++) {
        SCOPED_TRACE(i);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(Cases[i].Name), nullptr);
        EXPECT_EQ(GetLastError(), Cases[i].Error);
    }
}

// Relative names are taken from the current directory, not from a search path.
TEST_F(ModuleTest, RelativeNamesComeFromTheCurrentDirectory)
{
    EXPECT_EQ(LoadLibraryW(u"TestMod.dll"), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Mods"));
    HMODULE Module = LoadLibraryW(u"TestMod.dll");
    ASSERT_NE(Module, nullptr);
    EXPECT_TRUE(FreeLibrary(Module));
}
}
