// The reflector's helpers: the message library chosen by the client's
// settings.
#include "reflector/k2usupport.h"

#include "support/regkey.h"

#include "testing/plvtest.h"

#include <string>

namespace {

// Both helpers below write under this key, so deleting its tree before a case removes the folder
// and the language of the case before it.
const WCHAR Client[] = u"Software\\Pelam\\Lumavault Client";

class SupportTest : public PlvRootTest {
protected:
    static void SetPrograms(const WCHAR* Folder)
    {
        RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\Location").SetString(Folder, u"Programs");
    }
    static void SetLanguage(DWORD LangId)
    {
        RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvOstra\\Settings")
            .SetDword(u"LangId", LangId);
    }
    // The file stays empty, which is enough for a presence check but not for loading. ASSERT_NE
    // only returns from this helper, so a caller has to wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    static void MakeFile(const WCHAR* Path)
    {
        HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        CloseHandle(File);
    }
};

TEST_F(SupportTest, TheMessageLibraryFollowsTheLanguageAndTheSatellitesPresence)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Progs", NULL));
    struct Case {
        const char* What;
        const WCHAR* Programs;    // NULL: no value
        DWORD LangId;
        bool Satellite;
        std::u16string Path;
        bool Loaded;
    };
    // Language 0 takes the gateway although a satellite lies there. 0x407 takes the satellite only
    // if its file exists. The second row's folder ends in a backslash, and the path must still
    // have a single one. Without a folder the bare file name is left.
    const Case Cases[] = {
        {"no language, a satellite there", u"C:\\Progs", 0, true, u"C:\\Progs\\LVGateway.dll", true},
        {"a language and its satellite", u"C:\\Progs\\", 0x407, true, u"C:\\Progs\\PATRONSatellite.dll", false},
        {"a language without a satellite", u"C:\\Progs", 0x407, false, u"C:\\Progs\\LVGateway.dll", true},
        {"no programs folder", NULL, 0, false, u"LVGateway.dll", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        RegDeleteTreeW(HKEY_CURRENT_USER, Client);
        // MakeFile's satellite outlives its case. Left in place, the file of the second case would
        // make the third choose the satellite.
        DeleteFileW(u"C:\\Progs\\PATRONSatellite.dll");
        if (C.Programs != NULL)
            SetPrograms(C.Programs);
        SetLanguage(C.LangId);
        if (C.Satellite) {
            ASSERT_NO_FATAL_FAILURE(MakeFile(u"C:\\Progs\\PATRONSatellite.dll"));
        }
        TExternalResString Text;
        EXPECT_EQ(std::u16string(Text.LibraryPath), C.Path);
        EXPECT_EQ(Text.LanguageId, (WORD)C.LangId);
        // The gateway's name is the built module wherever the path puts it;
        // the empty satellite file is no module.
        if (C.Loaded) {
            EXPECT_NE(Text.Module, nullptr);
            // 24 is the length of "Lumavault Client-Gateway" in characters, without the NUL; 0
            // means that no text was loaded.
            EXPECT_EQ(Text.LoadText(2389), 24);
        } else {
            EXPECT_EQ(Text.Module, nullptr);
            EXPECT_EQ(Text.LastError, ERROR_BAD_EXE_FORMAT);
            EXPECT_EQ(Text.LoadText(2389), 0);
        }
    }
}

TEST_F(SupportTest, TextsComeFromTheGatewayModule)
{
    SetPrograms(u"C:\\Program Files\\Pelam\\LVDrive");
    TExternalResString Text;
    ASSERT_NE(Text.Module, nullptr) << Text.LastError;
    ASSERT_EQ(Text.LoadText(2389), 24);
    EXPECT_EQ(std::u16string(Text.GetText()), u"Lumavault Client-Gateway");
    EXPECT_EQ(Text.LoadText(1), 0);
    // The failed load must also drop the text that the load of 2389 left in the same object.
    EXPECT_TRUE(Text.IsEmpty());
}

}  // namespace
