/*
 * Checks the TLS side of the socket layer against the real OpenSSL library: its allocator, the
 * cipher strings built from two masks, the random generator, and the log lines for handshake
 * states and ciphers. The fixture starts the layer with two callbacks that append to one shared
 * string, which the logging tests compare with exact text. The masks are state of the layer and
 * outlast the call that sets them, so a test may change them freely: the next SetUp sets the
 * driver's pair again.
 */
#include "psock.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

namespace {

std::string Lines;

void CollectText(ULONG, PCSTR Text) { Lines += Text; }

void CollectPrintf(ULONG, PCSTR Format, va_list Arguments)
{
    // A line longer than 511 characters is cut but still terminated, so the append stops inside
    // Buffer.
    char Buffer[512];
    RtlStringCbVPrintfA(Buffer, sizeof Buffer, Format, Arguments);
    Lines += Buffer;
}

class PsockTlsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Cleared before the start, so anything the start or the mask setup logged would stay in
        // Lines. The cipher line test compares without clearing first and so relies on both being
        // silent.
        Lines.clear();
        PsockStartParams Params = {};
        Params.LogLevel = 1;
        Params.TextLog = CollectText;
        Params.PrintfLog = CollectPrintf;
        ASSERT_EQ(PSOCK_Startup(&Params), 1u);
        PSOCK_SslLibraryInit(PSOCK_TLS_CIPHER_MASK, PSOCK_TLS_DIGEST_MASK);
    }

    // The names of the cipher suites a context restricted to the masks offers.
    std::string ContextCiphers()
    {
        SSL_CTX* Context = SSL_CTX_new(TLS_client_method());
        EXPECT_EQ(PSOCK_ApplyTlsAlgorithms(Context), 1u);
        std::string Names;
        // The stack belongs to the context: it is not freed here, and the names are copied out
        // before the context goes.
        STACK_OF(SSL_CIPHER)* Ciphers = SSL_CTX_get_ciphers(Context);
        // The space after each name lets a search match a whole name: "ECDHE-RSA-AES128-SHA " does
        // not match "ECDHE-RSA-AES128-SHA256 ".
        for (int I = 0; I < sk_SSL_CIPHER_num(Ciphers); I++)
            Names += std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(Ciphers, I))) + " ";
        SSL_CTX_free(Context);
        return Names;
    }
};

TEST_F(PsockTlsTest, LibraryAllocatesFromTheSocketLayer)
{
    // The test program's main handed the allocator over before any use.
    void* Block = OPENSSL_malloc(24);
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(PSOCK_BlockLength(Block), 24u);
    Block = OPENSSL_realloc(Block, 40);
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(PSOCK_BlockLength(Block), 40u);
    OPENSSL_free(Block);

    NtTest_FailAllocations(1);
    EXPECT_EQ(OPENSSL_malloc(24), nullptr);
    NtTest_FailAllocations(0);
}

TEST_F(PsockTlsTest, MasksGiveTheCipherList)
{
    struct Case {
        ULONG Ciphers;
        ULONG Digests;
        const char* List;
        const char* Suites;
    };
    // In a cipher list "-" removes suites that a later entry may add back, while "!" bars them for
    // good. So the first row can end up with AESGCM after "-AESGCM", but never with AESCCM.
    const Case Cases[] = {
        {0x7423, 0x111, "AES:-AESGCM:!AESCCM:AESGCM:3DES:IDEA:CAMELLIA:SEED:!aNULL:!eNULL:!PSK:!SRP",
         "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"},
        {0, 0, "AES:-AESGCM:!AESCCM:!aNULL:!eNULL:!PSK:!SRP:!aECDSA:!aDSS", ""},
        {0x100, 0x100, "AES:-AESGCM:!AESCCM:RC4:!aNULL:!eNULL:!PSK:!SRP:!aDSS", ""},
    };
    for (const Case& C : Cases) {
        PSOCK_SslLibraryInit(C.Ciphers, C.Digests);
        char List[256], Suites[64];
        ASSERT_EQ(PSOCK_TlsCipherList(List, sizeof List, Suites, sizeof Suites), 1u);
        EXPECT_STREQ(List, C.List);
        EXPECT_STREQ(Suites, C.Suites);
    }
    // Sixteen bytes cannot hold even "AES:-AESGCM:!AESCCM", so the call must fail and not hand out
    // a cut list.
    char Small[16], Suites[64];
    EXPECT_EQ(PSOCK_TlsCipherList(Small, sizeof Small, Suites, sizeof Suites), 0u);
}

TEST_F(PsockTlsTest, DriverMasksLeaveOutWhatTheyDoNotName)
{
    std::string Names = ContextCiphers();
    EXPECT_NE(Names.find("ECDHE-RSA-AES128-SHA "), std::string::npos) << Names;
    EXPECT_NE(Names.find("ECDHE-ECDSA-AES256-GCM-SHA384 "), std::string::npos) << Names;
    EXPECT_NE(Names.find("TLS_AES_128_GCM_SHA256 "), std::string::npos) << Names;
    for (const char* Absent : {"RC4", "CHACHA20", "ARIA", "CCM", "NULL", "PSK"})
        EXPECT_EQ(Names.find(Absent), std::string::npos) << Absent << " in " << Names;

    PSOCK_SslLibraryInit(0, 0);
    Names = ContextCiphers();
    EXPECT_EQ(Names.find("GCM"), std::string::npos) << Names;
    EXPECT_EQ(Names.find("ECDSA"), std::string::npos) << Names;
    EXPECT_NE(Names.find("AES256-SHA"), std::string::npos) << Names;
}

TEST_F(PsockTlsTest, RandomGeneratorIsSeededFromTheSystem)
{
    EXPECT_EQ(PSOCK_RandPoll(), 1u);
    EXPECT_EQ(PSOCK_SeedTls(), 1u);
    unsigned char A[32], B[32];
    ASSERT_EQ(RAND_bytes(A, sizeof A), 1);
    ASSERT_EQ(RAND_bytes(B, sizeof B), 1);
    // Two equal draws of 32 random bytes are practically impossible, so equality means a stuck
    // generator.
    EXPECT_NE(memcmp(A, B, sizeof A), 0);
}

TEST_F(PsockTlsTest, HandshakeStatesAreNamed)
{
    struct Case {
        OSSL_HANDSHAKE_STATE State;
        const char* Line;
    };
    const Case Cases[] = {
        {TLS_ST_CW_CLNT_HELLO, "[SSL3_ST_CW_CLNT_HELLO_A]\n"},
        {TLS_ST_OK, "[SSL_ST_OK]\n"},
        {TLS_ST_BEFORE, "[SSL_ST_BEFORE|SSL_ST_CONNECT]\n"},
        {TLS_ST_CR_SRVR_DONE, "[SSL3_ST_CR_SRVR_DONE_A]\n"},
        {TLS_ST_CR_CHANGE, "[SSL_R_UNKNOWN_STATE]\n"},
        {TLS_ST_SW_SRVR_HELLO, "[SSL_R_UNKNOWN_STATE]\n"},
    };
    for (const Case& C : Cases) {
        Lines.clear();
        PSOCK_LogSslState((int)C.State);
        EXPECT_EQ(Lines, C.Line);
    }
}

TEST_F(PsockTlsTest, CipherLineCarriesNameAndBits)
{
    SSL_CTX* Context = SSL_CTX_new(TLS_client_method());
    ASSERT_EQ(SSL_CTX_set_cipher_list(Context, "AES128-SHA"), 1);
    // Without this the TLS 1.3 suites would stand in the stack too, and index 0 might not be
    // AES128-SHA.
    ASSERT_EQ(SSL_CTX_set_ciphersuites(Context, ""), 1);
    const SSL_CIPHER* Cipher = sk_SSL_CIPHER_value(SSL_CTX_get_ciphers(Context), 0);
    ASSERT_NE(Cipher, nullptr);
    std::string Name = SSL_CIPHER_get_name(Cipher);
    PSOCK_LogCipher("Chosen", Cipher);
    SSL_CTX_free(Context);
    char Expected[256];
    // AlgVer is printed in decimal, so 0x002F appears as 47, while the ID keeps its eight hex
    // digits, 0300002F.
    snprintf(Expected, sizeof Expected, "Chosen: %s [ID=%08X; Exp=0; AlgSt=32; AlgVer=%d; StBits=128; AlgBits=128]\n",
             Name.c_str(), 0x0300002F, 0x002F);
    EXPECT_EQ(Lines, Expected);
    Lines.clear();
    PSOCK_LogCipher("None", nullptr);
    EXPECT_EQ(Lines, "");
}

}
