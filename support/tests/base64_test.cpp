/*
 * Checks that binary data survives the trip to Base64 text and back, and that bad input gives the
 * expected error codes. Two helpers wrap the calls that return a block from the global heap, copy
 * it into a string and free it. The table tests run through these helpers, while null arguments,
 * zero lengths and failed allocations go to the functions directly.
 */
#include "support/base64.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class Base64Test : public PlvRootTest {};

// In must not be empty, as a zero length is refused with E_POINTER. The text is copied by Length,
// so no terminator is relied on.
std::string Encode(const std::string& In)
{
    char* Block;
    DWORD Length;
    EXPECT_EQ(Base64_EncodeGlobal((const BYTE*)In.data(), (DWORD)In.size(), &Block, &Length), S_OK);
    std::string Out(Block, Length);
    GlobalFree(Block);
    return Out;
}

// Out is written on success alone. On failure both results must be cleared, which leaves no block
// to free.
HRESULT Decode(const std::string& In, std::string& Out)
{
    BYTE* Block;
    DWORD Length;
    HRESULT Hr = Base64_DecodeGlobal(In.data(), (DWORD)In.size(), &Block, &Length);
    if (SUCCEEDED(Hr)) {
        Out.assign((const char*)Block, Length);
        GlobalFree(Block);
    } else {
        EXPECT_EQ(Block, nullptr);
        EXPECT_EQ(Length, 0u);
    }
    return Hr;
}

// RFC 4648, section 10, and the cases of a single zero byte and binary data.
TEST_F(Base64Test, Rfc4648Vectors)
{
    // std::string(1, '\0') keeps the zero byte that a plain literal would lose. FB FF BF splits
    // into the six-bit values 62, 63, 62, 63, hence "+/+/".
    struct Case {
        std::string Bytes;
        std::string Text;
    } Cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {std::string(1, '\0'), "AA=="},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Encode(C.Bytes), C.Text);
        std::string Back;
        ASSERT_EQ(Decode(C.Text, Back), S_OK);
        EXPECT_EQ(Back, C.Bytes);
    }
}

TEST_F(Base64Test, DecodingErrorsAndPadding)
{
    // The length is judged before the alphabet: "YW Jj" has five characters and gives E_INVALIDARG
    // despite its blank, while "YW J" has four and gets as far as E_FAIL.
    struct Case {
        std::string Text;
        HRESULT Result;
        std::string Bytes;
    } Cases[] = {
        {"YWJjZG", E_INVALIDARG, ""},              // six characters
        {"YW Jj", E_INVALIDARG, ""},
        {"YW J", E_FAIL, ""},                      // a blank is not in the alphabet
        {"YWJjZA==", S_OK, "abcd"},                // a group, then a padded one
        {"ZA==YWJj", S_OK, "d"},                   // nothing after a padded group counts
        {"ZGU=YWJj", S_OK, "de"},
    };
    for (const auto& C : Cases) {
        std::string Out;
        EXPECT_EQ(Decode(C.Text, Out), C.Result) << C.Text;
        if (C.Result == S_OK) {
            EXPECT_EQ(Out, C.Bytes) << C.Text;
        }
    }
    char* Text;
    BYTE* Bytes;
    // Starts nonzero so that the zero expected below proves the call wrote it.
    DWORD Length = 99;
    EXPECT_EQ(Base64_EncodeGlobal((const BYTE*)"x", 0, &Text, &Length), E_POINTER);
    EXPECT_EQ(Text, nullptr);
    EXPECT_EQ(Length, 0u);
    EXPECT_EQ(Base64_DecodeGlobal(NULL, 4, &Bytes, &Length), E_POINTER);
    Win32Test_FailAllocations(1);
    EXPECT_EQ(Base64_EncodeGlobal((const BYTE*)"x", 1, &Text, &Length), E_OUTOFMEMORY);
    Win32Test_FailAllocations(1);
    EXPECT_EQ(Base64_DecodeGlobal("YWJj", 4, &Bytes, &Length), E_OUTOFMEMORY);
}
}
