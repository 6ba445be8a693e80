// Scrambled passwords: single DES in 64-bit cipher feedback under the
// driver's scrambling key (PlvCredScrambleKey), usually carried as base64.
// The parity-adjusted key is also the initial vector and the feedback
// position starts at 0 for every call, so each text is scrambled on its own
// and keeps its length. Intermediate pool blocks are always freed.
#pragma once

#include "astring.h"
#include "buffers.h"
#include "settings.h"

// A pool block (tag PvMs) of Length scrambled bytes; NULL when memory is
// short or the key is rejected by the DES key schedule.
PUCHAR Cred_ScrambleRaw(const UCHAR Key[PLV_CRED_SCRAMBLE_KEY_BYTES], PCVOID Data, ULONG Length);
// A zero-filled pool block of Length + 2 bytes holding the plain bytes, so
// NUL-terminated; NULL as above.
PUCHAR Cred_UnscrambleRaw(const UCHAR Key[PLV_CRED_SCRAMBLE_KEY_BYTES], PCVOID Data, ULONG Length);

// 0 and OutLength = Length; STATUS_BUFFER_OVERFLOW when OutSize < Length;
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS Cred_ScrambleToBuffer(PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength);
// Out is zeroed first and gets the plain bytes with at least two zero bytes
// behind them: STATUS_BUFFER_TOO_SMALL when Length + 2 >= OutSize;
// STATUS_BUFFER_OVERFLOW when memory is short.
NTSTATUS Cred_UnscrambleToBuffer(PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize);
// The 16-byte MD4 (UseMd4) or MD5 digest of the bytes as given;
// STATUS_BUFFER_OVERFLOW when OutSize < 16.
NTSTATUS Cred_HashPassword(BOOLEAN UseMd4, PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength);

// U8ENCRYPT: scrambles Text with its NUL and writes the base64 text into the
// zeroed Out when it is shorter than OutSize; else STATUS_BUFFER_TOO_SMALL.
NTSTATUS Cred_ScrambleBase64(PCSTR Text, PVOID Out, ULONG OutSize, PULONG OutLength);
// U8DECRYPT: the plain text up to its first NUL, into the zeroed Out when it
// is shorter than OutSize; else STATUS_BUFFER_TOO_SMALL. A text that does not
// decode gives STATUS_INSUFFICIENT_RESOURCES, as a lack of memory does.
NTSTATUS Cred_UnscrambleBase64(PCSTR Text, PVOID Out, ULONG OutSize, PULONG OutLength);
// A UTF-16 base64 text (NUL-terminated) to its plain text, read as UTF-8 and
// written as UTF-16 into at most OutBytes - 2 bytes of the zeroed Out.
NTSTATUS Cred_UnscrambleBase64Wide(PCWSTR Text, PWSTR Out, ULONG OutBytes);
// A UTF-16 base64 text (NUL-terminated) to its plain narrow text, as U8DECRYPT.
NTSTATUS Cred_UnscrambleBase64ToAnsi(PCWSTR Text, PCHAR Out, ULONG OutSize);

// Text (taken as empty) gets the base64 form of the data: 0, the encoder's
// error, or PLV_E_NO_MEMORY.
HRESULT Base64_EncodeToAString(PCVOID Data, ULONG Length, AString* Text);
// B64ENCODE: STATUS_UNSUCCESSFUL when encoding fails; the text goes into the
// zeroed Out when shorter than OutSize, else STATUS_BUFFER_OVERFLOW.
NTSTATUS Base64_EncodeIoctl(PCVOID Data, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength);
// B64DECODE: as B64ENCODE, the other way.
NTSTATUS Base64_DecodeIoctl(PCSTR Text, ULONG Length, PVOID Out, ULONG OutSize, PULONG OutLength);
