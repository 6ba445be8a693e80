// The Schannel package over OpenSSL. Each context is an SSL object between
// two memory BIOs: received bytes go in one whole record at a time, so the
// bytes behind the record that finished a step are the caller's EXTRA, and
// whatever the engine writes is the caller's token or record.
#include "schannel.h"
#include "sspiint.h"

#include "crypt/certint.h"
#include "win32/win32int.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr ULONG_PTR CredentialTag = 0x53434843;
constexpr ULONG_PTR ContextTag = 0x53435854;
constexpr size_t RecordHeader = 5;
constexpr size_t MaxFragment = 16384;
// The largest record a peer may send: a fragment and its expansion.
constexpr size_t MaxRecord = RecordHeader + MaxFragment + 2048;
// What the context grants: the stream it always is, and what was asked.
constexpr ULONG GrantedFlags = ISC_RET_REPLAY_DETECT | ISC_RET_SEQUENCE_DETECT | ISC_RET_CONFIDENTIALITY |
                               ISC_RET_STREAM | ISC_RET_MUTUAL_AUTH;

struct Credential {
    SSL_CTX* Ctx = nullptr;
    X509* Certificate = nullptr;
    EVP_PKEY* Key = nullptr;
    ~Credential()
    {
        SSL_CTX_free(Ctx);
        X509_free(Certificate);
        EVP_PKEY_free(Key);
    }
};

struct Context {
    // The credential of the last call that named one: after
    // SEC_I_INCOMPLETE_CREDENTIALS the caller comes back with a new one.
    std::shared_ptr<Credential> Cred;
    SSL* Ssl = nullptr;
    BIO* In = nullptr;
    BIO* Out = nullptr;
    bool Established = false;
    // The server's certificate request was reported once; asked again
    // without a certificate, the handshake goes on without one.
    bool CertificateReported = false;
    // Stopped for credentials: the caller hands the same input again, of
    // which the engine already took this many bytes.
    bool AwaitingCredentials = false;
    size_t Replayed = 0;
    bool ShutdownAsked = false;
    bool Closed = false;
    ~Context() { SSL_free(Ssl); }
};

SspiHandles<Credential>& Credentials() { return Sspi_Handles<Credential, CredentialTag>(); }
SspiHandles<Context>& Contexts() { return Sspi_Handles<Context, ContextTag>(); }

// The length of the record at Data when all of it is there, else 0. Bytes
// that are no record go to the engine whole, which refuses them.
size_t WholeRecord(const BYTE* Data, size_t Length, size_t* Missing)
{
    *Missing = 0;
    if (Length < RecordHeader) {
        *Missing = RecordHeader - Length;
        return 0;
    }
    size_t Body = ((size_t)Data[3] << 8) | Data[4];
    bool Plausible = Data[0] >= 20 && Data[0] <= 24 && Data[1] == 3 && RecordHeader + Body <= MaxRecord;
    if (!Plausible)
        return Length;
    if (Length < RecordHeader + Body) {
        *Missing = RecordHeader + Body - Length;
        return 0;
    }
    return RecordHeader + Body;
}

std::string Pending(BIO* Bio)
{
    std::string Bytes(BIO_ctrl_pending(Bio), '\0');
    if (!Bytes.empty())
        BIO_read(Bio, Bytes.data(), (int)Bytes.size());
    return Bytes;
}

// A handshake the engine gave up, as Schannel tells it.
SECURITY_STATUS HandshakeFailure()
{
    unsigned long Error = ERR_peek_last_error();
    if (ERR_GET_LIB(Error) != ERR_LIB_SSL)
        return SEC_E_INTERNAL_ERROR;
    switch (ERR_GET_REASON(Error)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNSUPPORTED_SSL_VERSION:
        return SEC_E_UNSUPPORTED_FUNCTION;
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return SEC_E_ALGORITHM_MISMATCH;
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
        return SEC_E_INVALID_TOKEN;
    default:
        return SEC_E_ILLEGAL_MESSAGE;
    }
}

// The protocol bits, lowest first, and OpenSSL's versions (SSL 3 is not
// among them: the library has none).
const std::pair<DWORD, int> Protocols[] = {
    {SP_PROT_TLS1_CLIENT, TLS1_VERSION},
    {SP_PROT_TLS1_1_CLIENT, TLS1_1_VERSION},
    {SP_PROT_TLS1_2_CLIENT, TLS1_2_VERSION},
    {SP_PROT_TLS1_3_CLIENT, TLS1_3_VERSION},
};
const std::pair<int, unsigned long> VersionOptions[] = {
    {TLS1_1_VERSION, SSL_OP_NO_TLSv1_1},
    {TLS1_2_VERSION, SSL_OP_NO_TLSv1_2},
};

// The mask as the context's lowest and highest versions, the ones between
// that it leaves out switched off; false when it names none.
bool SetProtocols(SSL_CTX* Ctx, DWORD Mask)
{
    if (Mask == 0)
        Mask = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    int Lowest = 0, Highest = 0;
    for (auto& [Bit, Version] : Protocols)
        if (Mask & Bit) {
            Lowest = Lowest == 0 ? Version : Lowest;
            Highest = Version;
        }
    if (Lowest == 0)
        return false;
    for (auto& [Bit, Version] : Protocols)
        if (Version > Lowest && Version < Highest && !(Mask & Bit))
            for (auto& [OptionVersion, Option] : VersionOptions)
                if (OptionVersion == Version)
                    SSL_CTX_set_options(Ctx, Option);
    // The older protocols' ciphers and digests are below OpenSSL's default
    // security level: asked for, they are offered.
    if (Lowest < TLS1_2_VERSION && SSL_CTX_set_cipher_list(Ctx, "DEFAULT:@SECLEVEL=0") != 1)
        return false;
    return SSL_CTX_set_min_proto_version(Ctx, Lowest) == 1 && SSL_CTX_set_max_proto_version(Ctx, Highest) == 1;
}

// The server asked for a certificate: the credential's, or, the first
// time without one, a pause that InitializeSecurityContextW reports.
int ClientCertificate(SSL* Ssl, X509** Certificate, EVP_PKEY** Key)
{
    auto* C = (Context*)SSL_get_app_data(Ssl);
    if (C->Cred->Certificate != nullptr) {
        X509_up_ref(C->Cred->Certificate);
        EVP_PKEY_up_ref(C->Cred->Key);
        *Certificate = C->Cred->Certificate;
        *Key = C->Cred->Key;
        return 1;
    }
    if (C->CertificateReported)
        return 0;
    C->CertificateReported = true;
    return -1;
}

SECURITY_STATUS MakeContext(const std::shared_ptr<Credential>& Cred, const WCHAR* TargetName,
                           std::shared_ptr<Context>* Made)
{
    auto C = std::make_shared<Context>();
    C->Cred = Cred;
    C->Ssl = SSL_new(Cred->Ctx);
    C->In = BIO_new(BIO_s_mem());
    C->Out = BIO_new(BIO_s_mem());
    if (C->Ssl == nullptr || C->In == nullptr || C->Out == nullptr) {
        BIO_free(C->In);
        BIO_free(C->Out);
        return SEC_E_INSUFFICIENT_MEMORY;
    }
    BIO_set_mem_eof_return(C->In, -1);
    SSL_set_bio(C->Ssl, C->In, C->Out);
    SSL_set_app_data(C->Ssl, C.get());
    SSL_set_connect_state(C->Ssl);
    // The server's name goes with the hello, unless it is an address.
    if (TargetName != nullptr && TargetName[0] != 0) {
        std::string Host = Win32_Narrow(std::u16string_view(TargetName));
        in6_addr Address;
        bool Literal =
            inet_pton(AF_INET, Host.c_str(), &Address) == 1 || inet_pton(AF_INET6, Host.c_str(), &Address) == 1;
        if (!Literal && SSL_set_tlsext_host_name(C->Ssl, Host.c_str()) != 1)
            return SEC_E_TARGET_UNKNOWN;
    }
    *Made = std::move(C);
    return SEC_E_OK;
}

PSecBuffer BufferOfType(PSecBufferDesc Desc, ULONG Type)
{
    if (Desc == nullptr)
        return nullptr;
    for (ULONG i = 0; i < Desc->cBuffers; i++)
        if ((Desc->pBuffers[i].BufferType & 0xFFFF) == Type)
            return &Desc->pBuffers[i];
    return nullptr;
}

ULONG EmptyBuffers(PSecBufferDesc Desc)
{
    ULONG Count = 0;
    for (ULONG i = 0; Desc != nullptr && i < Desc->cBuffers; i++)
        Count += (Desc->pBuffers[i].BufferType & 0xFFFF) == SECBUFFER_EMPTY ? 1 : 0;
    return Count;
}

// The engine's output as the caller's token.
SECURITY_STATUS PlaceToken(const std::string& Token, ULONG Req, PSecBufferDesc Output, ULONG* Attr)
{
    PSecBuffer Out = BufferOfType(Output, SECBUFFER_TOKEN);
    if (Out == nullptr)
        return Token.empty() ? SEC_E_OK : SEC_E_BUFFER_TOO_SMALL;
    if (Req & ISC_REQ_ALLOCATE_MEMORY) {
        Out->pvBuffer = nullptr;
        if (!Token.empty()) {
            Out->pvBuffer = Sspi_Alloc(Token.size());
            if (Out->pvBuffer == nullptr)
                return SEC_E_INSUFFICIENT_MEMORY;
            memcpy(Out->pvBuffer, Token.data(), Token.size());
        }
        *Attr |= ISC_RET_ALLOCATED_MEMORY;
    } else if (Token.size() > Out->cbBuffer) {
        return SEC_E_BUFFER_TOO_SMALL;
    } else {
        memcpy(Out->pvBuffer, Token.data(), Token.size());
    }
    Out->cbBuffer = (ULONG)Token.size();
    return SEC_E_OK;
}

// Marks the first empty buffer of Desc as Type over Count bytes at Data.
void MarkEmpty(PSecBufferDesc Desc, ULONG Type, void* Data, size_t Count)
{
    if (PSecBuffer B = BufferOfType(Desc, SECBUFFER_EMPTY)) {
        B->BufferType = Type;
        B->pvBuffer = Data;
        B->cbBuffer = (ULONG)Count;
    }
}

// One handshake step over Input's token: records go in one at a time
// until the engine has what it waited for or the input runs out.
SECURITY_STATUS HandshakeStep(Context& C, PSecBufferDesc Input, std::string* Token, bool* Failed)
{
    PSecBuffer In = BufferOfType(Input, SECBUFFER_TOKEN);
    auto* Data = In != nullptr ? (BYTE*)In->pvBuffer : nullptr;
    size_t Length = In != nullptr ? In->cbBuffer : 0;
    // Bytes behind a record go back through an empty buffer: without one
    // they would be lost.
    *Failed = false;
    if (Length != 0 && EmptyBuffers(Input) == 0)
        return SEC_E_INVALID_TOKEN;
    size_t Taken = 0, Missing = 0;
    if (C.AwaitingCredentials) {
        Taken = std::min(C.Replayed, Length);
        C.AwaitingCredentials = false;
    }
    ERR_clear_error();
    for (;;) {
        int Result = SSL_do_handshake(C.Ssl);
        if (Result == 1) {
            C.Established = true;
            *Token = Pending(C.Out);
            if (Length > Taken)
                MarkEmpty(Input, SECBUFFER_EXTRA, Data + Taken, Length - Taken);
            return SEC_E_OK;
        }
        int Error = SSL_get_error(C.Ssl, Result);
        if (Error == SSL_ERROR_WANT_X509_LOOKUP) {
            C.AwaitingCredentials = true;
            C.Replayed = Taken;
            return SEC_I_INCOMPLETE_CREDENTIALS;
        }
        if (Error != SSL_ERROR_WANT_READ) {
            *Failed = true;
            *Token = Pending(C.Out);
            return HandshakeFailure();
        }
        size_t Next = WholeRecord(Data + Taken, Length - Taken, &Missing);
        if (Next == 0)
            break;
        BIO_write(C.In, Data + Taken, (int)Next);
        Taken += Next;
    }
    *Token = Pending(C.Out);
    if (Taken == 0 && Token->empty()) {
        MarkEmpty(Input, SECBUFFER_MISSING, nullptr, Missing);
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    if (Length > Taken)
        MarkEmpty(Input, SECBUFFER_EXTRA, Data + Taken, Length - Taken);
    return SEC_I_CONTINUE_NEEDED;
}

// The most a record adds behind the 5-byte header: explicit IV, MAC or
// tag, padding, and TLS 1.3's inner content type.
ULONG TrailerSize(SSL* Ssl)
{
    const SSL_CIPHER* Cipher = SSL_get_current_cipher(Ssl);
    if (SSL_version(Ssl) >= TLS1_3_VERSION)
        return 16 + 1;
    if (SSL_CIPHER_is_aead(Cipher))
        return 8 + 16;
    const EVP_CIPHER* Evp = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(Cipher));
    const EVP_MD* Md = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(Cipher));
    ULONG Block = Evp != nullptr ? (ULONG)EVP_CIPHER_get_block_size(Evp) : 1;
    ULONG Mac = Md != nullptr ? (ULONG)EVP_MD_get_size(Md) : 64;
    ULONG Iv = Block > 1 && SSL_version(Ssl) >= TLS1_1_VERSION ? Block : 0;
    return Iv + Mac + Block;
}

ULONG BlockSize(SSL* Ssl)
{
    const SSL_CIPHER* Cipher = SSL_get_current_cipher(Ssl);
    if (SSL_version(Ssl) >= TLS1_3_VERSION || SSL_CIPHER_is_aead(Cipher))
        return 1;
    const EVP_CIPHER* Evp = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(Cipher));
    return Evp != nullptr ? (ULONG)EVP_CIPHER_get_block_size(Evp) : 1;
}

// The server's certificate as a context in a memory store of its own that
// holds the chain the server sent, for the caller's chain building.
SECURITY_STATUS QueryRemoteCertificate(Context& C, PCCERT_CONTEXT* Out)
{
    STACK_OF(X509)* Chain = SSL_get_peer_cert_chain(C.Ssl);
    if (Chain == nullptr || sk_X509_num(Chain) == 0)
        return SEC_E_NO_CREDENTIALS;
    HCERTSTORE Store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
    if (Store == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    *Out = nullptr;
    for (int i = 0; i < sk_X509_num(Chain); i++) {
        unsigned char* Der = nullptr;
        int Length = i2d_X509(sk_X509_value(Chain, i), &Der);
        PCCERT_CONTEXT Made =
            Length > 0 ? CertCreateCertificateContext(X509_ASN_ENCODING, Der, (DWORD)Length) : nullptr;
        OPENSSL_free(Der);
        if (Made != nullptr)
            CertAddCertificateContextToStore(Store, Made, CERT_STORE_ADD_ALWAYS, i == 0 ? Out : nullptr);
        CertFreeCertificateContext(Made);
    }
    // The store lasts as long as the context refers to it.
    CertCloseStore(Store, 0);
    return *Out != nullptr ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
}

SECURITY_STATUS QueryIssuers(Context& C, SecPkgContext_IssuerListInfoEx* List)
{
    const STACK_OF(X509_NAME)* Names = SSL_get0_peer_CA_list(C.Ssl);
    int Count = Names != nullptr ? sk_X509_NAME_num(Names) : 0;
    std::vector<std::string> Der;
    size_t Bytes = 0;
    for (int i = 0; i < Count; i++) {
        unsigned char* Encoded = nullptr;
        int N = i2d_X509_NAME(sk_X509_NAME_value(Names, i), &Encoded);
        if (N <= 0)
            return SEC_E_INTERNAL_ERROR;
        Der.emplace_back((const char*)Encoded, (size_t)N);
        OPENSSL_free(Encoded);
        Bytes += (size_t)N;
    }
    auto* Block = (BYTE*)Sspi_Alloc(Der.size() * sizeof(CERT_NAME_BLOB) + Bytes + 1);
    if (Block == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    auto* Blobs = (CERT_NAME_BLOB*)Block;
    BYTE* Next = Block + Der.size() * sizeof(CERT_NAME_BLOB);
    for (size_t i = 0; i < Der.size(); i++) {
        memcpy(Next, Der[i].data(), Der[i].size());
        Blobs[i].cbData = (DWORD)Der[i].size();
        Blobs[i].pbData = Next;
        Next += Der[i].size();
    }
    List->aIssuers = Blobs;
    List->cIssuers = (DWORD)Der.size();
    return SEC_E_OK;
}
}  // namespace

bool Schannel_OwnsHandle(const SecHandle* Handle)
{
    return Credentials().Owns(Handle) || Contexts().Owns(Handle);
}

SECURITY_STATUS Schannel_AcquireCredentials(ULONG CredentialUse, void* AuthData, PCredHandle Handle,
                                            PTimeStamp Expiry)
{
    if (Handle == nullptr)
        return SEC_E_INTERNAL_ERROR;
    if (CredentialUse != SECPKG_CRED_OUTBOUND)
        return SEC_E_UNSUPPORTED_FUNCTION;
    SCHANNEL_CRED Defaults = {};
    Defaults.dwVersion = SCHANNEL_CRED_VERSION;
    const auto* Cred = AuthData != nullptr ? (const SCHANNEL_CRED*)AuthData : &Defaults;
    if (Cred->dwVersion != SCHANNEL_CRED_VERSION)
        return SEC_E_INTERNAL_ERROR;
    if (Cred->cCreds > 1)
        return SEC_E_UNKNOWN_CREDENTIALS;
    auto Made = std::make_shared<Credential>();
    Made->Ctx = SSL_CTX_new(TLS_client_method());
    if (Made->Ctx == nullptr)
        return SEC_E_INSUFFICIENT_MEMORY;
    if (!SetProtocols(Made->Ctx, Cred->grbitEnabledProtocols))
        return SEC_E_ALGORITHM_MISMATCH;
    // One record per message, as the caller's buffers are laid out.
    SSL_CTX_set_options(Made->Ctx, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    SSL_CTX_set_verify(Made->Ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_client_cert_cb(Made->Ctx, ClientCertificate);
    // The client certificate needs its private key, and the key must be
    // the certificate's.
    if (Cred->cCreds == 1) {
        if (Cred->paCred == nullptr || Cred->paCred[0] == nullptr)
            return SEC_E_UNKNOWN_CREDENTIALS;
        const std::shared_ptr<CertEntry>& Entry = Cert_EntryOf(Cred->paCred[0]);
        if (Entry->Key == nullptr || X509_check_private_key(Entry->Cert, Entry->Key) != 1)
            return SEC_E_NO_CREDENTIALS;
        X509_up_ref(Entry->Cert);
        EVP_PKEY_up_ref(Entry->Key);
        Made->Certificate = Entry->Cert;
        Made->Key = Entry->Key;
    }
    Credentials().Register(std::move(Made), Handle);
    if (Expiry != nullptr)
        Expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    return SEC_E_OK;
}

SECURITY_STATUS Schannel_FreeCredentials(PCredHandle Handle)
{
    return Credentials().Unregister(Handle) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS Schannel_InitializeContext(PCredHandle CredentialHandle, PCtxtHandle ContextHandle,
                                           WCHAR* TargetName, ULONG ContextReq, PSecBufferDesc Input,
                                           PCtxtHandle NewContext, PSecBufferDesc Output, ULONG* ContextAttr,
                                           PTimeStamp Expiry)
{
    std::shared_ptr<Credential> Cred = Credentials().Find(CredentialHandle);
    std::shared_ptr<Context> C;
    if (ContextHandle != nullptr) {
        C = Contexts().Find(ContextHandle);
        if (C == nullptr || C->Closed)
            return SEC_E_INVALID_HANDLE;
        if (Cred != nullptr)
            C->Cred = Cred;
    } else {
        if (Cred == nullptr || NewContext == nullptr)
            return SEC_E_INVALID_HANDLE;
        SECURITY_STATUS Made = MakeContext(Cred, TargetName, &C);
        if (Made != SEC_E_OK)
            return Made;
    }
    std::string Token;
    bool Failed = false;
    SECURITY_STATUS Status;
    if (C->ShutdownAsked) {
        SSL_shutdown(C->Ssl);
        C->Closed = true;
        Token = Pending(C->Out);
        Status = SEC_E_OK;
    } else {
        Status = HandshakeStep(*C, Input, &Token, &Failed);
    }
    ULONG Attr = ContextReq & GrantedFlags;
    if (Failed) {
        // The alert that tells the server why, for a caller that sends it.
        if (!(ContextReq & ISC_REQ_EXTENDED_ERROR) || PlaceToken(Token, ContextReq, Output, &Attr) != SEC_E_OK)
            Token.clear();
        else
            Attr |= ISC_RET_EXTENDED_ERROR;
    } else {
        SECURITY_STATUS Placed = PlaceToken(Status == SEC_E_INCOMPLETE_MESSAGE ? std::string() : Token,
                                            ContextReq, Output, &Attr);
        if (Placed != SEC_E_OK)
            return Placed;
    }
    if (ContextAttr != nullptr)
        *ContextAttr = Attr;
    if (Expiry != nullptr)
        Expiry->QuadPart = 0x7FFFFFFFFFFFFFFFLL;
    if (ContextHandle == nullptr && !Failed)
        Contexts().Register(C, NewContext);
    else if (ContextHandle != nullptr && NewContext != nullptr && NewContext != ContextHandle)
        *NewContext = *ContextHandle;
    return Status;
}

SECURITY_STATUS Schannel_DeleteContext(PCtxtHandle Handle)
{
    return Contexts().Unregister(Handle) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS Schannel_QueryContext(PCtxtHandle Handle, ULONG Attribute, void* Buffer)
{
    std::shared_ptr<Context> C = Contexts().Find(Handle);
    if (C == nullptr)
        return SEC_E_INVALID_HANDLE;
    if (Buffer == nullptr)
        return SEC_E_INTERNAL_ERROR;
    switch (Attribute) {
    case SECPKG_ATTR_STREAM_SIZES: {
        if (!C->Established)
            return SEC_E_INVALID_HANDLE;
        auto* Sizes = (SecPkgContext_StreamSizes*)Buffer;
        Sizes->cbHeader = RecordHeader;
        Sizes->cbTrailer = TrailerSize(C->Ssl);
        Sizes->cbMaximumMessage = MaxFragment;
        Sizes->cBuffers = 4;
        Sizes->cbBlockSize = BlockSize(C->Ssl);
        return SEC_E_OK;
    }
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT:
        return QueryRemoteCertificate(*C, (PCCERT_CONTEXT*)Buffer);
    case SECPKG_ATTR_ISSUER_LIST_EX:
        return QueryIssuers(*C, (SecPkgContext_IssuerListInfoEx*)Buffer);
    default:
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

SECURITY_STATUS EncryptMessage(PCtxtHandle Handle, ULONG Qop, PSecBufferDesc Message, ULONG SequenceNumber)
{
    (void)Qop, (void)SequenceNumber;
    std::shared_ptr<Context> C = Contexts().Find(Handle);
    if (C == nullptr || !C->Established || C->Closed)
        return SEC_E_INVALID_HANDLE;
    PSecBuffer Header = BufferOfType(Message, SECBUFFER_STREAM_HEADER);
    PSecBuffer Data = BufferOfType(Message, SECBUFFER_DATA);
    PSecBuffer Trailer = BufferOfType(Message, SECBUFFER_STREAM_TRAILER);
    if (Header == nullptr || Data == nullptr || Trailer == nullptr || Data->cbBuffer == 0)
        return SEC_E_INVALID_TOKEN;
    if (Data->cbBuffer > MaxFragment)
        return SEC_E_INVALID_PARAMETER;
    if (Header->cbBuffer < RecordHeader || Trailer->cbBuffer < TrailerSize(C->Ssl))
        return SEC_E_BUFFER_TOO_SMALL;
    ERR_clear_error();
    if (SSL_write(C->Ssl, Data->pvBuffer, (int)Data->cbBuffer) != (int)Data->cbBuffer) {
        Pending(C->Out);
        return SEC_E_INTERNAL_ERROR;
    }
    std::string Record = Pending(C->Out);
    size_t Missing;
    size_t Rest = Record.size() - RecordHeader - Data->cbBuffer;
    if (Record.size() < RecordHeader + Data->cbBuffer ||
        WholeRecord((const BYTE*)Record.data(), Record.size(), &Missing) != Record.size() || Rest > Trailer->cbBuffer)
        return SEC_E_INTERNAL_ERROR;
    memcpy(Header->pvBuffer, Record.data(), RecordHeader);
    memcpy(Data->pvBuffer, Record.data() + RecordHeader, Data->cbBuffer);
    memcpy(Trailer->pvBuffer, Record.data() + RecordHeader + Data->cbBuffer, Rest);
    Header->cbBuffer = RecordHeader;
    Trailer->cbBuffer = (ULONG)Rest;
    return SEC_E_OK;
}

SECURITY_STATUS DecryptMessage(PCtxtHandle Handle, PSecBufferDesc Message, ULONG SequenceNumber, ULONG* Qop)
{
    (void)SequenceNumber;
    if (Qop != nullptr)
        *Qop = 0;
    std::shared_ptr<Context> C = Contexts().Find(Handle);
    if (C == nullptr || !C->Established)
        return SEC_E_INVALID_HANDLE;
    // The plaintext, the trailer and the bytes behind the record each need
    // an empty buffer.
    PSecBuffer Data = BufferOfType(Message, SECBUFFER_DATA);
    if (Data == nullptr || EmptyBuffers(Message) < 3)
        return SEC_E_INVALID_TOKEN;
    if (C->Closed)
        return SEC_I_CONTEXT_EXPIRED;
    auto* Bytes = (BYTE*)Data->pvBuffer;
    size_t Length = Data->cbBuffer, Missing;
    size_t Record = WholeRecord(Bytes, Length, &Missing);
    if (Record == 0) {
        MarkEmpty(Message, SECBUFFER_MISSING, nullptr, Missing);
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    ERR_clear_error();
    BIO_write(C->In, Bytes, (int)Record);
    std::vector<BYTE> Plain(MaxFragment + 1);
    int Read = SSL_read(C->Ssl, Plain.data(), (int)Plain.size());
    SECURITY_STATUS Status = SEC_E_OK;
    size_t Count = 0;
    if (Read > 0) {
        Count = (size_t)Read;
    } else {
        switch (SSL_get_error(C->Ssl, Read)) {
        case SSL_ERROR_ZERO_RETURN:
            C->Closed = true;
            Status = SEC_I_CONTEXT_EXPIRED;
            break;
        case SSL_ERROR_WANT_READ:
            break;
        default:
            Pending(C->Out);
            return ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC
                       ? SEC_E_DECRYPT_FAILURE
                       : SEC_E_ILLEGAL_MESSAGE;
        }
    }
    if (Status == SEC_E_OK && (SSL_in_init(C->Ssl) || BIO_ctrl_pending(C->Out) > 0))
        Status = SEC_I_RENEGOTIATE;
    // In place: the plaintext is never longer than the record's body.
    memcpy(Bytes + RecordHeader, Plain.data(), Count);
    Data->BufferType = SECBUFFER_STREAM_HEADER;
    Data->cbBuffer = RecordHeader;
    MarkEmpty(Message, SECBUFFER_DATA, Bytes + RecordHeader, Count);
    MarkEmpty(Message, SECBUFFER_STREAM_TRAILER, Bytes + RecordHeader + Count, Record - RecordHeader - Count);
    if (Length > Record)
        MarkEmpty(Message, SECBUFFER_EXTRA, Bytes + Record, Length - Record);
    return Status;
}

SECURITY_STATUS ApplyControlToken(PCtxtHandle Handle, PSecBufferDesc Input)
{
    std::shared_ptr<Context> C = Contexts().Find(Handle);
    if (C == nullptr)
        return SEC_E_INVALID_HANDLE;
    PSecBuffer Token = BufferOfType(Input, SECBUFFER_TOKEN);
    DWORD Kind = 0;
    if (Token == nullptr || Token->cbBuffer < sizeof Kind)
        return SEC_E_INVALID_TOKEN;
    memcpy(&Kind, Token->pvBuffer, sizeof Kind);
    if (Kind != SCHANNEL_SHUTDOWN)
        return SEC_E_UNSUPPORTED_FUNCTION;
    C->ShutdownAsked = true;
    return SEC_E_OK;
}
