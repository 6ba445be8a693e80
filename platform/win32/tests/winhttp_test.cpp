// WinHTTP's proxy queries: sessions, the checks of their arguments,
// discovery that finds no script on this machine, and configuration
// scripts run by the script runner, their answers turned into WinHTTP's
// proxy lists.
#include "winhttp/winhttp.h"

#include "testing/plvtest.h"

#include <chrono>
#include <fstream>
#include <string>

namespace {

// Opens a fresh session for a test and writes the configuration scripts it needs into the test's
// root directory, to be reached through file: URLs.
class WinHttpTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Session = WinHttpOpen(u"LumavaultDrive", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
        ASSERT_NE(Session, nullptr);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when the assertion in SetUp failed, so Session may still be
        // null. It is closed before the base class takes its own set-up down.
        if (Session != nullptr)
            WinHttpCloseHandle(Session);
        PlvRootTest::TearDown();
    }
    // A script file answering every URL with Answer; its file: URL.
    std::u16string Script(const std::string& Name, const std::string& Body)
    {
        std::string Path = Root() + "/" + Name;
        // The stream is a temporary that closes at the end of the statement, so the script is
        // fully written before its URL is used. An older file of the same name is replaced.
        std::ofstream(Path, std::ios::trunc) << Body;
        std::string Url = "file://" + Path;
        // Widens byte by byte, which is right for ASCII paths only.
        return std::u16string(Url.begin(), Url.end());
    }
    // Puts Answer into a JavaScript string literal as it is, so it may hold no quote or backslash.
    // The file name is fixed: a new answer overwrites the last one.
    std::u16string Answering(const std::string& Answer)
    {
        return Script("answer.pac", "function FindProxyForURL(url, host) { return \"" + Answer + "\"; }\n");
    }
    // Stores a pointer into Url and not a copy, so the string must live as long as the options are
    // used.
    static WINHTTP_AUTOPROXY_OPTIONS ScriptOptions(const std::u16string& Url)
    {
        WINHTTP_AUTOPROXY_OPTIONS Options = {};
        Options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        Options.lpszAutoConfigUrl = Url.c_str();
        return Options;
    }

    HINTERNET Session = nullptr;
};

TEST_F(WinHttpTest, SessionsAreCheckedAndClosedOnce)
{
    EXPECT_EQ(WinHttpOpen(u"x", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0x10000000), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    HINTERNET Other = WinHttpOpen(u"x", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(Other, nullptr);
    EXPECT_TRUE(WinHttpCloseHandle(Other));
    // A handle is refused once it is closed, both when closed again and when used for a query
    // below.
    EXPECT_FALSE(WinHttpCloseHandle(Other));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    WINHTTP_AUTOPROXY_OPTIONS Options = ScriptOptions(Answering("DIRECT"));
    WINHTTP_PROXY_INFO Info = {};
    EXPECT_FALSE(WinHttpGetProxyForUrl(Other, u"http://host/", &Options, &Info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(WinHttpTest, ArgumentsAreChecked)
{
    std::u16string Url = Answering("DIRECT");
    // One query that must fail. Flags picks the sources, DetectFlags the ways of discovery and
    // Script the configuration URL; the first nine rows each have something wrong in the
    // arguments. The last is well formed and fails because discovery finds nothing.
    struct Case {
        const WCHAR* Target;
        DWORD Flags;
        DWORD DetectFlags;
        const WCHAR* Script;
        DWORD Error;
    } Cases[] = {
        {nullptr, WINHTTP_AUTOPROXY_CONFIG_URL, 0, Url.c_str(), ERROR_INVALID_PARAMETER},
        {u"http://host/", 0, 0, Url.c_str(), ERROR_INVALID_PARAMETER},
        {u"http://host/", 0x100, 0, Url.c_str(), ERROR_INVALID_PARAMETER},
        {u"http://host/", WINHTTP_AUTOPROXY_CONFIG_URL, 0, nullptr, ERROR_INVALID_PARAMETER},
        {u"http://host/", WINHTTP_AUTOPROXY_CONFIG_URL, 0, u"", ERROR_INVALID_PARAMETER},
        {u"http://host/", WINHTTP_AUTOPROXY_AUTO_DETECT, 0, nullptr, ERROR_INVALID_PARAMETER},
        {u"ftp://host/", WINHTTP_AUTOPROXY_CONFIG_URL, 0, Url.c_str(), ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {u"host/docs", WINHTTP_AUTOPROXY_CONFIG_URL, 0, Url.c_str(), ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
        {u"http:///docs", WINHTTP_AUTOPROXY_CONFIG_URL, 0, Url.c_str(), ERROR_WINHTTP_INVALID_URL},
        {u"http://host/", WINHTTP_AUTOPROXY_AUTO_DETECT, WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A,
         nullptr, ERROR_WINHTTP_AUTODETECTION_FAILED},
    };
    for (const Case& C : Cases) {
        WINHTTP_AUTOPROXY_OPTIONS Options = {};
        Options.dwFlags = C.Flags;
        Options.dwAutoDetectFlags = C.DetectFlags;
        Options.lpszAutoConfigUrl = C.Script;
        WINHTTP_PROXY_INFO Info = {};
        EXPECT_FALSE(WinHttpGetProxyForUrl(Session, C.Target, &Options, &Info));
        EXPECT_EQ(GetLastError(), C.Error);
    }
    WINHTTP_AUTOPROXY_OPTIONS Options = ScriptOptions(Url);
    // Script and target are good here, so the missing place for the result is what is refused.
    EXPECT_FALSE(WinHttpGetProxyForUrl(Session, u"http://host/", &Options, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    // Starts as a value that is not null, so the null below proves that a failed discovery clears
    // the pointer.
    LPWSTR Found = (LPWSTR)1;
    EXPECT_FALSE(WinHttpDetectAutoProxyConfigUrl(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &Found));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_WINHTTP_AUTODETECTION_FAILED);
    EXPECT_EQ(Found, nullptr);
    // With no way of discovery named there is nothing to try, which counts as a bad argument and
    // not as a failed search.
    EXPECT_FALSE(WinHttpDetectAutoProxyConfigUrl(0, &Found));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(WinHttpTest, ScriptAnswersBecomeProxyLists)
{
    // An answer is read from left to right up to the first DIRECT, and its PROXY entries are
    // joined with semicolons; SOCKS entries are passed over. So "PROXY a.example:81; DIRECT; PROXY
    // b.example:82" leaves a.example:81, and a leading DIRECT means no proxy at all.
    struct Case {
        const char* Answer;
        DWORD AccessType;
        const WCHAR* Proxy;
    } Cases[] = {
        {"PROXY a.example:81", WINHTTP_ACCESS_TYPE_NAMED_PROXY, u"a.example:81"},
        {"PROXY a.example:81; PROXY b.example:82; DIRECT", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
         u"a.example:81;b.example:82"},
        {"PROXY a.example:81; DIRECT; PROXY b.example:82", WINHTTP_ACCESS_TYPE_NAMED_PROXY, u"a.example:81"},
        {"SOCKS s.example:1080; PROXY a.example:81", WINHTTP_ACCESS_TYPE_NAMED_PROXY, u"a.example:81"},
        {"DIRECT", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr},
        {"DIRECT; PROXY a.example:81", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Answer);
        std::u16string Url = Answering(C.Answer);
        WINHTTP_AUTOPROXY_OPTIONS Options = ScriptOptions(Url);
        // Discovery asked for as well finds nothing, and the script answers.
        Options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        Options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP;
        WINHTTP_PROXY_INFO Info = {};
        // An assertion, because the fields of Info are worth reading only after a success.
        ASSERT_TRUE(WinHttpGetProxyForUrl(Session, u"https://server.example/docs", &Options, &Info))
            << GetLastError();
        EXPECT_EQ(Info.dwAccessType, C.AccessType);
        EXPECT_EQ(Info.lpszProxyBypass, nullptr);
        if (C.Proxy == nullptr) {
            EXPECT_EQ(Info.lpszProxy, nullptr);
        } else {
            ASSERT_NE(Info.lpszProxy, nullptr);
            EXPECT_EQ(std::u16string(Info.lpszProxy), C.Proxy);
            // The caller owns the returned string and frees it with GlobalFree; for a direct
            // connection the pointer is null and nothing is left to free.
            GlobalFree(Info.lpszProxy);
        }
    }
}

TEST_F(WinHttpTest, ScriptThatCannotRunFails)
{
    // Tells a script that cannot be fetched from one that is fetched but does not parse; each has
    // an error of its own. Url is held in the row, so the pointer put into the options stays good
    // through the call.
    struct Case {
        const char* Why;
        std::u16string Url;
        DWORD Error;
    } Cases[] = {
        {"missing", u"file:///nonexistent/proxy.pac", ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT},
        {"not a script", Script("broken.pac", "this is not javascript {\n"), ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Why);
        WINHTTP_AUTOPROXY_OPTIONS Options = ScriptOptions(C.Url);
        WINHTTP_PROXY_INFO Info = {};
        EXPECT_FALSE(WinHttpGetProxyForUrl(Session, u"http://server.example/", &Options, &Info));
        EXPECT_EQ(GetLastError(), C.Error);
    }
}

// A script that never returns is stopped at the time limit.
TEST_F(WinHttpTest, AScriptThatNeverEndsIsStopped)
{
    // The limit is a global that later tests would share, so it is put back below. The checks in
    // between are EXPECTs, which go on after a failure and so do not skip that step.
    DWORD Saved = WinHttp_ScriptTimeLimitMs;
    WinHttp_ScriptTimeLimitMs = 1000;
    std::u16string Url = Script("endless.pac", "function FindProxyForURL(url, host) { for (;;) {} }\n");
    WINHTTP_AUTOPROXY_OPTIONS Options = ScriptOptions(Url);
    WINHTTP_PROXY_INFO Info = {};
    // A steady clock, so that a change of the system time during the wait cannot distort the
    // measurement.
    auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WinHttpGetProxyForUrl(Session, u"http://server.example/", &Options, &Info));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_WINHTTP_TIMEOUT);
    // Far more than the limit of one second, which leaves room for a slow machine while still
    // catching a script that is not stopped.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 20.0);
    WinHttp_ScriptTimeLimitMs = Saved;
    // The next script runs as before.
    std::u16string Answer = Answering("PROXY proxy.example:8080");
    // The same session is used again: a script stopped by force must not spoil it for the next
    // query.
    Options = ScriptOptions(Answer);
    ASSERT_TRUE(WinHttpGetProxyForUrl(Session, u"http://server.example/", &Options, &Info));
    EXPECT_EQ(std::u16string(Info.lpszProxy), u"proxy.example:8080");
    GlobalFree(Info.lpszProxy);
}

}
