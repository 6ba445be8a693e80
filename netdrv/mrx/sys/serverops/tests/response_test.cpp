// Reply evaluation: the error texts decide only under a 401, the front
// end's pages become an expired session, a login reply must carry the user
// handle, and the reply's texts land in the operation's result.
#include "response.h"
#include "sessionstate.h"
#include "siteminder.h"
#include "teststrings.h"

#include "authparams.h"
#include "devstate.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// An exchange whose response was received as Raw.
struct Received {
    explicit Received(const std::string& Raw, ULONG AuthMethod = 0)
    {
        X.ConnectParams = HttpConnectParams_New();
        X.Response = PlvHttpResponse_New();
        EXPECT_GE(PlvHttpResponse_ProcessReceived(X.Response, Raw.data(), (ULONG)Raw.size()), 0);
        if (AuthMethod != 0) {
            X.ConnectParams->AuthParams = HttpAuthParams_New();
            X.ConnectParams->AuthParams->AuthMethod = AuthMethod;
        }
    }
    ~Received()
    {
        PlvServerOp_FreeStrings(&Op.Result);
        HttpExchange_Free(&X);
    }
    NTSTATUS Evaluate(ULONG Mode, NTSTATUS Status) { return PlvHttp_ProcessServerResponse("TEST", Mode, Status, &X, &Op); }

    HttpExchange X{};
    PlvServerOp Op{};
};

std::string Reply(int Code, const std::string& Fields, const std::string& Body = "")
{
    return "HTTP/1.1 " + std::to_string(Code) + " X\r\n" + Fields + "Content-Length: " + std::to_string(Body.size()) +
           "\r\n\r\n" + Body;
}

const char SsoPage[] = "<html><form><input NAME=\"AUTOSUBMIT\" value=1><input NAME=\"SMPostPreserve\" value=2>"
                       "</form>SMAUTHREASON=19</html>";

class ResponseTest : public PlvRootTest {};

TEST_F(ResponseTest, ErrorTextsDecideOnlyUnder401)
{
    struct Case {
        const char* Error;
        USHORT Reason;
        NTSTATUS Status;
    } Cases[] = {
        {"Lumavault session has expired, please login again.", 3, STATUS_NETWORK_SESSION_EXPIRED},
        {"Password is expired.", 4, STATUS_PASSWORD_EXPIRED},
        {"Password must be changed at first login.", 5, STATUS_PASSWORD_MUST_CHANGE},
        {"Login failed 1", 1, STATUS_LOGON_FAILURE},
        {"Login failed 2", 2, STATUS_LOGON_FAILURE},
        // Compared whole and with case.
        {"password is expired.", 0, STATUS_LOGON_FAILURE},
        {"Password is expired", 0, STATUS_LOGON_FAILURE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Error);
        Received Under401(Reply(401, std::string("Lumavault-Error: ") + C.Error + "\r\n"));
        EXPECT_EQ(C.Status, Under401.Evaluate(0, STATUS_LOGON_FAILURE));
        EXPECT_EQ(C.Reason, Under401.Op.ReasonCode);
        EXPECT_EQ(C.Error, Text(Under401.Op.Result.ErrorText));
        EXPECT_EQ(401, Under401.Op.Result.HttpStatus);
        EXPECT_EQ(C.Status, Under401.Op.Result.Status);

        Received Under403(Reply(403, std::string("Lumavault-Error: ") + C.Error + "\r\n"));
        EXPECT_EQ(STATUS_UNEXPECTED_NETWORK_ERROR, Under403.Evaluate(0, STATUS_UNEXPECTED_NETWORK_ERROR));
        EXPECT_EQ(0, Under403.Op.ReasonCode);
        EXPECT_EQ(C.Error, Text(Under403.Op.Result.ErrorText));
    }
    // A ranged read cut short under a 200 is evaluated as well.
    Received Partial(Reply(200, "Lumavault-Error: Password is expired.\r\n"));
    Partial.Op.Kind = PLVOP_READFILE;
    EXPECT_EQ(STATUS_PASSWORD_EXPIRED, Partial.Evaluate(0, STATUS_RECEIVE_PARTIAL));
}

TEST_F(ResponseTest, FrontEndPagesMeanAnExpiredSession)
{
    std::string Html = "Content-Type: text/html; charset=utf-8\r\n";
    // A redirect to the login page under a PROPFIND.
    Received Redirect(Reply(302, Html + "Location: /sso\r\n", SsoPage), HTTP_AUTH_SITEMINDER_FORM);
    EXPECT_EQ(STATUS_NETWORK_SESSION_EXPIRED, Redirect.Evaluate(0, STATUS_UNEXPECTED_NETWORK_ERROR));
    EXPECT_EQ(SITEMINDER_REASON_SESSION_EXPIRED, Redirect.X.ConnectParams->AuthParams->SiteMinderReason);
    EXPECT_NE(std::string::npos, Text(Redirect.Op.Result.ErrorText).find("SMPostPreserve"));
    Received Plain(Reply(302, Html, "<html>SMAUTHREASON=7 NAME=\"AUTOSUBMIT\" NAME=\"SMPostPreserve\"</html>"),
                   HTTP_AUTH_SITEMINDER_FORM);
    EXPECT_EQ(STATUS_NETWORK_SESSION_EXPIRED, Plain.Evaluate(0, STATUS_UNEXPECTED_NETWORK_ERROR));
    // The fields in the wrong order, another type, or a map without the
    // front end's method: no page.
    Received Swapped(Reply(302, Html, "NAME=\"SMPostPreserve\" NAME=\"AUTOSUBMIT\""), HTTP_AUTH_SITEMINDER_FORM);
    EXPECT_EQ(STATUS_UNEXPECTED_NETWORK_ERROR, Swapped.Evaluate(0, STATUS_UNEXPECTED_NETWORK_ERROR));
    Received Typed(Reply(302, "Content-Type: text/plain\r\n", SsoPage), HTTP_AUTH_SITEMINDER_FORM);
    EXPECT_EQ(STATUS_UNEXPECTED_NETWORK_ERROR, Typed.Evaluate(0, STATUS_UNEXPECTED_NETWORK_ERROR));
    Received NoMethod(Reply(302, Html, SsoPage));
    EXPECT_EQ(STATUS_UNEXPECTED_NETWORK_ERROR, NoMethod.Evaluate(0, STATUS_UNEXPECTED_NETWORK_ERROR));
    // The log-off cookie.
    Received LoggedOff(Reply(302, "Set-Cookie: SMSESSION=loggedoff; path=/\r\n"), HTTP_AUTH_SITEMINDER_FORM);
    EXPECT_EQ(STATUS_NETWORK_SESSION_EXPIRED, LoggedOff.Evaluate(0, STATUS_UNEXPECTED_NETWORK_ERROR));
}

TEST_F(ResponseTest, LoginRepliesNeedTheUserHandle)
{
    Received Good(Reply(200, "Lumavault-Handle: User-17\r\nLumavault-User: alice\r\nLumavault-Schema-Version: 12\r\n"
                             "Set-Cookie: VelinUser=abc; path=/\r\nSet-Cookie: Other=1\r\nLumavault-Version: 6.5.0\r\n"
                             "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
    EXPECT_EQ(STATUS_SUCCESS, Good.Evaluate(PLV_REPLY_LOGIN, STATUS_SUCCESS));
    EXPECT_EQ("User-17", Text(Good.Op.Result.UserHandle));
    EXPECT_EQ("12", Text(Good.Op.Result.SchemaVersion));
    EXPECT_NE(std::string::npos, Text(Good.Op.Result.SetCookie).find("VelinUser=abc"));
    EXPECT_EQ(0x60500u, Good.Op.ServerVersion);
    EXPECT_NE(0, Good.Op.ServerDate);

    Received NoHandle(Reply(200, "Lumavault-User: alice\r\n"));
    EXPECT_EQ(STATUS_INSUFFICIENT_LOGON_INFO, NoHandle.Evaluate(PLV_REPLY_LOGIN, STATUS_SUCCESS));
    EXPECT_EQ(0, NoHandle.Op.ReasonCode);
    Received Page(Reply(200, "Content-Type: text/html\r\n", SsoPage));
    NTSTATUS Status = Page.Evaluate(PLV_REPLY_LOGIN, STATUS_SUCCESS);
    EXPECT_TRUE(Status == STATUS_INSUFFICIENT_LOGON_INFO || Status == STATUS_NETWORK_SESSION_EXPIRED) << std::hex << Status;
    EXPECT_EQ(PLV_REASON_SITEMINDER_PAGE, Page.Op.ReasonCode);
    // Not a login: no handle needed.
    Received Other(Reply(207, ""));
    EXPECT_EQ(STATUS_SUCCESS, Other.Evaluate(0, STATUS_SUCCESS));
}

// The handle and the cookies are sent back in later requests' headers: a
// folded line may not smuggle control bytes into them.
TEST_F(ResponseTest, HandlesWithControlBytesOrEmptyCountAsMissing)
{
    struct Case {
        const char* What;
        std::string Fields;
        NTSTATUS Status;
        const char* Handle;
    } Cases[] = {
        {"folded plain text", "Lumavault-Handle: User-\r\n 7\r\n", STATUS_SUCCESS, "User-7"},
        {"folded control byte", "Lumavault-Handle: User-7\r\n\x12\r\n", STATUS_INSUFFICIENT_LOGON_INFO, ""},
        {"bare CR inside", "Lumavault-Handle: User-7\rX: 1\r\n", STATUS_INSUFFICIENT_LOGON_INFO, ""},
        {"DEL", "Lumavault-Handle: User-7\x7F\r\n", STATUS_INSUFFICIENT_LOGON_INFO, ""},
        {"tab", "Lumavault-Handle: User-\t7\r\n", STATUS_INSUFFICIENT_LOGON_INFO, ""},
        {"empty", "Lumavault-Handle:\r\n", STATUS_INSUFFICIENT_LOGON_INFO, ""},
        {"blanks only", "Lumavault-Handle:   \r\n", STATUS_INSUFFICIENT_LOGON_INFO, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Received R(Reply(200, C.Fields + "Lumavault-User: alice\r\n"));
        EXPECT_EQ(C.Status, R.Evaluate(PLV_REPLY_LOGIN, STATUS_SUCCESS));
        EXPECT_EQ(C.Handle, Text(R.Op.Result.UserHandle));
    }

    // A cookie with control bytes is dropped, the clean ones are kept.
    Received Cookies(Reply(200, "Lumavault-Handle: User-7\r\nSet-Cookie: Bad=1\r\n\x01\r\n"
                                "Set-Cookie: Good=2\r\nSet-Cookie: Worse=3\x7F\r\n"));
    EXPECT_EQ(STATUS_SUCCESS, Cookies.Evaluate(PLV_REPLY_LOGIN, STATUS_SUCCESS));
    std::string Jar = Text(Cookies.Op.Result.SetCookie);
    EXPECT_NE(std::string::npos, Jar.find("Good=2")) << Jar;
    EXPECT_EQ(std::string::npos, Jar.find("Bad")) << Jar;
    EXPECT_EQ(std::string::npos, Jar.find("Worse")) << Jar;
}

TEST_F(ResponseTest, VersionHeaderTable)
{
    struct Case {
        const char* Value;
        ULONG Version;
    } Cases[] = {// Minor and patch are cut to 8 bits: 300 is 0x12C.
                 {"6.5.0", 0x60500}, {"7", 0}, {"6.2", 0x60200}, {"1.300.4", 0x12C04},
                 {"x.1", 0}, {"6.5.7.9", 0x60507}};
    for (const Case& C : Cases) {
        Received R(Reply(200, std::string("Lumavault-Version: ") + C.Value + "\r\n"));
        EXPECT_EQ(C.Version, PlvHttp_ReadVersionHeader(R.X.Response)) << C.Value;
    }
    Received None(Reply(200, ""));
    EXPECT_EQ(0u, PlvHttp_ReadVersionHeader(None.X.Response));
}

}
