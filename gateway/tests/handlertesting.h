// The gateway handler's test ground: LVGateway registered in the test's
// root, the handler made by its ProgID as another program makes it, the
// emulated server with a repository of the test's own, and the request
// log and repository to check each step against.
#pragma once

#include "lvgateway.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

class GatewayHandlerTest : public PlvRootTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The seed the server starts from; the demo repository unless a test
    // class says otherwise.
    virtual std::string SeedFile();
    // Further server arguments (switches, logins).
    virtual std::vector<std::string> ServerOptions() { return {}; }
    // Settings of the root that the module reads when it is first used.
    virtual void PrepareRoot() {}
    // The modules a test class needs besides LVGateway, registered with it
    // before the server starts: once it writes into the root, a
    // registration is no longer remembered.
    virtual std::vector<std::string> MoreModules() { return {}; }

    // The server's CGI base, "http://127.0.0.1:<port>/lvcgi/lv.py/".
    std::string ServerUrl() const;
    // The XML interface on or off (mode bit 0x80), for the next request.
    void UseXmlInterface(bool on);
    // A login by InitiateUserAuth, waited for; the final status (the start's
    // status when it did not start).
    LONG Login(const std::u16string& user = u"alice", const std::u16string& password = u"alice-demo");
    // AwaitCompletion's status.
    LONG Await();
    // The session cookie text GetAuthToken hands out; empty without one.
    std::u16string AuthToken();

    // The server's log: request lines, and each request as it was read.
    std::vector<std::string> RequestLines() const;
    std::vector<std::string> Requests() const;
    // The body of the last request as the log has it (passwords masked).
    std::string LastBody() const;
    // The repository as the server keeps it on disk.
    std::string RepositoryText() const;

    PlvEmulatedServer Server;
    LvComPtr<IGatewayHandler> Handler;
};

// The BSTR holder made from a test's text, handed to a call as the BSTR
// itself.
class TestBstr : public LvBstr {
public:
    explicit TestBstr(const std::u16string& text) { Attach(SysAllocStringLen(text.data(), (UINT)text.size())); }
    explicit TestBstr(const std::string& text);
    operator BSTR() const { return Bstr; }
};
