// NTLM test messages made by hand, independent of the builders under test.
#pragma once

#include "astring.h"
#include "digest.h"
#include "pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Keeps only the low 16 bits of V, which lets PutLe32 pass its value unmasked. B must already hold
// At + 2 bytes, as nothing is grown or checked.
inline void PutLe16(Bytes& B, size_t At, uint32_t V)
{
    B[At] = (uint8_t)V;
    B[At + 1] = (uint8_t)(V >> 8);
}

inline void PutLe32(Bytes& B, size_t At, uint32_t V)
{
    PutLe16(B, At, V);
    PutLe16(B, At + 2, V >> 16);
}

inline uint32_t GetLe16(const Bytes& B, size_t At)
{
    return B[At] | (uint32_t)B[At + 1] << 8;
}

inline uint32_t GetLe32(const Bytes& B, size_t At)
{
    return GetLe16(B, At) | GetLe16(B, At + 2) << 16;
}

// Widens each char with a zero high byte, which is right for ASCII only.
inline Bytes Utf16(const std::string& Ascii)
{
    Bytes Out;
    for (char C : Ascii) {
        Out.push_back((uint8_t)C);
        Out.push_back(0);
    }
    return Out;
}

// Takes two digits per byte, so "4e54" gives 4E 54. An odd last digit is dropped, and a pair that
// does not start with a hex digit makes stoul throw.
inline Bytes FromHex(const std::string& Hex)
{
    Bytes Out;
    for (size_t I = 0; I + 1 < Hex.size(); I += 2)
        Out.push_back((uint8_t)std::stoul(Hex.substr(I, 2), nullptr, 16));
    return Out;
}

inline std::string ToHex(const uint8_t* Data, size_t Length)
{
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (size_t I = 0; I < Length; I++) {
        Out += Digits[Data[I] >> 4];
        Out += Digits[Data[I] & 15];
    }
    return Out;
}

inline std::string ToHex(const Bytes& B)
{
    return ToHex(B.data(), B.size());
}

// MsvAvNbDomainName, MsvAvNbComputerName, MsvAvEOL.
inline Bytes AvPairs(const std::string& Domain, const std::string& Computer)
{
    Bytes Out;
    // Each pair is a 16-bit id, a 16-bit byte length and the value, little-endian. Domain "HOME"
    // gives 02 00 08 00 and then eight bytes of UTF-16.
    auto Add = [&Out](uint16_t Id, const Bytes& Value) {
        Out.push_back((uint8_t)Id);
        Out.push_back((uint8_t)(Id >> 8));
        Out.push_back((uint8_t)Value.size());
        Out.push_back((uint8_t)(Value.size() >> 8));
        Out.insert(Out.end(), Value.begin(), Value.end());
    };
    Add(2, Utf16(Domain));
    Add(1, Utf16(Computer));
    // The empty pair with id 0 ends the list, so it must come last.
    Add(0, {});
    return Out;
}

// A CHALLENGE of the long form (56-byte header): target name, then target info.
inline Bytes ChallengeMessage(uint32_t Flags, const Bytes& Challenge, const Bytes& TargetName, const Bytes& TargetInfo)
{
    Bytes M(56, 0);
    const char Sig[] = "NTLMSSP";
    // Eight bytes take in the terminating NUL, which is part of the signature.
    std::copy(Sig, Sig + 8, M.begin());
    PutLe32(M, 8, 2);
    // Length, maximum length and offset describe the name, which starts right after the 56-byte
    // header.
    PutLe16(M, 12, (uint32_t)TargetName.size());
    PutLe16(M, 14, (uint32_t)TargetName.size());
    PutLe32(M, 16, 56);
    PutLe32(M, 20, Flags);
    // Challenge should be eight bytes; the field ends at offset 32.
    std::copy(Challenge.begin(), Challenge.end(), M.begin() + 24);
    PutLe16(M, 40, (uint32_t)TargetInfo.size());
    PutLe16(M, 42, (uint32_t)TargetInfo.size());
    // The info follows the name without padding: an 8-byte name puts it at 64. The two inserts
    // below must keep this order.
    PutLe32(M, 44, (uint32_t)(56 + TargetName.size()));
    // Version 6.1 with NTLM revision 15; the build number between them stays zero.
    M[48] = 6;
    M[49] = 1;
    M[55] = 15;
    M.insert(M.end(), TargetName.begin(), TargetName.end());
    M.insert(M.end(), TargetInfo.begin(), TargetInfo.end());
    return M;
}

inline std::string Base64(const Bytes& B)
{
    PCHAR Text;
    ULONG Length;
    EXPECT_EQ(Base64_Encode(B.data(), (ULONG)B.size(), &Text, &Length), 0);
    // Copied by Length, so the pool buffer can be freed before returning.
    std::string Out(Text, Length);
    Pool_Free(Text);
    return Out;
}

inline Bytes Unbase64(const std::string& Text)
{
    PUCHAR Data;
    ULONG Length;
    // Undecodable text gives an empty result, the same as text that decodes to nothing.
    if (Base64_Decode(Text.c_str(), (ULONG)Text.size(), &Data, &Length) != 0)
        return {};
    Bytes Out(Data, Data + Length);
    Pool_Free(Data);
    return Out;
}

// UNICODE, REQUEST_TARGET, NTLM, ALWAYS_SIGN, TARGET_TYPE_DOMAIN, ESS,
// TARGET_INFO, VERSION, 128, 56.
constexpr uint32_t SERVER_CHALLENGE_FLAGS = 0xA2898205;
