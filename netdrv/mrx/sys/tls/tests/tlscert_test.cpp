/*
 * Tests the certificate side of TLS: PKCS#12 blobs and files, their paths and pass codes, client
 * certificates offered in handshakes, stored and exported server certificates, and the callbacks
 * and parsers beneath them. The handshake tests run against a live test server, with plain
 * functions standing in for user mode through PlvK2U.SSLCertQuery. Those functions get no context
 * argument, so they share file-level variables that each test sets or clears before it connects.
 * The fixture maps C: to a folder under the test root, so a file written there is found again
 * through its kernel path.
 */
#include "tlstest.h"

#include "certcache.h"
#include "certfile.h"
#include "pool.h"
#include "settings.h"
#include "tlscert.h"
#include "userconfig.h"
#include "userparams.h"

#include "nt/nttest.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <openssl/pem.h>
#include <string>

namespace {

// The certificate Confirm answers with. The test fills it before installing the callback.
std::string AnswerDer;

// Plays a user who accepts the server: whatever is asked, the answer is a fresh pool copy of
// AnswerDer.
NTSTATUS Confirm(const SysuserId*, ULONG, PCSTR, PCSTR, PCVOID, ULONG, PVOID* Reply, PULONG ReplyLength)
{
    *Reply = Pool_Alloc(AnswerDer.size(), PLV_TAG_MISC);
    memcpy(*Reply, AnswerDer.data(), AnswerDer.size());
    *ReplyLength = (ULONG)AnswerDer.size();
    return STATUS_SUCCESS;
}

// The client-certificate questions the test double was asked, and the
// PKCS#12 blob it answers with: the client certificate under the pass code
// the question carried, or Garbage when set.
struct ClientCertQuestion {
    ULONG Reason;
    std::string Host;
    std::string Names;
    // The question's data taken by its length, not as a terminated string.
    std::string PassCode;
};
// Both doubles append here, so a test clears it before counting how often it was asked.
std::vector<ClientCertQuestion> Questions;
// The first two are paths of PEM files, not their contents. Garbage is the blob itself, and an
// empty one means that a real PKCS#12 is built.
std::string ClientPem, ClientKey, Garbage;

std::string MakePfx(const std::string& PassCode)
{
    BIO* CertFile = BIO_new_file(ClientPem.c_str(), "r");
    BIO* KeyFile = BIO_new_file(ClientKey.c_str(), "r");
    X509* Certificate = PEM_read_bio_X509(CertFile, NULL, NULL, NULL);
    EVP_PKEY* Key = PEM_read_bio_PrivateKey(KeyFile, NULL, NULL, NULL);
    // The zeros leave algorithms, iteration counts and key type to OpenSSL's defaults.
    PKCS12* Pfx = PKCS12_create(PassCode.c_str(), "Plv Client", Key, Certificate, NULL, 0, 0, 0, 0, 0);
    std::string Blob;
    // The first i2d call, with NULL, only measures the encoding; the second writes it.
    int Length = Pfx != NULL ? i2d_PKCS12(Pfx, NULL) : 0;
    if (Length > 0) {
        Blob.resize(Length);
        // The encoder advances the pointer it is given, so it gets a copy and not the string's
        // own.
        unsigned char* Cursor = (unsigned char*)Blob.data();
        i2d_PKCS12(Pfx, &Cursor);
    }
    PKCS12_free(Pfx);
    EVP_PKEY_free(Key);
    X509_free(Certificate);
    BIO_free(KeyFile);
    BIO_free(CertFile);
    return Blob;
}

NTSTATUS ChooseClientCert(const SysuserId*, ULONG Reason, PCSTR Host, PCSTR Name, PCVOID Data, ULONG Length,
                          PVOID* Reply, PULONG ReplyLength)
{
    // Recorded before answering, because the blob below is built under the pass code just stored.
    // The driver can then open it with the code it derived.
    Questions.push_back({Reason, Host, Name, std::string((const char*)Data, Length)});
    std::string Blob = Garbage.empty() ? MakePfx(Questions.back().PassCode) : Garbage;
    *Reply = Pool_Alloc(Blob.size(), PLV_TAG_MISC);
    memcpy(*Reply, Blob.data(), Blob.size());
    *ReplyLength = (ULONG)Blob.size();
    return STATUS_SUCCESS;
}

// Records only the reason and leaves the reply untouched, so a test can tell "asked and refused"
// from "never asked".
NTSTATUS RefuseClientCert(const SysuserId*, ULONG Reason, PCSTR, PCSTR, PCVOID, ULONG, PVOID*, PULONG)
{
    Questions.push_back({Reason, "", "", ""});
    return STATUS_REQUEST_ABORTED;
}

// Cuts each UTF-16 unit to one char, which holds for the ASCII paths compared here and for nothing
// wider.
std::string Utf8(const UString& Text)
{
    std::string Out;
    for (ULONG I = 0; I < Text.Length / sizeof(WCHAR); I++)
        Out += (char)Text.Buffer[I];
    return Out;
}

// A user TESTUSER whose home folder is C:\Users\testuser (<root>/C/Users/testuser).
class TlsCertTest : public TlsDeviceTest {
protected:
    void SetUp() override
    {
        TlsDeviceTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it is
        // checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(AddTestUser(u"NET"));
        Home = Root() + "/C/Users/testuser";
        std::filesystem::create_directories(Home);
        strcpy(User.Name, "TESTUSER");
    }
    void TearDown() override
    {
        StopDevice();
        // Clears the two switches that tests in this class turn on, so no test has to undo them
        // itself.
        for (ULONG Bit : {PLV_TRANSPORT_EXPORTED_CERTS, PLV_TRANSPORT_PRELOAD_CLIENT_CERT})
            State.TransportSwitches[PlvTransport_Index(Bit)] = FALSE;
        PlvRootTest::TearDown();
    }

    // Must match the Cache\Certs folder that PlvCertFile_BuildPath asks for.
    std::string Certs() const { return Home + "/Cache/Certs"; }

    void Put(const std::string& Path, const std::string& Bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        // The unnamed stream is closed at the end of the statement, so the file is complete on
        // return.
        std::ofstream(Path, std::ios::binary) << Bytes;
    }

    // Makes a new connection each time. 0 stands for any failure: no connection, no session or a
    // refused handshake.
    ULONG Handshake(int Port)
    {
        TlsTestRequest Request(Port);
        TlsTestConnection Connection;
        if (!TlsTest_Connect(&Connection, Port))
            return 0;
        Connection.Tls = Request.NewSession(0x303);
        ULONG Result = Connection.Tls != NULL ? Tls_Handshake(Connection.Tls, &Connection.Link, "localhost") : 0;
        TlsTest_Close(&Connection);
        return Result;
    }

    ULONG Cache(const std::string& Blob, const char* Pass, ULONG Flags, const char* Host = "files.example")
    {
        // Starts at a value none of the cases expects, so a result that was never written shows
        // up.
        ULONG Result = 0xFFFF;
        EXPECT_EQ(PlvCachePfxCertData(&State, &User, Blob.data(), (ULONG)Blob.size(), Host, 0, NULL, Pass,
                                      (ULONG)strlen(Pass), Flags, &Result),
                  STATUS_SUCCESS);
        return Result;
    }

    // Turns "dir/file", relative to the test's C folder, into \DosDevices\C:\dir\file. Characters
    // are widened one by one, so the input must be ASCII.
    static std::u16string Kernel(const std::string& RootRelative)
    {
        std::u16string Path = u"\\DosDevices\\C:\\";
        for (char C : RootRelative)
            Path += C == '/' ? u'\\' : (char16_t)C;
        return Path;
    }

    std::string Home;
    SysuserId User = {};
};

TEST_F(TlsCertTest, PfxBlobsAreCheckedAndStoredByTheCallersFlags)
{
    std::string Blob = PlvTest_ReadFile(Pki->Path("client.p12"));
    std::string Legacy = PlvTest_ReadFile(Pki->Path("client-rc2.p12"));
    // Cache passes 0 after the host, yet the file is expected under port 443.
    std::string Stored = Certs() + "/files.example@443.pk12";
    struct Case {
        const std::string* Blob;
        const char* Pass;
        ULONG Flags;
        ULONG Result;
    };
    const std::string Garbage = "not a pkcs12 blob";
    // The two rows with the pass code "wrong" differ only in flag 0x10: with it the result drops
    // to 0x1 and nothing is stored, without it the blob is stored unopened by that code. The
    // second row from the end shows that the RC2 blob is accepted like the first one.
    const Case Cases[] = {
        {&Blob, "secret", 0x31, 0x33}, {&Blob, "wrong", 0x31, 0x1},   {&Blob, "wrong", 0x21, 0x21},
        {&Blob, "secret", 0x10, 0x13}, {&Legacy, "secret", 0x31, 0x33}, {&Garbage, "secret", 0x31, 0x0},
    };
    for (const Case& C : Cases) {
        // Removes what the previous case left, so that an existing file proves this case wrote it.
        std::filesystem::remove(Stored);
        EXPECT_EQ(Cache(*C.Blob, C.Pass, C.Flags), C.Result) << C.Pass << " " << C.Flags;
        EXPECT_EQ(std::filesystem::exists(Stored), (C.Result & PFX_RESULT_STORED) != 0);
        if (C.Result & PFX_RESULT_STORED) {
            EXPECT_EQ(PlvTest_ReadFile(Stored), *C.Blob);
        }
    }

    // The last case stored nothing, so the file is put back for the deletions below.
    ASSERT_EQ(Cache(Blob, "secret", 0x31), 0x33u);
    // Not 0, so that the cleared value after a successful deletion can be seen.
    ULONG Flags = 7;
    EXPECT_EQ(ClientCert_DeletePfx(&State, &User, "files.example", 443, &Flags), STATUS_SUCCESS);
    EXPECT_EQ(Flags, 0u);
    EXPECT_FALSE(std::filesystem::exists(Stored));
    // The file is already gone. That still counts as success and is told apart only by the 0x40 in
    // Flags.
    EXPECT_EQ(ClientCert_DeletePfx(&State, &User, "files.example", 0, &Flags), STATUS_SUCCESS);
    EXPECT_EQ(Flags, 0x40u);
    SysuserId Nobody = {};
    strcpy(Nobody.Name, "NOBODY");
    EXPECT_EQ(ClientCert_DeletePfx(&State, &Nobody, "files.example", 0, &Flags), STATUS_NO_MEMORY);
}

TEST_F(TlsCertTest, PfxFilesAreCheckedWithThePassCode)
{
    Put(Root() + "/C/good.p12", PlvTest_ReadFile(Pki->Path("client.p12")));
    Put(Root() + "/C/rc2.p12", PlvTest_ReadFile(Pki->Path("client-rc2.p12")));
    Put(Root() + "/C/bad.p12", "garbage");
    struct Case {
        const char* File;
        const char* Pass;
        NTSTATUS Status;
    };
    // A wrong pass code and a damaged file must give different statuses, so that a caller can ask
    // again for the first only.
    const Case Cases[] = {
        {"good.p12", "secret", STATUS_SUCCESS},          {"rc2.p12", "secret", STATUS_SUCCESS},
        {"good.p12", "wrong", STATUS_WRONG_PASSWORD},    {"bad.p12", "secret", STATUS_FILE_CORRUPT_ERROR},
        {"missing.p12", "secret", STATUS_OBJECT_PATH_NOT_FOUND},
    };
    // The string Kernel returns lives until the end of the statement, so the pointer taken from it
    // holds during the call.
    for (const Case& C : Cases)
        EXPECT_EQ(ClientCert_Check(Kernel(C.File).c_str(), C.Pass), C.Status) << C.File << " " << C.Pass;
}

TEST_F(TlsCertTest, InspectionGivesNamesDatesAndUsages)
{
    Put(Root() + "/C/good.p12", PlvTest_ReadFile(Pki->Path("client.p12")));
    std::u16string Path = Kernel("good.p12");
    std::vector<UCHAR> Buffer(512);
    // The record is laid over a larger buffer because the texts follow its head.
    auto* Info = (ClientCertInfo*)Buffer.data();
    ULONG Written = 0;
    ULONG All = CERT_INSPECT_SUBJECT_NAME | CERT_INSPECT_ISSUER_FULL | CERT_INSPECT_NOT_BEFORE |
                CERT_INSPECT_NOT_AFTER | CERT_INSPECT_KEY_USAGE | CERT_INSPECT_EXT_KEY_USAGE;
    ASSERT_EQ(ClientCert_Inspect(All, Path.c_str(), "secret", Info, (ULONG)Buffer.size(), &Written), STATUS_SUCCESS);
    // The texts run past the record's declared head, to the buffer's end.
    const char* Texts = (const char*)Buffer.data() + offsetof(ClientCertInfo, Text);
    EXPECT_EQ(std::string(Texts + Info->Subject.Offset, Info->Subject.Length), "Plv Client");
    EXPECT_EQ(std::string(Texts + Info->Issuer.Offset, Info->Issuer.Length), "/CN=Plv Client");
    // The head takes 56 bytes, "Plv Client" 10 and a terminator, "/CN=Plv Client" 14 and a
    // terminator: 82 in all.
    EXPECT_EQ(Info->Size, 56 + 11 + 15);
    EXPECT_EQ(Written, Info->Size);
    // No key-usage extension in this certificate; the extended usage was examined.
    EXPECT_EQ(Info->Present, 0x3 | 0x10 | 0x20 | 0x80);
    EXPECT_EQ(Info->ExtKeyUsage, 0);
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    EXPECT_LT(Info->NotBefore, Now.QuadPart);
    EXPECT_GT(Info->NotAfter, Now.QuadPart);
    // 30 days in units of 100 ns, with one second of tolerance.
    EXPECT_NEAR((double)(Info->NotAfter - Info->NotBefore), 30.0 * 86400 * 1e7, 1e7);

    // Asking for nothing still fills the 56-byte head and sets the two low bits of Present.
    ASSERT_EQ(ClientCert_Inspect(0, Path.c_str(), "secret", Info, (ULONG)Buffer.size(), &Written), STATUS_SUCCESS);
    EXPECT_EQ(Written, 56u);
    EXPECT_EQ(Info->Present, 0x3);
    // 60 bytes hold the head but not the 26 bytes of text behind it.
    EXPECT_EQ(ClientCert_Inspect(All, Path.c_str(), "secret", Info, 60, &Written), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ClientCert_Inspect(All, Path.c_str(), "wrong", Info, 512, &Written), STATUS_WRONG_PASSWORD);
}

TEST_F(TlsCertTest, ConfiguredClientCertificateIsPresented)
{
    std::string ClientPem = Pki->Path("client.pem");
    TlsTestServer Server;
    // The server demands a client certificate and accepts client.pem as its own issuer, so the
    // handshake's result shows whether that certificate was presented.
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key", {"-Verify", "1", "-CAfile", ClientPem}));
    ASSERT_NO_FATAL_FAILURE(TrustTestCa());

    // No certificate is configured yet, so this handshake must fail; otherwise the successes below
    // would prove nothing.
    EXPECT_EQ(Handshake(Server.Port()), 0u);
    Put(Root() + "/C/client.p12", PlvTest_ReadFile(Pki->Path("client.p12")));
    strcpy(PlvPfxPath, "\\DosDevices\\C:\\client.p12");
    strcpy(PlvPfxPass, "secret");
    EXPECT_NE(Handshake(Server.Port()), 0u);
    // The same file has to work when it is loaded ahead of the handshake.
    State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_PRELOAD_CLIENT_CERT)] = TRUE;
    EXPECT_NE(Handshake(Server.Port()), 0u);
    // With a pass code that does not open the file, no certificate can be presented and the server
    // refuses.
    strcpy(PlvPfxPass, "wrong");
    EXPECT_EQ(Handshake(Server.Port()), 0u);
}

// The user the connection is for chooses for himself (parameter 88): his
// own choice stands before the machine's, and a user who made none follows
// the machine's.
TEST_F(TlsCertTest, TheUsersOwnClientCertificateChoiceStands)
{
    std::string ClientPem = Pki->Path("client.pem");
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key", {"-Verify", "1", "-CAfile", ClientPem}));
    ASSERT_NO_FATAL_FAILURE(TrustTestCa());
    Put(Root() + "/C/client.p12", PlvTest_ReadFile(Pki->Path("client.p12")));
    strcpy(PlvPfxPath, "\\DosDevices\\C:\\client.p12");
    strcpy(PlvPfxPass, "secret");
    PlvLogonUser Logon = {};
    TlsTest_SetSlot(Logon.UserName, 40, u"testuser");
    ASSERT_EQ(AddUserConfig(&State, &Logon), STATUS_SUCCESS);
    // The rows with Own 3 must come first: nothing in the loop takes back a choice once the user
    // has one. In {2, 0} the user's 0 overrides the machine's 2, and in {0, 1} his 1 overrides the
    // machine's 0.
    const struct {
        ULONG Machine, Own;  // Own 3: none of his own
        bool Presented;
    } Cases[] = {{2, 3, true}, {0, 3, false}, {2, 0, false}, {0, 1, true}, {0, 2, true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Machine) + " " + std::to_string(C.Own));
        // The name "*" addresses the machine's setting, as opposed to the user's own.
        SysuserId Star = {};
        strcpy(Star.Name, "*");
        ASSERT_EQ(UserParam_Set(&State, &Star, PlvUserParam_ClientCert, C.Machine), STATUS_SUCCESS);
        if (C.Own != 3) {
            ASSERT_EQ(UserParam_Set(&State, &User, PlvUserParam_ClientCert, C.Own), STATUS_SUCCESS);
        }
        EXPECT_EQ(Handshake(Server.Port()) != 0, C.Presented);
    }
    UserConfigList_FreeAll(&State);
}

TEST_F(TlsCertTest, CertificateFilePathsLieInTheUsersCertsFolder)
{
    const std::string Folder = "\\DosDevices\\C:\\Users\\testuser\\Cache\\Certs\\";
    struct Case {
        const char* Name;
        ULONG Port;
        const char* Extension;
        std::string Path;
    };
    // Each forbidden character becomes one '_', so the neighbours ? and " give two in a row. An
    // empty and a null name both give the folder alone, whatever the port.
    const Case Cases[] = {
        {"files.example", 443, "pk12", Folder + "files.example@443.pk12"},
        {"Plv Test CA", 0, "x509", Folder + "Plv Test CA.x509"},
        {"a/b:c*d?\"e<f>g|h", 8443, "pk12", Folder + "a_b_c_d__e_f_g_h@8443.pk12"},
        {"", 443, "pk12", Folder},
        {nullptr, 0, "x509", Folder},
    };
    for (const Case& C : Cases) {
        UString Path;
        AString_Init(&Path);
        ASSERT_EQ(PlvCertFile_BuildPath(&State, &User, C.Name, C.Port, C.Extension, &Path), STATUS_SUCCESS);
        EXPECT_EQ(Utf8(Path), C.Path);
        AString_Free(&Path);
        AString Narrow;
        AString_Init(&Narrow);
        ASSERT_EQ(PlvCertFile_BuildPathW(&State, &User, C.Name, C.Port, C.Extension, &Narrow), STATUS_SUCCESS);
        EXPECT_EQ(std::string(Narrow.Buffer, Narrow.Length), C.Path);
        AString_Free(&Narrow);
    }
    AString Narrow;
    AString_Init(&Narrow);

    SysuserId Nobody = {};
    strcpy(Nobody.Name, "NOBODY");
    UString Path;
    AString_Init(&Path);
    EXPECT_EQ(PlvCertFile_BuildPath(&State, &Nobody, "x", 1, "pk12", &Path), STATUS_NO_MEMORY);
    EXPECT_EQ(PlvCertFile_BuildPathW(&State, &Nobody, "x", 1, "pk12", &Narrow), STATUS_NO_MEMORY);
    // 400 characters already fill the name buffer, with no space left for "@1.pk12" and the
    // terminator.
    const std::string Long(400, 'n');
    EXPECT_EQ(PlvCertFile_BuildPath(&State, &User, Long.c_str(), 1, "pk12", &Path), STATUS_NAME_TOO_LONG);
    // The folder had already been written to Path when the name proved too long, so this shows
    // that it was released again.
    EXPECT_EQ(Path.Buffer, nullptr);
}

TEST_F(TlsCertTest, PassCodeDependsOnSaltServerAndStoredCredentials)
{
    // Returns the pass code as text so that results can be compared directly. A failed derivation
    // is reported here and yields an empty string.
    auto Derive = [this](const char* Host, ULONG Port) {
        AString Code;
        AString_Init(&Code);
        EXPECT_EQ(PlvCertFile_DerivePassCode(&State, &User, Host, Port, &Code), STATUS_SUCCESS);
        std::string Text = Code.Buffer != NULL ? std::string(Code.Buffer, Code.Length) : "";
        AString_Free(&Code);
        return Text;
    };
    const std::string First = Derive("files.example", 443);
    // Base64 of an MD5 digest.
    ASSERT_EQ(First.size(), 24u);
    // 16 bytes are five groups of three and one byte over, and that last byte encodes as two
    // characters and "==".
    EXPECT_EQ(First.substr(22), "==");
    EXPECT_EQ(Derive("files.example", 443), First);
    EXPECT_NE(Derive("files.example", 8443), First);
    EXPECT_NE(Derive("files.example2", 443), First);
    // Host and port do not run together.
    EXPECT_NE(Derive("files.example4", 43), First);

    strcpy(PlvCertPassCodeSalt, "another salt");
    EXPECT_NE(Derive("files.example", 443), First);
    // The salt is a global that outlives the test, so it is put back. Getting the first code again
    // also shows that the result depends on nothing left over from earlier calls.
    strcpy(PlvCertPassCodeSalt, PLV_DEFAULT_CERT_PASSCODE_SALT);
    EXPECT_EQ(Derive("files.example", 443), First);

    PlvLogonUser Logon = {};
    TlsTest_SetSlot(Logon.UserName, 40, u"testuser");
    TlsTest_SetSlot(Logon.Domain, 40, u"DOM");
    TlsTest_SetSlot(Logon.Password, 40, u"changed");
    // A new domain and password for the same user must change the code, since both enter the
    // digest.
    ASSERT_GE(SysUser_UpdateLogon(&State, &Logon), 0);
    EXPECT_NE(Derive("files.example", 443), First);

    SysuserId Nobody = {};
    strcpy(Nobody.Name, "NOBODY");
    AString Code;
    AString_Init(&Code);
    // Neither pointer is null, so this status comes from the failed credential look-up, and Code
    // must stay empty.
    EXPECT_EQ(PlvCertFile_DerivePassCode(&State, &Nobody, "files.example", 443, &Code), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Code.Buffer, nullptr);
}

TEST_F(TlsCertTest, PerServerClientCertificateIsChosenOnceThenTakenFromItsFile)
{
    ClientPem = Pki->Path("client.pem");
    ClientKey = Pki->Path("client.key");
    Garbage.clear();
    Questions.clear();
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key", {"-Verify", "1", "-CAfile", ClientPem}));
    ASSERT_NO_FATAL_FAILURE(TrustTestCa());
    // The server's port is part of the name, so each server has its own file.
    const std::string File = Certs() + "/localhost@" + std::to_string(Server.Port()) + ".pk12";

    // Without user mode there is no certificate and the server refuses.
    EXPECT_EQ(Handshake(Server.Port()), 0u);
    EXPECT_FALSE(std::filesystem::exists(File));

    PlvK2U.SSLCertQuery = RefuseClientCert;
    // The double is asked once and refuses; a refusal must leave no file behind.
    EXPECT_EQ(Handshake(Server.Port()), 0u);
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0].Reason, TLS_CERT_QUERY_CLIENT_CERT);
    EXPECT_FALSE(std::filesystem::exists(File));

    // A blob that is no certificate is not kept.
    Questions.clear();
    Garbage = "not a pkcs12 blob";
    PlvK2U.SSLCertQuery = ChooseClientCert;
    EXPECT_EQ(Handshake(Server.Port()), 0u);
    // The driver did ask and did get an answer, so the missing file below comes from rejecting the
    // blob.
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(File));

    Questions.clear();
    Garbage.clear();
    ASSERT_NE(Handshake(Server.Port()), 0u);
    ASSERT_EQ(Questions.size(), 1u);
    AString Code;
    AString_Init(&Code);
    // Derives the code independently, with the bare host name, although the question itself names
    // the server as a URL.
    ASSERT_EQ(PlvCertFile_DerivePassCode(&State, &User, "localhost", Server.Port(), &Code), STATUS_SUCCESS);
    EXPECT_EQ(Questions[0].PassCode, std::string(Code.Buffer, Code.Length));
    AString_Free(&Code);
    EXPECT_EQ(Questions[0].Names, "Plv Client");
    EXPECT_EQ(Questions[0].Host, "https://localhost:" + std::to_string(Server.Port()) + "/");
    EXPECT_TRUE(std::filesystem::exists(File));

    // The stored file answers the next handshakes, through the callback or preloaded.
    PlvK2U.SSLCertQuery = RefuseClientCert;
    // The refusing double is installed, so a handshake that still asked would fail and add a
    // question. The count below staying at 1 shows that the file alone was used, on both paths.
    EXPECT_NE(Handshake(Server.Port()), 0u);
    State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_PRELOAD_CLIENT_CERT)] = TRUE;
    EXPECT_NE(Handshake(Server.Port()), 0u);
    EXPECT_EQ(Questions.size(), 1u);

    // Another salt opens the file no more.
    strcpy(PlvCertPassCodeSalt, "another salt");
    // The changed salt gives another pass code for the stored file, and the refusing double offers
    // no replacement.
    EXPECT_EQ(Handshake(Server.Port()), 0u);
    strcpy(PlvCertPassCodeSalt, PLV_DEFAULT_CERT_PASSCODE_SALT);
}

TEST_F(TlsCertTest, ConfirmedCertificateIsStoredAsAFileWhenAsked)
{
    PlvAdminOptions = PLV_ADMIN_CERT_FILES;
    TlsTestServer Server;
    // The server's certificate is self-signed, so the handshake depends on the answer from
    // Confirm.
    ASSERT_TRUE(Server.Start(Pki, "self.pem", "self.key"));
    AnswerDer = Pki->Der("self.pem");
    PlvK2U.SSLCertQuery = Confirm;
    ASSERT_NE(Handshake(Server.Port()), 0u);
    // The name part is itself "localhost@localhost"; the port and extension are added behind it.
    std::string File = Certs() + "/localhost@localhost@" + std::to_string(Server.Port()) + ".x509";
    EXPECT_EQ(PlvTest_ReadFile(File), AnswerDer);
    // With the file option on, the confirmed certificate goes to the file and not into the cache.
    EXPECT_EQ(State.CertCacheCount, 0);

    // With nobody left to ask, success can only come from the file. Once that is removed, the same
    // handshake fails.
    PlvK2U.SSLCertQuery = NULL;
    EXPECT_NE(Handshake(Server.Port()), 0u);
    std::filesystem::remove(File);
    EXPECT_EQ(Handshake(Server.Port()), 0u);
}

TEST_F(TlsCertTest, ExportedCertificatesAreLoadedUpToTheFirstGap)
{
    TlsTestServer Server;
    ASSERT_TRUE(Server.Start(Pki, "server.pem", "server.key"));
    State.TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_EXPORTED_CERTS)] = TRUE;
    // cert-0 is an unrelated authority and cert-2 the one that signed the server. With cert-1
    // missing, loading stops before the one that matters, and the handshake fails.
    Put(Certs() + "/cert-0.x509", Pki->Der("other-ca.pem"));
    Put(Certs() + "/cert-2.x509", Pki->Der("ca.pem"));
    EXPECT_EQ(Handshake(Server.Port()), 0u);

    SSL_CTX* Context = SSL_CTX_new(TLS_client_method());
    // The return value counts the certificates loaded, and the store must hold just as many.
    EXPECT_EQ(PlvLoadCertsFromCache(Context, &User), 1);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(Context))), 1);
    SSL_CTX_free(Context);

    // Closes the gap with the right authority, so the numbering runs on and the server is trusted.
    Put(Certs() + "/cert-1.x509", Pki->Der("ca.pem"));
    EXPECT_NE(Handshake(Server.Port()), 0u);
    // A file that exists but cannot be parsed is an error, unlike a missing one, which merely ends
    // the loading.
    Put(Certs() + "/cert-1.x509", "broken");
    Context = SSL_CTX_new(TLS_client_method());
    EXPECT_EQ(PlvLoadCertsFromCache(Context, &User), (LONG)E_FAIL);
    SysuserId Nobody = {};
    strcpy(Nobody.Name, "NOBODY");
    EXPECT_EQ(PlvLoadCertsFromCache(Context, &Nobody), (LONG)E_ACCESSDENIED);
    SSL_CTX_free(Context);
}

TEST(TlsVerifyCallback, ErrorsAreAcceptedOnlyByTheirFlag)
{
    struct Case {
        int Error;
        UCHAR Flags;
        int Accepted;
    };
    // TLS_VERIFY_ANY_ISSUER covers the signature and missing-issuer errors but not expiry. The
    // rows with 0xFF show errors that no flag lets through: rejected, wrong host name and not yet
    // valid.
    const Case Cases[] = {
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, 0, 0},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, TLS_VERIFY_ANY_ISSUER, 1},
        {X509_V_ERR_CERT_HAS_EXPIRED, 0, 0},
        {X509_V_ERR_CERT_HAS_EXPIRED, TLS_VERIFY_EXPIRED, 1},
        {X509_V_ERR_CERT_HAS_EXPIRED, TLS_VERIFY_ANY_ISSUER, 0},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, 0},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, TLS_VERIFY_ANY_ISSUER, 1},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 0, 0},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 0, 0},
        {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, TLS_VERIFY_ANY_ISSUER, 1},
        {X509_V_ERR_CERT_UNTRUSTED, 0, 0},
        {X509_V_ERR_CERT_UNTRUSTED, TLS_VERIFY_UNTRUSTED, 1},
        {X509_V_ERR_CERT_REJECTED, 0xFF, 0},
        {X509_V_ERR_AKID_SKID_MISMATCH, 0, 0},
        {X509_V_ERR_AKID_SKID_MISMATCH, TLS_VERIFY_KEY_ID_MISMATCH, 1},
        {X509_V_ERR_HOSTNAME_MISMATCH, 0xFF, 0},
        {X509_V_ERR_CERT_NOT_YET_VALID, 0xFF, 0},
    };
    X509_STORE* Store = X509_STORE_new();
    X509_STORE_CTX* Context = X509_STORE_CTX_new();
    // No certificate or chain is needed, because the error and the session are set by hand for
    // each case.
    ASSERT_EQ(X509_STORE_CTX_init(Context, Store, NULL, NULL), 1);
    TlsSession Session = {};
    for (const Case& C : Cases) {
        Session.VerifyFlags = C.Flags;
        X509_STORE_CTX_set_app_data(Context, &Session);
        X509_STORE_CTX_set_error(Context, C.Error);
        EXPECT_EQ(Tls_VerifyCallback(0, Context), C.Accepted) << C.Error << " " << (int)C.Flags;
        // A step that already passed stays passed, whatever error and flags are set.
        EXPECT_EQ(Tls_VerifyCallback(1, Context), 1);
        // Without a session every flag counts as clear.
        X509_STORE_CTX_set_app_data(Context, NULL);
        EXPECT_EQ(Tls_VerifyCallback(0, Context), 0) << C.Error;
    }
    X509_STORE_CTX_free(Context);
    X509_STORE_free(Store);
}

TEST(TlsCertNames, NameTextIsTheLastCommonOrOrganisationEntry)
{
    struct Entry {
        const char* Field;
        const char* Value;
        int Type;
    };
    struct Case {
        std::vector<Entry> Entries;
        const char* NameText;  // nullptr: none
        const char* Full;
    };
    // The very last entry decides. An e-mail address after the common name leaves no name text at
    // all, and a unit after the common name wins over it.
    const Case Cases[] = {
        {{{"C", "US", MBSTRING_ASC}, {"O", "Example", MBSTRING_ASC}, {"OU", "Sales", MBSTRING_ASC},
          {"CN", "server", MBSTRING_ASC}},
         "server", "/C=US/O=Example/OU=Sales/CN=server"},
        {{{"CN", "server", MBSTRING_ASC}, {"emailAddress", "a@b.c", MBSTRING_ASC}}, nullptr,
         "/CN=server/emailAddress=a@b.c"},
        {{{"CN", "x", MBSTRING_ASC}, {"OU", "Unit", MBSTRING_ASC}}, "Unit", "/CN=x/OU=Unit"},
        {{{"O", "\xc3\xa9t\xc3\xa9", MBSTRING_UTF8}}, "\xc3\xa9t\xc3\xa9", "/O=\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& C : Cases) {
        X509_NAME* Name = X509_NAME_new();
        for (const Entry& E : C.Entries) {
            if (E.Type == MBSTRING_UTF8) {
                // As a BMPString, the way some issuers write names.
                const unsigned char Bytes[] = {0x00, 0xE9, 0x00, 't', 0x00, 0xE9};
                // BMPString is big-endian with two bytes a character and contains zero bytes, so
                // its size is passed explicitly. The row's Value is only the UTF-8 text expected
                // back.
                X509_NAME_add_entry_by_txt(Name, E.Field, V_ASN1_BMPSTRING, Bytes, sizeof Bytes, -1, 0);
            } else {
                X509_NAME_add_entry_by_txt(Name, E.Field, E.Type, (const unsigned char*)E.Value, -1, -1, 0);
            }
        }
        char Buffer[256];
        // -1 asks for the short name text and 0, further down, for the full one-line form.
        LONG Length = X509_NameText(Name, -1, Buffer, sizeof Buffer);
        if (C.NameText == nullptr) {
            EXPECT_EQ(Length, -1);
        } else {
            ASSERT_GE(Length, 0);
            EXPECT_EQ(std::string(Buffer, Length), C.NameText);
        }
        Length = X509_NameText(Name, 0, Buffer, sizeof Buffer);
        ASSERT_GE(Length, 0);
        EXPECT_EQ(std::string(Buffer, Length), C.Full);
        // 4 bytes are too few for any of the full names, and the result must be -1 rather than a
        // shortened text.
        EXPECT_EQ(X509_NameText(Name, 0, Buffer, 4), -1);
        AString Text;
        AString_Init(&Text);
        // Unlike X509_NameText, this reports a name without usable text as length 0, not -1.
        EXPECT_EQ(AString_FromX509Name(&Text, Name), C.NameText != nullptr ? strlen(C.NameText) : 0u);
        AString_Free(&Text);
        X509_NAME_free(Name);
    }
}

TEST(TlsCertNames, Asn1TimesBecomeSystemTimes)
{
    struct Case {
        const char* Text;
        BOOLEAN Ok;
        SHORT Year, Month, Day, Hour, Minute, Second;
        BOOLEAN Zulu;
    };
    // Two-digit years up to 49 count as 20xx and those from 50 as 19xx. Missing seconds, or a lone
    // digit of them, read as 0. The "+0100" is not applied: the hour stays 4 and only Zulu is
    // false. The failing rows are month 13, month 0, a letter among the digits and a text one
    // digit short.
    const Case Cases[] = {
        {"491231235959Z", TRUE, 2049, 12, 31, 23, 59, 59, TRUE},
        {"500101000000Z", TRUE, 1950, 1, 1, 0, 0, 0, TRUE},
        {"2001020304", TRUE, 2020, 1, 2, 3, 4, 0, FALSE},
        {"20010203045", TRUE, 2020, 1, 2, 3, 4, 0, FALSE},
        {"200102030405+0100", TRUE, 2020, 1, 2, 3, 4, 5, FALSE},
        {"201302030405Z", FALSE},
        {"200002030405Z", FALSE},
        {"20010203x4Z", FALSE},
        {"200102030", FALSE},
    };
    for (const Case& C : Cases) {
        LARGE_INTEGER Time;
        // Neither TRUE nor FALSE, so a flag the function failed to set does not pass for an
        // answer.
        BOOLEAN Zulu = 2;
        EXPECT_EQ(Asn1Time_ToSystemTime(C.Text, &Time, &Zulu), C.Ok) << C.Text;
        // The failing rows give no expected date, so there is nothing more to compare.
        if (!C.Ok)
            continue;
        TIME_FIELDS F;
        RtlTimeToTimeFields(&Time, &F);
        EXPECT_EQ(F.Year, C.Year) << C.Text;
        EXPECT_EQ(F.Month, C.Month) << C.Text;
        EXPECT_EQ(F.Day, C.Day) << C.Text;
        EXPECT_EQ(F.Hour, C.Hour) << C.Text;
        EXPECT_EQ(F.Minute, C.Minute) << C.Text;
        EXPECT_EQ(F.Second, C.Second) << C.Text;
        EXPECT_EQ(Zulu, C.Zulu) << C.Text;
    }
}

}
