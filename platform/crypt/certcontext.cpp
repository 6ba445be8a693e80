// Certificate contexts: a block with the context and its decoded CERT_INFO,
// counted, over one X.509 certificate kept by a store.
#include "crypt/certint.h"
#include "win32/win32int.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {
// Seconds from 1601-01-01, where a FILETIME starts, to 1970-01-01, where time_t starts.
// Cert_FileTime adds them and Cert_Now takes them off again.
constexpr int64_t FileTimeEpochSeconds = 11644473600LL;
constexpr int64_t FileTimeTicksPerSecond = 10000000LL;

// What a context owns beside the caller's view of it.
struct CertData {
    // Starts at one for the caller of Cert_NewContext. Duplicating a context only raises this
    // count, so all duplicates are the same pointer.
    std::atomic<long> Refs{1};
    // Keeps the X509 and its encoded bytes alive as long as the context, which points straight
    // into Encoded.
    std::shared_ptr<CertEntry> Entry;
    // A counted reference, taken in Cert_NewContext and given back when the context's last
    // reference goes.
    CertStore* Store = nullptr;
    // The blobs in CERT_INFO point into these buffers, so they must not change size once the
    // context is handed out.
    std::vector<BYTE> Serial, Issuer, Subject;
    std::vector<std::string> ExtensionIds;
    std::vector<std::vector<BYTE>> ExtensionValues;
    std::vector<CERT_EXTENSION> Extensions;
};

// The caller sees Context; the block stays standard-layout so a context
// pointer leads back to its block.
struct CertBlock {
    CERT_CONTEXT Context;
    CERT_INFO Info;
    // Owned, although a plain pointer: CertFreeCertificateContext deletes it together with the
    // block.
    CertData* Data;
};
static_assert(offsetof(CertBlock, Context) == 0);

CertBlock* BlockOf(PCCERT_CONTEXT Context) { return reinterpret_cast<CertBlock*>(const_cast<CERT_CONTEXT*>(Context)); }

// The DER bytes of a name.
bool EncodeName(const X509_NAME* Name, std::vector<BYTE>& Out)
{
    // Without an output pointer i2d only measures. The second call writes through At, a copy,
    // because i2d moves the pointer past what it wrote.
    int Length = i2d_X509_NAME(Name, nullptr);
    if (Length <= 0)
        return false;
    Out.resize((size_t)Length);
    BYTE* At = Out.data();
    return i2d_X509_NAME(Name, &At) == Length;
}

// The extensions as CERT_INFO lists them, kept in the context's data.
bool DecodeExtensions(X509* Cert, CertData& Data)
{
    int Count = X509_get_ext_count(Cert);
    for (int I = 0; I < Count; I++) {
        X509_EXTENSION* Extension = X509_get_ext(Cert, I);
        char Oid[128];
        if (OBJ_obj2txt(Oid, sizeof Oid, X509_EXTENSION_get_object(Extension), 1) <= 0)
            return false;
        const ASN1_OCTET_STRING* Value = X509_EXTENSION_get_data(Extension);
        const BYTE* Bytes = ASN1_STRING_get0_data(Value);
        Data.ExtensionIds.push_back(Oid);
        Data.ExtensionValues.emplace_back(Bytes, Bytes + ASN1_STRING_length(Value));
    }
    // The pointers are taken in a second pass, once both vectors have stopped growing. Growth
    // moves the strings, and a short string keeps its characters inside itself, so a pointer taken
    // in the first loop could dangle.
    for (size_t I = 0; I < Data.ExtensionIds.size(); I++) {
        std::vector<BYTE>& Value = Data.ExtensionValues[I];
        Data.Extensions.push_back({Data.ExtensionIds[I].data(), X509_EXTENSION_get_critical(X509_get_ext(Cert, (int)I)),
                                   {(DWORD)Value.size(), Value.data()}});
    }
    return true;
}
}

// Encodes the integer as DER, strips the header and reverses the content. DER 02 02 00 80 gives 80
// 00: the leading zero that marks the value as positive ends up last and is kept.
bool Cert_IntegerBytes(const ASN1_INTEGER* Integer, std::vector<BYTE>& Out)
{
    int Length = i2d_ASN1_INTEGER(Integer, nullptr);
    // Two bytes are a tag and a length alone, so anything this short has no content to return.
    if (Length <= 2)
        return false;
    std::vector<BYTE> Der((size_t)Length);
    BYTE* At = Der.data();
    if (i2d_ASN1_INTEGER(Integer, &At) != Length)
        return false;
    const BYTE* Content = Der.data();
    long ContentLength = 0;
    int Tag = 0, Class = 0;
    // ASN1_get_object moves Content past the header and reports a malformed one through bit 0x80
    // of its result.
    if (ASN1_get_object(&Content, &ContentLength, &Tag, &Class, Length) & 0x80)
        return false;
    Out.assign(Content, Content + ContentLength);
    std::reverse(Out.begin(), Out.end());
    return true;
}

CertEntry::CertEntry(X509* Cert, EVP_PKEY* Key, bool Exportable) : Cert(Cert), Key(Key), Exportable(Exportable)
{
    // If encoding fails, Encoded stays empty; a constructor has no result to report it by, so
    // Cert_NewContext checks for that instead.
    int Length = i2d_X509(Cert, nullptr);
    if (Length > 0) {
        Encoded.resize((size_t)Length);
        BYTE* At = Encoded.data();
        i2d_X509(Cert, &At);
    }
}

CertEntry::~CertEntry()
{
    // The entry took both objects over in its constructor. Key may be null, which EVP_PKEY_free
    // ignores.
    X509_free(Cert);
    EVP_PKEY_free(Key);
}

bool Cert_FileTime(const ASN1_TIME* Time, FILETIME& Out)
{
    struct tm Tm = {};
    if (Time == nullptr || ASN1_TIME_to_tm(Time, &Tm) != 1)
        return false;
    // Whole seconds since 1601 in 100-nanosecond ticks, split into two halves. 1970-01-01 gives
    // 116444736000000000, so high 0x019DB1DE and low 0xD53E8000.
    int64_t Ticks = ((int64_t)timegm(&Tm) + FileTimeEpochSeconds) * FileTimeTicksPerSecond;
    Out.dwLowDateTime = (DWORD)Ticks;
    Out.dwHighDateTime = (DWORD)(Ticks >> 32);
    return true;
}

int64_t Cert_Now()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    int64_t Ticks = (int64_t)(((uint64_t)Now.dwHighDateTime << 32) | Now.dwLowDateTime);
    // The division drops the fraction of a second before the epoch is shifted back to 1970.
    return Ticks / FileTimeTicksPerSecond - FileTimeEpochSeconds;
}

PCCERT_CONTEXT Cert_NewContext(const std::shared_ptr<CertEntry>& Entry, CertStore* Store)
{
    auto Data = std::make_unique<CertData>();
    X509* Cert = Entry->Cert;
    auto* Block = new CertBlock{};
    Block->Data = Data.get();
    // Everything that can fail to decode comes first, before the store's count is raised, so the
    // failure path has only the block to delete; Data frees itself.
    if (Entry->Encoded.empty() || !Cert_IntegerBytes(X509_get0_serialNumber(Cert), Data->Serial) ||
        !EncodeName(X509_get_issuer_name(Cert), Data->Issuer) || !EncodeName(X509_get_subject_name(Cert), Data->Subject) ||
        !Cert_FileTime(X509_get0_notBefore(Cert), Block->Info.NotBefore) ||
        !Cert_FileTime(X509_get0_notAfter(Cert), Block->Info.NotAfter) || !DecodeExtensions(Cert, *Data)) {
        delete Block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    Data->Entry = Entry;
    Data->Store = Store;
    Store->Refs++;
    CERT_INFO& Info = Block->Info;
    Info.dwVersion = (DWORD)X509_get_version(Cert);
    // The blobs borrow from Data's vectors, which are complete by now and stay at their addresses
    // when ownership passes to the block.
    Info.SerialNumber = {(DWORD)Data->Serial.size(), Data->Serial.data()};
    Info.Issuer = {(DWORD)Data->Issuer.size(), Data->Issuer.data()};
    Info.Subject = {(DWORD)Data->Subject.size(), Data->Subject.data()};
    Info.cExtension = (DWORD)Data->Extensions.size();
    Info.rgExtension = Data->Extensions.empty() ? NULL : Data->Extensions.data();
    Block->Context = {X509_ASN_ENCODING, Entry->Encoded.data(), (DWORD)Entry->Encoded.size(), &Block->Info, Store};
    // From here the block owns the data, and CertFreeCertificateContext is what frees both.
    Data.release();
    return &Block->Context;
}

const std::shared_ptr<CertEntry>& Cert_EntryOf(PCCERT_CONTEXT Context) { return BlockOf(Context)->Data->Entry; }

CertStore* Cert_StoreOf(PCCERT_CONTEXT Context) { return BlockOf(Context)->Data->Store; }

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded)
{
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == NULL) {
        SetLastError((DWORD)E_INVALIDARG);
        return NULL;
    }
    const BYTE* At = pbCertEncoded;
    X509* Cert = d2i_X509(nullptr, &At, cbCertEncoded);
    // The input must be exactly one certificate: d2i stops after the first, so bytes left over are
    // refused too. X509_free accepts the null of a failed parse.
    if (Cert == nullptr || At != pbCertEncoded + cbCertEncoded) {
        X509_free(Cert);
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return NULL;
    }
    // The context sits in a memory store of its own, as the caller may
    // hand the context's store on (as a chain's additional store).
    auto Entry = std::make_shared<CertEntry>(Cert, nullptr, false);
    CertStore* Store = CertStore_New();
    {
        std::lock_guard<std::mutex> Guard(Store->Lock);
        Store->Entries.push_back(Entry);
    }
    PCCERT_CONTEXT Context = Cert_NewContext(Entry, Store);
    // Drops the handle that came with the new store. The context took its own reference in
    // Cert_NewContext, so this must come after that call or the store would have no holder in
    // between.
    CertStore_CloseHandle(Store);
    return Context;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext)
{
    if (pCertContext != NULL)
        BlockOf(pCertContext)->Data->Refs++;
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    if (pCertContext == NULL)
        return TRUE;
    CertBlock* Block = BlockOf(pCertContext);
    if (--Block->Data->Refs == 0) {
        // The store pointer lives in Data, so the store is released before Data is deleted.
        // Deleting Data also drops its share of the entry.
        CertStore_Release(Block->Data->Store);
        delete Block->Data;
        delete Block;
    }
    return TRUE;
}
