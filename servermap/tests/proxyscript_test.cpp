// Proxy detection with the user's configuration script: a script served by
// the emulated document server names squid for the server and DIRECT for a
// bypassed host. The answers are held against libproxy's own `proxy` tool
// run on the same script, and the proxy found carries a request to the
// server. Detections are cached per script URL's cache name, and a cached
// answer serves only the URL it was found for.
#include "servermap/autoproxy.h"
#include "servermap/proxydetect.h"

#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const WCHAR InternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char ProxyTool[] = "/usr/bin/proxy";
const char Curl[] = "/usr/bin/curl";

std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }
std::string Narrow(const std::u16string& Text) { return std::string(Text.begin(), Text.end()); }

class ProxyScriptTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        for (const char* Program : {ProxyTool, Curl, PlvSquid::Program})
            if (!std::filesystem::exists(Program)) {
                if (PlvTest_InCi())
                    FAIL() << Program << " is missing";
                GTEST_SKIP() << Program << " is missing (libproxy-tools, curl, squid)";
            }
        ASSERT_TRUE(Server.Start(Root() + "/server"));
        ASSERT_TRUE(Squid.Start(Root(), Server.Port()));
        ServeScript("PROXY 127.0.0.1:" + std::to_string(Squid.Port()));
        ScriptUrl = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/proxy.pac";
        RegistryKey(HKEY_CURRENT_USER, InternetSettings).SetString(Wide(ScriptUrl).c_str(), u"AutoConfigURL");
    }
    void TearDown() override
    {
        Squid.Stop();
        Server.Stop();
        PlvRootTest::TearDown();
    }
    // The script: DIRECT for bypass.example, Answer for every other host.
    void ServeScript(const std::string& Answer)
    {
        std::ofstream(Server.Folder() + "/proxy.pac", std::ios::trunc)
            << "function FindProxyForURL(url, host) {\n"
            << "  if (dnsDomainIs(host, \"bypass.example\"))\n"
            << "    return \"DIRECT\";\n"
            << "  return \"" << Answer << "\";\n"
            << "}\n";
    }
    std::string ServerUrl(const char* Path) const
    {
        return "http://localhost:" + std::to_string(Server.Port()) + Path;
    }
    // libproxy's own answer for the URL with the script. The tool now and
    // then dies on its way out (the script engine's threads outlive its
    // teardown; on two busy cores one run in five), after it has answered:
    // its output goes out line by line, so a run that printed its answer
    // line counts, and one that printed none is repeated.
    std::string Reference(const std::string& Url) const
    {
        std::string Config = "pac+" + ScriptUrl;
        std::string Input = Root() + "/reference-input";
        std::ofstream(Input, std::ios::trunc) << Url << "\n";
        std::string Output;
        int Status = -1;
        for (int Attempt = 0; Attempt < 3 && Output.find('\n') == std::string::npos; Attempt++)
            Output = PlvTest_RunProgram({"/bin/sh", "-c", "stdbuf -oL " + std::string(ProxyTool) + " < " + Input},
                                        &Status, {"http_proxy=" + Config, "https_proxy=" + Config});
        EXPECT_NE(Output.find('\n'), std::string::npos) << "no answer; exit status " << Status;
        while (!Output.empty() && (Output.back() == '\n' || Output.back() == ' '))
            Output.pop_back();
        return Output;
    }
    struct Detected {
        HRESULT Result;
        std::string Proxy;
        std::string Host;
        DWORD Port;
    };
    static Detected Detect(const std::string& Url)
    {
        WCHAR Proxy[128] = {};
        WCHAR Host[128] = {};
        DWORD Port = 0;
        HRESULT Result = DetectProxyForUrl(Wide(Url).c_str(), 1, 128, 128, Proxy, Host, &Port);
        return {Result, Narrow(Proxy), Narrow(Host), Port};
    }
    static std::u16string CacheKey(const std::string& Url)
    {
        return u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers\\PAC\\" + ProxyCacheName(Wide(Url).c_str());
    }
    static std::string CachedText(const std::string& Url, const WCHAR* Name)
    {
        std::u16string Key = CacheKey(Url);
        WCHAR Text[256] = {};
        RegistryKey(HKEY_CURRENT_USER, Key.c_str()).QueryString(Name, 256, Text);
        return Narrow(Text);
    }

    PlvEmulatedServer Server;
    PlvSquid Squid;
    std::string ScriptUrl;
};

TEST_F(ProxyScriptTest, AnswersEqualLibproxysAndTheProxyReachesTheServer)
{
    std::string SquidUrl = "http://127.0.0.1:" + std::to_string(Squid.Port());
    for (const std::string& Url : {ServerUrl("/lvcgi/lv.py/"), std::string("https://localhost:8443/lvweb/"),
                                   std::string("http://host.bypass.example/docs/")}) {
        SCOPED_TRACE(Url);
        std::string Expected = Reference(Url);
        Detected D = Detect(Url);
        if (Expected == "direct://") {
            EXPECT_EQ(D.Result, 1);
            continue;
        }
        EXPECT_EQ(Expected, SquidUrl);
        ASSERT_EQ(D.Result, S_OK);
        EXPECT_EQ(D.Proxy, Expected);
        EXPECT_EQ(D.Host, "127.0.0.1");
        EXPECT_EQ(D.Port, (DWORD)Squid.Port());
    }
    EXPECT_EQ(Reference("http://host.bypass.example/docs/"), "direct://");

    Detected D = Detect(ServerUrl("/lvcgi/lv.py/"));
    ASSERT_EQ(D.Result, S_OK);
    int Status = -1;
    std::string Body = PlvTest_RunProgram({Curl, "-sS", "-p", "-x", D.Proxy, ServerUrl("/proxy.pac")}, &Status);
    EXPECT_EQ(Status, 0);
    EXPECT_NE(Body.find("FindProxyForURL"), std::string::npos);
    Squid.Stop();
    bool Tunnelled = false;
    for (const std::string& Line : Squid.AccessLines())
        Tunnelled |= Line.find("TCP_TUNNEL/200") != std::string::npos &&
                     Line.find("localhost:" + std::to_string(Server.Port())) != std::string::npos;
    EXPECT_TRUE(Tunnelled);
}

TEST_F(ProxyScriptTest, ScriptAnswersWhenDetectionIsOnToo)
{
    RegistryKey(HKEY_CURRENT_USER, InternetSettings).SetDword(u"AutoDetect", 1);
    std::string Url = ServerUrl("/lvcgi/lv.py/");
    Detected D = Detect(Url);
    ASSERT_EQ(D.Result, S_OK);
    EXPECT_EQ(D.Proxy, Reference(Url));
    EXPECT_EQ(CachedText(Url, u"ProxyTarget"), Url) << "kept under the script's cache name";
}

TEST_F(ProxyScriptTest, CachedAnswerServesOnlyItsOwnUrl)
{
    std::string Cgi = ServerUrl("/lvcgi/lv.py/");
    std::string Web = ServerUrl("/lvweb/");
    ASSERT_EQ(CacheKey(Cgi), CacheKey(Web)) << "both URLs share one cache entry";
    ASSERT_EQ(Detect(Cgi).Result, S_OK);
    EXPECT_EQ(CachedText(Cgi, u"ProxyTarget"), Cgi);
    EXPECT_EQ(CachedText(Cgi, u"ProxyCache"), "127.0.0.1:" + std::to_string(Squid.Port()));

    // The script now sends everything directly: the cached answer still
    // serves its own URL, and the other URL is detected anew.
    ServeScript("DIRECT");
    EXPECT_EQ(Detect(Cgi).Result, S_OK);
    EXPECT_EQ(Reference(Web), "direct://");
    EXPECT_EQ(Detect(Web).Result, 1);
    // A direct answer is not cached.
    EXPECT_EQ(CachedText(Cgi, u"ProxyTarget"), Cgi);
}

TEST_F(ProxyScriptTest, AddressLiteralSkipsTheScript)
{
    auto Fetches = [this] {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find("proxy.pac") != std::string::npos;
        return Count;
    };
    std::string Literal = "http://127.0.0.5:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
    EXPECT_EQ(Reference(Literal), "http://127.0.0.1:" + std::to_string(Squid.Port())) << "the script would name squid";
    size_t Before = Fetches();
    EXPECT_EQ(Detect(Literal).Result, 1);
    EXPECT_EQ(Fetches(), Before) << "the script was not fetched";
    HKEY Key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, CacheKey(Literal).c_str(), 0, KEY_READ, &Key),
              (LSTATUS)ERROR_FILE_NOT_FOUND)
        << "no detection ran";
}

TEST_F(ProxyScriptTest, ScriptThatCannotBeFetchedFailsTheDetection)
{
    std::string Missing = "http://127.0.0.1:" + std::to_string(PlvTest_FreePort()) + "/proxy.pac";
    RegistryKey(HKEY_CURRENT_USER, InternetSettings).SetString(Wide(Missing).c_str(), u"AutoConfigURL");
    std::string Url = ServerUrl("/lvcgi/lv.py/");
    AutoProxyHelper Helper(Wide(Url).c_str());
    ASSERT_TRUE(Helper.ReadIEConfig());
    EXPECT_EQ(Helper.GetProxyForServer(nullptr, 0, nullptr, 0, nullptr), ProxyDetectionFailed);
    EXPECT_EQ(Helper.lastError, (DWORD)ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
    EXPECT_EQ(RegistryKey(HKEY_CURRENT_USER, CacheKey(Url).c_str()).QueryDword(u"ProxyDetectError", 0),
              (DWORD)ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
    EXPECT_EQ(Detect(Url).Result, E_FAIL);
}

}
