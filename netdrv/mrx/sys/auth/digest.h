// Base64 (standard alphabet, "=" padding), MD4, MD5 and HMAC-MD5 as the
// authentication and credential code needs them. Results are HRESULT-style
// codes (buffers.h); output buffers are pool blocks (tag PvMs) that the
// caller frees with Pool_Free.
#pragma once

#include "buffers.h"

// Out gets exactly 4 * ceil(Length / 3) characters, not NUL-terminated.
// E_POINTER for missing data or a length of 0 (Out NULL, OutLength 0);
// E_INVALIDARG when the text would not fit 32 bits; PLV_E_NO_MEMORY.
HRESULT Base64_Encode(PCVOID Data, ULONG Length, PCHAR* Out, PULONG OutLength);
// Out gets a zero-filled block of Length / 4 * 3 bytes; OutLength leaves out
// the padding. E_POINTER for a missing text or a length of 0, E_INVALIDARG
// for a length that is not a multiple of 4, E_FAIL for a character outside
// the alphabet or misplaced padding, PLV_E_NO_MEMORY. Nothing is handed out
// on failure.
HRESULT Base64_Decode(PCSTR Text, ULONG Length, PUCHAR* Out, PULONG OutLength);
// 0-63 for the alphabet, 64 for "=", -1 for anything else.
LONG Base64_DecodeChar(CHAR Character);

constexpr ULONG MD_DIGEST_BYTES = 16;
constexpr ULONG MD_BLOCK_BYTES = 64;

struct Md4Context {
    ULONG State[4];
    ULONG Count[2];     // bits, low word first
    UCHAR Buffer[MD_BLOCK_BYTES];
};
void Md4_Init(Md4Context* Context);
void Md4_Update(Md4Context* Context, PCVOID Data, ULONG Length);
void Md4_Final(UCHAR Digest[MD_DIGEST_BYTES], Md4Context* Context);
void Md4_Transform(ULONG State[4], const UCHAR Block[MD_BLOCK_BYTES]);
void Md4_Digest(UCHAR Digest[MD_DIGEST_BYTES], PCVOID Data, ULONG Length);

struct Md5Context {
    ULONG State[4];
    ULONG Count[2];
    UCHAR Buffer[MD_BLOCK_BYTES];
};
void Md5_Init(Md5Context* Context);
void Md5_Update(Md5Context* Context, PCVOID Data, ULONG Length);
void Md5_Final(UCHAR Digest[MD_DIGEST_BYTES], Md5Context* Context);
void Md5_Transform(ULONG State[4], const UCHAR Block[MD_BLOCK_BYTES]);
// Words to little-endian bytes; Length is in bytes and a multiple of 4.
void Md5_Encode(PUCHAR Output, const ULONG* Input, ULONG Length);
void Md5_Digest(UCHAR Digest[MD_DIGEST_BYTES], PCVOID Data, ULONG Length);

struct HmacMd5Context {
    Md5Context Inner;
    UCHAR OuterPad[MD_BLOCK_BYTES];
};
// Keys longer than one block are replaced by their MD5, as RFC 2104 requires.
void HmacMd5_Init(HmacMd5Context* Context, PCVOID Key, ULONG KeyLength);
void HmacMd5_Update(HmacMd5Context* Context, PCVOID Data, ULONG Length);
void HmacMd5_Final(UCHAR Digest[MD_DIGEST_BYTES], HmacMd5Context* Context);
// A length of 0 hashes no data.
void HmacMd5_Digest(const UCHAR Key[MD_DIGEST_BYTES], PCVOID Data, ULONG Length, UCHAR Digest[MD_DIGEST_BYTES]);
