/*
 * Exercises the NTLM code from the bare response computations up to the control call that answers
 * a challenge record. Expected values come from constant vectors, from messages assembled byte by
 * byte at known offsets, and from a Python peer that recomputes the responses out of the messages
 * built here. Small holder types own the buffers and strings that the functions hand back, so a
 * failed ASSERT that leaves a test early still frees them. Several tests steer the code through
 * globals such as PlvDevice, PlvAdminOptions and PlvK2U, which have to be set before the call they
 * are meant to influence.
 */
#include "ntlm.h"

#include "credcache.h"
#include "devstate.h"
#include "k2u.h"
#include "nt/nttest.h"
#include "ntlmtest.h"
#include "authparams.h"
#include "pool.h"
#include "settings.h"
#include "sysuser.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The examples of the protocol documentation (vectors/ntlm.txt).
const Bytes ServerChallenge = FromHex("0123456789abcdef");
// Only the NTLMv2 vector passes this in. PlvNTLMv2_ComputeAuthenticateMessage has no parameter for
// it, so messages from there carry a different client challenge on each call.
const Bytes ClientChallenge = FromHex("aaaaaaaaaaaaaaaa");

// Copies Length bytes and so does not depend on a terminator. A null Buffer and an empty text both
// give "", which is why tests that care about the difference look at Buffer itself.
std::string Str(const AString& S)
{
    return S.Buffer != nullptr ? std::string(S.Buffer, S.Length) : std::string();
}

// The parsers hand Unicode names back as the UTF-16 bytes of the message, so the result is
// compared with Utf16("...") as bytes and not as a narrow string.
Bytes Raw(const AString& S)
{
    return S.Buffer != nullptr ? Bytes(S.Buffer, S.Buffer + S.Length) : Bytes();
}

// Takes over a pool buffer that a builder or parser stores through &Data. Use a new Block for each
// call, since a second result would overwrite the first pointer, and never copy one, because both
// copies would free the same buffer.
struct Block {
    PUCHAR Data = nullptr;
    ULONG Length = 0;
    ~Block()
    {
        if (Data != nullptr)
            Pool_Free(Data);
    }
    // The copy stays valid after the Block is gone; a null Data, as after a refused call, gives an
    // empty vector.
    Bytes Get() const { return Data != nullptr ? Bytes(Data, Data + Length) : Bytes(); }
};

// The strings are initialised up front so that the destructor can free them even when the function
// under test fails before it has stored anything.
struct Texts {
    AString A, B, C;
    Texts()
    {
        AString_Init(&A);
        AString_Init(&B);
        AString_Init(&C);
    }
    ~Texts()
    {
        AString_Free(&A);
        AString_Free(&B);
        AString_Free(&C);
    }
};

// The payload field (length, offset) at Position of a message.
Bytes FieldOf(const Bytes& M, size_t Position)
{
    // The length is 16 bits at Position and the offset 32 bits at Position + 4; the two bytes
    // between them are not looked at.
    uint32_t Length = GetLe16(M, Position), Offset = GetLe32(M, Position + 4);
    // The sum is taken in 64 bits. In 32 bits an offset of 0xFFFFFFF8 with length 0x10 would wrap
    // to 8 and pass the check. A field outside the message yields the single byte 0xEE, so the
    // comparison in the test fails without reading past the end.
    if ((uint64_t)Offset + Length > M.size())
        return Bytes{0xEE};
    return Bytes(M.begin() + Offset, M.begin() + Offset + Length);
}

class NtlmTest : public PlvRootTest {};

// ---- Published vectors ----

TEST_F(NtlmTest, NtlmV1Vectors)
{
    // Each response is three DES blocks of 8 bytes, hence 24.
    UCHAR Lm[24], Nt[24];
    ASSERT_EQ(ComputeChallengeResponses("Password", ServerChallenge.data(), Lm, Nt), S_OK);
    EXPECT_EQ(ToHex(Lm, 24), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(ToHex(Nt, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    // An empty password is refused just like a null one; no response is computed for it.
    EXPECT_EQ(ComputeChallengeResponses("", ServerChallenge.data(), Lm, Nt), E_INVALIDARG);
    EXPECT_EQ(ComputeChallengeResponses(nullptr, ServerChallenge.data(), Lm, Nt), E_INVALIDARG);
}

TEST_F(NtlmTest, DeslOfTheNtHashVector)
{
    // NTOWFv1(Password) padded to 21 bytes gives the NTLMv1 response.
    Bytes Key = FromHex("a4f49c406510bdcab6824ee7c30fd852");
    // DES is run with three keys of 7 bytes each, 21 in all. The hash supplies 16, so the third
    // key consists of the last two hash bytes followed by five zeros.
    Key.resize(21, 0);
    UCHAR Out[24];
    Ntlm_DesEncrypt3(Key.data(), ServerChallenge.data(), Out);
    EXPECT_EQ(ToHex(Out, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST_F(NtlmTest, NtlmV2Vectors)
{
    UCHAR Key[16];
    // Everything below hangs on this key: it is the HMAC key for both the LMv2 and the NTLMv2
    // proof, so a wrong value here makes the later comparisons fail too.
    Ntlm_ComputeV2Key(u"User", u"Domain", u"Password", Key);
    EXPECT_EQ(ToHex(Key, 16), "0c868a403bfd7a93a3001ef22ef02e3f");

    Bytes Info = AvPairs("Domain", "Server");
    UCHAR Lm[24];
    Block Nt;
    // The 0 is the timestamp. With it and the constant client challenge nothing random enters the
    // blob, so the result can be compared with a written-out value.
    ASSERT_EQ(Ntlm_ComputeV2Responses(Key, ServerChallenge.data(), ClientChallenge.data(), 0, Info.data(),
                                      (ULONG)Info.size(), Lm, &Nt.Data, &Nt.Length),
              S_OK);
    // An LMv2 response is a 16-byte MAC followed by the 8 bytes of the client challenge, visible
    // as the trailing run of "a".
    EXPECT_EQ(ToHex(Lm, 24), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    // 16 bytes of proof, 28 bytes in front of the target info (8 of header, 8 of timestamp, 8 of
    // client challenge, 4 of zeros), the info itself and 4 closing zeros.
    ASSERT_EQ(Nt.Length, 16 + 28 + Info.size() + 4);
    EXPECT_EQ(ToHex(Nt.Data, 16), "68cd0ab851e51c96aabc927bebef6a1c");
    Bytes Blob(Nt.Data + 16, Nt.Data + Nt.Length);
    Bytes Expected = FromHex("0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000");
    Expected.insert(Expected.end(), Info.begin(), Info.end());
    Expected.insert(Expected.end(), 4, 0);
    EXPECT_EQ(ToHex(Blob), ToHex(Expected));

    // Running the MAC over the server challenge and the blob taken out of the response must give
    // the same 16 bytes that stand in front of that blob. This ties ComputeMacNTv2 to
    // Ntlm_ComputeV2Responses.
    UCHAR Proof[16];
    EXPECT_EQ(ComputeMacNTv2(Key, Blob.data(), (ULONG)Blob.size(), ServerChallenge.data(), 8, Proof), S_OK);
    EXPECT_EQ(ToHex(Proof, 16), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(ComputeMacNTv2(Key, nullptr, 0, ServerChallenge.data(), 8, Proof), E_INVALIDARG);
}

TEST_F(NtlmTest, LmUsesTheFirst14BytesUpperCasedNtTheWholePassword)
{
    // The three passwords agree in their first 14 characters once upper cased: the 20-character
    // one is cut to "ABCDEFGHIJKLMN", and "abcdefghijklmnXYZ" is raised and cut to the same text.
    // Their LM responses are therefore equal.
    UCHAR Lm20[24], Nt20[24], Lm14[24], Nt14[24], LmLower[24], NtLower[24];
    ASSERT_EQ(ComputeChallengeResponses("ABCDEFGHIJKLMNOPQRST", ServerChallenge.data(), Lm20, Nt20), S_OK);
    ASSERT_EQ(ComputeChallengeResponses("ABCDEFGHIJKLMN", ServerChallenge.data(), Lm14, Nt14), S_OK);
    ASSERT_EQ(ComputeChallengeResponses("abcdefghijklmnXYZ", ServerChallenge.data(), LmLower, NtLower), S_OK);
    EXPECT_EQ(ToHex(Lm20, 24), ToHex(Lm14, 24));
    EXPECT_EQ(ToHex(Lm20, 24), ToHex(LmLower, 24));
    // The NT hash takes case and full length into account, so the same passwords give different NT
    // responses.
    EXPECT_NE(ToHex(Nt20, 24), ToHex(Nt14, 24));
    EXPECT_NE(ToHex(NtLower, 24), ToHex(Nt14, 24));
}

// ---- NEGOTIATE ----

TEST_F(NtlmTest, NegotiatePayloadIsUpperCasedWorkstationThenDomain)
{
    // The build number is stored low byte first: 0xB1, 0x1D is 0x1DB1, or 7601.
    const UCHAR Version[8] = {6, 1, 0xB1, 0x1D, 0, 0, 0, 15};
    ULONG Flags = NTLM_KERNEL_NEGOTIATE_FLAGS | NTLM_NEGOTIATE_OEM_DOMAIN_SUPPLIED |
                  NTLM_NEGOTIATE_OEM_WORKSTATION_SUPPLIED | NTLM_NEGOTIATE_VERSION;
    Block M;
    ASSERT_EQ(Ntlm_BuildNegotiate(Flags, "pc1", "corp", Version, &M.Data, &M.Length), S_OK);
    Bytes B = M.Get();
    // 32 bytes of header, 8 of version, then "PC1" and "CORP": 32 + 8 + 3 + 4 = 47.
    ASSERT_EQ(B.size(), 47u);
    EXPECT_EQ(std::string(B.begin() + 40, B.end()), "PC1CORP");
    EXPECT_EQ(GetLe32(B, 8), 1u);
    EXPECT_EQ(GetLe32(B, 12), Flags);
    // The header describes the domain at 16 and the workstation at 24, but the payload holds them
    // the other way round. The workstation starts at 40 and the domain follows its three bytes at
    // 43.
    EXPECT_EQ(GetLe32(B, 28), 40u) << "workstation offset";
    EXPECT_EQ(GetLe16(B, 24), 3u);
    EXPECT_EQ(GetLe32(B, 20), 43u) << "domain offset";
    EXPECT_EQ(GetLe16(B, 16), 4u);
    EXPECT_EQ(ToHex(B.data() + 32, 8), ToHex(Version, 8));

    // Parsing the built message must give back what went in, now upper cased. The parser returns
    // the workstation first and the domain second, the order of the payload and not of the header.
    Texts T;
    ULONG ParsedFlags;
    UCHAR ParsedVersion[8];
    ASSERT_EQ(Ntlm_ParseNegotiate(B.data(), (ULONG)B.size(), &T.A, &T.B, &ParsedFlags, ParsedVersion), S_OK);
    EXPECT_EQ(Str(T.A), "PC1");
    EXPECT_EQ(Str(T.B), "CORP");
    EXPECT_EQ(ParsedFlags, Flags);
    EXPECT_EQ(ToHex(ParsedVersion, 8), ToHex(Version, 8));
}

TEST_F(NtlmTest, NegotiateRefusals)
{
    const UCHAR Version[8] = {};
    // Each row breaks one rule: both target types at once, no NTLM flag, and the VERSION flag
    // without version bytes to go with it.
    struct Case {
        ULONG Flags;
        const UCHAR* Version;
    } Cases[] = {
        {NTLM_NEGOTIATE_NTLM | NTLM_TARGET_TYPE_DOMAIN | NTLM_TARGET_TYPE_SERVER, Version},
        {NTLM_NEGOTIATE_UNICODE, Version},
        {NTLM_NEGOTIATE_NTLM | NTLM_NEGOTIATE_VERSION, nullptr},
    };
    for (const Case& C : Cases) {
        Block M;
        EXPECT_EQ(Ntlm_BuildNegotiate(C.Flags, "ws", "dom", C.Version, &M.Data, &M.Length), E_INVALIDARG) << C.Flags;
        // A refused build must leave the output pointer null, so the caller has nothing to free.
        EXPECT_EQ(M.Data, nullptr);
    }
    // Texts without their SUPPLIED flags are left out.
    Block M;
    ASSERT_EQ(Ntlm_BuildNegotiate(NTLM_NEGOTIATE_NTLM, "ws", "dom", nullptr, &M.Data, &M.Length), S_OK);
    // Just the header: without the VERSION flag the 8 version bytes are left out as well.
    EXPECT_EQ(M.Length, 32u);
}

TEST_F(NtlmTest, KernelNegotiateHeader)
{
    // 0x2000 is expected where a workstation is given and 0x1000 where a domain is, so an empty
    // text drops its flag. Of the three major numbers only 6 gets the VERSION flag; 10 and 3 do
    // not, although the version bytes are filled in for them too.
    struct Case {
        USHORT Major;
        const char* Workstation;
        const char* Domain;
        ULONG Flags;
    } Cases[] = {
        {6, "pc1", "corp", 0xA0088207 | 0x1000 | 0x2000 | NTLM_NEGOTIATE_VERSION},
        {10, "pc1", "", 0xA0088207 | 0x2000},
        {3, "", "corp", 0xA0088207 | 0x1000},
    };
    for (const Case& C : Cases) {
        const USHORT Version[4] = {C.Major, 1, 7601, 0};
        AString Header;
        ASSERT_TRUE(Ntlm_GetNegotiateHeader(Version, C.Workstation, C.Domain, &Header));
        Bytes M = Unbase64(Str(Header));
        AString_Free(&Header);
        // Protects the read of the 8 version bytes at offset 32.
        ASSERT_GE(M.size(), 40u);
        EXPECT_EQ(GetLe32(M, 12), C.Flags) << C.Major;
        EXPECT_EQ(ToHex(M.data() + 32, 8), ToHex(Bytes{(uint8_t)C.Major, 1, 0xB1, 0x1D, 0, 0, 0, 15}))
            << "the version field is always there";
    }
}

TEST_F(NtlmTest, ParseNegotiateForms)
{
    // The texts may start at 32, or at 40 when the VERSION flag announces version bytes in
    // between. The domain length stays zero in all rows, so the rows with a domain offset of 16,
    // or of 32 in the version form, show that an offset is checked even for an empty text. In
    // "text past the end" 41 + 2 = 43 exceeds the 42 bytes.
    struct Case {
        const char* Name;
        uint32_t Flags;
        uint32_t DomainOffset;
        uint32_t WorkstationOffset;
        uint16_t WorkstationLength;
        size_t Size;
        HRESULT Result;
    } Cases[] = {
        {"with version", NTLM_NEGOTIATE_VERSION, 40, 40, 2, 42, S_OK},
        {"without version", 0, 40, 40, 2, 42, S_OK},
        {"without version, texts right behind the header", 0, 32, 32, 0, 32, S_OK},
        {"version form with a short offset", NTLM_NEGOTIATE_VERSION, 32, 40, 2, 42, E_FAIL},
        {"offset below the header", 0, 16, 32, 2, 42, E_FAIL},
        {"text past the end", 0, 32, 41, 2, 42, E_FAIL},
        {"huge offset", 0, 32, 0xFFFFFFF0, 0xFF, 42, E_FAIL},
        {"truncated header", 0, 32, 32, 0, 31, E_FAIL},
        {"version form shorter than its version", NTLM_NEGOTIATE_VERSION, 32, 32, 0, 36, E_FAIL},
    };
    for (const Case& C : Cases) {
        // The header is written into at least 32 bytes and cut to the wanted size only afterwards.
        // Starting with 31 bytes would make the write of the last offset, at 28 to 31, run over
        // the end.
        Bytes M(std::max<size_t>(C.Size, 32), 0);
        // Eight bytes are copied, so the terminating zero of the literal becomes the last byte of
        // the signature.
        memcpy(M.data(), "NTLMSSP", 8);
        PutLe32(M, 8, 1);
        PutLe32(M, 12, C.Flags | NTLM_NEGOTIATE_NTLM);
        PutLe32(M, 20, C.DomainOffset);
        PutLe16(M, 24, C.WorkstationLength);
        PutLe32(M, 28, C.WorkstationOffset);
        M.resize(C.Size);
        if (C.Size >= 42)
            M[40] = 'W', M[41] = 'S';
        Texts T;
        ULONG Flags;
        EXPECT_EQ(Ntlm_ParseNegotiate(M.data(), (ULONG)M.size(), &T.A, &T.B, &Flags, nullptr), C.Result) << C.Name;
        if (C.Result == S_OK) {
            EXPECT_EQ(Str(T.A), C.WorkstationLength != 0 ? "WS" : "") << C.Name;
        } else {
            // On failure no text may be left behind, not even one that was read before the bad
            // field was met.
            EXPECT_EQ(T.A.Buffer, nullptr) << C.Name;
        }
    }
}

// ---- CHALLENGE ----

Bytes SampleChallenge(uint32_t Flags = SERVER_CHALLENGE_FLAGS)
{
    // The name is written as UTF-16 whatever Flags says, so callers that change the flags should
    // keep the Unicode bit.
    return ChallengeMessage(Flags, ServerChallenge, Utf16("DOMAIN"), AvPairs("DOMAIN", "SERVER"));
}

TEST_F(NtlmTest, ParseChallengeLongForm)
{
    Bytes M = SampleChallenge();
    UCHAR Challenge[8];
    Texts T;
    ULONG Flags;
    Block Info;
    ASSERT_EQ(Ntlm_ParseChallenge(M.data(), (ULONG)M.size(), Challenge, &T.A, &Flags, &Info.Data, &Info.Length), S_OK);
    EXPECT_EQ(ToHex(Challenge, 8), "0123456789abcdef");
    // The name comes back in the encoding of the message; nothing is converted at this level.
    EXPECT_EQ(Raw(T.A), Utf16("DOMAIN"));
    EXPECT_EQ(Flags, SERVER_CHALLENGE_FLAGS);
    EXPECT_EQ(ToHex(Info.Get()), ToHex(AvPairs("DOMAIN", "SERVER")));

    // The same message through the base64 entry point must yield the same flags and the same
    // target info length.
    Texts Narrow;
    Block Info2;
    ULONG Flags2;
    EXPECT_TRUE(Ntlm_GetChallengeInfo(Base64(M).c_str(), &Flags2, &Narrow.A, &Info2.Data, &Info2.Length));
    EXPECT_EQ(Flags2, SERVER_CHALLENGE_FLAGS);
    EXPECT_EQ(Info2.Length, Info.Length);
    EXPECT_FALSE(Ntlm_GetChallengeInfo("TlRMTVNTUAA=", &Flags2, &Narrow.B, nullptr, nullptr));
    EXPECT_EQ(Ntlm_TargetTypeFromFlags(SERVER_CHALLENGE_FLAGS), 2u);
    EXPECT_EQ(Ntlm_TargetTypeFromFlags(NTLM_TARGET_TYPE_SERVER), 1u);
    // When both type bits are set the domain bit wins.
    EXPECT_EQ(Ntlm_TargetTypeFromFlags(NTLM_TARGET_TYPE_SERVER | NTLM_TARGET_TYPE_DOMAIN), 2u);
    EXPECT_EQ(Ntlm_TargetTypeFromFlags(0), 0u);
}

TEST_F(NtlmTest, ParseChallengeFormsAndHostileFields)
{
    // A zero name offset is accepted with a zero length, but an offset of 8 is refused even though
    // the name is empty. An empty name with REQUEST_TARGET set has its own code, E_UNEXPECTED. In
    // "name offset wraps" 0xFFFFFFF8 + 0x10 is 8 in 32 bits and would look like a place inside the
    // 64 bytes. "long form with info" ends exactly at the end, 58 + 6 = 64, while 58 + 9 = 67 is
    // too far.
    struct Case {
        const char* Name;
        uint32_t Flags;
        uint16_t NameLength;
        uint32_t NameOffset;
        uint16_t InfoLength;
        uint32_t InfoOffset;
        size_t Size;
        HRESULT Result;
    } Cases[] = {
        {"short form", 0, 2, 32, 0, 0, 34, S_OK},
        {"minimal form", 0, 0, 0, 0, 0, 32, S_OK},
        {"minimal form asking for a target", NTLM_REQUEST_TARGET, 0, 0, 0, 0, 32, E_UNEXPECTED},
        {"offset inside the header", 0, 2, 20, 0, 0, 34, E_FAIL},
        {"offset without length below the header", 0, 0, 8, 0, 0, 32, E_FAIL},
        {"name past the end", 0, 4, 32, 0, 0, 34, E_FAIL},
        {"name offset wraps", 0, 0x10, 0xFFFFFFF8, 0, 0, 64, E_FAIL},
        {"long form info past the end", 0, 2, 56, 9, 58, 64, E_FAIL},
        {"long form info offset huge", 0, 2, 56, 1, 0xFFFFFFFF, 64, E_FAIL},
        {"long form with info", 0, 2, 56, 6, 58, 64, S_OK},
        {"truncated before the challenge", 0, 0, 0, 0, 0, 31, E_FAIL},
    };
    for (const Case& C : Cases) {
        // All fields are written into 64 bytes and the message is cut afterwards, so in the rows
        // of 31 to 34 bytes the target info fields at 40 and 44 simply fall away.
        Bytes M(64, 0);
        memcpy(M.data(), "NTLMSSP", 8);
        PutLe32(M, 8, 2);
        PutLe16(M, 12, C.NameLength);
        PutLe32(M, 16, C.NameOffset);
        PutLe32(M, 20, C.Flags);
        std::copy(ServerChallenge.begin(), ServerChallenge.end(), M.begin() + 24);
        PutLe16(M, 40, C.InfoLength);
        PutLe32(M, 44, C.InfoOffset);
        M.resize(C.Size);
        UCHAR Challenge[8];
        Texts T;
        ULONG Flags;
        Block Info;
        EXPECT_EQ(Ntlm_ParseChallenge(M.data(), (ULONG)M.size(), Challenge, &T.A, &Flags, &Info.Data, &Info.Length),
                  C.Result)
            << C.Name;
        if (C.Result != S_OK) {
            // Neither output may hold a buffer after a failure, including a name that was in order
            // when only the info was bad.
            EXPECT_EQ(T.A.Buffer, nullptr) << C.Name;
            EXPECT_EQ(Info.Data, nullptr) << C.Name;
        }
    }
    // Every truncation of a good message fails cleanly.
    Bytes Good = SampleChallenge();
    // Starts at size 0, where the data pointer itself may be null. A cut of a single byte must be
    // noticed too, so the loop runs up to Good.size() - 1.
    for (size_t Size = 0; Size < Good.size(); Size++) {
        Bytes Cut(Good.begin(), Good.begin() + Size);
        UCHAR Challenge[8];
        Texts T;
        ULONG Flags;
        Block Info;
        EXPECT_NE(Ntlm_ParseChallenge(Cut.data(), (ULONG)Cut.size(), Challenge, &T.A, &Flags, &Info.Data, &Info.Length),
                  S_OK)
            << Size;
    }
    UCHAR Challenge[8];
    ULONG Flags;
    // Each change starts from a fresh copy of the good message, so the first failure is due to the
    // message type alone and the second to the signature alone.
    Bytes Wrong = Good;
    Wrong[8] = 3;
    EXPECT_EQ(Ntlm_ParseChallenge(Wrong.data(), (ULONG)Wrong.size(), Challenge, nullptr, &Flags, nullptr, nullptr),
              E_FAIL);
    Wrong = Good;
    Wrong[0] = 'X';
    EXPECT_EQ(Ntlm_ParseChallenge(Wrong.data(), (ULONG)Wrong.size(), Challenge, nullptr, &Flags, nullptr, nullptr),
              E_FAIL);
    EXPECT_EQ(Ntlm_ParseChallengeBase64("%%%%", 4, Challenge, nullptr, &Flags, nullptr, nullptr), E_FAIL);
}

// ---- AUTHENTICATE ----

TEST_F(NtlmTest, V1AuthenticateMessageLayoutAndParse)
{
    Block M;
    // 0x201 is the NTLM flag 0x200 together with the Unicode flag 0x1, which is why the names are
    // expected in UTF-16 below.
    ASSERT_EQ(PlvNTLMv1_ComputeAuthenticateMessage(u"COMPUTER", u"Domain", u"User", "Password", ServerChallenge.data(),
                                                   0x201, &M.Data, &M.Length),
              S_OK);
    Bytes B = M.Get();
    // The header is 64 bytes, followed by "Domain" (12), "User" (8) and "COMPUTER" (16) in UTF-16
    // and the two responses of 24 bytes, 148 in all.
    ASSERT_EQ(B.size(), 64u + 12 + 8 + 16 + 24 + 24);
    EXPECT_EQ(GetLe32(B, 8), 3u);
    EXPECT_EQ(GetLe32(B, 60), 0x201u);
    EXPECT_EQ(GetLe32(B, 32), 64u) << "domain first, right behind the header";
    // The length and offset pairs start at 12 (LM), 20 (NT), 28 (domain), 36 (user), 44
    // (workstation) and 52 (session key), each with its offset 4 bytes further on. The flags
    // follow at 60.
    EXPECT_EQ(FieldOf(B, 28), Utf16("Domain"));
    EXPECT_EQ(FieldOf(B, 36), Utf16("User"));
    EXPECT_EQ(FieldOf(B, 44), Utf16("COMPUTER"));
    EXPECT_EQ(ToHex(FieldOf(B, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(ToHex(FieldOf(B, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(GetLe16(B, 52), 0u);
    EXPECT_EQ(GetLe32(B, 56), B.size()) << "empty session key at the end";

    Texts T;
    // Not part of a Texts, so it has to be freed by hand once the checks are done.
    AString User;
    UCHAR Lm[24], Nt[24];
    ULONG Flags;
    ASSERT_EQ(Ntlm_ParseAuthenticate(B.data(), (ULONG)B.size(), &T.A, &T.B, &User, Lm, Nt, &Flags), S_OK);
    EXPECT_EQ(Raw(T.A), Utf16("COMPUTER"));
    EXPECT_EQ(Raw(T.B), Utf16("Domain"));
    EXPECT_EQ(Raw(User), Utf16("User"));
    EXPECT_EQ(ToHex(Nt, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(Flags, 0x201u);
    AString_Free(&User);

    Block Failed;
    // ComputeChallengeResponses answers an empty password with E_INVALIDARG, but the message
    // builder reports E_FAIL and hands out no buffer.
    EXPECT_EQ(PlvNTLMv1_ComputeAuthenticateMessage(u"W", u"D", u"U", "", ServerChallenge.data(), 0x201, &Failed.Data,
                                                   &Failed.Length),
              E_FAIL);
    EXPECT_EQ(Failed.Data, nullptr);
}

TEST_F(NtlmTest, ParseAuthenticateHostileFields)
{
    Block V1;
    ASSERT_EQ(PlvNTLMv1_ComputeAuthenticateMessage(u"WS", u"D", u"U", "pw", ServerChallenge.data(), 0x201, &V1.Data,
                                                   &V1.Length),
              S_OK);
    Bytes Good = V1.Get();
    // Every row damages one field of an otherwise good message of 120 bytes. 64 + 200 lies past
    // its end, and 0xFFFFFFFE + 4 wraps to 2 in 32 bits. The two response rows stay inside the
    // message and fail on their length alone, as this form needs exactly 24 bytes. The domain row
    // is empty but points below 64.
    struct Case {
        const char* Name;
        size_t Field;
        uint16_t Length;
        uint32_t Offset;
    } Cases[] = {
        {"user past the end", 36, 200, 64},
        {"workstation offset huge", 44, 4, 0xFFFFFFFE},
        {"NT response of 23 bytes in the short form", 20, 23, 64},
        {"LM response of 16 bytes", 12, 16, 64},
        {"domain inside the header", 28, 0, 40},
    };
    for (const Case& C : Cases) {
        Bytes M = Good;
        PutLe16(M, C.Field, C.Length);
        PutLe32(M, C.Field + 4, C.Offset);
        Texts T;
        AString User;
        UCHAR Lm[24], Nt[24];
        ULONG Flags;
        EXPECT_EQ(Ntlm_ParseAuthenticate(M.data(), (ULONG)M.size(), &T.A, &T.B, &User, Lm, Nt, &Flags), E_FAIL)
            << C.Name;
        // User gets no AString_Init here, unlike the strings in Texts, so the parser itself has to
        // leave a null Buffer when it fails.
        EXPECT_EQ(User.Buffer, nullptr) << C.Name;
    }
    // The message has no slack: its size is the header plus its fields, and the empty session key
    // points at the very end. Losing even the last byte therefore has to be noticed.
    for (size_t Size = 0; Size < Good.size(); Size++) {
        Bytes Cut(Good.begin(), Good.begin() + Size);
        Texts T;
        AString User;
        UCHAR Lm[24], Nt[24];
        ULONG Flags;
        EXPECT_EQ(Ntlm_ParseAuthenticate(Cut.data(), (ULONG)Cut.size(), &T.A, &T.B, &User, Lm, Nt, &Flags), E_FAIL)
            << Size;
    }
}

TEST_F(NtlmTest, V2MessageRefusalsAndForms)
{
    Bytes Info = AvPairs("D", "S");
    const UCHAR Version[8] = {6, 1, 0, 0, 0, 0, 0, 15};
    // The first six rows each hold a flag that is not supported, lack the NTLM flag, or announce
    // data that is not passed. Among the accepted ones NTLM_NEGOTIATE_TARGET_INFO decides between
    // NTLMv2 and NTLMv1 responses, and 0x4000 marks a local call.
    struct Case {
        const char* Name;
        ULONG Flags;
        const UCHAR* Version;
        bool WithInfo;
        HRESULT Result;
    } Cases[] = {
        {"KEY_EXCH", 0x40000000 | 0x200 | NTLM_NEGOTIATE_TARGET_INFO, nullptr, true, E_INVALIDARG},
        {"non-NT session key", 0x400000 | 0x200, nullptr, true, E_INVALIDARG},
        {"datagram", 0x40 | 0x200, nullptr, true, E_INVALIDARG},
        {"no NTLM", NTLM_NEGOTIATE_TARGET_INFO, nullptr, true, E_INVALIDARG},
        {"VERSION without version", 0x200 | NTLM_NEGOTIATE_VERSION, nullptr, true, E_INVALIDARG},
        {"TARGET_INFO without info", 0x200 | NTLM_NEGOTIATE_TARGET_INFO, nullptr, false, E_INVALIDARG},
        {"NTLMv2", 0x201 | NTLM_NEGOTIATE_TARGET_INFO | NTLM_NEGOTIATE_VERSION, Version, true, S_OK},
        {"NTLMv1 inside the general form", 0x201, nullptr, false, S_OK},
        {"local call", 0x201 | 0x4000, nullptr, false, S_OK},
    };
    for (const Case& C : Cases) {
        Block M;
        EXPECT_EQ(PlvNTLMv2_ComputeAuthenticateMessage(u"WS", u"Dom", u"User", u"Password", ServerChallenge.data(),
                                                       C.Flags, C.Version, C.WithInfo ? Info.data() : nullptr,
                                                       C.WithInfo ? (ULONG)Info.size() : 0, &M.Data, &M.Length),
                  C.Result)
            << C.Name;
        if (C.Result != S_OK) {
            // A refused row has no message to look at, so the layout checks are skipped.
            EXPECT_EQ(M.Data, nullptr);
            continue;
        }
        Bytes B = M.Get();
        EXPECT_EQ(GetLe32(B, 60), C.Flags) << C.Name;
        // This form has a header of 88 bytes: 64 as in the v1 form, 8 for the version and 16 for
        // the MIC, which stays zero. The version bytes are reserved even when none are given.
        EXPECT_EQ(ToHex(B.data() + 72, 16), std::string(32, '0')) << C.Name << ": MIC position";
        if (C.Flags & 0x4000) {
            // In a local call all five fields are empty: both responses, domain, user and
            // workstation.
            for (size_t Field : {12, 20, 28, 36, 44})
                EXPECT_EQ(GetLe16(B, Field), 0u) << C.Name << Field;
        } else if (C.Flags & NTLM_NEGOTIATE_TARGET_INFO) {
            EXPECT_EQ(ToHex(B.data() + 64, 8), ToHex(Version, 8));
            EXPECT_EQ(FieldOf(B, 28), Utf16("Dom"));
            // Same sum as in the vector test: proof, 28 bytes, target info and 4 zeros. This is
            // also how NTLMv2 is told from the constant 24 bytes of NTLMv1.
            EXPECT_EQ(GetLe16(B, 20), 16 + 28 + Info.size() + 4);
            EXPECT_EQ(GetLe16(B, 12), 24u);
        } else {
            EXPECT_EQ(GetLe16(B, 28), 0u) << "NTLMv1 leaves the domain out";
            EXPECT_EQ(FieldOf(B, 36), Utf16("User"));
            UCHAR Lm[24], Nt[24];
            // NTLMv1 responses depend only on the password and the server challenge, so they can
            // be computed again here and compared.
            ASSERT_EQ(ComputeChallengeResponses("Password", ServerChallenge.data(), Lm, Nt), S_OK);
            EXPECT_EQ(ToHex(FieldOf(B, 20)), ToHex(Nt, 24));
        }
        EXPECT_EQ(GetLe32(B, 56), B.size()) << C.Name << ": empty session key at the end";
    }
}

TEST_F(NtlmTest, ClientChallengesDiffer)
{
    Bytes Info = AvPairs("D", "S");
    // Both calls get the same arguments, so any difference between the client challenges comes
    // from inside the builder.
    Bytes Seen[2];
    for (Bytes& Client : Seen) {
        Block M;
        ASSERT_EQ(PlvNTLMv2_ComputeAuthenticateMessage(u"WS", u"Dom", u"User", u"Password", ServerChallenge.data(),
                                                       0x201 | NTLM_NEGOTIATE_TARGET_INFO, nullptr, Info.data(),
                                                       (ULONG)Info.size(), &M.Data, &M.Length),
                  S_OK);
        Bytes Nt = FieldOf(M.Get(), 20);
        // The client challenge lies at 32 in the NT response, behind 16 bytes of proof, 8 of blob
        // header and 8 of timestamp.
        Client.assign(Nt.begin() + 32, Nt.begin() + 40);
        // substr counts hex digits: skipping 32 of them skips the 16-byte MAC and leaves the 8
        // bytes of the client challenge.
        EXPECT_EQ(ToHex(FieldOf(M.Get(), 12)).substr(32), ToHex(Client)) << "LMv2 ends in the client challenge";
    }
    EXPECT_NE(ToHex(Seen[0]), ToHex(Seen[1]));
}

// ---- Kernel header builder ----

TEST_F(NtlmTest, AuthenticateHeaderFromChallenges)
{
    const USHORT Version[4] = {6, 1, 7601, 0};
    // NTLMv2 is chosen unless it is switched off by the device setting or the challenge lacks
    // REQUEST_TARGET; either of these leads to the v1 form.
    struct Case {
        const char* Name;
        uint32_t Flags;
        const char* Domain;
        bool ForceV1;
        bool V2;
    } Cases[] = {
        {"NTLMv2 with a given domain", SERVER_CHALLENGE_FLAGS, "corp", false, true},
        {"target name as domain", SERVER_CHALLENGE_FLAGS, "", false, true},
        {"NTLMv1 forced", SERVER_CHALLENGE_FLAGS, "corp", true, false},
        {"no REQUEST_TARGET: the v1 form", SERVER_CHALLENGE_FLAGS & ~NTLM_REQUEST_TARGET, "corp", false, false},
        {"KEY_EXCH is masked away", SERVER_CHALLENGE_FLAGS | NTLM_NEGOTIATE_KEY_EXCH, "corp", false, true},
    };
    PlvDeviceState State{};
    PlvDeviceState_Init(&State);
    PlvDevice = &State;
    for (const Case& C : Cases) {
        // Written in every pass, so the row that forces NTLMv1 has no effect on the rows behind
        // it.
        State.NtlmV1Forced = C.ForceV1;
        std::string Challenge = Base64(SampleChallenge(C.Flags));
        AString Header, Target;
        ASSERT_TRUE(Ntlm_GetAuthenticateHeader(Version, "pc1", C.Domain, "anna", "Passw0rd", Challenge.c_str(), &Header,
                                               &Target))
            << C.Name;
        // The target handed back is the name the server sent, also when the caller gave a domain
        // of its own.
        EXPECT_EQ(Str(Target), "DOMAIN") << C.Name;
        Bytes M = Unbase64(Str(Header));
        AString_Free(&Header);
        AString_Free(&Target);
        ASSERT_GE(M.size(), 64u) << C.Name;
        uint32_t Flags = GetLe32(M, 60);
        EXPECT_EQ(Flags & NTLM_NEGOTIATE_KEY_EXCH, 0u) << C.Name;
        EXPECT_EQ(FieldOf(M, 44), Utf16("PC1")) << C.Name;
        // A given domain is upper cased and takes precedence; only an empty one is replaced by the
        // target name of the challenge.
        std::string Domain = *C.Domain ? "CORP" : "DOMAIN";
        if (C.V2) {
            // The flags of the challenge pass through the mask, which drops KEY_EXCH, and VERSION
            // is added. The payload then starts behind the 88-byte header.
            EXPECT_EQ(Flags, (C.Flags & NTLM_AUTHENTICATE_FLAG_MASK) | NTLM_NEGOTIATE_VERSION) << C.Name;
            EXPECT_EQ(GetLe32(M, 32), 88u) << C.Name;
            EXPECT_GT(GetLe16(M, 20), 24u) << C.Name;
            EXPECT_EQ(FieldOf(M, 28), Utf16(Domain)) << C.Name;
        } else {
            // An NT response of 24 bytes and a domain right at 64 identify the v1 form, which has
            // no room for version and MIC.
            EXPECT_EQ(GetLe16(M, 20), 24u) << C.Name;
            EXPECT_EQ(GetLe32(M, 32), 64u) << C.Name << ": the v1 form";
            EXPECT_EQ(FieldOf(M, 28), Utf16(Domain)) << C.Name;
        }
    }

    AString Header, Target;
    std::string Challenge = Base64(SampleChallenge());
    // One required input is empty at a time: the user, the password, then the challenge. An empty
    // domain is allowed, as the table above shows, and is not what makes these calls fail.
    EXPECT_FALSE(Ntlm_GetAuthenticateHeader(Version, "pc1", "", "", "pw", Challenge.c_str(), &Header, &Target));
    EXPECT_FALSE(Ntlm_GetAuthenticateHeader(Version, "pc1", "", "u", "", Challenge.c_str(), &Header, &Target));
    EXPECT_FALSE(Ntlm_GetAuthenticateHeader(Version, "pc1", "", "u", "pw", "", &Header, &Target));
    EXPECT_FALSE(Ntlm_GetAuthenticateHeader(Version, "pc1", "", "u", "pw", "TlRMTVNTUAACAAAA", &Header, &Target));
    // The same Header went through all the refused calls and must still hold no buffer.
    EXPECT_EQ(Header.Buffer, nullptr);
}

// ---- Through user mode ----

struct UserAuthCall {
    int Calls = 0;
    USHORT Kind = 0;
    ULONGLONG Handle = 0;
    std::string Key, Workstation, User, Password, Target;
    Bytes Challenge;
    // The one input among these fields: the test sets it before a call to choose what the fake
    // returns. Assigning {} to LastCall puts it back to success.
    NTSTATUS Answer = STATUS_SUCCESS;
};
// Global because the fake is installed as a plain function pointer and cannot carry data of the
// test along.
UserAuthCall LastCall;

NTSTATUS FakeUserAuth(const SysuserId* UserKey, USHORT Kind, ULONGLONG Handle, PULONGLONG Context, PCSTR Workstation,
                      PCSTR Domain, PCSTR UserName, PCSTR Password, PCSTR TargetName, PCVOID Challenge,
                      ULONG ChallengeLength, PUCHAR* Message, PULONG MessageLength)
{
    LastCall.Calls++;
    LastCall.Kind = Kind;
    LastCall.Handle = Handle;
    LastCall.Key = UserKey->Name;
    // Null texts are stored as "", since assigning a null pointer to a std::string is undefined. A
    // test therefore cannot tell from this record whether null or an empty text was passed.
    LastCall.Workstation = Workstation != nullptr ? Workstation : "";
    LastCall.User = UserName != nullptr ? UserName : "";
    LastCall.Password = Password != nullptr ? Password : "";
    LastCall.Target = TargetName != nullptr ? TargetName : "";
    LastCall.Challenge.assign((const uint8_t*)Challenge, (const uint8_t*)Challenge + ChallengeLength);
    *Context = 77;
    // Leaves before Message is touched, so a refusing callback hands no buffer to its caller.
    if (LastCall.Answer != STATUS_SUCCESS)
        return LastCall.Answer;
    *Message = (PUCHAR)Pool_Alloc(3, PLV_TAG_MISC);
    // The buffer comes from the pool and passes to the caller. Its three bytes show up as "YWJj"
    // in base64 in the header value.
    memcpy(*Message, "abc", 3);
    *MessageLength = 3;
    return STATUS_SUCCESS;
}

TEST_F(NtlmTest, UserModeBuildsTheMessagesWhenConfigured)
{
    HttpAuthParams* P = HttpAuthParams_New();
    P->AuthMethod = HTTP_AUTH_NTLM;
    ASSERT_TRUE(AString_Assign(&P->User, "anna", -1));
    ASSERT_TRUE(AString_Assign(&P->Password, "pw", -1));
    ASSERT_TRUE(AString_Assign(&P->Workstation, "PC1", -1));
    // Five bytes, so that the terminator is copied too.
    memcpy(P->UserKey.Name, "ANNA", 5);
    P->ConnectionId = 0xABCD;
    // Hands the building of the messages over to the user-mode callback. The option must be set
    // before the first request for a response.
    PlvAdminOptions = PLV_ADMIN_NTLM_IN_USER_MODE;

    AString Value;
    // With no callback installed the request fails; it does not fall back to the kernel's own
    // builder.
    EXPECT_FALSE(HttpAuthParams_GetAuthResponse(P, &Value)) << "no channel yet";

    LastCall = {};
    PlvK2U.UserAuth = FakeUserAuth;
    ASSERT_TRUE(HttpAuthParams_GetAuthResponse(P, &Value));
    EXPECT_EQ(Str(Value), "NTLM YWJj");
    AString_Free(&Value);
    // Step has not been set yet, and this first stage asks for a NEGOTIATE message. ConnectionId
    // arrives as the handle.
    EXPECT_EQ(LastCall.Kind, NTLM_USERAUTH_NEGOTIATE);
    EXPECT_EQ(LastCall.Handle, 0xABCDu);
    EXPECT_EQ(LastCall.Key, "ANNA");
    EXPECT_EQ(LastCall.Workstation, "PC1");

    Bytes Challenge = SampleChallenge();
    // Moves on to the second stage, which needs the server's challenge in base64 in
    // ServerChallenge.
    P->Step = 1;
    ASSERT_TRUE(AString_Assign(&P->ServerChallenge, Base64(Challenge).c_str(), -1));
    ASSERT_TRUE(HttpAuthParams_GetAuthResponse(P, &Value));
    EXPECT_EQ(Str(Value), "NTLM YWJj");
    AString_Free(&Value);
    EXPECT_EQ(LastCall.Kind, NTLM_USERAUTH_AUTHENTICATE);
    EXPECT_EQ(LastCall.User, "anna");
    EXPECT_EQ(LastCall.Password, "pw");
    EXPECT_EQ(LastCall.Target, "DOMAIN");
    // The callback receives the decoded message and not the base64 text. Target name and Realm are
    // both taken from that message.
    EXPECT_EQ(ToHex(LastCall.Challenge), ToHex(Challenge));
    EXPECT_EQ(Str(P->Realm), "DOMAIN");

    // A failure of the callback must make the request fail in both stages, hence the second try
    // with Step back at 0.
    LastCall.Answer = STATUS_NOT_FOUND;
    EXPECT_FALSE(HttpAuthParams_GetAuthResponse(P, &Value));
    P->Step = 0;
    EXPECT_FALSE(HttpAuthParams_GetAuthResponse(P, &Value));
    HttpAuthParams_Release(P);

    SysuserId Key{};
    ULONGLONG Context = 0;
    AString Header, Target;
    // The callback would succeed again, so a failure of the next call can only stem from the
    // challenge text.
    LastCall.Answer = STATUS_SUCCESS;
    EXPECT_FALSE(Ntlm_GetAuthenticateHeaderSspi(&Key, 1, &Context, "", "", "u", "p", "!!", &Header, &Target))
        << "a challenge that does not decode";
}

// ---- The independent peer ----

const char PeerScript[] = R"PY(
import binascii, os, sys
out_path = sys.argv[2]
def finish(lines):
    with open(out_path + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(out_path + ".tmp", out_path)
try:
    import hashlib
    hashlib.new("md4", b"")
    from ntlm_auth.compute_response import ComputeResponse
    from ntlm_auth.messages import ChallengeMessage
    import struct
except Exception as e:
    finish(["MISSING " + repr(e)])
    sys.exit(0)
lines = ["READY"]
def field(m, at):
    length, _, offset = struct.unpack("<HHI", m[at:at + 8])
    return m[offset:offset + length]
try:
    for line in open(sys.argv[1]):
        parts = line.split()
        if not parts:
            continue
        kind, name = parts[0], parts[1]
        password = binascii.unhexlify(parts[2]).decode("utf-8")
        if kind == "v1":
            challenge = binascii.unhexlify(parts[3])
            lines.append("%s lm %s" % (name, ComputeResponse._get_LMv1_response(password, challenge).hex()))
            lines.append("%s nt %s" % (name, ComputeResponse._get_NTLMv1_response(password, challenge)[0].hex()))
        elif kind == "v2":
            cm = ChallengeMessage(binascii.unhexlify(parts[3]))
            m = binascii.unhexlify(parts[4])
            user = field(m, 36).decode("utf-16-le")
            domain = field(m, 28).decode("utf-16-le")
            nt = field(m, 20)
            temp = nt[16:]
            timestamp, client = temp[8:16], temp[16:24]
            response = ComputeResponse._get_NTLMv2_response(user, password, domain, cm.server_challenge, client,
                                                           timestamp, cm.target_info)[0]
            lm = ComputeResponse._get_LMv2_response(user, password, domain, cm.server_challenge, client)
            lines.append("%s ntresp %s" % (name, response.hex()))
            lines.append("%s lmv2 %s" % (name, lm.hex()))
except Exception as e:
    lines.append("ERROR " + repr(e))
finish(lines)
)PY";

// The NT hash needs MD4, which Python takes from OpenSSL, where it belongs to the legacy provider.
// The default provider has to be activated by name as well: once a configuration loads another
// one, it is no longer loaded by itself and the other digests would be gone.
const char OpensslConfig[] = R"CNF(openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
legacy = legacy_sect
[default_sect]
activate = 1
[legacy_sect]
activate = 1
)CNF";

// Runs the Python script as a separate process that shares no code with the driver. Input and
// output are text files in the test's root directory, one word-separated line per case, and each
// answer is stored under its name and kind, for instance "doc nt" or "v2euro lmv2".
class NtlmPeerTest : public NtlmTest {
protected:
    // Runs the peer over the input lines; false (test skipped or failed)
    // when the peer is not there.
    bool RunPeer(const std::string& Input, std::map<std::string, std::string>* Results)
    {
        std::string Script = Root() + "/ntlm_peer.py", In = Root() + "/peer.in", Out = Root() + "/peer.out",
                    Config = Root() + "/openssl.cnf";
        std::ofstream(Script) << PeerScript;
        std::ofstream(In) << Input;
        std::ofstream(Config) << OpensslConfig;
        if (!std::ifstream("/usr/bin/python3").good())
            return Missing("/usr/bin/python3 is missing");
        PlvPeerProcess Peer;
        // The configuration is passed to the peer alone; the OpenSSL settings of the test process
        // are left as they are.
        if (!Peer.Start({"/usr/bin/python3", Script, In, Out}, {"OPENSSL_CONF=" + Config}))
            return Missing("python3 does not start");
        std::string First;
        // The script writes to a temporary name and renames the file when it is finished. Once a
        // first line can be read the whole output is there, so the file can be read in one go
        // below.
        if (!PlvTest_WaitForFileLine(Out, 60, &First)) {
            ADD_FAILURE() << "the peer gave no answer";
            return false;
        }
        // rfind with position 0 tests for a prefix. The script writes this line itself when an
        // import or MD4 is not available, and that counts as an absent peer, not as a wrong
        // answer.
        if (First.rfind("MISSING", 0) == 0)
            return Missing("python3-ntlm-auth with MD4 is missing: " + First);
        std::istringstream Lines(PlvTest_ReadFile(Out));
        std::string Line;
        while (std::getline(Lines, Line)) {
            // An exception in the middle of the script ends up as an ERROR line behind the results
            // it had so far; it fails the test here.
            EXPECT_EQ(Line.rfind("ERROR", 0), std::string::npos) << Line;
            std::istringstream Words(Line);
            std::string Name, What, Hex;
            // Takes only lines of three words, so the opening "READY" is passed over.
            if (Words >> Name >> What >> Hex)
                (*Results)[Name + " " + What] = Hex;
        }
        return true;
    }
    // In CI an absent peer is a failure; elsewhere the reason is kept for the test. GTEST_SKIP
    // returns from the function it stands in, so it has to be used in the test body and cannot do
    // its work from here.
    bool Missing(const std::string& Why)
    {
        if (PlvTest_InCi())
            ADD_FAILURE() << Why;
        else
            skipped = Why;
        return false;
    }
    std::string skipped;
};

// Passwords travel as hex because the script splits its lines at white space; a blank or a
// non-ASCII byte would otherwise upset the input.
std::string HexOf(const std::string& Text)
{
    return ToHex((const uint8_t*)Text.data(), Text.size());
}

TEST_F(NtlmPeerTest, ResponsesAgreeWithTheIndependentImplementation)
{
    // The two spellings of "euro" are one password: the euro sign is E2 82 AC in UTF-8 but the
    // single byte 80 in the ANSI code page, and the last letter is C3 A4 against E4. The NT
    // responses are compared for all rows, the LM responses only where CompareLm is set.
    struct V1Case {
        const char* Name;
        const char* Password;  // UTF-8 for the peer
        const char* Ansi;      // the same password in the ANSI code page
        bool CompareLm;
    } V1Cases[] = {
        {"doc", "Password", "Password", true},
        {"mixed", "SecREt01", "SecREt01", true},
        {"long", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", true},
        {"euro", "\xE2\x82\xACuro\xC3\xA4", "\x80uro\xE4", false},
    };
    Bytes Challenge = FromHex("b019d38bad875c9d");
    std::string Input;
    for (const V1Case& C : V1Cases)
        Input += std::string("v1 ") + C.Name + " " + HexOf(C.Password) + " " + ToHex(Challenge) + "\n";

    // Our NTLMv2 messages, the peer recomputes their responses from their fields.
    struct V2Case {
        // "v2target" gives no domain, so the message carries the target name instead. The peer
        // reads user and domain out of the message and so computes with the names that were really
        // sent.
        const char* Name;
        const char* Domain;
        const char* User;
        const char* Password;
    } V2Cases[] = {
        {"v2doc", "Domain", "User", "Password"},
        {"v2target", "", "anna.berg", "Kennwort-17"},
        {"v2euro", "corp", "Jörg", "\xE2\x82\xAC-pass"},
    };
    Bytes ChallengeBytes = ChallengeMessage(SERVER_CHALLENGE_FLAGS, Challenge, Utf16("LVDOM"), AvPairs("LVDOM", "LVSRV"));
    // Kept until the peer has answered, since its results are compared with the fields of these
    // very messages.
    std::map<std::string, Bytes> Messages;
    const USHORT Version[4] = {10, 0, 19041, 0};
    for (const V2Case& C : V2Cases) {
        // The narrow texts of the driver are in the ANSI code page.
        AString User, Password, Header, Target;
        // The texts go from UTF-8 to UTF-16 and from there to the code page, while the peer gets
        // the UTF-8 password. Both sides thus start from the same characters in different
        // encodings.
        UString WideUser, WidePassword;
        ASSERT_TRUE(UString_AssignUtf8(&WideUser, C.User, -1));
        ASSERT_TRUE(UString_AssignUtf8(&WidePassword, C.Password, -1));
        ASSERT_TRUE(AString_AssignWide(&User, WideUser.Buffer, -1));
        ASSERT_TRUE(AString_AssignWide(&Password, WidePassword.Buffer, -1));
        AString_Free(&WideUser);
        AString_Free(&WidePassword);
        ASSERT_TRUE(Ntlm_GetAuthenticateHeader(Version, "ws1", C.Domain, User.Buffer, Password.Buffer,
                                               Base64(ChallengeBytes).c_str(), &Header, &Target))
            << C.Name;
        Messages[C.Name] = Unbase64(Str(Header));
        AString_Free(&User);
        AString_Free(&Password);
        AString_Free(&Header);
        AString_Free(&Target);
        // Challenge and finished message both go to the peer. It takes timestamp and client
        // challenge from our NT response, which makes the comparison possible although the client
        // challenge is new each time.
        Input += std::string("v2 ") + C.Name + " " + HexOf(C.Password) + " " + ToHex(ChallengeBytes) + " " +
                 ToHex(Messages[C.Name]) + "\n";
    }

    std::map<std::string, std::string> Peer;
    if (!RunPeer(Input, &Peer)) {
        // An empty reason means that RunPeer has already recorded a failure, so the test just
        // ends.
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
        return;
    }
    for (const V1Case& C : V1Cases) {
        UCHAR Lm[24], Nt[24];
        ASSERT_EQ(ComputeChallengeResponses(C.Ansi, Challenge.data(), Lm, Nt), S_OK);
        EXPECT_EQ(ToHex(Nt, 24), Peer[std::string(C.Name) + " nt"]) << C.Name;
        if (C.CompareLm) {
            EXPECT_EQ(ToHex(Lm, 24), Peer[std::string(C.Name) + " lm"]) << C.Name;
        }
    }
    for (const V2Case& C : V2Cases) {
        // The whole responses are compared, proof and blob for NTLMv2, MAC and client challenge
        // for LMv2.
        const Bytes& M = Messages[C.Name];
        EXPECT_EQ(ToHex(FieldOf(M, 20)), Peer[std::string(C.Name) + " ntresp"]) << C.Name;
        EXPECT_EQ(ToHex(FieldOf(M, 12)), Peer[std::string(C.Name) + " lmv2"]) << C.Name;
    }
}

// ---- PARSECHAL ----

// A request for the NTLM scheme carrying Message; Extra bytes after it.
Bytes ChallengeRequest(const Bytes& Message, uint32_t Type = 0x10, const char16_t* User = u"alice",
                       const char* Url = "https://lv.example:8443/lv/")
{
    // Layout of the request: scheme type at 0, URL at 4, user in UTF-16 at 372, message length at
    // 452 and the message from 456 on. The zero fill terminates both texts.
    Bytes R(456, 0);
    PutLe32(R, 0, Type);
    memcpy(R.data() + 4, Url, strlen(Url));
    for (size_t I = 0; User[I] != 0; I++)
        PutLe16(R, 372 + 2 * I, User[I]);
    PutLe32(R, 452, (uint32_t)Message.size());
    R.insert(R.end(), Message.begin(), Message.end());
    // A request has to be at least 460 bytes long. Messages of fewer than 4 bytes are padded up to
    // that, but the length field keeps their real size.
    if (R.size() < 460)
        R.resize(460, 0);
    return R;
}

struct ParsedRecord {
    HRESULT Result;
    PlvAuthRecord Record;
};

// Length is separate from the vector so that a test can state fewer bytes than the buffer holds.
ParsedRecord ParseRecord(const Bytes& Request, ULONG Length)
{
    ParsedRecord P;
    // The record starts out full of 0xCC, so any field that the parser forgets to clear or set
    // stands out in the checks.
    memset(&P.Record, 0xCC, sizeof P.Record);
    P.Result = Ntlm_ParseChallengeRecord((const PlvChallengeRequest*)Request.data(), Length, &P.Record);
    return P;
}

TEST_F(NtlmTest, ParseChallengeRecordForms)
{
    Bytes Info = AvPairs("DOMAIN", "SERVER");
    Bytes Long = ChallengeMessage(SERVER_CHALLENGE_FLAGS, ServerChallenge, Utf16("DOMAIN"), Info);
    ParsedRecord P = ParseRecord(ChallengeRequest(Long), (ULONG)ChallengeRequest(Long).size());
    ASSERT_EQ(P.Result, S_OK);
    EXPECT_EQ(P.Record.TargetType, 2u);
    EXPECT_EQ(P.Record.NegotiateFlags, SERVER_CHALLENGE_FLAGS);
    EXPECT_EQ(ToHex(P.Record.ServerChallenge, 8), "0123456789abcdef");
    EXPECT_EQ(std::string(P.Record.Entry.Realm), "DOMAIN");
    EXPECT_EQ(P.Record.Entry.Type, 0x1000000u);
    EXPECT_EQ(P.Record.TargetInfoLength, Info.size());
    EXPECT_EQ(ToHex(P.Record.TargetInfo, Info.size()), ToHex(Info));
    EXPECT_EQ(P.Record.TargetInfo[Info.size()], 0) << "the record was zeroed";
    EXPECT_EQ(ToHex(P.Record.NtlmVersion, 8), "0000000000000000");

    // Realm holds 40 bytes with its terminator. A name of 39 bytes fits; one of 40 bytes in the
    // message is dropped altogether. The euro name is 28 bytes in the message but 14 * 3 = 42 in
    // UTF-8, so it is cut to 13 characters, exactly 39 bytes. The mark 0x1000000 is expected only
    // in the rows where the long form yields a realm.
    struct Case {
        const char* Name;
        Bytes Message;
        HRESULT Result;
        const char* Realm;
        ULONG Type;
        size_t InfoLength;
    } Cases[] = {
        {"short form keeps no mark", Bytes(), S_OK, "SRV", 0, 0},
        {"target name of 40 bytes", ChallengeMessage(0x201, ServerChallenge, Utf16(std::string(20, 'x')), Info), S_OK,
         "", 0, Info.size()},
        {"OEM target name of 39 bytes",
         ChallengeMessage(0x200, ServerChallenge, Bytes(39, 'o'), Info), S_OK, "ooooooooooooooooooooooooooooooooooooooo",
         0x1000000, Info.size()},
        {"UTF-8 name cut on a whole character",
         ChallengeMessage(0x201, ServerChallenge, FromHex("ac20ac20ac20ac20ac20ac20ac20ac20ac20ac20ac20ac20ac20ac20"), {}),
         S_OK, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
               "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         0x1000000, 0},
        {"stated target info beyond 512", Bytes(), S_OK, "DOMAIN", 0x1000000, 600},
    };
    // The short form: 32-byte header and the name right behind it.
    Bytes Short(35, 0);
    // The flags lack the Unicode bit, so the three bytes "SRV" are read as a narrow name. The
    // message ends at 35 and has no target info fields at all.
    memcpy(Short.data(), "NTLMSSP", 8);
    PutLe32(Short, 8, 2);
    PutLe16(Short, 12, 3);
    PutLe32(Short, 16, 32);
    PutLe32(Short, 20, 0x20200);
    memcpy(Short.data() + 32, "SRV", 3);
    // Rows 0 and 4 get their messages here by index, so a row added or moved in the table means
    // changing these numbers as well.
    Cases[0].Message = Short;
    Bytes BigInfo(600, 0x5A);
    Cases[4].Message = ChallengeMessage(SERVER_CHALLENGE_FLAGS, ServerChallenge, Utf16("DOMAIN"), BigInfo);
    for (const Case& C : Cases) {
        Bytes R = ChallengeRequest(C.Message);
        ParsedRecord Q = ParseRecord(R, (ULONG)R.size());
        ASSERT_EQ(Q.Result, C.Result) << C.Name;
        // The read is limited to the 40 bytes of the field, in case a terminator were not written.
        EXPECT_EQ(std::string(Q.Record.Entry.Realm, strnlen(Q.Record.Entry.Realm, 40)), C.Realm) << C.Name;
        EXPECT_EQ(Q.Record.Entry.Type, C.Type) << C.Name;
        EXPECT_EQ(Q.Record.TargetInfoLength, C.InfoLength) << C.Name;
    }
    Bytes R = ChallengeRequest(Cases[4].Message);
    ParsedRecord Q = ParseRecord(R, (ULONG)R.size());
    // Only 512 bytes of target info are kept, yet TargetInfoLength gives the stated 600. A reader
    // of the record must limit the length itself. The check of Zero shows that the surplus was not
    // written there.
    EXPECT_EQ(ToHex(Q.Record.TargetInfo, 512), ToHex(Bytes(512, 0x5A)));
    EXPECT_EQ(Q.Record.Zero[0], 0);
    EXPECT_EQ(Q.Record.Zero[1], 0);
}

TEST_F(NtlmTest, ParseChallengeRecordRefusals)
{
    Bytes Good = ChallengeMessage(SERVER_CHALLENGE_FLAGS, ServerChallenge, Utf16("DOMAIN"), AvPairs("D", "S"));
    Bytes Request = ChallengeRequest(Good);

    // The length field claims more than the request holds: nothing is read past it.
    Bytes Lying = Request;
    PutLe32(Lying, 452, (uint32_t)Good.size() + 1);
    EXPECT_EQ(ParseRecord(Lying, (ULONG)Lying.size()).Result, E_INVALIDARG);
    // In 32 bits 456 + 0xFFFFFFFF wraps to 455, which is less than the size of the request, so a
    // plain sum would accept this length.
    PutLe32(Lying, 452, 0xFFFFFFFF);
    EXPECT_EQ(ParseRecord(Lying, (ULONG)Lying.size()).Result, E_INVALIDARG);
    // One byte below the minimum of 460, although the buffer itself is larger.
    EXPECT_EQ(ParseRecord(Request, 459).Result, E_INVALIDARG);
    EXPECT_EQ(ParseRecord(ChallengeRequest(Good, 0x11), (ULONG)Request.size()).Result, E_INVALIDARG);
    // The null request is refused on its own account; the length of 500 would have been enough.
    EXPECT_EQ(Ntlm_ParseChallengeRecord(nullptr, 500, nullptr), E_INVALIDARG);

    // The request around these messages is in order, so the error is E_FAIL and not E_INVALIDARG.
    // An empty name with REQUEST_TARGET gives E_FAIL here too, whereas Ntlm_ParseChallenge answers
    // it with E_UNEXPECTED.
    struct Case {
        const char* Name;
        size_t Field;
        uint16_t Length;
        uint32_t Offset;
    } Cases[] = {
        {"target name past the message", 12, 8, 80},
        {"target info past the message", 40, 600, 68},
        {"target info offset huge", 40, 4, 0xFFFFFFF0},
        {"target name offset inside the header", 12, 2, 20},
        {"empty name asking for a target", 12, 0, 0},
    };
    for (const Case& C : Cases) {
        Bytes M = Good;
        PutLe16(M, C.Field, C.Length);
        PutLe32(M, C.Field + 4, C.Offset);
        Bytes R = ChallengeRequest(M);
        EXPECT_EQ(ParseRecord(R, (ULONG)R.size()).Result, E_FAIL) << C.Name;
    }
    // The length field states the shortened size truthfully, so the request passes and the refusal
    // comes from the message itself. Even 55 bytes are too few here.
    for (size_t Size = 0; Size < 56; Size++) {
        Bytes R = ChallengeRequest(Bytes(Good.begin(), Good.begin() + Size));
        R.resize(456 + std::max<size_t>(Size, 4));
        EXPECT_EQ(ParseRecord(R, (ULONG)R.size()).Result, E_FAIL) << Size;
    }
}

// Prepares a device state with one logged-on user, alice, who owns one stored credential entry for
// the server that ChallengeRequest names.
class ParseChalTest : public NtlmTest {
protected:
    void SetUp() override
    {
        NtlmTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvLogonUser L{};
        // The byte counts cover the characters without a terminator, 4 * 2 for "CORP"; the zeroed
        // structure supplies it.
        memcpy(L.Domain, u"CORP", 8);
        memcpy(L.UserName, u"alice", 10);
        memcpy(L.Password, u"Logon1", 12);
        L.LogonKind = 2;
        ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
        // The list held nothing before, so its first link is the node that was just added.
        PlvSysUser* Node = CONTAINING_RECORD(State.SysUsers.Flink, PlvSysUser, Links);
        Node->Credentials = PtrVector_New();
        PlvCredEntry Stored{};
        Stored.Type = 0x10;
        strcpy(Stored.Url, "https://lv.example:8443/");
        // Lower case on purpose of the comparison: the message says "DOMAIN" and the entry is
        // still expected to match. The stored URL is likewise only the beginning of the requested
        // one.
        strcpy(Stored.Realm, "domain");
        strcpy(Stored.Domain, "LVDOM");
        strcpy(Stored.User, "alice.lv");
        strcpy(Stored.Password, "Stored-9");
        PlvCredEntry* Copy;
        // Stored lives on the stack of SetUp, so the node needs a copy of its own that lasts as
        // long as the state.
        ASSERT_EQ(CredEntry_Clone(&Stored, &Copy), S_OK);
        ASSERT_EQ(PtrVector_Add(Node->Credentials, Copy, NULL), S_OK);
        // Her own logon makes the node the system announced hers.
        PlvCaller Alice = CallerFor(1000, "alice");
        L.LogonKind = 0;
        ASSERT_EQ(SysUser_AddLogonUser(&State, &L, &Alice), STATUS_SUCCESS);
    }
    // The caller identity is put back first, so nothing that runs later still acts as one of the
    // named users.
    void TearDown() override
    {
        NtTest_SetCallerSystem();
        SysUser_FreeAll(&State);
        NtlmTest::TearDown();
    }
    // Captures a caller under the given name and returns to the system identity at once. A null
    // Name therefore captures the system account, and Uid plays no part then.
    PlvCaller CallerFor(ULONG Uid, const char* Name)
    {
        PlvCaller C{};
        if (Name != nullptr)
            NtTest_SetCallerIdentity(Uid, Name, 0);
        EXPECT_EQ(PlvCaller_Capture(&C), STATUS_SUCCESS);
        NtTest_SetCallerSystem();
        return C;
    }
    PlvDeviceState State{};
};

TEST_F(ParseChalTest, AnswersTheUserWithItsStoredEntry)
{
    Bytes Message = ChallengeMessage(SERVER_CHALLENGE_FLAGS, ServerChallenge, Utf16("DOMAIN"), AvPairs("D", "S"));
    Bytes NoKnownForm(40, 0);
    PutLe32(NoKnownForm, 16, 10);  // a target name inside the header
    // Rows differ in who asks and for whom. For the unknown user carol the system account learns
    // STATUS_NOT_FOUND, while carol herself only gets STATUS_ACCESS_DENIED, the same answer as bob
    // asking for alice. Unknown message forms and wrong schemes have codes of their own.
    struct Case {
        const char* Name;
        Bytes Request;
        const char* CallerName;  // NULL: the system account
        NTSTATUS Status;
    } Cases[] = {
        {"the user himself", ChallengeRequest(Message), "alice", STATUS_SUCCESS},
        {"the system account", ChallengeRequest(Message), nullptr, STATUS_SUCCESS},
        {"another user", ChallengeRequest(Message), "bob", STATUS_ACCESS_DENIED},
        {"a user who never logged on", ChallengeRequest(Message, 0x10, u"carol"), "carol", STATUS_ACCESS_DENIED},
        {"an unknown user asked for by the system", ChallengeRequest(Message, 0x10, u"carol"), nullptr,
         STATUS_NOT_FOUND},
        {"a message of no known form", ChallengeRequest(NoKnownForm), "alice", STATUS_INFO_LENGTH_MISMATCH},
        {"another scheme", ChallengeRequest(Message, 0x1), "alice", STATUS_INVALID_PARAMETER},
    };
    for (const Case& C : Cases) {
        // Every named caller has the uid 1000, so alice, bob and carol can be told apart by name
        // only.
        PlvCaller Caller = CallerFor(C.CallerName != nullptr ? 1000 : 0, C.CallerName);
        // Input and output share one buffer, as the control device passes them.
        Bytes Buffer = C.Request;
        // The input length is taken before the buffer grows to the size of the record; otherwise
        // the added zeros would count as part of the request.
        size_t InLength = Buffer.size();
        Buffer.resize(std::max<size_t>(Buffer.size(), sizeof(PlvAuthRecord)), 0);
        // Preset to a value that is never right, so that the 0 expected after a failure must have
        // been written by the call.
        ULONG Information = 77;
        EXPECT_EQ(PlvIoctl_ParseChal(&State, &Caller, Buffer.data(), (ULONG)InLength, Buffer.data(),
                                     (ULONG)Buffer.size(), &Information),
                  C.Status)
            << C.Name;
        if (C.Status != STATUS_SUCCESS) {
            EXPECT_EQ(Information, 0u) << C.Name;
            // With a shared buffer a partly written record would destroy the request, so after a
            // failure its bytes have to be unchanged.
            EXPECT_EQ(ToHex(Bytes(Buffer.begin(), Buffer.begin() + InLength)), ToHex(C.Request))
                << C.Name << ": nothing written";
            continue;
        }
        ASSERT_EQ(Information, sizeof(PlvAuthRecord));
        const PlvAuthRecord* R = (const PlvAuthRecord*)Buffer.data();
        // The record is merged from three sources: the realm from the challenge, domain, user and
        // password from the stored entry, and the URL from the request, not the shorter stored
        // one. The type joins the scheme 0x10 with the mark 0x1000000.
        EXPECT_EQ(std::string(R->Entry.Realm), "DOMAIN") << C.Name;
        EXPECT_EQ(std::string(R->Entry.Domain), "LVDOM") << C.Name;
        EXPECT_EQ(std::string(R->Entry.User), "alice.lv") << C.Name;
        EXPECT_EQ(std::string(R->Entry.Password), "Stored-9") << C.Name;
        EXPECT_EQ(std::string(R->Entry.Url), "https://lv.example:8443/lv/") << C.Name;
        EXPECT_EQ(R->Entry.Type, 0x1000010u) << C.Name;
        EXPECT_EQ(R->TargetType, 2u) << C.Name;
    }
    PlvCaller System = CallerFor(0, nullptr);
    Bytes Request = ChallengeRequest(Message);
    // Caller and request are good, so the output buffer, one byte too short for the record, is the
    // only reason for the first refusal.
    Bytes Small(sizeof(PlvAuthRecord) - 1);
    ULONG Information;
    EXPECT_EQ(PlvIoctl_ParseChal(&State, &System, Request.data(), (ULONG)Request.size(), Small.data(),
                                 (ULONG)Small.size(), &Information),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PlvIoctl_ParseChal(&State, &System, Request.data(), 459, Small.data(), (ULONG)Small.size(), &Information),
              STATUS_INVALID_PARAMETER);
}

} // namespace
