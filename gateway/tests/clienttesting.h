// The HTTP client's test ground: a root with the gateway module and its
// log, the gateway's event window (template 2368), an owner that counts
// what it hears, and the emulated server as the peer.
#pragma once

#include "gateway/base/advisesink.h"
#include "gateway/transport/eventwindow.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/client/httpclient.h"
#include "gateway/objects/lvuser.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

// The document the tests serve as Plan.txt.
inline constexpr char PlanDocument[] = "Harbour bridge\n\n1. Survey (March)\n2. Design (May)\n";
// Window-message sockets, and synchronous ones with their worker thread.
inline constexpr DWORD SocketKinds[] = {0, HttpOption_SyncSockets};
// How often what stands in text.
size_t CountOf(const std::string& text, const std::string& what);
// The request lines of a server's log.
std::vector<std::string> RequestLinesOf(const PlvEmulatedServer& server);
// A request of the log as the server read it: request line and header
// lines, up to the blank line.
std::string RequestTextOf(const std::string& logLine);
// The body of a request of the log (the JSON text's escapes as far as
// bodies use them).
std::string RequestBodyOf(const std::string& logLine);
// What the XML library's listing peer (xml/tests/listingpeer.py) prints
// for its words.
std::string ListingPeer(const std::vector<std::string>& words);

// The client's owner: counts what it hears, on a real event window.
class TestOwner : public HttpClientOwner {
public:
    HWND GetEventWindow() override { return Window; }
    void SetEventTargets(CClientRequest*, CServerResponse*) override {}
    void OnStart(LONG) override { Started++; }
    void OnConnected() override { Connected++; }
    void OnTransfer(LONG, LONG done, LONG* cancel) override
    {
        Transferred = done;
        if (CancelOnTransfer)
            *cancel = 1;
        if (Ending != NULL && EndAt != 0 && done >= EndAt) {
            EndAt = 0;
            PostMessageW(Window, HttpClient_StepMessage, HttpStep_Cancel,
                         (LPARAM) static_cast<EventWindowClient*>(Ending));
        }
    }
    void OnProgress(LONG, LONG, LONG*) override { Progress++; }
    void OnComplete(int kind, int code) override
    {
        Completions++;
        Kind = kind;
        Code = code;
        delete Ending;
        Ending = NULL;
    }

    HWND Window = NULL;
    int Started = 0, Connected = 0, Progress = 0, Completions = 0, Kind = -1, Code = -1;
    LONG Transferred = 0;
    BOOL CancelOnTransfer = FALSE;
    // A client the owner ends and deletes: once EndAt bytes went out the
    // transfer posts its cancel step, a message that ends the exchange
    // wherever the client dispatches it, and the completion deletes the
    // client as a request deletes its own.
    CHttpClient* Ending = NULL;
    LONG EndAt = 0;
};

// The handler's part in the request tests: its event window and a user
// record of the test's.
class TaskEventSource : public GatewayEventSource {
public:
    TaskEventSource(HWND window, CLvUser& user) : Window(window), User(user) {}
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HWND GetEventWindow() override { return Window; }
    CLvUser& GetUserRecord() override { return User; }
    HWND Window;
    CLvUser& User;
};

class HttpClientTest : public PlvRootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The modules a test class needs besides the filters, registered with
    // them before the server starts: once it writes into the root, a
    // registration is no longer remembered.
    virtual std::vector<std::string> MoreModules() { return {}; }

    // A new client of the type bound to settings and a request for url.
    template <typename Client> Client* Bind(const std::string& url, CLVAccessData* access = NULL)
    {
        Client* Made = new Client(&Owner);
        EXPECT_EQ(Made->Attach(access, Settings.Get(), NULL), 0);
        WString Wide;
        Wide.AssignAnsi(url.c_str());
        EXPECT_EQ(Made->GetRequest()->SetUrl(Wide.GetText()), S_OK);
        return Made;
    }
    // The server's URL of a path ("/Plan.txt").
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(Server.Port()) + path;
    }
    // A file the server serves.
    void Serve(const std::string& name, const std::string& bytes);
    // The request lines of the server's log, and the client ports they came from.
    std::vector<std::string> RequestLines() const;
    std::vector<int> ClientPorts() const { return ClientPorts(Server); }
    std::vector<int> ClientPorts(const PlvEmulatedServer& server) const;
    // The last request as the server's log has it: request line and
    // header lines, up to the blank line.
    std::string LastRequest() const;
    // Pumps the window's messages until the owner heard the end and the
    // queue is empty, or for the given real time at most.
    void Run(DWORD limitMs = 10000);
    // alice's XML login against the server; her session cookies into the
    // access data.
    void LogIn(CLVAccessData* access);
    // The gateway log's text.
    std::string LogText();
    // The body the response holds.
    static std::string BodyOf(CHttpClient* client);
    // The user's root store trusts the test authority.
    static void TrustAuthority(const PlvTestCa& ca);

    PlvEmulatedServer Server;
    EventWindow Window;
    TestOwner Owner;
    LvComPtr<CGatewaySettings> Settings;
    DWORD SavedWord = 0;
};
