// Requests of a logged-on map sent through the real gateway module to the
// emulated server: the answer as a document or as the user's item, the
// redirects followed within the map's address and no further, and the
// check of a redirect's address against the map's; the user identified
// from a session cookie, and the reading of the user-properties reply.
#include "serverfixture.h"

#include "servermap/submitrequest.h"

#include "support/variantholder.h"
#include "msxml/msxml.h"
#include "outside.h"
#include "testing/peers.h"
#include "wininet/wininet.h"

#include <fstream>

namespace {

TEST(SubmitRequestRedirect, OnlyTheMapsSchemeHostAndPortBelowItsPathAreFollowed)
{
    struct Row {
        const char* Case;
        const WCHAR* Address;
        const WCHAR* Location;
        bool Followed;
        const WCHAR* Path;
    };
    const Row Rows[] = {
        {"same origin", u"https://srv/", u"https://srv/lvweb/API1/User-5/properties", true, u"lvweb/API1/User-5/properties"},
        {"host case", u"https://SRV/", u"https://srv/x", true, u"x"},
        {"below the base path", u"http://srv:8080/lv/", u"http://srv:8080/lv/lvweb/x?hop=1", true, u"lvweb/x?hop=1"},
        {"default port written", u"https://srv/", u"https://srv:443/x", true, u"x"},
        {"a longer host", u"https://srv/", u"https://srv.evil/x", false, nullptr},
        {"a longer host, the base without slash", u"https://srv", u"https://srv.evil/x", false, nullptr},
        {"a foreign port", u"http://srv:8080/", u"http://srv:8081/x", false, nullptr},
        {"a port where the map has the default", u"https://srv/", u"https://srv:8443/x", false, nullptr},
        {"another scheme", u"https://srv/", u"http://srv/x", false, nullptr},
        {"credentials before the host", u"https://srv/", u"https://srv@evil/x", false, nullptr},
        {"outside the base path", u"http://srv/lv/", u"http://srv/other/x", false, nullptr},
        {"a relative location", u"http://srv/", u"/x", false, nullptr},
        {"a port that is no number", u"http://srv/", u"http://srv:8o/x", false, nullptr},
    };
    for (const Row& R : Rows) {
        std::u16string Path = u"(unset)";
        EXPECT_EQ(SubmitRequest_RedirectPath(R.Address, R.Location, Path), R.Followed) << R.Case;
        if (R.Followed)
            EXPECT_EQ(Path, R.Path) << R.Case;
        else
            EXPECT_EQ(Path, u"(unset)") << R.Case;
    }
}

const char* const Seed = R"({
  "users": [{"username": "alice", "password": "secret", "handle": "User-5"}],
  "items": []
})";

class SubmitRequestTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.dll", "PlvOutsideObjects.dll",
                                                   "LVSvrMap.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        LONG Filled = 0;
        ASSERT_EQ(ServerMapStore->LoadFromRegistry(FALSE, &Filled), S_OK);
        std::ofstream(Root() + "/seed.json") << Seed;
    }
    void TearDown() override
    {
        ServerFixture::TearDown();
        m_peer.Stop();
        CoFreeUnusedLibraries();
    }
    // The emulated server with these switches, and a map of it logged on
    // as alice.
    CServer* LoggedOn(const std::string& switches = "", DWORD handle = 0x41)
    {
        std::vector<std::string> Options = {"--repository", Root() + "/repository", "--seed", Root() + "/seed.json"};
        if (!switches.empty())
            Options.insert(Options.end(), {"--switches", switches});
        EXPECT_TRUE(m_peer.Start(Root() + "/peer-" + std::to_string(handle), Options));
        std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        std::u16string Wide(Address.begin(), Address.end());
        CServer* Server = SavedServer(handle, (SHORT)(handle & 0xF), u"Docs", Wide.c_str());
        PutText(Server, &IServer::put_UserName, u"alice");
        PutText(Server, &IServer::put_Password, u"secret");
        Server->Map.Set<WORD>(MapVersion, 0x0605);
        // The logon takes the map's password as it is.
        Server->put_Options((LONG)ServerOptNoStoredCredential);
        LONG Result = -1;
        EXPECT_EQ(Server->Logon(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        return Server;
    }
    static LvComPtr<IClientRequest> UserPropertiesRequest()
    {
        LvComPtr<IClientRequest> Request;
        EXPECT_EQ(CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest,
                                   Request.PutVoid()),
                  S_OK);
        if (!Request)
            return Request;
        LvBstr Get(u"GET"), Uri(u"lvweb/API2/User/properties");
        EXPECT_EQ(Request->put_Method(Get.Get()), S_OK);
        EXPECT_EQ(Request->put_RequestURI(Uri.Get()), S_OK);
        EXPECT_EQ(Request->put_LvHttpProtocolVersion(-1), S_OK);
        return Request;
    }
    // SubmitHTTPRequest of the user-properties request with that answer
    // kind; Result is left in the holder.
    static HRESULT Submit(CServer* server, LONG kinds, LvVariant& result)
    {
        LvComPtr<IClientRequest> Request = UserPropertiesRequest();
        VARIANT Req, Kinds, Report;
        VariantInit(&Req);
        Req.vt = VT_DISPATCH;
        Req.pdispVal = Request.Get();
        VariantInit(&Kinds);
        Kinds.vt = VT_I4;
        Kinds.lVal = kinds;
        VariantInit(&Report);
        return server->SubmitHTTPRequest(&Req, &Kinds, &Report, result.Put());
    }
    int Requests(const char* part) const
    {
        int Count = 0;
        for (const std::string& Line : m_peer.LogLines())
            if (Line.find(part) != std::string::npos)
                Count++;
        return Count;
    }
    static std::u16string RootHandle(const LvVariant& result)
    {
        LvComPtr<IXMLDOMDocument> Document;
        LvComPtr<IXMLDOMElement> Root;
        LvBstr Name(u"handle");
        LvVariant Handle;
        if (result.Value.vt != VT_DISPATCH || result.Value.pdispVal == NULL ||
            FAILED(result.Value.pdispVal->QueryInterface(IID_IXMLDOMDocument, Document.PutVoid())) ||
            FAILED(Document->get_documentElement(Root.Put())) || !Root ||
            FAILED(Root->getAttribute(Name.Get(), Handle.Put())) || Handle.Value.vt != VT_BSTR)
            return u"(no document)";
        return Handle.Value.bstrVal;
    }

    PlvEmulatedServer m_peer;
};

TEST_F(SubmitRequestTest, TheAnswerComesBackAsTheDocument)
{
    CServer* Server = LoggedOn();
    LvVariant Result;
    EXPECT_EQ(Submit(Server, SubmitAnswerXml, Result), S_OK);
    EXPECT_EQ(RootHandle(Result), u"User-5");
    EXPECT_EQ(Requests("/lvweb/API2/User/properties"), 1);
}

TEST_F(SubmitRequestTest, AServerOfTheOlderApiNamesTheUserInItsRedirect)
{
    CServer* Server = LoggedOn("api1=1");
    // Asked for a document or an item, the redirect's handle is the answer.
    LvVariant Item;
    EXPECT_EQ(Submit(Server, SubmitAnswerXml | SubmitAnswerItem, Item), S_OK);
    ASSERT_EQ(Item.Value.vt, VT_DISPATCH);
    LvComPtr<IItemObj> User;
    ASSERT_EQ(Item.Value.pdispVal->QueryInterface(IID_IItemObj, User.PutVoid()), S_OK);
    LvBstr Handle;
    EXPECT_EQ(User->get_Handle(Handle.Put()), S_OK);
    EXPECT_EQ(std::u16string(Handle.Get()), u"User-5");
    EXPECT_EQ(Requests("/lvweb/API1/"), 0) << "the redirect is not followed";
    // Asked for a document, the redirect is followed to the older address.
    LvVariant Document;
    EXPECT_EQ(Submit(Server, SubmitAnswerXml, Document), S_OK);
    EXPECT_EQ(RootHandle(Document), u"User-5");
    EXPECT_EQ(Requests("/lvweb/API1/User-5/properties"), 1);
}

TEST_F(SubmitRequestTest, ThreeRedirectsAreFollowedAndAFourthIsRefused)
{
    struct Row {
        const char* Switches;
        HRESULT Answer;
        const WCHAR* Handle;
        int Requests;
    };
    const Row Rows[] = {
        {"user-hops=3", S_OK, u"User-5", 4},
        {"user-hops=4", S_FALSE, u"(no document)", 4},
    };
    DWORD Handle = 0x41;
    for (const Row& R : Rows) {
        CServer* Server = LoggedOn(R.Switches, Handle++);
        LvVariant Result;
        EXPECT_EQ(Submit(Server, SubmitAnswerXml, Result), R.Answer) << R.Switches;
        EXPECT_EQ(RootHandle(Result), R.Handle) << R.Switches;
        EXPECT_EQ(Requests("/lvweb/API2/User/properties"), R.Requests) << R.Switches;
        m_peer.Stop();
    }
}

TEST_F(SubmitRequestTest, TheUserIsIdentifiedFromTheSessionCookie)
{
    CServer* Server = LoggedOn();
    std::u16string Token = GetText(Server, &IServer::get_AuthToken);
    ASSERT_NE(Token.find(u"VelinUser="), std::u16string::npos);
    // The browser keeps the cookie without its attributes.
    std::u16string Session = Token.substr(0, Token.find(u';'));
    struct Row {
        const char* Case;
        VARIANT Options;
        const WCHAR* Cookie;
        bool InBrowser;
    };
    VARIANT None, Text, Flag;
    VariantInit(&None);
    VariantInit(&Text);
    Text.vt = VT_BSTR;
    LvBstr Words(u"xFromCurrentUrl;y");
    Text.bstrVal = Words.Get();
    VariantInit(&Flag);
    Flag.vt = VT_I2;
    Flag.iVal = 1;
    const Row Rows[] = {
        {"the cookie given", None, Token.c_str(), false},
        {"the browser's, by a text naming it", Text, u"VelinUser=ignored", true},
        {"the browser's, by flag 1", Flag, nullptr, true},
    };
    for (const Row& R : Rows) {
        // What the map knew of its user and its session is gone.
        PutText(Server, &IServer::put_AuthToken, u"VelinUser=stale");
        Server->put_UserHandle(0);
        PutText(Server, &IServer::put_UserName, u"someone");
        PutText(Server, &IServer::put_Domain, u"Nowhere");
        std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        std::u16string Wide(Address.begin(), Address.end());
        if (R.InBrowser)
            ASSERT_TRUE(InternetSetCookieW(Wide.c_str(), NULL, Session.c_str())) << R.Case;
        LvBstr Cookie(R.Cookie);
        VARIANT Options = R.Options;
        LvVariant Result;
        EXPECT_EQ(Server->IdentifyUser(Cookie.Get(), &Options, Result.Put()), S_OK) << R.Case;
        ASSERT_EQ(Result.Value.vt, VT_BSTR) << R.Case;
        EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"User-5") << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_AuthToken), R.InBrowser ? Session : Token) << R.Case;
        // The indented reply gives the name and domain as well.
        EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), 5) << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_UserName), u"alice") << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_Domain), u"Lumavault") << R.Case;
    }
}

TEST_F(SubmitRequestTest, WithoutABrowserCookieNoRequestIsSent)
{
    CServer* Server = LoggedOn();
    VARIANT Options;
    VariantInit(&Options);
    Options.vt = VT_I4;
    Options.lVal = 1;
    LvVariant Result;
    EXPECT_EQ(Server->IdentifyUser(NULL, &Options, Result.Put()), S_OK);
    EXPECT_EQ(Result.Value.vt, VT_I4);
    EXPECT_EQ(Result.Value.lVal, -507);
    EXPECT_EQ(Requests("/lvweb/"), 0);
}

TEST_F(SubmitRequestTest, AnOlderServerIdentifiesTheUserByItsRedirect)
{
    CServer* Server = LoggedOn("api1=1");
    LvVariant Result;
    EXPECT_EQ(Server->IdentifyUser(NULL, NULL, Result.Put()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"User-5");
    EXPECT_EQ(Requests("/lvweb/API1/"), 0);
}

TEST_F(ServerFixture, TheUserPropertiesReplyIsReadWholeOrNotAtAll)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    struct Row {
        const char* Case;
        const WCHAR* Reply;
        HRESULT Answer;
        const WCHAR* Handle;
        LONG UserHandle;
        const WCHAR* UserName;
        const WCHAR* Domain;
    };
    const Row Rows[] = {
        {"plain", u"<object handle='User-9'><username>ann</username><domain>D1</domain></object>", S_OK, u"User-9", 9,
         u"ann", u"D1"},
        {"indented, with comments",
         u"<Object handle='User-9'>\r\n  <!-- who -->\r\n  <UserName>ann</UserName>\r\n  <!-- where -->\r\n"
         u"  <domain><![CDATA[D1]]></domain>\r\n</Object>",
         S_OK, u"User-9", 9, u"ann", u"D1"},
        {"text between the children ends the walk",
         u"<object handle='User-9'><username>ann</username>words<domain>D1</domain></object>", S_OK, u"User-9", 9,
         u"ann", u"(kept)"},
        {"other children are passed by", u"<object handle='User-9'><first>x</first><username>ann</username></object>",
         S_OK, u"User-9", 9, u"ann", u"(kept)"},
        {"a root named user", u"<user handle='User-9'><username>ann</username></user>", E_FAIL, nullptr, 3,
         u"(kept)", u"(kept)"},
        {"no handle", u"<object><username>ann</username><domain>D1</domain></object>", E_FAIL, nullptr, 3, u"(kept)",
         u"(kept)"},
        {"a handle without number", u"<object handle='User'><username>ann</username></object>", E_FAIL, nullptr, 3,
         u"(kept)", u"(kept)"},
    };
    for (const Row& R : Rows) {
        CServer* Server = NewServer();
        Server->put_UserHandle(3);
        PutText(Server, &IServer::put_UserName, u"(kept)");
        PutText(Server, &IServer::put_Domain, u"(kept)");
        LvComPtr<IXMLDOMDocument> Document;
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                   Document.PutVoid()),
                  S_OK);
        LvBstr Text(R.Reply);
        VARIANT_BOOL Loaded = VARIANT_FALSE;
        ASSERT_EQ(Document->loadXML(Text.Get(), &Loaded), S_OK) << R.Case;
        ASSERT_EQ(Loaded, VARIANT_TRUE) << R.Case;
        LvBstr Handle;
        EXPECT_EQ(Server->ReadUserProperties(Document.Get(), Handle.Put()), R.Answer) << R.Case;
        if (R.Handle != nullptr)
            EXPECT_EQ(std::u16string(Handle.Get() != NULL ? Handle.Get() : u"(null)"), R.Handle) << R.Case;
        else
            EXPECT_EQ(Handle.Get(), nullptr) << R.Case;
        EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), R.UserHandle) << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_UserName), R.UserName) << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_Domain), R.Domain) << R.Case;
    }
}

}  // namespace
