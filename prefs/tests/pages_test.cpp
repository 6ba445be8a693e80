// The sheet's pages and the editor program list as a person sees them, in
// pictures that tools/uishot checks; the program list shows the user's
// programs (".exe" added to a bare name) and keeps what is left on OK.
#include "prefs/elevation.h"
#include "prefs/prefswinmain.h"
#include "prefs/propsheet.h"

#include "support/productkeys.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"

#include <string>
#include <vector>

namespace {
// Drives the whole preferences sheet through PrefsWinMain with scripted input and compares what it
// shows and stores. SetUp writes the machine values before the sheet opens. The test queues one
// script for the sheet and one for the program list it opens, and the scripts leave what they read
// in local variables. Those are checked after PrefsWinMain returns, together with the registry.
class PagesTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PrefsInstance = GetModuleHandleW(nullptr);
        for (auto [Path, Name] : {std::pair{u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"LibrariesIntegration"},
                                  {u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters", u"WebCheckoutsFolder"}})
            ASSERT_EQ(RegistryKeyHolder(HKEY_LOCAL_MACHINE, Path, NULL).WriteDword(Name, 1), ERROR_SUCCESS);
        ASSERT_EQ(RegistryKeyHolder(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer", NULL)
                      .WriteString(u"svcVersion", u"11.0"),
                  ERROR_SUCCESS);
    }
};

TEST_F(PagesTest, EveryPageAndTheProgramListPassTheLint)
{
    PreferencesKey Apps(u"Checkin\\InteractiveApps");
    ASSERT_EQ(Apps.WriteDword(u"winword", 1), ERROR_SUCCESS);
    ASSERT_EQ(Apps.WriteDword(u"notepad.exe", 0), ERROR_SUCCESS);
    Apps.Close();
    const struct {
        const char16_t* Tab;
        const char* File;
    } Pages[] = {
        {u"Online-Dateien", "prefs103.html"}, {u"Per Web auschecken", "prefs101.html"}, {u"Anzeige", "prefs106.html"},
        {u"Offline-Bibliothek-Dateien", "prefs104.html"}, {u"Netzwerk", "prefs102.html"}, {u"Erweitert", "prefs105.html"},
    };
    std::vector<std::vector<std::u16string>> Programs;
    std::vector<bool> Ticks;
    // Both scripts are queued before PrefsWinMain, which returns only once the sheet is closed;
    // each is tied to its dialog by the caption.
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            for (const auto& P : Pages) {
                SCOPED_TRACE(P.File);
                D.Choose(IDD_PROPSHEET_TAB, P.Tab);
                // The page itself, its controls in its template's order.
                Win32TestDialog Page(D.Page());
                EXPECT_EQ(PlvTest_PictureFaults(Page, Root() + "/" + P.File), "");
            }
            // The loop ends on the last tab, so the page with controls 1053 and 1067 is chosen
            // again.
            D.Choose(IDD_PROPSHEET_TAB, u"Online-Dateien");
            // Without the driver the registry's level shows.
            EXPECT_EQ(D.Checked(1053), (UINT)BST_CHECKED);
            // This opens the program list, where the second script presses OK. The sheet itself is
            // then cancelled, so the list's changes must be stored by its own OK.
            D.Press(1067);
            D.Press(IDCANCEL);
        },
        u"Eigenschaften");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/prefs111.html"), "");
            Programs = D.Rows(1080);
            for (int i = 0; i < (int)Programs.size(); i++)
                Ticks.push_back(D.ItemChecked(1080, i));
            // Button 1082 takes out the chosen row, so it is off until a row is chosen.
            EXPECT_FALSE(D.Enabled(1082));
            D.Choose(1080, u"notepad.exe");
            D.Press(1082);
            D.Press(IDOK);
        },
        u"Programmliste");
    EXPECT_EQ(PrefsWinMain(GetModuleHandleW(nullptr), nullptr, "", SW_SHOWNORMAL), 0);
    // Sorted descending; a bare name shown with ".exe".
    ASSERT_EQ(Programs.size(), 2u);
    EXPECT_EQ(Programs[0][0], u"winword.exe");
    EXPECT_EQ(Programs[1][0], u"notepad.exe");
    EXPECT_EQ(Ticks, (std::vector<bool>{true, false}));
    PreferencesKey Kept(u"Checkin\\InteractiveApps");
    // The default 7 is neither stored value, so reading 7 means the entry is gone: notepad.exe was
    // removed, and winword was replaced by winword.exe with its value 1.
    EXPECT_EQ(Kept.QueryDword(u"winword.exe", 7), 1u);
    EXPECT_EQ(Kept.QueryDword(u"notepad.exe", 7), 7u);
    EXPECT_EQ(Kept.QueryDword(u"winword", 7), 7u);
}
}
