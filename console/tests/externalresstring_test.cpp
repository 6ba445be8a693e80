// Texts of another module: the module chosen from the installer's Programs
// folder and the user's language, loaded once and unloaded at the end.
#include "console/externalresstring.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {
// Loads a module through TExternalResString and checks which file was chosen, what text it yields
// and that it is unloaded with the object. The helpers set what the choice depends on: the
// installer's Programs value, the LangId value and the presence of a satellite DLL. They must run
// before the object is constructed, since its constructor already makes the choice and loads the
// module. SetPrograms and SetLanguage contain assertions that only leave the helper, so the tests
// call them through ASSERT_NO_FATAL_FAILURE.
class ExternalResStringTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Progs", NULL));
    }

    void SetPrograms(const WCHAR* Folder)
    {
        RegistryKey Installer(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer");
        ASSERT_EQ(Installer.Create(), ERROR_SUCCESS);
        Installer.SetString(Folder, u"Programs");
    }

    void SetLanguage(DWORD LangId)
    {
        LVClientRegistryKey Settings(u"LvOstra\\Settings");
        ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
        Settings.SetDword(u"LangId", LangId);
    }

    void AddSatellite()
    {
        // The satellite is a copy of the test module, so text 101 is found in either file and only
        // the module's path tells which one was loaded.
        std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Progs/PATRONSatellite.dll");
    }

    static std::u16string ModulePath(HMODULE Module)
    {
        WCHAR Path[MAX_PATH] = {};
        GetModuleFileNameW(Module, Path, MAX_PATH);
        return Path;
    }
};

TEST_F(ExternalResStringTest, TheModuleFollowsFolderAndLanguage)
{
    struct Case {
        const char* Name;
        const WCHAR* Programs;    // NULL: no installer key
        DWORD LangId;             // 0: none written
        bool Satellite;
        const WCHAR* Path;        // the module's file name
    } Cases[] = {
        {"no folder: the module by name", NULL, 0x407, true, u"C:\\Program Files\\Pelam\\LVDrive\\PlvTestMod.dll"},
        {"an empty folder counts as none", u"", 0, false, u"C:\\Program Files\\Pelam\\LVDrive\\PlvTestMod.dll"},
        {"folder without a backslash", u"C:\\Progs", 0, false, u"C:\\Progs\\PlvTestMod.dll"},
        {"no language: the satellite is not looked for", u"C:\\Progs\\", 0, true, u"C:\\Progs\\PlvTestMod.dll"},
        {"a language and its satellite", u"C:\\Progs", 0x407, true, u"C:\\Progs\\PATRONSatellite.dll"},
        {"a language without a satellite", u"C:\\Progs\\", 0x407, false, u"C:\\Progs\\PlvTestMod.dll"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case on a fresh root and platform.
        TearDown();
        // The framework has run SetUp before the loop and will run TearDown after it, so tearing
        // down first and setting up second keeps the pairs even.
        SetUp();
        // NULL leaves the installer key out altogether, while the empty string writes an empty
        // value. Both end in a load by bare name.
        if (C.Programs != NULL) {
            ASSERT_NO_FATAL_FAILURE(SetPrograms(C.Programs));
        }
        if (C.LangId != 0) {
            ASSERT_NO_FATAL_FAILURE(SetLanguage(C.LangId));
        }
        if (C.Satellite)
            AddSatellite();
        HMODULE Module;
        {
            // The inner block ends the object's life before the lookup below it.
            TExternalResString Text(u"PlvTestMod.dll");
            EXPECT_EQ(Text.LanguageId, C.LangId);
            ASSERT_NE(Text.Module, nullptr) << Text.LastError;
            Module = Text.Module;
            EXPECT_EQ(ModulePath(Module), C.Path);
            // LoadText returns the length: "Modultext" has 9 characters.
            EXPECT_EQ(Text.LoadText(101), 9);
            EXPECT_EQ(std::u16string(Text.GetText()), u"Modultext");
            EXPECT_EQ(GetModuleHandleW(C.Path), Module);
        }
        // The destructor unloaded it.
        EXPECT_EQ(GetModuleHandleW(C.Path), nullptr);
    }
}

TEST_F(ExternalResStringTest, AMissingModuleKeepsItsErrorAndFindsNoText)
{
    ASSERT_NO_FATAL_FAILURE(SetPrograms(u"C:\\Progs"));
    TExternalResString Text(u"NoSuch.dll");
    EXPECT_EQ(Text.Module, nullptr);
    EXPECT_EQ(Text.LastError, ERROR_MOD_NOT_FOUND);
    // The path tried is kept even though the load failed.
    EXPECT_EQ(std::u16string(Text.LibraryPath), u"C:\\Progs\\NoSuch.dll");
    EXPECT_EQ(Text.LoadText(101), 0);
    EXPECT_EQ(Text.GetLength(), 0);
}

TEST_F(ExternalResStringTest, AnUnknownTextLeavesTheStringEmpty)
{
    TExternalResString Text(u"PlvTestMod.dll");
    // A good text is loaded first, so the failed load has something to clear: the length must go
    // from 9 to 0.
    ASSERT_EQ(Text.LoadText(101), 9);
    EXPECT_EQ(Text.LoadText(4711), 0);
    EXPECT_EQ(Text.GetLength(), 0);
}
}  // namespace
