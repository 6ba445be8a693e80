// The socket layer's hookup of the TLS library: its allocator, the
// restricted algorithm set of the initialisation masks, the seeding of its
// random generator, and the handshake-state and cipher log lines.
#include "psock.h"

#include "crt/crt.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

namespace {

void* TlsMalloc(size_t Size, const char*, int) { return PSOCK_malloc(Size); }

void* TlsRealloc(void* Block, size_t Size, const char*, int)
{
    if (Block == NULL)
        return PSOCK_malloc(Size);
    if (Size == 0) {
        PSOCK_free(Block);
        return NULL;
    }
    return PSOCK_realloc(Block, Size);
}

void TlsFree(void* Block, const char*, int) { PSOCK_free(Block); }

// The masks of the last initialisation; the driver's defaults until then.
ULONG CipherMask = PSOCK_TLS_CIPHER_MASK;
ULONG DigestMask = PSOCK_TLS_DIGEST_MASK;

OSSL_PROVIDER* DefaultProvider;
OSSL_PROVIDER* LegacyProvider;

// A braced GUID text and its terminator, mixed into the random pool at start.
const char SeedText[39] = "{5C3A9E61-7D2B-4F08-A1C4-93E6B20D7F15}";
static_assert(sizeof(SeedText) == 39);

struct CipherRow {
    ULONG Bit;
    PCSTR Names;  // cipher-list keywords the bit admits
};
// AES-CBC is always admitted; bits without a TLS cipher suite of their own
// (RC2, single DES, Blowfish, CAST) admit nothing here.
const CipherRow CipherRows[] = {
    {0x1, "AESGCM"}, {0x20, "3DES"}, {0x100, "RC4"}, {0x1000, "IDEA"}, {0x2000, "CAMELLIA"}, {0x4000, "SEED"},
};

struct StateName {
    OSSL_HANDSHAKE_STATE State;
    PCSTR Line;
};
const StateName StateNames[] = {
    {TLS_ST_OK, "[SSL_ST_OK]\n"},
    {TLS_ST_BEFORE, "[SSL_ST_BEFORE|SSL_ST_CONNECT]\n"},
    {TLS_ST_CW_CLNT_HELLO, "[SSL3_ST_CW_CLNT_HELLO_A]\n"},
    {TLS_ST_CR_SRVR_HELLO, "[SSL3_ST_CR_SRVR_HELLO_A]\n"},
    {TLS_ST_CR_CERT, "[SSL3_ST_CR_CERT_A]\n"},
    {TLS_ST_CR_CERT_STATUS, "[SSL3_ST_CR_CERT_STATUS_A]\n"},
    {TLS_ST_CR_KEY_EXCH, "[SSL3_ST_CR_KEY_EXCH_A]\n"},
    {TLS_ST_CR_CERT_REQ, "[SSL3_ST_CR_CERT_REQ_A]\n"},
    {TLS_ST_CR_SRVR_DONE, "[SSL3_ST_CR_SRVR_DONE_A]\n"},
    {TLS_ST_CW_CERT, "[SSL3_ST_CW_CERT_A]\n"},
    {TLS_ST_CW_KEY_EXCH, "[SSL3_ST_CW_KEY_EXCH_A]\n"},
    {TLS_ST_CW_CERT_VRFY, "[SSL3_ST_CW_CERT_VRFY_A]\n"},
    {TLS_ST_CW_CHANGE, "[SSL3_ST_CW_CHANGE_A]\n"},
    {TLS_ST_CW_NEXT_PROTO, "[SSL3_ST_CW_NEXT_PROTO_A]\n"},
    {TLS_ST_CW_FINISHED, "[SSL3_ST_CW_FINISHED_A]\n"},
    {TLS_ST_CR_SESSION_TICKET, "[SSL3_ST_CR_SESSION_TICKET_A]\n"},
    {TLS_ST_CR_FINISHED, "[SSL3_ST_CR_FINISHED_A]\n"},
};

}

int PSOCK_SetTlsMemoryFunctions() { return CRYPTO_set_mem_functions(TlsMalloc, TlsRealloc, TlsFree); }

ULONG PSOCK_SslLibraryInit(ULONG Ciphers, ULONG Digests)
{
    CipherMask = Ciphers;
    DigestMask = Digests;
    if (!OPENSSL_init_ssl(0, NULL))
        return 0;
    // RC2 (of PKCS#12 files) lives in the library's legacy provider; loading
    // it replaces the implicit default one, which is therefore named too.
    if ((Ciphers & 0x400) && LegacyProvider == NULL) {
        DefaultProvider = OSSL_PROVIDER_load(NULL, "default");
        LegacyProvider = OSSL_PROVIDER_load(NULL, "legacy");
    }
    return 1;
}

ULONG PSOCK_TlsCipherList(PCHAR Buffer, ULONG Size, PCHAR Suites, ULONG SuitesSize)
{
    NTSTATUS Status = RtlStringCbCopyA(Buffer, Size, "AES:-AESGCM:!AESCCM");
    for (const CipherRow& Row : CipherRows) {
        if ((CipherMask & Row.Bit) && NT_SUCCESS(Status))
            Status = RtlStringCbCatA(Buffer, Size, ":");
        if ((CipherMask & Row.Bit) && NT_SUCCESS(Status))
            Status = RtlStringCbCatA(Buffer, Size, Row.Names);
    }
    if (NT_SUCCESS(Status))
        Status = RtlStringCbCatA(Buffer, Size, ":!aNULL:!eNULL:!PSK:!SRP");
    if (NT_SUCCESS(Status) && (DigestMask & 0x100) == 0)
        Status = RtlStringCbCatA(Buffer, Size, ":!aECDSA");
    if (NT_SUCCESS(Status) && (DigestMask & 0x10) == 0)
        Status = RtlStringCbCatA(Buffer, Size, ":!aDSS");
    if (NT_SUCCESS(Status))
        Status = RtlStringCbCopyA(Suites, SuitesSize,
                                  (CipherMask & 0x1) ? "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384" : "");
    return NT_SUCCESS(Status) ? 1 : 0;
}

ULONG PSOCK_ApplyTlsAlgorithms(ssl_ctx_st* Context)
{
    CHAR List[256];
    CHAR Suites[64];
    if (!PSOCK_TlsCipherList(List, sizeof List, Suites, sizeof Suites))
        return 0;
    return SSL_CTX_set_cipher_list(Context, List) && SSL_CTX_set_ciphersuites(Context, Suites) ? 1 : 0;
}

ULONG PSOCK_RandPoll()
{
    // The library draws its seed from the operating system; the thread id
    // is mixed in as additional input that claims no entropy.
    if (RAND_poll() != 1 || RAND_status() != 1)
        return 0;
    ULONG ThreadId = (ULONG)(ULONG_PTR)PsGetCurrentThreadId();
    RAND_add(&ThreadId, sizeof ThreadId, 0);
    return 1;
}

ULONG PSOCK_SeedTls()
{
    if (!PSOCK_RandPoll())
        return 0;
    RAND_seed(SeedText, sizeof SeedText);
    return 1;
}

void PSOCK_LogSslState(int State)
{
    PCSTR Line = "[SSL_R_UNKNOWN_STATE]\n";
    for (const StateName& Row : StateNames)
        if ((int)Row.State == State)
            Line = Row.Line;
    PSOCK_LogText(Line);
}

void PSOCK_LogCipher(PCSTR Message, const ssl_cipher_st* Cipher)
{
    if (Cipher == NULL)
        return;
    int AlgorithmBits = 0;
    int StrengthBits = SSL_CIPHER_get_bits(Cipher, &AlgorithmBits);
    PSOCK_LogPrintf("%s: %s [ID=%08X; Exp=%d; AlgSt=%d; AlgVer=%d; StBits=%d; AlgBits=%d]\n", Message,
                    SSL_CIPHER_get_name(Cipher), (ULONG)SSL_CIPHER_get_id(Cipher), StrengthBits & 3,
                    (StrengthBits >> 2) & 0x7F, SSL_CIPHER_get_protocol_id(Cipher), StrengthBits, AlgorithmBits);
}
