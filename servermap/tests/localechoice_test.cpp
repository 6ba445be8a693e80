// The locale chosen from a server's list for the user's language, from the
// client's setting or from the satellite library's version block.
#include "servermap/localechoice.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "win32/win32nls.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Checks which entry of a server's locale list is picked for the user, as an index into the list
// or -1. The language comes from the client's setting when there is one, otherwise from the
// satellite library beside the module that LvsupModuleCore names. Tests write the setting with
// SetLanguage or place a module with LoadModule, then pass a list built here to ChooseUserLocale.
// The module instance is global to the process, so TearDown puts it back to NULL.
std::vector<LVSERVERMAPPROP_LOCALES::Locale> List(std::vector<std::u16string> names)
{
    std::vector<LVSERVERMAPPROP_LOCALES::Locale> Out;
    for (const std::u16string& Name : names)
        Out.push_back({Name, u"shown " + Name});
    return Out;
}

class LocaleChoiceTest : public PlvRootTest {
protected:
    // Writes both the language id and the tag each time, so a table row leaves nothing of the row
    // before it.
    void SetLanguage(DWORD id, const WCHAR* tag)
    {
        LVClientRegistryKey Settings(u"LvOstra\\Settings");
        ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
        Settings.SetDword(u"LangId", id);
        Settings.SetString(tag, u"LangTag");
    }
    // This module as a copy of a module whose version block names German,
    // with or without a satellite beside it.
    void LoadModule(bool satellite)
    {
        // Root() + "/C" is what the emulated Windows calls sees as C:\, so the copy made here is
        // the file loaded below.
        std::filesystem::create_directories(Root() + "/C/Lib");
        std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Lib/MapHost.dll");
        if (satellite)
            std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Lib/SdkLocale.dll");
        m_module = LoadLibraryW(u"C:\\Lib\\MapHost.dll");
        ASSERT_NE(m_module, nullptr) << GetLastError();
        // Set after the load has succeeded; SatelliteLanguage is then asked about this copy
        // instead of a module without a file.
        LvsupModuleCore.ModuleInstance = m_module;
    }
    void TearDown() override
    {
        // Cleared before the library is freed, so the global does not keep the handle of an
        // unloaded module.
        LvsupModuleCore.ModuleInstance = NULL;
        if (m_module != NULL)
            FreeLibrary(m_module);
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    HMODULE m_module = NULL;
};

TEST_F(LocaleChoiceTest, TheSettingsLanguageChoosesTheEntry)
{
    // Result is the expected index. For 0x807, Swiss German, {de_DE, de, en} gives 1: no de_CH is
    // listed, and plain de is preferred to the earlier de_DE. In the last row the name has 3 + 37
    // + 2 = 42 characters, so the cut at 40 drops exactly its final DE.
    struct Case {
        const char* What;
        DWORD LangId;
        const WCHAR* LangTag;
        std::vector<std::u16string> Names;
        int Result;
    } Cases[] = {
        {"exact match", 0x407, u"", {u"en", u"de", u"de_AT", u"de_DE"}, 3},
        {"the entry without country replaces the first", 0x807, u"", {u"de_DE", u"de", u"en"}, 1},
        {"the first of the language", 0x807, u"", {u"de_DE", u"de_AT"}, 0},
        {"case ignored", 0x807, u"", {u"EN", u"DE_ch"}, 1},
        {"no entry of the language", 0x411, u"", {u"en", u"de_DE"}, -1},
        {"an empty list", 0x407, u"", {}, -1},
        {"the tag of a language Windows does not name", 0x436, u"af", {u"af_ZA", u"af", u"en"}, 1},
        {"the tag with the user's country", 0x436, u"af", {u"af_ZA", u"af_US"}, 1},
        {"no name at all", 0x436, u"", {u"af", u"en"}, -1},
        {"a name longer than 40 characters is cut", 0x407, u"",
         {u"de_" + std::u16string(37, u'x') + u"DE", u"de_DE"}, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        SetLanguage(C.LangId, C.LangTag);
        EXPECT_EQ(ChooseUserLocale(List(C.Names)), C.Result);
    }
}

TEST_F(LocaleChoiceTest, WithoutSettingOrSatelliteTheLanguageIsEnglish)
{
    EXPECT_EQ(SatelliteLanguage(), 9) << "a module of no file";
    LoadModule(false);
    EXPECT_EQ(SatelliteLanguage(), 9);
    // English of the user's country.
    Win32Test_SetUserLocale(0x0809);
    // The language 9 carries no country; the user locale 0x0809 supplies GB, so en_GB at index 2
    // wins over the earlier en_US.
    EXPECT_EQ(ChooseUserLocale(List({u"de", u"en_US", u"en_GB"})), 2);
}

TEST_F(LocaleChoiceTest, TheSatellitesVersionBlockNamesTheLanguage)
{
    LoadModule(true);
    // The satellite exists but its version block cannot be read yet; the answer is 0, not the 9
    // given when there is no satellite.
    EXPECT_EQ(SatelliteLanguage(), 0) << "no utility object to ask";
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvUtilityObject.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    EXPECT_EQ(SatelliteLanguage(), 0x407);
    // 0x407 is German of Germany, so the exact de_DE at 2 is taken and de_AT at 1 passed over.
    EXPECT_EQ(ChooseUserLocale(List({u"en", u"de_AT", u"de_DE"})), 2);
    // The satellite still says German, so en_US can be chosen only if the setting is looked at
    // first.
    SetLanguage(0x409, u"");
    EXPECT_EQ(ChooseUserLocale(List({u"en_GB", u"de_DE", u"en_US"})), 2) << "the setting comes first";
}

}  // namespace
