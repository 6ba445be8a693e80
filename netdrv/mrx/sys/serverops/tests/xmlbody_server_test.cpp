// Every request body as the emulated server received it: sent by the
// request functions that send it (the property-update bodies, whose
// senders come later, through the request set-up), read back from the
// server's log and compared with the golden texts; the PROPFIND bodies
// also pass the server's XML parser, so their replies parse.
#include "propfind.h"
#include "propreplies.h"

#include "goldenbodies.h"
#include "servertest.h"

#include <string>

namespace {

using namespace golden;

// The cases below address Collection-12 and File-20 by these handles, and the expected login body
// spells alice and pw, so a changed handle, name or password here must be changed there too. The
// document name report.doc also feeds the restriction case that looks for it by its base name.
const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
    {"kind": "File", "name": "report", "handle": "File-20",
     "versions": [{"document": "report.doc", "content": "one"}, {"document": "report.doc", "content": "two"}]}]}]})";

// Fills a golden pattern from left to right: every value replaces the first "%s" still left.
// PLV_BODY_UPDATE_PROPERTY, for instance, takes name, value, name, since the element name stands
// in both the opening and the closing tag. More values than places make find return npos, and
// replace then throws std::out_of_range. A value that itself holds "%s" would swallow the next
// one.
std::string Filled(ULONG Index, std::initializer_list<const char*> Values)
{
    std::string Text = Bodies[Index];
    for (const char* Value : Values)
        Text.replace(Text.find("%s"), 2, Value);
    return Text;
}

// Raw: the site-information reply, one pool block.
void FreeResults(PlvServerOp* Op, bool Raw)
{
    // The type behind Results depends on the query. Chosen properties come back as a
    // PlvPropertyReply, whose contents are released before the block that holds them.
    if (Op->QueryFlags & PLV_QUERY_CHOSEN) {
        PlvPropertyReply_Free((PlvPropertyReply*)Op->Results);
        Pool_Free(Op->Results);
    } else if (Raw) {
        Pool_Free(Op->Results);
    } else {
        // The case that ends in STATUS_DATA_ERROR also comes through here, with Results still
        // null.
        PlvHttp_FreeEntries((PtrVector*)Op->Results);
    }
    // Op is still used after this, by PlvServerOp_FreeStrings and PlvServerOp_Free, and must not
    // carry a pointer to released memory.
    Op->Results = nullptr;
}

class XmlBodyServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        // Names PlvRootTest on purpose in place of the direct base, so ServerTest's own SetUp is
        // not run and the server is started once, with this file's Seed.
        PlvRootTest::SetUp();
        StartServer(Seed);
    }
    // The request line and body the server logged for the request at Index.
    void ExpectLogged(size_t Index, const std::string& Line, const std::string& Body)
    {
        std::vector<std::string> Log = LogFrom(Index);
        // Leaves only this helper when it fails, not the calling test. It must come before the
        // reads of Log[0].
        ASSERT_FALSE(Log.empty());
        EXPECT_EQ(Line, ServerTest_LogField(Log[0], "request_line"));
        EXPECT_EQ(Body, ServerTest_LogField(Log[0], "body"));
    }
};

TEST_F(XmlBodyServerTest, EveryBodyReachesTheServerAsItsGoldenText)
{
    // The login is request 0 in the server's log, and the cases after it run on the session it
    // opens.
    ASSERT_EQ(STATUS_SUCCESS, Login());
    // The server's log keeps no password: it masks the element's content.
    std::string LoginBody = Filled(PLV_BODY_LOGIN, {"alice", "pw", "Lumavault"});
    // 14 is the length of the whole CDATA section: 9 characters to open it, 2 for pw and 3 to
    // close it. The mask stands in place of the section, not just of the two letters.
    LoginBody.replace(LoginBody.find("<![CDATA[pw]]>"), 14, "[masked]");
    ExpectLogged(0, "POST /lvcgi/lv.py/Login HTTP/1.1", LoginBody);
    // Index of the next logged request. It is raised once per case, so a sender that sent two
    // requests, or none, would shift the comparison for the cases after it.
    size_t Next = 1;

    // One query and what the server must log for it. WithContext picks the sender; Depth,
    // QueryFlags, Pattern and ExtraPath are copied into the operation. In the row with
    // PLV_QUERY_RESTRICT_BASE the pattern report.doc is written twice, whole and then as report
    // without its extension, joined by PLV_BODY_SECOND_LITERAL.
    struct Case {
        bool WithContext;
        const char16_t* Target;
        ULONG Depth;
        ULONG QueryFlags;
        const char* Pattern;
        const char* ExtraPath;
        const char* Line;
        std::string Body;
        NTSTATUS Status = STATUS_SUCCESS;
    } Cases[] = {
        {false, u"", 0, 0, nullptr, nullptr, "POST /lvcgi/lv.py/PROPFIND/Server HTTP/1.1", Bodies[PLV_BODY_SITE_INFO]},
        {false, u"", 1, 0, nullptr, nullptr, "POST /lvcgi/lv.py/PROPFIND HTTP/1.1", Bodies[PLV_BODY_FOLDER]},
        {false, u"Collection-12", 1, 0, nullptr, nullptr, "POST /lvcgi/lv.py/PROPFIND/Collection-12 HTTP/1.1",
         Bodies[PLV_BODY_ITEM]},
        {false, u"File-20", 0, PLV_QUERY_WITH_PARENTS, nullptr, nullptr, "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1",
         Bodies[PLV_BODY_ITEM_PARENTS]},
        {false, u"File-20", 0, PLV_QUERY_NAME_PARENTS, nullptr, nullptr, "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1",
         Bodies[PLV_BODY_NAME_PARENTS]},
        {true, u"File-20", 0, PLV_QUERY_NAME_DOCUMENT_TYPE, nullptr, nullptr,
         "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1", Bodies[PLV_BODY_NAME_DOCUMENT_TYPE],
         // The item parser requires the dates this body does not ask for.
         STATUS_DATA_ERROR},
        {true, u"File-20", 0, PLV_QUERY_CHOSEN, nullptr, "\t<displayname/>\r\n\t<document/>\r\n",
         "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1",
         Bodies[PLV_BODY_CHOSEN_HEAD] + "\t<displayname/>\r\n\t<document/>\r\n" + Bodies[PLV_BODY_CHOSEN_TAIL]},
        {true, u"File-20", 0, PLV_QUERY_VERSIONS, nullptr, nullptr, "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1",
         Bodies[PLV_BODY_VERSIONS]},
        {true, u"File-20", 0, PLV_QUERY_WITH_PARENTS, nullptr, nullptr, "POST /lvcgi/lv.py/PROPFIND/File-20 HTTP/1.1",
         Bodies[PLV_BODY_ITEM_PARENTS_ROOT]},
        {true, u"", 1, PLV_QUERY_RESTRICT_NAME, "Reports", nullptr, "POST /lvcgi/lv.py/PROPFIND HTTP/1.1",
         Bodies[PLV_BODY_FOLDER_RESTRICTED] + "Reports" + Bodies[PLV_BODY_RESTRICTION_TAIL]},
        {true, u"Collection-12", 1, PLV_QUERY_RESTRICT_NAME | PLV_QUERY_RESTRICT_BASE, "report.doc", nullptr,
         "POST /lvcgi/lv.py/PROPFIND/Collection-12 HTTP/1.1",
         Bodies[PLV_BODY_ITEM_RESTRICTED] + "report.doc" + Bodies[PLV_BODY_SECOND_LITERAL] + "report" +
             Bodies[PLV_BODY_RESTRICTION_TAIL]},
        // A pattern that would close the literal's CDATA is split there.
        {true, u"Collection-12", 1, PLV_QUERY_RESTRICT_NAME, "a]]>b", nullptr,
         "POST /lvcgi/lv.py/PROPFIND/Collection-12 HTTP/1.1",
         Bodies[PLV_BODY_ITEM_RESTRICTED] + "a]]]]><![CDATA[>b" + Bodies[PLV_BODY_RESTRICTION_TAIL]},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Body);
        TestRxContext Context(&Session);
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, C.Target));
        // For a directory query RequestBits carries the depth: 0 for the target itself, 1 for its
        // children too.
        Op.RequestBits = C.Depth;
        Op.QueryFlags = C.QueryFlags;
        Op.NamePattern = C.Pattern;
        Op.ExtraPath = C.ExtraPath;
        // PlvHttp_Propfind works from the context built over Session, while PlvHttp_NRExPropfind
        // is handed the device state and the session directly.
        NTSTATUS Status = C.WithContext ? PlvHttp_Propfind(&Context.Rx, &Op) : PlvHttp_NRExPropfind(&State, &Session, &Op);
        EXPECT_EQ(C.Status, Status);
        // 207 is the WebDAV Multi-Status answer. It is expected even in the row with
        // STATUS_DATA_ERROR, because there the server has answered and the failure comes from
        // reading the reply.
        EXPECT_EQ(207, Op.Result.HttpStatus);
        EXPECT_EQ(C.Status == STATUS_SUCCESS, Op.Results != nullptr);
        ExpectLogged(Next++, C.Line, C.Body);
        // Raw is true just for the first row: no context, depth 0 and an empty target, which is
        // the site-information request.
        FreeResults(&Op, !C.WithContext && C.Depth == 0 && C.Target[0] == 0);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
    }

    // The bodies of property updates, built by their builders.
    AString Update{};
    ASSERT_TRUE(AString_Assign(&Update, PlvXmlBody_Text(PLV_BODY_UPDATE_HEAD), -1));
    // FALSE writes the value as escaped text, so the less-than sign becomes an entity. TRUE, in
    // the next call, writes a CDATA section and splits it where the value would close it.
    ASSERT_EQ(STATUS_SUCCESS, PlvXmlBody_AppendProperty(&Update, "priority", "1 < 2", FALSE));
    ASSERT_EQ(STATUS_SUCCESS, PlvXmlBody_AppendProperty(&Update, "summary", "x]]>y", TRUE));
    ASSERT_TRUE(AString_Append(&Update, PlvXmlBody_Text(PLV_BODY_UPDATE_TAIL), -1));
    AString Rename{};
    ASSERT_EQ(STATUS_SUCCESS, PlvXmlBody_BuildRename("Plan B", &Rename));
    struct Sent {
        const AString* Body;
        std::string Expected;
    } Updates[] = {
        {&Update, Bodies[PLV_BODY_UPDATE_HEAD] + Filled(PLV_BODY_UPDATE_PROPERTY, {"priority", "1 &lt; 2", "priority"}) +
                      Filled(PLV_BODY_UPDATE_TEXT, {"summary", "x]]]]><![CDATA[>y", "summary"}) +
                      Bodies[PLV_BODY_UPDATE_TAIL]},
        {&Rename, Filled(PLV_BODY_RENAME, {"Plan B"})},
    };
    for (const Sent& S : Updates) {
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_SETPROPS, &Op, &Session, u"File-20"));
        HttpExchange X;
        // Fills X from the operation; the ASSERT keeps the lines below from using an exchange that
        // was never set up.
        ASSERT_EQ(STATUS_SUCCESS, PlvHttp_SetupRequest(&State, &Session, "POST", "PROPPATCH", 0, &Op, &X));
        EXPECT_TRUE(AString_Assign(&X.RequestBody->ContentType, "text/xml", -1));
        EXPECT_EQ(0, PlvHttpRequest_AppendBody(X.Request, S.Body->Buffer));
        // The returned status is not looked at: what counts here is the body that reached the log,
        // not how the server answers the update.
        PlvHttp_SendForSession(&Session, &X);
        ExpectLogged(Next++, "POST /lvcgi/lv.py/PROPPATCH/File-20 HTTP/1.1", S.Expected);
        // The exchange was set up from Op, so it is released before Op is.
        PlvHttp_FreeRequest(&X);
        PlvServerOp_Free(&Op);
    }
    AString_Free(&Update);
    AString_Free(&Rename);
}

}
