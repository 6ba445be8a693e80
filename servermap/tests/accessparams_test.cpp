// The address and folder parameters of a new server map: URL
// normalisation into the record, the proxy's sources in their order, the
// installer's first server, the folder names with host aliases, and the
// browser's cookie for a server.
#include "servermap/accessparams.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"

#include "testing/plvtest.h"

#include "wininet/wininet.h"

#include <string>

namespace {

// Runs the server map parameter functions against registry values and browser cookies that the
// cases write, then checks the returned number and the fields filled in. The registry is the state
// a case shares with the code under test, so settings must be written before the call that reads
// them. A URL goes through LvServerAccessParams into a ServerMapRecord, while host, user and the
// secure flag of a record go through MakeFolderNames into the folder names. Both steps keep some
// values they find already filled, so most cases start from a fresh object.
const WCHAR NetworkPreferences[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
const WCHAR InternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const WCHAR Installer[] = u"Software\\Pelam\\Lumavault Client\\Installer";

class AccessParamsTest : public PlvRootTest {
protected:
    // The base fixture is set up first. GetModuleHandleW(nullptr) gives the test executable
    // itself, so resources are looked up there and not in a DLL of the product.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // The test carries the module's string table.
        LvsupModuleCore.ResourceModule = GetModuleHandleW(nullptr);
    }
    // Two overloads, one for each registry type. A plain 0 as the value would fit DWORD and null
    // pointer equally well and not compile, hence the (DWORD)0 in the callers; a plain 1 can only
    // be a number.
    static void Preference(const WCHAR* name, DWORD value)
    {
        RegistryKey(HKEY_CURRENT_USER, NetworkPreferences).SetDword(name, value);
    }
    static void Preference(const WCHAR* name, const WCHAR* text)
    {
        // SetString takes the data first and the value name second, the reverse of SetDword.
        // Swapped arguments would still compile, as both are strings.
        RegistryKey(HKEY_CURRENT_USER, NetworkPreferences).SetString(text, name);
    }
    static void ProxyMap(const WCHAR* url, const WCHAR* value)
    {
        std::u16string Key = std::u16string(NetworkPreferences) + u"\\ProxyMaps";
        RegistryKey(HKEY_CURRENT_USER, Key.c_str()).SetString(value, url);
    }
    // The user's Internet settings name one proxy for every server.
    static void FixedList()
    {
        RegistryKey Key(HKEY_CURRENT_USER, InternetSettings);
        Key.SetDword(u"ProxyEnable", 1);
        Key.SetString(u"fixed.example:3128", u"ProxyServer");
    }
    // The copy has no length check, so a URL given here must fit the url field with its
    // terminator.
    static LvServerAccessParams Params(const WCHAR* url)
    {
        LvServerAccessParams P;
        wcscpy(P.url, url);
        return P;
    }
    static ServerMapRecord Record(const WCHAR* host, const WCHAR* user, bool secure)
    {
        // All fields start at zero, so whatever a case does not pass in is empty.
        ServerMapRecord R = {};
        wcscpy(R.host, host);
        wcscpy(R.userName, user);
        R.secure = secure ? 1 : 0;
        return R;
    }
};

TEST_F(AccessParamsTest, UrlBecomesTheRecordsBaseUrl)
{
    // ProxyType 0 means no proxy, which is why the accepted rows expect useProxy 0 and an empty
    // proxyUrl.
    Preference(u"ProxyType", (DWORD)0);
    // The scheme becomes lower case but the host keeps its case. A port is dropped only if it is
    // the default of its own scheme: 80 goes for http and 443 for https, while https with 80 keeps
    // it. The path is cut from "lvcgi" or "lvweb" on, so "/docs/lvcgi/lv.py/" leaves "/docs/", and
    // a missing final slash is added. Another scheme, no scheme, a port above 65535 or one that is
    // not a number is refused.
    struct Case {
        const WCHAR* Url;
        const WCHAR* Base;    // nullptr: refused
        const WCHAR* Host;
        DWORD Secure;
    } Cases[] = {
        {u"HTTPS://Host:8443/lvcgi/lv.py/Login", u"https://Host:8443/", u"Host", 1},
        {u"http://host:80/docs", u"http://host/docs/", u"host", 0},
        {u"https://host:443/a/b/", u"https://host/a/b/", u"host", 1},
        {u"http://host/lvweb/item", u"http://host/", u"host", 0},
        {u"http://host", u"http://host/", u"host", 0},
        {u"http://host:8480/docs/lvcgi/lv.py/", u"http://host:8480/docs/", u"host", 0},
        {u"https://host:80/", u"https://host:80/", u"host", 1},
        {u"ftp://host/", nullptr, nullptr, 0},
        {u"host/docs", nullptr, nullptr, 0},
        {u"http://host:99999/", nullptr, nullptr, 0},
        {u"http://host:x/", nullptr, nullptr, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Url, C.Url + wcslen(C.Url)));
        LvServerAccessParams P = Params(C.Url);
        ServerMapRecord R = {};
        // Both fields are filled beforehand so that the two outcomes can be told apart: a refused
        // URL must leave them as they are, an accepted one replaces the text and clears the flag.
        R.reservedFlag = 1;
        wcscpy(R.url, u"before");
        int Applied = P.ApplyToServerMap(R);
        if (C.Base == nullptr) {
            EXPECT_EQ(Applied, 0);
            EXPECT_EQ(std::u16string(R.url), u"before");
            EXPECT_EQ(R.reservedFlag, 1u);
            continue;
        }
        EXPECT_EQ(Applied, 1);
        EXPECT_EQ(std::u16string(R.url), C.Base);
        EXPECT_EQ(std::u16string(R.host), C.Host);
        EXPECT_EQ(R.secure, C.Secure);
        EXPECT_EQ(R.reservedFlag, 0u);
        EXPECT_EQ(R.useProxy, 0u);
        EXPECT_EQ(std::u16string(R.proxyUrl), u"");
        EXPECT_TRUE(P.complete);
        EXPECT_TRUE(P.changed);
    }
}

TEST_F(AccessParamsTest, ProxyUrlAndTheCompleteAndChangedMarks)
{
    struct Case {
        DWORD Port;
        const WCHAR* Proxy;
    } Cases[] = {{8000, u"http://proxy.example"}, {0, u"http://proxy.example"}, {3128, u"http://proxy.example:3128"}};
    for (const Case& C : Cases) {
        LvServerAccessParams P = Params(u"http://server.example/");
        wcscpy(P.proxyHost, u"proxy.example");
        P.proxyPort = C.Port;
        P.useProxy = true;
        ServerMapRecord R = {};
        ASSERT_EQ(P.ApplyToServerMap(R), 1);
        EXPECT_EQ(std::u16string(R.proxyUrl), C.Proxy);
        EXPECT_EQ(R.useProxy, 1u);
        EXPECT_TRUE(P.complete);
        EXPECT_TRUE(P.changed);
        // The same parameters go onto the record they have just filled, so nothing differs and the
        // changed mark must go back to false.
        ASSERT_EQ(P.ApplyToServerMap(R), 1);
        EXPECT_FALSE(P.changed) << "the same address again";
        // Only the record's flag is cleared. The parameters still ask for the proxy, so the
        // address is equal and the flag alone must count as a change.
        R.useProxy = 0;
        ASSERT_EQ(P.ApplyToServerMap(R), 1);
        EXPECT_TRUE(P.changed) << "the use-proxy flag differed";
    }
    // A URL without a host is still applied with result 1, so callers have to look at the complete
    // mark and not just at the result.
    LvServerAccessParams P = Params(u"http:///docs");
    ServerMapRecord R = {};
    ASSERT_EQ(P.ApplyToServerMap(R), 1);
    EXPECT_FALSE(P.complete) << "no host";
    EXPECT_FALSE(P.changed);
}

TEST_F(AccessParamsTest, ProxyComesFromTheFirstSourceThatAnswers)
{
    // A proxy map entry wins over everything else, and "(none)" in it ends the search with port 0.
    // Without a ProxyType the Internet settings decide, but not for an address literal such as
    // 10.1.2.3. Type 1 takes ProxyHost and ignores the Internet settings, type 0 uses no proxy.
    // Where no port is written, and where no proxy is found, the port is 8000. FixedList is added
    // to several rows to show that it is passed over.
    struct Case {
        const char* Why;
        // A plain function pointer, which only lambdas without captures convert to. The fixture's
        // helpers are static for that reason: such a lambda has no object to call them on.
        void (*Settings)();
        const WCHAR* Url;
        bool UseProxy;
        const WCHAR* Host;
        DWORD Port;
    } Cases[] = {
        {"proxy map", [] { ProxyMap(u"http://server.example/", u"mapped.example:81"); }, u"http://server.example/",
         true, u"mapped.example", 81},
        {"proxy map with a slash more",
         [] {
             ProxyMap(u"http://server.example/", u"mapped.example");
             FixedList();
         },
         u"http://server.example", true, u"mapped.example", 8000},
        {"proxy map says direct",
         [] {
             ProxyMap(u"http://server.example/", u"(none)");
             FixedList();
         },
         u"http://server.example/", false, u"", 0},
        {"address literal", [] { FixedList(); }, u"http://10.1.2.3/", false, u"", 8000},
        {"automatic", [] { FixedList(); }, u"http://server.example/", true, u"fixed.example", 3128},
        {"automatic finds nothing", [] {}, u"http://server.example/", false, u"", 8000},
        {"manual",
         [] {
             Preference(u"ProxyType", 1);
             Preference(u"ProxyHost", u"manual.example");
             FixedList();
         },
         u"http://server.example/", true, u"manual.example", 8000},
        {"manual with a port",
         [] {
             Preference(u"ProxyType", 1);
             Preference(u"ProxyHost", u"manual.example");
             Preference(u"ProxyPort", 8080);
         },
         u"http://server.example/", true, u"manual.example", 8080},
        {"manual without a host", [] { Preference(u"ProxyType", 1); }, u"http://server.example/", false, u"", 8000},
        {"none", [] { Preference(u"ProxyType", (DWORD)0); }, u"http://server.example/", false, u"", 8000},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Why);
        // Each row needs a registry without the settings of the row before: "automatic finds
        // nothing" would otherwise still find the fixed proxy of "automatic". TearDown comes first
        // because the framework has already run SetUp once, and it will run the last TearDown
        // after the test.
        TearDown();
        SetUp();
        C.Settings();
        LvServerAccessParams P = Params(C.Url);
        P.ResolveProxy();
        EXPECT_TRUE(P.proxyResolved);
        EXPECT_EQ(P.useProxy, C.UseProxy);
        EXPECT_EQ(std::u16string(P.proxyHost), C.Host);
        EXPECT_EQ(P.proxyPort, C.Port);
    }
}

TEST_F(AccessParamsTest, ProxyIsResolvedOncePerObject)
{
    LvServerAccessParams Given = Params(u"http://server.example/");
    // The host is given but useProxy stays false. The map entry written next would supply another
    // host and set the flag, so both checks show that it was not consulted.
    wcscpy(Given.proxyHost, u"given.example");
    ProxyMap(u"http://server.example/", u"mapped.example:81");
    Given.ResolveProxy();
    EXPECT_EQ(std::u16string(Given.proxyHost), u"given.example") << "a given host is kept";
    EXPECT_FALSE(Given.useProxy);

    LvServerAccessParams P = Params(u"http://server.example/");
    P.ResolveProxy();
    EXPECT_EQ(P.proxyPort, 81u);
    // The entry changes after the first resolution. The same object must keep port 81; only a new
    // object would see 82.
    ProxyMap(u"http://server.example/", u"other.example:82");
    P.ResolveProxy();
    EXPECT_EQ(P.proxyPort, 81u);
}

TEST_F(AccessParamsTest, InstallersFirstServerIsUsedWhenLongerThanTenCharacters)
{
    LvServerAccessParams P;
    EXPECT_EQ(ReadFirstServerMap(P), 0) << "none named";
    struct Case {
        const WCHAR* BaseUrl;
        int Used;
        const WCHAR* Url;
    } Cases[] = {{u"http://ab/", 0, u"http://ab/"}, {u"http://abc", 1, u"http://abc/"},
                 {u"https://server.example/docs/", 1, u"https://server.example/docs/"}};
    RegistryKey Key(HKEY_LOCAL_MACHINE, Installer);
    Key.SetString(u"CORP", u"FirstServerMap.Domain");
    for (const Case& C : Cases) {
        LvServerAccessParams Read;
        Key.SetString(C.BaseUrl, u"FirstServerMap.BaseURL");
        EXPECT_EQ(ReadFirstServerMap(Read), C.Used);
        EXPECT_EQ(std::u16string(Read.url), C.Url);
        EXPECT_EQ(std::u16string(Read.domain), C.Used ? u"CORP" : u"");
    }
}

TEST_F(AccessParamsTest, UserNameIsPresetUnlessTheInstallerAsksForIt)
{
    ServerMapRecord R = {};
    ASSERT_EQ(PresetUserName(R), 1);
    WCHAR Expected[80];
    // Chars goes in as the size of the buffer in characters, the terminator included.
    DWORD Chars = 80;
    ASSERT_TRUE(GetUserNameW(Expected, &Chars));
    EXPECT_EQ(std::u16string(R.userName), Expected);
    // Written only after the first record was checked, as from here on the name is left empty and
    // the result is 0.
    RegistryKey(HKEY_LOCAL_MACHINE, Installer).SetDword(u"FirstServerMap.AskUserName", 1);
    ServerMapRecord Asked = {};
    EXPECT_EQ(PresetUserName(Asked), 0);
    EXPECT_EQ(std::u16string(Asked.userName), u"");
}

TEST_F(AccessParamsTest, FolderNamesFromTheHostAndTheUser)
{
    RegistryKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases")
        .SetString(u"Docs", u"dms.corp.example");
    // Two or more labels are joined with capitals, while a single label like "myServer" stays as
    // it is. An alias replaces the network and display names, but the work folder is still made
    // from the host: "Docs" goes with "DMSCORP_jane". In the work folder the colon and the space
    // of a user name become underscores. It is also cut to 39 characters, so in the last row
    // "_someone_SSL" shrinks to "_someon" and the SSL mark is lost.
    struct Case {
        const WCHAR* Host;
        const WCHAR* User;
        bool Secure;
        const WCHAR* Network;
        const WCHAR* Display;
        const WCHAR* Wip;
    } Cases[] = {
        {u"alpha.beta.gamma", u"jane", false, u"AlphaBeta", u"AlphaBeta (jane)", u"ALPHABETA_jane"},
        {u"alpha.beta.gamma", u"jane", true, u"SSL-AlphaBeta", u"SSL-AlphaBeta (jane)", u"ALPHABETA_jane_SSL"},
        {u"myServer", u"jane", false, u"myServer", u"myServer (jane)", u"MYSERVER_jane"},
        {u"mylumavault.example", u"", false, u"MyLumavaultExample", u"MyLumavaultExample", u"MYLUMAVAULTEXAMPLE"},
        {u"dms.corp.example", u"jane", false, u"Docs", u"Docs (jane)", u"DMSCORP_jane"},
        {u"alpha.beta", u"a:b c", false, u"AlphaBeta", u"AlphaBeta (a:b c)", u"ALPHABETA_a_b_c"},
        {u"averyveryverylonghostname.example", u"someone", true, u"SSL-AveryveryverylonghostnameExample",
         u"SSL-AveryveryverylonghostnameExample (someone)", u"AVERYVERYVERYLONGHOSTNAMEEXAMPLE_someon"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Host, C.Host + wcslen(C.Host)));
        // A new object for each row, because names that are already filled in are kept.
        LvServerFolderParams F;
        ASSERT_EQ(MakeFolderNames(F, Record(C.Host, C.User, C.Secure), true), 1);
        EXPECT_EQ(std::u16string(F.networkName), C.Network);
        EXPECT_EQ(std::u16string(F.displayName), C.Display);
        EXPECT_EQ(std::u16string(F.wipFolder), C.Wip);
        EXPECT_TRUE(IsValid(F));
    }
}

TEST_F(AccessParamsTest, FolderNamesKeepWhatIsGivenAndLeaveOutTheUserWhenAsked)
{
    LvServerFolderParams Given;
    wcscpy(Given.displayName, u"Mine");
    ASSERT_EQ(MakeFolderNames(Given, Record(u"alpha.beta", u"jane", false), false), 1);
    EXPECT_EQ(std::u16string(Given.networkName), u"AlphaBeta");
    EXPECT_EQ(std::u16string(Given.displayName), u"Mine");

    // With this value absent the user is added, as the table of the test before shows. 0 takes it
    // out of the display name and the work folder alike.
    LVClientRegistryKey(u"LvSvrMap\\Settings").SetDword(u"CanAddUsernameToFolder", 0);
    LvServerFolderParams Plain;
    ASSERT_EQ(MakeFolderNames(Plain, Record(u"alpha.beta", u"jane", false), false), 1);
    EXPECT_EQ(std::u16string(Plain.displayName), u"AlphaBeta");
    EXPECT_EQ(std::u16string(Plain.wipFolder), u"ALPHABETA");

    // An empty host fails even though no name is required. The host "." below is tried with
    // requireName set.
    LvServerFolderParams None;
    EXPECT_EQ(MakeFolderNames(None, Record(u"", u"jane", false), false), 0) << "a host without labels";
    LvServerFolderParams Unnamed;
    EXPECT_EQ(MakeFolderNames(Unnamed, Record(u".", u"jane", false), true), 0) << "no name with requireName";
}

TEST(FolderParamsTest, ValidWithBothNamesAndAWorkFolderOfMoreThanThreeCharacters)
{
    // Each refused row breaks just one condition. "WIP" with three characters is too short, "WIPF"
    // with four is enough.
    struct Case {
        const WCHAR* Network;
        const WCHAR* Display;
        const WCHAR* Wip;
        bool Valid;
    } Cases[] = {{u"N", u"D", u"WIPF", true}, {u"N", u"D", u"WIP", false}, {u"", u"D", u"WIPF", false},
                 {u"N", u"", u"WIPF", false}};
    for (const Case& C : Cases) {
        LvServerFolderParams F;
        wcscpy(F.networkName, C.Network);
        wcscpy(F.displayName, C.Display);
        wcscpy(F.wipFolder, C.Wip);
        EXPECT_EQ(IsValid(F), C.Valid);
    }
}

TEST_F(AccessParamsTest, BrowserCookieOfAServer)
{
    WString Text;
    // Here 0 means found and 1 means no cookie, the other way round from the functions tested
    // above.
    EXPECT_EQ(ReadBrowserCookie(u"http://server.example/docs/", Text), 1);
    // The cookie is set for the root of the server with path=/, so it also applies to the page
    // below /docs/. The text read back holds the name and value without the path attribute.
    ASSERT_TRUE(InternetSetCookieW(u"http://server.example/", u"LVSESSION", u"abc123; path=/"));
    EXPECT_EQ(ReadBrowserCookie(u"http://server.example/docs/", Text), 0);
    EXPECT_EQ(std::u16string(Text.GetText()), u"LVSESSION=abc123");
    EXPECT_EQ(ReadBrowserCookie(u"http://other.example/", Text), 1);
}

}
