// Percent-decoding at every end of its input and of its output buffer,
// with guard bytes behind the buffer.
#include "console/urldecode.h"

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(UrlDecodeA, DecodesAndStopsAtEitherEnd)
{
    struct Case {
        const char* Text;
        int Room;    // the buffer's bytes, terminator included
        const char* Out;
    } Cases[] = {
        {"a+b%41%zz", 64, "a bAzz"},
        {"%%", 64, "%"},
        {"%", 64, "%"},
        {"a%4", 64, "a%4"},
        {"%41", 64, "A"},
        {"%4z", 64, "\x04z"},
        {"%00x", 64, "0x"},
        {"%ff", 64, "\xff"},
        {"", 64, ""},
        {"+", 64, " "},
        // The output ends where the buffer does, terminated.
        {"abcdef", 4, "abc"},
        {"%41%42%43", 3, "AB"},
        {"a%", 2, "a"},
        {"abc", 1, ""},
    };
    for (const Case& C : Cases) {
        std::string Buffer(C.Room + 8, '#');
        int Written = UrlDecodeA(C.Text, Buffer.data(), C.Room);
        EXPECT_STREQ(Buffer.c_str(), C.Out) << C.Text << " in " << C.Room;
        EXPECT_EQ(Written, (int)strlen(C.Out)) << C.Text;
        EXPECT_EQ(Buffer.substr((size_t)C.Room), std::string(8, '#')) << C.Text << " wrote past its buffer";
    }
}

TEST(UrlDecodeA, ReadsNoByteBehindTheText)
{
    // The text ends right at a "%" and at "%X", with nothing readable after.
    for (const char* Tail : {"%", "%4", "x%"}) {
        size_t N = strlen(Tail) + 1;
        char* Exact = new char[N];
        memcpy(Exact, Tail, N);
        char Out[8];
        EXPECT_EQ(UrlDecodeA(Exact, Out, sizeof Out), (int)N - 1);
        EXPECT_STREQ(Out, Tail);
        delete[] Exact;
    }
}
}
