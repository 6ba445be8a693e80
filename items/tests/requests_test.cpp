// The requests every builder shares, against the emulated server through
// a gateway handler logged in as alice: the property-name request, and the
// server's version number as the handler reports it.
#include "items/gatewayrequest.h"
#include "gatewaylogin.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts its own emulated server and logs a new handler in. The server's storage and
// repository lie below the test's root directory, so nothing carries over between tests.
class ItemRequestTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        // Registers the COM modules before a handler is made. Status starts at -1, so a run that
        // never sets it cannot pass for a success; the tool's output is shown on failure.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // The handler goes first, while its server still runs. Only then can COM unload the
        // libraries it no longer needs, before the base class ends the test.
        Handler.Reset();
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // The demo repository, with further server switches; alice logged in.
    void StartAndLogin(const std::string& switches = "")
    {
        // An ASSERT in here leaves only this method and not the test that called it, though the
        // test is still marked as failed.
        std::vector<std::string> Options = {"--repository", Root() + "/repository", "--seed",
                                            PlvTest_SourceDir() + "/tests/server/samples/demo.json"};
        if (!switches.empty())
            Options.insert(Options.end(), {"--switches", switches});
        ASSERT_TRUE(Server.Start(Root() + "/peer", Options));
        Handler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Handler.Get(), nullptr);
        ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    }
    static std::u16string NameOf(IXMLDOMNode* node)
    {
        LvBstr Name;
        node->get_nodeName(Name.Put());
        return std::u16string(Name.Get() != NULL ? Name.Get() : u"");
    }

    // Declared before Handler, so the handler is also destroyed first if TearDown did not get to
    // release it.
    PlvEmulatedServer Server;
    LvComPtr<IGatewayHandler> Handler;
};

TEST_F(ItemRequestTest, ThePropertyNamesOfADocumentAreTheServersElementsOfIt)
{
    StartAndLogin();
    TestItem Plan;
    Plan.OfType(3);
    ASSERT_EQ(Plan.Item->put_HandleNum(20), S_OK);
    LvComPtr<IXMLDOMNodeList> Names;
    LONG Status = 99;
    ASSERT_EQ(LvRequestPropNames(Handler.Get(), Plan.Item, Names.Put(), &Status), S_OK);
    EXPECT_EQ(Status, 0);
    LONG Code = 0;
    EXPECT_EQ(Plan.Item->get_LVErrorCode(&Code), S_OK);
    // 207 is the WebDAV status for a multi-status answer. The item keeps it as its code even
    // though the request succeeded and Status is 0.
    EXPECT_EQ(Code, 207);
    ASSERT_NE(Names.Get(), nullptr);
    std::vector<std::u16string> Got;
    LvComPtr<IXMLDOMNode> Node;
    // At the end of the list nextNode gives S_FALSE and a null node. Node is emptied in each round
    // before Put hands out its address again.
    while (Names->nextNode(Node.Put()) == S_OK && Node.Get() != NULL) {
        Got.push_back(NameOf(Node.Get()));
        Node.Reset();
    }
    // Emptied here because the failing request below reuses it; its null at the end then shows
    // that no list was handed out.
    Names.Reset();
    const std::vector<std::u16string> Expected = {
        u"displayname", u"creationdate", u"getlastmodified", u"entityowner", u"modified_by", u"parents",
        u"paths_to_root", u"lockdiscovery", u"highest_version_used", u"versions", u"document",
        u"getcontentlength", u"getcontenttype", u"status", u"reviewer"};
    EXPECT_EQ(Got, Expected);

    // What went over the wire: Depth 0 and the propname body.
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_FALSE(Log.empty());
    const std::string& Last = Log.back();
    EXPECT_NE(Last.find("POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1"), std::string::npos) << Last;
    EXPECT_NE(Last.find("Depth: 0"), std::string::npos) << Last;
    EXPECT_NE(Last.find("<propname/>"), std::string::npos) << Last;

    // An object the server does not have: the handler's failure, no list.
    TestItem Missing;
    Missing.OfType(3);
    ASSERT_EQ(Missing.Item->put_HandleNum(999), S_OK);
    Status = 0;
    EXPECT_EQ(LvRequestPropNames(Handler.Get(), Missing.Item, Names.Put(), &Status), E_FAIL);
    EXPECT_NE(Status, 0);
    EXPECT_EQ(Names.Get(), nullptr);
}

TEST_F(ItemRequestTest, TheVersionNumberIsMajorAndMinorOfTheServersVersionText)
{
    // The major number goes into the high word and the minor into the low word. For "4.12" that is
    // 4 and 12, so 0x4000C: the minor is a whole number, not a decimal fraction. A missing minor
    // counts as 0, and a server without a version text gives 0 altogether.
    const struct {
        const char* Switch;
        DWORD Number;
    } Cases[] = {{"", 0x60005}, {"version=3", 0x30000}, {"version=4.12", 0x4000C}, {"version=none", 0}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Switch);
        StartAndLogin(C.Switch);
        EXPECT_EQ(LvGatewayVersionNumber(Handler.Get()), C.Number);
        // The next row needs a server with another switch, so the handler is released and the
        // server stopped before StartAndLogin sets up new ones.
        Handler.Reset();
        Server.Stop();
    }
    EXPECT_EQ(LvGatewayVersionNumber(NULL), 0u);
}
}  // namespace
