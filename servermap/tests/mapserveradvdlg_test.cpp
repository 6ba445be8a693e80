// The wizard's advanced settings as a person uses them: the three-state
// logon choice, and the server's own proxy offered from the user's proxy
// maps (entries written with blanks, with or without a trailing slash, a
// direct connection, ports missing or out of range), with the ports OK
// takes and those that keep the dialog open.
#include "servermap/mapserveradvdlg.h"

#include "support/regkey.h"
#include "testing/pictures.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>
#include <utility>
#include <vector>

namespace {
// Each value under this key is one proxy map: the value's name is a server address and its data is
// the proxy, as "host:port" or "(none)".
const WCHAR ProxyMapsKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps";

// Each test queues a script with Win32Test_Play and then calls DoModal, which blocks until the
// script has ended the dialog. The results are read from the dialog object afterwards, so the
// script must be queued first and must always press a button that closes the dialog.
class MapServerAdvDlgTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        // An unexpected message box in any test of this fixture is reported here, before the base
        // class takes its environment down.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    static void WriteMaps(const std::vector<std::pair<std::u16string, std::u16string>>& Maps)
    {
        // The key is emptied first so that the maps are exactly those given, with no values left
        // from an earlier call.
        RegDeleteTreeW(HKEY_CURRENT_USER, ProxyMapsKey);
        RegistryKey Key(HKEY_CURRENT_USER, ProxyMapsKey);
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        for (const auto& [Name, Data] : Maps)
            Key.SetString(Data.c_str(), Name.c_str());
    }
};

TEST_F(MapServerAdvDlgTest, LogonChoiceShowsItsThreeStatesAndTheCallerReadsItBack)
{
    // Pairs of the choice set by the caller and the state clicked. The choice uses the numbers of
    // the button states: 0 unchecked, 1 checked, 2 indeterminate. All three occur on both sides.
    const UINT Steps[][2] = {{2, BST_CHECKED}, {0, BST_CHECKED}, {1, BST_UNCHECKED}, {2, BST_INDETERMINATE}};
    // This start value is no success: if the script never gets to the picture, the final
    // comparison with an empty string fails.
    std::string Faults = "not shown";
    for (const auto& Step : Steps) {
        UINT Preset = Step[0], Clicked = Step[1];
        SCOPED_TRACE(Preset * 10 + Clicked);
        CMapServerAdvDlg Dialog(NULL);
        Dialog.logonChoice = Preset;
        // 99 is no button state, so a script that did not run can't pass for one that saw the
        // right state.
        UINT Shown = 99;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                EXPECT_EQ(D.TemplateId(), AdvancedTemplate);
                Shown = D.Checked(AdvancedLogon);
                // The picture is taken before the click, while the preset indeterminate state is
                // still on the screen.
                if (Preset == 2)
                    Faults = PlvTest_PictureFaults(D, Root() + "/advanced.html");
                D.Check(AdvancedLogon, Clicked);
                D.Press(IDOK);
            },
            u"Advanced Settings");
        EXPECT_EQ(Dialog.DoModal(), 1);
        EXPECT_EQ(Shown, Preset == 2 ? (UINT)BST_INDETERMINATE : Preset);
        EXPECT_EQ(Dialog.logonChoice, Clicked);
    }
    EXPECT_EQ(Faults, "");
}

TEST_F(MapServerAdvDlgTest, ProxyMapsOfferTheirHostsAndTheAddresssOwnEntry)
{
    // The entries cover a trailing slash on the address, a direct connection, blanks around host
    // and port, and ports that are missing, 0, one too high or too long for 32 bits. The last
    // entry has an empty name, so it belongs to no address, and its host must not appear in the
    // list.
    const std::vector<std::pair<std::u16string, std::u16string>> Maps = {
        {u"https://docs.example/", u"cache1:3128"},    {u"https://direct.example", u"(none)"},
        {u"https://blank.example", u" cache2 : 8080 "}, {u"https://bare.example", u"cache3"},
        {u"https://zero.example", u"cache4:0"},         {u"https://high.example", u"cache5:65536"},
        {u"https://huge.example", u"cache6:99999999999"}, {u"", u"nameless:1"},
    };
    struct Case {
        const char* Name;
        const WCHAR* Address;
        bool Special;        // the special proxy shown chosen
        const WCHAR* Host;   // the host box's text
        const WCHAR* Port;   // the port box's text
        const WCHAR* OkHost; // what OK leaves
        DWORD OkPort;
    };
    // An address finds its entry without regard to case or a trailing slash. A missing port is
    // shown as 8000, whereas an unusable one is shown as an empty box, which OK then takes as
    // 8000. "(none)" is only the shown form of a direct connection: OK leaves an empty host and
    // port 0.
    const Case Cases[] = {
        {"the map has the slash the address lacks", u"https://DOCS.example", true, u"cache1", u"3128", u"cache1", 3128},
        {"(none): a direct connection", u"https://direct.example", true, u"(none)", u"", u"", 0},
        {"the address has the slash the map lacks", u"https://direct.example/", true, u"(none)", u"", u"", 0},
        {"blanks are read away", u"https://blank.example", true, u"cache2", u"8080", u"cache2", 8080},
        {"a host without port", u"https://bare.example", true, u"cache3", u"8000", u"cache3", 8000},
        {"port 0 shows empty, OK takes 8000", u"https://zero.example", true, u"cache4", u"", u"cache4", 8000},
        {"port 65536 is no port", u"https://high.example", true, u"cache5", u"", u"cache5", 8000},
        {"99999999999 does not wrap", u"https://huge.example", true, u"cache6", u"", u"cache6", 8000},
        {"an address without a map", u"https://other.example", false, u"", u"", u"", 0},
    };
    WriteMaps(Maps);
    std::string Faults = "not shown";
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CMapServerAdvDlg2 Dialog(NULL, C.Address);
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                EXPECT_EQ(D.TemplateId(), AdvancedProxyTemplate);
                // The list is the same for each address, since it offers the hosts of all named
                // maps and not just the matching one. "(none)" stands first.
                EXPECT_EQ(D.Items(AdvancedProxyHost),
                          (std::vector<std::u16string>{u"(none)", u"cache1", u"cache2", u"cache3", u"cache4",
                                                       u"cache5", u"cache6"}));
                // The two proxy choices exclude each other, and the host and port boxes can be
                // used only while the special proxy is chosen.
                EXPECT_EQ(D.Checked(AdvancedSpecialProxy), C.Special ? (UINT)BST_CHECKED : (UINT)BST_UNCHECKED);
                EXPECT_EQ(D.Checked(AdvancedAutoProxy), C.Special ? (UINT)BST_UNCHECKED : (UINT)BST_CHECKED);
                EXPECT_EQ(D.Enabled(AdvancedProxyHost), C.Special);
                EXPECT_EQ(D.Enabled(AdvancedProxyPort), C.Special);
                EXPECT_EQ(D.Text(AdvancedProxyHost), C.Host);
                EXPECT_EQ(D.Text(AdvancedProxyPort), C.Port);
                // Just one case has port 3128, so the picture is taken once, with both boxes
                // filled.
                if (C.Special && C.OkPort == 3128)
                    Faults = PlvTest_PictureFaults(D, Root() + "/advanced-proxy.html");
                D.Press(IDOK);
            },
            u"Advanced Settings");
        EXPECT_EQ(Dialog.DoModal(), 1);
        EXPECT_EQ(Dialog.specialProxy, C.Special);
        EXPECT_EQ(std::u16string(Dialog.proxyHost), C.OkHost);
        EXPECT_EQ(Dialog.proxyPort, C.OkPort);
    }
    EXPECT_EQ(Faults, "");
}

TEST_F(MapServerAdvDlgTest, WithoutProxyMapsTheListIsEmptyAndChoosingAHostShowsItsPort)
{
    CMapServerAdvDlg2 Dialog(NULL, u"https://docs.example/");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            // With no maps stored, not even "(none)" is offered.
            EXPECT_EQ(D.Items(AdvancedProxyHost), std::vector<std::u16string>{});
            EXPECT_EQ(D.Checked(AdvancedAutoProxy), (UINT)BST_CHECKED);
            EXPECT_FALSE(D.Enabled(AdvancedProxyHost));
            D.Press(IDCANCEL);
        },
        u"Advanced Settings");
    EXPECT_EQ(Dialog.DoModal(), 2);

    // Now there are maps, but none for the dialog's address, so the special proxy has to be
    // switched on by hand before a host can be chosen.
    WriteMaps({{u"https://a.example/", u"cache1:3128"}, {u"https://b.example/", u"cache2:8080"}});
    CMapServerAdvDlg2 Choosing(NULL, u"https://docs.example/");
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Check(AdvancedSpecialProxy);
            EXPECT_TRUE(D.Enabled(AdvancedProxyHost));
            D.Choose(AdvancedProxyHost, u"cache2");
            EXPECT_EQ(D.Text(AdvancedProxyPort), u"8080");
            // Passing through "(none)" shows that the port box is cleared and not left at 8080
            // from the host chosen before.
            D.Choose(AdvancedProxyHost, u"(none)");
            EXPECT_EQ(D.Text(AdvancedProxyPort), u"");
            D.Choose(AdvancedProxyHost, u"cache1");
            D.Press(IDOK);
        },
        u"Advanced Settings");
    EXPECT_EQ(Choosing.DoModal(), 1);
    EXPECT_TRUE(Choosing.specialProxy);
    EXPECT_EQ(std::u16string(Choosing.proxyHost), u"cache1");
    EXPECT_EQ(Choosing.proxyPort, 3128u);
}

TEST_F(MapServerAdvDlgTest, OkTakesPortsOf1To65535AndKeepsTheDialogOpenForOthers)
{
    struct Case {
        const WCHAR* Host;
        const WCHAR* Port;
        bool Taken;
        DWORD Expected;
    };
    // An empty port and 0 both become 8000. 4294967297 is 2^32 + 1 and would wrap to the valid
    // port 1 in 32 bits, so it shows that the range is checked before any cut. The last case has a
    // good port but no host.
    const Case Cases[] = {
        {u"cache", u"1", true, 1},          {u"cache", u"65535", true, 65535}, {u"cache", u"", true, 8000},
        {u"cache", u"0", true, 8000},       {u"cache", u"65536", false, 0},    {u"cache", u"99999999999", false, 0},
        {u"cache", u"4294967297", false, 0}, {u"cache", u"80a", false, 0},     {u"", u"3128", false, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Port, C.Port + std::char_traits<char16_t>::length(C.Port)).c_str());
        CMapServerAdvDlg2 Dialog(NULL, u"https://docs.example/");
        // The beep counter runs on across cases, so only its growth during this dialog is
        // compared: one beep for a refusal, none for an accepted entry.
        ULONG BeepsBefore = Win32Test_Beeps();
        bool StayedOpen = false;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                D.Check(AdvancedSpecialProxy);
                D.Type(AdvancedProxyHost, C.Host);
                D.Type(AdvancedProxyPort, C.Port);
                D.Press(IDOK);
                // Whether the dialog ended is asked right after OK. If it is still open it must be
                // cancelled here, or DoModal would not return; that is why a refused case ends
                // with 2 instead of 1.
                StayedOpen = !D.Ended();
                if (StayedOpen)
                    D.Press(IDCANCEL);
            },
            u"Advanced Settings");
        EXPECT_EQ(Dialog.DoModal(), C.Taken ? 1 : 2);
        EXPECT_EQ(StayedOpen, !C.Taken);
        EXPECT_EQ(Win32Test_Beeps() - BeepsBefore, C.Taken ? 0u : 1u);
        if (C.Taken) {
            EXPECT_EQ(std::u16string(Dialog.proxyHost), C.Host);
            EXPECT_EQ(Dialog.proxyPort, C.Expected);
        }
    }
}
}
