// PKCS #12 files: a store's certificates and private keys out, and a file's
// certificates with the key into a memory store.
#include "crypt/certint.h"
#include "crypt/cryptint.h"
#include "mpr/mpr.h"    // ERROR_INVALID_PASSWORD
#include "win32/win32int.h"

#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/crypto.h>

namespace {
// The certificate and key bags of the store, each key tied to its
// certificate by the certificate's SHA-1 as local key id.
PKCS12* MakePfx(const std::vector<std::shared_ptr<CertEntry>>& Entries, const std::string& Password, DWORD Flags,
                DWORD& Error)
{
    // Both stacks start null; the first bag added creates its stack, so a null one later means no
    // such bags.
    STACK_OF(PKCS12_SAFEBAG)* Certs = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* Keys = nullptr;
    Error = ERROR_SUCCESS;
    bool AnyKey = false;
    for (const auto& Entry : Entries) {
        unsigned char Id[EVP_MAX_MD_SIZE];
        unsigned int IdLength = 0;
        PKCS12_SAFEBAG* Bag = PKCS12_add_cert(&Certs, Entry->Cert);
        bool WithKey = (Flags & EXPORT_PRIVATE_KEYS) && Entry->Key != nullptr;
        // A key marked as not exportable stays behind while its certificate still goes out. Only
        // with the report flag does it become an error, which ends the loop below.
        if (WithKey && !Entry->Exportable) {
            if (Flags & REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY)
                Error = NTE_BAD_KEY_STATE;
            WithKey = false;
        }
        if (Bag == nullptr || X509_digest(Entry->Cert, EVP_sha1(), Id, &IdLength) != 1) {
            Error = ERROR_NOT_ENOUGH_MEMORY;
        } else if (WithKey) {
            AnyKey = true;
            // A certificate read from a PKCS #12 file brings the key id it had there.
            const ASN1_TYPE* Had = PKCS12_SAFEBAG_get0_attr(Bag, NID_localKeyID);
            // The length is checked against Id before the copy. The certificate bag already
            // carries this id, so below only the key bag needs it; adding the digest instead would
            // break the pair.
            if (Had != nullptr && Had->type == V_ASN1_OCTET_STRING &&
                (size_t)ASN1_STRING_length(Had->value.octet_string) <= sizeof Id) {
                IdLength = (unsigned int)ASN1_STRING_length(Had->value.octet_string);
                memcpy(Id, ASN1_STRING_get0_data(Had->value.octet_string), IdLength);
            }
            PKCS12_SAFEBAG* KeyBag = PKCS12_add_key(&Keys, Entry->Key, 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc,
                                                    Password.c_str());
            if (KeyBag == nullptr || (Had == nullptr && PKCS12_add_localkeyid(Bag, Id, (int)IdLength) != 1) ||
                PKCS12_add_localkeyid(KeyBag, Id, (int)IdLength) != 1)
                Error = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (Error != ERROR_SUCCESS)
            break;
    }
    // One exported key is enough to satisfy the flag; it fails only when none went out.
    if (Error == ERROR_SUCCESS && !AnyKey && (Flags & REPORT_NO_PRIVATE_KEY))
        Error = CRYPT_E_NOT_FOUND;
    STACK_OF(PKCS7)* Safes = nullptr;
    PKCS12* Pfx = nullptr;
    // The certificates are encrypted as a whole. The keys go into a plain safe (-1), because
    // PKCS12_add_key has already encrypted each key in its bag.
    if (Error == ERROR_SUCCESS &&
        (Certs == nullptr ||
         PKCS12_add_safe(&Safes, Certs, NID_aes_256_cbc, PKCS12_DEFAULT_ITER, Password.c_str()) == 1) &&
        (Keys == nullptr || PKCS12_add_safe(&Safes, Keys, -1, 0, nullptr) == 1)) {
        Pfx = PKCS12_add_safes(Safes, 0);
        // The MAC covers all the safes, and PFXImportCertStore tests the password against it
        // first.
        if (Pfx != nullptr && PKCS12_set_mac(Pfx, Password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()) != 1) {
            PKCS12_free(Pfx);
            Pfx = nullptr;
        }
    }
    // Reached without an error yet when one of the OpenSSL steps above failed.
    if (Error == ERROR_SUCCESS && Pfx == nullptr)
        Error = ERROR_NOT_ENOUGH_MEMORY;
    // The safes hold encoded copies, so the stacks are still owned here; each of these calls
    // accepts null.
    sk_PKCS12_SAFEBAG_pop_free(Certs, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(Keys, PKCS12_SAFEBAG_free);
    sk_PKCS7_pop_free(Safes, PKCS7_free);
    return Pfx;
}

// A key or certificate made in another library context, read again in the
// default one as every other key and certificate is; the original is freed.
template <typename T>
T* ReadAgain(T* Object, int (*Encode)(const T*, unsigned char**), T* (*Decode)(T**, const unsigned char**, long),
             void (*Free)(T*))
{
    // With Der null the encoder allocates the buffer. The decoder moves At forward, so Der keeps
    // the start for freeing. A null object or a failed step gives null.
    BYTE* Der = nullptr;
    int Length = Object != nullptr ? Encode(Object, &Der) : -1;
    const BYTE* At = Der;
    T* Again = Length > 0 ? Decode(nullptr, &At, Length) : nullptr;
    // Cleared as well as freed, since the bytes may be a private key.
    if (Der != nullptr)
        OPENSSL_clear_free(Der, (size_t)Length);
    Free(Object);
    return Again;
}

X509* DefaultCert(X509* Cert) { return ReadAgain(Cert, i2d_X509, d2i_X509, X509_free); }

// Files sealed with the older ciphers (RC2, as openssl's -legacy and older
// exports seal them) need the legacy provider: they are parsed with the
// stand-in's library context as the thread's default.
bool ParseWithLegacy(PKCS12* Pfx, const char* Pass, EVP_PKEY** Key, X509** Cert, STACK_OF(X509)** Others)
{
    if (Crypt_Library() == nullptr)
        return false;
    // The switch holds for this thread only and is undone before the results are read again;
    // otherwise they would be decoded into the same library context once more.
    OSSL_LIB_CTX* Before = OSSL_LIB_CTX_set0_default(Crypt_Library());
    bool Parsed = PKCS12_parse(Pfx, Pass, Key, Cert, Others) == 1;
    OSSL_LIB_CTX_set0_default(Before);
    if (!Parsed)
        return false;
    *Key = ReadAgain(*Key, i2d_PrivateKey, d2i_AutoPrivateKey, EVP_PKEY_free);
    *Cert = DefaultCert(*Cert);
    // PKCS12_parse gives a certificate here only as the partner of a key, so a certificate without
    // one means the key was lost in the second reading.
    bool Whole = *Key != nullptr || *Cert == nullptr;
    // Each slot is replaced in place, because DefaultCert has freed the original. A failed one
    // leaves a null slot, which the cleanup passes over. A null stack counts as -1 and skips the
    // loop.
    for (int I = 0; I < sk_X509_num(*Others); I++) {
        X509* Again = DefaultCert(sk_X509_value(*Others, I));
        sk_X509_set(*Others, I, Again);
        Whole = Whole && Again != nullptr;
    }
    // All or nothing: the caller sees three null pointers and has nothing to free.
    if (!Whole) {
        EVP_PKEY_free(*Key);
        X509_free(*Cert);
        sk_X509_pop_free(*Others, X509_free);
        *Key = nullptr;
        *Cert = nullptr;
        *Others = nullptr;
    }
    return Whole;
}

std::string PasswordText(LPCWSTR Password) { return Password != NULL ? Win32_Narrow(Password) : std::string(); }

// OPENSSL_cleanse isn't optimized away, as a plain memset before the string's end could be.
void Wipe(std::string& Text) { OPENSSL_cleanse(Text.data(), Text.size()); }
}

BOOL PFXExportCertStoreEx(HCERTSTORE hStore, CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, void* pvReserved,
                          DWORD dwFlags)
{
    (void)pvReserved;
    if (pPFX == NULL)
        return Win32_Fail((DWORD)E_INVALIDARG);
    CertStore* Store = CertStore_Acquire(hStore);
    if (Store == nullptr)
        return FALSE;
    std::string Password = PasswordText(szPassword);
    DWORD Error = ERROR_SUCCESS;
    // The snapshot shares ownership of the entries until the call ends, so the file is built from
    // one fixed list.
    PKCS12* Pfx = MakePfx(CertStore_Snapshot(Store), Password, dwFlags, Error);
    CertStore_Release(Store);
    Wipe(Password);
    int Length = Pfx != nullptr ? i2d_PKCS12(Pfx, nullptr) : -1;
    if (Error == ERROR_SUCCESS && Length <= 0)
        Error = ERROR_NOT_ENOUGH_MEMORY;
    // A file of 3000 bytes and a buffer of 2000 give ERROR_MORE_DATA, cbData 3000 and an untouched
    // buffer. A NULL pbData asks for the size and succeeds.
    if (Error == ERROR_SUCCESS && pPFX->pbData != NULL && pPFX->cbData < (DWORD)Length)
        Error = ERROR_MORE_DATA;
    if (Error == ERROR_SUCCESS && pPFX->pbData != NULL) {
        // i2d_PKCS12 moves the pointer it is given, so it gets a copy and pbData stays at the
        // start.
        BYTE* At = pPFX->pbData;
        i2d_PKCS12(Pfx, &At);
    }
    if (Error == ERROR_SUCCESS || Error == ERROR_MORE_DATA)
        pPFX->cbData = (DWORD)Length;
    PKCS12_free(Pfx);
    return Error == ERROR_SUCCESS ? TRUE : Win32_Fail(Error);
}

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags)
{
    if (pPFX == NULL || pPFX->pbData == NULL) {
        SetLastError((DWORD)E_INVALIDARG);
        return NULL;
    }
    const BYTE* At = pPFX->pbData;
    PKCS12* Pfx = d2i_PKCS12(nullptr, &At, (long)pPFX->cbData);
    if (Pfx == nullptr) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return NULL;
    }
    std::string Password = PasswordText(szPassword);
    // An empty password may have been sealed as none at all.
    const char* Pass = Password.c_str();
    // The two differ in PKCS #12: an empty password still feeds its two-byte terminator into the
    // key derivation, none at all feeds nothing.
    if (PKCS12_verify_mac(Pfx, Pass, -1) != 1 && Password.empty() && PKCS12_verify_mac(Pfx, nullptr, 0) == 1)
        Pass = nullptr;
    EVP_PKEY* Key = nullptr;
    X509* Cert = nullptr;
    STACK_OF(X509)* Others = nullptr;
    // The MAC decides on the password before anything is decrypted. The legacy library is tried
    // only when the default one can't parse the file.
    bool Parsed = PKCS12_verify_mac(Pfx, Pass, Pass != nullptr ? -1 : 0) == 1 &&
                  (PKCS12_parse(Pfx, Pass, &Key, &Cert, &Others) == 1 ||
                   ParseWithLegacy(Pfx, Pass, &Key, &Cert, &Others));
    // Pass may point into Password, so the wipe waits until the last parse is over.
    Wipe(Password);
    PKCS12_free(Pfx);
    // Failed attempts leave entries in the thread's OpenSSL error queue, where a later call could
    // take them for its own.
    ERR_clear_error();
    if (!Parsed) {
        SetLastError(ERROR_INVALID_PASSWORD);
        return NULL;
    }
    CertStore* Store = CertStore_New();
    // The entry takes over both the certificate and the key. CRYPT_EXPORTABLE is remembered with
    // them and decides whether MakePfx may write the key out again.
    if (Cert != nullptr)
        Store->Entries.push_back(std::make_shared<CertEntry>(Cert, Key, (dwFlags & CRYPT_EXPORTABLE) != 0));
    else
        EVP_PKEY_free(Key);
    for (int I = 0; I < sk_X509_num(Others); I++) {
        X509* Other = sk_X509_value(Others, I);
        // The entry needs a reference of its own, because freeing the stack below drops the
        // stack's.
        X509_up_ref(Other);
        Store->Entries.push_back(std::make_shared<CertEntry>(Other, nullptr, false));
    }
    sk_X509_pop_free(Others, X509_free);
    return Store;
}
