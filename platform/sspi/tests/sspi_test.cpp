// The client packages against a real KDC and real acceptors: the server side
// of every exchange is GSSAPI's, with the service's keytab (Kerberos,
// SPNEGO) or gss-ntlmssp's user file (NTLM).
#include "sspi/sspi.h"

#include "fs/fsmap.h"
#include "testing/gssacceptor.h"
#include "testing/kdc.h"
#include "testing/plvtest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// gss-ntlmssp leaks what it and OpenSSL hold for an acceptor's context;
// both are built without frame pointers, so their frames are all a stack
// shows.
extern "C" const char* __lsan_default_suppressions() { return "leak:gssntlmssp.so\nleak:libcrypto.so\n"; }

namespace {

// The realm is started with this name and the fixture's default Target spells the same one in
// UTF-16; change both together, or the client asks for a ticket to a service the realm was not
// started with.
const char* const Service = "HTTP/web.plv.test";

// Acquire fills Cred, Step moves Context one token further, and Exchange carries the tokens
// between Step and the GSSAPI acceptor. TearDown resets only the acceptor, so a test deletes its
// context and frees its credential itself. One that runs several cases also resets Acceptor and
// sets HaveContext back to false after each, or the next case would not begin with a first step.
class SspiTest : public PlvRootTest {
protected:
    // One realm serves all tests of the suite, so whatever a test needs beyond it, such as a
    // ticket cache, it sets up itself.
    static void SetUpTestSuite() { s_realm.Start(Service); }
    static void TearDownTestSuite() { s_realm.Stop(); }
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // A skip here keeps the test body from running, but TearDown still runs, so nothing there
        // may rely on Table being set.
        if (!PlvTestKdc::Present(s_realm.Running()))
            GTEST_SKIP() << PlvTestKdc::Missing;
        Table = InitSecurityInterfaceW();
        ASSERT_NE(Table, nullptr);
    }
    void TearDown() override
    {
        Acceptor.Reset();
        PlvRootTest::TearDown();
    }

    // The calling user's own ticket cache, as kinit leaves it.
    static bool LogOnAlice()
    {
        // The cache file is named by the numeric user id, for example krb5cc/1000 for user 1000. A
        // test that leaves this call out has no ticket of its own, which
        // RefusalsHaveTheirOwnStatus relies on.
        std::filesystem::create_directories(plvfs::RootFolder() + "/krb5cc");
        return s_realm.Kdc().Kinit("alice", plvfs::RootFolder() + "/krb5cc/" + std::to_string(getuid()));
    }

    // The caller owns the returned credential and releases it with gss_release_cred once its last
    // exchange is over.
    static gss_cred_id_t ServiceKey() { return PlvGss_KeytabKey(s_realm.Keytab()); }

    // One client step with the server's token (none on the first).
    SECURITY_STATUS Step(const std::string& In, std::string* Out, ULONG Req = ISC_REQ_MUTUAL_AUTH)
    {
        // The cast only drops const for the SecBuffer's field type. On a first step this buffer is
        // built but not handed over, so In is ignored then.
        SecBuffer InBuffer = {(ULONG)In.size(), SECBUFFER_TOKEN, (void*)In.data()};
        SecBufferDesc InDesc = {SECBUFFER_VERSION, 1, &InBuffer};
        // 48256 is the cbMaxToken the first test expects of Kerberos and Negotiate, and NTLM's
        // 2888 fits as well. OutBuffer.cbBuffer holds this capacity going in and the token's
        // length coming back.
        std::string Space(48256, '\0');
        SecBuffer OutBuffer = {(ULONG)Space.size(), SECBUFFER_TOKEN, Space.data()};
        SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &OutBuffer};
        ULONG Attr = 0;
        // HaveContext decides both the context handle and the input: null for both on the first
        // call, both present on later ones. The handle comes back through &Context either way. An
        // empty Target is passed as a null pointer, which is how the tests name no service.
        SECURITY_STATUS Status = Table->InitializeSecurityContextW(
            &Cred, HaveContext ? &Context : nullptr, Target.empty() ? nullptr : (WCHAR*)Target.c_str(), Req, 0,
            SECURITY_NATIVE_DREP,
            HaveContext ? &InDesc : nullptr, 0, &Context, &OutDesc, &Attr, nullptr);
        // A failed step leaves HaveContext and *Out as they were. After a refused first step there
        // is thus no context to delete, while a context that fails on a later step stays marked
        // and must still be deleted.
        if (Status == SEC_E_OK || Status == SEC_I_CONTINUE_NEEDED) {
            HaveContext = true;
            Out->assign(Space.data(), OutBuffer.cbBuffer);
        }
        return Status;
    }

    // The client's credential: the identity's, or the user's own.
    SECURITY_STATUS Acquire(const WCHAR* Package, const std::u16string& User = u"",
                            const std::u16string& Domain = u"", const std::u16string& Password = u"")
    {
        // The lengths count UTF-16 units without the terminator, so "alice" gives 5. The structure
        // only points into the arguments, which outlive the call below.
        SEC_WINNT_AUTH_IDENTITY_W Identity = {(USHORT*)User.c_str(),     (ULONG)User.size(),
                                              (USHORT*)Domain.c_str(),   (ULONG)Domain.size(),
                                              (USHORT*)Password.c_str(), (ULONG)Password.size(),
                                              SEC_WINNT_AUTH_IDENTITY_UNICODE};
        // An empty User passes no identity at all, which asks for the user's own credential;
        // Domain and Password are then ignored, even when given.
        return Table->AcquireCredentialsHandleW(nullptr, (WCHAR*)Package, SECPKG_CRED_OUTBOUND, nullptr,
                                                User.empty() ? nullptr : &Identity, nullptr, nullptr, &Cred, nullptr);
    }

    // Client and server until both are done: the client's last status, or
    // SEC_E_LOGON_DENIED when the server refused.
    SECURITY_STATUS Exchange(gss_cred_id_t ServerCred, ULONG Req = ISC_REQ_MUTUAL_AUTH)
    {
        // HaveContext must be false on entry, or the empty token below would go to an existing
        // context as the server's answer.
        std::string ToServer, ToClient;
        SECURITY_STATUS Status = Step("", &ToServer, Req);
        Legs = 1;
        ServerDone = false;
        // The bound ends an exchange in which neither side finishes; the result is then still
        // SEC_I_CONTINUE_NEEDED, which fails the caller's comparison.
        for (int Round = 0; Round < 6; Round++) {
            // The server's turn comes before the check of the client's status, because a client
            // may finish with a step that still yields a token. In DCE style the reply makes Legs
            // 2, the client's second step returns SEC_E_OK with a third token and makes it 3, and
            // the next round delivers that token before leaving the loop. Checking the status
            // first would leave ServerDone false.
            if (!ServerDone && !ToServer.empty()) {
                OM_uint32 Major;
                ToClient = Acceptor.Accept(ServerCred, ToServer, &Major);
                // A refusal by the acceptor ends the exchange at once, whatever the client's own
                // status is. This is how a wrong NTLM password becomes SEC_E_LOGON_DENIED.
                if (GSS_ERROR(Major))
                    return SEC_E_LOGON_DENIED;
                ServerDone = Major == GSS_S_COMPLETE;
                // Step writes its output only on success, so without this a failed step would
                // leave the old token here and it would be counted as another leg.
                ToServer.clear();
                Legs += ToClient.empty() ? 0 : 1;
            }
            if (Status != SEC_I_CONTINUE_NEEDED)
                break;
            Status = Step(ToClient, &ToServer, Req);
            Legs += ToServer.empty() ? 0 : 1;
        }
        return Status;
    }

    ULONG GrantedFlags()
    {
        SecPkgContext_Flags Flags{};
        // A failed query returns 0 flags but is recorded as a failure here, so a test that expects
        // a flag to be absent cannot pass because of it.
        EXPECT_EQ(Table->QueryContextAttributesW(&Context, SECPKG_ATTR_FLAGS, &Flags), SEC_E_OK);
        return Flags.Flags;
    }

    std::u16string PackageInUse()
    {
        SecPkgContext_PackageInfoW Info{};
        // No failure is recorded here; the "?" matches no package name, so the caller's comparison
        // fails and shows it.
        if (Table->QueryContextAttributesW(&Context, SECPKG_ATTR_PACKAGE_INFO, &Info) != SEC_E_OK)
            return u"?";
        // The name is copied because the block that holds the package information is released on
        // the next line.
        std::u16string Name = Info.PackageInfo->Name;
        Table->FreeContextBuffer(Info.PackageInfo);
        return Name;
    }

    static PlvTestRealm s_realm;
    PSecurityFunctionTableW Table = nullptr;
    CredHandle Cred{};
    CtxtHandle Context{};
    // Set by Step alone. Deleting the context does not clear it, so a test does that by hand
    // before it starts another one.
    bool HaveContext = false;
    std::u16string Target = u"HTTP/web.plv.test";
    PlvGssAcceptor Acceptor;
    bool ServerDone = false;
    // Tokens that crossed in the last exchange.
    int Legs = 0;
};
PlvTestRealm SspiTest::s_realm;

TEST_F(SspiTest, ThePackagesTellTheirInformation)
{
    // Two rows ask in lower case and expect the package's own spelling back, so the lookup has to
    // ignore case and must not echo the name it was given.
    struct Case {
        const WCHAR* Asked;
        const WCHAR* Name;
        USHORT RpcId;
        ULONG MaxToken;
        bool Mutual;
    } Cases[] = {
        {u"Kerberos", u"Kerberos", 16, 48256, true},
        {u"negotiate", u"Negotiate", 9, 48256, true},
        {u"NTLM", u"NTLM", 10, 2888, false},
        {u"microsoft unified security protocol provider", u"Microsoft Unified Security Protocol Provider", 14, 24576,
         true},
    };
    for (const Case& C : Cases) {
        // Each UTF-16 unit is narrowed to one char, which works because the names are plain ASCII.
        SCOPED_TRACE(std::string(C.Asked, C.Asked + std::char_traits<char16_t>::length(C.Asked)));
        PSecPkgInfoW Info = nullptr;
        ASSERT_EQ(Table->QuerySecurityPackageInfoW((WCHAR*)C.Asked, &Info), SEC_E_OK);
        EXPECT_EQ(std::u16string(Info->Name), C.Name);
        EXPECT_EQ(Info->wRPCID, C.RpcId);
        EXPECT_EQ(Info->cbMaxToken, C.MaxToken);
        EXPECT_EQ((Info->fCapabilities & SECPKG_FLAG_MUTUAL_AUTH) != 0, C.Mutual);
        Table->FreeContextBuffer(Info);
    }
    PSecPkgInfoW Info = nullptr;
    // The TLS package answers to its full name only, not to this short one.
    EXPECT_EQ(Table->QuerySecurityPackageInfoW((WCHAR*)u"Schannel", &Info), SEC_E_SECPKG_NOT_FOUND);
    EXPECT_EQ(Acquire(u"Digest"), SEC_E_SECPKG_NOT_FOUND);

    ULONG Count = 0;
    ASSERT_EQ(Table->EnumerateSecurityPackagesW(&Count, &Info), SEC_E_OK);
    ASSERT_EQ(Count, 4u);
    std::u16string Names;
    for (ULONG i = 0; i < Count; i++)
        Names += std::u16string(Info[i].Name) + u";";
    // Joining the names checks their order along with the set, so a new or moved package has to be
    // entered here as well.
    EXPECT_EQ(Names, u"Negotiate;Kerberos;NTLM;Microsoft Unified Security Protocol Provider;");
    // The whole array is released with one call, not entry by entry.
    Table->FreeContextBuffer(Info);
}

// Kerberos and Negotiate with the user's own ticket cache: the service
// learns who he is, and the client knows the service answered. The
// requirements an HTTP client asks of Kerberos (0xA1F: delegation, mutual
// authentication, replay and sequence detection, confidentiality, DCE
// style, connection) add the client's own answer to the service's reply,
// a third token.
TEST_F(SspiTest, TheUsersOwnTicketLogsOnWithMutualAuthentication)
{
    ASSERT_TRUE(LogOnAlice());
    gss_cred_id_t ServerCred = ServiceKey();
    ASSERT_NE(ServerCred, GSS_C_NO_CREDENTIAL);
    struct Case {
        const WCHAR* Package;
        ULONG Req;
        // Two legs are the client's request and the service's reply; the third is the client's
        // answer in DCE style.
        int Legs;
    } Cases[] = {{u"Kerberos", ISC_REQ_MUTUAL_AUTH, 2}, {u"Negotiate", ISC_REQ_MUTUAL_AUTH, 2}, {u"Kerberos", 0xA1F, 3}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Package == std::u16string(u"Kerberos") ? "Kerberos" : "Negotiate");
        SCOPED_TRACE(C.Req);
        ASSERT_EQ(Acquire(C.Package), SEC_E_OK);
        EXPECT_EQ(Exchange(ServerCred, C.Req), SEC_E_OK);
        EXPECT_TRUE(ServerDone);
        EXPECT_EQ(Legs, C.Legs);
        EXPECT_EQ(Acceptor.ClientName(), "alice@PLV.TEST");
        ULONG Granted = GrantedFlags();
        EXPECT_TRUE(Granted & ISC_RET_MUTUAL_AUTH);
        // Both sides are reduced to a bool, so the flag must be granted in the 0xA1F case and must
        // be missing in the other two.
        EXPECT_EQ((Granted & ISC_RET_USED_DCE_STYLE) != 0, (C.Req & ISC_REQ_USE_DCE_STYLE) != 0);
        // This holds for the Negotiate case too: the context reports the package that was
        // negotiated, not the one that was asked for.
        EXPECT_EQ(PackageInUse(), u"Kerberos");
        SecPkgContext_NamesW Names{};
        ASSERT_EQ(Table->QueryContextAttributesW(&Context, SECPKG_ATTR_NAMES, &Names), SEC_E_OK);
        EXPECT_EQ(std::u16string(Names.sUserName), u"alice@PLV.TEST");
        // The name is a block handed to the caller, who has to free it.
        Table->FreeContextBuffer(Names.sUserName);
        SecPkgContext_Sizes Sizes{};
        ASSERT_EQ(Table->QueryContextAttributesW(&Context, SECPKG_ATTR_SIZES, &Sizes), SEC_E_OK);
        EXPECT_EQ(Sizes.cbMaxToken, 48256u);
        EXPECT_GT(Sizes.cbMaxSignature, 0u);
        EXPECT_GT(Sizes.cbSecurityTrailer, 0u);
        EXPECT_EQ(Table->CompleteAuthToken(&Context, nullptr), SEC_E_OK);
        EXPECT_EQ(Table->DeleteSecurityContext(&Context), SEC_E_OK);
        // Context is not reset in between, so this checks that a handle already deleted is refused
        // instead of being accepted a second time.
        EXPECT_EQ(Table->DeleteSecurityContext(&Context), SEC_E_INVALID_HANDLE);
        EXPECT_EQ(Table->FreeCredentialsHandle(&Cred), SEC_E_OK);
        Acceptor.Reset();
        HaveContext = false;
    }
    OM_uint32 Minor;
    // All cases share the service's credential, so it is released only after the loop.
    gss_release_cred(&Minor, &ServerCred);
}

// What the KDC and the client's own state refuse, by the status a caller
// sees.
TEST_F(SspiTest, RefusalsHaveTheirOwnStatus)
{
    // No ticket cache of his own.
    EXPECT_EQ(Acquire(u"Kerberos"), SEC_E_NO_CREDENTIALS);
    // The domain is given in lower case, in upper case and not at all. The unknown service row
    // expects a target error and not a logon error, so alice must get past the password check
    // without a domain.
    struct Case {
        const char* What;
        std::u16string User, Domain, Password, Target;
        SECURITY_STATUS Status;
    } Cases[] = {
        {"right password", u"alice", u"plv.test", u"alice-secret", u"HTTP/web.plv.test", SEC_E_OK},
        {"wrong password", u"alice", u"PLV.TEST", u"guess", u"HTTP/web.plv.test", SEC_E_LOGON_DENIED},
        {"unknown user", u"mallory", u"", u"alice-secret", u"HTTP/web.plv.test", SEC_E_LOGON_DENIED},
        {"unknown service", u"alice", u"", u"alice-secret", u"HTTP/other.plv.test", SEC_E_TARGET_UNKNOWN},
        {"no service named", u"alice", u"", u"alice-secret", u"", SEC_E_TARGET_UNKNOWN},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The KDC is asked when the credential is acquired or at the first
        // step: the first refusal is what the caller sees.
        Target = C.Target;
        std::string Token;
        SECURITY_STATUS Status = Acquire(u"Kerberos", C.User, C.Domain, C.Password);
        bool Acquired = Status == SEC_E_OK;
        if (Acquired)
            Status = Step("", &Token);
        // No server takes part here, so a case marked SEC_E_OK can get no further than
        // SEC_I_CONTINUE_NEEDED, the first token being made. The other cases expect their status
        // unchanged, from whichever of the two calls refused.
        EXPECT_EQ(Status, C.Status == SEC_E_OK ? SEC_I_CONTINUE_NEEDED : C.Status);
        EXPECT_EQ(HaveContext, C.Status == SEC_E_OK);
        if (HaveContext) {
            EXPECT_EQ(Table->DeleteSecurityContext(&Context), SEC_E_OK);
        }
        HaveContext = false;
        // After a refused Acquire there is no credential to free; Cred may still hold the handle
        // of the case before.
        if (Acquired) {
            EXPECT_EQ(Table->FreeCredentialsHandle(&Cred), SEC_E_OK);
        }
    }
    CredHandle Bogus = {12345, 67890};
    EXPECT_EQ(Table->FreeCredentialsHandle(&Bogus), SEC_E_INVALID_HANDLE);
    // Bogus also serves as the attribute buffer, which is possible only because the handle is
    // refused before any result is written.
    EXPECT_EQ(Table->QueryContextAttributesW(&Bogus, SECPKG_ATTR_FLAGS, &Bogus), SEC_E_INVALID_HANDLE);
}

// The server's last token proves the service: a changed one, or none, never
// completes the context.
TEST_F(SspiTest, AForgedLastTokenDoesNotComplete)
{
    ASSERT_TRUE(LogOnAlice());
    gss_cred_id_t ServerCred = ServiceKey();
    for (const WCHAR* Package : {u"Kerberos", u"Negotiate"}) {
        SCOPED_TRACE(Package == std::u16string(u"Kerberos") ? "Kerberos" : "Negotiate");
        ASSERT_EQ(Acquire(Package), SEC_E_OK);
        std::string ToServer, ToClient;
        ASSERT_EQ(Step("", &ToServer), SEC_I_CONTINUE_NEEDED);
        OM_uint32 Major;
        ToClient = Acceptor.Accept(ServerCred, ToServer, &Major);
        ASSERT_FALSE(GSS_ERROR(Major));
        // The token must be long enough for the byte changed below to lie inside it.
        ASSERT_GT(ToClient.size(), 20u);
        std::string Forged = ToClient;
        // XOR with a nonzero value always changes the byte, and the length stays the same. In a
        // token of 100 bytes this is index 95.
        Forged[Forged.size() - 5] ^= 0x5A;
        std::string Ignored;
        // Only success is ruled out, since the exact status may differ between the packages.
        EXPECT_NE(Step(Forged, &Ignored), SEC_E_OK);
        // The context from the first step still exists after the failed one and can be queried,
        // but it must not claim that the service was authenticated. It also still has to be
        // deleted below.
        EXPECT_FALSE(GrantedFlags() & ISC_RET_MUTUAL_AUTH);
        EXPECT_EQ(Table->DeleteSecurityContext(&Context), SEC_E_OK);
        EXPECT_EQ(Table->FreeCredentialsHandle(&Cred), SEC_E_OK);
        Acceptor.Reset();
        HaveContext = false;
    }
    OM_uint32 Minor;
    gss_release_cred(&Minor, &ServerCred);
}

// NTLM with an explicit identity, or the user's own from his logon's key
// file, against gss-ntlmssp's acceptor, which knows the user from its user
// file; NTLM proves nothing of the server, so a client may name none.
TEST_F(SspiTest, NtlmLogsOnWithAnExplicitIdentityOrTheUsersOwn)
{
    // This has to come before the key file is written: without that file, the user has no NTLM
    // credential of his own.
    EXPECT_EQ(Acquire(u"NTLM"), SEC_E_NO_CREDENTIALS);
    std::filesystem::create_directories(Root() + "/ntlm");
    // The client's key file is named by the user id. The temporary stream is closed at the end of
    // the statement, so the content is written before anything reads it.
    std::ofstream(Root() + "/ntlm/" + std::to_string(getuid())) << "PLV:bob:bob-secret\n";
    std::string Users = Root() + "/ntlm-users";
    std::ofstream(Users) << "PLV:bob:bob-secret\n";
    // Set before the acceptor's credential is acquired and kept until the last exchange, since the
    // acceptor takes its users from this file.
    setenv("NTLM_USER_FILE", Users.c_str(), 1);
    // The length counts the ten bytes of the identifier and leaves out the literal's terminator.
    gss_OID_desc NtlmMech = {10, (void*)"\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a"};
    gss_OID_set_desc Mechs = {1, &NtlmMech};
    gss_cred_id_t ServerCred = GSS_C_NO_CREDENTIAL;
    OM_uint32 Minor;
    // Naming the mechanism limits the credential to NTLM, so the acceptor does not fall back on
    // the Kerberos keytab.
    ASSERT_EQ(gss_acquire_cred(&Minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &Mechs, GSS_C_ACCEPT, &ServerCred, nullptr,
                               nullptr),
              GSS_S_COMPLETE);
    struct Case {
        std::u16string User, Password;
        std::u16string Target;
        bool Accepted;
    } Cases[] = {{u"bob", u"bob-secret", u"HTTP/web.plv.test", true},
                 {u"bob", u"bob-secret", u"", true},
                 {u"bob", u"wrong", u"HTTP/web.plv.test", false},
                 {u"bob", u"wrong", u"", false},
                 {u"", u"", u"", true}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.User.empty() ? "own" : C.Accepted ? "right" : "wrong");
        SCOPED_TRACE(C.Target.empty() ? "no target" : "a target");
        Target = C.Target;
        // Acquiring succeeds even with the wrong password, because NTLM checks it only when the
        // server sees the client's answer. In the last case the empty user makes Acquire ignore
        // "PLV" and use the key file written above.
        ASSERT_EQ(Acquire(u"NTLM", C.User, u"PLV", C.Password), SEC_E_OK);
        SECURITY_STATUS Status = Exchange(ServerCred);
        EXPECT_EQ(Status, C.Accepted ? SEC_E_OK : SEC_E_LOGON_DENIED);
        EXPECT_EQ(ServerDone, C.Accepted);
        if (C.Accepted) {
            EXPECT_EQ(PackageInUse(), u"NTLM");
            EXPECT_FALSE(GrantedFlags() & ISC_RET_MUTUAL_AUTH);
        }
        // A refused case has a context to delete as well: its first step succeeded, and the
        // refusal came later from the server.
        EXPECT_EQ(Table->DeleteSecurityContext(&Context), SEC_E_OK);
        EXPECT_EQ(Table->FreeCredentialsHandle(&Cred), SEC_E_OK);
        Acceptor.Reset();
        HaveContext = false;
    }
    gss_release_cred(&Minor, &ServerCred);
    // The variable belongs to the whole process and would otherwise still be set for later tests.
    unsetenv("NTLM_USER_FILE");
}

// The token goes into the caller's buffer, or a block of its own.
TEST_F(SspiTest, TheTokenGoesWhereTheCallerSays)
{
    ASSERT_TRUE(LogOnAlice());
    ASSERT_EQ(Acquire(u"Kerberos"), SEC_E_OK);
    // Too small on purpose: the same request yields more than 100 bytes further down.
    char Small[16];
    SecBuffer OutBuffer = {sizeof Small, SECBUFFER_TOKEN, Small};
    SecBufferDesc OutDesc = {SECBUFFER_VERSION, 1, &OutBuffer};
    ULONG Attr = 0;
    // The call bypasses Step, which always brings a large buffer. The refusal leaves no context to
    // go on with, so the second attempt again passes a null handle and starts afresh.
    EXPECT_EQ(Table->InitializeSecurityContextW(&Cred, nullptr, (WCHAR*)Target.c_str(), ISC_REQ_MUTUAL_AUTH, 0,
                                                SECURITY_NATIVE_DREP, nullptr, 0, &Context, &OutDesc, &Attr, nullptr),
              SEC_E_BUFFER_TOO_SMALL);
    // With ISC_REQ_ALLOCATE_MEMORY the buffer goes in empty, and the package fills in both the
    // pointer and the size.
    OutBuffer = {0, SECBUFFER_TOKEN, nullptr};
    ASSERT_EQ(Table->InitializeSecurityContextW(&Cred, nullptr, (WCHAR*)Target.c_str(),
                                                ISC_REQ_MUTUAL_AUTH | ISC_REQ_ALLOCATE_MEMORY, 0,
                                                SECURITY_NATIVE_DREP, nullptr, 0, &Context, &OutDesc, &Attr, nullptr),
              SEC_I_CONTINUE_NEEDED);
    EXPECT_TRUE(Attr & ISC_RET_ALLOCATED_MEMORY);
    ASSERT_NE(OutBuffer.pvBuffer, nullptr);
    EXPECT_GT(OutBuffer.cbBuffer, 100u);
    // The token is the Kerberos mechanism's initial token.
    EXPECT_EQ(((unsigned char*)OutBuffer.pvBuffer)[0], 0x60);
    // The block came from the package, so it goes back through the same function table and not
    // through free or delete.
    EXPECT_EQ(Table->FreeContextBuffer(OutBuffer.pvBuffer), SEC_E_OK);
    EXPECT_EQ(Table->DeleteSecurityContext(&Context), SEC_E_OK);
    EXPECT_EQ(Table->FreeCredentialsHandle(&Cred), SEC_E_OK);
}

}  // namespace
