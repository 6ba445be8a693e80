// The proxy of a server URL from the user's Internet settings: the bypass
// list, the fixed list, the proxy address's host and port, and the cache
// of detections, which answers only for the URL it was found for. Detection
// alone never finds a script on this machine (12180), so a cached answer
// shows itself by succeeding where a detection would fail.
#include "servermap/autoproxy.h"

#include "support/regkey.h"

#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <ctime>
#include <string>

namespace {

// Registry values steer these tests: the fixture's helpers plant Internet settings or a detection
// record, and an AutoProxyHelper then resolves a URL against them. A helper is asked whether
// automatic proxies are wanted, reads the settings, and only then is asked for the proxy. The
// settings key and the detection key are the state that steps within a test share, so a later step
// overwrites or deletes what an earlier one left. The plain functions for bypass lists, proxy
// addresses and cache names are checked with tables alone.
const WCHAR InternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const WCHAR DetectionCache[] = u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers";

class AutoProxyTest : public PlvRootTest {
protected:
    static void InternetSetting(const WCHAR* name, const WCHAR* text)
    {
        RegistryKey Key(HKEY_CURRENT_USER, InternetSettings);
        Key.SetString(text, name);
    }
    // A literal 0 converts equally well to a null pointer and to DWORD, so a call that passes zero
    // must cast it to choose between the two overloads.
    static void InternetSetting(const WCHAR* name, DWORD value)
    {
        RegistryKey Key(HKEY_CURRENT_USER, InternetSettings);
        Key.SetDword(name, value);
    }
    static void FixedList(const WCHAR* proxies, const WCHAR* bypass)
    {
        InternetSetting(u"ProxyEnable", 1);
        InternetSetting(u"ProxyServer", proxies);
        // Null leaves whatever ProxyOverride is already stored; an empty string replaces it with
        // an empty list.
        if (bypass != nullptr)
            InternetSetting(u"ProxyOverride", bypass);
    }
    // A detection's record as GetProxyForServer leaves it.
    static void CacheEntry(const WCHAR* target, const WCHAR* proxy, DWORD update, DWORD error = 0)
    {
        // The update time is in seconds, as Now() gives it. ProxyCacheTimeout is not touched here,
        // so a test that depends on it has to set or delete it itself.
        RegistryKey Key(HKEY_CURRENT_USER, DetectionCache);
        Key.SetDword(u"ProxyDetectError", error);
        Key.SetString(target, u"ProxyTarget");
        Key.SetString(proxy, u"ProxyCache");
        Key.SetDword(u"ProxyCacheUpdate", update);
    }
    static std::u16string CachedText(const WCHAR* name)
    {
        WCHAR Text[256];
        RegistryKey(HKEY_CURRENT_USER, DetectionCache).QueryString(name, 256, Text);
        return Text;
    }
    static DWORD CachedNumber(const WCHAR* name)
    {
        return RegistryKey(HKEY_CURRENT_USER, DetectionCache).QueryDword(name, 0xFFFFFFFF);
    }
    // Cut to 32 bits because the record keeps its time as a DWORD.
    static DWORD Now() { return (DWORD)time(nullptr); }

    struct Answer {
        HRESULT Result;
        std::u16string Proxy;
        std::u16string Host;
        DWORD Port;
    };
    // Proxy starts with a marker text so that a case can tell an unwritten buffer from an empty
    // answer. A direct connection, for instance, is expected to leave "untouched" and port 0. The
    // caller must have run ReadIEConfig on the helper.
    static Answer Resolve(AutoProxyHelper& Helper)
    {
        WCHAR Proxy[128] = u"untouched";
        WCHAR Host[128] = {};
        DWORD Port = 0;
        HRESULT Result = Helper.GetProxyForServer(Proxy, 128, Host, 128, &Port);
        return {Result, Proxy, Host, Port};
    }
    // Builds a new helper for each call, so settings changed between two calls take effect. The
    // result of ReadIEConfig is not checked here; tests that depend on it call it themselves.
    static Answer Resolve(const WCHAR* url)
    {
        AutoProxyHelper Helper(url);
        EXPECT_TRUE(Helper.IsAutoProxyWanted());
        Helper.ReadIEConfig();
        return Resolve(Helper);
    }
};

TEST(ProxyBypassTest, EntriesCoverHostsLabelByLabel)
{
    // Labels are compared from the left, without regard to case, as far as both names have them:
    // "intranet" covers "intranet.beta.gamma" and "a.b.c" covers "a.b", but "beta" fails at the
    // first label. <local> covers names without a dot. Semicolons and spaces both separate
    // entries, and empty entries cover nothing.
    struct Case {
        const WCHAR* List;
        const WCHAR* Host;
        bool Covered;
    } Cases[] = {
        {u"<local>", u"intranet", true},
        {u"<local>", u"intranet.beta.gamma", false},
        {u"*.example.com", u"host.example.com", true},
        {u"*.example.com", u"host.example.org", false},
        {u"intranet", u"intranet.beta.gamma", true},
        {u"INTRANET.Beta", u"intranet.beta.gamma", true},
        {u"beta", u"intranet.beta.gamma", false},
        {u"a.b.c", u"a.b", true},
        {u"other;*.example.com", u"www.example.com", true},
        {u"other *.example.com", u"www.example.com", true},
        {u";;", u"host", false},
        {u"", u"host", false},
        {u"<local>;*.corp", u"x.corp", true},
    };
    // The message narrows each UTF-16 unit to a char, which is readable only because the table is
    // plain ASCII.
    for (const Case& C : Cases)
        EXPECT_EQ(ProxyBypassCovers(C.List, C.Host), C.Covered)
            << std::string(C.List, C.List + wcslen(C.List)) << " / " << std::string(C.Host, C.Host + wcslen(C.Host));
}

TEST(ProxyAddressTest, HostAndPortWithTheDefaultPort)
{
    // A missing port and port 0 both give 8000. The scheme is optional, and a path after the port
    // is dropped.
    struct Case {
        const WCHAR* Address;
        const WCHAR* Host;
        DWORD Port;
    } Cases[] = {
        {u"http://proxy.example:3128", u"proxy.example", 3128},
        {u"http://proxy.example", u"proxy.example", 8000},
        {u"http://proxy.example:0", u"proxy.example", 8000},
        {u"http://proxy.example:81/path", u"proxy.example", 81},
        {u"proxy.example:444", u"proxy.example", 444},
    };
    for (const Case& C : Cases) {
        WCHAR Host[128] = {};
        DWORD Port = 0;
        ParseProxyAddress(C.Address, Host, 128, &Port);
        EXPECT_EQ(std::u16string(Host), C.Host);
        EXPECT_EQ(Port, C.Port);
    }
    // Six characters hold five and the terminator, so "proxy.example" is cut to "proxy". The port
    // pointer may be null.
    WCHAR Short[6] = {};
    ParseProxyAddress(u"http://proxy.example:81", Short, 6, nullptr);
    EXPECT_EQ(std::u16string(Short), u"proxy");
}

TEST(ProxyCacheNameTest, CutAndMadeAKeyName)
{
    struct Case {
        const WCHAR* Url;
        const WCHAR* Name;
    } Cases[] = {
        {u"http://host:8080/lvweb/x", u"http___host_8080"},
        {u"http://host/docs/lvcgi/lv.py/Login", u"http___host_docs"},
        {u"https://host/docs/", u"https___host_docs"},
        {u"http://host/a b|c", u"http___host_a_b_c"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ProxyCacheName(C.Url), C.Name);
}

TEST_F(AutoProxyTest, AddressLiteralsAreDottedIpv4Hosts)
{
    struct Case {
        const WCHAR* Url;
        bool Literal;
    } Cases[] = {
        {u"http://10.1.2.3/lvcgi", true},
        {u"https://127.0.0.5:8443/", true},
        {u"http://host.example/", false},
        {u"10.1.2.3", false},
        {u"http://10.1.2.x/", false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(AutoProxyHelper(C.Url).IsHostAddressLiteral(), C.Literal)
            << std::string(C.Url, C.Url + wcslen(C.Url));
}

TEST_F(AutoProxyTest, ProxyTypeAndInternetSettingsDecideWhetherToResolve)
{
    EXPECT_TRUE(AutoProxyHelper(u"http://host/").IsAutoProxyWanted());
    {
        AutoProxyHelper Helper(u"http://host/");
        EXPECT_FALSE(Helper.ReadIEConfig()) << "no setting allows a resolution";
    }
    InternetSetting(u"AutoDetect", 1);
    EXPECT_TRUE(AutoProxyHelper(u"http://host/").ReadIEConfig());
    // Detection is switched off again so that the next success can come only from the script's
    // address.
    InternetSetting(u"AutoDetect", (DWORD)0);
    InternetSetting(u"AutoConfigURL", u"http://127.0.0.1:1/proxy.pac");
    {
        AutoProxyHelper Helper(u"http://host/");
        EXPECT_TRUE(Helper.ReadIEConfig()) << "a script may be used by default";
        EXPECT_TRUE(Helper.hasConfigScript);
    }
    // With detection off, the script is the only source left; forbidding it for the machine
    // therefore makes ReadIEConfig fail.
    RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network")
        .SetDword(u"CanUseIeConfigScript", 0);
    EXPECT_FALSE(AutoProxyHelper(u"http://host/").ReadIEConfig());

    // The user's ProxyType is judged by IsAutoProxyWanted, apart from the Internet settings that
    // ReadIEConfig judges.
    RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network").SetDword(u"ProxyType", 1);
    EXPECT_FALSE(AutoProxyHelper(u"http://host/").IsAutoProxyWanted());
}

TEST_F(AutoProxyTest, WithoutWinHttpNothingIsResolved)
{
    // The library is removed before the helper is built, and AutoDetect is on, so the refusals
    // below come from the missing library and not from the settings.
    Win32Test_RemoveImage(u"winhttp.dll");
    InternetSetting(u"AutoDetect", 1);
    AutoProxyHelper Helper(u"http://server.example/");
    EXPECT_EQ(Helper.Load(), 0);
    EXPECT_EQ(Helper.Module, (HMODULE) nullptr);
    EXPECT_FALSE(Helper.IsAutoProxyWanted());
    EXPECT_FALSE(Helper.ReadIEConfig());
}

TEST_F(AutoProxyTest, FixedListPicksTheSchemesEntryOrTheWholeList)
{
    struct Case {
        const WCHAR* List;
        const WCHAR* Bypass;
        const WCHAR* Url;
        HRESULT Result;
        const WCHAR* Proxy;
        DWORD Port;
    } Cases[] = {
        {u"http=a:81;https=b:444", nullptr, u"http://server/", S_OK, u"http://a:81", 81},
        {u"http=a:81;https=b:444", nullptr, u"https://server/", S_OK, u"http://b:444", 444},
        {u"p:3128", nullptr, u"http://server/", S_OK, u"http://p:3128", 3128},
        {u"p:3128", nullptr, u"https://server/", S_OK, u"http://p:3128", 3128},
        {u"HTTP=a:81", nullptr, u"http://server/", S_OK, u"http://a:81", 81},
        {u"p", nullptr, u"http://server/", S_OK, u"http://p", 8000},
        {u"p:3128", u"<local>", u"http://intranet/docs", ProxyDirect, u"untouched", 0},
        {u"p:3128", u"<local>", u"http://intranet.beta.gamma/", S_OK, u"http://p:3128", 3128},
        {u"p:3128", u"*.example.com", u"https://host.example.com:8443/", ProxyDirect, u"untouched", 0},
    };
    for (const Case& C : Cases) {
        // Null is turned into an empty list so that no row inherits the bypass list of the row
        // before it.
        FixedList(C.List, C.Bypass != nullptr ? C.Bypass : u"");
        Answer A = Resolve(C.Url);
        EXPECT_EQ(A.Result, C.Result);
        EXPECT_EQ(A.Proxy, C.Proxy);
        EXPECT_EQ(A.Port, C.Port);
    }
}

TEST_F(AutoProxyTest, ShortAddressBufferIsLeftAloneButHostAndPortAreGiven)
{
    FixedList(u"proxy.example:3128", u"");
    AutoProxyHelper Helper(u"http://server/");
    ASSERT_TRUE(Helper.ReadIEConfig());
    // The proxy has 18 characters: the buffer must hold more than 26.
    WCHAR Proxy[26] = u"untouched";
    WCHAR Host[128] = {};
    DWORD Port = 0;
    // The result is S_OK even though the address is not written; a short buffer shows only by its
    // unchanged text.
    EXPECT_EQ(Helper.GetProxyForServer(Proxy, 26, Host, 128, &Port), S_OK);
    EXPECT_EQ(std::u16string(Proxy), u"untouched");
    EXPECT_EQ(std::u16string(Host), u"proxy.example");
    EXPECT_EQ(Port, 3128u);
    // 27 is the smallest size that passes the limit. Host and port are optional outputs, so null
    // is accepted for both.
    WCHAR Longer[27] = {};
    EXPECT_EQ(Helper.GetProxyForServer(Longer, 27, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(std::u16string(Longer), u"http://proxy.example:3128");
}

TEST_F(AutoProxyTest, NothingToResolveWithoutAUrl)
{
    // Resolution is allowed by the settings, so the result can only be due to the URL. A scheme
    // with no host after it counts as no URL.
    InternetSetting(u"AutoDetect", 1);
    EXPECT_EQ(Resolve(u"").Result, ProxyNothingToResolve);
    InternetSetting(u"AutoConfigURL", u"http://127.0.0.1:1/proxy.pac");
    EXPECT_EQ(Resolve(u"http://").Result, ProxyNothingToResolve);
    EXPECT_EQ(Resolve(u"https://").Result, ProxyNothingToResolve);
}

TEST_F(AutoProxyTest, FailedDetectionIsRecordedForItsTarget)
{
    InternetSetting(u"AutoDetect", 1);
    AutoProxyHelper Helper(u"http://server.example/");
    ASSERT_TRUE(Helper.ReadIEConfig());
    EXPECT_EQ(Resolve(Helper).Result, ProxyDetectionFailed);
    EXPECT_EQ(Helper.lastError, (DWORD)ERROR_WINHTTP_AUTODETECTION_FAILED);
    EXPECT_EQ(CachedNumber(u"ProxyDetectError"), (DWORD)ERROR_WINHTTP_AUTODETECTION_FAILED);
    EXPECT_EQ(CachedText(u"ProxyTarget"), u"http://server.example/");
    EXPECT_EQ(CachedText(u"ProxyCache"), u"");
    // The subtraction is unsigned: a stamp of 0 or one later than now gives a huge difference and
    // fails too.
    EXPECT_LE(Now() - CachedNumber(u"ProxyCacheUpdate"), 5u);
}

TEST_F(AutoProxyTest, CachedDetectionAnswersOnlyWhileValidAndForItsOwnTarget)
{
    InternetSetting(u"AutoDetect", 1);
    // An age of 601 seconds is past the default timeout, while 100 is past a stored timeout of 60.
    // A stored timeout of 0 means no expiry, so even 100000 seconds is accepted. An empty proxy
    // means a direct connection when the recorded error is 0, and a failure when it is 12180.
    struct Case {
        const char* Why;
        const WCHAR* Target;
        const WCHAR* Cached;
        DWORD Age;
        DWORD Error;
        DWORD Timeout;    // 0xFFFFFFFF: the default
        HRESULT Result;
    } Cases[] = {
        {"fresh", u"http://server.example/", u"cached.example:3128", 10, 0, 0xFFFFFFFF, S_OK},
        {"another target", u"http://other.example/", u"cached.example:3128", 10, 0, 0xFFFFFFFF, ProxyDetectionFailed},
        {"expired", u"http://server.example/", u"cached.example:3128", 601, 0, 0xFFFFFFFF, ProxyDetectionFailed},
        {"own timeout", u"http://server.example/", u"cached.example:3128", 100, 0, 60, ProxyDetectionFailed},
        {"no expiry", u"http://server.example/", u"cached.example:3128", 100000, 0, 0, S_OK},
        {"failed before", u"http://server.example/", u"", 10, 12180, 0xFFFFFFFF, ProxyDetectionFailed},
        {"direct", u"http://server.example/", u"", 10, 0, 0xFFFFFFFF, ProxyDirect},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Why);
        CacheEntry(C.Target, C.Cached, Now() - C.Age, C.Error);
        HKEY Key = nullptr;
        // RegOpenKeyExW does not create a key, so this must follow CacheEntry.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, DetectionCache, 0, KEY_SET_VALUE, &Key), ERROR_SUCCESS);
        // Without the deletion, the 0 stored for "no expiry" would carry over into the rows that
        // expect the default. The value may not exist yet, so the deletion's result is ignored.
        if (C.Timeout != 0xFFFFFFFF)
            RegSetValueExW(Key, u"ProxyCacheTimeout", 0, REG_DWORD, (const BYTE*)&C.Timeout, sizeof C.Timeout);
        else
            RegDeleteValueW(Key, u"ProxyCacheTimeout");
        RegCloseKey(Key);
        Answer A = Resolve(u"http://server.example/");
        EXPECT_EQ(A.Result, C.Result);
        if (C.Result == S_OK) {
            EXPECT_EQ(A.Proxy, u"http://cached.example:3128");
            EXPECT_EQ(A.Host, u"cached.example");
            EXPECT_EQ(A.Port, 3128u);
            EXPECT_EQ(CachedText(u"ProxyTarget"), C.Target) << "a cached answer is not written again";
        }
        if (C.Result == ProxyDetectionFailed) {
            // For "another target" this shows that the failed detection replaced the other URL's
            // record with its own.
            EXPECT_EQ(CachedText(u"ProxyTarget"), u"http://server.example/");
        }
    }
}

}
