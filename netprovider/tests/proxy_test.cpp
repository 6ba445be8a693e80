/*
 * Covers the choice of a proxy for a server address and the host entries made for the driver. The
 * user's Internet settings, the per-server proxy maps and the drive's own network preferences are
 * set in the registry, and the lookups are then expected to weigh them against the address. The
 * name lookups read a hosts file in the test root and need the module started first. Error codes
 * matter as much as texts here, since they tell "no proxy" from a bad call.
 */
#include "nptest.h"

#include <fstream>

namespace {
const char16_t* const ProxyMaps = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps";
const char16_t* const Internet = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char16_t* const Network = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";

using ProxyTest = NpTest;

TEST_F(ProxyTest, BypassLists)
{
    struct Case {
        const WCHAR* Url;
        const WCHAR* List;
        BOOL Exempt;
    } Cases[] = {
        {u"http://files/", u"<local>", TRUE},
        {u"http://files.corp/", u"<local>", FALSE},
        {u"http://files.corp/", u"*.corp", TRUE},
        {u"http://a.corp.example/", u"*.corp", TRUE},
        {u"http://single/", u"*.corp", TRUE},
        {u"http://FILES.Example/x", u"other files.example", TRUE},
        {u"http://files.example:8080/x", u"files.example", TRUE},
        {u"http://files.example", u"files.example", FALSE},
        {u"http://files.example/", nullptr, FALSE},
        {u"http://files.example/", u"", FALSE},
        {u"http://deep.files.example/", u"deep", TRUE},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(PlvNp_IsProxyBypassed(C.Url, C.List), C.Exempt)
            << Narrow(C.Url) << " / " << (C.List != nullptr ? Narrow(C.List) : "none");
}

TEST_F(ProxyTest, TheUsersProxyForAServer)
{
    DWORD On = 1;
    SetNumber(HKEY_CURRENT_USER, Internet, u"ProxyEnable", On);
    SetText(HKEY_CURRENT_USER, Internet, u"ProxyServer", u"proxy.test:3128");
    SetText(HKEY_CURRENT_USER, Internet, u"ProxyOverride", u"<local>");
    // A map entry is keyed by the server address and comes before the general proxy. The text
    // "(none)" means a direct connection, which is reported as ERROR_NOT_FOUND.
    SetText(HKEY_CURRENT_USER, ProxyMaps, u"http://direct.example/", u"(none)");
    SetText(HKEY_CURRENT_USER, ProxyMaps, u"http://mapped.example/", u"http://other.proxy:81");
    struct Case {
        const WCHAR* Server;
        DWORD Result;
        const WCHAR* Proxy;
    } Cases[] = {
        {u"http://direct.example/", ERROR_NOT_FOUND, u""},
        {u"http://mapped.example/", 0, u"http://other.proxy:81"},
        {u"http://any.example/", 0, u"http://proxy.test:3128"},
        {u"http://local/", ERROR_NOT_FOUND, u""},
    };
    for (const Case& C : Cases) {
        // Cleared for each row, so a refused lookup must leave the buffer empty and cannot show
        // the previous row's proxy.
        WCHAR Proxy[128] = {};
        EXPECT_EQ(PLVNPQueryProxy(C.Server, 0, Proxy, 128), C.Result) << Narrow(C.Server);
        EXPECT_EQ(std::u16string(Proxy), C.Proxy) << Narrow(C.Server);
    }
    WCHAR Proxy[128];
    EXPECT_EQ(PLVNPQueryProxy(u"http://any.example/", 1, Proxy, 128), (DWORD)ERROR_INVALID_PARAMETER);
    // A proxy text with its scheme is used as it is.
    SetText(HKEY_CURRENT_USER, Internet, u"ProxyServer", u"HTTP://proxy.test:3128");
    EXPECT_EQ(PLVNPQueryProxy(u"http://any.example/", 0, Proxy, 128), 0u);
    EXPECT_EQ(std::u16string(Proxy), u"HTTP://proxy.test:3128");
}

TEST_F(ProxyTest, HostEntriesOfNamesNotOfAddresses)
{
    // The temporary stream closes at the end of this statement, so the entry is written out before
    // the first lookup.
    std::ofstream(Root() + "/hosts") << "127.0.0.2 demo\n";
    // Starting the module also starts Winsock, which the name lookups need; PlvNp_ModuleCleanup at
    // the end is its counterpart.
    ASSERT_TRUE(PlvNp_ModuleInit(NULL));
    WCHAR Entry[64];
    int Error = -1;
    EXPECT_EQ(PlvNp_ResolveHost(u"http://demo:8080/x", Entry, 64, &Error), 15u);
    EXPECT_EQ(std::u16string(Entry), u"demo@127.0.0.2");
    // A numeric host needs no entry. It returns 0 with Error 0, as does a text without a scheme,
    // whereas a failed lookup returns 0 with a nonzero Error. Callers must look at Error to tell
    // them apart.
    EXPECT_EQ(PlvNp_ResolveHost(u"http://127.0.0.1:8080/", Entry, 64, &Error), 0u);
    EXPECT_EQ(Error, 0);
    EXPECT_EQ(PlvNp_ResolveHost(u"no scheme", Entry, 64, &Error), 0u);
    EXPECT_EQ(Error, 0);
    EXPECT_EQ(PlvNp_ResolveHost(u"http://no-such-host.invalid/", Entry, 64, &Error), 0u);
    EXPECT_EQ(Error, 11001);
    // A numeric address sends nothing to the driver (there is none here).
    EXPECT_EQ(PLVNPResolveHostIp(u"http://127.0.0.1/"), 0u);
    PlvNp_ModuleCleanup();
}

TEST_F(ProxyTest, WebLoginTargetsTakeTheConfiguredProxy)
{
    SetNumber(HKEY_CURRENT_USER, Network, u"ProxyType", 1);
    SetText(HKEY_CURRENT_USER, Network, u"ProxyHost", u"proxy.test");
    // The same map goes through both calls, so the second one has to clear the flag that the first
    // one set.
    PlvServerMap Map = {};
    PlvNp_ApplyProxySettings("https://127.0.0.1/login", &Map);
    EXPECT_EQ(std::u16string(Map.ServerAddress), u"https://127.0.0.1/login");
    EXPECT_EQ(std::u16string(Map.ProxyAddress), u"http://proxy.test:8000");
    EXPECT_TRUE(Map.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
    SetNumber(HKEY_CURRENT_USER, Network, u"ProxyType", 0);
    PlvNp_ApplyProxySettings("https://127.0.0.1/login", &Map);
    EXPECT_FALSE(Map.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
}
}
