/*
 * Encodes and decodes base64 text and computes MD4, MD5 and HMAC-MD5 digests. The two hashes share
 * one engine: MdInit, MdUpdate and MdFinal keep the chaining state, the bit count and the partial
 * block, and take Md4_Transform or Md5_Transform as the routine that processes a full 64-byte
 * block. A context goes through Init, then Update as often as needed, then Final, which writes the
 * digest and clears the context. HMAC-MD5 is stacked on the MD5 functions as an inner and an outer
 * hash over the padded key.
 */
#include "digest.h"

#include "pool.h"

namespace {

const CHAR Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr LONG BASE64_PAD = 64;

// Bits must be 1 to 31: a count of 0 would shift right by 32, which C++ leaves undefined. The
// shift tables below hold 3 to 23.
inline ULONG RotateLeft(ULONG Value, int Bits)
{
    return (Value << Bits) | (Value >> (32 - Bits));
}

// Builds little-endian words byte by byte, so Input needs no alignment: 01 02 03 04 becomes
// 0x04030201. Length counts bytes and has to be a multiple of 4.
void DecodeWords(ULONG* Output, const UCHAR* Input, ULONG Length)
{
    for (ULONG i = 0, j = 0; j < Length; i++, j += 4) {
        Output[i] = (ULONG)Input[j] | (ULONG)Input[j + 1] << 8 | (ULONG)Input[j + 2] << 16 | (ULONG)Input[j + 3] << 24;
    }
}

// MD4 and MD5 share their buffering and padding; only the compression differs.
typedef void (*TransformRoutine)(ULONG State[4], const UCHAR Block[MD_BLOCK_BYTES]);

void MdInit(ULONG State[4], ULONG Count[2])
{
    State[0] = 0x67452301;
    State[1] = 0xefcdab89;
    State[2] = 0x98badcfe;
    State[3] = 0x10325476;
    Count[0] = Count[1] = 0;
}

// Tops up the partial block in Buffer first, then hashes full blocks straight from the input and
// keeps the rest for the next call. With 60 bytes buffered, 100 new ones give 4 to complete the
// block, 64 hashed in place and 32 left in Buffer. A Length of 0 reads nothing from Data, so Data
// may then be NULL.
void MdUpdate(ULONG State[4], ULONG Count[2], UCHAR Buffer[MD_BLOCK_BYTES], PCVOID Data, ULONG Length,
              TransformRoutine Transform)
{
    const UCHAR* Input = (const UCHAR*)Data;
    ULONG Index = (Count[0] >> 3) & 0x3F;
    // The shift drops the top three bits of Length; Length >> 29 adds them to the high word below,
    // and a sum smaller than Bits reveals a carry out of the low word.
    ULONG Bits = Length << 3;
    Count[0] += Bits;
    if (Count[0] < Bits) {
        Count[1]++;
    }
    Count[1] += Length >> 29;
    ULONG PartLength = MD_BLOCK_BYTES - Index;
    ULONG i = 0;
    if (Length >= PartLength) {
        memcpy(&Buffer[Index], Input, PartLength);
        Transform(State, Buffer);
        for (i = PartLength; i + MD_BLOCK_BYTES - 1 < Length; i += MD_BLOCK_BYTES) {
            Transform(State, &Input[i]);
        }
        Index = 0;
    }
    if (Length > i) {
        memcpy(&Buffer[Index], &Input[i], Length - i);
    }
}

// Pads to 56 bytes modulo 64 so that the 8-byte length ends a block exactly. A 3-byte message gets
// 53 padding bytes and fills one block; one with 60 bytes in its last block gets 60 and spills
// into a second.
void MdFinal(UCHAR Digest[MD_DIGEST_BYTES], ULONG State[4], ULONG Count[2], UCHAR Buffer[MD_BLOCK_BYTES],
             TransformRoutine Transform)
{
    static const UCHAR Padding[MD_BLOCK_BYTES] = {0x80};
    UCHAR Bits[8];
    // The count is saved before the padding goes in, because MdUpdate adds the padding to Count as
    // well.
    Md5_Encode(Bits, Count, 8);
    ULONG Index = (Count[0] >> 3) & 0x3F;
    ULONG PadLength = Index < 56 ? 56 - Index : 120 - Index;
    MdUpdate(State, Count, Buffer, Padding, PadLength, Transform);
    MdUpdate(State, Count, Buffer, Bits, 8, Transform);
    Md5_Encode(Digest, State, MD_DIGEST_BYTES);
}

inline ULONG Md4F(ULONG x, ULONG y, ULONG z) { return (x & y) | (~x & z); }
inline ULONG Md4G(ULONG x, ULONG y, ULONG z) { return (x & y) | (x & z) | (y & z); }
inline ULONG Md4H(ULONG x, ULONG y, ULONG z) { return x ^ y ^ z; }

inline ULONG Md5F(ULONG x, ULONG y, ULONG z) { return (x & y) | (~x & z); }
inline ULONG Md5G(ULONG x, ULONG y, ULONG z) { return (x & z) | (y & ~z); }
inline ULONG Md5H(ULONG x, ULONG y, ULONG z) { return x ^ y ^ z; }
inline ULONG Md5I(ULONG x, ULONG y, ULONG z) { return y ^ (x | ~z); }

}  // namespace

LONG Base64_DecodeChar(CHAR Character)
{
    if (Character >= 'A' && Character <= 'Z') {
        return Character - 'A';
    }
    if (Character >= 'a' && Character <= 'z') {
        return Character - 'a' + 26;
    }
    if (Character >= '0' && Character <= '9') {
        return Character - '0' + 52;
    }
    if (Character == '+') {
        return 62;
    }
    if (Character == '/') {
        return 63;
    }
    if (Character == '=') {
        return BASE64_PAD;
    }
    return -1;
}

HRESULT Base64_Encode(PCVOID Data, ULONG Length, PCHAR* Out, PULONG OutLength)
{
    *Out = NULL;
    *OutLength = 0;
    if (Data == NULL || Length == 0) {
        return E_POINTER;
    }
    // Rounds up without computing Length + 2, which could wrap. The check on Groups then keeps
    // Groups * 4 within the 32-bit OutLength.
    ULONG Groups = Length / 3 + (Length % 3 != 0);
    if (Groups > 0xFFFFFFFFu / 4) {
        return E_INVALIDARG;
    }
    PCHAR Text = (PCHAR)Pool_Alloc((SIZE_T)Groups * 4, PLV_TAG_MISC);
    if (Text == NULL) {
        return PLV_E_NO_MEMORY;
    }
    const UCHAR* Bytes = (const UCHAR*)Data;
    PCHAR Next = Text;
    ULONG i = 0;
    for (; i + 3 <= Length; i += 3) {
        ULONG Triple = (ULONG)Bytes[i] << 16 | (ULONG)Bytes[i + 1] << 8 | Bytes[i + 2];
        *Next++ = Base64Alphabet[(Triple >> 18) & 0x3F];
        *Next++ = Base64Alphabet[(Triple >> 12) & 0x3F];
        *Next++ = Base64Alphabet[(Triple >> 6) & 0x3F];
        *Next++ = Base64Alphabet[Triple & 0x3F];
    }
    // One or two bytes remain. A single 0x4D gives Triple 0x4D0000 and the text TQ==; two bytes
    // give three characters and one "=".
    if (i < Length) {
        ULONG Left = Length - i;
        ULONG Triple = (ULONG)Bytes[i] << 16 | (Left == 2 ? (ULONG)Bytes[i + 1] << 8 : 0);
        *Next++ = Base64Alphabet[(Triple >> 18) & 0x3F];
        *Next++ = Base64Alphabet[(Triple >> 12) & 0x3F];
        *Next++ = Left == 2 ? Base64Alphabet[(Triple >> 6) & 0x3F] : '=';
        *Next++ = '=';
    }
    *Out = Text;
    *OutLength = Groups * 4;
    return S_OK;
}

HRESULT Base64_Decode(PCSTR Text, ULONG Length, PUCHAR* Out, PULONG OutLength)
{
    *Out = NULL;
    *OutLength = 0;
    if (Text == NULL || Length == 0) {
        return E_POINTER;
    }
    if (Length % 4 != 0) {
        return E_INVALIDARG;
    }
    PUCHAR Bytes = (PUCHAR)Pool_Alloc(Length / 4 * 3, PLV_TAG_MISC);
    if (Bytes == NULL) {
        return PLV_E_NO_MEMORY;
    }
    ULONG Produced = 0;
    for (ULONG i = 0; i < Length; i += 4) {
        LONG a = Base64_DecodeChar(Text[i]);
        LONG b = Base64_DecodeChar(Text[i + 1]);
        // Padding can only stand in the last two places of a group.
        if (a < 0 || a == BASE64_PAD || b < 0 || b == BASE64_PAD) {
            Pool_Free(Bytes);
            return E_FAIL;
        }
        LONG c = Base64_DecodeChar(Text[i + 2]);
        if (c < 0) {
            Pool_Free(Bytes);
            return E_FAIL;
        }
        // The 6-bit values are repacked into bytes: for TQ== a is 19 and b is 16, so 19 << 2 | 16
        // >> 4 gives 0x4D, and the "=" in c ends the loop.
        Bytes[Produced++] = (UCHAR)(a << 2 | b >> 4);
        if (c == BASE64_PAD) {
            break;
        }
        LONG d = Base64_DecodeChar(Text[i + 3]);
        if (d < 0) {
            Pool_Free(Bytes);
            return E_FAIL;
        }
        Bytes[Produced++] = (UCHAR)((b & 0xF) << 4 | c >> 2);
        if (d == BASE64_PAD) {
            break;
        }
        Bytes[Produced++] = (UCHAR)((c & 0x3) << 6 | d);
    }
    *Out = Bytes;
    *OutLength = Produced;
    return S_OK;
}

// Serves both hashes, and the bit count in MdFinal as well: the low word comes first, so {24, 0}
// becomes 18 00 00 00 00 00 00 00.
void Md5_Encode(PUCHAR Output, const ULONG* Input, ULONG Length)
{
    for (ULONG i = 0, j = 0; j < Length; i++, j += 4) {
        Output[j] = (UCHAR)Input[i];
        Output[j + 1] = (UCHAR)(Input[i] >> 8);
        Output[j + 2] = (UCHAR)(Input[i] >> 16);
        Output[j + 3] = (UCHAR)(Input[i] >> 24);
    }
}

// Runs three rounds of 16 steps. Each step computes one new word and moves the four names on by
// one place; 16 is a multiple of four, so after a round each name is back in its own position and
// the sums into State line up.
void Md4_Transform(ULONG State[4], const UCHAR Block[MD_BLOCK_BYTES])
{
    ULONG x[16];
    DecodeWords(x, Block, MD_BLOCK_BYTES);
    ULONG a = State[0], b = State[1], c = State[2], d = State[3];
    static const int Shifts1[4] = {3, 7, 11, 19};
    static const int Shifts2[4] = {3, 5, 9, 13};
    static const int Shifts3[4] = {3, 9, 11, 15};
    static const int Order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; i++) {
        ULONG t = RotateLeft(a + Md4F(b, c, d) + x[i], Shifts1[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; i++) {
        int k = (i % 4) * 4 + i / 4;
        ULONG t = RotateLeft(a + Md4G(b, c, d) + x[k] + 0x5a827999, Shifts2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; i++) {
        ULONG t = RotateLeft(a + Md4H(b, c, d) + x[Order3[i]] + 0x6ed9eba1, Shifts3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
    // The words are a copy of the message, which can be a password (NtHashWide hashes one), so
    // they are not left on the stack.
    RtlZeroMemory(x, sizeof(x));
}

void Md5_Transform(ULONG State[4], const UCHAR Block[MD_BLOCK_BYTES])
{
    static const ULONG T[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
    };
    static const int Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    ULONG x[16];
    DecodeWords(x, Block, MD_BLOCK_BYTES);
    ULONG a = State[0], b = State[1], c = State[2], d = State[3];
    // The round picks the mixing function, the word order and the shifts: at i = 17, round 1 uses
    // word (5 * 17 + 1) % 16 = 6 and a shift of 9.
    for (int i = 0; i < 64; i++) {
        int Round = i / 16;
        ULONG f;
        int k;
        switch (Round) {
        case 0: f = Md5F(b, c, d); k = i; break;
        case 1: f = Md5G(b, c, d); k = (5 * i + 1) % 16; break;
        case 2: f = Md5H(b, c, d); k = (3 * i + 5) % 16; break;
        default: f = Md5I(b, c, d); k = (7 * i) % 16; break;
        }
        ULONG t = b + RotateLeft(a + f + x[k] + T[i], Shifts[Round][i % 4]);
        a = d; d = c; c = b; b = t;
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
    RtlZeroMemory(x, sizeof(x));
}

void Md4_Init(Md4Context* Context)
{
    MdInit(Context->State, Context->Count);
}

void Md4_Update(Md4Context* Context, PCVOID Data, ULONG Length)
{
    MdUpdate(Context->State, Context->Count, Context->Buffer, Data, Length, Md4_Transform);
}

// Context ends up all zero, which is not a starting state, so Md4_Init has to run before it is
// used again.
void Md4_Final(UCHAR Digest[MD_DIGEST_BYTES], Md4Context* Context)
{
    MdFinal(Digest, Context->State, Context->Count, Context->Buffer, Md4_Transform);
    RtlZeroMemory(Context, sizeof(*Context));
}

void Md4_Digest(UCHAR Digest[MD_DIGEST_BYTES], PCVOID Data, ULONG Length)
{
    Md4Context Context;
    Md4_Init(&Context);
    Md4_Update(&Context, Data, Length);
    Md4_Final(Digest, &Context);
}

void Md5_Init(Md5Context* Context)
{
    MdInit(Context->State, Context->Count);
}

void Md5_Update(Md5Context* Context, PCVOID Data, ULONG Length)
{
    MdUpdate(Context->State, Context->Count, Context->Buffer, Data, Length, Md5_Transform);
}

void Md5_Final(UCHAR Digest[MD_DIGEST_BYTES], Md5Context* Context)
{
    MdFinal(Digest, Context->State, Context->Count, Context->Buffer, Md5_Transform);
    RtlZeroMemory(Context, sizeof(*Context));
}

void Md5_Digest(UCHAR Digest[MD_DIGEST_BYTES], PCVOID Data, ULONG Length)
{
    Md5Context Context;
    Md5_Init(&Context);
    Md5_Update(&Context, Data, Length);
    Md5_Final(Digest, &Context);
}

// Leaves Context with the inner hash already fed the key XOR 0x36, and OuterPad holding the key
// XOR 0x5C for HmacMd5_Final. The caller's key is not needed after this call.
void HmacMd5_Init(HmacMd5Context* Context, PCVOID Key, ULONG KeyLength)
{
    UCHAR KeyDigest[MD_DIGEST_BYTES];
    // A key of exactly 64 bytes is used as it is; the cleared pads fill a shorter one up with zero
    // bytes.
    if (KeyLength > MD_BLOCK_BYTES) {
        Md5_Digest(KeyDigest, Key, KeyLength);
        Key = KeyDigest;
        KeyLength = MD_DIGEST_BYTES;
    }
    UCHAR InnerPad[MD_BLOCK_BYTES] = {};
    memset(Context->OuterPad, 0, sizeof(Context->OuterPad));
    if (KeyLength != 0) {
        memcpy(InnerPad, Key, KeyLength);
        memcpy(Context->OuterPad, Key, KeyLength);
    }
    for (ULONG i = 0; i < MD_BLOCK_BYTES; i++) {
        InnerPad[i] ^= 0x36;
        Context->OuterPad[i] ^= 0x5C;
    }
    Md5_Init(&Context->Inner);
    Md5_Update(&Context->Inner, InnerPad, MD_BLOCK_BYTES);
    RtlZeroMemory(InnerPad, sizeof(InnerPad));
    RtlZeroMemory(KeyDigest, sizeof(KeyDigest));
}

void HmacMd5_Update(HmacMd5Context* Context, PCVOID Data, ULONG Length)
{
    Md5_Update(&Context->Inner, Data, Length);
}

// Computes MD5(OuterPad, MD5(InnerPad, data)). The inner hash has to be finished first, since its
// digest is input to the outer one. Context is cleared and needs a new HmacMd5_Init before further
// use.
void HmacMd5_Final(UCHAR Digest[MD_DIGEST_BYTES], HmacMd5Context* Context)
{
    UCHAR InnerDigest[MD_DIGEST_BYTES];
    Md5_Final(InnerDigest, &Context->Inner);
    Md5Context Outer;
    Md5_Init(&Outer);
    Md5_Update(&Outer, Context->OuterPad, MD_BLOCK_BYTES);
    Md5_Update(&Outer, InnerDigest, MD_DIGEST_BYTES);
    Md5_Final(Digest, &Outer);
    RtlZeroMemory(InnerDigest, sizeof(InnerDigest));
    RtlZeroMemory(Context, sizeof(*Context));
}

void HmacMd5_Digest(const UCHAR Key[MD_DIGEST_BYTES], PCVOID Data, ULONG Length, UCHAR Digest[MD_DIGEST_BYTES])
{
    HmacMd5Context Context;
    HmacMd5_Init(&Context, Key, MD_DIGEST_BYTES);
    if (Length != 0) {
        HmacMd5_Update(&Context, Data, Length);
    }
    HmacMd5_Final(Digest, &Context);
}
