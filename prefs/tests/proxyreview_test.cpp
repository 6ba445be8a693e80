// The proxy review after a proxy change: the lines that tell the current
// setting from the driver's copy of a map, and a map whose share cannot be
// enumerated reported with the system's text and left out.
#include "prefs/proxyreview.h"

#include "servermap/tests/storefixture.h"
#include "win32/win32player.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
class ProxyReviewTest : public StoreFixture {};

TEST_F(ProxyReviewTest, TheLinesNameWhatTheDriversCopyHasOtherwise)
{
    auto Copy = [](bool Uses, const WCHAR* Address) {
        PlvServerMap Map = {};
        Map.AccessFlags = Uses ? SERVERMAP_ACCESS_HTTP_PROXY : 0;
        memcpy(Map.ProxyAddress, Address, (wcslen(Address) + 1) * sizeof(WCHAR));
        return Map;
    };
    const struct {
        LONG UseProxy;
        const WCHAR* Current;
        PlvServerMap Driver;
        std::u16string Lines;
    } Cases[] = {
        {2, u"http://proxy:8080", Copy(true, u"http://proxy:8080"), u""},
        {2, u"http://proxy:8080", Copy(false, u""), u"UseProxy: ON --> OFF\nProxyUrl: 'http://proxy:8080' --> ''"},
        {1, u"http://new:3128", Copy(true, u"http://old:3128"), u"ProxyUrl: 'http://new:3128' --> 'http://old:3128'"},
        {0, u"", Copy(true, u"http://old:3128"), u"UseProxy: OFF --> ON)"},
        {0, u"", Copy(false, u"http://stale:1"), u""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(ProxyChangeLines(C.UseProxy, C.Current, C.Driver), C.Lines);
}

TEST_F(ProxyReviewTest, AMapWhoseShareCannotBeReachedIsReported)
{
    LvComPtr<IStore> Store = LoadedStore();
    AddMap(Store.Get(), {u"Harbour", u"harbour", u"https://harbour.example/", u"Work"}, 0x7701);
    LONG Result = -1;
    ASSERT_EQ(Store->Save(&Result), S_OK);
    std::vector<std::u16string> Shown;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Shown.push_back(D.Text(0xFFFF));
            D.Press(IDOK);
        },
        u"Lumavault Drive");
    EXPECT_EQ(ReviewServerProxySettings(nullptr), S_OK);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_FALSE(Shown[0].empty());
}
}
