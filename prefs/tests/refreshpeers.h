// Emulated servers whose administrator's documents prescribe refresh rates,
// each with a map of the real server-map store logged on to it through the
// real gateway module, and the rows of the review dialog. Base is
// StoreFixture or a fixture built on it.
#pragma once

#include "prefs/refreshreview.h"

#include "servermap/tests/storefixture.h"
#include "support/productkeys.h"
#include "win32/win32player.h"

#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

template <class Base> class RefreshPeersOf : public Base {
protected:
    using Base::Root;
    using Rows = std::vector<std::vector<std::u16string>>;
    static constexpr LONG FirstInstanceId = 0x7601;

    struct Prescribing {
        const char* Rate;    // the document's autorefresh_interval
        const WCHAR* Name;   // the map's title and server name
    };

    // A server for each, alice/secret its user, and a map of each logged on
    // (the player types the password) and saved in the store; the maps'
    // instance ids count from FirstInstanceId in their order.
    void LogOnPrescribingServers(const std::vector<Prescribing>& Maps)
    {
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.dll", "PlvOutsideObjects.dll"},
                                                  &Status);
        ASSERT_EQ(Status, 0) << Out;
        LVClientRegistryKey Location(u"Location");
        ASSERT_EQ(Location.Create(), ERROR_SUCCESS);
        std::filesystem::create_directories(Root() + "/C/Cache");
        Location.SetString(u"C:\\Cache", u"Cache");

        LvComPtr<IStore> Store = Base::LoadedStore();
        LONG Id = FirstInstanceId;
        for (const Prescribing& M : Maps) {
            std::string Name = "peer-" + std::to_string(Id);
            std::ofstream(Root() + "/" + Name + ".json")
                << R"({"users": [{"username": "alice", "password": "secret", "handle": "User-5"}],
                  "admin_config": {"document": "<?xml version=\"1.0\"?><settings><configurations>)"
                   "<configuration id=\\\"autorefresh_interval\\\" type=\\\"integer\\\"><value>"
                << M.Rate << R"(</value></configuration></configurations></settings>"}, "items": []})";
            Peers.emplace_back();
            ASSERT_TRUE(Peers.back().Start(Root() + "/" + Name, {"--repository", Root() + "/" + Name + "-repository",
                                                                 "--seed", Root() + "/" + Name + ".json"}));
            std::string Url = "http://127.0.0.1:" + std::to_string(Peers.back().Port()) + "/";
            std::u16string Address(Url.begin(), Url.end());
            LvComPtr<IServer> Server = Base::MapOf({M.Name, M.Name, Address.c_str(), u"Work"}, Id++);
            LONG Result = -1;
            ASSERT_EQ(Store->Add(Server.Get(), &Result), S_OK);
            Win32Test_Play(
                [](Win32TestDialog& D) {
                    D.Type(203, u"secret");
                    D.Press(IDOK);
                },
                u"Lumavault User Authentication");
            ASSERT_EQ(Server->Logon(&Result), S_OK);
            ASSERT_EQ(Result, 0) << Url;
        }
        LONG Result = -1;
        ASSERT_EQ(Store->Save(&Result), S_OK);
    }

    // The rows of dialog 500 as it opens, and with Reload those after
    // "&Reload" as well.
    static void ReviewRows(Rows* Shown, Rows* Reloaded = nullptr)
    {
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                *Shown = D.Rows(501);
                if (Reloaded != nullptr) {
                    D.Press(502);
                    *Reloaded = D.Rows(501);
                }
                D.Press(IDCANCEL);
            },
            u"Administrator Refresh Settings");
        AdminRefreshConfigReviewDlg(nullptr).DoModal();
    }

    // The rate text of the named map's row.
    static std::u16string RateOf(const Rows& Of, const WCHAR* Name)
    {
        for (const auto& Row : Of)
            if (Row.size() == 2 && Row[0] == Name)
                return Row[1];
        return u"(no row)";
    }

    std::list<PlvEmulatedServer> Peers;
};
