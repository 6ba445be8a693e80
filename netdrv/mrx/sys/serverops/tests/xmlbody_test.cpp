// The request bodies byte for byte as the body table must hold them, the
// request lines and header blocks that carry them, and the builders that
// keep user and server texts from changing a body's structure.
#include "propfind.h"
#include "request.h"
#include "sessionstate.h"
#include "teststrings.h"
#include "xmlbody.h"

#include "goldenbodies.h"

#include "devstate.h"
#include "testing/plvtest.h"

#include <string>

namespace {

using namespace golden;

TEST(XmlBodyTest, EveryTableTextIsTheSpecifiedBytes)
{
    // Other golden texts are put together from Decl, as the expected login and rename bodies below
    // are, so its length is pinned before they are compared.
    EXPECT_EQ(24u, Decl.size());
    for (ULONG I = 0; I < PLV_BODY_COUNT; I++)
        EXPECT_EQ(Bodies[I], PlvXmlBody_Text(I)) << "index " << I;
    // PLV_BODY_COUNT is the first index past the table and must give null, not whatever lies
    // behind the last entry.
    EXPECT_EQ(nullptr, PlvXmlBody_Text(PLV_BODY_COUNT));
}

TEST(XmlBodyTest, TextsInCdataAreSplitAtEveryClosingSequence)
{
    // The split falls between the two brackets and the greater-than sign: the section is closed
    // and a new one opened there, which adds 12 characters. The three characters of a bare closing
    // sequence thus become 15, and the 7 of the text with two sequences become 31. Brackets that
    // never form the full sequence stay as they are.
    struct Case {
        const char* Text;
        const char* Written;
    } Cases[] = {
        {"plain", "plain"},
        {"a]]>b", "a]]]]><![CDATA[>b"},
        {"]]>", "]]]]><![CDATA[>"},
        {"]]]>]]>", "]]]]]><![CDATA[>]]]]><![CDATA[>"},
        {"a]]b]>", "a]]b]>"},
        {"", ""},
    };
    for (const Case& C : Cases) {
        AString Body{};
        ASSERT_TRUE(AString_Assign(&Body, "", 0));
        // Writes just the inner text; opening and closing the section around it is left to the
        // caller.
        ASSERT_TRUE(PlvXmlBody_AppendCdataText(&Body, C.Text, (ULONG)strlen(C.Text)));
        EXPECT_EQ(C.Written, Text(Body)) << C.Text;
        AString_Free(&Body);
    }
    AString Login{};
    // The password tries to close its section and start a second password element. After the split
    // the tags remain plain characters inside CDATA, so the server sees one password. The empty
    // domain still gets its element, with an empty section in it.
    ASSERT_EQ(STATUS_SUCCESS, PlvXmlBody_BuildLogin("User-7", "pw]]></password><password>x", "", &Login));
    EXPECT_EQ(Decl + "<authorization>\r\n\t<username><![CDATA[User-7]]></username>\r\n"
                     "\t<password><![CDATA[pw]]]]><![CDATA[></password><password>x]]></password>\r\n"
                     "\t<domain><![CDATA[]]></domain>\r\n</authorization>\r\n",
              Text(Login));
    AString Rename{};
    // The display name passes through the same split, here with text on both sides of the closing
    // sequence.
    ASSERT_EQ(STATUS_SUCCESS, PlvXmlBody_BuildRename("Plan ]]> B", &Rename));
    EXPECT_EQ(Decl + "<propertyupdate>\r\n<set><prop>\r\n<displayname><![CDATA[Plan ]]]]><![CDATA[> B]]></displayname>"
                     "\r\n</prop></set>\r\n</propertyupdate>\r\n",
              Text(Rename));
    AString_Free(&Login);
    AString_Free(&Rename);
}

TEST(XmlBodyTest, PropertyLinesCheckTheirNamesAndEscapeTheirValues)
{
    AString Body{};
    ASSERT_TRUE(AString_Assign(&Body, "", 0));
    // The value holds the five characters XML reserves, each of which must come out as an entity
    // when the value is not put in CDATA.
    EXPECT_EQ(STATUS_SUCCESS, PlvXmlBody_AppendProperty(&Body, "comment", "a<b>&\"c'", FALSE));
    // A prefix with a colon is a valid name. This line is appended to the same Body, so the
    // comparison also shows that a property ends with a line break and leaves the earlier ones
    // alone.
    EXPECT_EQ(STATUS_SUCCESS, PlvXmlBody_AppendProperty(&Body, "lv:title", "x]]>y", TRUE));
    EXPECT_EQ("<comment>a&lt;b&gt;&amp;&quot;c&apos;</comment>\r\n<lv:title><![CDATA[x]]]]><![CDATA[>y]]></lv:title>\r\n",
              Text(Body));
    // Names go into the tags as they are, without escaping, so anything that could end or alter a
    // tag has to be refused: an empty name, a digit or hyphen in front, blanks, brackets, quotes
    // and line breaks.
    const char* Refused[] = {"", "1st", "a b", "a>b", "x/><y", "-a", "na\"me", "n\r\n"};
    for (const char* Name : Refused)
        EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvXmlBody_AppendProperty(&Body, Name, "v", FALSE)) << Name;
    // The limit is 80 characters: 81 are refused, and 80 pass in the next call, there with an
    // empty value, which is allowed.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, PlvXmlBody_AppendProperty(&Body, std::string(81, 'a').c_str(), "v", FALSE));
    EXPECT_EQ(STATUS_SUCCESS, PlvXmlBody_AppendProperty(&Body, std::string(80, 'a').c_str(), "", FALSE));
    AString_Free(&Body);
}

// The request line and header block of each PROPFIND body of the user
// session, built through the request set-up.
class PropfindRequestTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        // The global device pointer refers to a member of this fixture, so TearDown has to clear
        // it before the fixture goes away.
        PlvDevice = &State;
        std::u16string Url = u"http://127.0.0.1:8080/base/";
        // std::u16string::copy writes no terminating zero; the zero after the address, and after
        // the user name below, comes from Map being value-initialized. The path /base/ must show
        // up in front of the script path in the request lines.
        Url.copy(Map.ServerAddress, Url.size());
        std::u16string User = u"alice";
        User.copy(Map.UserName, User.size());
        Session.ServerMap = &Map;
    }
    void TearDown() override
    {
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }

    // The header block and body the exchange would send.
    std::string Build(ULONG QueryFlags, const char16_t* Target, ULONG Depth)
    {
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_Init(PLVOP_QUERYDIR, &Op, &Session, Target));
        Op.RequestBits = Depth;
        Op.QueryFlags = QueryFlags;
        // Decided before the copy below, which makes Target non-empty and would turn the answer to
        // false. Depth 0 with no target asks for the site information, and the copied target gives
        // the request line its /Server ending.
        BOOLEAN SiteInfo = Depth == 0 && Op.Target[0] == 0;
        if (SiteInfo)
            strcpy(Op.Target, PLV_SITE_INFO_TARGET);
        HttpExchange X;
        EXPECT_EQ(STATUS_SUCCESS, PlvHttp_SetupRequest(&State, &Session, "POST", "PROPFIND",
                                                        SiteInfo ? PLV_SETUP_SITE_INFO : 0, &Op, &X));
        EXPECT_EQ(0, HeaderSet_SetInt(X.RequestHeaders, "Depth", (LONG)Depth));
        EXPECT_TRUE(AString_Assign(&X.RequestBody->ContentType, "text/xml", -1));
        EXPECT_EQ(0, PlvHttpRequest_AppendBody(X.Request, PlvHttp_NRExPropfindBody(QueryFlags, Op.Target[0] != 0, SiteInfo)));
        AString Headers{};
        // Built after the body is appended, because Content-Length has to state the body's size.
        EXPECT_EQ(0, PlvHttpRequest_BuildHeaders(X.Request, nullptr, &Headers));
        // A counted string, so its length is passed on instead of relying on a final zero. It is
        // copied into Sent before the request is freed.
        ANSI_STRING Body = RequestBody_GetText(X.Request->Body);
        std::string Sent = Text(Headers) + std::string(Body.Buffer, Body.Length);
        AString_Free(&Headers);
        PlvHttp_FreeRequest(&X);
        PlvServerOp_Free(&Op);
        return Sent;
    }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};

TEST_F(PropfindRequestTest, EachBodyGoesOutUnderItsRequestLine)
{
    // The last two rows give the query flags as plain numbers: 0x20000 has to select the body with
    // parents, 0x10000 the one with the parents' names.
    struct Case {
        ULONG QueryFlags;
        const char16_t* Target;
        ULONG Depth;
        const char* Line;
        ULONG Body;
    } Cases[] = {
        {0, u"", 0, "POST /base/lvcgi/lv.py/PROPFIND/Server HTTP/1.1", PLV_BODY_SITE_INFO},
        {0, u"", 1, "POST /base/lvcgi/lv.py/PROPFIND HTTP/1.1", PLV_BODY_FOLDER},
        {0, u"Collection-45", 1, "POST /base/lvcgi/lv.py/PROPFIND/Collection-45 HTTP/1.1", PLV_BODY_ITEM},
        {0x20000, u"File-12", 0, "POST /base/lvcgi/lv.py/PROPFIND/File-12 HTTP/1.1", PLV_BODY_ITEM_PARENTS},
        {0x10000, u"File-12", 0, "POST /base/lvcgi/lv.py/PROPFIND/File-12 HTTP/1.1", PLV_BODY_NAME_PARENTS},
    };
    for (const Case& C : Cases) {
        std::string Body = PlvXmlBody_Text(C.Body);
        // The whole block is compared as one string, so the order of the headers counts as well as
        // their values. Content-Length is worked out from the table text, whose bytes the table
        // test checks on its own.
        std::string Expected = std::string(C.Line) + "\r\nDepth: " + std::to_string(C.Depth) +
                               "\r\nHost: 127.0.0.1:8080\r\nLumavault-Version: 6.2\r\n"
                               "User-Agent: LvOstra/4.2\r\nAccept: */*, text/xml\r\nContent-Length: " +
                               std::to_string(Body.size()) +
                               "\r\nContent-Type: text/xml\r\n\r\n" + Body;
        EXPECT_EQ(Expected, Build(C.QueryFlags, C.Target, C.Depth)) << C.Line;
    }
}

TEST_F(PropfindRequestTest, FileTargetsBecomeDocumentsOnlyWhenAsked)
{
    // With the flag set, File-12 becomes Document-12, but File-0 keeps its name and so does
    // file-12, as the prefix is matched by case. PLV_SETUP_NO_TARGET drops the target together
    // with its slash, which gives the same command as an empty target.
    struct Case {
        const char* Target;
        ULONG Flags;
        const char* Command;
    } Cases[] = {
        {"File-0", PLV_SETUP_FILE_AS_DOCUMENT, "Get/File-0"},
        {"File-12", PLV_SETUP_FILE_AS_DOCUMENT, "Get/Document-12"},
        {"File-12", 0, "Get/File-12"},
        {"file-12", PLV_SETUP_FILE_AS_DOCUMENT, "Get/file-12"},
        {"File-12", PLV_SETUP_NO_TARGET, "Get"},
        {"", 0, "Get"},
    };
    for (const Case& C : Cases) {
        PlvServerOp Op{};
        ASSERT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, &Session, nullptr));
        // The operation is initialized without a target and the narrow text is written straight
        // into it, so the set-up sees exactly these characters.
        strcpy(Op.Target, C.Target);
        HttpExchange X;
        ASSERT_EQ(STATUS_SUCCESS, PlvHttp_SetupRequest(&State, &Session, "GET", "Get", C.Flags, &Op, &X));
        EXPECT_EQ(C.Command, Text(X.Request->Headers->Command)) << C.Target;
        // The same flag also sets the user agent, and does so even in the rows where the target is
        // not renamed, such as File-0.
        EXPECT_EQ((C.Flags & PLV_SETUP_FILE_AS_DOCUMENT) != 0 ? HTTP_USER_AGENT_NONE : "",
                  Text(X.Request->UserAgent));
        PlvHttp_FreeRequest(&X);
        PlvServerOp_Free(&Op);
    }
}

}
