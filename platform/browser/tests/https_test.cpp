// https trusts the user's ROOT store alone and checks the host name; the
// proxy is the one WinINet's proxy option names.
#include "browserfixture.h"

#include "crypt/wincert.h"
#include "fetch.h"
#include "wininet/wininet.h"

#include <fstream>

namespace {

// Loads one page over TLS from an emulated server whose certificate comes from an authority made
// for the test, and checks when the browser accepts it. SetUp makes the authority, hands it to the
// server and only then starts the server. The authority stays unknown to the browser until
// TrustTheAuthority adds it to the user's ROOT store. One test reads refusals and successes from
// the browser's events; the other loads the page with a proxy set and counts the tunnels in the
// proxy's log.
class HttpsTest : public BrowserTest {
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // The certificate names another host and the loopback addresses.
        ASSERT_TRUE(m_ca.Make(Root() + "/ca", {"lv.example.com"}));
        m_server.UseTls(m_ca);
        ASSERT_TRUE(m_server.Start(Root() + "/server", {"--tls-address", "127.0.0.1"}));
        std::ofstream(m_server.Folder() + "/secure.html") << "<html><head><title>Secure page</title></head></html>";
    }
    void TrustTheAuthority()
    {
        std::string Der = m_ca.CaDer();
        PCCERT_CONTEXT Authority =
            CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)Der.data(), (DWORD)Der.size());
        // The size is passed along with the data because DER is binary and may contain zero bytes.
        ASSERT_NE(Authority, nullptr);
        HCERTSTORE Roots = CertOpenSystemStoreW(0, u"ROOT");
        ASSERT_NE(Roots, nullptr);
        // CERT_STORE_ADD_NEW fails if the certificate is already there, so this also shows that
        // the store did not hold it before. The store keeps its own copy, so the context can be
        // freed.
        ASSERT_TRUE(CertAddCertificateContextToStore(Roots, Authority, CERT_STORE_ADD_NEW, NULL));
        CertCloseStore(Roots, 0);
        CertFreeCertificateContext(Authority);
    }
    std::string Url(const std::string& Host) const
    {
        return "https://" + Host + ":" + std::to_string(m_server.TlsPort()) + "/secure.html";
    }
    std::string Title()
    {
        IHTMLDocument2* Doc = DocumentOf(m_browser);
        if (Doc == nullptr)
            return "(no document)";
        BSTR Text = nullptr;
        Doc->get_title(&Text);
        std::string Out = Narrow(Text);
        SysFreeString(Text);
        Doc->Release();
        return Out;
    }

    // Declared before the server that uses it, so it is destroyed after the server.
    PlvTestCa m_ca;
    PlvEmulatedServer m_server;
};

TEST_F(HttpsTest, OnlyTheUsersRootsAreTrustedAndTheNameIsChecked)
{
    EventLog Sink;
    ASSERT_NE(Sink.Connect(m_browser, DIID_DWebBrowserEvents2), 0u);
    // Written as a signed LONG, so the code, whose top bit is set, appears as a negative decimal
    // number.
    const std::string Refused = " status " + std::to_string((LONG)INET_E_INVALID_CERTIFICATE);
    // Go succeeds even though the server is refused; the failure shows only in the events checked
    // below.
    ASSERT_EQ(Go(m_browser, Url("127.0.0.1")), S_OK);
    TrustTheAuthority();
    // The same address must load now, so the earlier refusal may not be remembered.
    ASSERT_EQ(Go(m_browser, Url("127.0.0.1")), S_OK);
    EXPECT_EQ(Title(), "Secure page");
    // localhost reaches the same server, which the certificate does not name.
    ASSERT_EQ(Go(m_browser, Url("localhost")), S_OK);
    EXPECT_EQ(Sink.Of(271), (std::vector<std::string>{"271 " + Url("127.0.0.1") + Refused,
                                                      "271 " + Url("localhost") + Refused}));
    // A refused server's page is the browser's own page about the failure.
    EXPECT_EQ(Sink.Of(259), (std::vector<std::string>{"259 res://ieframe.dll/navfail.htm#" + Url("127.0.0.1"),
                                                      "259 " + Url("127.0.0.1"),
                                                      "259 res://ieframe.dll/navfail.htm#" + Url("localhost")}));
}

TEST_F(HttpsTest, PagesGoThroughTheProxyOfWinInetsOption)
{
    if (!PlvSquid::Installed()) {
        // A missing proxy only skips the test on a developer's machine, but fails it in CI, where
        // a skip could go unnoticed.
        if (PlvTest_InCi())
            FAIL() << "squid is missing";
        GTEST_SKIP() << "squid is missing";
    }
    TrustTheAuthority();
    PlvSquid Squid;
    ASSERT_TRUE(Squid.Start(Root(), m_server.TlsPort()));
    std::string Address = Squid.Url().substr(7, Squid.Url().size() - 8);
    std::u16string Proxy(Address.begin(), Address.end());
    // The bypass list is empty, so even a loopback address has to go through the proxy.
    INTERNET_PROXY_INFO Info = {INTERNET_OPEN_TYPE_PROXY, Proxy.c_str(), u""};
    ASSERT_TRUE(InternetSetOptionW(NULL, INTERNET_OPTION_PROXY, &Info, sizeof Info));
    ASSERT_TRUE(InternetSetOptionW(NULL, INTERNET_OPTION_SETTINGS_CHANGED, NULL, 0));
    ASSERT_EQ(Go(m_browser, Url("127.0.0.1")), S_OK);
    EXPECT_EQ(Title(), "Secure page");
    // A host on the bypass list is reached directly.
    INTERNET_PROXY_INFO Bypass = {INTERNET_OPEN_TYPE_PROXY, Proxy.c_str(), u"127.0.0.1;<local>"};
    ASSERT_TRUE(InternetSetOptionW(NULL, INTERNET_OPTION_PROXY, &Bypass, sizeof Bypass));
    // Leaves the page first, so the title checked next can only come from the second load.
    ASSERT_EQ(Go(m_browser, "about:blank"), S_OK);
    ASSERT_EQ(Go(m_browser, Url("127.0.0.1")), S_OK);
    EXPECT_EQ(Title(), "Secure page");
    // Squid logs a tunnel when it ends, so it is stopped before its log is read.
    Squid.Stop();
    std::string Target = "127.0.0.1:" + std::to_string(m_server.TlsPort());
    size_t Tunnels = 0;
    for (const std::string& Line : Squid.AccessLines())
        if (Line.find("TCP_TUNNEL/200") != std::string::npos && Line.find("CONNECT " + Target) != std::string::npos)
            Tunnels++;
    // One tunnel from the first load; the load with the bypass list must not add another.
    EXPECT_EQ(Tunnels, 1u);
}

}  // namespace
