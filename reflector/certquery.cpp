// Certificate queries: the client certificate's choice and export, and the
// issuer lookup with its match levels.
#include "reflector/certquery.h"

#include "reflector/k2ureflector.h"

#include "crypt/cryptui.h"
#include "support/wstring.h"

#include <cstring>
#include <vector>

namespace {

constexpr NTSTATUS K2USTATUS_CERT_DATA = (NTSTATUS)0xC0000001;  // missing, empty or too large
constexpr NTSTATUS K2USTATUS_NO_CERT = (NTSTATUS)0xC0000034;    // none found or chosen

// Size in characters, closing NUL included, of the buffer for one certificate name; a longer name
// is cut to 1023 characters.
constexpr DWORD NameChars = 1024;

// Index i here pairs with index i of IssuerStoreSkips, so both arrays must change together:
// K2UCERT_SKIP_CA stands at index 1 and leaves out "CA". The order is also the order in which
// LoadServerCert searches.
const WCHAR* const IssuerStores[] = {u"ROOT", u"CA", u"MY"};
const ULONG IssuerStoreSkips[] = {K2UCERT_SKIP_ROOT, K2UCERT_SKIP_CA, K2UCERT_SKIP_MY};

// A narrow text of at most Length bytes, up to its NUL.
std::string Part(const BYTE* Bytes, ULONG Length)
{
    // The bytes 'a', 'b', 0, 'c' with Length 4 give "ab"; without a NUL all Length bytes are
    // taken, so the payload needs no terminator.
    const void* Nul = memchr(Bytes, 0, Length);
    return std::string((const char*)Bytes, Nul != NULL ? (const BYTE*)Nul - Bytes : Length);
}

std::u16string SimpleName(PCCERT_CONTEXT Certificate, DWORD Flags)
{
    // The buffer starts zeroed, so a certificate without a usable name gives an empty text.
    WCHAR Name[NameChars] = {};
    CertGetNameStringW(Certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, Flags, NULL, Name, NameChars);
    return Name;
}

// The same names, case ignored.
bool SameName(const std::u16string& A, const std::u16string& B)
{
    return A.size() == B.size() && _wcsicmp(A.c_str(), B.c_str()) == 0;
}

std::string Narrow(const std::u16string& Text, const char* Empty = "")
{
    // The caller may choose what stands for a missing name, such as the "(na)" in the match level
    // log.
    if (Text.empty())
        return Empty;
    WString Wide(Text.c_str());
    return Wide.GetNarrow();
}

// The length is given, so zero bytes inside a serial number or key id are kept and == compares
// every byte.
std::string Bytes(const CRYPT_DATA_BLOB& Blob) { return std::string((const char*)Blob.pbData, Blob.cbData); }

// A structure of an extension, decoded into a LocalAlloc block; NULL when
// the certificate has none or it does not decode.
template <class T> T* DecodeExtension(PCCERT_CONTEXT Certificate, LPCSTR Oid, LPCSTR StructType)
{
    // T must be the structure that StructType decodes to; the compiler cannot check that pairing.
    PCERT_EXTENSION Extension =
        CertFindExtension(Oid, Certificate->pCertInfo->cExtension, Certificate->pCertInfo->rgExtension);
    if (Extension == NULL)
        return NULL;
    T* Info = NULL;
    DWORD Size = 0;
    // With CRYPT_DECODE_ALLOC_FLAG the structure and the data its pointers refer to share one
    // block. The caller frees it with a single LocalFree and must copy the blobs out before that.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, StructType, Extension->Value.pbData, Extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, NULL, &Info, &Size))
        return NULL;
    return Info;
}

// The encoding type is a set of bits, so X.509 is tested as a bit and not by equality.
bool IsX509(PCCERT_CONTEXT Certificate) { return (Certificate->dwCertEncodingType & X509_ASN_ENCODING) != 0; }

bool Lists(const CERT_ENHKEY_USAGE* Usage, const char* Oid)
{
    for (DWORD i = 0; i < Usage->cUsageIdentifier; i++)
        if (strcmp(Usage->rgpszUsageIdentifier[i], Oid) == 0)
            return true;
    return false;
}

// 0: the certificate has no usage list (or an empty one), or lists Oid;
// else the reason it is passed over.
DWORD UsageAllows(PCCERT_CONTEXT Certificate, const char* Oid)
{
    DWORD Size = 0;
    // The first call only asks for the size. The flag limits it to the certificate's own
    // extension, leaving out usages set as a store property. CRYPT_E_NOT_FOUND means there is no
    // list, which restricts nothing; another error is returned and so counts as a refusal.
    if (!CertGetEnhancedKeyUsage(Certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, NULL, &Size))
        return GetLastError() == CRYPT_E_NOT_FOUND ? 0 : GetLastError();
    std::vector<BYTE> Buffer(Size);
    auto* Usage = (PCERT_ENHKEY_USAGE)Buffer.data();
    if (!CertGetEnhancedKeyUsage(Certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, Usage, &Size))
        return GetLastError();
    // Callers compare with 0 only, so the code itself serves as a reason and does not change their
    // choice.
    return Usage->cUsageIdentifier == 0 || Lists(Usage, Oid) ? 0 : CERT_E_WRONG_USAGE;
}

// The issuer text's entries: one per line, blanks skipped at the start of
// every entry but the first.
std::vector<std::u16string> IssuerEntries(const std::string& Text)
{
    std::vector<std::u16string> Entries;
    bool First = true;
    size_t Start = 0;
    // For "A\n  B" the first round takes "A" and sets Start to 2; the second finds no newline,
    // ends at 5, skips two blanks and takes "B"; Start becomes 6 and passes the size of 5. An
    // empty text makes one round and adds nothing.
    while (Start <= Text.size()) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos)
            End = Text.size();
        size_t From = Start;
        if (!First)
            while (From < End && Text[From] == ' ')
                From++;
        // Empty lines, and later lines of blanks alone, add no entry, so a trailing newline does
        // no harm.
        if (From < End) {
            WString Entry(Text.substr(From, End - From).c_str());
            Entries.push_back(Entry.GetText());
        }
        First = false;
        Start = End + 1;
    }
    return Entries;
}

}  // namespace

BOOL PlvCertQuery::Read(const BYTE* Payload, ULONG Room)
{
    *this = PlvCertQuery();
    // The object has been reset by now, so after a failed Read the texts are empty and Data is
    // NULL.
    if (Payload == NULL || Room < PLV_K2U_CERT_QUERY_HEAD)
        return FALSE;
    PlvK2UCertQuery Head;
    // The head is copied out because the payload need not be aligned for the structure.
    memcpy(&Head, Payload, PLV_K2U_CERT_QUERY_HEAD);
    if ((ULONG)PLV_K2U_CERT_QUERY_HEAD + Head.HostLength + Head.NamesLength + Head.DataLength > Room)
        return FALSE;
    // The three parts follow the head back to back: host, names, data. The two texts are copied,
    // but Data points into Payload and holds only as long as that buffer does. It keeps its
    // explicit length, since DER bytes may contain zeros.
    const BYTE* At = Payload + PLV_K2U_CERT_QUERY_HEAD;
    Options = Head.Kind;
    ServerName = Part(At, Head.HostLength);
    IssuerText = Part(At + Head.HostLength, Head.NamesLength);
    Data = At + Head.HostLength + Head.NamesLength;
    DataLength = Head.DataLength;
    return TRUE;
}

std::string GetAuthorityKeyId(PCCERT_CONTEXT Certificate)
{
    // The field read here is the serial number of the authority's certificate, not its key id;
    // RateCertificate compares it with the candidate's serial number.
    auto* Info = DecodeExtension<CERT_AUTHORITY_KEY_ID2_INFO>(Certificate, szOID_AUTHORITY_KEY_IDENTIFIER2,
                                                             X509_AUTHORITY_KEY_ID2);
    if (Info == NULL)
        return {};
    std::string Serial = Bytes(Info->AuthorityCertSerialNumber);
    LocalFree(Info);
    return Serial;
}

std::string GetLegacyAuthorityKeyId(PCCERT_CONTEXT Certificate)
{
    // This is the older form of the extension, with its own OID and structure;
    // GetAuthorityKeyIdAny turns to it when the newer form gives no key id.
    auto* Info =
        DecodeExtension<CERT_AUTHORITY_KEY_ID_INFO>(Certificate, szOID_AUTHORITY_KEY_IDENTIFIER, X509_AUTHORITY_KEY_ID);
    if (Info == NULL)
        return {};
    std::string KeyId = Bytes(Info->KeyId);
    LocalFree(Info);
    return KeyId;
}

std::string GetAuthorityKeyIdAny(PCCERT_CONTEXT Certificate)
{
    auto* Info = DecodeExtension<CERT_AUTHORITY_KEY_ID2_INFO>(Certificate, szOID_AUTHORITY_KEY_IDENTIFIER2,
                                                             X509_AUTHORITY_KEY_ID2);
    // KeyId stays empty when the newer extension is absent, does not decode or carries no key id,
    // and each of these cases leads to the older extension.
    std::string KeyId;
    if (Info != NULL) {
        KeyId = Bytes(Info->KeyId);
        LocalFree(Info);
    }
    return KeyId.empty() ? GetLegacyAuthorityKeyId(Certificate) : KeyId;
}

std::string GetSubjectKeyId(PCCERT_CONTEXT Certificate)
{
    auto* Info = DecodeExtension<CRYPT_DATA_BLOB>(Certificate, szOID_SUBJECT_KEY_IDENTIFIER, X509_OCTET_STRING);
    if (Info != NULL) {
        std::string KeyId = Bytes(*Info);
        LocalFree(Info);
        if (!KeyId.empty())
            return KeyId;
    }
    // Without the extension, CryptoAPI supplies the key identifier property, by default a SHA-1
    // hash of the public key. Its 20 bytes fit here; a property longer than 24 bytes makes the
    // call fail and gives an empty id.
    BYTE Property[24];
    DWORD Size = sizeof Property;
    if (!CertGetCertificateContextProperty(Certificate, CERT_KEY_IDENTIFIER_PROP_ID, Property, &Size))
        return {};
    return std::string((const char*)Property, Size);
}

// The usage tested is server authentication. MatchIssuerList needs client authentication and so
// calls UsageAllows with that OID itself.
BOOL CertHasEnhancedKeyUsage(PCCERT_CONTEXT Certificate)
{
    return UsageAllows(Certificate, szOID_PKIX_KP_SERVER_AUTH) == 0;
}

k2uClientCertQuery::~k2uClientCertQuery() { free(m_result); }

BOOL k2uClientCertQuery::TakeResult(const BYTE* Bytes, ULONG Length)
{
    // One byte is asked for when Length is 0, so that NULL can only mean a failed allocation.
    BYTE* Copy = (BYTE*)malloc(Length != 0 ? Length : 1);
    if (Copy == NULL) {
        m_errorCode = ERROR_OUTOFMEMORY;
        return FALSE;
    }
    // The old result is freed only after the new copy is complete, so a failed allocation leaves
    // it in place. The copy lets callers free their certificate or buffer right after the call.
    memcpy(Copy, Bytes, Length);
    free(m_result);
    m_result = Copy;
    m_resultLength = Length;
    return TRUE;
}

BOOL k2uClientCertQuery::MatchIssuerList(const WCHAR* StoreName, const PlvCertQuery& Query)
{
    m_issuerText = Query.IssuerText;
    std::vector<std::u16string> Entries = IssuerEntries(Query.IssuerText);
    // The client query's data is the pass code as narrow text. The export wants it wide, so it is
    // converted, and the narrow copy is wiped at once.
    std::string Code = Part(Query.Data, Query.DataLength);
    WString PassCode(Code.c_str());
    explicit_bzero(Code.data(), Code.size());
    HCERTSTORE Store = CertOpenSystemStoreW(0, StoreName);
    if (Store == NULL) {
        m_errorCode = GetLastError();
        return FALSE;
    }
    // The matches are gathered in a memory store. The dialog then lists only these, and the
    // deletions in SelectFromStore act on this store and not on the user's own.
    HCERTSTORE Offered = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    if (Offered == NULL) {
        m_errorCode = GetLastError();
        CertCloseStore(Store, 0);
        return FALSE;
    }
    ULONG Added = 0;
    ULONG Number = 0;
    // Each enumeration call frees the context passed to it, so a continue needs no free, while
    // leaving the loop early must free Certificate.
    for (PCCERT_CONTEXT Certificate = CertEnumCertificatesInStore(Store, NULL); Certificate != NULL;
         Certificate = CertEnumCertificatesInStore(Store, Certificate)) {
        // Skipped certificates are counted too, so the logged number is the position in the store,
        // starting at 1.
        Number++;
        if (!IsX509(Certificate))
            continue;
        // The check gives 0 only within the validity period; certificates not yet valid are
        // therefore passed over as well as expired ones, unless the option accepts them.
        if (!(Query.Options & K2UCERT_ACCEPT_EXPIRED) && CertVerifyTimeValidity(NULL, Certificate->pCertInfo) != 0)
            continue;
        if (!(Query.Options & K2UCERT_ANY_USAGE) && UsageAllows(Certificate, szOID_PKIX_KP_CLIENT_AUTH) != 0)
            continue;
        std::u16string Issuer = SimpleName(Certificate, CERT_NAME_ISSUER_FLAG);
        bool Listed = false;
        // An entry must equal the issuer's whole display name, case ignored; a part of the name is
        // no match.
        for (const std::u16string& Entry : Entries)
            Listed = Listed || SameName(Issuer, Entry);
        if (!Listed)
            continue;
        m_host->LogFormatA(K2ULOG_RESULT, "Found a match with cert %d issued by CA '%s' in store %S", (int)Number,
                           Narrow(Issuer).c_str(), StoreName);
        // Adding also copies the certificate's properties, among them the reference to its private
        // key, which the PFX export needs. A failure here ends the walk, but the certificates
        // added before it are still offered.
        if (!CertAddCertificateContextToStore(Offered, Certificate, CERT_STORE_ADD_ALWAYS, NULL)) {
            m_errorCode = GetLastError();
            CertFreeCertificateContext(Certificate);
            break;
        }
        Added++;
    }
    CertCloseStore(Store, 0);
    // A chosen certificate is an answer even when its export fails: that
    // answer carries no data.
    BOOL Chosen = FALSE;
    // With no match the user sees no dialog and the query ends as not chosen.
    if (Added != 0) {
        PCCERT_CONTEXT Certificate = SelectFromStore(Offered);
        if (Certificate != NULL) {
            Chosen = TRUE;
            ExportPfx(Offered, Certificate, PassCode.GetText() != NULL ? PassCode.GetText() : u"",
                      Query.ServerName.c_str());
            CertFreeCertificateContext(Certificate);
        }
    }
    if (!PassCode.IsEmpty())
        explicit_bzero((void*)PassCode.GetText(), (size_t)PassCode.GetLength() * sizeof(WCHAR));
    CertCloseStore(Offered, 0);
    return Chosen;
}

PCCERT_CONTEXT k2uClientCertQuery::SelectFromStore(HCERTSTORE Store)
{
    // The returned context is the caller's to free; MatchIssuerList does so after the export.
    PCCERT_CONTEXT Chosen =
        CryptUIDlgSelectCertificateFromStore(Store, NULL, NULL, NULL, CRYPTUI_SELECT_LOCATION_COLUMN, 0, NULL);
    if (Chosen == NULL)
        return NULL;
    // Deleting frees the context passed in and would upset a running enumeration. So duplicates
    // are collected first and deleted afterwards: of three different certificates offered, two
    // land in Others and one stays for the export.
    std::vector<PCCERT_CONTEXT> Others;
    for (PCCERT_CONTEXT Certificate = CertEnumCertificatesInStore(Store, NULL); Certificate != NULL;
         Certificate = CertEnumCertificatesInStore(Store, Certificate))
        if (Certificate->cbCertEncoded != Chosen->cbCertEncoded ||
            memcmp(Certificate->pbCertEncoded, Chosen->pbCertEncoded, Chosen->cbCertEncoded) != 0)
            Others.push_back(CertDuplicateCertificateContext(Certificate));
    for (PCCERT_CONTEXT Other : Others)
        CertDeleteCertificateFromStore(Other);
    return Chosen;
}

BOOL k2uClientCertQuery::ExportPfx(HCERTSTORE Store, PCCERT_CONTEXT Certificate, const WCHAR* PassCode,
                                   const char* ServerName)
{
    std::string Subject = Narrow(SimpleName(Certificate, 0));
    CRYPT_DATA_BLOB Pfx = {0, NULL};
    // With no buffer set, the call only reports the size needed in Pfx.cbData; the second call
    // fills Data.
    BOOL Done = PFXExportCertStoreEx(Store, &Pfx, PassCode, NULL, EXPORT_PRIVATE_KEYS);
    std::vector<BYTE> Data;
    if (Done) {
        Data.resize(Pfx.cbData);
        Pfx.pbData = Data.data();
        Done = PFXExportCertStoreEx(Store, &Pfx, PassCode, NULL, EXPORT_PRIVATE_KEYS);
    }
    // TakeResult keeps its own copy, so Data may go when the method returns.
    Done = Done && TakeResult(Pfx.pbData, Pfx.cbData);
    if (!Done) {
        // An error already recorded, such as TakeResult's out of memory, is kept; otherwise the
        // failed export's last error is taken.
        if (m_errorCode == 0)
            m_errorCode = GetLastError();
        m_host->LogFormatA(K2ULOG_RESULT,
                           "Selected client cert '%s' for server '%s', but failed to generate PFX data (error code "
                           "0x%X)",
                           Subject.c_str(), ServerName, m_errorCode);
        return FALSE;
    }
    m_host->LogFormatA(K2ULOG_RESULT, "Selected client cert '%s' for server '%s'", Subject.c_str(), ServerName);
    return TRUE;
}

BOOL k2uClientCertQuery::LoadServerCert(const PlvCertQuery& Query)
{
    m_issuerText = Query.IssuerText;
    PCCERT_CONTEXT Certificate = CertCreateCertificateContext(X509_ASN_ENCODING, Query.Data, Query.DataLength);
    if (Certificate == NULL) {
        m_errorCode = GetLastError();
        return FALSE;
    }
    BOOL Found = FALSE;
    bool Relaxed = (m_host->GetFlags() & K2UFRAME_RELAXSSLCERTMATCH) != 0;
    // The strict pass covers all stores before the relaxed one starts, so a strict match in MY
    // wins over a relaxed match in ROOT. With the flag set and no store skipped, that is up to six
    // searches; the first hit ends both loops.
    for (int Pass = 0; Pass < (Relaxed ? 2 : 1) && !Found; Pass++)
        for (size_t i = 0; i < sizeof IssuerStores / sizeof IssuerStores[0] && !Found; i++)
            if (!(Query.Options & IssuerStoreSkips[i]))
                Found = FindIssuerCert(IssuerStores[i], Certificate, Pass == 0);
    CertFreeCertificateContext(Certificate);
    return Found;
}

BOOL k2uClientCertQuery::CanIssue(const WCHAR* StoreName, PCCERT_CONTEXT Certificate, PCCERT_CONTEXT Candidate)
{
    auto SignedBy = [](PCCERT_CONTEXT Subject, PCCERT_CONTEXT Issuer) {
        return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                 (void*)Subject, CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, (void*)Issuer, 0,
                                                 NULL) != FALSE;
    };
    // Names and key ids are only statements inside the certificates; the signature proves that the
    // candidate's key issued this one.
    if (!SignedBy(Certificate, Candidate))
        return FALSE;
    if (_wcsicmp(StoreName, u"ROOT") == 0)
        return TRUE;
    // Equal names alone do not make a certificate self-signed; its own key must also verify it. An
    // intermediate authority in CA or MY, signed by another key, thus remains acceptable.
    bool SelfSigned = CertCompareCertificateName(X509_ASN_ENCODING, &Candidate->pCertInfo->Subject,
                                                 &Candidate->pCertInfo->Issuer) &&
                      SignedBy(Candidate, Candidate);
    return !SelfSigned;
}

BOOL k2uClientCertQuery::FindIssuerCert(const WCHAR* StoreName, PCCERT_CONTEXT Certificate, BOOL Strict)
{
    HCERTSTORE Store = CertOpenSystemStoreW(0, StoreName);
    if (Store == NULL) {
        m_errorCode = GetLastError();
        return FALSE;
    }
    m_host->LogFormatA(K2ULOG_PROGRESS, "Searching store '%S' for issuer cert '%s' (RequireStrictMatch=%d)", StoreName,
                       m_issuerText.c_str(), Strict ? 1 : 0);
    BOOL Found = FALSE;
    bool AnyIssuer = false;
    ULONG Number = 0;
    PCCERT_CONTEXT Candidate = NULL;
    for (;;) {
        // The call clears the flags of checks that passed, so they are set anew each round. What
        // comes back is not read: RateCertificate tests the validity time itself.
        DWORD Flags = CERT_STORE_TIME_VALIDITY_FLAG;
        // The previous candidate is handed back and freed by the call, which returns the next one;
        // only a break has to free it.
        Candidate = CertGetIssuerCertificateFromStore(Store, Certificate, Candidate, &Flags);
        if (Candidate == NULL)
            break;
        AnyIssuer = true;
        Number++;
        if (RateCertificate(Number, Certificate, Candidate, Strict) && CanIssue(StoreName, Certificate, Candidate)) {
            m_host->LogFormatA(K2ULOG_RESULT, "Found issuer cert %d", (int)Number);
            Found = TakeResult(Candidate->pbCertEncoded, Candidate->cbCertEncoded);
            CertFreeCertificateContext(Candidate);
            break;
        }
    }
    // This second search runs only when the lookup in ROOT returned nothing at all, as it also
    // does for a self-signed certificate. Every root is then rated; a name can still match here
    // because RateCertificate compares display names without case.
    if (!Found && !AnyIssuer && _wcsicmp(StoreName, u"ROOT") == 0) {
        Number = 0;
        for (Candidate = CertEnumCertificatesInStore(Store, NULL); Candidate != NULL;
             Candidate = CertEnumCertificatesInStore(Store, Candidate)) {
            Number++;
            if (RateCertificate(Number, Certificate, Candidate, Strict) &&
                CanIssue(StoreName, Certificate, Candidate)) {
                m_host->LogFormatA(K2ULOG_RESULT, "Found matching root CA %d", (int)Number);
                Found = TakeResult(Candidate->pbCertEncoded, Candidate->cbCertEncoded);
                CertFreeCertificateContext(Candidate);
                break;
            }
        }
    }
    CertCloseStore(Store, 0);
    return Found;
}

BOOL k2uClientCertQuery::RateCertificate(ULONG Index, PCCERT_CONTEXT Certificate, PCCERT_CONTEXT Candidate,
                                         BOOL Strict)
{
    if (!IsX509(Candidate))
        return FALSE;
    USHORT Level = 0;
    std::u16string Subject = SimpleName(Candidate, 0);
    if (SameName(SimpleName(Certificate, CERT_NAME_ISSUER_FLAG), Subject))
        Level |= K2UCERT_MATCH_NAME;
    std::string AuthorityKeyId = GetAuthorityKeyIdAny(Certificate);
    std::string SubjectKeyId = GetSubjectKeyId(Candidate);
    // When either id is missing the bit stays clear, so a certificate without an authority key id
    // cannot reach the strict level.
    if (!AuthorityKeyId.empty() && !SubjectKeyId.empty() && AuthorityKeyId == SubjectKeyId)
        Level |= K2UCERT_MATCH_KEYID;
    std::string AuthoritySerial = GetAuthorityKeyId(Certificate);
    // Unlike the key id, a missing authority serial number counts as a match; one that is present
    // must equal the candidate's.
    if (AuthoritySerial.empty() || AuthoritySerial == Bytes(Candidate->pCertInfo->SerialNumber))
        Level |= K2UCERT_MATCH_SERIAL;
    if (CertVerifyTimeValidity(NULL, Candidate->pCertInfo) == 0)
        Level |= K2UCERT_MATCH_TIME;
    if (CertHasEnhancedKeyUsage(Candidate))
        Level |= K2UCERT_MATCH_USAGE;
    m_host->LogFormatA(K2ULOG_PROGRESS, "CERT %d: MatchLevel=%04X; '%s' (issued by '%s')", (int)Index, Level,
                       Narrow(Subject, "(na)").c_str(), Narrow(SimpleName(Candidate, CERT_NAME_ISSUER_FLAG), "(na)").c_str());
    if (Level == K2UCERT_MATCH_STRICT)
        return TRUE;
    // Strict needs all five bits: 0x1 + 0x2 + 0x4 + 0x100 + 0x1000 = 0x1107. A candidate without a
    // matching key id reaches 0x1105, which fails the strict pass; masked with 0x1101 it still has
    // name, time and usage, so the relaxed pass takes it.
    return !Strict && (Level & K2UCERT_MATCH_RELAXED) == K2UCERT_MATCH_RELAXED;
}

BOOL k2uReflector::QuerySSLCert(const BYTE* Payload)
{
    // Room is the number of bytes from Payload to the end of the request buffer. A pointer outside
    // the buffer leaves it 0, and Read then refuses the payload.
    ULONG Room = 0;
    if (Payload >= m_request && Payload <= m_request + sizeof m_request)
        Room = (ULONG)(m_request + sizeof m_request - Payload);
    PlvCertQuery Query;
    BOOL Readable = Query.Read(Payload, Room);
    m_host->LogTextA(K2ULOG_RESULT, "QuerySSLCert started");
    m_host->LogFormatA(K2ULOG_RESULT, "Option=0x%X; Server=%s; CertIssuer=%s; SubjectCertLength=%d", Query.Options,
                       Query.ServerName.c_str(), Query.IssuerText.c_str(), (int)Query.DataLength);
    k2uClientCertQuery CertQuery(m_host);
    BOOL Done = FALSE;
    if (Readable)
        Done = (Query.Options & K2UCERT_CLIENT) ? CertQuery.MatchIssuerList(u"MY", Query)
                                                : CertQuery.LoadServerCert(Query);
    // The pass code has been used; it stays in no buffer of the worker.
    if (Readable && (Query.Options & K2UCERT_CLIENT) && Query.DataLength != 0)
        explicit_bzero(m_request + (Query.Data - m_request), Query.DataLength);
    PlvK2UResponse* Response = this->Response();
    Response->DataLength = 0;
    // An unreadable payload ends here too, since Done is still FALSE. A chosen certificate whose
    // export failed has Done set but a result length of 0, and so gets the other status.
    if (!Done) {
        Response->Status = (ULONG)K2USTATUS_NO_CERT;
    } else if (CertQuery.ResultLength() == 0 || CertQuery.ResultLength() > PLV_K2U_REFLECTOR_BUFFER) {
        Response->Status = (ULONG)K2USTATUS_CERT_DATA;
    } else {
        Response->Status = 0;
        memcpy(ResponseData(), CertQuery.Result(), CertQuery.ResultLength());
        Response->DataLength = CertQuery.ResultLength();
    }
    m_host->LogFormatA(K2ULOG_RESULT, "QuerySSLCert completed (Status=0x%X, ErrorCode=0x%X)", Response->Status,
                       CertQuery.ErrorCode());
    // The return value is the same for every outcome; the driver learns the result from Status and
    // DataLength.
    return TRUE;
}
