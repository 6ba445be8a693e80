// The gateway handler as other programs use it: made by its ProgID, idle
// until a request starts, one request at a time, and logged in by form
// and by XML against the emulated server.
#include "handlertesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include <fstream>

namespace {

// What a refused second request writes to its status argument; the call itself then returns
// S_FALSE, which SUCCEEDED() still accepts.
const LONG Busy = -200;

TEST_F(GatewayHandlerTest, ANewHandlerIsIdleWithNothingToReport)
{
    // Starting from 99 shows that the call really writes 0: an argument left untouched would fail
    // the check.
    LONG Status = 99;
    EXPECT_EQ(Handler->GetStatus(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    Status = 99;
    // With no request started there is nothing to wait for, so this must return at once instead of
    // blocking.
    EXPECT_EQ(Handler->AwaitCompletion(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    LONG Error = 99;
    EXPECT_EQ(Handler->GetLastError(&Error), S_OK);
    EXPECT_EQ(Error, 0);

    LvBstr Container;
    EXPECT_EQ(Handler->get_LVContainerHandle(Container.Put()), S_OK);
    EXPECT_EQ(std::u16string(Container.Get()), u"Server");
    IClientRequest* Request = nullptr;
    EXPECT_EQ(Handler->get_ClientRequest(&Request), E_FAIL);
    IServerResponse* Response = nullptr;
    EXPECT_EQ(Handler->get_ServerResponse(&Response), E_FAIL);
    // The time is set to 0 even though the answer is S_FALSE, so a caller has to compare with S_OK
    // to know whether a time exists.
    DATE Time = 1;
    EXPECT_EQ(Handler->get_LVTime(&Time), S_FALSE);
    EXPECT_EQ(Time, 0);
}

TEST_F(GatewayHandlerTest, AnObjectHandleTextGivesTypeAndNumber)
{
    // One text sets two values: "Document-42" is split into type 3 and number 42.
    ASSERT_EQ(Handler->put_LVObjectHandle(TestBstr(u"Document-42")), S_OK);
    LONG Number = 0, Type = 0;
    EXPECT_EQ(Handler->get_LVHandle(&Number), S_OK);
    EXPECT_EQ(Handler->get_LVObjectTypeNum(&Type), S_OK);
    EXPECT_EQ(Number, 42);
    EXPECT_EQ(Type, 3);
    // Setting the type writes the text anew.
    ASSERT_EQ(Handler->put_LVObjectTypeNum(2), S_OK);
    // The number outlives the change of type: going from 3 to 2 turns Document-42 into
    // Collection-42.
    LvBstr Text;
    EXPECT_EQ(Handler->get_LVObjectHandle(Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), u"Collection-42");
}

// Callers that know only names reach the members through the type library.
TEST_F(GatewayHandlerTest, ItsMembersAnswerByNameThroughDispatch)
{
    LvComPtr<IDispatch> Dispatch;
    ASSERT_EQ(Handler->QueryInterface(IID_IDispatch, Dispatch.PutVoid()), S_OK);
    LvComPtr<ITypeInfo> Info;
    ASSERT_EQ(Dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, Info.Put()), S_OK);
    TYPEATTR* Attributes = nullptr;
    ASSERT_EQ(Info->GetTypeAttr(&Attributes), S_OK);
    // A property that can be read and written counts as two functions here, so adding or removing
    // any accessor changes this number.
    EXPECT_EQ(Attributes->cFuncs, 112);
    // The attributes belong to the type info and have to go back to it before the pointer is
    // dropped.
    Info->ReleaseTypeAttr(Attributes);
    Info.Reset();

    // A name that isn't found leaves DISPID_UNKNOWN, so the comparison at the caller fails as
    // well.
    auto IdOf = [&](const WCHAR* name) {
        LPOLESTR Names[1] = {(LPOLESTR)name};
        DISPID Id = DISPID_UNKNOWN;
        EXPECT_EQ(Dispatch->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id), S_OK);
        return Id;
    };
    // These ids are part of the contract: a caller may keep them and invoke by number, as the
    // calls below do.
    EXPECT_EQ(IdOf(u"LVObjectHandle"), 0x4e);
    EXPECT_EQ(IdOf(u"GetStatus"), 0x27);

    LvVariant Value;
    Value.Value.vt = VT_BSTR;
    Value.Value.bstrVal = SysAllocString(u"Collection-12");
    // Automation expects the new value of a property as a named argument with this id, hence one
    // argument and one name in PutParams.
    DISPID Put = DISPID_PROPERTYPUT;
    DISPPARAMS PutParams = {Value.Get(), &Put, 1, 1};
    EXPECT_EQ(Dispatch->Invoke(0x4e, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &PutParams, NULL, NULL, NULL),
              S_OK);
    Value.Reset();
    DISPPARAMS None = {NULL, NULL, 0, 0};
    LvVariant Result;
    EXPECT_EQ(
        Dispatch->Invoke(0x1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, Result.Get(), NULL, NULL),
        S_OK);
    EXPECT_EQ(Result.Value.vt, VT_I4);
    EXPECT_EQ(Result.Value.lVal, 12);
    Result.Reset();
    // GetStatus takes a pointer when called directly; through dispatch its status comes back as
    // the result, so no argument is passed.
    EXPECT_EQ(Dispatch->Invoke(0x27, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &None, Result.Get(), NULL, NULL),
        S_OK);
    EXPECT_EQ(Result.Value.vt, VT_I4);
    EXPECT_EQ(Result.Value.lVal, 0);
}

TEST_F(GatewayHandlerTest, LogsInByXmlAndAnswersWithTheUser)
{
    UseXmlInterface(true);
    ASSERT_EQ(Login(), 0);
    std::vector<std::string> Lines = RequestLines();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], "POST /lvcgi/lv.py/Login HTTP/1.1");
    std::string Body = LastBody();
    // CDATA lets a name hold & or < without escaping.
    EXPECT_NE(Body.find("<authorization>\r\n\t<username><![CDATA[alice]]></username>\r\n"), std::string::npos) << Body;
    EXPECT_EQ(Body.find("<domain>"), std::string::npos);
    // The reply names alice, User-5.
    LONG Type = 0, Number = 0;
    // Both start at 0, so a getter that fails shows up in the checks below although its result is
    // ignored.
    Handler->get_LVObjectTypeNum(&Type);
    Handler->get_LVHandle(&Number);
    EXPECT_EQ(Type, 14);
    EXPECT_EQ(Number, 5);
    EXPECT_NE(AuthToken().find(u"VelinUser="), std::u16string::npos);
}

TEST_F(GatewayHandlerTest, AWrongPasswordEndsTheLoginWithItsStatus)
{
    UseXmlInterface(true);
    LONG Status = Login(u"alice", u"wrong");
    EXPECT_LT(Status, 0);
    // The failure stays readable after the login has ended, and no token is left behind.
    LONG Again = 99;
    EXPECT_EQ(Handler->GetStatus(&Again), S_OK);
    EXPECT_EQ(Again, Status);
    EXPECT_EQ(AuthToken(), u"");
}

TEST_F(GatewayHandlerTest, ASecondRequestWhileOneRunsIsBusy)
{
    // Both calls get the same arguments, so only the running login can be the reason for the
    // refusal.
    TestBstr User(u"alice"), Password(u"alice-demo"), Url(ServerUrl());
    LONG Status = 99;
    ASSERT_EQ(Handler->InitiateUserAuth(User, Password, Url, NULL, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    LONG Second = 99;
    EXPECT_EQ(Handler->InitiateUserAuth(User, Password, Url, NULL, &Second), S_FALSE);
    EXPECT_EQ(Second, Busy);
    // The refused call must not disturb the first one, which still ends with 0 and is the only
    // request the server saw.
    EXPECT_EQ(Await(), 0);
    EXPECT_EQ(RequestLines().size(), 1u);
}

// The CGI form: the access data takes the XML interface only when the
// module's NoLV15 option is on.
class GatewayHandlerFormTest : public GatewayHandlerTest {
protected:
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        if (HasFatalFailure())
            return;
        UseXmlInterface(false);
    }
    std::string SeedFile() override
    {
        // The second user carries the separators in name and password. The temporary stream closes
        // at the end of its statement, so the file is complete when the path is returned.
        std::string Path = Root() + "/formseed.json";
        std::ofstream(Path) << "{\"users\": [{\"username\": \"alice\", \"password\": \"alice-demo\", \"handle\": "
                               "\"User-5\"}, {\"username\": \"a&b=c+d%e\", \"password\": \"p&q=r+s%t \\u00e9\", "
                               "\"handle\": \"User-7\"}]}";
        return Path;
    }
    void PrepareRoot() override { LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"NoLV15", 1); }
};

TEST_F(GatewayHandlerFormTest, LogsInByTheForm)
{
    // The message guards against an empty list, since a login can fail before any request was
    // sent.
    ASSERT_EQ(Login(), 0) << (Requests().empty() ? "" : Requests()[0]) << LastBody();
    std::vector<std::string> Lines = RequestLines();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], "POST /lvcgi/lv.py/ApplyLogin HTTP/1.1");
    EXPECT_EQ(LastBody().substr(0, 24), "username=alice&password=");
    EXPECT_NE(Requests()[0].find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
    LONG Number = 0;
    Handler->get_LVHandle(&Number);
    EXPECT_EQ(Number, 5);
}

// Names and passwords holding the form's own separators reach the server
// whole: each value is percent-encoded after UTF-8.
TEST_F(GatewayHandlerFormTest, FormValuesKeepAmpersandEqualsPlusAndPercent)
{
    ASSERT_EQ(Login(u"a&b=c+d%e", u"p&q=r+s%t \u00e9"), 0);
    // The 28 characters are 9 for "username=", 17 for the encoded name and 2 for "&p". Unencoded,
    // the & would end the name after "a" and the + would be read as a space.
    EXPECT_EQ(LastBody().substr(0, 28), "username=a%26b%3Dc%2Bd%25e&p");
    LONG Number = 0;
    Handler->get_LVHandle(&Number);
    // The body check stops before the password; getting User-7 shows that it arrived whole too.
    EXPECT_EQ(Number, 7);
}

}  // namespace
