// Requests of a logged-on map sent through the real gateway module to the
// emulated server: the answer as a document or as the user's item, the
// redirects followed within the map's address and no further, and the
// check of a redirect's address against the map's; the user identified
// from a session cookie, and the reading of the user-properties reply; the
// item library's client root listing the maps, whose items reach the server
// through their map's logon and handler.
#include "serverfixture.h"

#include "servermap/serverpassword.h"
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
        // Null in the refused rows, where the loop compares with "(unset)" and does not read this
        // field.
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

// The handles and the name come back in the expectations below: User-5 as the identified user,
// Collection-11:Projects as the folder listed under the server's root.
const char* const Seed = R"({
  "users": [{"username": "alice", "password": "secret", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Projects", "handle": "Collection-11"}]
})";

// The seed with the site's password rules (JSON members of
// "password_policy").
std::string SeedWithPolicy(const std::string& rules)
{
    // The rules are pasted between the braces unchecked, so they must be members joined by commas
    // without braces of their own; an empty string gives an empty policy object. The item list is
    // empty here, so a test that lists folders needs Seed.
    return R"({"users": [{"username": "alice", "password": "secret", "handle": "User-5"}], "items": [],
               "password_policy": {)" +
           rules + "}}";
}

// The emulated server is started by LoggedOn and not by SetUp, so that a test can choose its
// switches and seed. What the map sent is then judged by its results and by the server's log,
// which Requests counts.
class ServerRequestTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        int Exit = -1;
        // The tests and the code under test create objects by class id, which COM can resolve only
        // after these modules are registered; a failed registration therefore stops the test here
        // with the tool's output.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.dll", "PlvOutsideObjects.dll",
                                                   "LVSvrMap.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        LONG Filled = 0;
        ASSERT_EQ(ServerMapStore->LoadFromRegistry(FALSE, &Filled), S_OK);
    }
    void TearDown() override
    {
        ServerFixture::TearDown();
        m_peer.Stop();
        // Lets COM unload the modules that have no objects left. It comes last because a module
        // with a live object stays loaded.
        CoFreeUnusedLibraries();
    }
    // The emulated server with these switches, and a map of it logged on
    // as alice.
    CServer* LoggedOn(const std::string& switches = "", DWORD handle = 0x41, const std::string& seed = Seed)
    {
        // The handle in decimal keeps the files of several servers in one test apart: 0x41 gives
        // seed-65.json, repository-65 and queue-65.
        std::string Name = std::to_string(handle);
        std::ofstream(Root() + "/seed-" + Name + ".json") << seed;
        std::vector<std::string> Options = {"--repository", Root() + "/repository-" + Name,
                                            "--seed", Root() + "/seed-" + Name + ".json",
                                            "--fault-queue", Root() + "/queue-" + Name};
        m_queue = Root() + "/queue-" + Name;
        if (!switches.empty())
            Options.insert(Options.end(), {"--switches", switches});
        // EXPECT and not ASSERT, since an ASSERT returns without a value and this method has to
        // return a pointer. The address is put together after the start because no port is passed
        // in the options; it is asked of the running server.
        EXPECT_TRUE(m_peer.Start(Root() + "/peer-" + std::to_string(handle), Options));
        std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        // Widening character by character is enough because the address is plain ASCII.
        std::u16string Wide(Address.begin(), Address.end());
        CServer* Server = SavedServer(handle, (SHORT)(handle & 0xF), u"Docs", Wide.c_str());
        PutText(Server, &IServer::put_UserName, u"alice");
        PutText(Server, &IServer::put_Password, u"secret");
        // The high byte is the major version: 0x0605 is 6.5, as 0x0402 is 4.2 in the test of the
        // older server. With 4.2 the password policy would not be requested at all.
        Server->Map.Set<WORD>(MapVersion, 0x0605);
        // The logon takes the map's password as it is.
        Server->put_Options((LONG)ServerOptNoStoredCredential);
        LONG Result = -1;
        EXPECT_EQ(Server->Logon(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        return Server;
    }
    // Builds a GET for an address relative to the map's, hence without a leading slash; in the
    // server's log it appears as /lvweb/API2/User/properties. If the class cannot be created the
    // pointer comes back empty, after the EXPECT has recorded the failure.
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
        // Req borrows this pointer without a reference of its own, so Request has to live until
        // the call returns and Req must not be cleared.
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
    // A line counts once if it contains the part anywhere, so "/lvweb/" also covers the longer
    // paths below it. The log keeps growing while a server runs, so a test that cares about one
    // step has to count before the next.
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
        // The order matters, as each condition relies on the ones before it. Root is tested apart
        // from the HRESULT because a document without a root element answers S_FALSE, which FAILED
        // lets through. Whatever step fails, the caller sees "(no document)".
        if (result.Value.vt != VT_DISPATCH || result.Value.pdispVal == NULL ||
            FAILED(result.Value.pdispVal->QueryInterface(IID_IXMLDOMDocument, Document.PutVoid())) ||
            FAILED(Document->get_documentElement(Root.Put())) || !Root ||
            FAILED(Root->getAttribute(Name.Get(), Handle.Put())) || Handle.Value.vt != VT_BSTR)
            return u"(no document)";
        return Handle.Value.bstrVal;
    }

    // The next request of that command takes these switches.
    void Queue(const std::string& line) { std::ofstream(m_queue, std::ios::app) << line << "\n"; }
    // A logon of the user with that password at the emulated server, as
    // another map of it; the map's logon result.
    LONG LogonWithUser(const WCHAR* user, const WCHAR* password, DWORD handle)
    {
        // Uses the server that LoggedOn has started, so that has to run first; the handle should
        // be one the test has not used, since it names a further saved map.
        std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        std::u16string Wide(Address.begin(), Address.end());
        CServer* Server = SavedServer(handle, (SHORT)(handle & 0xF), u"Again", Wide.c_str());
        PutText(Server, &IServer::put_UserName, user);
        PutText(Server, &IServer::put_Password, password);
        Server->Map.Set<WORD>(MapVersion, 0x0605);
        // Adds ServerOptNoDialog to the options LoggedOn sets, as one caller expects its logon to
        // fail.
        Server->put_Options((LONG)(ServerOptNoStoredCredential | ServerOptNoDialog));
        LONG Result = -1;
        // The HRESULT is dropped on purpose: a logon that fails without writing Result leaves -1,
        // which callers see as not 0.
        Server->Logon(&Result);
        return Result;
    }

    PlvEmulatedServer m_peer;
    // The fault queue of the server started last. LoggedOn sets it, so Queue has to be called
    // after it, and a second LoggedOn redirects later lines to the new file.
    std::string m_queue;
};

// The plain case: a server of the newer API answers directly, so one request is enough and the
// document's root carries the handle.
TEST_F(ServerRequestTest, TheAnswerComesBackAsTheDocument)
{
    CServer* Server = LoggedOn();
    LvVariant Result;
    EXPECT_EQ(Submit(Server, SubmitAnswerXml, Result), S_OK);
    EXPECT_EQ(RootHandle(Result), u"User-5");
    EXPECT_EQ(Requests("/lvweb/API2/User/properties"), 1);
}

// Asked for an item, the parsed properties come back as an item object.
TEST_F(ServerRequestTest, TheAnswerComesBackAsAnItem)
{
    CServer* Server = LoggedOn();
    LvVariant Item;
    EXPECT_EQ(Submit(Server, SubmitAnswerItem, Item), S_OK);
    // ASSERT, because the next step reads pdispVal, which means something only for this type.
    ASSERT_EQ(Item.Value.vt, VT_DISPATCH);
    LvComPtr<IItemObj> User;
    EXPECT_EQ(Item.Value.pdispVal->QueryInterface(IID_IItemObj, User.PutVoid()), S_OK);
}

// The same redirect is handled in two ways, depending on the answer kinds. With the item bit also
// set, the handle in the location suffices and no second request is made; with the document bit
// alone, the properties have to be fetched from the older address.
TEST_F(ServerRequestTest, AServerOfTheOlderApiNamesTheUserInItsRedirect)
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
    // Counted before the second Submit, which does go to that address and would raise the count to
    // 1.
    EXPECT_EQ(Requests("/lvweb/API1/"), 0) << "the redirect is not followed";
    // Asked for a document, the redirect is followed to the older address.
    LvVariant Document;
    EXPECT_EQ(Submit(Server, SubmitAnswerXml, Document), S_OK);
    EXPECT_EQ(RootHandle(Document), u"User-5");
    EXPECT_EQ(Requests("/lvweb/API1/User-5/properties"), 1);
}

// The first request counts too. With user-hops=3 there are 1 + 3 = 4 requests and the last brings
// the document. With user-hops=4 there are also 4, but the last answer is one more redirect; it is
// not followed, and the call ends with S_FALSE and no document.
TEST_F(ServerRequestTest, ThreeRedirectsAreFollowedAndAFourthIsRefused)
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
        // A new handle for each row, 0x41 and then 0x42, gives the new server its own log, so that
        // the counts of the rows do not add up.
        CServer* Server = LoggedOn(R.Switches, Handle++);
        LvVariant Result;
        EXPECT_EQ(Submit(Server, SubmitAnswerXml, Result), R.Answer) << R.Switches;
        EXPECT_EQ(RootHandle(Result), R.Handle) << R.Switches;
        EXPECT_EQ(Requests("/lvweb/API2/User/properties"), R.Requests) << R.Switches;
        // There is one m_peer for the whole test, so it is stopped before the next row starts it
        // again with other switches.
        m_peer.Stop();
    }
}

// The cookie can come from the caller or, if the options ask for it, from the browser's cookie
// store. Either way the map must end up with that cookie as its token and with the user's handle,
// name and domain from the server's reply.
TEST_F(ServerRequestTest, TheUserIsIdentifiedFromTheSessionCookie)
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
    // The name stands between other characters, so this row passes only if it is found inside a
    // longer text. Text borrows the string, and so does its copy in Rows, so Words has to outlive
    // the loop.
    LvBstr Words(u"xFromCurrentUrl;y");
    Text.bstrVal = Words.Get();
    VariantInit(&Flag);
    // The flag is a 16-bit number here and a 32-bit one in the next test; both types have to be
    // understood.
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
        // Wrong values are put in before each row; otherwise a later row could pass on what an
        // earlier one had left in the map.
        Server->put_UserHandle(0);
        PutText(Server, &IServer::put_UserName, u"someone");
        PutText(Server, &IServer::put_Domain, u"Nowhere");
        std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        std::u16string Wide(Address.begin(), Address.end());
        if (R.InBrowser) {
            // With a NULL name WinINet takes the third argument as the whole name=value pair.
            ASSERT_TRUE(InternetSetCookieW(Wide.c_str(), NULL, Session.c_str())) << R.Case;
        }
        LvBstr Cookie(R.Cookie);
        VARIANT Options = R.Options;
        LvVariant Result;
        EXPECT_EQ(Server->IdentifyUser(Cookie.Get(), &Options, Result.Put()), S_OK) << R.Case;
        ASSERT_EQ(Result.Value.vt, VT_BSTR) << R.Case;
        EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"User-5") << R.Case;
        // Shows which cookie was used. In the browser rows it is the one without attributes, even
        // where the caller also passed "VelinUser=ignored"; in the first row it is the whole token
        // as given.
        EXPECT_EQ(GetText(Server, &IServer::get_AuthToken), R.InBrowser ? Session : Token) << R.Case;
        // The indented reply gives the name and domain as well.
        EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), 5) << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_UserName), u"alice") << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_Domain), u"Lumavault") << R.Case;
    }
}

// The call still answers S_OK. The failure is in the variant, a VT_I4 of -507 where success gives
// a VT_BSTR with the handle, so a caller has to look at the type before using the value.
TEST_F(ServerRequestTest, WithoutABrowserCookieNoRequestIsSent)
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

// An empty reply is queued for the one request. It is sent once and not repeated, the call fails
// with E_UNEXPECTED, the result stays empty, and the user's handle and name keep the values set
// here.
TEST_F(ServerRequestTest, AnAnswerThatIsNeitherItemNorDocumentIsUnexpected)
{
    CServer* Server = LoggedOn();
    Server->put_UserHandle(3);
    PutText(Server, &IServer::put_UserName, u"(kept)");
    // The queue knows the command by its letters.
    Queue("API empty=1");
    LvVariant Result;
    // With neither cookie nor options the request is still sent, unlike in the test before, where
    // the option asks for a browser cookie that is not there.
    EXPECT_EQ(Server->IdentifyUser(NULL, NULL, Result.Put()), E_UNEXPECTED);
    EXPECT_EQ(Result.Value.vt, VT_EMPTY);
    EXPECT_EQ(Requests("/lvweb/API2/User/properties"), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), 3);
    EXPECT_EQ(GetText(Server, &IServer::get_UserName), u"(kept)");
}

// The handle in the redirect's location is enough to answer; the count of 0 shows that the
// properties at the older address are not fetched.
TEST_F(ServerRequestTest, AnOlderServerIdentifiesTheUserByItsRedirect)
{
    CServer* Server = LoggedOn("api1=1");
    LvVariant Result;
    EXPECT_EQ(Server->IdentifyUser(NULL, NULL, Result.Put()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"User-5");
    EXPECT_EQ(Requests("/lvweb/API1/"), 0);
}

// The items of an "ItemObj" list, as "Handle:Title", in order.
std::vector<std::u16string> Listed(IDispatch* list)
{
    // A null pointer or an object without IEnumObj gives "(no list)", so a comparison can tell
    // that from an empty list.
    std::vector<std::u16string> Out;
    LvComPtr<IEnumObj> Walk;
    if (list == NULL || FAILED(list->QueryInterface(IID_IEnumObj, Walk.PutVoid())))
        return {u"(no list)"};
    LONG Result = 0;
    Walk->reset(&Result);
    // Result is both the loop's condition and the output of Next. It is tested after the child has
    // been added, so a child that arrives together with a nonzero Result is still listed; a
    // missing child ends the walk at once.
    while (Result == 0) {
        LvComPtr<IDispatch> Child;
        LvComPtr<IItemObj> Item;
        if (FAILED(Walk->Next(&Result, Child.Put())) || !Child ||
            FAILED(Child->QueryInterface(IID_IItemObj, Item.PutVoid())))
            break;
        LvBstr Handle, Title;
        Item->get_Handle(Handle.Put());
        Item->get_Title(Title.Put());
        Out.push_back(std::u16string(Handle.Get() != NULL ? Handle.Get() : u"") + u":" +
                      (Title.Get() != NULL ? Title.Get() : u""));
    }
    return Out;
}

TEST_F(ServerRequestTest, TheClientRootsServersListTheirFoldersThroughTheirMaps)
{
    // The returned pointer is not needed: the test has to reach the map through the item library,
    // starting from the client root.
    LoggedOn();
    LvComPtr<IItemObj> Root;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Root.PutVoid()), S_OK);
    ASSERT_EQ(Root->put_TypeNum(0), S_OK);
    LONG Status = -1;
    ASSERT_EQ(Root->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    LvComPtr<IDispatch> Servers;
    ASSERT_EQ(Root->EnumObjects(0x20000000, Servers.Put()), S_OK);
    // The title is that of the map saved by LoggedOn. Comparing the whole vector also proves that
    // no second server is listed.
    ASSERT_EQ(Listed(Servers.Get()), std::vector<std::u16string>{u"Server:Docs"});

    // The server's item logs on through its map and lists the folders of
    // the server's root with the map's handler.
    LvComPtr<IEnumObj> Walk;
    ASSERT_EQ(Servers->QueryInterface(IID_IEnumObj, Walk.PutVoid()), S_OK);
    LONG Result = 0;
    Walk->reset(&Result);
    LvComPtr<IDispatch> First;
    ASSERT_EQ(Walk->Next(&Result, First.Put()), S_OK);
    LvComPtr<IItemObj> Site;
    ASSERT_EQ(First->QueryInterface(IID_IItemObj, Site.PutVoid()), S_OK);
    // Set back to -1 because the root's call left 0, which would hide a second call that writes
    // nothing.
    Status = -1;
    EXPECT_EQ(Site->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    LvComPtr<IDispatch> Folders;
    ASSERT_EQ(Site->EnumObjects(0x20000000, Folders.Put()), S_OK);
    // The one item of Seed, with its handle and name, so the list came from the emulated server.
    EXPECT_EQ(Listed(Folders.Get()), std::vector<std::u16string>{u"Collection-11:Projects"});
}

// Needs no gateway or emulated server: the reply is parsed here and handed straight to
// ReadUserProperties. The handle decides. If the root's name or the handle is not acceptable,
// nothing in the map changes, even if a valid username follows; if they are, name and domain are
// taken as far as the walk over the children finds them.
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
        // A new object for each row, preset to 3 and "(kept)", so that a field left alone can be
        // told from one that was written.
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
        // A reply that is not well formed would be a mistake in the table, not a result of the
        // reader, so the test stops here.
        ASSERT_EQ(Loaded, VARIANT_TRUE) << R.Case;
        LvBstr Handle;
        EXPECT_EQ(Server->ReadUserProperties(Document.Get(), Handle.Put()), R.Answer) << R.Case;
        // The rows that fail have no handle in the table, and for them the output has to be a null
        // string, not an empty one.
        if (R.Handle != nullptr)
            EXPECT_EQ(std::u16string(Handle.Get() != NULL ? Handle.Get() : u"(null)"), R.Handle) << R.Case;
        else
            EXPECT_EQ(Handle.Get(), nullptr) << R.Case;
        EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), R.UserHandle) << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_UserName), R.UserName) << R.Case;
        EXPECT_EQ(GetText(Server, &IServer::get_Domain), R.Domain) << R.Case;
    }
}

void Policy(CServer* server, const WCHAR* flags, LvVariant& out, HRESULT expected = S_OK)
{
    // Flags borrows the string from Text, so it is not cleared and Text has to live through the
    // call. The answer is left in out, whose type depends on the name passed in.
    LvBstr Text(flags);
    VARIANT Flags;
    VariantInit(&Flags);
    Flags.vt = VT_BSTR;
    Flags.bstrVal = Text.Get();
    EXPECT_EQ(server->RetrievePasswordPolicy(&Flags, out.Put()), expected);
}

// "(no text)" stands for a missing or null string. Callers that expect S_FALSE compare with an
// empty text, so the two must not look alike.
std::u16string PolicyText(CServer* server, HRESULT expected = S_OK)
{
    LvVariant Out;
    Policy(server, u"PolicyText", Out, expected);
    return Out.Value.vt == VT_BSTR && Out.Value.bstrVal != NULL ? Out.Value.bstrVal : u"(no text)";
}

// Fixes the wording and the order of the lines: expiry, logout, length, character classes, reuse,
// username variants. The first row shows what holds without any rule: a logout after 30 minutes,
// with reuse and variants allowed.
TEST_F(ServerRequestTest, TheRuleLinesSayWhatTheSiteAsks)
{
    const std::u16string Keep = u"- Current password may be reused.\r\n- Username variants may be used.\r\n";
    const std::u16string Timeout = u"- User will be logged out after 30 minutes of inactivity.\r\n";
    struct Row {
        const char* Case;
        const char* Rules;
        std::u16string Text;
    };
    // In the last row 2 is binary 10, so its low bit is 0 and there is no numeric line; 3 is
    // binary 11, so its low bit is 1 and reuse stays allowed.
    const Row Rows[] = {
        {"no rules", "", Timeout + Keep},
        {"one class", R"("must_contain_numeric": 1)",
         Timeout + u"- Password must contain characters of numeric.\r\n" + Keep},
        {"two classes", R"("must_contain_alpha": 1, "must_contain_numeric": 1)",
         Timeout + u"- Password must contain characters of alphabetical, and numeric characters..\r\n" + Keep},
        {"all four classes, a length and the aging",
         R"("must_contain_alpha": 1, "must_contain_numeric": 1, "must_contain_punctuation": 1,
            "must_contain_mixed_case": 1, "minimum_password_length": 8, "password_aging_interval": 90)",
         u"- Password expires in 90 days after creation.\r\n" + Timeout +
             u"- Password must contain at least 8 character(s).\r\n"
             u"- Password must contain characters of alphabetical, numeric, punctuation mark, and mixed case "
             u"characters..\r\n" +
             Keep},
        {"nothing may come again", R"("may_reuse_current_password": 0, "may_use_username_variants": 0)",
         Timeout + u"- Current password may not be reused.\r\n- Username variants may not be used.\r\n"},
        {"only the low bit of a number counts", R"("must_contain_numeric": 2, "may_reuse_current_password": 3)",
         Timeout + u"- Current password may be reused.\r\n- Username variants may be used.\r\n"},
    };
    DWORD Handle = 0x51;
    for (const Row& R : Rows) {
        CServer* Server = LoggedOn("", Handle++, SeedWithPolicy(R.Rules));
        // 7 is put in so that the 30 checked below must have come from the server's reply; asking
        // for the text also updates the map's session lifetime.
        Server->Map.Set<DWORD>(MapSessLife, 7);
        EXPECT_EQ(PolicyText(Server), R.Text) << R.Case;
        EXPECT_EQ(Server->Map.Get<DWORD>(MapSessLife), 30u) << R.Case;
        m_peer.Stop();
    }
}

// One policy is asked for in its different forms, chosen by the name in the flags. The name is
// spelled "policyXML" here and "policyxml" in the next test with the same kind of answer, so its
// case does not matter.
TEST_F(ServerRequestTest, ThePolicyAsItsElementAndItsStructure)
{
    CServer* Server = LoggedOn("", 0x41,
                               SeedWithPolicy(R"("must_contain_alpha": 1, "must_contain_mixed_case": 1,
                                                 "minimum_password_length": 6, "password_aging_interval": 45,
                                                 "may_use_username_variants": 0)"));
    LvVariant Element;
    Policy(Server, u"policyXML", Element);
    ASSERT_EQ(Element.Value.vt, VT_DISPATCH);
    ASSERT_NE(Element.Value.pdispVal, nullptr);
    LvComPtr<IXMLDOMNode> Prop;
    ASSERT_EQ(Element.Value.pdispVal->QueryInterface(IID_IXMLDOMNode, Prop.PutVoid()), S_OK);
    LvBstr Name;
    EXPECT_EQ(Prop->get_nodeName(Name.Put()), S_OK);
    EXPECT_EQ(std::u16string(Name.Get()), u"prop");

    LvVariant Bytes;
    Policy(Server, u"PolicyStruct", Bytes);
    ASSERT_EQ(Bytes.Value.vt, VT_ARRAY | VT_UI1);
    // Has to hold before the copy below, which reads 24 bytes, six fields of 4, from the array.
    ASSERT_EQ(Bytes.Value.parray->rgsabound[0].cElements, 24u);
    DWORD Fields[6];
    memcpy(Fields, Bytes.Value.parray->pvData, sizeof(Fields));
    // The first field is the structure's own size. Then come the 30 minutes, the length of 6 and,
    // at the end, the 45 days. Alphabetical, mixed case and, by default, reuse are on, which
    // matches the three bits set in the fifth field; variants are switched off.
    const DWORD Expected[6] = {24, 30, 6, 0, 0x1 | 0x8 | 0x10, 45};
    for (int Index = 0; Index < 6; Index++)
        EXPECT_EQ(Fields[Index], Expected[Index]) << "field at " << Index * 4;

    // A structure of another size is left alone; the text is still built.
    PasswordPolicyRecord Small = {20, 1, 2, 3, 4, 5};
    LvBstr Text;
    EXPECT_EQ(Server->PasswordPolicyText(Text.Put(), &Small), S_OK);
    EXPECT_EQ(Small.Size, 20u);
    EXPECT_EQ(Small.InactivityMinutes, 1u);
    EXPECT_EQ(Small.AgingDays, 5u);
    EXPECT_NE(std::u16string(Text.Get()).find(u"at least 6 character"), std::u16string::npos);

    // Any other flags answer the session lifetime.
    VARIANT Zero;
    VariantInit(&Zero);
    Zero.vt = VT_I4;
    LvVariant Life;
    EXPECT_EQ(Server->RetrievePasswordPolicy(&Zero, Life.Put()), S_OK);
    EXPECT_EQ(Life.Value.vt, VT_I4);
    EXPECT_EQ(Life.Value.lVal, (LONG)Server->Map.Get<DWORD>(MapSessLife));
}

// Without a policy the answer is S_FALSE, yet the element still has the type VT_DISPATCH with a
// null pointer and the text is an empty string, so the type alone does not tell a caller that
// there is something to use.
TEST_F(ServerRequestTest, AnOlderServerIsNotAskedAndABadReplyChangesNothing)
{
    CServer* Server = LoggedOn("", 0x41, SeedWithPolicy(R"("minimum_password_length": 8)"));
    // The logon may already have sent such requests, so the count is compared with this one and
    // not with 0.
    int Before = Requests("PROPFIND/Server");
    Server->Map.Set<WORD>(MapVersion, 0x0402);
    LvVariant Element;
    Policy(Server, u"policyxml", Element, S_FALSE);
    EXPECT_EQ(Element.Value.vt, VT_DISPATCH);
    EXPECT_EQ(Element.Value.pdispVal, nullptr);
    EXPECT_EQ(PolicyText(Server, S_FALSE), u"");
    EXPECT_EQ(Requests("PROPFIND/Server"), Before) << "4.2 has no rules to ask for";

    Server->Map.Set<WORD>(MapVersion, 0x0605);
    // Differs from the 30 that a good reply would store, so a bad reply that still wrote the
    // lifetime would be noticed.
    Server->Map.Set<DWORD>(MapSessLife, 7);
    struct Row {
        const char* Case;
        const char* Switches;
        LONG LastError;
    };
    // The caller gets S_FALSE and an empty text in each of these cases; LastError tells a reply
    // that could not be used, -501, from a request the server refused.
    const Row Rows[] = {
        {"a reply that is no document", "empty=1", -501},
        {"a page instead of the reply", "autosubmit=plain", -501},
        {"a refusal: the gateway's status", "unavailable=1", GatewayStatusRefused},
    };
    for (const Row& R : Rows) {
        // A queued line serves one request, so it is written just before the call it is meant for;
        // one left over would change the next row's answer.
        Queue(std::string("PROPFIND ") + R.Switches);
        EXPECT_EQ(PolicyText(Server, S_FALSE), u"") << R.Case;
        EXPECT_EQ(GetNumber(Server, &IServer::get_LastError), R.LastError) << R.Case;
        EXPECT_EQ(Server->Map.Get<DWORD>(MapSessLife), 7u) << R.Case;
    }
}

// The order of the rows matters: the accepted password comes last because it replaces old-pw, with
// which the refused attempts are made. Against a minimum of 8 and a required digit, abc1 has a
// digit but 4 characters, abcdefghij has 10 characters but no digit, and harbour2027 has 11 with
// digits.
TEST_F(ServerRequestTest, ANewPasswordThatBreaksThePolicyIsRefusedAndTheOldOneStays)
{
    m_peer.Stop();
    // Alice's logon serves to start the server with this seed; the rest of the test works with
    // Eve's map on the same port.
    CServer* First = LoggedOn("", 0x41,
                              R"({"users": [{"username": "alice", "password": "secret", "handle": "User-5"},
                                            {"username": "eve", "password": "old-pw", "handle": "User-7",
                                             "password_state": "expired"}],
                                  "items": [],
                                  "password_policy": {"minimum_password_length": 8, "must_contain_numeric": 1}})");
    ASSERT_NE(First, nullptr);
    // Eve's password has expired: her map answers with a new one.
    std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
    std::u16string Wide(Address.begin(), Address.end());
    CServer* Eve = SavedServer(0x46, 6, u"Eve", Wide.c_str());
    PutText(Eve, &IServer::put_UserName, u"eve");
    PutText(Eve, &IServer::put_Password, u"old-pw");
    Eve->Map.Set<WORD>(MapVersion, 0x0605);
    LvBstr Expired(u"password-expired");
    VARIANT Reason;
    VariantInit(&Reason);
    Reason.vt = VT_BSTR;
    Reason.bstrVal = Expired.Get();
    struct Row {
        const char* Case;
        const WCHAR* NewPassword;
        bool Taken;
    };
    const Row Rows[] = {
        {"too short", u"abc1", false},
        {"no digit", u"abcdefghij", false},
        {"within the rules", u"harbour2027", true},
    };
    for (const Row& R : Rows) {
        LvBstr New(R.NewPassword);
        // Starts at 1 so that the 0 expected for an accepted password has to be written by the
        // call.
        LONG Result = 1;
        HRESULT Hr = Eve->ChangePassword(New.Get(), &Reason, &Result);
        if (R.Taken) {
            EXPECT_EQ(Hr, S_OK) << R.Case;
            EXPECT_EQ(Result, 0) << R.Case;
            EXPECT_EQ(GetText(Eve, &IServer::get_Password), R.NewPassword) << R.Case;
        } else {
            // The server's refusal with its text, the gateway's status of
            // a refused request and the HTTP code.
            EXPECT_EQ(Hr, E_ABORT) << R.Case;
            EXPECT_EQ(Result, GatewayStatusRefused) << R.Case;
            EXPECT_EQ(GetNumber(Eve, &IServer::get_LastError), 401) << R.Case;
            EXPECT_EQ(GetText(Eve, &IServer::get_Password), u"old-pw") << R.Case << ": the old one stays";
        }
    }
    // The old password was still good for the last change; now the new one
    // logs on and the old one no longer does.
    PutText(Eve, &IServer::put_UserName, u"eve");
    // Both logons use maps saved under new handles, so they test the password the server now holds
    // and not what Eve's own map remembers.
    EXPECT_EQ(LogonWithUser(u"eve", u"harbour2027", 0x47), 0);
    EXPECT_NE(LogonWithUser(u"eve", u"old-pw", 0x48), 0);
}

}  // namespace
