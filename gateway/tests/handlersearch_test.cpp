// The handler's form posts end to end: fields given as quoted lists or as
// byte arrays reach the server as one form field each, whatever they hold,
// and change the repository; mismatched arguments are refused.
#include "handlertesting.h"

#include "lvostatus.h"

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

}  // namespace
