// The crypt object's ciphers (see cipher.h).
#include "utility/crypt/cipher.h"

#include "crypt/wincrypt.h"
#include "support/regkey.h"

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace {
// Turns plain bytes into marked cipher blocks and back. Encrypting makes the keyed form when it
// gets a key pointer and the sealed form otherwise; decrypting looks at the marker and length,
// tries sealed, then keyed, and treats the rest as the old form. Every path builds its result in a
// block from NewBlock and sets the out parameters only on success, so a failed call leaves the
// caller nothing to free. The calls share no state.
constexpr BYTE KeyedMarker[4] = {'P', 'L', 'V', 'K'};
constexpr BYTE SealedMarker[4] = {'P', 'L', 'V', 'P'};
constexpr DWORD SaltBytes = 16;
constexpr DWORD NonceBytes = 12;
constexpr DWORD TagBytes = 16;
// 4 + 16 + 12 + 16 = 48 bytes, so 5 plain bytes become 53, and an empty plaintext still takes 48.
constexpr DWORD KeyedOverhead = sizeof KeyedMarker + SaltBytes + NonceBytes + TagBytes;
// Leaves room below 0x7FFFFFFF, so adding KeyedOverhead cannot wrap and the casts to int for
// OpenSSL stay positive.
constexpr DWORD MaxLength = 0x7FFF0000;

// The length test comes first so that memcmp stays inside a short text. A text with the marker but
// under Minimum counts as unmarked: 47 bytes beginning "PLVK" go to DecryptOld.
bool HasMarker(const BYTE* Data, DWORD Length, const BYTE* Marker, DWORD Minimum)
{
    return Length >= Minimum && memcmp(Data, Marker, 4) == 0;
}

BYTE* NewBlock(DWORD Length)
{
    // An empty result still gets one byte, so it has a block of its own.
    return (BYTE*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, Length != 0 ? Length : 1);
}

// A provider of the user name's container, made when the user has none.
HRESULT AcquireProvider(const WCHAR* UserName, HCRYPTPROV* Provider)
{
    // The second call runs after any failure of the first, so the error returned below is the
    // second call's.
    if (CryptAcquireContextW(Provider, UserName, MS_DEF_PROV_W, PROV_RSA_FULL, 0) ||
        CryptAcquireContextW(Provider, UserName, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        return S_OK;
    return Cipher_Result(GetLastError());
}

// The old form, decrypted in place in a block of its own.
HRESULT DecryptOld(const WCHAR* UserName, const BYTE* Key, DWORD KeyLength, const BYTE* Cipher, DWORD Length,
                   DWORD ExtraZeros, BYTE** Out, DWORD* OutLength)
{
    HCRYPTPROV Provider = 0;
    HRESULT Hr = AcquireProvider(UserName, &Provider);
    if (FAILED(Hr))
        return Hr;
    HCRYPTHASH Hash = 0;
    HCRYPTKEY Rc2 = 0;
    BYTE* Block = NULL;
    // Goes into CryptDecrypt as the cipher length and comes back as the plaintext length, with the
    // padding taken off.
    DWORD Plain = Length;
    if (!CryptCreateHash(Provider, CALG_MD5, 0, 0, &Hash) || !CryptHashData(Hash, Key, KeyLength, 0) ||
        !CryptDeriveKey(Provider, CALG_RC2, Hash, 0, &Rc2))
        Hr = Cipher_Result(GetLastError());
    else if ((Block = NewBlock(Length + ExtraZeros)) == NULL)
        Hr = E_OUTOFMEMORY;
    else if (memcpy(Block, Cipher, Length), !CryptDecrypt(Rc2, 0, TRUE, 0, Block, &Plain))
        Hr = Cipher_Result(GetLastError());
    // A step above may have stopped early, so each handle is tested. Both belong to the provider
    // and must go before it is released.
    if (Hash != 0)
        CryptDestroyHash(Hash);
    if (Rc2 != 0)
        CryptDestroyKey(Rc2);
    CryptReleaseContext(Provider, 0);
    if (FAILED(Hr)) {
        if (Block != NULL)
            GlobalFree(Block);
        return Hr;
    }
    // Clears what decryption left behind the plaintext: 16 cipher bytes that give 11 plain ones
    // leave 5 to clear, before the ExtraZeros.
    memset(Block + Plain, 0, Length - Plain);
    *Out = Block;
    *OutLength = Plain;
    return S_OK;
}

// The same key bytes and salt give the same 32-byte AES key, which is why the salt travels with
// the text.
bool AesKeyOf(const BYTE* Key, DWORD KeyLength, const BYTE* Salt, BYTE* AesKey)
{
    return PKCS5_PBKDF2_HMAC((const char*)Key, (int)KeyLength, Salt, SaltBytes, (int)CipherPbkdf2Rounds,
                             EVP_sha256(), 32, AesKey) == 1;
}

// AES-256-GCM of the keyed form; Head is the marker, salt and nonce.
bool Gcm(bool Encrypt, const BYTE* AesKey, const BYTE* Head, const BYTE* In, DWORD Length, BYTE* Out, BYTE* Tag)
{
    EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
    int Moved = 0, Last = 0;
    const BYTE* Nonce = Head + sizeof KeyedMarker + SaltBytes;
    // The order matters: the marker goes in as authenticated data before the text, decrypting
    // needs the tag set before the final call, which checks it, and encrypting can fetch the tag
    // only after that call. Until this is true, decrypted bytes in Out are unverified.
    bool Done = Context != nullptr && EVP_CipherInit_ex(Context, EVP_aes_256_gcm(), NULL, AesKey, Nonce, Encrypt) == 1 &&
                EVP_CipherUpdate(Context, NULL, &Moved, Head, sizeof KeyedMarker) == 1 &&
                (Length == 0 || EVP_CipherUpdate(Context, Out, &Moved, In, (int)Length) == 1) &&
                (Encrypt || EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_SET_TAG, TagBytes, Tag) == 1) &&
                EVP_CipherFinal_ex(Context, Out + Length, &Last) == 1 &&
                (!Encrypt || EVP_CIPHER_CTX_ctrl(Context, EVP_CTRL_AEAD_GET_TAG, TagBytes, Tag) == 1);
    EVP_CIPHER_CTX_free(Context);
    return Done;
}

HRESULT DecryptKeyed(const BYTE* Key, DWORD KeyLength, const BYTE* Cipher, DWORD Length, DWORD ExtraZeros,
                     BYTE** Out, DWORD* OutLength)
{
    // Cannot wrap, because HasMarker has already required at least KeyedOverhead bytes.
    DWORD Plain = Length - KeyedOverhead;
    BYTE AesKey[32];
    BYTE Tag[TagBytes];
    memcpy(Tag, Cipher + Length - TagBytes, TagBytes);
    BYTE* Block = NewBlock(Plain + ExtraZeros);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    // The cipher text starts at 48 - 16 = 32; in a 53-byte text it fills bytes 32 to 36 and the
    // tag 37 to 52.
    bool Opened = AesKeyOf(Key, KeyLength, Cipher + sizeof KeyedMarker, AesKey) &&
                  Gcm(false, AesKey, Cipher, Cipher + KeyedOverhead - TagBytes, Plain, Block, Tag);
    OPENSSL_cleanse(AesKey, sizeof AesKey);
    // A wrong key and an altered text both end here with the same error.
    if (!Opened) {
        GlobalFree(Block);
        return (HRESULT)NTE_BAD_DATA;
    }
    *Out = Block;
    *OutLength = Plain;
    return S_OK;
}

HRESULT DecryptSealed(const BYTE* Cipher, DWORD Length, DWORD ExtraZeros, BYTE** Out, DWORD* OutLength)
{
    DATA_BLOB In = {Length, (BYTE*)Cipher}, Opened = {};
    if (!CryptUnprotectData(&In, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &Opened))
        return Cipher_Result(GetLastError());
    // The opened data is copied because the caller needs a GlobalAlloc block with room for the
    // extra zeros.
    BYTE* Block = NewBlock(Opened.cbData + ExtraZeros);
    if (Block != NULL)
        memcpy(Block, Opened.pbData, Opened.cbData);
    // Wiped and freed before the NULL test, so the plaintext does not linger when the allocation
    // fails.
    OPENSSL_cleanse(Opened.pbData, Opened.cbData);
    LocalFree(Opened.pbData);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    *Out = Block;
    *OutLength = Opened.cbData;
    return S_OK;
}
}

std::string Cipher_DefaultPassPhrase()
{
    WCHAR Phrase[128] = {};
    RegistryKey(HKEY_LOCAL_MACHINE, u"Software\\Pelam\\LumavaultDrive\\CipherKit")
        .QueryStringDefault(Phrase, 128, u"DefaultPassPhrase", CipherDefaultPassPhrase);
    char Ansi[256] = {};
    // With -1 the count includes the terminator, so a three-letter phrase returns 4 and gives 3
    // bytes; a failed conversion returns 0 and gives an empty string.
    int Length = WideCharToMultiByte(CP_ACP, 0, Phrase, -1, Ansi, sizeof Ansi, NULL, NULL);
    return std::string(Ansi, Length > 0 ? Length - 1 : 0);
}

HRESULT Cipher_Result(DWORD error)
{
    // For example, 5 becomes 0x80070005, while 0x80090005 is already negative and is kept.
    return (LONG)error <= 0 ? (HRESULT)error : HRESULT_FROM_WIN32(error);
}

HRESULT Cipher_Encrypt(const BYTE* key, DWORD keyLength, const BYTE* plain, DWORD length, BYTE** out,
                       DWORD* outLength)
{
    if (length > MaxLength)
        return E_INVALIDARG;
    // Only a NULL pointer selects sealing; a key of length zero still makes the keyed form.
    if (key == NULL) {
        DATA_BLOB In = {length, (BYTE*)plain}, Sealed = {};
        if (!CryptProtectData(&In, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &Sealed))
            return Cipher_Result(GetLastError());
        BYTE* Block = NewBlock(Sealed.cbData);
        if (Block != NULL)
            memcpy(Block, Sealed.pbData, Sealed.cbData);
        LocalFree(Sealed.pbData);
        if (Block == NULL)
            return E_OUTOFMEMORY;
        *out = Block;
        *outLength = Sealed.cbData;
        return S_OK;
    }
    DWORD Size = length + KeyedOverhead;
    BYTE* Block = NewBlock(Size);
    if (Block == NULL)
        return E_OUTOFMEMORY;
    memcpy(Block, KeyedMarker, sizeof KeyedMarker);
    BYTE AesKey[32];
    // One call fills the salt and the nonce, which lie side by side, so equal plaintexts under one
    // key still encrypt differently.
    bool Sealed = RAND_bytes(Block + sizeof KeyedMarker, SaltBytes + NonceBytes) == 1 &&
                  AesKeyOf(key, keyLength, Block + sizeof KeyedMarker, AesKey) &&
                  Gcm(true, AesKey, Block, plain, length, Block + KeyedOverhead - TagBytes, Block + Size - TagBytes);
    OPENSSL_cleanse(AesKey, sizeof AesKey);
    if (!Sealed) {
        GlobalFree(Block);
        return (HRESULT)NTE_FAIL;
    }
    *out = Block;
    *outLength = Size;
    return S_OK;
}

HRESULT Cipher_Decrypt(const WCHAR* userName, const BYTE* key, DWORD keyLength, const BYTE* cipher, DWORD length,
                       DWORD extraZeros, BYTE** out, DWORD* outLength)
{
    if (length > MaxLength)
        return E_INVALIDARG;
    std::string Default;
    // Default is declared outside this block because key points into it until the function
    // returns.
    if (key == NULL) {
        Default = Cipher_DefaultPassPhrase();
        key = (const BYTE*)Default.data();
        keyLength = (DWORD)Default.size();
    }
    // The marker decides, not the key: a sealed text is opened for the current user even when a
    // key was passed.
    if (HasMarker(cipher, length, SealedMarker, CryptProtectOverhead))
        return DecryptSealed(cipher, length, extraZeros, out, outLength);
    if (HasMarker(cipher, length, KeyedMarker, KeyedOverhead))
        return DecryptKeyed(key, keyLength, cipher, length, extraZeros, out, outLength);
    // Only this form uses userName, for its key container.
    return DecryptOld(userName, key, keyLength, cipher, length, extraZeros, out, outLength);
}

HRESULT Cipher_RandomKey(const WCHAR* userName, BYTE* key)
{
    HCRYPTPROV Provider = 0;
    HRESULT Hr = AcquireProvider(userName, &Provider);
    if (FAILED(Hr))
        return Hr;
    // key must have room for 16 bytes.
    if (!CryptGenRandom(Provider, 16, key))
        Hr = Cipher_Result(GetLastError());
    CryptReleaseContext(Provider, 0);
    return Hr;
}
