// The handler's posts end to end: fields given as quoted lists or as
// byte arrays reach the server as one form field each, whatever they hold,
// and change the repository; mismatched arguments are refused; an XML body
// is posted at the depth its flags give, its reply kept in the out file.
#include "handlertesting.h"

#include "lvostatus.h"
#include "uploadtesting.h"

#include <algorithm>
#include <string>

namespace {

VARIANT TextVariant(const std::u16string& text)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_BSTR;
    Out.bstrVal = SysAllocStringLen(text.data(), (UINT)text.size());
    return Out;
}

VARIANT Bytes(const std::string& bytes)
{
    VARIANT Out;
    VariantInit(&Out);
    Out.vt = VT_ARRAY | VT_UI1;
    Out.parray = SafeArrayCreateVector(VT_UI1, 0, (ULONG)bytes.size());
    void* Data = NULL;
    SafeArrayAccessData(Out.parray, &Data);
    memcpy(Data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(Out.parray);
    return Out;
}

class HandlerPostTest : public GatewayHandlerTest {};

TEST_F(HandlerPostTest, FieldsArriveWholeAndChangeTheRepository)
{
    ASSERT_EQ(Login(), 0);
    struct Case {
        const char* What;
        VARIANT Names;
        VARIANT Values;
        const char* Kept;
    };
    Case Cases[] = {
        {"quoted lists", TextVariant(u"\"keywords\",\"summary\""), TextVariant(u"\"a&b=c+d%\",\"first, second\""),
         "a&b=c+d%"},
        {"byte arrays", Bytes(std::string("keywords\0summary\0", 17)), Bytes(std::string("x=1&y\0plain\0", 12)),
         "x=1&y"},
    };
    for (Case& C : Cases) {
        TestBstr Url(std::string("ApplyProps/File-20")), Token(AuthToken());
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiatePost(2, C.Names, C.Values, Url, Token, NULL, NULL, &Status), S_OK) << C.What;
        ASSERT_EQ(Status, 0) << C.What;
        EXPECT_EQ(Await(), 0) << C.What;
        std::vector<std::string> Lines = RequestLines();
        ASSERT_FALSE(Lines.empty());
        EXPECT_EQ(Lines.back().rfind("POST /lvcgi/lv.py/ApplyProps/File-20 ", 0), 0u) << Lines.back();
        // Two fields, split where the form splits them.
        std::string Body = LastBody();
        EXPECT_EQ(std::count(Body.begin(), Body.end(), '&'), 1) << Body;
        EXPECT_EQ(std::count(Body.begin(), Body.end(), '='), 2) << Body;
        std::string Repository = RepositoryText();
        EXPECT_NE(Repository.find(C.Kept), std::string::npos) << C.What;
        VariantClear(&C.Names);
        VariantClear(&C.Values);
    }
}

TEST_F(HandlerPostTest, MismatchedArgumentsAreRefused)
{
    ASSERT_EQ(Login(), 0);
    struct Case {
        const char* What;
        LONG Count;
        VARIANT Names;
        VARIANT Values;
    };
    Case Cases[] = {
        {"a count that is not the lists'", 3, TextVariant(u"\"a\",\"b\""), TextVariant(u"\"1\",\"2\"")},
        {"a byte array beside a text", 1, Bytes(std::string("a\0", 2)), TextVariant(u"\"1\"")},
        {"a byte array short of entries", 2, Bytes(std::string("a\0b", 3)), Bytes(std::string("1\0002\0", 4))},
    };
    size_t Before = RequestLines().size();
    for (Case& C : Cases) {
        TestBstr Url(std::string("ApplyProps/File-20")), Token(AuthToken());
        LONG Status = 99;
        EXPECT_EQ(Handler->InitiatePost(C.Count, C.Names, C.Values, Url, Token, NULL, NULL, &Status), S_FALSE)
            << C.What;
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM) << C.What;
        VariantClear(&C.Names);
        VariantClear(&C.Values);
    }
    EXPECT_EQ(RequestLines().size(), Before);
}

TEST_F(HandlerPostTest, AnXmlBodyIsPostedAtTheDepthOfItsFlagsAndItsReplyKeptInTheOutFile)
{
    ASSERT_EQ(Login(), 0);
    const std::u16string Body = u"<?xml version=\"1.0\"?><propfind><prop><displayname/></prop></propfind>";
    struct Case {
        LONG Flags;
        VARTYPE Type;
        const char* Depth;
        const char* Shown;    // the displayname the reply holds
    };
    const Case Cases[] = {
        {1, VT_I4, "0", "Harbour bridge"},
        {2, VT_I2, "1", "Plan.txt"},
        {0x10002, VT_I4, "1", "Budget.csv"},
    };
    for (const Case& C : Cases) {
        VARIANT Text = TextVariant(Body), Flags;
        VariantInit(&Flags);
        Flags.vt = C.Type;
        if (C.Type == VT_I4)
            Flags.lVal = C.Flags;
        else
            Flags.iVal = (SHORT)C.Flags;
        TestBstr Url(std::string("PROPFIND/Collection-11")), Token(AuthToken()), Out(std::u16string(u"C:\\reply.xml"));
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiatePost(1, Text, Flags, Url, Token, NULL, Out, &Status), S_OK) << C.Flags;
        ASSERT_EQ(Status, 0);
        EXPECT_EQ(Await(), 0) << C.Flags;
        VariantClear(&Text);
        EXPECT_EQ(RequestLines().back(), "POST /lvcgi/lv.py/PROPFIND/Collection-11 HTTP/1.1");
        std::string Sent = Requests().back();
        EXPECT_NE(Sent.find(std::string("\r\nDepth: ") + C.Depth + "\r\n"), std::string::npos) << Sent;
        EXPECT_EQ(LastBody().rfind("<?xml version=\"1.0\"?><propfind><prop><displayname/></prop></propfind>", 0), 0u);
        std::string Reply = ReadLocal(u"C:\\reply.xml");
        EXPECT_NE(Reply.find("<multistatus>"), std::string::npos) << Reply;
        EXPECT_NE(Reply.find(std::string("<![CDATA[") + C.Shown + "]]>"), std::string::npos) << Reply;
    }
}

TEST_F(HandlerPostTest, AnXmlBodyAskedToBeConvertedGoesOutAsEscapedUtf8UnlessItIsAscii)
{
    ASSERT_EQ(Login(), 0);
    struct Case {
        std::u16string Body;
        std::string Sent;
    };
    const Case Cases[] = {
        {u"<propfind><prop><caf\u00e9/></prop></propfind>",
         "%3Cpropfind%3E%3Cprop%3E%3Ccaf%C3%A9%2F%3E%3C%2Fprop%3E%3C%2Fpropfind%3E"},
        {u"<propfind><prop><cafe/></prop></propfind>", "<propfind><prop><cafe/></prop></propfind>"},
    };
    for (const Case& C : Cases) {
        VARIANT Text = TextVariant(C.Body), Flags;
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        Flags.lVal = 0x100001;
        TestBstr Url(std::string("PROPFIND/File-20")), Token(AuthToken());
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiatePost(1, Text, Flags, Url, Token, NULL, NULL, &Status), S_OK);
        VariantClear(&Text);
        Await();
        EXPECT_EQ(LastBody().rfind(C.Sent, 0), 0u) << LastBody();
    }
}

}  // namespace
