/*
 * Checks the MD4, MD5, HMAC-MD5 and base64 routines against published vectors and against each
 * other. The digests are run both in one call and as Init, Update, Final, so that the buffering
 * between updates is covered as well as the arithmetic. The base64 tests cover round trips,
 * malformed text, early padding and failed allocations. Buffers returned by Base64_Encode and
 * Base64_Decode belong to the caller, who releases them with Pool_Free.
 */
#include "digest.h"

#include "pool.h"

#include "teststrings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

class DigestTest : public PlvRootTest {};

// Eight times "1234567890", 80 bytes in all: more than one 64-byte block, so the digest must
// process one block and carry the remaining 16 bytes.
const std::string Million80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// Expected digests are lower-case hex, the form that Hex is compared in.
struct DigestCase {
    std::string Input;
    const char* Md4;
    const char* Md5;
};

// RFC 1320 and RFC 1321 test suites.
const DigestCase DigestCases[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Million80, "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST_F(DigestTest, MatchesRfcSuitesWholeAndInEverySplit)
{
    for (const DigestCase& c : DigestCases) {
        UCHAR Digest[MD_DIGEST_BYTES];
        Md4_Digest(Digest, c.Input.data(), (ULONG)c.Input.size());
        EXPECT_EQ(Hex(Digest, sizeof(Digest)), c.Md4) << c.Input;
        Md5_Digest(Digest, c.Input.data(), (ULONG)c.Input.size());
        EXPECT_EQ(Hex(Digest, sizeof(Digest)), c.Md5) << c.Input;
        // Block boundaries must not matter: feed the input in two parts at every split.
        for (size_t Split = 0; Split <= c.Input.size(); Split++) {
            // Splits 0 and size pass an empty part, which must change nothing. For the 80-byte
            // input, split 64 ends the first part exactly on a block, and split 70 leaves 6 bytes
            // waiting in the context for the second part.
            Md4Context C4;
            Md4_Init(&C4);
            Md4_Update(&C4, c.Input.data(), (ULONG)Split);
            Md4_Update(&C4, c.Input.data() + Split, (ULONG)(c.Input.size() - Split));
            Md4_Final(Digest, &C4);
            EXPECT_EQ(Hex(Digest, sizeof(Digest)), c.Md4) << c.Input << " split " << Split;
            Md5Context C5;
            Md5_Init(&C5);
            Md5_Update(&C5, c.Input.data(), (ULONG)Split);
            Md5_Update(&C5, c.Input.data() + Split, (ULONG)(c.Input.size() - Split));
            Md5_Final(Digest, &C5);
            EXPECT_EQ(Hex(Digest, sizeof(Digest)), c.Md5) << c.Input << " split " << Split;
        }
    }
}

TEST_F(DigestTest, Md5EncodeWritesLittleEndianWords)
{
    const ULONG Words[2] = {0x04030201, 0xDDCCBBAA};
    UCHAR Bytes[8];
    // The size is given in bytes, not words. 0x04030201 comes out as 01 02 03 04, lowest byte
    // first, whatever the byte order of the machine.
    Md5_Encode(Bytes, Words, sizeof(Bytes));
    EXPECT_EQ(Hex(Bytes, sizeof(Bytes)), "01020304aabbccdd");
}

// Key and Data are std::string so that they can hold arbitrary bytes and carry their own length.
struct HmacCase {
    std::string Key;
    std::string Data;
    const char* Mac;
};

// RFC 2202 HMAC-MD5 test cases 1 to 7.
const HmacCase HmacCases[] = {
    {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
     std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
    {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
};

TEST_F(DigestTest, HmacMd5MatchesRfc2202)
{
    for (const HmacCase& c : HmacCases) {
        UCHAR Mac[MD_DIGEST_BYTES];
        HmacMd5Context Context;
        // The 80-byte keys are longer than the 64-byte block, so Init has to hash them down first;
        // shorter keys are padded with zeros.
        HmacMd5_Init(&Context, c.Key.data(), (ULONG)c.Key.size());
        HmacMd5_Update(&Context, c.Data.data(), (ULONG)c.Data.size() / 2);
        // The second part takes whatever the halving left, so an odd length loses no byte.
        HmacMd5_Update(&Context, c.Data.data() + c.Data.size() / 2, (ULONG)(c.Data.size() - c.Data.size() / 2));
        HmacMd5_Final(Mac, &Context);
        EXPECT_EQ(Hex(Mac, sizeof(Mac)), c.Mac) << c.Data;
        // HmacMd5_Digest has no key length parameter and takes exactly 16 bytes, so only the cases
        // with such a key can go through it.
        if (c.Key.size() == MD_DIGEST_BYTES) {
            HmacMd5_Digest((const UCHAR*)c.Key.data(), c.Data.data(), (ULONG)c.Data.size(), Mac);
            EXPECT_EQ(Hex(Mac, sizeof(Mac)), c.Mac) << c.Data;
        }
    }
}

TEST_F(DigestTest, HmacMd5OfNoDataHashesOnlyThePads)
{
    const UCHAR Key[MD_DIGEST_BYTES] = {1, 2, 3};
    UCHAR FromDigest[MD_DIGEST_BYTES], FromSteps[MD_DIGEST_BYTES];
    // A null data pointer is acceptable when the length is zero.
    HmacMd5_Digest(Key, NULL, 0, FromDigest);
    HmacMd5Context Context;
    HmacMd5_Init(&Context, Key, sizeof(Key));
    // Final follows Init directly, so having no Update at all must equal an update with no data.
    HmacMd5_Final(FromSteps, &Context);
    EXPECT_EQ(Hex(FromDigest, 16), Hex(FromSteps, 16));
}

struct Base64Case {
    const char* Plain;
    const char* Encoded;
};

// RFC 4648 section 10.
const Base64Case Base64Cases[] = {
    {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST_F(DigestTest, Base64RoundTripsRfc4648Vectors)
{
    // The lengths 1 to 6 go twice through the three endings: two pad characters, one, and none.
    for (const Base64Case& c : Base64Cases) {
        PCHAR Text;
        ULONG TextLength;
        ASSERT_EQ(Base64_Encode(c.Plain, (ULONG)strlen(c.Plain), &Text, &TextLength), S_OK);
        EXPECT_EQ(std::string(Text, TextLength), c.Encoded);
        Pool_Free(Text);
        PUCHAR Bytes;
        ULONG Length;
        ASSERT_EQ(Base64_Decode(c.Encoded, (ULONG)strlen(c.Encoded), &Bytes, &Length), S_OK);
        // Built from Length, as decoded bytes are binary and need not end in a zero.
        EXPECT_EQ(std::string((const char*)Bytes, Length), c.Plain);
        Pool_Free(Bytes);
    }
}

TEST_F(DigestTest, Base64RoundTripsEveryByteValue)
{
    std::vector<UCHAR> All(256);
    for (int i = 0; i < 256; i++) {
        // Descending from 255 to 0, so each byte value occurs once.
        All[i] = (UCHAR)(255 - i);
    }
    PCHAR Text;
    ULONG TextLength;
    ASSERT_EQ(Base64_Encode(All.data(), 256, &Text, &TextLength), S_OK);
    // 256 bytes are 85 groups of three and one byte left over, which makes 86 groups of four
    // characters, 344 in all.
    EXPECT_EQ(TextLength, 4u * 86);
    PUCHAR Bytes;
    ULONG Length;
    ASSERT_EQ(Base64_Decode(Text, TextLength, &Bytes, &Length), S_OK);
    ASSERT_EQ(Length, 256u);
    EXPECT_EQ(std::vector<UCHAR>(Bytes, Bytes + Length), All);
    Pool_Free(Bytes);
    Pool_Free(Text);
}

TEST_F(DigestTest, Base64DecodeCharCoversAlphabetPadAndOthers)
{
    const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (int c = -128; c < 128; c++) {
        // strchr would find the terminator for 0 and report it as part of the alphabet, so 0 is
        // handled apart.
        const char* At = c == 0 ? NULL : strchr(Alphabet, c);
        // The position in the string is the expected value: "A" is 0, "/" is 63 and the pad "=" is
        // 64. Anything else, negative characters included, gives -1.
        EXPECT_EQ(Base64_DecodeChar((CHAR)c), At ? (LONG)(At - Alphabet) : -1) << c;
    }
}

struct BadDecodeCase {
    std::string Text;
    HRESULT Expected;
};

TEST_F(DigestTest, Base64DecodeRejectsHostileText)
{
    // A length that is not a multiple of four gives E_INVALIDARG; a bad character or misplaced
    // padding in text of valid length gives E_FAIL. The row with an embedded zero passes its
    // length explicitly, as the literal would otherwise end at "Zm".
    const BadDecodeCase Cases[] = {
        {"Zm9vYm", E_INVALIDARG},      // 6 characters
        {"Zm9", E_INVALIDARG},
        {"Zm-v", E_FAIL},
        {"Zm9vYm\x80=", E_FAIL},
        {std::string("Zm\0v", 4), E_FAIL},
        {"====", E_FAIL},              // padding where data must stand
        {"Z===", E_FAIL},
        {"Zm9v=mFy", E_FAIL},
        {"Zm9vYmF\xff", E_FAIL},
    };
    for (const BadDecodeCase& c : Cases) {
        // An exact-size heap copy lets the sanitizer catch any read past the text.
        std::vector<char> Copy(c.Text.begin(), c.Text.end());
        // Neither preset is the expected result, so the checks below prove that a failed decode
        // resets both outputs.
        PUCHAR Bytes = (PUCHAR)1;
        ULONG Length = 7;
        EXPECT_EQ(Base64_Decode(Copy.data(), (ULONG)Copy.size(), &Bytes, &Length), c.Expected) << c.Text;
        EXPECT_EQ(Bytes, nullptr);
        EXPECT_EQ(Length, 0u);
    }
}

TEST_F(DigestTest, Base64DecodeStopsAtThePaddedGroup)
{
    // The length must still be a multiple of four, but decoding ends at the first padded group:
    // "Zm8=Zm9v" yields "fo" and the valid second group is ignored.
    const struct {
        const char* Text;
        const char* Plain;
    } Cases[] = {
        {"Zg==!!!!", "f"},    // nothing after a padded group is looked at
        {"Zm8=Zm9v", "fo"},
        {"Zg=x", "f"},        // the third place's "=" ends the group
    };
    for (const auto& c : Cases) {
        PUCHAR Bytes;
        ULONG Length;
        ASSERT_EQ(Base64_Decode(c.Text, (ULONG)strlen(c.Text), &Bytes, &Length), S_OK) << c.Text;
        EXPECT_EQ(std::string((const char*)Bytes, Length), c.Plain);
        Pool_Free(Bytes);
    }
}

TEST_F(DigestTest, Base64MissingInputAndMemoryFailures)
{
    PCHAR Text;
    ULONG TextLength;
    PUCHAR Bytes;
    ULONG Length;
    // A null input and a zero length give the same E_POINTER.
    EXPECT_EQ(Base64_Encode(NULL, 3, &Text, &TextLength), E_POINTER);
    EXPECT_EQ(Base64_Encode("abc", 0, &Text, &TextLength), E_POINTER);
    // Text was never initialised, so a null here was written by the failing call.
    EXPECT_EQ(Text, nullptr);
    EXPECT_EQ(TextLength, 0u);
    EXPECT_EQ(Base64_Decode(NULL, 4, &Bytes, &Length), E_POINTER);
    EXPECT_EQ(Base64_Decode("Zg==", 0, &Bytes, &Length), E_POINTER);

    NtTest_FailAllocations(1);
    EXPECT_EQ(Base64_Encode("abc", 3, &Text, &TextLength), PLV_E_NO_MEMORY);
    EXPECT_EQ(Text, nullptr);
    // Armed again because the failed encode used up the first one.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Base64_Decode("Zm9v", 4, &Bytes, &Length), PLV_E_NO_MEMORY);
    EXPECT_EQ(Bytes, nullptr);
    // Zero pending failures shows that both calls really reached an allocation and did not fail
    // earlier for another reason.
    EXPECT_EQ(NtTest_PendingAllocationFailures(), 0u);
}

}  // namespace
