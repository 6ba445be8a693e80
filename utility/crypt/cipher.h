// The crypt object's ciphers, testable without COM. Every block handed out
// is a zero-filled GlobalAlloc block the caller owns.
//
// New cipher bytes are AES-256-GCM and begin with a marker:
// - with a key, "PLVK", a 16-byte salt, a 12-byte nonce, the cipher text
//   and a 16-byte tag; the AES key is PBKDF2-HMAC-SHA256 of the key bytes
//   over the salt (CipherPbkdf2Rounds rounds), the marker authenticated too;
// - without a key, the user's sealed form of CryptProtectData ("PLVP"),
//   under the random per-user key that stands in for the built-in pass
//   phrase, so only the user who encrypted can decrypt.
// A marked text that does not open is refused (NTE_BAD_DATA), never read
// as old text, which would give a wrong key's garbage as text now and then.
// Bytes with neither marker are the old form, which is only read: RC2 of the base provider keyed by the MD5
// of the key bytes (of the default pass phrase when there is no key), with
// a provider acquired for the user name's key container.
#pragma once

#include "com/com.h"

#include <string>

constexpr DWORD CipherPbkdf2Rounds = 10000;

// The default pass phrase of old texts encrypted without a key: the value
// DefaultPassPhrase of HKLM\Software\Pelam\LumavaultDrive\CipherKit, by
// default the text below; its ANSI bytes without terminator.
constexpr const WCHAR* CipherDefaultPassPhrase = u"{5A1D7F20-3B4C-4e0d-86A5-0F9B2C4D6E83}";
std::string Cipher_DefaultPassPhrase();

// A Windows or CryptoAPI error as the crypt object answers it: a code that
// is zero or negative as a number stays as it is, else (error & 0xFFFF) |
// 0x80070000.
HRESULT Cipher_Result(DWORD error);

// Key NULL: the user's sealed form.
HRESULT Cipher_Encrypt(const BYTE* key, DWORD keyLength, const BYTE* plain, DWORD length, BYTE** out,
                       DWORD* outLength);
// Key NULL: sealed and old texts with the default pass phrase. The
// plaintext's block has extraZeros zero bytes behind it (2 for a string).
HRESULT Cipher_Decrypt(const WCHAR* userName, const BYTE* key, DWORD keyLength, const BYTE* cipher, DWORD length,
                       DWORD extraZeros, BYTE** out, DWORD* outLength);
// 16 random bytes from a provider of the user name's container.
HRESULT Cipher_RandomKey(const WCHAR* userName, BYTE* key);
