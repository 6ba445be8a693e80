/*
 * Converts between bytes and Base64 text, three bytes to four characters by way of a 24-bit group.
 * Both directions use the one Alphabet, and both clear their results before the first check, so a
 * failure leaves NULL and 0.
 */
#include "support/base64.h"

namespace {
const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// The index of "=" in Alphabet. ValueOf therefore accepts padding as 64, one above the largest
// 6-bit value, and the decoder knows it by that number.
constexpr int Padding = 64;

int ValueOf(char C)
{
    for (int i = 0; i <= Padding; i++)
        if (Alphabet[i] == C)
            return i;
    return -1;
}
}

HRESULT Base64_EncodeGlobal(const BYTE* bytes, DWORD length, char** block, DWORD* blockLength)
{
    *block = NULL;
    *blockLength = 0;
    if (bytes == NULL || length == 0)
        return E_POINTER;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    SIZE_T Chars = ((SIZE_T)length + 2) / 3 * 4;
    if (Chars > 0xFFFFFFFFu)
        return E_OUTOFMEMORY;
    char* Out = (char*)GlobalAlloc(GPTR, Chars);
    if (Out == NULL)
        return E_OUTOFMEMORY;
    SIZE_T o = 0;
    for (DWORD i = 0; i < length; i += 3) {
        DWORD Left = length - i;
        DWORD Group = (DWORD)bytes[i] << 16 | (Left > 1 ? (DWORD)bytes[i + 1] << 8 : 0) | (Left > 2 ? bytes[i + 2] : 0);
        Out[o++] = Alphabet[(Group >> 18) & 63];
        Out[o++] = Alphabet[(Group >> 12) & 63];
        Out[o++] = Left > 1 ? Alphabet[(Group >> 6) & 63] : '=';
        Out[o++] = Left > 2 ? Alphabet[Group & 63] : '=';
    }
    *block = Out;
    *blockLength = (DWORD)Chars;
    return S_OK;
}

HRESULT Base64_DecodeGlobal(const char* characters, DWORD length, BYTE** block, DWORD* blockLength)
{
    *block = NULL;
    *blockLength = 0;
    if (characters == NULL || length == 0)
        return E_POINTER;
    if (length % 4 != 0)
        return E_INVALIDARG;
    BYTE* Out = (BYTE*)GlobalAlloc(GPTR, length / 4 * 3);
    if (Out == NULL)
        return E_OUTOFMEMORY;
    DWORD o = 0;
    for (DWORD i = 0; i < length; i += 4) {
        int V[4];
        for (int k = 0; k < 4; k++) {
            V[k] = ValueOf(characters[i + k]);
            if (V[k] < 0) {
                GlobalFree(Out);
                return E_FAIL;
            }
        }
        DWORD Group = (DWORD)V[0] << 18 | (DWORD)V[1] << 12 | (DWORD)V[2] << 6 | (DWORD)V[3];
        BYTE Bytes[3] = {(BYTE)(Group >> 16), (BYTE)(Group >> 8), (BYTE)Group};
        // For "QQ==" the values are 16, 16, 64, 64 and Count is 1, giving the byte 0x41. The bits
        // a closing 64 puts into Group fall in the bytes left out.
        int Count = V[2] == Padding ? 1 : V[3] == Padding ? 2 : 3;
        for (int k = 0; k < Count; k++)
            Out[o++] = Bytes[k];
        if (Count < 3)
            break;
    }
    *block = Out;
    *blockLength = o;
    return S_OK;
}
