// MD5 and SHA-256 hashes of the provider.
#include "crypt/cryptint.h"

#include <openssl/evp.h>

// Computes MD5 and SHA-256 over data handed in piece by piece. CryptCreateHash starts an OpenSSL
// digest and puts it behind a handle, CryptHashData feeds it, and CryptGetHashParam reads its
// properties or its value. Reading the value finishes the hash, after which more data is refused;
// the hash's Lock keeps feeding and finishing apart.
CryptHash::~CryptHash() { EVP_MD_CTX_free(Context); }

// OpenSSL allows a digest to be finalized once, so Finished makes later calls return with Value as
// it stands. The callers hold Lock. A length other than Size counts as a failure.
bool CryptHash::Finish()
{
    unsigned int Length = 0;
    if (!Finished && (EVP_DigestFinal_ex(Context, Value, &Length) != 1 || Length != Size))
        return false;
    Finished = true;
    return true;
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash)
{
    if (Crypt_Object<CryptProvider>(hProv, NTE_BAD_UID) == nullptr)
        return FALSE;
    if (phHash == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    if (Algid != CALG_MD5 && Algid != CALG_SHA_256)
        return Win32_Fail(NTE_BAD_ALGID);
    if (hKey != 0)
        return Win32_Fail(NTE_BAD_KEY);
    if (dwFlags != 0)
        return Win32_Fail(NTE_BAD_FLAGS);
    if (Crypt_Library() == nullptr)
        return Win32_Fail(NTE_PROVIDER_DLL_FAIL);
    // Owned here until Crypt_Insert takes it, so an early return also frees the digest context
    // through the destructor.
    auto Hash = std::make_unique<CryptHash>();
    Hash->Algorithm = Algid;
    Hash->Size = Algid == CALG_MD5 ? 16 : 32;
    EVP_MD* Md = EVP_MD_fetch(Crypt_Library(), Algid == CALG_MD5 ? "MD5" : "SHA256", NULL);
    Hash->Context = EVP_MD_CTX_new();
    bool Started = Md != nullptr && Hash->Context != nullptr && EVP_DigestInit_ex2(Hash->Context, Md, NULL) == 1;
    // The digest context keeps a reference of its own to the algorithm, so the fetched one can go
    // at once, also after a failure.
    EVP_MD_free(Md);
    if (!Started)
        return Win32_Fail(NTE_PROVIDER_DLL_FAIL);
    HCRYPTHASH Handle = Crypt_Insert(std::move(Hash));
    if (Handle == 0)
        return FALSE;
    *phHash = Handle;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags)
{
    auto Hash = Crypt_Object<CryptHash>(hHash, NTE_BAD_HASH);
    if (Hash == nullptr)
        return FALSE;
    if (dwFlags != 0)
        return Win32_Fail(NTE_BAD_FLAGS);
    if (pbData == NULL && dwDataLen != 0)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(Hash->Lock);
    // A finished digest cannot take more data, whether CryptGetHashParam or CryptDeriveKey
    // finished it.
    if (Hash->Finished)
        return Win32_Fail(NTE_BAD_HASH_STATE);
    if (dwDataLen != 0 && EVP_DigestUpdate(Hash->Context, pbData, dwDataLen) != 1)
        return Win32_Fail(NTE_FAIL);
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    auto Hash = Crypt_Object<CryptHash>(hHash, NTE_BAD_HASH);
    if (Hash == nullptr)
        return FALSE;
    if (dwFlags != 0)
        return Win32_Fail(NTE_BAD_FLAGS);
    if (pdwDataLen == NULL)
        return Win32_Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> Guard(Hash->Lock);
    DWORD Word = 0;
    // Points at Word, which the first two cases fill in below; the hash value is copied from the
    // object instead.
    const BYTE* Source = (const BYTE*)&Word;
    DWORD Size = sizeof Word;
    switch (dwParam) {
    case HP_ALGID:
        Word = Hash->Algorithm;
        break;
    case HP_HASHSIZE:
        Word = Hash->Size;
        break;
    case HP_HASHVAL:
        Source = Hash->Value;
        Size = Hash->Size;
        break;
    default:
        return Win32_Fail(NTE_BAD_TYPE);
    }
    if (pbData == NULL) {
        *pdwDataLen = Size;
        return TRUE;
    }
    if (*pdwDataLen < Size) {
        *pdwDataLen = Size;
        return Win32_Fail(ERROR_MORE_DATA);
    }
    // Finishing waits until the buffer is known to be large enough. Asking for the size with NULL,
    // or with too small a buffer, thus leaves the hash open for more data.
    if (dwParam == HP_HASHVAL && !Hash->Finish())
        return Win32_Fail(NTE_FAIL);
    memcpy(pbData, Source, Size);
    *pdwDataLen = Size;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) { return Crypt_Close<CryptHash>(hHash, NTE_BAD_HASH); }
