// A map's proxy: the per-URL proxy maps of the drive preferences, the
// connection test of a manual proxy against loopback listeners, and the
// choice that the Proxy markers "*" and "**" ask for.
#include "servermap/proxymaps.h"

#include "support/regkey.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The tests store proxy maps and manual proxy settings in the registry, then look them up, test
// them and let ProxyChoice_Decide choose among them. A lookup goes by server URL; a connection
// test needs a real port, which comes from a Listener or, for a failure, from a free port nobody
// listens on. ProxyChoice_Decide joins these parts: "**" starts from the preferences, "*" goes to
// the proxy maps and then to discovery, and a manual proxy may have to pass the connection test
// first. Its outcome is a result number together with a text rewritten in place, and the two have
// to be read together.
const WCHAR* const NetworkKey = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
const WCHAR* const MapsKey = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps";

// A null text becomes an empty string and a character beyond ASCII becomes '?', so an unexpected
// character shows up as a mismatch.
std::string Narrow(const WCHAR* text)
{
    std::string Out;
    for (; text != nullptr && *text != 0; text++)
        Out.push_back(*text < 0x80 ? (char)*text : '?');
    return Out;
}

// A loopback listener that takes connections into its backlog.
struct Listener {
    // The port is left 0 at bind, so the system picks a free one, and getsockname reads it back.
    // The system completes connections into the backlog, so a test can connect although accept is
    // never called.
    Listener()
    {
        Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address = {};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Socket, (sockaddr*)&Address, sizeof Address);
        ::listen(Socket, 4);
        socklen_t Length = sizeof Address;
        ::getsockname(Socket, (sockaddr*)&Address, &Length);
        Port = ntohs(Address.sin_port);
    }
    // The port answers only while the object lives, so a test has to keep its Listener in scope
    // until the last connection.
    ~Listener() { ::close(Socket); }
    int Socket;
    int Port;
};

class ProxyMapsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Lets proxy.test resolve to loopback without a real name server. It is written after the
        // base SetUp, which provides the root folder.
        std::ofstream(Root() + "/hosts") << "127.0.0.1 proxy.test\n";
    }
    void TearDown() override
    {
        // Read before the base teardown, so that a message box failure counts against the test
        // that caused it.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    // Stores the text as it is, with the URL as the value's name, so a test can plant values
    // SetProxyMap would not write, such as "proxy.f:81x". A failed ASSERT here leaves only this
    // helper; the test itself goes on.
    static void Map(const WCHAR* url, const WCHAR* value)
    {
        RegistryKey Maps(HKEY_CURRENT_USER, MapsKey);
        ASSERT_EQ(Maps.Create(), ERROR_SUCCESS);
        Maps.SetString(value, url);
    }
    // A null host or port 0 leaves that value untouched instead of clearing it, so what an earlier
    // call wrote stays in force until the key is deleted.
    static void Manual(DWORD type, const WCHAR* host, DWORD port)
    {
        RegistryKey Network(HKEY_CURRENT_USER, NetworkKey);
        ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
        Network.SetDword(u"ProxyType", type);
        if (host != nullptr)
            Network.SetString(host, u"ProxyHost");
        if (port != 0)
            Network.SetDword(u"ProxyPort", port);
    }
    static void TestLevel(DWORD level)
    {
        LVClientRegistryKey Servers(u"LvKvt\\Servers");
        ASSERT_EQ(Servers.Create(), ERROR_SUCCESS);
        Servers.SetDword(u"ProxyConnectTestLevel", level);
    }
    struct Choice {
        BOOL Decided;
        DWORD Result;
        std::string Proxy;
    };
    // The marker goes in and the chosen proxy comes out through the same string. Result starts at
    // 99, which no test expects, so a call that sets no result cannot pass for one that does.
    static Choice Decide(const WCHAR* proxy, const WCHAR* baseUrl = u"http://lv.example:8080/docs/")
    {
        WString Proxy(proxy);
        Choice Out = {FALSE, 99, ""};
        Out.Decided = ProxyChoice_Decide(baseUrl, Proxy, &Out.Result);
        Out.Proxy = Narrow(Proxy.GetText());
        return Out;
    }
};

TEST_F(ProxyMapsTest, AProxyMapIsFoundForItsUrlWithOrWithoutTheClosingSlash)
{
    Map(u"http://a.example/", u"proxy.a:3128");
    Map(u"http://b.example", u"proxy.b");
    Map(u"http://c.example/", u"(none)");
    Map(u"http://d.example/", u"");
    Map(u"http://e.example/", u"proxy.e:0");
    Map(u"http://f.example/", u"proxy.f:81x");
    // A missing or zero port gives 8000 in Port, and "81x" is read up to the first non-digit as
    // 81, but the proxy text keeps what was stored. "(none)" is a success with empty outputs; an
    // empty value fails with a code of its own, different from that of a URL without a map.
    struct Case {
        const WCHAR* Url;
        HRESULT Result;
        const char* Proxy;
        const char* Host;
        DWORD Port;
    } Cases[] = {
        {u"http://a.example/", S_OK, "http://proxy.a:3128", "proxy.a", 3128},
        {u"http://a.example", S_OK, "http://proxy.a:3128", "proxy.a", 3128},
        {u"http://b.example/", S_OK, "http://proxy.b", "proxy.b", 8000},
        {u"http://c.example", S_OK, "", "", 0},
        {u"http://d.example/", (HRESULT)0x80070490, "-", "-", 99},
        {u"http://e.example/", S_OK, "http://proxy.e:0", "proxy.e", 8000},
        {u"http://f.example/", S_OK, "http://proxy.f:81x", "proxy.f", 81},
        {u"http://g.example/", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "-", "-", 99},
        {u"a.example/", E_INVALIDARG, "-", "-", 99},
        {u"http://", E_INVALIDARG, "-", "-", 99},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Url));
        // The marks "-" and 99 show that a failed lookup leaves all three outputs as they were.
        WCHAR Proxy[64] = u"-", Host[ProxyHostChars] = u"-";
        DWORD Port = 99;
        EXPECT_EQ(FindProxyMap(C.Url, Proxy, 64, Host, &Port), C.Result);
        EXPECT_EQ(Narrow(Proxy), C.Proxy);
        EXPECT_EQ(Narrow(Host), C.Host);
        EXPECT_EQ(Port, C.Port);
    }
    // Every output may be left out; a proxy that does not fit is refused.
    EXPECT_EQ(FindProxyMap(u"http://a.example/", NULL, 0, NULL, NULL), S_OK);
    WCHAR Short[19];
    EXPECT_EQ(FindProxyMap(u"http://a.example/", Short, 19, NULL, NULL), (HRESULT)0x800700CE);
    WCHAR Exact[20];
    EXPECT_EQ(FindProxyMap(u"http://a.example/", Exact, 20, NULL, NULL), S_OK);
    EXPECT_EQ(Narrow(Exact), "http://proxy.a:3128");
}

TEST_F(ProxyMapsTest, SetProxyMapWritesHostAndPortOrNoneAndDeletes)
{
    EXPECT_EQ(SetProxyMap(u"http://a.example/", u"proxy.a", 3128), S_OK);
    // Port 0 means a direct connection: the host is ignored and "(none)" is stored.
    EXPECT_EQ(SetProxyMap(u"http://b.example/", u"ignored", 0), S_OK);
    WCHAR Value[64] = {};
    RegistryKey Maps(HKEY_CURRENT_USER, MapsKey);
    ASSERT_EQ(Maps.QueryString(u"http://a.example/", 64, Value), ERROR_SUCCESS);
    EXPECT_EQ(Narrow(Value), "proxy.a:3128");
    ASSERT_EQ(Maps.QueryString(u"http://b.example/", 64, Value), ERROR_SUCCESS);
    EXPECT_EQ(Narrow(Value), "(none)");
    Maps.Close();
    // A null host deletes the map. Deleting it again is reported as not found rather than passed
    // over.
    EXPECT_EQ(SetProxyMap(u"http://a.example/", NULL, 0), S_OK);
    RegistryKey Again(HKEY_CURRENT_USER, MapsKey);
    EXPECT_EQ(Again.QueryString(u"http://a.example/", 64, Value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetProxyMap(u"http://a.example/", NULL, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProxyMapsTest, TheConnectionTestConnectsOrSaysWhyNot)
{
    Listener Open;
    int Closed = PlvTest_FreePort();
    // Each failure has its own code: E_FAIL when the connection fails, E_ACCESSDENIED when the
    // name does not resolve, E_INVALIDARG for an empty host or port 0. The rows with a bad host
    // use the open port, so the host alone can be the cause.
    struct Case {
        const char* Name;
        const char* Host;
        DWORD Port;
        HRESULT Result;
    } Cases[] = {
        {"a listener by address", "127.0.0.1", (DWORD)Open.Port, S_OK},
        {"a listener by name", "proxy.test", (DWORD)Open.Port, S_OK},
        {"nobody listening", "127.0.0.1", (DWORD)Closed, E_FAIL},
        {"a name that does not resolve", "no-such-proxy.invalid", (DWORD)Open.Port, E_ACCESSDENIED},
        {"no host", "", (DWORD)Open.Port, E_INVALIDARG},
        {"port 0", "127.0.0.1", 0, E_INVALIDARG},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(TestProxyConnection(C.Host, C.Port), C.Result);
    }
    EXPECT_EQ(TestProxyConnection(nullptr, 80), E_INVALIDARG);
}

TEST_F(ProxyMapsTest, TheMarkersChooseFromThePreferencesAndTheProxyMaps)
{
    // No marker: nothing is looked up and the text stays.
    Choice Plain = Decide(u"http://proxy.x:1");
    EXPECT_FALSE(Plain.Decided);
    EXPECT_EQ(Plain.Proxy, "http://proxy.x:1");

    // "**": the type of the preferences.
    struct Case {
        const char* Name;
        DWORD Type;
        const WCHAR* Host;
        DWORD Port;
        DWORD Result;
        const char* Proxy;
    } Cases[] = {
        {"manual without a port", 1, u"proxy.m", 0, 1, "http://proxy.m:8000"},
        {"manual with a port", 1, u"proxy.m", 3128, 1, "http://proxy.m:3128"},
        {"manual without a host", 1, nullptr, 3128, 0, "**"},
        {"no proxy", 0, nullptr, 0, 0, "**"},
        {"a type of its own", 7, nullptr, 0, 2, "**"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Manual does not clear what it is not given: without this the row without a host would
        // still find proxy.m from the row before. The proxy maps lie below this key and go with
        // it.
        RegDeleteTreeW(HKEY_CURRENT_USER, NetworkKey);
        Manual(C.Type, C.Host, C.Port);
        Choice Got = Decide(u"**");
        EXPECT_TRUE(Got.Decided);
        EXPECT_EQ(Got.Result, C.Result);
        EXPECT_EQ(Got.Proxy, C.Proxy);
    }

    // "*", and "**" with the automatic type: a proxy map of the server.
    RegDeleteTreeW(HKEY_CURRENT_USER, NetworkKey);
    // Stored without the closing slash that Decide's default URL has, so the lookup has to bridge
    // the difference here too.
    Map(u"http://lv.example:8080/docs", u"(none)");
    Map(u"http://other.example/", u"proxy.o:81");
    Choice None = Decide(u"*");
    EXPECT_EQ(None.Result, 3u) << "a direct connection from the proxy maps turns the proxy on";
    EXPECT_EQ(None.Proxy, "");
    // Type 2 is the automatic type: it sends "**" to the proxy maps, as "*" does without asking
    // the preferences.
    Manual(2, nullptr, 0);
    Choice Other = Decide(u"**", u"http://other.example/");
    EXPECT_EQ(Other.Result, 3u);
    EXPECT_EQ(Other.Proxy, "http://proxy.o:81");
    // Without a map the discovery: a literal address is reached directly.
    Choice Direct = Decide(u"*", u"http://127.0.0.5:8080/");
    EXPECT_TRUE(Direct.Decided);
    EXPECT_EQ(Direct.Result, 0u);
    // Here the marker is replaced by an empty text, whereas "no proxy" from the preferences leaves
    // "**" standing with the same result 0.
    EXPECT_EQ(Direct.Proxy, "");
}

TEST_F(ProxyMapsTest, AManualProxyThatDoesNotAnswerIsDroppedOrKeptAsTheUserSays)
{
    int Closed = PlvTest_FreePort();
    Manual(1, u"127.0.0.1", (DWORD)Closed);
    std::string Proxy = "http://127.0.0.1:" + std::to_string(Closed);

    // Test level 0x10000: no test at all.
    TestLevel(0x00010000);
    EXPECT_EQ(Decide(u"**").Result, 1u);
    // Low word set, high word 0: a failed test drops the proxy silently.
    TestLevel(0x00000001);
    Choice Silent = Decide(u"**");
    EXPECT_EQ(Silent.Result, 0u);
    // The dropped proxy is still written to the text; only Result 0 says that it is not to be
    // used.
    EXPECT_EQ(Silent.Proxy, Proxy);
    EXPECT_TRUE(Win32Test_MessageBoxes().empty());
    // Both words set: the user is asked; Yes drops the proxy, No keeps it.
    TestLevel(0x00010001);
    // The answer has to be set before the call, because the box opens and is answered inside
    // Decide.
    Win32Test_AnswerMessageBox(IDYES, u"Could not reach the proxy server below.");
    EXPECT_EQ(Decide(u"**").Result, 0u);
    Win32Test_AnswerMessageBox(IDNO);
    EXPECT_EQ(Decide(u"**").Result, 1u);
    auto Boxes = Win32Test_MessageBoxes();
    // Counted from the start of the test: the first two levels opened no box, and each of the two
    // questions opened one.
    ASSERT_EQ(Boxes.size(), 2u);
    std::string Number = std::to_string(Closed);
    std::u16string Port = u"\nPort: " + std::u16string(Number.begin(), Number.end());
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault Connection Test Failed");
    EXPECT_EQ(Boxes[0].Text, u"Could not reach the proxy server below. Do you want to prevent Lumavault Drive from "
                             u"using it?\n\nHost: 127.0.0.1" +
                                 Port);
    EXPECT_EQ(Boxes[0].Type, (UINT)(MB_YESNO | MB_TOPMOST));

    // A proxy that answers is kept without a question.
    Listener Open;
    // The level still asks the user on failure, so the unchanged count of two boxes below shows
    // that the test connected.
    Manual(1, u"proxy.test", (DWORD)Open.Port);
    Choice Reached = Decide(u"**");
    EXPECT_EQ(Reached.Result, 1u);
    EXPECT_EQ(Reached.Proxy, "http://proxy.test:" + std::to_string(Open.Port));
    EXPECT_EQ(Win32Test_MessageBoxes().size(), 2u);
}

}  // namespace
