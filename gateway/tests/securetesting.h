// The TLS sockets' test ground: the emulated server's TLS listener on
// 127.0.0.1 with a test authority the user's root store trusts, a choice
// of socket kind, and a GET through a proxy.
#pragma once

#include "clienttesting.h"
#include "gateway/client/httpclientget.h"

#include "gateway/http/accessdata.h"

#include <fstream>
#include <memory>
#include <string>

class SecureSocketTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        ASSERT_TRUE(Ca.Make(Root() + "/ca", {"localhost"}));
        TlsServer.UseTls(Ca);
        // On 127.0.0.1, where squid's tunnels may go.
        ASSERT_TRUE(TlsServer.Start(Root() + "/tlspeer",
                                    {"--tls-address", "127.0.0.1", "--seed",
                                     PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
        std::ofstream(TlsServer.Folder() + "/Plan.txt", std::ios::binary) << PlanDocument;
        ASSERT_NO_FATAL_FAILURE(TrustAuthority(Ca));
    }
    void TearDown() override
    {
        TlsServer.Stop();
        HttpClientTest::TearDown();
    }
    void UseSockets(DWORD kind)
    {
        GatewayApp.Options().SetWord((GatewayApp.Options().GetWord() & ~HttpOption_SyncSockets) | kind);
        // Each kind opens its own connection.
        GatewayThreadSocket* Kept = NULL;
        if (GatewayApp.TakeThreadSocket(&Kept) == S_OK)
            GatewayApp.CloseThreadSocket(NULL, TRUE);
    }
    // A GET of url, through the proxy when one is given; the client.
    std::unique_ptr<CHttpClientGet> Get(const std::string& url, const std::string& proxy = "")
    {
        Owner.Completions = 0;
        Owner.Kind = Owner.Code = -1;
        std::string Proxy(proxy);
        Access.proxyAddress.assign(Proxy.begin(), Proxy.end());
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(url, &Access));
        EXPECT_EQ(Client->Start(), 0);
        Run(20000);
        Run(50);
        return Client;
    }
    std::string TlsUrl(const std::string& path) const { return TlsServer.TlsUrl("localhost") + path; }
    // A GET of the document that asks to keep its connection, fetched whole.
    void FetchKept(const std::string& url)
    {
        Owner.Completions = 0;
        std::unique_ptr<CHttpClientGet> Client(Bind<CHttpClientGet>(url));
        Client->GetRequest()->KeepAlive = TRUE;
        ASSERT_EQ(Client->Start(), 0);
        Run(20000);
        EXPECT_EQ(Owner.Completions, 1);
        EXPECT_EQ(Owner.Kind, HttpKind_Success) << Owner.Code;
        EXPECT_EQ(BodyOf(Client.get()), PlanDocument);
    }

    PlvTestCa Ca;
    PlvEmulatedServer TlsServer;
    CLVAccessData Access{FALSE};
};
