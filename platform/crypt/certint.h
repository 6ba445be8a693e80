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
    CertEntry(X509* Cert, EVP_PKEY* Key, bool Exportable);    // takes both
    ~CertEntry();
    CertEntry(const CertEntry&) = delete;
    CertEntry& operator=(const CertEntry&) = delete;
};

struct CertStore {
    std::atomic<long> Refs{1};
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

// A new context of an entry of the store (which it holds a reference to);
// NULL (ERROR_NOT_ENOUGH_MEMORY) when the fields cannot be decoded.
PCCERT_CONTEXT Cert_NewContext(const std::shared_ptr<CertEntry>& Entry, CertStore* Store);
// The entry behind a context.
const std::shared_ptr<CertEntry>& Cert_EntryOf(PCCERT_CONTEXT Context);
// A certificate time as a FILETIME.
bool Cert_FileTime(const ASN1_TIME* Time, FILETIME& Out);
// The stand-in's clock as seconds since 1970.
int64_t Cert_Now();
