// The program's sheet as a person meets it: the pages it shows by the
// machine's installation, the caption by elevation, the page shown first
// from the last run, a second start finding the running sheet, and the
// page notifications that keep the sheet open or reach the page itself.
#include "prefs/browserversion.h"
#include "prefs/elevation.h"
#include "prefs/prefswinmain.h"
#include "prefs/propsheet.h"

#include "support/productkeys.h"
#include "testing/plvtest.h"
#include "win32/win32player.h"

#include <string>
#include <vector>

namespace {
// Fixture for starting the real program or a bare sheet. The static helpers return void because
// ASSERT_EQ needs that; a failure in one ends the helper, not the test that called it.
class FrameTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PrefsInstance = GetModuleHandleW(nullptr);
    }

    static void SetMachineDword(const WCHAR* Path, const WCHAR* Name, DWORD Value)
    {
        RegistryKeyHolder Key(HKEY_LOCAL_MACHINE, Path, NULL);
        ASSERT_EQ(Key.WriteDword(Name, Value), ERROR_SUCCESS);
    }
    static void SetBrowserVersion(const WCHAR* Name, const WCHAR* Version)
    {
        RegistryKeyHolder Key(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer", NULL);
        // The key is created before the value is set. SetString takes the value first and the name
        // second, the reverse of WriteDword.
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetString(Version, Name);
    }
    static std::u16string ExpectedCaption()
    {
        // Asks for the elevation of the test process itself, so the caption is right whether or
        // not the tests run as administrator.
        IsProcessElevated(&ProcessElevation);
        return ProcessElevation.IsElevated ? u"Lumavault Drive (Administrator) Eigenschaften"
                                           : u"Lumavault Drive Eigenschaften";
    }
};

TEST_F(FrameTest, TheSheetShowsThePagesTheInstallationOffers)
{
    // The rows share one registry and build on each other. The third still has Version 9.11.1 from
    // the second, so its page shows that svcVersion wins. The fourth sets a minimum of 12, which
    // version 11 misses; it would stay set for any row added after it.
    const struct {
        DWORD Libraries;
        DWORD WebCheckouts;
        const WCHAR* VersionName;
        const WCHAR* Version;
        DWORD MinVersion;    // 0: none set
        std::vector<std::u16string> Tabs;
    } Cases[] = {
        {0, 0, nullptr, nullptr, 0, {u"Online-Dateien", u"Anzeige", u"Netzwerk", u"Erweitert"}},
        // The check-out page needs a browser of at least version 10.
        {0, 1, u"Version", u"9.11.1", 0, {u"Online-Dateien", u"Anzeige", u"Netzwerk", u"Erweitert"}},
        {1, 1, u"svcVersion", u"11.0.2", 0,
         {u"Online-Dateien", u"Per Web auschecken", u"Anzeige", u"Offline-Bibliothek-Dateien", u"Netzwerk",
          u"Erweitert"}},
        {0, 1, u"svcVersion", u"11.0", 12, {u"Online-Dateien", u"Anzeige", u"Netzwerk", u"Erweitert"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Tabs.size());
        SetMachineDword(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", u"LibrariesIntegration", C.Libraries);
        SetMachineDword(u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters", u"WebCheckoutsFolder",
                        C.WebCheckouts);
        if (C.Version != nullptr)
            SetBrowserVersion(C.VersionName, C.Version);
        if (C.MinVersion != 0)
            SetMachineDword(u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\WebCheckout", u"MinIEVersion",
                            C.MinVersion);
        std::vector<std::u16string> Tabs;
        std::u16string Caption;
        // The script is handed over first, because PrefsWinMain returns only once the sheet has
        // ended. What it sees is copied out and compared afterwards.
        Win32Test_Play([&](Win32TestDialog& D) {
            Tabs = D.Items(IDD_PROPSHEET_TAB);
            Caption = D.Caption();
            D.Press(IDCANCEL);
        });
        EXPECT_EQ(PrefsWinMain(GetModuleHandleW(nullptr), nullptr, "", SW_SHOWNORMAL), 0);
        EXPECT_EQ(Tabs, C.Tabs);
        EXPECT_EQ(Caption, ExpectedCaption());
    }
}

// LastPage is a zero-based index into the tabs shown. A fresh machine shows four, so 2 is Netzwerk
// and 3 is Erweitert.
TEST_F(FrameTest, TheLastPageShownOpensFirstAndASecondStartFindsTheSheet)
{
    ASSERT_EQ(PreferencesKey(NULL).WriteDword(u"LastPage", 2), ERROR_SUCCESS);
    std::u16string Opened;
    HWND Found = nullptr, Sheet = nullptr;
    int SecondStart = -1;
    Win32Test_Play([&](Win32TestDialog& D) {
        Opened = D.Items(IDD_PROPSHEET_TAB)[(size_t)D.Selected(IDD_PROPSHEET_TAB)];
        Sheet = D.Window();
        Found = FindRunningPrefsWindow();
        // Started from inside the first sheet's script, so that sheet is still up and this call
        // must return without opening another.
        SecondStart = PrefsWinMain(GetModuleHandleW(nullptr), nullptr, "-S@ not a change file", SW_SHOWNORMAL);
        D.Choose(IDD_PROPSHEET_TAB, u"Erweitert");
        // Cancel still records the page last shown, as the 3 checked below proves; the fallback 99
        // would mean that nothing was stored.
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(PrefsWinMain(GetModuleHandleW(nullptr), nullptr, "", SW_SHOWNORMAL), 0);
    EXPECT_EQ(Opened, u"Netzwerk");
    EXPECT_EQ(Found, Sheet);
    // Not "-s@" (the case counts): a start that finds the sheet and ends.
    EXPECT_EQ(SecondStart, 0);
    EXPECT_EQ(FindRunningPrefsWindow(), nullptr);
    EXPECT_EQ(PreferencesKey(NULL).QueryDword(u"LastPage", 99), 3u);
}

// The browser module records its version when it is registered: the
// check-out page's test reads it.
TEST_F(FrameTest, TheRegisteredBrowserGivesItsMajorVersion)
{
    EXPECT_EQ(GetBrowserVersion(), 0u);
    HMODULE Browser = LoadLibraryW(u"ieframe.dll");
    ASSERT_NE(Browser, nullptr);
    // Both functions are called through the loaded module, so it is freed only after the last
    // call.
    auto Register = (HRESULT(*)())GetProcAddress(Browser, "DllRegisterServer");
    auto Unregister = (HRESULT(*)())GetProcAddress(Browser, "DllUnregisterServer");
    ASSERT_TRUE(Register != nullptr && Unregister != nullptr);
    ASSERT_EQ(Register(), S_OK);
    EXPECT_EQ(GetBrowserVersion(), 11u);
    EXPECT_EQ(Unregister(), S_OK);
    EXPECT_EQ(GetBrowserVersion(), 0u);
    FreeLibrary(Browser);
}

// A page that refuses its apply and records what reached it.
class RefusingPage : public CPropPage {
public:
    RefusingPage() : CPropPage(104) {}
    // Counts refused applies too; the sheet stays open as long as this returns FALSE.
    BOOL OnApply() override
    {
        Applies++;
        return Accept;
    }
    INT_PTR OnMessage(UINT Msg, WPARAM, LPARAM) override
    {
        // Notices from the sheet itself do not get this far: two presses of OK leave the count at
        // the one notice the test sends.
        if (Msg == WM_NOTIFY)
            ForeignNotices++;
        return FALSE;
    }
    int Applies = 0;
    int ForeignNotices = 0;
    BOOL Accept = FALSE;
};

// Two OKs on one sheet, the first refused and the second accepted, with a notice from a control
// sent before them.
TEST_F(FrameTest, ARefusedApplyKeepsTheSheetOpenAndForeignNoticesReachThePage)
{
    CPropSheet Sheet(200, nullptr, 0);
    RefusingPage Page;
    EXPECT_EQ(Sheet.AddPage(&Page, 0), 0);
    // A value the page does not return, so the 0 checked later must come from the call.
    LRESULT Foreign = -5;
    bool OpenAfterOk = false;
    Win32Test_Play([&](Win32TestDialog& D) {
        Page.SetModified(TRUE);
        EXPECT_TRUE(D.Enabled(IDD_PROPSHEET_APPLY));
        NMHDR N = {};
        // The code is that of an apply but the sender is a control, so the sheet's page handling
        // must go by the sender. Taken for a real apply, it would make Applies 3 instead of 2.
        N.hwndFrom = D.Control(1099);
        N.code = (UINT)PSN_APPLY;
        Foreign = SendMessageW(D.Page(), WM_NOTIFY, 0, (LPARAM)&N);
        D.Press(IDOK);
        OpenAfterOk = !D.Ended();
        Page.Accept = TRUE;
        D.Press(IDOK);
    });
    EXPECT_EQ(Sheet.Run(), 1);
    EXPECT_EQ(Foreign, 0);
    EXPECT_EQ(Page.ForeignNotices, 1);
    EXPECT_TRUE(OpenAfterOk);
    EXPECT_EQ(Page.Applies, 2);
    EXPECT_FALSE(Sheet.Cancelled);
    // A full table takes no eighth page.
    CPropSheet Full(0, nullptr, 0);
    // Keeps the pages alive while the sheet holds plain pointers to them.
    std::vector<std::unique_ptr<RefusingPage>> Pages(8);
    int Last = 0;
    for (auto& P : Pages) {
        P = std::make_unique<RefusingPage>();
        Last = Full.AddPage(P.get(), 0);
    }
    // AddPage gives the new page's index, 0 for the first, and MaxPages when the table is full.
    // The refused page is not tied to the sheet.
    EXPECT_EQ(Last, CPropSheet::MaxPages);
    EXPECT_EQ(Pages[7]->Sheet, nullptr);
}
}
