// RC2 session keys derived from a hash, and encryption and decryption with them.
#include "crypt/cryptint.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

namespace {
// Derives RC2 keys from a hash and runs data through RC2 in CBC mode, in place. CryptDeriveKey
// finishes the hash and keeps its first bytes as key material. CryptEncrypt and CryptDecrypt check
// their arguments in KeyForCall and pass whole blocks to RunChain, which starts a chain when none
// is running and ends it on the Final call. Encryption and decryption have separate chains, so one
// key can be in the middle of both; the key's Lock guards them. Padding is added and removed here,
// not by OpenSSL.
constexpr DWORD BlockSize = 8;
// The base provider's RC2 key: 40 bits of the hash behind which stands an
// 11-byte salt of zeros, with an effective key length of 40 bits.
constexpr size_t KeyBytes = 5;
constexpr size_t SaltedKeyBytes = 16;
constexpr size_t EffectiveKeyBits = 40;

// One direction's chain: made on the first call after a Final one.
struct Chain {
    EVP_CIPHER_CTX* Context = nullptr;
    bool Running = false;
    ~Chain() { EVP_CIPHER_CTX_free(Context); }
};

// Material starts as zeros and CryptDeriveKey overwrites the first KeyBytes of it, so the
// remaining 11 bytes are the zero salt.
struct CryptKey : Win32Object {
    std::mutex Lock;
    BYTE Material[SaltedKeyBytes] = {};
    Chain Encrypting;
    Chain Decrypting;
};

// Begins a chain from a zero IV, reusing the cipher context of an earlier one.
bool StartChain(Chain& Chain, const BYTE* Material, int Encrypt)
{
    static const BYTE ZeroIv[BlockSize] = {};
    if (Chain.Context == nullptr)
        Chain.Context = EVP_CIPHER_CTX_new();
    EVP_CIPHER* Rc2 = Crypt_Library() != nullptr ? EVP_CIPHER_fetch(Crypt_Library(), "RC2-CBC", NULL) : nullptr;
    size_t KeyLength = SaltedKeyBytes, Bits = EffectiveKeyBits;
    OSSL_PARAM Params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &KeyLength),
                           OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &Bits),
                           OSSL_PARAM_construct_end()};
    // The key schedule reads the effective length, so it is set before the key.
    Chain.Running = Rc2 != nullptr && Chain.Context != nullptr &&
                    EVP_CipherInit_ex2(Chain.Context, Rc2, NULL, NULL, Encrypt, NULL) == 1 &&
                    EVP_CIPHER_CTX_set_params(Chain.Context, Params) == 1 &&
                    EVP_CipherInit_ex2(Chain.Context, NULL, Material, ZeroIv, Encrypt, NULL) == 1 &&
                    EVP_CIPHER_CTX_set_padding(Chain.Context, 0) == 1;
    EVP_CIPHER_free(Rc2);
    return Chain.Running;
}

// Runs whole blocks through the chain in place; a Final call ends it.
DWORD RunChain(Chain& Chain, const BYTE* Material, int Encrypt, BOOL Final, BYTE* Data, DWORD Length)
{
    // A running chain carries on from the last block of the call before, so a message may be split
    // over several calls.
    if (!Chain.Running && !StartChain(Chain, Material, Encrypt))
        return NTE_PROVIDER_DLL_FAIL;
    int Out = 0;
    bool Done = Length == 0 || (EVP_CipherUpdate(Chain.Context, Data, &Out, Data, (int)Length) == 1 &&
                                (DWORD)Out == Length);
    // A failure ends the chain too, so the next call starts afresh from the zero IV.
    if (Final || !Done)
        Chain.Running = false;
    return Done ? ERROR_SUCCESS : NTE_FAIL;
}

// The key and its checks that both directions share.
std::shared_ptr<CryptKey> KeyForCall(HCRYPTKEY hKey, HCRYPTHASH hHash, DWORD dwFlags, DWORD* pdwDataLen)
{
    auto Key = Crypt_Object<CryptKey>(hKey, NTE_BAD_KEY);
    DWORD Error = Key == nullptr        ? NTE_BAD_KEY
                  : hHash != 0          ? NTE_BAD_HASH
                  : dwFlags != 0        ? NTE_BAD_FLAGS
                  : pdwDataLen == NULL  ? ERROR_INVALID_PARAMETER
                                        : ERROR_SUCCESS;
    if (Error != ERROR_SUCCESS) {
        SetLastError(Error);
        return nullptr;
    }
    return Key;
}
}

BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey)
{
    if (Crypt_Object<CryptProvider>(hProv, NTE_BAD_UID) == nullptr)
        return FALSE;
    auto Hash = Crypt_Object<CryptHash>(hBaseData, NTE_BAD_HASH);
    if (Hash == nullptr)
        return FALSE;
    if (phKey == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (Algid != CALG_RC2)
        return Win32_Fail(NTE_BAD_ALGID);
    // The upper half of dwFlags asks for a key length in bits: 0 takes the default and 0x00280000
    // asks for 40, which is the same key. Other lengths and flags in the lower half are refused.
    DWORD Bits = dwFlags >> 16;
    if ((dwFlags & 0xFFFF) != 0 || (Bits != 0 && Bits != KeyBytes * 8))
        return Win32_Fail(NTE_BAD_FLAGS);
    auto Key = std::make_unique<CryptKey>();
    {
        std::lock_guard<std::mutex> Guard(Hash->Lock);
        // Finishing closes the hash to more data, but its value can still be read and further keys
        // derived from it; those get the same material.
        if (!Hash->Finish())
            return Win32_Fail(NTE_FAIL);
        memcpy(Key->Material, Hash->Value, KeyBytes);
    }
    HCRYPTKEY Handle = Crypt_Insert(std::move(Key));
    if (Handle == 0)
        return FALSE;
    *phKey = Handle;
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) { return Crypt_Close<CryptKey>(hKey, NTE_BAD_KEY); }

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen)
{
    auto Key = KeyForCall(hKey, hHash, dwFlags, pdwDataLen);
    if (Key == nullptr)
        return FALSE;
    DWORD Length = *pdwDataLen;
    if (!Final && Length % BlockSize != 0)
        return Win32_Fail(NTE_BAD_DATA);
    // The last call always adds 1 to 8 bytes: 13 bytes grow to 16 with a pad of 3, and 16 grow to
    // 24 with a pad of 8. Other calls must bring whole blocks and keep their length.
    uint64_t Needed = Final ? ((uint64_t)Length / BlockSize + 1) * BlockSize : Length;
    // The sum is made in 64 bits because it can pass a DWORD: a final 0xFFFFFFF8 bytes would need
    // 0x100000000.
    if (Needed > 0xFFFFFFFF)
        return Win32_Fail(NTE_BAD_DATA);
    if (pbData == NULL) {
        *pdwDataLen = (DWORD)Needed;
        return TRUE;
    }
    if (Needed > dwBufLen) {
        *pdwDataLen = (DWORD)Needed;
        return Win32_Fail(ERROR_MORE_DATA);
    }
    BYTE Pad = (BYTE)(Needed - Length);
    // The pad byte is both the count and the value written; for a call that is not final it is 0
    // and nothing is written.
    memset(pbData + Length, Pad, Pad);
    std::lock_guard<std::mutex> Guard(Key->Lock);
    DWORD Error = RunChain(Key->Encrypting, Key->Material, 1, Final, pbData, (DWORD)Needed);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    *pdwDataLen = (DWORD)Needed;
    return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen)
{
    auto Key = KeyForCall(hKey, hHash, dwFlags, pdwDataLen);
    if (Key == nullptr)
        return FALSE;
    DWORD Length = *pdwDataLen;
    // A final call needs at least one block, as the padding is read from its last byte.
    if (Length % BlockSize != 0 || (Final && Length == 0) || (pbData == NULL && Length != 0))
        return Win32_Fail(NTE_BAD_DATA);
    std::lock_guard<std::mutex> Guard(Key->Lock);
    DWORD Error = RunChain(Key->Decrypting, Key->Material, 0, Final, pbData, Length);
    if (Error != ERROR_SUCCESS)
        return Win32_Fail(Error);
    if (Final) {
        BYTE Pad = pbData[Length - 1];
        bool Padded = Pad >= 1 && Pad <= BlockSize;
        // Checks that the last Pad bytes all hold the value Pad. A block ending in 03 03 03 loses
        // three bytes, so 16 become 13. Pad is at most 8 and Length at least 8, so the loop stays
        // within the buffer.
        for (DWORD I = 1; Padded && I <= Pad; I++)
            Padded = pbData[Length - I] == Pad;
        if (!Padded)
            return Win32_Fail(NTE_BAD_DATA);
        Length -= Pad;
    }
    *pdwDataLen = Length;
    return TRUE;
}
