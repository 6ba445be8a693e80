// The handler's login and connection members in the test's own process:
// the XML login's body read back by xmllint, logins and a password change
// with names that hold the markup's own characters, the token handed out,
// client registration and the shell-notification lists.
#include "handlerinprocess.h"
#include "requesttesting.h"

#include "gateway/http/accessdata.h"
#include "gateway/handler/gatewayclient.h"
#include "gateway/objects/lvauthenticator.h"

#include "support/bstring.h"


#include <fstream>

namespace {

// The refusals below pair this status with S_FALSE: a bad argument is reported through the status,
// not by a failing HRESULT.
const LONG BadParam = -222;

std::string Utf8(const std::u16string& text) { return Narrow(text.c_str()); }

// The length is passed explicitly, so a NUL inside the text would be kept. The caller owns the
// BSTR and frees it with SysFreeString.
BSTR Text(const std::u16string& text) { return SysAllocStringLen(text.data(), (UINT)text.size()); }

class HandlerLoginTest : public InProcessHandlerTest {
protected:
    // Peer keeps its data under Root(), so it is stopped before the base class tears down. This
    // also runs after tests that never called StartMarkupPeer.
    void TearDown() override
    {
        Peer.Stop();
        InProcessHandlerTest::TearDown();
    }

    // A server of the test's own whose user's name, domain and password
    // hold "]]>", "&" and "<".
    void StartMarkupPeer()
    {
        std::string Seed = Root() + "/markup.json";
        // The stream is a temporary that closes at the end of the statement, so the seed is
        // complete on disk before Peer starts and is given its path.
        std::ofstream(Seed) << "{\"users\": [{\"username\": \"u]]>v&<w\", \"domain\": \"d]]>x\", "
                               "\"password\": \"p]]>q\", \"handle\": \"User-8\"}]}";
        // A failed ASSERT leaves this function only; callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(Peer.Start(Root() + "/markup", {"--repository", Root() + "/markuprepo", "--seed", Seed}));
    }
    std::string PeerUrl() const { return "http://127.0.0.1:" + std::to_string(Peer.Port()) + "/lvcgi/lv.py/"; }
    // This overload hides the base class's Login, which is why the call below is qualified. It
    // needs a running Peer, since PeerUrl asks for its port.
    LONG Login(const std::u16string& user, const std::u16string& password)
    {
        return InProcessHandlerTest::Login(PeerUrl(), user, password);
    }
    // What xmllint reads as the text at path in the XML.
    std::string ReadBack(const std::string& xml, const std::string& path)
    {
        std::string File = Root() + "/body.xml";
        std::ofstream(File, std::ios::binary) << xml;
        int Status = -1;
        // XPath's string() joins all the text below the element, so a value split over several
        // CDATA sections comes back as one piece.
        std::string Out = PlvTest_RunProgram({"/usr/bin/xmllint", "--xpath", "string(" + path + ")", File}, &Status,
                                             {}, -1, -1, false);
        EXPECT_EQ(Status, 0) << xml;
        // One newline at most is removed, so a value that ended in a newline of its own would keep
        // it.
        if (!Out.empty() && Out.back() == '\n')
            Out.pop_back();
        return Out;
    }

    PlvEmulatedServer Peer;
};

// Each CDATA section is split at "]]>", so the body stays well-formed and
// every value reads back whole.
TEST_F(HandlerLoginTest, TheXmlLoginBodyHoldsEveryValueWhole)
{
    // In "a]]>]]>b" two section ends follow each other, and "]]]>>" hides one between a spare "]"
    // and a spare ">". The last value is the only one outside ASCII.
    const std::u16string Values[] = {u"plain", u"x]]>y", u"]]>", u"a]]>]]>b", u"]]]>>", u"<&>\u00e9"};
    for (const std::u16string& Value : Values) {
        SCOPED_TRACE(Utf8(Value));
        CLVAccessData* Access = Handler->accessData;
        // A different last letter for each field makes the four values distinct, so two fields
        // exchanged in the body would fail the comparison.
        Access->userName = Value + u"u";
        Access->password = Value + u"p";
        Access->domain = Value + u"d";
        Access->newPassword = Value + u"n";
        CLvXmlAuthenticator2 Change(Access, Handler.Get(), Handler->settings);
        std::string Body;
        ASSERT_TRUE(Change.BuildBody(Body));
        EXPECT_EQ(ReadBack(Body, "/authorization/username"), Utf8(Value + u"u"));
        EXPECT_EQ(ReadBack(Body, "/authorization/password"), Utf8(Value + u"p"));
        EXPECT_EQ(ReadBack(Body, "/authorization/domain"), Utf8(Value + u"d"));
        EXPECT_EQ(ReadBack(Body, "/authorization/newpassword"), Utf8(Value + u"n"));
        // The new password comes before the domain.
        EXPECT_LT(Body.find("<newpassword encoding=\"text\">"), Body.find("<domain>"));
        // The flag has to stay FALSE through the five ASCII values and become TRUE in the sixth
        // pass, for the value ending in U+00E9.
        EXPECT_EQ(Access->utf8, Value.back() == u'\u00e9' ? TRUE : FALSE);
    }
}

TEST_F(HandlerLoginTest, LogsInAndChangesThePasswordWithMarkupInNameDomainAndPassword)
{
    ASSERT_NO_FATAL_FAILURE(StartMarkupPeer());
    // The name's second part, after its NUL, is the domain.
    std::u16string NameAndDomain = std::u16string(u"u]]>v&<w") + u'\0' + u"d]]>x";
    ASSERT_EQ(Login(NameAndDomain, u"p]]>q"), 0);
    EXPECT_EQ(Handler->accessData->domain, u"d]]>x");
    // The number comes from the seeded "User-8".
    EXPECT_EQ(Handler->replyHandle, 8);

    // A new password in the access data turns the next login into a password change; the old
    // password still proves who the user is.
    Handler->accessData->newPassword = u"n]]>m";
    ASSERT_EQ(Login(NameAndDomain, u"p]]>q"), 0);
    std::vector<std::string> Lines = RequestLinesOf(Peer);
    // One request for each login: the change travels inside the Login request instead of needing
    // one of its own.
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1], "POST /lvcgi/lv.py/Login HTTP/1.1");

    // Left in place, the new password would make the following logins changes too. That the old
    // password now fails and "n]]>m" works shows the server stored it whole.
    Handler->accessData->newPassword.clear();
    EXPECT_NE(Login(NameAndDomain, u"p]]>q"), 0);
    EXPECT_EQ(Login(NameAndDomain, u"n]]>m"), 0);
}

TEST_F(HandlerLoginTest, TheTokenIsTheSessionCookieTextAndCanLeaveTheUserCookieOut)
{
    LvBstr Token;
    LONG User = 0, Status = 99;
    // Nothing has logged in yet, so there is no cookie text to hand out.
    EXPECT_EQ(Handler->GetAuthToken(Token.Put(), &User, &Status), S_FALSE);
    EXPECT_EQ(Status, -104);
    EXPECT_EQ(Handler->GetAuthToken(NULL, &User, &Status), E_POINTER);

    // The session is written straight into the access data, so this test sends no login.
    Handler->accessData->cookieText = "VelinUser=abc; Other=1";
    Handler->accessData->userHandle = 5;
    EXPECT_EQ(Handler->GetAuthToken(Token.Put(), &User, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(User, 5);
    EXPECT_EQ(std::u16string(Token.Get()), u"VelinUser=abc; Other=1");

    // Without a status and with user id -1: the cookies but the user's.
    User = -1;
    EXPECT_EQ(Handler->GetAuthToken(Token.Put(), &User, NULL), S_OK);
    ASSERT_NE(Token.Get(), nullptr);
    EXPECT_EQ(std::u16string(Token.Get()).find(u"VelinUser"), std::u16string::npos);
    EXPECT_NE(std::u16string(Token.Get()).find(u"Other=1"), std::u16string::npos);
    // Leaving out the status goes with user id -1; with 3 the missing pointer is an error.
    User = 3;
    EXPECT_EQ(Handler->GetAuthToken(Token.Put(), &User, NULL), E_POINTER);
}

TEST_F(HandlerLoginTest, AClientUnregistersOnlyWithTheHandlersCookie)
{
    BSTR Name = Text(u"console");
    LONG Cookie = 0, Status = 99;
    EXPECT_EQ(Handler->RegisterClient(VARIANT_TRUE, 7, Name, &Cookie, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    ASSERT_NE(Handler->gatewayClient, nullptr);
    LONG Id = 0;
    Handler->gatewayClient->get_ID(&Id);
    EXPECT_EQ(Id, 7);

    // One more than the cookie handed out is certain to be a wrong one.
    LONG Other = Cookie + 1;
    EXPECT_EQ(Handler->RegisterClient(VARIANT_FALSE, 9, NULL, &Other, &Status), S_FALSE);
    EXPECT_EQ(Status, BadParam);
    // The refused call has still stored its id in clientId, while the registered client object
    // keeps 7.
    EXPECT_EQ(Handler->clientId, 9);
    Handler->gatewayClient->get_ID(&Id);
    EXPECT_EQ(Id, 7);

    // With the right cookie the client object is not dropped but emptied: its id becomes 0 and its
    // name has no characters.
    EXPECT_EQ(Handler->RegisterClient(VARIANT_FALSE, 0, NULL, &Cookie, &Status), S_OK);
    Handler->gatewayClient->get_ID(&Id);
    EXPECT_EQ(Id, 0);
    LvBstr Kept;
    Handler->gatewayClient->get_Name(Kept.Put());
    EXPECT_EQ(SysStringLen(Kept.Get()), 0u);
    SysFreeString(Name);
}

// Makes a byte-array VARIANT that the caller must release with VariantClear.
VARIANT Bytes(std::initializer_list<BYTE> bytes)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_ARRAY | VT_UI1;
    Value.parray = SafeArrayCreateVector(VT_UI1, 0, (ULONG)bytes.size());
    BYTE* Data = NULL;
    SafeArrayAccessData(Value.parray, (void**)&Data);
    for (BYTE B : bytes)
        *Data++ = B;
    // The array is locked while its data is accessed, and VariantClear cannot destroy a locked
    // array.
    SafeArrayUnaccessData(Value.parray);
    return Value;
}

TEST_F(HandlerLoginTest, ShellNotificationListsAreCopiedAndIdZeroIsKeptAs4096)
{
    VARIANT First = Bytes({4, 0, 9, 9, 0, 0}), Second = Bytes({0, 0});
    LONG Status = 99;
    EXPECT_EQ(Handler->SetShellNotification(0, &First, &Second, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Handler->shellEventId, 4096);
    // All six bytes are counted, the closing zeros included; index 2 is the first 9.
    ASSERT_EQ(Handler->shellIdLength1, 6u);
    EXPECT_EQ(Handler->shellIdList1[2], 9);
    // An empty second list is not kept.
    EXPECT_EQ(Handler->shellIdList2, nullptr);

    // The same call with a second list that holds data: all five bytes are kept, and the id 8 is
    // stored unchanged.
    VARIANT Third = Bytes({3, 0, 7, 0, 0});
    EXPECT_EQ(Handler->SetShellNotification(8, &First, &Third, &Status), S_OK);
    EXPECT_EQ(Handler->shellEventId, 8);
    ASSERT_EQ(Handler->shellIdLength2, 5u);
    EXPECT_EQ(Handler->shellIdList2[2], 7);

    // Not a byte array, or an id other than 0 and -1 without both lists.
    VARIANT Number;
    VariantInit(&Number);
    Number.vt = VT_I4;
    EXPECT_EQ(Handler->SetShellNotification(8, &Number, &Third, &Status), S_FALSE);
    EXPECT_EQ(Status, BadParam);
    EXPECT_EQ(Handler->SetShellNotification(5, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, BadParam);
    EXPECT_EQ(Handler->SetShellNotification(-2, NULL, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, BadParam);
    // The handler works on its own copies, so the arrays remain the test's to free. Number holds
    // no memory.
    for (VARIANT* V : {&First, &Second, &Third})
        VariantClear(V);
}

}  // namespace
