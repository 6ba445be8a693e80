/*
 * Checks the credential scrambling, password digest and Base64 helpers against fixed texts, exact
 * buffer limits and forced allocation failures. The scrambling path runs from plain text plus its
 * NUL through the cipher to Base64, and back again into narrow, wide or raw output.
 * PlvCredScrambleKey is shared, writable state: the Base64 forms take no key argument, so the
 * expected texts hold only while it has its default value. Results of the raw calls are pool
 * blocks which the tests free themselves.
 */
#include "scramble.h"

#include "digest.h"
#include "pool.h"

#include "teststrings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

class ScrambleTest : public PlvRootTest {};

// Because the NUL is scrambled too, sizes follow from text length plus one: the 10 bytes of the
// second case become 11, which Base64 turns into 16 characters, and the empty text still gives one
// byte and thus four characters.
struct KnownCase {
    const char* Plain;
    const char* Scrambled;
};

// DES-CFB64 under the default key with odd parity as key and initial vector,
// computed with the openssl command-line tool over the text and its NUL.
const KnownCase KnownCases[] = {
    {"", "AQ=="},
    {"Pa55w\xc3\xb6rd!", "UTFtc0fZ3lryoU4="},
    {"domain\\user:password", "ZT06N3c9XN50BqMMEJpP4GQUlB9j"},
};

TEST_F(ScrambleTest, DefaultKeyGivesKnownTextsBothWays)
{
    for (const KnownCase& c : KnownCases) {
        char Out[64];
        ULONG Length = 0;
        ASSERT_EQ(Cred_ScrambleBase64(c.Plain, Out, sizeof(Out), &Length), STATUS_SUCCESS) << c.Plain;
        EXPECT_EQ(std::string(Out, Length), c.Scrambled);
        // The returned length leaves out the terminator, yet the terminator must be there.
        EXPECT_EQ(Out[Length], 0);
        ASSERT_EQ(Cred_UnscrambleBase64(c.Scrambled, Out, sizeof(Out), &Length), STATUS_SUCCESS) << c.Scrambled;
        // Length excludes the NUL that was scrambled along with the text: 11 decoded bytes give a
        // length of 10 in the second case.
        EXPECT_EQ(std::string(Out, Length), c.Plain);
    }
}

TEST_F(ScrambleTest, WideAndAnsiReadersOfStoredTexts)
{
    WCHAR Wide[32];
    // The scrambled bytes are UTF-8, so the two bytes C3 B6 become the single unit U+00F6 and 10
    // bytes give 9 units.
    ASSERT_EQ(Cred_UnscrambleBase64Wide(u"UTFtc0fZ3lryoU4=", Wide, sizeof(Wide)), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Wide), u"Pa55w\u00f6rd!");
    // Only size - 2 bytes may be written; the plain text is 9 units, 18 bytes.
    EXPECT_EQ(Cred_UnscrambleBase64Wide(u"UTFtc0fZ3lryoU4=", Wide, 19), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::u16string(Wide, 9), std::u16string(9, u'\0'));    // no partial text is left
    // 20 is the exact minimum: 18 bytes of text and 2 for the wide NUL.
    EXPECT_EQ(Cred_UnscrambleBase64Wide(u"UTFtc0fZ3lryoU4=", Wide, 20), STATUS_SUCCESS);
    // Fifteen characters are not a whole number of Base64 groups. Malformed input gets the same
    // status as a memory shortage, so callers can't tell the two apart by it.
    EXPECT_EQ(Cred_UnscrambleBase64Wide(u"UTFtc0fZ3lryoU4", Wide, sizeof(Wide)), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Wide[0], 0);

    char Narrow[32];
    ASSERT_EQ(Cred_UnscrambleBase64ToAnsi(u"ZT06N3c9XN50BqMMEJpP4GQUlB9j", Narrow, sizeof(Narrow)), STATUS_SUCCESS);
    EXPECT_STREQ(Narrow, "domain\\user:password");
    // The plain text has 20 characters, so 21 bytes would be the smallest buffer.
    EXPECT_EQ(Cred_UnscrambleBase64ToAnsi(u"ZT06N3c9XN50BqMMEJpP4GQUlB9j", Narrow, 20), STATUS_BUFFER_TOO_SMALL);
    // Four characters make a full group, so it is the '-', which standard Base64 doesn't use, that
    // causes the refusal.
    EXPECT_EQ(Cred_UnscrambleBase64ToAnsi(u"Zm-v", Narrow, sizeof(Narrow)), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(ScrambleTest, RawRoundTripKeepsLengthAndIsRepeatable)
{
    const UCHAR OtherKey[PLV_CRED_SCRAMBLE_KEY_BYTES] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    // 41 bytes are five 8-byte DES blocks and one byte more, so the loop meets lengths that end on
    // a block boundary as well as inside a block.
    std::vector<UCHAR> Plain(41);
    for (size_t i = 0; i < Plain.size(); i++) {
        // The cast wraps modulo 256: index 7 gives 260, stored as 4. No two of the 41 bytes are
        // equal and none is zero, so a shifted or cut result shows up.
        Plain[i] = (UCHAR)(i * 37 + 1);
    }
    for (ULONG Length = 1; Length <= Plain.size(); Length++) {
        PUCHAR First = Cred_ScrambleRaw(PlvCredScrambleKey, Plain.data(), Length);
        PUCHAR Second = Cred_ScrambleRaw(PlvCredScrambleKey, Plain.data(), Length);
        PUCHAR Other = Cred_ScrambleRaw(OtherKey, Plain.data(), Length);
        ASSERT_TRUE(First && Second && Other);
        EXPECT_EQ(Hex(First, Length), Hex(Second, Length));
        EXPECT_NE(Hex(First, Length), Hex(Other, Length));
        EXPECT_NE(Hex(First, Length), Hex(Plain.data(), Length));
        PUCHAR Back = Cred_UnscrambleRaw(PlvCredScrambleKey, First, Length);
        ASSERT_NE(Back, nullptr);
        EXPECT_EQ(Hex(Back, Length), Hex(Plain.data(), Length));
        // Two zero bytes follow the data, outside Length, so the block can be read as a terminated
        // narrow or wide string.
        EXPECT_EQ(Back[Length], 0);
        EXPECT_EQ(Back[Length + 1], 0);
        Pool_Free(Back);
        Pool_Free(Other);
        Pool_Free(Second);
        Pool_Free(First);
    }
}

TEST_F(ScrambleTest, KeySettingIsTheKeyInUse)
{
    char Out[64];
    ULONG Length = 0;
    ASSERT_EQ(Cred_ScrambleBase64("secret", Out, sizeof(Out), &Length), STATUS_SUCCESS);
    std::string Default(Out, Length);
    // DES treats the lowest bit of each key byte as parity. 0x40 is a bit that does reach the key
    // schedule, so the output has to change.
    PlvCredScrambleKey[3] ^= 0x40;
    ASSERT_EQ(Cred_ScrambleBase64("secret", Out, sizeof(Out), &Length), STATUS_SUCCESS);
    EXPECT_NE(std::string(Out, Length), Default);
    // Input and output are the same buffer here, so the call must have finished reading the text
    // before it writes the result.
    ASSERT_EQ(Cred_UnscrambleBase64(Out, Out, sizeof(Out), &Length), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Out, Length), "secret");
    // A weak DES key is refused instead of running on an unset key schedule.
    const UCHAR Weak[PLV_CRED_SCRAMBLE_KEY_BYTES] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    // The raw call gets the weak key as an argument, but the Base64 form reads the global, so the
    // key has to be stored there for the second check.
    memcpy(PlvCredScrambleKey, Weak, sizeof(Weak));
    EXPECT_EQ(Cred_ScrambleRaw(Weak, "x", 1), nullptr);
    EXPECT_EQ(Cred_ScrambleBase64("secret", Out, sizeof(Out), &Length), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(ScrambleTest, Base64TextsMustFitBelowTheBufferSize)
{
    // Each pair of sizes straddles the limit: one byte short of text plus NUL, then exactly
    // enough.
    struct SizeCase {
        const char* Plain;
        ULONG OutSize;
        NTSTATUS Encrypt;
    };
    const SizeCase Cases[] = {
        {"", 4, STATUS_BUFFER_TOO_SMALL},      // "AQ==" needs a fifth byte
        {"", 5, STATUS_SUCCESS},
        {"Pa55w\xc3\xb6rd!", 16, STATUS_BUFFER_TOO_SMALL},
        {"Pa55w\xc3\xb6rd!", 17, STATUS_SUCCESS},
    };
    for (const SizeCase& c : Cases) {
        // The 'x' fill makes the zeros expected after a failure proof that the call cleared the
        // whole buffer.
        std::vector<char> Out(c.OutSize, 'x');
        ULONG Length = 99;
        EXPECT_EQ(Cred_ScrambleBase64(c.Plain, Out.data(), c.OutSize, &Length), c.Encrypt) << c.OutSize;
        if (c.Encrypt != STATUS_SUCCESS) {
            EXPECT_EQ(std::string(Out.begin(), Out.end()), std::string(c.OutSize, '\0'));
        }
    }
    // The plain text must leave room for its NUL too: 10 bytes need 11.
    std::vector<char> Out(10, 'x');
    ULONG Length = 0;
    EXPECT_EQ(Cred_UnscrambleBase64("UTFtc0fZ3lryoU4=", Out.data(), 10, &Length), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(Out.begin(), Out.end()), std::string(10, '\0'));
    Out.assign(11, 'x');
    EXPECT_EQ(Cred_UnscrambleBase64("UTFtc0fZ3lryoU4=", Out.data(), 11, &Length), STATUS_SUCCESS);
    EXPECT_EQ(Length, 10u);
    // The explicit count of 11 takes the literal's NUL into the comparison.
    EXPECT_EQ(std::string(Out.begin(), Out.end()), std::string("Pa55w\xc3\xb6rd!", 11));
    EXPECT_EQ(Cred_UnscrambleBase64("UTFtc0fZ3lryoU", Out.data(), 12, &Length), STATUS_INSUFFICIENT_RESOURCES);
    // Even an empty plain text scrambles to one byte, so an empty stored text is not a valid one.
    EXPECT_EQ(Cred_UnscrambleBase64("", Out.data(), 12, &Length), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(ScrambleTest, ToBufferFormsAndTheirSizes)
{
    // UTF-16LE text with zero bytes inside it, which is why its size of 6 is passed explicitly.
    const char Plain[] = "p\0w\0d\0";
    UCHAR Scrambled[6];
    ULONG Length = 0;
    // The scrambled form needs exactly as many bytes as the input, with no terminator added.
    EXPECT_EQ(Cred_ScrambleToBuffer(Plain, 6, Scrambled, 5, &Length), STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(Cred_ScrambleToBuffer(Plain, 6, Scrambled, 6, &Length), STATUS_SUCCESS);
    EXPECT_EQ(Length, 6u);
    PUCHAR Raw = Cred_ScrambleRaw(PlvCredScrambleKey, Plain, 6);
    ASSERT_NE(Raw, nullptr);
    EXPECT_EQ(Hex(Scrambled, 6), Hex(Raw, 6));
    Pool_Free(Raw);

    UCHAR Back[9];
    memset(Back, 0xEE, sizeof(Back));
    // Unscrambling asks for three bytes beyond the data: 6 need 9, so 8 is refused and the 8 bytes
    // are cleared.
    EXPECT_EQ(Cred_UnscrambleToBuffer(Scrambled, 6, Back, 8), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Hex(Back, 8), std::string(16, '0'));
    ASSERT_EQ(Cred_UnscrambleToBuffer(Scrambled, 6, Back, 9), STATUS_SUCCESS);
    EXPECT_EQ(Hex(Back, 9), Hex((const UCHAR*)Plain, 6) + "000000");
    // The three extra bytes are required for zero input as well.
    EXPECT_EQ(Cred_UnscrambleToBuffer(Scrambled, 0, Back, 1), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(ScrambleTest, PasswordDigests)
{
    // NT hash of "password": MD4 over its UTF-16LE bytes.
    const char Utf16[] = "p\0a\0s\0s\0w\0o\0r\0d\0";
    UCHAR Digest[20];
    ULONG Length = 0;
    // TRUE selects MD4, FALSE further down selects MD5. The count of 16 leaves out the terminator.
    ASSERT_EQ(Cred_HashPassword(TRUE, Utf16, 16, Digest, sizeof(Digest), &Length), STATUS_SUCCESS);
    EXPECT_EQ(Length, 16u);
    EXPECT_EQ(Hex(Digest, 16), "8846f7eaee8fb117ad06bdd830b7586c");
    ASSERT_EQ(Cred_HashPassword(FALSE, "abc", 3, Digest, 16, &Length), STATUS_SUCCESS);
    EXPECT_EQ(Hex(Digest, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Cred_HashPassword(FALSE, "abc", 3, Digest, 15, &Length), STATUS_BUFFER_OVERFLOW);
}

TEST_F(ScrambleTest, PlainBase64Forms)
{
    char Out[16];
    ULONG Length = 0;
    // Four bytes encode to 8 characters, and the ninth byte is for the NUL.
    ASSERT_EQ(Base64_EncodeIoctl("foob", 4, Out, 9, &Length), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Out, Length), "Zm9vYg==");
    EXPECT_EQ(Base64_EncodeIoctl("foob", 4, Out, 8, &Length), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Base64_EncodeIoctl("foob", 0, Out, 8, &Length), STATUS_UNSUCCESSFUL);

    // Decoding also reserves a NUL: 4 bytes need a buffer of 5.
    ASSERT_EQ(Base64_DecodeIoctl("Zm9vYg==", 8, Out, 5, &Length), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Out, Length), "foob");
    EXPECT_EQ(Base64_DecodeIoctl("Zm9vYg==", 8, Out, 4, &Length), STATUS_BUFFER_OVERFLOW);
    // Seven characters fail on length; the next case has a valid length but a character outside
    // the alphabet.
    EXPECT_EQ(Base64_DecodeIoctl("Zm9vYg=", 7, Out, 16, &Length), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Base64_DecodeIoctl("Zm9v*g==", 8, Out, 16, &Length), STATUS_UNSUCCESSFUL);

    AString Text;
    ASSERT_EQ(Base64_EncodeToAString("fooba", 5, &Text), S_OK);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "Zm9vYmE=");
    AString_Free(&Text);
    // A zero count is refused and leaves the record without a buffer, so nothing has to be freed.
    EXPECT_EQ(Base64_EncodeToAString("fooba", 0, &Text), E_POINTER);
    EXPECT_EQ(Text.Buffer, nullptr);
}

TEST_F(ScrambleTest, MemoryShortageFailsCleanly)
{
    char Out[64];
    WCHAR Wide[32];
    ULONG Length = 0;
    AString Text;
    // The failure setting is made anew before each call, so no call depends on how many
    // allocations the previous one used.
    for (ULONG Failures = 1; Failures <= 3; Failures++) {
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Cred_ScrambleRaw(PlvCredScrambleKey, "abc", 3), nullptr);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Cred_UnscrambleRaw(PlvCredScrambleKey, "abc", 3), nullptr);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Cred_ScrambleToBuffer("abc", 3, Out, sizeof(Out), &Length), STATUS_INSUFFICIENT_RESOURCES);
        NtTest_FailAllocations(Failures);
        // This form reports a shortage as STATUS_BUFFER_OVERFLOW, unlike the
        // STATUS_BUFFER_TOO_SMALL it gives for a short buffer.
        EXPECT_EQ(Cred_UnscrambleToBuffer("abc", 3, Out, sizeof(Out)), STATUS_BUFFER_OVERFLOW);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Cred_ScrambleBase64("abc", Out, sizeof(Out), &Length), STATUS_INSUFFICIENT_RESOURCES);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Cred_UnscrambleBase64("UTFtc0fZ3lryoU4=", Out, sizeof(Out), &Length),
                  STATUS_INSUFFICIENT_RESOURCES);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Cred_UnscrambleBase64Wide(u"UTFtc0fZ3lryoU4=", Wide, sizeof(Wide)), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(Wide[0], 0);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Cred_UnscrambleBase64ToAnsi(u"UTFtc0fZ3lryoU4=", Out, sizeof(Out)), STATUS_INSUFFICIENT_RESOURCES);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Base64_EncodeToAString("abc", 3, &Text), PLV_E_NO_MEMORY);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Base64_EncodeIoctl("abc", 3, Out, sizeof(Out), &Length), STATUS_UNSUCCESSFUL);
        NtTest_FailAllocations(Failures);
        EXPECT_EQ(Base64_DecodeIoctl("Zm9v", 4, Out, sizeof(Out), &Length), STATUS_UNSUCCESSFUL);
    }
    // Ends the forced failures so that later allocations aren't affected.
    NtTest_FailAllocations(0);
}

}  // namespace
