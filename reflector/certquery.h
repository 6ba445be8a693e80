// Certificate queries of the driver, whose TLS library cannot see the
// user's certificate stores: a client certificate with its private key as
// PFX data under the request's pass code (the user chooses among those of
// MY that a listed authority issued), or the issuer of a server certificate
// the driver could not verify, looked up in ROOT, CA and MY.
#pragma once

#include "reflector/protoframe.h"

#include "crypt/wincert.h"

#include <string>

// Option bits of a query.
enum : ULONG {
    K2UCERT_SKIP_MY = 0x1,
    K2UCERT_SKIP_ROOT = 0x2,
    K2UCERT_SKIP_CA = 0x4,
    K2UCERT_CLIENT = 0x100,         // a client certificate, else an issuer lookup
    K2UCERT_ACCEPT_EXPIRED = 0x10000,
    K2UCERT_ANY_USAGE = 0x20000,    // no client-authentication usage needed
};

// Match level of a candidate issuer.
enum : USHORT {
    K2UCERT_MATCH_NAME = 0x1,       // the certificate's issuer name is the candidate's subject name
    K2UCERT_MATCH_KEYID = 0x2,      // authority key id = the candidate's subject key id
    K2UCERT_MATCH_SERIAL = 0x4,     // no authority serial number, or the candidate's
    K2UCERT_MATCH_TIME = 0x100,     // the candidate is valid now
    K2UCERT_MATCH_USAGE = 0x1000,   // the candidate may authenticate servers
    K2UCERT_MATCH_STRICT = 0x1107,
    K2UCERT_MATCH_RELAXED = 0x1101,
};

// The SSLCertQuery payload (PlvK2UCertQuery), its three parts checked
// against the buffer that holds it.
struct PlvCertQuery {
    // FALSE when the parts pass Room.
    BOOL Read(const BYTE* Payload, ULONG Room);

    ULONG Options = 0;
    std::string ServerName;
    std::string IssuerText;
    // The pass code (client query) or the server certificate's DER bytes.
    const BYTE* Data = NULL;
    ULONG DataLength = 0;
};

class k2uClientCertQuery {
public:
    explicit k2uClientCertQuery(ProtoFrame* Host) : m_host(Host) {}
    ~k2uClientCertQuery();
    k2uClientCertQuery(const k2uClientCertQuery&) = delete;
    k2uClientCertQuery& operator=(const k2uClientCertQuery&) = delete;

    // The certificates of the store that a listed authority issued, offered
    // to the user; the chosen one exported.
    BOOL MatchIssuerList(const WCHAR* StoreName, const PlvCertQuery& Query);
    // The user's choice among the store's certificates, which is left
    // holding it alone; NULL when nothing was chosen.
    PCCERT_CONTEXT SelectFromStore(HCERTSTORE Store);
    BOOL ExportPfx(HCERTSTORE Store, PCCERT_CONTEXT Certificate, const WCHAR* PassCode, const char* ServerName);
    // The issuer of the payload's server certificate, by a strict pass over
    // the stores and, with the relaxed frame flag, a relaxed one.
    BOOL LoadServerCert(const PlvCertQuery& Query);
    BOOL FindIssuerCert(const WCHAR* StoreName, PCCERT_CONTEXT Certificate, BOOL Strict);
    // Whether the candidate's match level passes the strict or relaxed rule.
    BOOL RateCertificate(ULONG Index, PCCERT_CONTEXT Certificate, PCCERT_CONTEXT Candidate, BOOL Strict);

    DWORD ErrorCode() const { return m_errorCode; }
    const BYTE* Result() const { return m_result; }
    ULONG ResultLength() const { return m_resultLength; }

private:
    BOOL TakeResult(const BYTE* Bytes, ULONG Length);
    // A candidate that may stand as an issuer: its key signed the
    // certificate, and it is no self-signed one outside ROOT.
    BOOL CanIssue(const WCHAR* StoreName, PCCERT_CONTEXT Certificate, PCCERT_CONTEXT Candidate);

    DWORD m_errorCode = 0;
    BYTE* m_result = NULL;
    ULONG m_resultLength = 0;
    std::string m_issuerText;
    ProtoFrame* m_host;
};

// The key ids the match level compares; empty when absent.
std::string GetAuthorityKeyId(PCCERT_CONTEXT Certificate);     // the authority's serial number
std::string GetAuthorityKeyIdAny(PCCERT_CONTEXT Certificate);  // the authority's key id
std::string GetLegacyAuthorityKeyId(PCCERT_CONTEXT Certificate);
std::string GetSubjectKeyId(PCCERT_CONTEXT Certificate);
// No usage list, an empty one, or one with server authentication.
BOOL CertHasEnhancedKeyUsage(PCCERT_CONTEXT Certificate);
