// Certificate extensions: finding one, decoding the key ids, and the key
// identifier property.
#include "crypt/certint.h"
#include "win32/win32int.h"

#include <algorithm>
#include <cstring>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

namespace {
using Bytes = std::vector<BYTE>;

// Rounds up to a multiple of 8, so 20 becomes 24 and 24 stays. Each piece then starts at an offset
// fit for a structure with pointers.
size_t Aligned(size_t N) { return (N + 7) & ~(size_t)7; }

// Where a decoded structure is laid out: the caller's block, or, while its
// size is measured, scratch memory of the same sizes.
class Layout {
public:
    explicit Layout(BYTE* Base) : m_base(Base) {}
    // Hands out the next zeroed piece. It does not check the block's size: Emit has to have
    // measured the same sequence of calls first.
    void* Take(size_t Size)
    {
        BYTE* At;
        if (m_base != nullptr) {
            At = m_base + m_used;
            memset(At, 0, Size);
        } else {
            // Each piece is a buffer of its own. When m_scratch grows it moves the vectors but not
            // their bytes, so pieces handed out earlier can still be written through.
            m_scratch.emplace_back(Size);
            At = m_scratch.back().data();
        }
        m_used += Aligned(Size);
        return At;
    }
    void Blob(DATA_BLOB& Out, const Bytes& Data)
    {
        Out.cbData = (DWORD)Data.size();
        // Empty data takes no room and leaves a null pointer with a zero count.
        Out.pbData = Data.empty() ? NULL : (BYTE*)Take(Data.size());
        if (!Data.empty())
            memcpy(Out.pbData, Data.data(), Data.size());
    }
    size_t Used() const { return m_used; }

private:
    BYTE* m_base;
    size_t m_used = 0;
    std::vector<Bytes> m_scratch;
};

// Lays the structure out as the caller asked: its size, into his buffer, or
// into a block of its own.
template <typename F> BOOL Emit(F Fill, bool Allocate, void* Out, DWORD* OutSize)
{
    // Fill runs once to measure and once to write, so it must make the same Take calls both times.
    // A 20-byte key id behind a 16-byte blob header measures 16 + 24 = 40.
    Layout Measure(nullptr);
    Fill(Measure);
    size_t Size = Measure.Used();
    if (Allocate) {
        // One block holds the structure and all it points to, so the caller frees everything with
        // a single LocalFree.
        auto* Block = (BYTE*)LocalAlloc(LPTR, Size);
        if (Block == NULL)
            return Win32_Fail(ERROR_NOT_ENOUGH_MEMORY);
        Layout Into(Block);
        Fill(Into);
        *(void**)Out = Block;
    } else if (Out != NULL) {
        // A short buffer is left untouched and the needed size is reported. With no buffer at all,
        // the size is reported as a success.
        if (*OutSize < Size) {
            *OutSize = (DWORD)Size;
            return Win32_Fail(ERROR_MORE_DATA);
        }
        // The pointers written refer into the caller's own buffer, so the decoded structure cannot
        // be copied elsewhere byte by byte and outlive it.
        Layout Into((BYTE*)Out);
        Fill(Into);
    }
    *OutSize = (DWORD)Size;
    return TRUE;
}

// What the three decoders gather before anything is laid out. A part missing from the input stays
// empty and comes out as an empty blob. LegacyIssuer is filled by the older form alone, Issuers by
// the newer one.
struct KeyIds {
    Bytes KeyId, Serial;
    Bytes LegacyIssuer;    // the Name's DER bytes
    std::vector<Bytes> Issuers;    // directory names
};

bool OctetString(const BYTE* Data, DWORD Size, Bytes& Out)
{
    const BYTE* At = Data;
    ASN1_OCTET_STRING* String = d2i_ASN1_OCTET_STRING(nullptr, &At, (long)Size);
    // The string must fill the input exactly; bytes after it make the decode fail.
    bool Whole = String != nullptr && At == Data + Size;
    if (Whole)
        Out.assign(ASN1_STRING_get0_data(String), ASN1_STRING_get0_data(String) + ASN1_STRING_length(String));
    ASN1_OCTET_STRING_free(String);
    return Whole;
}

// 2.5.29.35: SEQUENCE { [0] keyIdentifier, [1] GeneralNames, [2] serial }.
bool AuthorityKeyId(const BYTE* Data, DWORD Size, KeyIds& Out)
{
    const BYTE* At = Data;
    AUTHORITY_KEYID* Id = d2i_AUTHORITY_KEYID(nullptr, &At, (long)Size);
    bool Done = Id != nullptr && At == Data + Size;
    if (Done && Id->keyid != nullptr)
        Out.KeyId.assign(ASN1_STRING_get0_data(Id->keyid), ASN1_STRING_get0_data(Id->keyid) + ASN1_STRING_length(Id->keyid));
    // Done carries the failure on instead of returning, so that Id is freed on every path.
    if (Done && Id->serial != nullptr)
        Done = Cert_IntegerBytes(Id->serial, Out.Serial);
    for (int I = 0; Done && Id->issuer != nullptr && I < sk_GENERAL_NAME_num(Id->issuer); I++) {
        GENERAL_NAME* Name = sk_GENERAL_NAME_value(Id->issuer, I);
        BYTE* Der = nullptr;
        // Directory names alone can be represented here; a name of another type sets -1 and fails
        // the whole decode. With Der null, i2d allocates the buffer, which OPENSSL_free releases
        // below, also when it is still null.
        int Length = Name->type == GEN_DIRNAME ? i2d_X509_NAME(Name->d.directoryName, &Der) : -1;
        Done = Length > 0;
        if (Done)
            Out.Issuers.emplace_back(Der, Der + Length);
        OPENSSL_free(Der);
    }
    AUTHORITY_KEYID_free(Id);
    return Done;
}

// 2.5.29.1: SEQUENCE { [0] IMPLICIT keyIdentifier, [1] IMPLICIT Name,
// [2] IMPLICIT serial }, which OpenSSL has no type for.
bool LegacyAuthorityKeyId(const BYTE* Data, DWORD Size, KeyIds& Out)
{
    const BYTE* At = Data;
    long Length = 0;
    int Tag = 0, Class = 0;
    int Kind = ASN1_get_object(&At, &Length, &Tag, &Class, (long)Size);
    // The outer SEQUENCE must span the input exactly. Comparing Kind with the constructed flag
    // alone also refuses the indefinite-length form, which sets bit 1 as well.
    if ((Kind & 0x80) || Kind != V_ASN1_CONSTRUCTED || Tag != V_ASN1_SEQUENCE || Class != V_ASN1_UNIVERSAL ||
        At + Length != Data + Size)
        return false;
    const BYTE* End = At + Length;
    int Last = -1;
    while (At < End) {
        const BYTE* Start = At;
        // The length limit is what remains of the SEQUENCE, so a part that claims to run past End
        // comes back with the error bit 0x80. At now points at the part's content, Start still at
        // its tag.
        Kind = ASN1_get_object(&At, &Length, &Tag, &Class, End - At);
        // Each part once, in order, of definite length.
        if ((Kind & 0x80) || (Kind & 1) || Class != V_ASN1_CONTEXT_SPECIFIC || Tag <= Last || Tag > 2)
            return false;
        Last = Tag;
        if (Tag == 0 && Kind == 0) {
            Out.KeyId.assign(At, At + Length);
        } else if (Tag == 1 && Kind == V_ASN1_CONSTRUCTED) {
            // The Name under its own tag again: a SEQUENCE.
            Out.LegacyIssuer.assign(Start, At + Length);
            // Only the tag byte changes, as the length and content are the same under either tag:
            // A1 0D ... becomes 30 0D ...
            Out.LegacyIssuer[0] = 0x30;
        } else if (Tag == 2 && Kind == 0 && Length > 0) {
            // Reversed to least significant byte first, the order Cert_IntegerBytes gives the
            // newer form's serial.
            Out.Serial.assign(At, At + Length);
            std::reverse(Out.Serial.begin(), Out.Serial.end());
        } else {
            return false;
        }
        At += Length;
    }
    return true;
}

enum class Kind { None, LegacyKeyId, KeyId, SubjectKeyId };

// A type is either a small number cast to a pointer or an object id string. The number test has to
// come first, since strcmp would read memory at that number.
Kind KindOf(LPCSTR Type)
{
    if (IS_INTRESOURCE(Type)) {
        if (Type == X509_AUTHORITY_KEY_ID)
            return Kind::LegacyKeyId;
        if (Type == X509_AUTHORITY_KEY_ID2)
            return Kind::KeyId;
        return Type == X509_OCTET_STRING ? Kind::SubjectKeyId : Kind::None;
    }
    if (strcmp(Type, szOID_AUTHORITY_KEY_IDENTIFIER) == 0)
        return Kind::LegacyKeyId;
    if (strcmp(Type, szOID_AUTHORITY_KEY_IDENTIFIER2) == 0)
        return Kind::KeyId;
    return strcmp(Type, szOID_SUBJECT_KEY_IDENTIFIER) == 0 ? Kind::SubjectKeyId : Kind::None;
}

BOOL Decode(DWORD Encoding, LPCSTR Type, const BYTE* Data, DWORD Size, bool Allocate, void* Out, DWORD* OutSize)
{
    if ((Encoding & X509_ASN_ENCODING) == 0 || Type == NULL || Data == NULL || OutSize == NULL ||
        (Allocate && Out == NULL))
        return Win32_Fail((DWORD)E_INVALIDARG);
    Kind Wanted = KindOf(Type);
    KeyIds Ids;
    bool Decoded = false;
    switch (Wanted) {
    case Kind::None:
        // Unsupported types are turned away before the data is looked at.
        return Win32_Fail(ERROR_FILE_NOT_FOUND);
    case Kind::SubjectKeyId:
        Decoded = OctetString(Data, Size, Ids.KeyId);
        break;
    case Kind::KeyId:
        Decoded = AuthorityKeyId(Data, Size, Ids);
        break;
    case Kind::LegacyKeyId:
        Decoded = LegacyAuthorityKeyId(Data, Size, Ids);
        break;
    }
    if (!Decoded)
        return Win32_Fail(CRYPT_E_ASN1_BADTAG);
    // The lambda reads Ids without changing them, which makes Emit's measuring and writing passes
    // agree. Ids outlives both, as Emit finishes before Decode returns.
    return Emit(
        [&](Layout& L) {
            if (Wanted == Kind::SubjectKeyId) {
                // The fixed structure is taken first in each branch, because the caller expects it
                // at the very start of the buffer.
                auto* Blob = (CRYPT_DATA_BLOB*)L.Take(sizeof(CRYPT_DATA_BLOB));
                L.Blob(*Blob, Ids.KeyId);
            } else if (Wanted == Kind::LegacyKeyId) {
                auto* Info = (CERT_AUTHORITY_KEY_ID_INFO*)L.Take(sizeof(CERT_AUTHORITY_KEY_ID_INFO));
                L.Blob(Info->KeyId, Ids.KeyId);
                L.Blob(Info->CertIssuer, Ids.LegacyIssuer);
                L.Blob(Info->CertSerialNumber, Ids.Serial);
            } else {
                auto* Info = (CERT_AUTHORITY_KEY_ID2_INFO*)L.Take(sizeof(CERT_AUTHORITY_KEY_ID2_INFO));
                L.Blob(Info->KeyId, Ids.KeyId);
                Info->AuthorityCertIssuer.cAltEntry = (DWORD)Ids.Issuers.size();
                // Without issuers the pointer keeps the null that Take's zeroing gave it.
                if (!Ids.Issuers.empty())
                    Info->AuthorityCertIssuer.rgAltEntry =
                        (PCERT_ALT_NAME_ENTRY)L.Take(Ids.Issuers.size() * sizeof(CERT_ALT_NAME_ENTRY));
                // The entry array was taken as one piece, so the entries are adjacent, and the
                // bytes of each name follow behind it.
                for (size_t I = 0; I < Ids.Issuers.size(); I++) {
                    Info->AuthorityCertIssuer.rgAltEntry[I].dwAltNameChoice = CERT_ALT_NAME_DIRECTORY_NAME;
                    L.Blob(Info->AuthorityCertIssuer.rgAltEntry[I].DirectoryName, Ids.Issuers[I]);
                }
                L.Blob(Info->AuthorityCertSerialNumber, Ids.Serial);
            }
        },
        Allocate, Out, OutSize);
}

// The subject key id extension's bytes, else the SHA-1 of the public key info.
bool KeyIdentifier(X509* Cert, Bytes& Out)
{
    // Tells a missing extension from a bad one when the result is null: OpenSSL leaves -1 only
    // when there is none.
    int Critical = -1;
    auto* Id = (ASN1_OCTET_STRING*)X509_get_ext_d2i(Cert, NID_subject_key_identifier, &Critical, nullptr);
    if (Id != nullptr) {
        Out.assign(ASN1_STRING_get0_data(Id), ASN1_STRING_get0_data(Id) + ASN1_STRING_length(Id));
        ASN1_OCTET_STRING_free(Id);
        return true;
    }
    // The extension is there but malformed or present more than once. That is an error, not a
    // reason to fall back to the hash.
    if (Critical != -1)
        return false;
    BYTE* Der = nullptr;
    // Hashes the whole encoded public key info, algorithm included, not just the key bits.
    int Length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(Cert), &Der);
    unsigned int HashLength = 0;
    // Room for the largest digest, cut below to the real length: 20 bytes for SHA-1, or none when
    // hashing failed.
    Out.resize(EVP_MAX_MD_SIZE);
    bool Hashed = Length > 0 && EVP_Digest(Der, (size_t)Length, Out.data(), &HashLength, EVP_sha1(), nullptr) == 1;
    OPENSSL_free(Der);
    Out.resize(HashLength);
    return Hashed;
}
}

PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[])
{
    // The first match wins, and the result points into the caller's array. A null id or array
    // skips the loop and ends as not found.
    for (DWORD I = 0; pszObjId != NULL && rgExtensions != NULL && I < cExtensions; I++)
        if (rgExtensions[I].pszObjId != NULL && strcmp(rgExtensions[I].pszObjId, pszObjId) == 0)
            return &rgExtensions[I];
    SetLastError(CRYPT_E_NOT_FOUND);
    return NULL;
}

BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo)
{
    (void)dwFlags;
    // Never allocates, whatever the flags say: pvStructInfo is the buffer itself, or null to ask
    // for the size.
    return Decode(dwCertEncodingType, lpszStructType, pbEncoded, cbEncoded, false, pvStructInfo, pcbStructInfo);
}

BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                         DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara, void* pvStructInfo, DWORD* pcbStructInfo)
{
    (void)pDecodePara;
    // With the allocation flag pvStructInfo receives the address of a new block, so it must then
    // not be null; Decode checks that.
    return Decode(dwCertEncodingType, lpszStructType, pbEncoded, cbEncoded, (dwFlags & CRYPT_DECODE_ALLOC_FLAG) != 0,
                  pvStructInfo, pcbStructInfo);
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData)
{
    if (pCertContext == NULL || pcbData == NULL)
        return Win32_Fail((DWORD)E_INVALIDARG);
    if (dwPropId != CERT_KEY_IDENTIFIER_PROP_ID)
        return Win32_Fail(CRYPT_E_NOT_FOUND);
    Bytes Id;
    if (!KeyIdentifier(Cert_EntryOf(pCertContext)->Cert, Id))
        return Win32_Fail(CRYPT_E_ASN1_BADTAG);
    // For a 20-byte id and a 16-byte buffer, 20 is stored as the needed size and nothing is
    // copied. A null pvData skips this and gets the size with success.
    if (pvData != NULL && *pcbData < Id.size()) {
        *pcbData = (DWORD)Id.size();
        return Win32_Fail(ERROR_MORE_DATA);
    }
    if (pvData != NULL)
        memcpy(pvData, Id.data(), Id.size());
    *pcbData = (DWORD)Id.size();
    return TRUE;
}
