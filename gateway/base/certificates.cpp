/*
 * Chooses a client certificate from the user's store, hands it to the driver and gives readable
 * names to certificates and chain errors. Crypt32Binding looks up its functions in crypt32.dll at
 * run time; helpers that take it as an argument need a Load that returned 1.
 * SelectCertificateFromMyStore filters by key usage and issuer name, shows the remaining
 * certificates in a system dialog and turns the choice into settings.
 * SendClientCertificateToDriver asks the driver whether it has the certificate, fetches a pass
 * code and sends an encrypted file.
 */
#include "gateway/base/certificates.h"
#include "gateway/base/clientcertsettings.h"
#include "gateway/base/gatewayapp.h"

#include "crypt/cryptui.h"
#include "support/driverclient.h"
#include "support/valueenum.h"
#include "win32/win32case.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace {
constexpr DWORD CertWrongUsage = 0x80090349;    // SEC_E_CERT_WRONG_USAGE
constexpr DWORD X500NoPlus = CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG;
constexpr DWORD CertAnswerSize = 444;
constexpr size_t KeyLength = 32;
// SETCERTCACHE of a PKCS #12 file: stored when its MAC checks out, with or
// without a key; the answer's bits for a verified MAC and a stored file.
constexpr USHORT StorePfx = 0x31;
constexpr BYTE VerifiedAndStored = 0x10 | 0x20;

struct BitName {
    DWORD Bit;
    const char* Name;
};
// The order of the rows decides which name wins, and it isn't numeric: the rows from 0x1000000
// stand before 0x10000. A status of 0x1010000 is thus named IS_OFFLINE_REVOCATION, not
// CERT_TRUST_IS_PARTIAL_CHAIN.
constexpr BitName ErrorNames[] = {
    {0x1, "IS_NOT_TIME_VALID"},
    {0x4, "IS_REVOKED"},
    {0x8, "IS_NOT_SIGNATURE_VALID"},
    {0x10, "IS_NOT_VALID_FOR_USAGE"},
    {0x20, "IS_UNTRUSTED_ROOT"},
    {0x40, "REVOCATION_STATUS_UNKNOWN"},
    {0x80, "IS_CYCLIC"},
    {0x100, "INVALID_EXTENSION"},
    {0x200, "INVALID_POLICY_CONSTRAINTS"},
    {0x400, "INVALID_BASIC_CONSTRAINTS"},
    {0x800, "INVALID_NAME_CONSTRAINTS"},
    {0x1000, "HAS_NOT_SUPPORTED_NAME_CONSTRAINT"},
    {0x2000, "HAS_NOT_DEFINED_NAME_CONSTRAINT"},
    {0x4000, "HAS_NOT_PERMITTED_NAME_CONSTRAINT"},
    {0x8000, "HAS_EXCLUDED_NAME_CONSTRAINT"},
    {0x1000000, "IS_OFFLINE_REVOCATION"},
    {0x2000000, "NO_ISSUANCE_CHAIN_POLICY"},
    {0x4000000, "IS_EXPLICIT_DISTRUST"},
    {0x8000000, "HAS_NOT_SUPPORTED_CRITICAL_EXT"},
    {0x100000, "HAS_WEAK_SIGNATURE"},
    {0x10000, "CERT_TRUST_IS_PARTIAL_CHAIN"},
    {0x20000, "CERT_TRUST_CTL_IS_NOT_TIME_VALID"},
    {0x40000, "CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID"},
    {0x80000, "CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE"},
};
constexpr BitName InfoNames[] = {
    {0x1, "HAS_EXACT_MATCH_ISSUER"},
    {0x2, "HAS_KEY_MATCH_ISSUER"},
    {0x4, "HAS_NAME_MATCH_ISSUER"},
    {0x8, "IS_SELF_SIGNED"},
    {0x100, "HAS_PREFERRED_ISSUER"},
    {0x200, "HAS_ISSUANCE_CHAIN_POLICY"},
    {0x400, "HAS_VALID_NAME_CONSTRAINTS"},
    {0x800, "IS_PEER_TRUSTED"},
    {0x1000, "HAS_CRL_VALIDITY_EXTENDED"},
    {0x2000, "IS_FROM_EXCLUSIVE_TRUST_STORE"},
    {0x10000, "IS_COMPLEX_CHAIN"},
};
// Two buffers, because LogCertChain passes an error name and an info name to the same Printf; in a
// shared one the second would overwrite the first.
char ErrorFallback[16];
char InfoFallback[16];

// Stops at the first row that shares a bit with the status, so further bits go unreported: 0x21
// gives only IS_NOT_TIME_VALID.
template <size_t N>
const char* NameOfFirstBit(DWORD bits, const BitName (&names)[N], char (&fallback)[16])
{
    for (const BitName& Entry : names)
        if (bits & Entry.Bit)
            return Entry.Name;
    _snprintf(fallback, sizeof fallback, "0x%X", bits);
    return fallback;
}

// A certificate's subject or issuer name in the simple display form.
void DisplayName(const Crypt32Binding& crypt32, PCCERT_CONTEXT certificate, DWORD flags, WString& out)
{
    DWORD Needed = crypt32.CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, NULL, NULL, 0);
    std::vector<WCHAR> Text(Needed > 0 ? Needed : 1, 0);
    crypt32.CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, NULL, Text.data(), (DWORD)Text.size());
    out.Assign(Text.data());
}

// Whether the certificate's key usage allows client authentication; the
// usage read's verdict goes to *status.
bool AllowsClientAuthentication(PCCERT_CONTEXT certificate, DWORD* status)
{
    DWORD Size = 0;
    // The first call only asks for the size. CRYPT_E_NOT_FOUND means that no restriction on usage
    // is recorded, so the certificate passes; another error rejects it.
    if (!CertGetEnhancedKeyUsage(certificate, 0, NULL, &Size)) {
        *status = GetLastError();
        return *status == CRYPT_E_NOT_FOUND;
    }
    if (Size == 0)
        return false;
    std::vector<BYTE> Buffer(Size);
    // The structure and the OID strings it points to share this buffer, so it must live until the
    // loop is done. The status is set to the wrong-usage code in advance, for a failed second read
    // and for a list without the client OID.
    auto* Usage = (PCERT_ENHKEY_USAGE)Buffer.data();
    *status = CertWrongUsage;
    if (!CertGetEnhancedKeyUsage(certificate, 0, Usage, &Size))
        return false;
    if (Usage->cUsageIdentifier == 0) {
        *status = CRYPT_E_NOT_FOUND;
        return true;
    }
    for (DWORD I = 0; I < Usage->cUsageIdentifier; I++)
        if (_stricmp(Usage->rgpszUsageIdentifier[I], szOID_PKIX_KP_CLIENT_AUTH) == 0) {
            *status = 0;
            return true;
        }
    return false;
}

// One GETCERTCACHE or SETCERTCACHE call; FALSE with the error in *status.
BOOL CallDevice(HANDLE device, ULONG code, std::vector<BYTE>& request, void* answer, DWORD answerSize,
                DWORD* returned, DWORD* status)
{
    DWORD Error = DriverClient_Call(device, code, request.data(), (DWORD)request.size(), answer, answerSize, returned);
    if (Error == ERROR_SUCCESS)
        return TRUE;
    *status = Error;
    return FALSE;
}

// A certificate request: the user key at 0, the host behind it at 33,
// then each further text in turn behind the one before and its NUL.
std::vector<BYTE> CertRequest(USHORT flags, int port, const char* key, const char* host,
                              const std::vector<std::pair<const BYTE*, size_t>>& texts, size_t spare)
{
    // Offsets count from the area behind the fixed header. With a host of 7 characters, the host
    // is at 33, its NUL at 40 and the first text at 41; if that text has 8 bytes, the second
    // begins at 50.
    size_t HostLength = strlen(host);
    size_t Size = PLV_CERT_AREA_OFFSET + KeyLength + 1 + HostLength + 1 + spare;
    for (const auto& Text : texts)
        Size += Text.second + 1;
    // The zero fill supplies the NUL behind the key, the host and each text, which the copies
    // below leave out.
    std::vector<BYTE> Request(Size, 0);
    auto* R = (PlvCertRequest*)Request.data();
    // The fields are 16 bits wide and the casts cut silently, so the caller must compare the
    // vector's size with 0xFFFF before sending.
    R->Size = (USHORT)Size;
    R->Flags = flags;
    R->Port = (USHORT)port;
    R->UserKeyLength = (USHORT)KeyLength;
    R->UserKeyOffset = 0;
    R->HostLength = (USHORT)HostLength;
    R->HostOffset = (USHORT)(KeyLength + 1);
    BYTE* Area = Request.data() + PLV_CERT_AREA_OFFSET;
    // Copies 32 bytes whatever the length of the key's text, so its buffer must be at least that
    // long.
    memcpy(Area, key, KeyLength);
    memcpy(Area + R->HostOffset, host, HostLength);
    size_t At = R->HostOffset + HostLength + 1;
    // The position in texts decides the fields: the pass code first, then the data. A third text
    // would add to the size but not be copied.
    USHORT* Pairs[2][2] = {{&R->PassCodeLength, &R->PassCodeOffset}, {&R->DataLength, &R->DataOffset}};
    for (size_t I = 0; I < texts.size() && I < 2; I++) {
        *Pairs[I][0] = (USHORT)texts[I].second;
        *Pairs[I][1] = (USHORT)At;
        memcpy(Area + At, texts[I].first, texts[I].second);
        At += texts[I].second + 1;
    }
    return Request;
}

void Wipe(std::vector<BYTE>& bytes) { explicit_bzero(bytes.data(), bytes.size()); }
}

Crypt32Binding::Crypt32Binding() : ExternalLibrary(u"crypt32.dll") {}

int Crypt32Binding::Load()
{
    if (!ExternalLibrary::Load())
        return 0;
    auto Bind = [this](auto& pointer, const char* name) {
        pointer = (std::remove_reference_t<decltype(pointer)>)GetProcAddress(Module, name);
        return pointer != nullptr;
    };
    // Every function the context calls unconditionally must be there; only
    // the two it asks about first may be missing.
    int Missing = 0;
    // Counts failures instead of stopping at the first, so the remaining pointers are still
    // filled. One missing function makes Load return 0.
    auto Need = [&](auto& pointer, const char* name) { Missing += Bind(pointer, name) ? 0 : 1; };
    Need(CertOpenStore, "CertOpenStore");
    Need(CertOpenSystemStoreW, "CertOpenSystemStoreW");
    Need(CertCloseStore, "CertCloseStore");
    Need(CertGetIssuerCertificateFromStore, "CertGetIssuerCertificateFromStore");
    Need(CertNameToStrW, "CertNameToStrW");
    Need(CertFindCertificateInStore, "CertFindCertificateInStore");
    Need(CertFreeCertificateContext, "CertFreeCertificateContext");
    Need(CertGetCertificateChain, "CertGetCertificateChain");
    Need(CertVerifyCertificateChainPolicy, "CertVerifyCertificateChainPolicy");
    Need(CertFreeCertificateChain, "CertFreeCertificateChain");
    Need(CertEnumCertificatesInStore, "CertEnumCertificatesInStore");
    Need(CertGetNameStringW, "CertGetNameStringW");
    // The results are ignored, so a caller of these two must test the pointer for null first.
    Bind(CertVerifyTimeValidity, "CertVerifyTimeValidity");
    Bind(CertCompareCertificateName, "CertCompareCertificateName");
    return Missing == 0 ? 1 : 0;
}

const char* TrustErrorName(DWORD bits) { return bits == 0 ? "NO_ERROR" : NameOfFirstBit(bits, ErrorNames, ErrorFallback); }

const char* TrustInfoName(DWORD bits) { return bits == 0 ? "(NA)" : NameOfFirstBit(bits, InfoNames, InfoFallback); }

void LogCertChain(PCCERT_CHAIN_CONTEXT chain)
{
    GatewayLog& Log = GatewayApp.Log();
    for (DWORD I = 0; I < chain->cChain; I++) {
        const CERT_SIMPLE_CHAIN* Simple = chain->rgpChain[I];
        Log.Printf("CertChain-%d: CertCount=%d, TrustStatus={ErrorStatus %s; InfoStatus %s}", (int)I + 1,
                   (int)Simple->cElement, TrustErrorName(Simple->TrustStatus.dwErrorStatus),
                   TrustInfoName(Simple->TrustStatus.dwInfoStatus));
        for (DWORD J = 0; J < Simple->cElement; J++) {
            PCCERT_CONTEXT Certificate = Simple->rgpElement[J]->pCertContext;
            WCHAR Subject[1024], Issuer[1024];
            CertGetNameStringW(Certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, Subject, 1024);
            CertGetNameStringW(Certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, NULL, Issuer, 1024);
            // The issuer is left out when its name equals the subject's, ignoring case, so a
            // self-signed root shows just its own name.
            if (_wcsicmp(Subject, Issuer) != 0)
                Log.Printf(" Cert-%d: '%S' (issued by '%S')", (int)J + 1, Subject, Issuer);
            else
                Log.Printf(" Cert-%d: '%S'", (int)J + 1, Subject);
        }
    }
}

void SerialNumberToHex(WString& out, const BYTE* bytes, DWORD count)
{
    out.Assign(u"");
    // CryptoAPI keeps the least significant byte of a serial number first, so the text is the
    // reverse of the usual notation: 0x0AFF becomes "FF 0A ", with a blank after the last byte
    // too.
    for (DWORD I = 0; I < count; I++) {
        WString Byte;
        Byte.Format(u"%02X ", bytes[I]);
        out.Append(Byte.GetText());
    }
}

void IssuerDisplayName(const Crypt32Binding& crypt32, WString& out, const CERT_NAME_BLOB* issuer)
{
    out.Assign(u"");
    DWORD Needed = crypt32.CertNameToStrW(X509_ASN_ENCODING, (PCERT_NAME_BLOB)issuer, X500NoPlus, NULL, 0);
    std::vector<WCHAR> Text(Needed > 0 ? Needed : 1, 0);
    crypt32.CertNameToStrW(X509_ASN_ENCODING, (PCERT_NAME_BLOB)issuer, X500NoPlus, Text.data(), (DWORD)Text.size());
    StrValueEnumerator Parts(u',', Text.data());
    // The keys go in order of preference, like the simple display name that the result is compared
    // with in SelectCertificateFromMyStore. "CN=Issuing CA, OU=PKI" gives "Issuing CA"; if the CN
    // is absent or empty, the search moves on to OU.
    for (const WCHAR* Key : {u"CN", u"OU", u"O"}) {
        size_t KeyLength = wcslen(Key);
        // GetAt counts from 1, and going backwards makes the last part with this key win.
        for (int I = Parts.GetCount(); I >= 1; I--) {
            const WCHAR* Part = Parts.GetAt(I);
            // The test for '=' keeps the key O from matching a part that starts with OU.
            if (wcsncmp(Part, Key, KeyLength) == 0 && Part[KeyLength] == u'=') {
                out.Assign(Part + KeyLength + 1);
                break;
            }
        }
        if (out.GetLength() > 0)
            return;
    }
}

GatewayClientCertificateSettings* SelectCertificateFromMyStore(const Crypt32Binding& crypt32,
                                                               const CERT_NAME_BLOB* issuers, DWORD issuerCount,
                                                               const WCHAR* host, DWORD* status)
{
    HCERTSTORE My = crypt32.CertOpenSystemStoreW(0, u"MY");
    if (My == NULL) {
        *status = GetLastError();
        return NULL;
    }
    HCERTSTORE Offered = crypt32.CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, NULL);
    int Count = 0;
    // The enumeration frees the context passed back to it, so the loop may continue at any point
    // and must not free Certificate itself.
    for (PCCERT_CONTEXT Certificate = crypt32.CertEnumCertificatesInStore(My, NULL); Offered != NULL && Certificate != NULL;
         Certificate = crypt32.CertEnumCertificatesInStore(My, Certificate)) {
        if ((Certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0 ||
            !AllowsClientAuthentication(Certificate, status))
            continue;
        WString Issuer;
        DisplayName(crypt32, Certificate, CERT_NAME_ISSUER_FLAG, Issuer);
        for (DWORD I = 0; I < issuerCount; I++) {
            WString Named;
            IssuerDisplayName(crypt32, Named, &issuers[I]);
            if (_wcsicmp(Issuer.GetText(), Named.GetText()) == 0) {
                // The memory store gets its own copy, which outlives the enumeration and the
                // closing of MY. Leaving the loop at the first match keeps a certificate from
                // being offered twice when two named issuers share a display name.
                if (CertAddCertificateContextToStore(Offered, Certificate, CERT_STORE_ADD_ALWAYS, NULL))
                    Count++;
                break;
            }
        }
    }
    crypt32.CertCloseStore(My, 0);
    GatewayClientCertificateSettings* Settings = NULL;
    PCCERT_CONTEXT Chosen =
        Count > 0 ? CryptUIDlgSelectCertificateFromStore(Offered, NULL, NULL, NULL, CRYPTUI_SELECT_LOCATION_COLUMN, 0, NULL)
                  : NULL;
    if (Chosen != NULL) {
        Settings = GatewayClientCertificateSettings::Create(host);
        WString Subject, Issuer, Serial;
        DisplayName(crypt32, Chosen, 0, Subject);
        DisplayName(crypt32, Chosen, CERT_NAME_ISSUER_FLAG, Issuer);
        SerialNumberToHex(Serial, Chosen->pCertInfo->SerialNumber.pbData, Chosen->pCertInfo->SerialNumber.cbData);
        // The entries point into Subject, Issuer and Serial, so these strings must outlive the
        // loop. Create has already set the host.
        const std::pair<LVGATEWAYCLIENTCERTSETTING, const WCHAR*> Entries[] = {
            {LVGATEWAYCLIENTCERTSETTING_STORE, u"MY"},
            {LVGATEWAYCLIENTCERTSETTING_SUBJECT, Subject.GetText()},
            {LVGATEWAYCLIENTCERTSETTING_ISSUER, Issuer.GetText()},
            {LVGATEWAYCLIENTCERTSETTING_SERIALNUM, Serial.GetText()},
        };
        for (const auto& [Key, Value] : Entries) {
            // All or nothing: if one setting can't be made, the whole list is dropped. A NULL from
            // Create takes the same path, where deleting NULL does nothing.
            GatewayClientCertificateSetting* Setting = Settings != NULL ? Settings->Need(Key) : NULL;
            if (Setting == NULL) {
                delete Settings;
                Settings = NULL;
                break;
            }
            Setting->Set(Value);
        }
        crypt32.CertFreeCertificateContext(Chosen);
    }
    if (Offered != NULL)
        crypt32.CertCloseStore(Offered, 0);
    return Settings;
}

int SendClientCertificateToDriver(const char* host, int port, PCCERT_CONTEXT certificate, DWORD* status)
{
    HANDLE Device = DriverClient_Open(0, FILE_FLAG_OVERLAPPED);
    if (Device == INVALID_HANDLE_VALUE) {
        *status = GetLastError();
        return 1;
    }
    SysuserId UserKey;
    DriverClient_CallerKey(&UserKey);
    const char* Key = UserKey.Name;
    int Result = 0;
    DWORD Returned = 0;
    std::vector<BYTE> Answer(CertAnswerSize, 0);
    // Both requests have the same lengths, so the check of Test.size() below covers Ask as well.
    std::vector<BYTE> Test = CertRequest(PLV_CERTGET_TEST_PFX, port, Key, host, {}, 3);
    std::vector<BYTE> Ask = CertRequest(PLV_CERTGET_PASSCODE, port, Key, host, {}, 3);
    std::vector<BYTE> Pfx, Set;
    std::u16string PassCode;
    auto* Got = (const PlvCertAnswer*)Answer.data();
    if (Test.size() > 0xFFFF) {
        *status = ERROR_INVALID_PARAMETER;
    } else if (!CallDevice(Device, IOCTL_PLVMRX_GETCERTCACHE, Test, Answer.data(), CertAnswerSize, &Returned, status) ||
               (Got->Result & (PLV_CERTRESULT_EXISTS | PLV_CERTRESULT_OPENS)) != 0) {
        // Nothing to hand over: the driver could not say, or has it already.
        Result = 1;
    } else if (CallDevice(Device, IOCTL_PLVMRX_GETCERTCACHE, Ask, Answer.data(), CertAnswerSize, &Returned, status)) {
        // Offset and length come from the answer, so the end of the text is checked against the
        // bytes really returned. The code is widened byte by byte for the export and narrowed
        // again for the driver, which gives back the same bytes.
        size_t TextAt = offsetof(PlvCertAnswer, Text) + Got->PassCodeOffset;
        if (Got->PassCodeLength > 0 && TextAt + Got->PassCodeLength <= Returned) {
            std::string Code((const char*)Answer.data() + TextAt, Got->PassCodeLength);
            PassCode.assign(Code.begin(), Code.end());
            explicit_bzero(Code.data(), Code.size());
        } else {
            *status = ERROR_INVALID_DATA;
        }
    }
    // Result 1 means that nothing is left to do, and without a pass code the file can't be made.
    // In both cases Store stays NULL and control falls through to the wiping at the end.
    HCERTSTORE Store = Result == 0 && !PassCode.empty()
                           ? CertOpenStore(CERT_STORE_PROV_MEMORY, PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0, 0, NULL)
                           : NULL;
    CRYPT_DATA_BLOB Blob = {0, NULL};
    // The export works on a whole store, so the certificate goes into a temporary one. The first
    // call, with an empty blob, gives the size and the second writes the file. As no REPORT flag
    // is passed, a private key that can't be exported doesn't make the call fail.
    if (Store != NULL && CertAddCertificateContextToStore(Store, certificate, CERT_STORE_ADD_ALWAYS, NULL) &&
        PFXExportCertStoreEx(Store, &Blob, PassCode.c_str(), NULL, EXPORT_PRIVATE_KEYS)) {
        Pfx.resize(Blob.cbData);
        Blob.pbData = Pfx.data();
        if (PFXExportCertStoreEx(Store, &Blob, PassCode.c_str(), NULL, EXPORT_PRIVATE_KEYS))
            Pfx.resize(Blob.cbData);
        else
            Pfx.clear();
    }
    if (Store != NULL && Pfx.empty())
        *status = GetLastError();
    if (!Pfx.empty()) {
        std::string Code(PassCode.begin(), PassCode.end());
        Set = CertRequest(StorePfx, port, Key, host, {{(const BYTE*)Code.data(), Code.size()}, {Pfx.data(), Pfx.size()}},
                          0);
        explicit_bzero(Code.data(), Code.size());
        // Starts as zero, so an answer that writes nothing reads as not stored. Both bits are
        // needed: 0x10 or 0x20 alone leaves Result at 0, 0x30 makes it 1.
        BYTE Stored[4] = {};
        // Every length of the record is 16 bits wide.
        if (Set.size() > 0xFFFF)
            *status = ERROR_INVALID_PARAMETER;
        else if (CallDevice(Device, IOCTL_PLVMRX_SETCERTCACHE, Set, Stored, sizeof Stored, &Returned, status))
            Result = (Stored[0] & VerifiedAndStored) == VerifiedAndStored ? 1 : 0;
    }
    if (Store != NULL)
        CertCloseStore(Store, 0);
    // These buffers may hold the pass code or the private key. No path returns between the opening
    // of the device and this point; a new early return would skip the wiping and leave the handle
    // open.
    explicit_bzero(PassCode.data(), PassCode.size() * sizeof(WCHAR));
    Wipe(Pfx);
    Wipe(Set);
    Wipe(Answer);
    CloseHandle(Device);
    return Result;
}
