// The certificate half of the TLS context: CryptoAPI bound at run time,
// the chain's log lines, the user's choice of a client certificate from
// his MY store, and its hand-over to the driver's certificate cache.
#pragma once

#include "crypt/wincert.h"
#include "support/extlibrary.h"
#include "support/wstring.h"

class GatewayClientCertificateSettings;

// crypt32.dll and the functions the TLS context calls through it.
class Crypt32Binding : public ExternalLibrary {
public:
    Crypt32Binding();

    // 1 when the library is loaded with its functions; CertVerifyTimeValidity
    // and CertCompareCertificateName may be missing. 0 otherwise.
    int Load() override;

    decltype(&::CertOpenStore) CertOpenStore = nullptr;
    decltype(&::CertOpenSystemStoreW) CertOpenSystemStoreW = nullptr;
    decltype(&::CertCloseStore) CertCloseStore = nullptr;
    decltype(&::CertGetIssuerCertificateFromStore) CertGetIssuerCertificateFromStore = nullptr;
    decltype(&::CertNameToStrW) CertNameToStrW = nullptr;
    decltype(&::CertFindCertificateInStore) CertFindCertificateInStore = nullptr;
    decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
    decltype(&::CertGetCertificateChain) CertGetCertificateChain = nullptr;
    decltype(&::CertVerifyCertificateChainPolicy) CertVerifyCertificateChainPolicy = nullptr;
    decltype(&::CertFreeCertificateChain) CertFreeCertificateChain = nullptr;
    decltype(&::CertEnumCertificatesInStore) CertEnumCertificatesInStore = nullptr;
    decltype(&::CertGetNameStringW) CertGetNameStringW = nullptr;
    decltype(&::CertVerifyTimeValidity) CertVerifyTimeValidity = nullptr;
    decltype(&::CertCompareCertificateName) CertCompareCertificateName = nullptr;
};

// The name of the first set bit of a chain's error status ("NO_ERROR" for
// none) and of its info status ("(NA)" for none); a bit without a name as
// "0x%X" in a module-wide buffer of each, valid until the next such call.
const char* TrustErrorName(DWORD bits);
const char* TrustInfoName(DWORD bits);

// The chain's trust status and its certificates' names, into the gateway log.
void LogCertChain(PCCERT_CHAIN_CONTEXT chain);

// Each byte as "%02X " in the order given.
void SerialNumberToHex(WString& out, const BYTE* bytes, DWORD count);

// The common name of an issuer's X.500 text, else its organisational
// unit, else its organisation (the last part of that key); "" for none.
void IssuerDisplayName(const Crypt32Binding& crypt32, WString& out, const CERT_NAME_BLOB* issuer);

// Offers the user the certificates of his MY store that allow client
// authentication (or any usage) and whose issuer is one the server named;
// the settings of the one he chose (host, "MY", subject, issuer, serial
// number), or NULL with the last error in *status.
GatewayClientCertificateSettings* SelectCertificateFromMyStore(const Crypt32Binding& crypt32,
                                                               const CERT_NAME_BLOB* issuers, DWORD issuerCount,
                                                               const WCHAR* host, DWORD* status);

// Hands the certificate and its private key to the certificate cache of
// the running driver for the host and port, as a PKCS #12 file under the
// pass code the driver gives. 1 when the driver has it (or held it
// already) or runs not at all; 0 when it would not take it. *status keeps
// the error of a step that failed.
int SendClientCertificateToDriver(const char* host, int port, PCCERT_CONTEXT certificate, DWORD* status);
