// The HTTP client's test ground. A connection socket for the client's tests: the peer is a script of
// reply pieces, each arriving as its own read notification on the event
// window, and everything the client sends is kept. Received bytes go
// through the transport's response decoder into the response, as a real
// socket's do. Until the transport's sockets are built, HttpSocket_New
// makes these.
#pragma once

#include "httpclientsocket.h"
#include "responsedecoder.h"

#include <string>
#include <vector>

// What the scripted peer does; one per test, reset by ScriptedPeer_Reset.
struct ScriptedPeer {
    // Sent once the request header is in, before its body (an interim
    // answer), and once the whole request is in.
    std::vector<std::string> AfterHeader;
    std::vector<std::string> AfterRequest;
    // The server closes after the last piece.
    BOOL CloseAfterReply = FALSE;
    // FD_CONNECT's error.
    int ConnectError = 0;
    // What the client wrote, per connection; the connections made.
    std::vector<std::string> Sent;
    int Connections = 0;
    int Destroyed = 0;
    // The classes the client asked for.
    std::vector<HttpSocketClass> Classes;
};

ScriptedPeer& ScriptedPeer_Get();
void ScriptedPeer_Reset();

#include "gatewaysettings.h"
#include "httpclient.h"
#include "serverresponse.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

// The client's owner: counts what it hears, on a real event window.
class TestOwner : public HttpClientOwner {
public:
    HWND GetEventWindow() override { return Window; }
    void SetEventTargets(CClientRequest*, CServerResponse*) override {}
    void OnConnected() override { Connected++; }
    void OnTransfer(LONG, LONG done, LONG* cancel) override
    {
        Transferred = done;
        if (CancelOnTransfer)
            *cancel = 1;
    }
    void OnProgress(LONG, LONG, LONG*) override { Progress++; }
    void OnComplete(int kind, int code) override
    {
        Completions++;
        Kind = kind;
        Code = code;
    }

    HWND Window = NULL;
    int Connected = 0, Progress = 0, Completions = 0, Kind = -1, Code = -1;
    LONG Transferred = 0;
    BOOL CancelOnTransfer = FALSE;
};

// A root, the gateway module with its log in the root, an event window
// whose procedure routes the client's messages, and the scripted peer.
class HttpClientTest : public PlvRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new client of the type bound to settings and a request for url.
    template <typename Client> Client* Bind(const WCHAR* url)
    {
        Client* Made = new Client(&Owner);
        EXPECT_EQ(Made->Attach(NULL, Settings, NULL), 0);
        EXPECT_EQ(Made->GetRequest()->SetUrl(url), S_OK);
        return Made;
    }
    // Pumps the window's messages until the owner heard the end and the
    // queue is empty, or for the given real time at most.
    void Run(DWORD limitMs = 10000);
    // The gateway log's text.
    std::string LogText();
    // The body the response holds.
    static std::string BodyOf(CHttpClient* client);

    TestOwner Owner;
    CGatewaySettings* Settings = NULL;
    DWORD SavedWord = 0;
};
