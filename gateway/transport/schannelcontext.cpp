// The TLS context of a secure socket over the security interface's Schannel
// package.
#include "gateway/transport/schannelcontext.h"

#include "gateway/base/clientcertsettings.h"
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/transport/httpsocket.h"
#include "gateway/ui/messagebox.h"

#include "support/gatewayoptions.h"
#include "support/servercerttrust.h"
#include "support/texthelpers.h"
#include "support/wstring.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "win32/win32account.h"

#include <cstdlib>
#include <cstring>

namespace {

// Every InitializeSecurityContextW call asks for these; with a client
// certificate set up, mutual authentication as well.
constexpr ULONG ContextRequirements = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                      ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
// SCH_CRED_NO_SERVERNAME_CHECK, SCH_CRED_MANUAL_CRED_VALIDATION and
// SCH_CRED_NO_DEFAULT_CREDS: the gateway checks the server itself.
constexpr DWORD CredentialFlags = 0x1C;
// The protocol bits below TLS 1.2 (SSL 2, SSL 3, TLS 1.0, TLS 1.1).
constexpr DWORD OlderProtocols = 0x8 | 0x20 | SP_PROT_TLS1_CLIENT | SP_PROT_TLS1_1_CLIENT;
// Bytes left behind a decrypted record that cannot be a record yet.
constexpr DWORD ShortestRecord = 16;

// The constructor and VerifyServerCertificate both open this key through LVClientRegistryKey,
// while UseClientCert comes from the preferences key below, read directly under HKEY_CURRENT_USER.
const WCHAR SettingsKeyName[] = u"LvOstra\\Settings";
const WCHAR NetworkPreferences[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";

// One row pairs a status with the string-table id of its text. The security codes are signed, so
// the table casts them to DWORD to compare equal to the unsigned status the lookup gets.
struct StatusText {
    DWORD Status;
    UINT Id;
};
const StatusText StatusTexts[] = {
    {(DWORD)SEC_I_INCOMPLETE_CREDENTIALS, 2595},
    {(DWORD)SEC_E_INSUFFICIENT_MEMORY, 2584},
    {(DWORD)SEC_E_INVALID_HANDLE, 2587},
    {(DWORD)SEC_E_TARGET_UNKNOWN, 2588},
    {(DWORD)SEC_E_INTERNAL_ERROR, 2585},
    {(DWORD)SEC_E_SECPKG_NOT_FOUND, 2586},
    {(DWORD)SEC_E_NOT_OWNER, 2583},
    {(DWORD)SEC_E_INVALID_TOKEN, 2594},
    {(DWORD)SEC_E_LOGON_DENIED, 2589},
    {(DWORD)SEC_E_UNKNOWN_CREDENTIALS, 2581},
    {(DWORD)SEC_E_NO_CREDENTIALS, 2582},
    {(DWORD)SEC_E_OUT_OF_SEQUENCE, 2591},
    {(DWORD)SEC_E_NO_AUTHENTICATING_AUTHORITY, 2590},
    {(DWORD)SEC_E_CONTEXT_EXPIRED, 2593},
    {(DWORD)SEC_E_INCOMPLETE_MESSAGE, 2592},
    {CRYPT_E_NOT_FOUND, 2580},
    {CERT_E_EXPIRED, 2596},
    {CERT_E_VALIDITYPERIODNESTING, 2597},
    {CERT_E_ROLE, 2598},
    {CERT_E_PATHLENCONST, 2599},
    {CERT_E_CRITICAL, 2600},
    {CERT_E_PURPOSE, 2601},
    {CERT_E_ISSUERCHAINING, 2602},
    {CERT_E_MALFORMED, 2603},
    {CERT_E_UNTRUSTEDROOT, 2604},
    {CERT_E_CHAINING, 2605},
    {TRUST_E_FAIL, 2606},
    {CERT_E_REVOKED, 2607},
    {CERT_E_UNTRUSTEDTESTROOT, 2608},
    {CERT_E_REVOCATION_FAILURE, 2609},
    {CERT_E_CN_NO_MATCH, 2610},
    {CERT_E_WRONG_USAGE, 2611},
};
constexpr UINT UnknownSecurityText = 2612;

// The certificate errors an option tolerates, and what the log says then.
struct Tolerance {
    // The policy error this row can forgive. It must match the verdict exactly, so an option for
    // an expired certificate does nothing for a wrong name.
    DWORD Error;
    // The gateway option bit that has to be on. JudgeChain also asks
    // GatewayOptions_LeniencyForbidden, so the bit alone is not enough.
    DWORD Option;
    const char* Line;
};
const Tolerance Tolerances[] = {
    {CERT_E_UNTRUSTEDROOT, 0x10000, "SecureSession.AcceptTempServerCert on. Ignoring warning CERT_E_UNTRUSTEDROOT..."},
    {CERT_E_CN_NO_MATCH, 0x20000, "SecureSession.IgnoreCnNoMatch on. Ignoring warning CERT_E_CN_NO_MATCH..."},
    {CERT_E_EXPIRED, 0x8000, "SecureSession.IgnoreCertExpiration on. Ignoring warning CERT_E_EXPIRED..."},
};

// Schannel reports its results by retyping the buffers it was given, in no position a caller
// should count on, so they are looked up by type. NULL means that no buffer has this type.
PSecBuffer FirstOfType(SecBuffer* buffers, ULONG count, ULONG type)
{
    for (ULONG i = 0; i < count; i++)
        if (buffers[i].BufferType == type)
            return &buffers[i];
    return NULL;
}

}  // namespace

// A linear search, so the order of the rows does not matter. CERT_E_EXPIRED, for example, gives
// 2596, and a status without a row gives 2612, so the caller gets an id in either case.
UINT SecurityStatusToStringId(DWORD status)
{
    for (const StatusText& Entry : StatusTexts)
        if (Entry.Status == status)
            return Entry.Id;
    return UnknownSecurityText;
}

void LogVerificationFailure(DWORD status)
{
    WString Text;
    // A text that cannot be loaded becomes an empty one, and the log line still carries the error
    // code.
    if (!Text.LoadModuleResourceText(SecurityStatusToStringId(status)))
        Text.Assign(u"");
    WString Line(Text.GetText());
    // The resource text may run over several lines. Cutting it at the first carriage return keeps
    // the log entry to one line.
    const WCHAR* End = wcschr(Line.GetText(), u'\r');
    if (End != NULL)
        Line.Truncate((int)(End - Line.GetText()));
    GatewayApp.Log().PrintfW(u"Certificate verification failed: %s (Error Code %X)", Line.GetText(), status);
}

// Both outputs belong to the caller and serve as defaults: without a port in the URL *port keeps
// its value, which is how 443 and 8000 from the class survive. *host must be NULL or a heap block,
// because it is freed when a new name replaces it.
int ParseHostPort(int* port, char** host, const WCHAR* url)
{
    WCHAR Host[128];
    if (!Url_Split(url, NULL, Host, NULL))
        return 0;
    WCHAR* Colon = wcschr(Host, u':');
    if (Colon != NULL) {
        *Colon = 0;
        const WCHAR* Digits = Colon + 1;
        // A colon followed by something other than a digit is no error: the name is cut at the
        // colon and the port stays as it was.
        if (*Digits >= u'0' && *Digits <= u'9') {
            long Value = 0;
            // The loop stops once the value passes 65535, so a long run of digits cannot overflow.
            // "8443" gives 8443; "655360" stops at 65536 after five digits and is refused below,
            // as is "0".
            for (; *Digits >= u'0' && *Digits <= u'9' && Value <= 65535; Digits++)
                Value = Value * 10 + (*Digits - u'0');
            if (Value < 1 || Value > 65535)
                return 0;
            *port = (int)Value;
        }
    }
    char* Copy = Wide_ToNarrowCopy(Host, CP_ACP);
    if (Copy == NULL)
        return 0;
    // The old name is released only after the copy has succeeded, so a failure leaves *host valid.
    free(*host);
    *host = Copy;
    return 1;
}

// Only reads settings; no library is loaded and no handle opened until Init. The defaults given
// here (2 and 1) apply when the value is missing.
SchannelContext::SchannelContext()
{
    m_useClientCert = RegistryKey(HKEY_CURRENT_USER, NetworkPreferences).QueryDword(u"UseClientCert", 2);
    LVClientRegistryKey Settings(SettingsKeyName);
    m_ignoreContextExpired = Settings.QueryDword(u"IgnoreSecContextExpiredWarning", 1);
    // Without a value the older protocols stay off; one that asks for them
    // is honoured, and said so in the log.
    DWORD Protocols = 0;
    if (Settings.QueryValue(u"SSLProtocol", &Protocols) == ERROR_SUCCESS) {
        // The value replaces the default mask and is not added to it. With SSLProtocol 0x880, TLS
        // 1.0 (0x80) and TLS 1.2 (0x800) are on, TLS 1.3 is off, and the line below is logged.
        m_enabledProtocols = Protocols;
        if (Protocols & OlderProtocols)
            GatewayApp.Log().Printf("SSLProtocol=%X enables protocols older than TLS 1.2", Protocols);
    }
}

SchannelContext::~SchannelContext()
{
    // Cleanup runs first because it still needs the function table and the libraries. The host
    // names, the accepted certificate and the pending bytes are plain heap blocks that Cleanup
    // leaves alone.
    Cleanup();
    free(m_serverHost);
    free(m_proxyHost);
    free(m_acceptedCertificate);
    DiscardPending();
}

// Worked out anew for each InitializeSecurityContextW call, so once SelectClientCertificate has
// stored settings, the next handshake step asks for mutual authentication too.
ULONG SchannelContext::Requirements() const
{
    return m_certificateSettings != NULL ? ContextRequirements | ISC_REQ_MUTUAL_AUTH : ContextRequirements;
}

// The order matters: the host is needed to look up the certificate settings, and both the crypt32
// binding and the function table must be ready before AcquireCredentials uses them. After a
// failure, whatever was loaded stays in the members until Cleanup releases it.
int SchannelContext::Init(CClientRequest* request)
{
    int Parsed = ParseHostPort(&m_serverPort, &m_serverHost, request->Url.GetText());
    const WCHAR* Proxy = request->Proxy.GetText();
    // An empty proxy text means a direct connection and leaves m_proxied FALSE. A proxy that is
    // given but cannot be parsed fails Init instead of being passed over.
    if (Parsed && Proxy != NULL && Proxy[0] != 0)
        Parsed = m_proxied = ParseHostPort(&m_proxyPort, &m_proxyHost, Proxy);
    if (!Parsed) {
        // Any parse failure ends up here, so this status stands for a malformed URL or proxy as
        // well as for a lack of memory.
        m_status = (DWORD)E_OUTOFMEMORY;
        return 0;
    }
    WCHAR* Host = Narrow_ToWideCopy(m_serverHost, CP_ACP);
    if (Host != NULL) {
        m_certificateSettings =
            GatewayClientCertificateSettings::Get(Host, GatewayApp.Options(), GatewayApp.CertificateSettings());
        free(Host);
    }
    if (!m_crypt32.Load()) {
        m_status = (DWORD)SEC_E_SECPKG_NOT_FOUND;
        return 0;
    }
    OSVERSIONINFOW Version = {};
    Version.dwOSVersionInfoSize = sizeof Version;
    // Windows NT 4 has the security interface in security.dll, later systems in secur32.dll.
    BOOL Nt4 = GetVersionExW(&Version) && Version.dwMajorVersion == 4 && Version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    m_securityLibrary = LoadLibraryW(Nt4 ? u"security.dll" : u"secur32.dll");
    if (m_securityLibrary == NULL) {
        m_status = (DWORD)SEC_E_SECPKG_NOT_FOUND;
        return 0;
    }
    auto Initialise = (INIT_SECURITY_INTERFACE_W)GetProcAddress(m_securityLibrary, "InitSecurityInterfaceW");
    if (Initialise == NULL) {
        m_status = GetLastError();
        return 0;
    }
    PSecurityFunctionTableW Table = Initialise();
    if (Table == NULL) {
        m_status = (DWORD)E_UNEXPECTED;
        return 0;
    }
    // The table is copied, but its pointers lead into the loaded library, so m_securityLibrary
    // must stay loaded as long as m_table is used.
    m_table = *Table;
    return AcquireCredentials() == 0 ? 1 : 0;
}

// Called from Init and again from SelectClientCertificate once a certificate has been chosen.
// Without certificate settings it acquires credentials that carry no certificate.
// m_haveCredentials is TRUE only while m_credentials holds a handle that must be freed.
SECURITY_STATUS SchannelContext::AcquireCredentials()
{
    // A second call replaces the handle of the first. Clearing the flag at once keeps Cleanup from
    // freeing the old handle again if a later step fails.
    if (m_haveCredentials) {
        m_table.FreeCredentialsHandle(&m_credentials);
        m_haveCredentials = FALSE;
    }
    PCCERT_CONTEXT Certificate = NULL;
    if (m_certificateSettings != NULL) {
        Certificate = SettingsCertificate();
        if (Certificate == NULL)
            return (SECURITY_STATUS)(m_status = (DWORD)SEC_E_NO_CREDENTIALS);
        if (!SendClientCertificateToDriver(m_serverHost, m_serverPort, Certificate, &m_status)) {
            m_crypt32.CertFreeCertificateContext(Certificate);
            // When the driver does not take the certificate, the settings are dropped, so
            // Requirements no longer asks for mutual authentication. SelectClientCertificate can
            // then delete the member again without harm, as it is NULL by now.
            delete m_certificateSettings;
            m_certificateSettings = NULL;
            return (SECURITY_STATUS)(m_status = (DWORD)SEC_E_NO_CREDENTIALS);
        }
    }
    SCHANNEL_CRED Cred = {};
    Cred.dwVersion = SCHANNEL_CRED_VERSION;
    // With a count of 0 Schannel does not look at paCred, so the array may point at a NULL
    // certificate.
    Cred.cCreds = Certificate != NULL ? 1 : 0;
    Cred.paCred = &Certificate;
    Cred.grbitEnabledProtocols = m_enabledProtocols;
    Cred.dwFlags = CredentialFlags;
    SECURITY_STATUS Status =
        m_table.AcquireCredentialsHandleW(NULL, (WCHAR*)UNISP_NAME_W, SECPKG_CRED_OUTBOUND, NULL, &Cred, NULL, NULL,
                                          &m_credentials, NULL);
    // Schannel keeps its own reference to the certificate, so this one is released whether or not
    // the call succeeded.
    if (Certificate != NULL)
        m_crypt32.CertFreeCertificateContext(Certificate);
    if (Status != SEC_E_OK) {
        m_status = (DWORD)Status;
        return Status;
    }
    m_haveCredentials = TRUE;
    return 0;
}

// Opens the store, finds the certificate in it and closes the store again. The certificate context
// holds its own reference to the store, so it stays usable after the close; the caller must free
// it.
PCCERT_CONTEXT SchannelContext::SettingsCertificate()
{
    HCERTSTORE Store = m_certificateSettings->OpenStore(m_crypt32, &m_status);
    if (Store == NULL)
        return NULL;
    PCCERT_CONTEXT Certificate = m_certificateSettings->FindCertificate(m_crypt32, Store, &m_status);
    m_crypt32.CertCloseStore(Store, 0);
    return Certificate;
}

// Meant for the moment when HandshakeStep has returned E_NOTIMPL because the server wants a
// certificate: the issuer list is read from the unfinished context. The context is kept and only
// the credentials are exchanged, so the handshake can go on with them.
HRESULT SchannelContext::SelectClientCertificate()
{
    if (m_useClientCert == 0)
        return E_NOTIMPL;
    // Settings found by Init or chosen earlier take precedence, and the user is not asked again.
    if (m_certificateSettings != NULL)
        return 1;
    WCHAR* Host = Narrow_ToWideCopy(m_serverHost != NULL ? m_serverHost : "", CP_ACP);
    if (Host == NULL)
        return E_OUTOFMEMORY;
    if (GatewayMessageBoxFormat(MB_TOPMOST | MB_ICONWARNING | MB_OKCANCEL, 2699, Host) != IDOK) {
        free(Host);
        return 2;
    }
    SecPkgContext_IssuerListInfoEx Issuers = {};
    SECURITY_STATUS Status = m_table.QueryContextAttributesW(&m_context, SECPKG_ATTR_ISSUER_LIST_EX, &Issuers);
    if (Status != SEC_E_OK) {
        free(Host);
        m_status = (DWORD)Status;
        return E_FAIL;
    }
    GatewayClientCertificateSettings* Chosen =
        SelectCertificateFromMyStore(m_crypt32, Issuers.aIssuers, Issuers.cIssuers, Host, &m_status);
    // The issuer list was allocated by the security package and must go back through its own
    // function, after the selection has finished reading it.
    m_table.FreeContextBuffer(Issuers.aIssuers);
    free(Host);
    if (Chosen == NULL)
        return 2;
    // The settings have to be stored before the call, because AcquireCredentials takes the
    // certificate from this member. If it fails they are removed again, so no later step believes
    // a certificate is set up.
    m_certificateSettings = Chosen;
    SECURITY_STATUS Acquired = AcquireCredentials();
    if (Acquired != 0) {
        delete m_certificateSettings;
        m_certificateSettings = NULL;
        return Acquired;
    }
    // Makes Cleanup save the settings. It is set only after the credentials were acquired, so a
    // choice that did not work is not saved.
    m_userChoseCertificate = TRUE;
    return 0;
}

// Needs the credentials from Init. The NULL context argument asks for a new context, which is
// written to m_context; the server's name goes along as the target. The token is allocated by the
// package, and the caller owns it once 0 is returned.
HRESULT SchannelContext::InitiateHandshake(BYTE** token, DWORD* length)
{
    *token = NULL;
    *length = 0;
    WCHAR* Target = Narrow_ToWideCopy(m_serverHost, CP_ACP);
    SecBuffer Out = {0, SECBUFFER_TOKEN, NULL};
    SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &Out};
    ULONG Attributes = 0;
    SECURITY_STATUS Status =
        m_table.InitializeSecurityContextW(&m_credentials, NULL, Target, Requirements(), 0, SECURITY_NATIVE_DREP, NULL,
                                           0, &m_context, &OutDesc, &Attributes, NULL);
    free(Target);
    // A first call has to ask for an answer from the server, so every other status, success
    // included, counts as a failure.
    if (Status != SEC_I_CONTINUE_NEEDED) {
        m_status = (DWORD)Status;
        FreeToken(Out.pvBuffer);
        return E_FAIL;
    }
    // Set before the token is checked, so that Cleanup deletes the context even when no token came
    // out.
    m_haveContext = TRUE;
    if (Out.pvBuffer == NULL || Out.cbBuffer == 0) {
        FreeToken(Out.pvBuffer);
        return E_UNEXPECTED;
    }
    *token = (BYTE*)Out.pvBuffer;
    *length = Out.cbBuffer;
    return 0;
}

// Passes the collected bytes to the existing context and turns its status into a result. A token
// can accompany Complete, Continue and Failed; the caller sends it and gives it to FreeToken.
int SchannelContext::HandshakeStep(DWORD inputLength, const BYTE* input, BYTE** token, DWORD* length, DWORD* extra)
{
    *token = NULL;
    *length = 0;
    *extra = 0;
    SecBuffer In[2] = {{inputLength, SECBUFFER_TOKEN, (void*)input}, {0, SECBUFFER_EMPTY, NULL}};
    SecBufferDesc InDesc = {SECBUFFER_VERSION, 2, In};
    SecBuffer Out = {0, SECBUFFER_TOKEN, NULL};
    SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &Out};
    ULONG Attributes = 0;
    SECURITY_STATUS Status =
        m_table.InitializeSecurityContextW(&m_credentials, &m_context, NULL, Requirements(), 0, SECURITY_NATIVE_DREP,
                                           &InDesc, 0, NULL, &OutDesc, &Attributes, NULL);
    // Schannel retypes the empty second input buffer to SECBUFFER_EXTRA when it did not use all
    // the input, and its cbBuffer then counts the unused bytes at the end.
    BOOL Extra = In[1].BufferType == SECBUFFER_EXTRA;
    // A failed status with ISC_RET_EXTENDED_ERROR still brings a token: the TLS alert that tells
    // the server why the handshake ended. It is therefore handed out with
    // SchannelHandshake_Failed.
    BOOL Sendable = Status == SEC_E_OK || Status == SEC_I_CONTINUE_NEEDED ||
                    (FAILED(Status) && (Attributes & ISC_RET_EXTENDED_ERROR));
    if (Sendable && Out.pvBuffer != NULL && Out.cbBuffer != 0) {
        *token = (BYTE*)Out.pvBuffer;
        *length = Out.cbBuffer;
        // SEC_E_OK passes through with the token still set, so the last message of the handshake
        // can be sent while the completion below deals with the extra bytes.
        if (Status != SEC_E_OK) {
            if (Extra)
                *extra = In[1].cbBuffer;
            if (Status == SEC_I_CONTINUE_NEEDED)
                return SchannelHandshake_Continue;
            m_status = (DWORD)Status;
            return SchannelHandshake_Failed;
        }
    }
    // The input ends in the middle of a record. *extra stays 0, which tells this case from the
    // other Incomplete result: the caller keeps all the input and adds to it.
    if (Status == SEC_E_INCOMPLETE_MESSAGE) {
        FreeToken(Out.pvBuffer);
        return SchannelHandshake_Incomplete;
    }
    // Of 1200 input bytes with 300 unused, the copy starts at offset 900. *extra stays 0 because
    // those bytes now wait in m_pending, where ReadAndDecrypt finds them even if the socket has
    // nothing new.
    if (Status == SEC_E_OK) {
        // Application data that came with the server's last message.
        if (Extra && !AppendPending(input + inputLength - In[1].cbBuffer, In[1].cbBuffer)) {
            m_status = (DWORD)SEC_E_INTERNAL_ERROR;
            return E_OUTOFMEMORY;
        }
        return SchannelHandshake_Complete;
    }
    FreeToken(Out.pvBuffer);
    *token = NULL;
    *length = 0;
    // The server wants a client certificate. This status is not a FAILED one, so without its own
    // test it would be taken for a request for more data.
    if (Status == SEC_I_INCOMPLETE_CREDENTIALS) {
        m_status = (DWORD)Status;
        return E_NOTIMPL;
    }
    if (Status == SEC_E_INVALID_TOKEN || FAILED(Status)) {
        m_status = (DWORD)Status;
        return E_FAIL;
    }
    // The context took one part of the input, produced nothing to send, and has bytes left over.
    // Of these the caller keeps only the last *extra and calls again.
    if (Extra) {
        *extra = In[1].cbBuffer;
        return SchannelHandshake_Incomplete;
    }
    return SchannelHandshake_NeedData;
}

// The verdict passes from check to check, and each one runs only while it is still 0. That lets
// one exit at the end free the name and the certificate on all paths below.
HRESULT SchannelContext::VerifyServerCertificate()
{
    GatewayLog& Log = GatewayApp.Log();
    const char* Host = m_serverHost != NULL ? m_serverHost : "";
    if (LVClientRegistryKey(SettingsKeyName).QueryDword(u"SecureSession.IgnoreServerCert", 0) != 0 &&
        !GatewayOptions_LeniencyForbidden()) {
        Log.Printf("SecureSession.IgnoreServerCert on. Ignoring server certificate...");
        Log.Printf("Server certificate of %s:%d not checked", Host, m_serverPort);
        return 0;
    }
    PCCERT_CONTEXT Certificate = NULL;
    DWORD Verdict = (DWORD)m_table.QueryContextAttributesW(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &Certificate);
    if (Verdict == 0 && (Certificate == NULL || m_serverHost == NULL))
        Verdict = (DWORD)SEC_E_WRONG_PRINCIPAL;
    // A new handshake must show the certificate the first one did.
    if (Verdict == 0 && m_acceptedCertificate != NULL &&
        (Certificate->cbCertEncoded != m_acceptedLength ||
         memcmp(Certificate->pbCertEncoded, m_acceptedCertificate, m_acceptedLength) != 0)) {
        Log.Printf("The server certificate of %s:%d changed in a new handshake", Host, m_serverPort);
        Verdict = (DWORD)SEC_E_WRONG_PRINCIPAL;
    }
    WCHAR* WideName = NULL;
    if (Verdict == 0) {
        WideName = Narrow_ToWideCopy(m_serverHost, CP_ACP);
        if (m_serverHost == NULL)
            Verdict = (DWORD)SEC_E_WRONG_PRINCIPAL;
        else if (WideName == NULL)
            Verdict = (DWORD)SEC_E_INSUFFICIENT_MEMORY;
    }
    if (Verdict == 0)
        Verdict = JudgeChain(Certificate, WideName);
    // Only a certificate that passed JudgeChain is remembered, and only the first. A later
    // handshake is compared with it byte for byte and its chain is judged again. Cleanup does not
    // clear it.
    if (Verdict == 0 && m_acceptedCertificate == NULL) {
        m_acceptedCertificate = (BYTE*)malloc(Certificate->cbCertEncoded);
        if (m_acceptedCertificate == NULL) {
            Verdict = (DWORD)SEC_E_INSUFFICIENT_MEMORY;
        } else {
            memcpy(m_acceptedCertificate, Certificate->pbCertEncoded, Certificate->cbCertEncoded);
            m_acceptedLength = Certificate->cbCertEncoded;
        }
    }
    free(WideName);
    if (Certificate != NULL)
        m_crypt32.CertFreeCertificateContext(Certificate);
    if (Verdict == 0)
        return 0;
    m_status = Verdict;
    return E_FAIL;
}

// Schannel was told not to judge the server, so this is where the chain and the name are checked.
// The caller keeps ownership of both arguments, and the chain built here is freed before
// returning.
DWORD SchannelContext::JudgeChain(PCCERT_CONTEXT certificate, WCHAR* host)
{
    CERT_CHAIN_PARA ChainPara = {};
    ChainPara.cbSize = sizeof ChainPara;
    PCCERT_CHAIN_CONTEXT Chain = NULL;
    // The certificate's own store is passed as an additional one, so that intermediate
    // certificates sent by the server can be used to build the chain.
    if (!m_crypt32.CertGetCertificateChain(NULL, certificate, NULL, certificate->hCertStore, &ChainPara, 0, NULL,
                                           &Chain))
        return GetLastError();
    LogCertChain(Chain);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA Ssl = {};
    Ssl.cbStruct = sizeof Ssl;
    Ssl.dwAuthType = AUTHTYPE_SERVER;
    // The policy compares this name with the certificate's and reports CERT_E_CN_NO_MATCH when
    // they differ.
    Ssl.pwszServerName = host;
    CERT_CHAIN_POLICY_PARA PolicyPara = {};
    PolicyPara.cbSize = sizeof PolicyPara;
    PolicyPara.pvExtraPolicyPara = &Ssl;
    CERT_CHAIN_POLICY_STATUS PolicyStatus = {};
    PolicyStatus.cbSize = sizeof PolicyStatus;
    DWORD Verdict = 0;
    GatewayLog& Log = GatewayApp.Log();
    // A FALSE return means that the policy could not be applied at all, so that error is final.
    // The user's trust and the options are consulted only for a verdict in PolicyStatus.
    if (!m_crypt32.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, Chain, &PolicyPara, &PolicyStatus)) {
        Verdict = GetLastError();
    } else if (PolicyStatus.dwError == 0) {
        Log.Printf("Certificate chain validated");
    } else {
        Verdict = PolicyStatus.dwError;
        LogVerificationFailure(Verdict);
        // A certificate of an unknown authority that the person trusted
        // for this very server; a refused one is noted for the question.
        if (Verdict == (DWORD)CERT_E_UNTRUSTEDROOT && !GatewayOptions_LeniencyForbidden()) {
            if (ServerCertTrust_IsTrusted(m_serverHost, m_serverPort, certificate->pbCertEncoded,
                                          certificate->cbCertEncoded)) {
                Log.Printf("Server certificate trusted by the user for %s:%d", m_serverHost, m_serverPort);
                Verdict = 0;
            } else {
                ServerCertTrust_NoteRefused(m_serverHost, m_serverPort, certificate->pbCertEncoded,
                                            certificate->cbCertEncoded);
            }
        }
        // Once the verdict is 0 no row matches any more, so at most one tolerance is applied and
        // logged. An expired certificate, for example, needs option 0x8000; with only 0x20000 on,
        // CERT_E_EXPIRED is returned.
        for (const Tolerance& Each : Tolerances)
            if (Each.Error == Verdict && GatewayApp.Options().IsOn(Each.Option) &&
                !GatewayOptions_LeniencyForbidden()) {
                Log.Printf("%s", Each.Line);
                Log.Printf("Tolerated for %s:%d", m_serverHost, m_serverPort);
                Verdict = 0;
            }
    }
    m_crypt32.CertFreeCertificateChain(Chain);
    return Verdict;
}

// Splits the data into records no larger than the package allows and sends each before encrypting
// the next. The context must have finished its handshake, since the stream sizes come from it. A
// length of 0 sends nothing and returns 0.
HRESULT SchannelContext::EncryptAndSend(DWORD length, CHttpSocket* socket, const BYTE* data)
{
    SecPkgContext_StreamSizes Sizes = {};
    SECURITY_STATUS Status = m_table.QueryContextAttributesW(&m_context, SECPKG_ATTR_STREAM_SIZES, &Sizes);
    if (Status != SEC_E_OK) {
        m_status = (DWORD)Status;
        return E_FAIL;
    }
    // One block for the largest record serves all pieces. Encryption works in place, so the data
    // is copied into it and the caller's buffer stays unchanged.
    auto* Block = (BYTE*)calloc(1, (size_t)Sizes.cbHeader + Sizes.cbMaximumMessage + Sizes.cbTrailer);
    if (Block == NULL) {
        m_status = (DWORD)SEC_E_INTERNAL_ERROR;
        return E_OUTOFMEMORY;
    }
    HRESULT Result = 0;
    for (DWORD Done = 0; Done < length;) {
        // With a maximum of 16384, for example, 40000 bytes go out as pieces of 16384, 16384 and
        // 7232.
        DWORD Piece = length - Done < Sizes.cbMaximumMessage ? length - Done : Sizes.cbMaximumMessage;
        memcpy(Block + Sizes.cbHeader, data + Done, Piece);
        // The trailer starts right behind the piece and not at the end of the block, so that a
        // short last record is still contiguous and can be sent in one call.
        SecBuffer Buffers[4] = {{Sizes.cbHeader, SECBUFFER_STREAM_HEADER, Block},
                                {Piece, SECBUFFER_DATA, Block + Sizes.cbHeader},
                                {Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, Block + Sizes.cbHeader + Piece},
                                {0, SECBUFFER_EMPTY, NULL}};
        SecBufferDesc Desc = {SECBUFFER_VERSION, 4, Buffers};
        Status = m_table.EncryptMessage(&m_context, 0, &Desc, 0);
        if (Status != SEC_E_OK) {
            m_status = (DWORD)Status;
            Result = E_FAIL;
            break;
        }
        // The lengths are read back from the buffers because EncryptMessage may shorten the
        // trailer. Sending the reserved size would put stray bytes between two records.
        if (!socket->SendAll(Block, Buffers[0].cbBuffer + Buffers[1].cbBuffer + Buffers[2].cbBuffer)) {
            Result = E_FAIL;
            break;
        }
        Done += Piece;
    }
    free(Block);
    return Result;
}

// Reads what the socket has announced, adds it to the pending bytes and has DecryptPending deliver
// the plaintext. The result tells the caller whether to read again, start a new handshake or wait.
int SchannelContext::ReadAndDecrypt(CHttpSocket* socket)
{
    u_long Announced = 0;
    if (!socket->IOCtl(FIONREAD, &Announced)) {
        m_status = socket->m_lastError;
        return E_FAIL;
    }
    u_long Received = 0;
    if (Announced == 0) {
        // No new bytes and none pending: if the peer has closed, the response is complete. With
        // bytes pending, such as those HandshakeStep left, decryption goes ahead without a read.
        if (m_pendingLength == 0) {
            if (socket->IsCloseNotified())
                socket->Decoder().ResponseComplete = TRUE;
            return SchannelRead_Done;
        }
    } else {
        auto* Buffer = (BYTE*)calloc(1, (size_t)Announced + 2);
        if (Buffer == NULL) {
            m_status = (DWORD)SEC_E_INTERNAL_ERROR;
            return E_OUTOFMEMORY;
        }
        int Count = socket->Receive(Buffer, (int)Announced, SocketFlag_WaitReady);
        // The order of the test matters: a count of 0 or less never reaches AppendPending. Inside
        // the block a positive count can therefore only mean that there was no memory.
        if (Count <= 0 || !AppendPending(Buffer, (DWORD)Count)) {
            free(Buffer);
            if (Count < 0) {
                m_status = (DWORD)WSAGetLastError();
                return E_FAIL;
            }
            if (Count == 0) {
                m_status = WSAECONNRESET;
                return E_UNEXPECTED;
            }
            m_status = (DWORD)SEC_E_INTERNAL_ERROR;
            return E_OUTOFMEMORY;
        }
        free(Buffer);
        Received = (u_long)Count;
    }
    if (DecryptPending(socket) == SEC_I_RENEGOTIATE)
        return SchannelRead_Renegotiate;
    // If 5000 bytes were announced and 3000 received, the result is SchannelRead_More. When only
    // pending bytes were decrypted both counts are 0, which gives SchannelRead_Done.
    return Received < Announced ? SchannelRead_More : SchannelRead_Done;
}

// Works through m_pending record by record and decrypts in place. It returns 1 when the rest is a
// partial record, which stays in m_pending until AppendPending adds to it.
HRESULT SchannelContext::DecryptPending(CHttpSocket* socket)
{
    SECURITY_STATUS Last = SEC_E_OK;
    while (m_pendingLength > 0) {
        int Error = 0;
        if (socket->CheckAbort(&Error)) {
            m_status = (DWORD)Error;
            return E_UNEXPECTED;
        }
        SecBuffer Buffers[4] = {{m_pendingLength, SECBUFFER_DATA, m_pending},
                                {0, SECBUFFER_EMPTY, NULL},
                                {0, SECBUFFER_EMPTY, NULL},
                                {0, SECBUFFER_EMPTY, NULL}};
        SecBufferDesc Desc = {SECBUFFER_VERSION, 4, Buffers};
        Last = m_table.DecryptMessage(&m_context, &Desc, 0, NULL);
        if (Last == SEC_E_INCOMPLETE_MESSAGE)
            return 1;
        if (Last == SEC_E_OK || Last == SEC_I_RENEGOTIATE) {
            // The search skips the first buffer, which went in as SECBUFFER_DATA holding the whole
            // input and could be mistaken for the plaintext.
            PSecBuffer Data = FirstOfType(Buffers + 1, 3, SECBUFFER_DATA);
            PSecBuffer Extra = FirstOfType(Buffers + 1, 3, SECBUFFER_EXTRA);
            // The plaintext lies inside m_pending, so it must be handed over before the memmove
            // below overwrites it. A record without data is not passed on.
            if (Data != NULL && Data->cbBuffer != 0)
                socket->ProcessData((const char*)Data->pvBuffer, Data->cbBuffer);
            if (Extra == NULL)
                break;
            // The rest moves to the front, and since the ranges can overlap it takes memmove. With
            // 1500 bytes pending and 400 left over, the loop goes on with 400; with 5 left it
            // returns and waits for more.
            memmove(m_pending, Extra->pvBuffer, Extra->cbBuffer);
            m_pendingLength = Extra->cbBuffer;
            if (m_pendingLength < ShortestRecord)
                return 1;
            continue;
        }
        DiscardPending();
        // The server has sent its close notification. By default this ends the reading quietly
        // with 0; with IgnoreSecContextExpiredWarning set to 0 it becomes an error.
        if (Last == SEC_I_CONTEXT_EXPIRED) {
            if (m_ignoreContextExpired)
                return 0;
            m_status = (DWORD)Last;
            return E_UNEXPECTED;
        }
        m_status = (DWORD)Last;
        return E_FAIL;
    }
    DiscardPending();
    return Last;
}

// Takes two steps: the control token marks the context as closing, and the next
// InitializeSecurityContextW call then produces the close notification to send. The context and
// the credentials are not released here; Cleanup does that.
HRESULT SchannelContext::Shutdown(CHttpSocket* socket)
{
    DWORD Kind = SCHANNEL_SHUTDOWN;
    SecBuffer Control = {sizeof Kind, SECBUFFER_TOKEN, &Kind};
    SecBufferDesc ControlDesc = {SECBUFFER_VERSION, 1, &Control};
    SECURITY_STATUS Status = m_table.ApplyControlToken(&m_context, &ControlDesc);
    if (FAILED(Status)) {
        m_status = (DWORD)Status;
        return E_UNEXPECTED;
    }
    SecBuffer Out = {0, SECBUFFER_TOKEN, NULL};
    SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &Out};
    ULONG Attributes = 0;
    Status = m_table.InitializeSecurityContextW(&m_credentials, &m_context, NULL, Requirements(), 0,
                                                SECURITY_NATIVE_DREP, NULL, 0, &m_context, &OutDesc, &Attributes, NULL);
    if (FAILED(Status)) {
        m_status = (DWORD)Status;
        FreeToken(Out.pvBuffer);
        return E_FAIL;
    }
    if (Out.pvBuffer != NULL && Out.cbBuffer != 0 && !socket->SendAll(Out.pvBuffer, Out.cbBuffer)) {
        // The socket error is read before FreeToken, whose call could replace it.
        m_status = (DWORD)WSAGetLastError();
        FreeToken(Out.pvBuffer);
        return E_FAIL;
    }
    FreeToken(Out.pvBuffer);
    return 0;
}

// Tokens are allocated by the package (ISC_REQ_ALLOCATE_MEMORY), so they go back through its table
// and not through free. This has to happen before Cleanup, which empties the table. NULL is
// accepted, so callers need not check.
int SchannelContext::FreeToken(void* token)
{
    if (token == NULL)
        return 0;
    m_table.FreeContextBuffer(token);
    return 1;
}

// Adds a copy of the bytes, so the caller keeps its buffer. With data NULL the added space is
// filled with zeros.
BOOL SchannelContext::AppendPending(const BYTE* data, DWORD length)
{
    if (length == 0)
        return TRUE;
    // The result goes to a separate pointer because realloc leaves the old block alone when it
    // fails; m_pending and its length then remain valid.
    auto* Grown = (BYTE*)realloc(m_pending, (size_t)m_pendingLength + length);
    if (Grown == NULL)
        return FALSE;
    if (data != NULL)
        memcpy(Grown + m_pendingLength, data, length);
    else
        memset(Grown + m_pendingLength, 0, length);
    m_pending = Grown;
    m_pendingLength += length;
    return TRUE;
}

void SchannelContext::DiscardPending()
{
    free(m_pending);
    m_pending = NULL;
    m_pendingLength = 0;
}

// Releases in reverse order of need: the settings are saved before they are deleted, and the
// context and the credentials go before FreeLibrary, because the functions that free them live in
// that library. Clearing the flags and pointers keeps a second call, such as the destructor's,
// from releasing them twice.
void SchannelContext::Cleanup()
{
    if (m_userChoseCertificate && m_certificateSettings != NULL)
        m_certificateSettings->SaveChanged();
    m_userChoseCertificate = FALSE;
    delete m_certificateSettings;
    m_certificateSettings = NULL;
    if (m_haveContext)
        m_table.DeleteSecurityContext(&m_context);
    if (m_haveCredentials)
        m_table.FreeCredentialsHandle(&m_credentials);
    m_haveContext = m_haveCredentials = FALSE;
    if (m_securityLibrary != NULL)
        FreeLibrary(m_securityLibrary);
    m_securityLibrary = NULL;
    m_table = {};
    m_crypt32.Free();
}
