/*
 * Turns plain credential bytes into their scrambled form and back, hashes passwords, and gives the
 * base64 coder the shape the control calls need. The raw pair allocates a block and runs the
 * cipher into it; the buffer functions copy that block out. The base64 functions chain the raw
 * pair with the coder, and those with UTF-16 input narrow the text first. Intermediate blocks pass
 * from step to step and are freed on failure too. Where a function zeroes Out before it reads its
 * input, the two must not overlap.
 */
#include "scramble.h"

#include "digest.h"
#include "pool.h"
#include "textutil.h"

// Single DES is all the scrambling needs from the TLS library; its DES
// routines are deprecated there but remain the interface the texts depend on.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

namespace {

// The parity-adjusted key serves as DES key and initial vector; a key the
// schedule rejects (weak or semi-weak) leaves the schedule unset, so it fails.
BOOLEAN DesCfb64(const UCHAR Key[PLV_CRED_SCRAMBLE_KEY_BYTES], const UCHAR* In, PUCHAR Out, ULONG Length, int Encrypt)
{
    DES_cblock KeyBlock;
    memcpy(KeyBlock, Key, sizeof(KeyBlock));
    DES_set_odd_parity(&KeyBlock);
    DES_key_schedule Schedule;
    BOOLEAN Done = FALSE;
    // The parity was set just above, so a nonzero result here means a weak key and not a parity
    // error.
    if (DES_set_key_checked(&KeyBlock, &Schedule) == 0) {
        DES_cblock Iv;
        // The cipher rewrites its vector and Position as it goes, so both are set up afresh for
        // this one call.
        memcpy(Iv, KeyBlock, sizeof(Iv));
        int Position = 0;
        DES_cfb64_encrypt(In, Out, Length, &Schedule, &Iv, &Position, Encrypt);
        Done = TRUE;
    }
    RtlZeroMemory(&Schedule, sizeof(Schedule));
    RtlZeroMemory(KeyBlock, sizeof(KeyBlock));
    return Done;
}

// Copies a NUL-terminated UTF-16 text into a new narrow pool text.
NTSTATUS WideToAnsi(PCWSTR Text, PCHAR* Ansi, PULONG AnsiLength)
{
    *Ansi = NULL;
    *AnsiLength = 0;
    ULONG Chars = WStr_Length(Text);
    // Room for a UTF-8 ANSI code page, where one unit takes up to 3 bytes.
    if (Chars > (0xFFFFFFFFu - 1) / 3) {
        // 1431655764 characters still pass: Chars * 3 + 1 is then 4294967293. One character more
        // and the sum would no longer fit in a ULONG.
        return STATUS_INVALID_PARAMETER;
    }
    // The conversion writes no terminator, so the extra byte has to be zero already:
    // Cred_UnscrambleBase64ToAnsi later finds the end of this text with Str_Length.
    PCHAR Narrow = (PCHAR)Pool_Alloc((SIZE_T)Chars * 3 + 1, PLV_TAG_MISC);
    if (Narrow == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG Bytes = 0;
    NTSTATUS Status = RtlUnicodeToMultiByteN(Narrow, Chars * 3, &Bytes, Text, Chars * (ULONG)sizeof(WCHAR));
    if (!NT_SUCCESS(Status)) {
        Pool_Free(Narrow);
        return Status;
    }
    *Ansi = Narrow;
    *AnsiLength = Bytes;
    return STATUS_SUCCESS;
}

// Base64 text to its plain bytes (a pool block, NUL-terminated) and the
// length up to the first NUL.
NTSTATUS DecodeAndUnscramble(PCSTR Text, ULONG TextLength, PUCHAR* Plain, PULONG PlainLength)
{
    *Plain = NULL;
    *PlainLength = 0;
    PUCHAR Scrambled;
    ULONG ScrambledLength;
    if (Base64_Decode(Text, TextLength, &Scrambled, &ScrambledLength) != S_OK) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR Bytes = Cred_UnscrambleRaw(PlvCredScrambleKey, Scrambled, ScrambledLength);
    Pool_Free(Scrambled);
    if (Bytes == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG Length = 0;
    // Cred_ScrambleBase64 scrambles the terminator along with the text, so the scan normally stops
    // there: 7 scrambled bytes of "secret" give length 6. A text scrambled without a NUL ends at
    // ScrambledLength.
    while (Length < ScrambledLength && Bytes[Length] != 0) {
        Length++;
    }
    *Plain = Bytes;
    *PlainLength = Length;
    return STATUS_SUCCESS;
}

// Zeroes Out and copies Length bytes when they leave room for a terminator.
NTSTATUS CopyBelowSize(PCVOID Bytes, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength, NTSTATUS TooLong)
{
    RtlZeroMemory(Out, OutSize);
    // The terminator needs its own byte: 12 bytes are refused by an Out of 12 and accepted by one
    // of 13. On refusal Out is left zeroed and OutLength untouched.
    if (Length >= OutSize) {
        return TooLong;
    }
    memcpy(Out, Bytes, Length);
    *OutLength = Length;
    return STATUS_SUCCESS;
}

}  // namespace

PUCHAR Cred_ScrambleRaw(const UCHAR Key[PLV_CRED_SCRAMBLE_KEY_BYTES], PCVOID Data, ULONG Length)
{
    // Empty data still gets a one-byte block, so NULL means failure and not an empty result.
    PUCHAR Out = (PUCHAR)Pool_Alloc(Length != 0 ? Length : 1, PLV_TAG_MISC);
    if (Out != NULL && !DesCfb64(Key, (const UCHAR*)Data, Out, Length, DES_ENCRYPT)) {
        Pool_Free(Out);
        Out = NULL;
    }
    return Out;
}

PUCHAR Cred_UnscrambleRaw(const UCHAR Key[PLV_CRED_SCRAMBLE_KEY_BYTES], PCVOID Data, ULONG Length)
{
    if (Length > 0xFFFFFFFFu - 2) {
        return NULL;
    }
    // Two spare bytes terminate the result whether it holds narrow or UTF-16 text.
    PUCHAR Out = (PUCHAR)Pool_Alloc((SIZE_T)Length + 2, PLV_TAG_MISC);
    if (Out != NULL && !DesCfb64(Key, (const UCHAR*)Data, Out, Length, DES_DECRYPT)) {
        Pool_Free(Out);
        Out = NULL;
    }
    return Out;
}

NTSTATUS Cred_ScrambleToBuffer(PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength)
{
    if (OutSize < Length) {
        return STATUS_BUFFER_OVERFLOW;
    }
    PUCHAR Scrambled = Cred_ScrambleRaw(PlvCredScrambleKey, Data, Length);
    if (Scrambled == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memcpy(Out, Scrambled, Length);
    *OutLength = Length;
    Pool_Free(Scrambled);
    return STATUS_SUCCESS;
}

NTSTATUS Cred_UnscrambleToBuffer(PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize)
{
    // Out is cleared before Data is read, so Data must not lie inside Out.
    RtlZeroMemory(Out, OutSize);
    // The sum is widened so that a Length near the ULONG limit cannot wrap past the check. For 14
    // bytes OutSize must be at least 17.
    if ((ULONGLONG)Length + 2 >= OutSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    PUCHAR Plain = Cred_UnscrambleRaw(PlvCredScrambleKey, Data, Length);
    if (Plain == NULL) {
        return STATUS_BUFFER_OVERFLOW;
    }
    memcpy(Out, Plain, Length);
    // The plain bytes are wiped before the block goes back to the pool.
    RtlZeroMemory(Plain, Length);
    Pool_Free(Plain);
    return STATUS_SUCCESS;
}

// Nothing is converted or added to the bytes. An NT hash comes out only when Data is the UTF-16
// password without its terminator and UseMd4 is set.
NTSTATUS Cred_HashPassword(BOOLEAN UseMd4, PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength)
{
    if (OutSize < MD_DIGEST_BYTES) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (UseMd4) {
        Md4_Digest((PUCHAR)Out, Data, Length);
    } else {
        Md5_Digest((PUCHAR)Out, Data, Length);
    }
    *OutLength = MD_DIGEST_BYTES;
    return STATUS_SUCCESS;
}

NTSTATUS Cred_ScrambleBase64(PCSTR Text, PVOID Out, ULONG OutSize, PULONG OutLength)
{
    // The terminator is scrambled too, so that unscrambling can find the end. "abcde" becomes 6
    // bytes and 8 base64 characters, which need an OutSize of 9.
    ULONG Length = Str_Length(Text) + 1;
    PUCHAR Scrambled = Cred_ScrambleRaw(PlvCredScrambleKey, Text, Length);
    if (Scrambled == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PCHAR Encoded;
    ULONG EncodedLength;
    HRESULT Hr = Base64_Encode(Scrambled, Length, &Encoded, &EncodedLength);
    Pool_Free(Scrambled);
    if (Hr != S_OK) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS Status = CopyBelowSize(Encoded, EncodedLength, Out, OutSize, OutLength, STATUS_BUFFER_TOO_SMALL);
    Pool_Free(Encoded);
    return Status;
}

NTSTATUS Cred_UnscrambleBase64(PCSTR Text, PVOID Out, ULONG OutSize, PULONG OutLength)
{
    PUCHAR Plain;
    ULONG PlainLength;
    NTSTATUS Status = DecodeAndUnscramble(Text, Str_Length(Text), &Plain, &PlainLength);
    if (NT_SUCCESS(Status)) {
        Status = CopyBelowSize(Plain, PlainLength, Out, OutSize, OutLength, STATUS_BUFFER_TOO_SMALL);
        RtlZeroMemory(Plain, PlainLength);
        Pool_Free(Plain);
    }
    return Status;
}

NTSTATUS Cred_UnscrambleBase64Wide(PCWSTR Text, PWSTR Out, ULONG OutBytes)
{
    RtlZeroMemory(Out, OutBytes);
    // Must come before the conversion below, where OutBytes - sizeof(WCHAR) would wrap for a
    // smaller buffer.
    if (OutBytes < sizeof(WCHAR)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    PCHAR Ansi;
    ULONG AnsiLength;
    NTSTATUS Status = WideToAnsi(Text, &Ansi, &AnsiLength);
    if (!NT_SUCCESS(Status)) {
        return Status;
    }
    PUCHAR Plain;
    ULONG PlainLength;
    Status = DecodeAndUnscramble(Ansi, AnsiLength, &Plain, &PlainLength);
    Pool_Free(Ansi);
    if (NT_SUCCESS(Status)) {
        ULONG Written = 0;
        // The last two bytes are kept back and stay zero from the clearing above, which terminates
        // the text.
        Status = RtlUTF8ToUnicodeN(Out, OutBytes - sizeof(WCHAR), &Written, (PCCH)Plain, PlainLength);
        if (!NT_SUCCESS(Status)) {
            RtlZeroMemory(Out, OutBytes);
        }
        RtlZeroMemory(Plain, PlainLength);
        Pool_Free(Plain);
    }
    return Status;
}

NTSTATUS Cred_UnscrambleBase64ToAnsi(PCWSTR Text, PCHAR Out, ULONG OutSize)
{
    PCHAR Ansi;
    ULONG AnsiLength;
    NTSTATUS Status = WideToAnsi(Text, &Ansi, &AnsiLength);
    if (!NT_SUCCESS(Status)) {
        // The copy step that clears Out is not reached on this path, so it is done here.
        RtlZeroMemory(Out, OutSize);
        return Status;
    }
    ULONG PlainLength;
    Status = Cred_UnscrambleBase64(Ansi, Out, OutSize, &PlainLength);
    Pool_Free(Ansi);
    return Status;
}

HRESULT Base64_EncodeToAString(PCVOID Data, ULONG Length, AString* Text)
{
    // Done before encoding so that a failure leaves the caller an empty text.
    AString_Init(Text);
    PCHAR Encoded;
    ULONG EncodedLength;
    HRESULT Hr = Base64_Encode(Data, Length, &Encoded, &EncodedLength);
    if (Hr != S_OK) {
        return Hr;
    }
    if (!AString_Assign(Text, Encoded, (LONG)EncodedLength)) {
        Hr = PLV_E_NO_MEMORY;
    }
    Pool_Free(Encoded);
    return Hr;
}

NTSTATUS Base64_EncodeIoctl(PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength)
{
    PCHAR Encoded;
    ULONG EncodedLength;
    if (Base64_Encode(Data, Length, &Encoded, &EncodedLength) != S_OK) {
        return STATUS_UNSUCCESSFUL;
    }
    // Out is first touched here, after the encoder has finished with Data, so both may be one
    // buffer.
    NTSTATUS Status = CopyBelowSize(Encoded, EncodedLength, Out, OutSize, OutLength, STATUS_BUFFER_OVERFLOW);
    Pool_Free(Encoded);
    return Status;
}

NTSTATUS Base64_DecodeIoctl(PCSTR Text, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength)
{
    PUCHAR Bytes;
    ULONG BytesLength;
    if (Base64_Decode(Text, Length, &Bytes, &BytesLength) != S_OK) {
        return STATUS_UNSUCCESSFUL;
    }
    // Decoded bytes need a spare byte in Out as a text does: 16 bytes need an OutSize of 17.
    NTSTATUS Status = CopyBelowSize(Bytes, BytesLength, Out, OutSize, OutLength, STATUS_BUFFER_OVERFLOW);
    Pool_Free(Bytes);
    return Status;
}
