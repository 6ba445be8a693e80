// Requests that user mode prepares, sent to the emulated server: the reply's
// status by the method's table, its header lines and its body kept for the
// caller, the path and header fields as the server received them.
#include "httpmethod.h"

#include "pool.h"
#include "servertest.h"

#include <string>

namespace {

// Sends GET and POST operations through PlvHttp_DoHTTPMethod to a live emulated server and checks
// both ends of the exchange. The fixture starts the server with an empty setup and puts one
// document into its folder. Each table row fills an operation by hand, runs it, compares the
// result fields and the session's last status, then reads the server's log to see what arrived. An
// operation of another kind is refused without a reply.
class HttpMethodTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer("{}");
        HttpTest_WriteFile(Server.Folder() + "/doc.txt", "hello world");
    }
};

TEST_F(HttpMethodTest, RepliesKeepTheirStatusHeadersAndBody)
{
    struct Case {
        ULONG Kind;
        const char* Path;
        const char* Fields;
        const char* Body;
        USHORT HttpStatus;
        NTSTATUS Status;
        const char* ReplyBody;
    } Cases[] = {
        {PLVOP_HTTP_GET, "doc.txt", "", nullptr, 200, STATUS_SUCCESS, "hello world"},
        {PLVOP_HTTP_GET, "missing.txt", "", nullptr, 404, STATUS_UNSUCCESSFUL, nullptr},
        {PLVOP_HTTP_GET, "doc.txt", "X-Plv-Fault: status=503\r\n", nullptr, 503, STATUS_SERVER_DISABLED, nullptr},
        {PLVOP_HTTP_GET, "doc.txt", "X-Plv-Fault: status=401\r\n", nullptr, 401, STATUS_LOGON_FAILURE, nullptr},
        {PLVOP_HTTP_POST, "posted.txt", "Content-Type: text/plain\r\nX-Extra: 1\r\n", "posted body", 200,
         STATUS_SUCCESS, nullptr},
    };
    // Index of the log line that belongs to the current case; each case sends one request, so it
    // advances by one per round.
    size_t Next = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path) + " " + C.Fields);
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(C.Kind, &Op, &Session, nullptr));
        Op.RequestBits = PLV_HTTP_USER_HEADERS;
        // For these kinds the path travels in NamePattern and the raw header lines, each ended by
        // CR LF, in ExtraPath.
        Op.NamePattern = C.Path;
        Op.ExtraPath = C.Fields;
        Op.Body = (PVOID)C.Body;
        Op.BodyLength = C.Body != nullptr ? (ULONG)strlen(C.Body) : 0;
        // The call succeeds whenever a reply arrived, even a 404 or 503; the reply's own outcome
        // is in Op.Result.
        ASSERT_EQ(STATUS_SUCCESS, PlvHttp_DoHTTPMethod(&State, &Session, &Op));
        EXPECT_EQ(C.HttpStatus, Op.Result.HttpStatus);
        EXPECT_EQ(C.Status, Op.Result.Status);
        EXPECT_EQ(C.Status, Session.LastStatus);
        ASSERT_NE(nullptr, Op.Results);
        std::string Lines((PCSTR)Op.Results);
        EXPECT_EQ(0u, Lines.find("HTTP/1.1 " + std::to_string(C.HttpStatus)));
        // The first blank line must be the last four characters, so no body bytes are mixed into
        // the header text.
        EXPECT_EQ(Lines.size() - 4, Lines.find("\r\n\r\n"));
        std::string Reply = Op.ReplyBody != nullptr ? std::string((PCSTR)Op.ReplyBody, Op.ReplyBodyLength) : "";
        if (C.ReplyBody != nullptr) {
            EXPECT_EQ(C.ReplyBody, Reply);
            EXPECT_NE(std::string::npos, Lines.find("Content-Length: " + std::to_string(Reply.size()) + "\r\n"));
        }
        std::vector<std::string> Log = LogFrom(Next++);
        ASSERT_FALSE(Log.empty());
        EXPECT_EQ(std::string(C.Kind == PLVOP_HTTP_GET ? "GET /" : "POST /") + C.Path + " HTTP/1.1",
                  ServerTest_LogField(Log[0], "request_line"));
        if (C.Body != nullptr) {
            EXPECT_EQ(C.Body, ServerTest_LogField(Log[0], "body"));
            EXPECT_NE(std::string::npos, Log[0].find("\"X-Extra: 1\""));
            EXPECT_EQ(C.Body, PlvTest_ReadFile(Server.Folder() + "/" + C.Path));
        }
        // The reply buffers and result strings belong to the caller and are released apart from
        // the operation itself.
        Pool_Free(Op.Results);
        Pool_Free(Op.ReplyBody);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }
}

TEST_F(HttpMethodTest, OnlyGetAndPostAreSent)
{
    PlvServerOp Op{};
    ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, nullptr));
    Op.NamePattern = "doc.txt";
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvHttp_DoHTTPMethod(&State, &Session, &Op));
    EXPECT_EQ(nullptr, Op.Results);
    PlvServerOp_Free(&Op);
}

}
