// What the certificate files of the CryptoAPI stand-in share: the
// certificate a store keeps, the block behind each context and the store.
#pragma once

#include "crypt/wincert.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <openssl/types.h>

// One certificate as a store keeps it, with its private key when it has one.
struct CertEntry {
    X509* Cert = nullptr;
    EVP_PKEY* Key = nullptr;
    bool Exportable = false;
    std::vector<BYTE> Encoded;
    // Once deleted from its store: the entry that followed it there (NULL
    // at the end), where an enumeration from it goes on.
    bool Deleted = false;
    std::shared_ptr<CertEntry> Successor;
    CertEntry(X509* Cert, EVP_PKEY* Key, bool Exportable);    // takes both
    ~CertEntry();
    CertEntry(const CertEntry&) = delete;
    CertEntry& operator=(const CertEntry&) = delete;
};

// Refs counts the open handles and the contexts; Handles the handles alone.
struct CertStore {
    std::atomic<long> Refs{1};
    std::atomic<long> Handles{1};
    std::mutex Lock;
    std::vector<std::shared_ptr<CertEntry>> Entries;
    std::string File;    // a system store's file; empty for a memory store
    bool ReadOnly = false;
};

// A new store with one reference, known to the handle checks.
CertStore* CertStore_New();
// The store of a handle with one more reference, or NULL (E_INVALIDARG).
CertStore* CertStore_Acquire(HCERTSTORE Handle);
void CertStore_Release(CertStore* Store);
// Drops one handle of the store; FALSE (E_INVALIDARG) when it has none open.
BOOL CertStore_CloseHandle(CertStore* Store);
// A copy of the store's list of certificates.
std::vector<std::shared_ptr<CertEntry>> CertStore_Snapshot(CertStore* Store);
// The certificates of the calling user's system store of that name;
// ERROR_FILE_NOT_FOUND for a name other than MY, ROOT and CA.
DWORD CertStore_ReadSystem(const std::u16string& Name, std::vector<std::shared_ptr<CertEntry>>& Entries);

// A new context of an entry of the store (which it holds a reference to);
// NULL (ERROR_NOT_ENOUGH_MEMORY) when the fields cannot be decoded.
PCCERT_CONTEXT Cert_NewContext(const std::shared_ptr<CertEntry>& Entry, CertStore* Store);
// The entry behind a context, and the store it refers to.
const std::shared_ptr<CertEntry>& Cert_EntryOf(PCCERT_CONTEXT Context);
CertStore* Cert_StoreOf(PCCERT_CONTEXT Context);
// The object ids of a certificate's enhanced key usage; CRYPT_E_NOT_FOUND
// without the extension.
DWORD Cert_Usages(X509* Cert, std::vector<std::string>& Oids);
// An integer's two's-complement content bytes, least significant first,
// as CryptoAPI keeps serial numbers.
bool Cert_IntegerBytes(const ASN1_INTEGER* Integer, std::vector<BYTE>& Out);
// A certificate time as a FILETIME.
bool Cert_FileTime(const ASN1_TIME* Time, FILETIME& Out);
// The stand-in's clock as seconds since 1970.
int64_t Cert_Now();
