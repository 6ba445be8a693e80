// CryptoAPI stand-in: the base cryptographic provider's contexts, MD5
// hashes, RC2 session keys derived from them, and random bytes, over
// OpenSSL's EVP (RC2 through its legacy provider, loaded into a library
// context of our own so the process's default context stays as it is).
//
// Key containers are per user: each is a file of mode 0600 in
// <PLV_ROOT>/crypt/<uid>/ (0700), so a container exists for its user alone.
// The provider makes no key pairs; a container is only its name.
//
// Data protection: CryptProtectData seals data for the calling user with
// AES-256-GCM under the user's random master key, 32 bytes in the file
// protect.key (0600) of that folder, made on first use. Only that user (or
// root acting as that user) unseals it.
//
// Errors come through GetLastError as the provider's NTE_ codes (or a Win32
// error for bad arguments and full buffers).
#pragma once

#include "win32/win32.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1
#define MS_DEF_PROV_W u"Microsoft Base Cryptographic Provider v1.0"

// CryptAcquireContextW flags.
#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_SILENT 0x00000040

#define CALG_MD5 0x00008003
#define CALG_SHA_256 0x0000800c
#define CALG_RC2 0x00006602

// CryptGetHashParam parameters.
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

// The provider's errors, as GetLastError gives them.
#define NTE_BAD_UID ((DWORD)0x80090001L)      // not a provider handle
#define NTE_BAD_HASH ((DWORD)0x80090002L)     // not a hash handle
#define NTE_BAD_KEY ((DWORD)0x80090003L)      // not a key handle
#define NTE_BAD_DATA ((DWORD)0x80090005L)     // block length or padding
#define NTE_BAD_ALGID ((DWORD)0x80090008L)
#define NTE_BAD_FLAGS ((DWORD)0x80090009L)
#define NTE_BAD_TYPE ((DWORD)0x8009000AL)     // unknown parameter
#define NTE_BAD_HASH_STATE ((DWORD)0x8009000CL)    // hash already finished
#define NTE_EXISTS ((DWORD)0x8009000FL)       // container exists
#define NTE_BAD_KEYSET ((DWORD)0x80090016L)   // no such container
#define NTE_PROV_TYPE_NOT_DEF ((DWORD)0x80090017L)
#define NTE_KEYSET_NOT_DEF ((DWORD)0x80090019L)    // no such provider
#define NTE_PROVIDER_DLL_FAIL ((DWORD)0x8009001DL) // OpenSSL's algorithm missing
#define NTE_BAD_KEYSET_PARAM ((DWORD)0x8009001FL)  // container name too long
#define NTE_FAIL ((DWORD)0x80090020L)

// Provider NULL or MS_DEF_PROV_W (case ignored), type PROV_RSA_FULL.
// Container NULL: the one named after the Windows user. Without flags the
// container must exist (NTE_BAD_KEYSET); CRYPT_NEWKEYSET makes it
// (NTE_EXISTS when it does); CRYPT_DELETEKEYSET removes it and gives no
// context; CRYPT_VERIFYCONTEXT takes no container (the name must be NULL).
// Container names have at most 260 characters.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

// CALG_MD5 or CALG_SHA_256 (of any provider type), without key or flags. A hash whose value was read or that
// a key was derived from is finished: hashing more gives NTE_BAD_HASH_STATE.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
// pbData NULL gives the size; a smaller *pdwDataLen ERROR_MORE_DATA with it.
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);

// CALG_RC2 of the base provider: a 40-bit key (the length in the flags'
// high word 0 or 40, no other flags), the first five bytes of the hash
// value behind which the provider's 11-byte salt of zeros stands, so the
// cipher's key is 16 bytes with an effective length of 40 bits; CBC with a
// zero IV and PKCS#5 padding.
BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
// In place, without hash or flags. The chain goes on from call to call
// until a Final one, which pads (encrypting) or checks and strips the
// padding (decrypting, NTE_BAD_DATA when it is wrong) and starts the next
// chain afresh. A call that is not Final takes whole 8-byte blocks
// (NTE_BAD_DATA). CryptEncrypt with pbData NULL gives the length the
// output needs; a dwBufLen below it ERROR_MORE_DATA with that length.
BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen);
BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen);

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1

// The sealed blob: "PLVP", a 12-byte nonce, the data and a 16-byte tag;
// the entropy, when given, is authenticated with it and needed to unseal.
// The description and the prompt are not kept (flags: only
// CRYPTPROTECT_UI_FORBIDDEN). pDataOut->pbData is a LocalAlloc block that
// the caller frees with LocalFree. A blob that is damaged, another user's or
// sealed with other entropy gives NTE_BAD_DATA.
constexpr DWORD CryptProtectOverhead = 4 + 12 + 16;
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                      PVOID pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
// *ppszDataDescr, when asked for, receives NULL.
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                        PVOID pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
