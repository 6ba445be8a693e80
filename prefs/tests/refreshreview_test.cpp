// The server maps' refresh rates as the administrator reviews them: each
// map's prescribed rate as text (a rate outside -1..32767 is invalid and
// set nowhere), the "..." button of the Display page shown when a map
// prescribes one or the user asks for it, and a reload that reaches no
// server leaving the rows as they were, and one against the emulated server
// taking the rate its administrator's document gives.
#include "prefs/displaypage.h"
#include "prefs/refreshreview.h"
#include "prefs/tests/refreshpeers.h"

#include "console/tests/customprops.h"
#include "servermap/tests/storefixture.h"
#include "support/productkeys.h"
#include "testing/pictures.h"
#include "win32/win32player.h"

#include <string>
#include <vector>

namespace {
class RefreshReviewTest : public RefreshPeersOf<StoreFixture> {
protected:
    void SetUp() override
    {
        RefreshPeersOf<StoreFixture>::SetUp();
        PrefsInstance = GetModuleHandleW(nullptr);
    }
    // Maps named after their rates, each with its prescribed text (NULL: none).
    void AddMaps(const std::vector<std::pair<const WCHAR*, const WCHAR*>>& Maps)
    {
        LvComPtr<IStore> Store = LoadedStore();
        LONG Id = 0x7501;
        std::vector<LvComPtr<IServer>> Added;
        for (auto [Name, Rate] : Maps) {
            Added.push_back(MapOf({Name, Name, u"https://dms.example/", u"Work"}, Id++));
            LONG Result = -1;
            ASSERT_EQ(Store->Add(Added.back().Get(), &Result), S_OK);
        }
        LONG Result = -1;
        ASSERT_EQ(Store->Save(&Result), S_OK);
        // A map's properties are kept with its stored entry.
        for (size_t i = 0; i < Maps.size(); i++) {
            if (Maps[i].second != nullptr) {
                ASSERT_NO_FATAL_FAILURE(
                    SaveCustomProp(Added[i].Get(), u"AdminCfg", u"autorefresh_interval", Maps[i].second));
            }
        }
    }
};

TEST_F(RefreshReviewTest, ParsedRatesStayWithinMinusOneAndTheLargestInterval)
{
    const struct {
        const WCHAR* Text;
        BOOL Valid;
        int Seconds;
    } Cases[] = {{u"-1", TRUE, -1}, {u"0", TRUE, 0}, {u"60", TRUE, 60}, {u"32767", TRUE, 32767},
                 {u"-5", FALSE, 0}, {u"32768", FALSE, 0}, {u"70000", FALSE, 0}, {u"", FALSE, 0},
                 {u"-", FALSE, 0}, {u"6 0", FALSE, 0}, {u"1e3", FALSE, 0}};
    for (const auto& C : Cases) {
        int Seconds = 99;
        SCOPED_TRACE(std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text)));
        EXPECT_EQ(ParseRefreshRate(C.Text, Seconds), C.Valid);
        if (C.Valid) {
            EXPECT_EQ(Seconds, C.Seconds);
        }
    }
}

TEST_F(RefreshReviewTest, EachMapShowsItsRateAndAReloadWithoutServersKeepsThem)
{
    ASSERT_NO_FATAL_FAILURE(AddMaps({{u"disabled", u"-1"},
                                     {u"invalid", u"-5"},
                                     {u"none", u"0"},
                                     {u"minute", u"60"},
                                     {u"toolong", u"70000"},
                                     {u"unset", nullptr}}));
    std::vector<std::vector<std::u16string>> Shown, Reloaded;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Shown = D.Rows(501);
            EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/prefs500.html"), "");
            D.Press(502);
            Reloaded = D.Rows(501);
            D.Press(IDCANCEL);
        },
        u"Administrator Refresh Settings");
    AdminRefreshConfigReviewDlg(nullptr).DoModal();
    // Sorted descending by server name.
    EXPECT_EQ(Shown, (Rows{{u"unset", u"(Not Specified)"},
                           {u"toolong", u"(Invalid Rate)"},
                           {u"none", u"(Not Specified)"},
                           {u"minute", u"Every 60 seconds"},
                           {u"invalid", u"(Invalid Rate)"},
                           {u"disabled", u"(Refresh Disabled)"}}));
    EXPECT_EQ(Reloaded, Shown);
}

// Each map's server prescribes its rate in the administrator's document; the
// maps are logged on before the dialog opens. The
// driver is not running here, so a valid rate it could not take leaves its
// row as it was, while an invalid one, which is sent nowhere, shows at once.
// A second dialog shows every rate the reload stored.
TEST_F(RefreshReviewTest, AReloadTakesTheRateEachServerPrescribes)
{
    const struct {
        const char* Rate;
        const WCHAR* Name;
        const WCHAR* Reloaded;
        const WCHAR* Stored;
    } Cases[] = {{"-1", u"disabled", u"(Not Specified)", u"(Refresh Disabled)"},
                 {"-5", u"invalid", u"(Invalid Rate)", u"(Invalid Rate)"},
                 {"0", u"none", u"(Not Specified)", u"(Not Specified)"},
                 {"60", u"minute", u"(Not Specified)", u"Every 60 seconds"},
                 {"70000", u"toolong", u"(Invalid Rate)", u"(Invalid Rate)"}};
    std::vector<Prescribing> Maps;
    for (const auto& C : Cases)
        Maps.push_back({C.Rate, C.Name});
    ASSERT_NO_FATAL_FAILURE(LogOnPrescribingServers(Maps));

    Rows Shown, Reloaded, Stored;
    ReviewRows(&Shown, &Reloaded);
    ReviewRows(&Stored);
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Rate);
        EXPECT_EQ(RateOf(Shown, C.Name), u"(Not Specified)");
        EXPECT_EQ(RateOf(Reloaded, C.Name), C.Reloaded);
        EXPECT_EQ(RateOf(Stored, C.Name), C.Stored);
    }
}

TEST_F(RefreshReviewTest, TheReviewButtonShowsWhenAMapPrescribesARateOrTheUserAsks)
{
    const struct {
        DWORD Flags;
        const WCHAR* Rate;
        DWORD Wanted;
        bool Shown;
    } Cases[] = {{0, u"60", 1, false}, {0x10000, u"60", 0, true}, {0x10000, nullptr, 0, false},
                 {0x10000, nullptr, 1, true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Flags) + (C.Rate != nullptr ? " rate " : " none ") + std::to_string(C.Wanted));
        CommonSettingsKey(u"DesktopIntegration").WriteDword(u"PreferencesFlags", C.Flags);
        PreferencesKey(u"DirQuery").WriteDword(u"WantPerServerRefreshCheckUI", C.Wanted);
        LvComPtr<IStore> Store = LoadedStore();
        LONG Result = -1;
        for (LvComPtr<IServer> Server; Store->Reset(&Result), Store->Next(&Result, Server.Put()) == S_OK && Server;) {
            Store->Remove(Server.Get(), &Result);
            Server.Reset();
        }
        Store->Save(&Result);
        ASSERT_NO_FATAL_FAILURE(AddMaps({{u"map", C.Rate}}));
        bool Button = true;
        CPropSheet Sheet(200, nullptr, 0);
        ProppageDisplay Page;
        Sheet.AddPage(&Page, 0);
        Win32Test_Play([&](Win32TestDialog& D) {
            Button = D.Has(500);
            D.Press(IDCANCEL);
        });
        Sheet.Run();
        EXPECT_EQ(Button, C.Shown);
    }
}
}
