// The gateway's eight credential calls against a control device of the
// test's own: each request byte for byte as the driver's records lay it
// out (offsets written down here, not taken from the records), and what the
// gateway takes from answers of every size.
#include "gateway/auth/basicauth.h"
#include "clienttesting.h"
#include "gateway/auth/drivercred.h"
#include "gateway/base/gatewaytext.h"

#include "support/regkey.h"
#include "support/texthelpers.h"
#include "testing/ctldevice.h"
#include "testing/recordbytes.h"

#include <cstring>
#include <memory>

namespace {

using Bytes = PlvTestBytes;

// Each test talks to a control device started for it, through a session already bound to a Basic
// server exchange. A test queues the answers it wants, makes the call, then compares the recorded
// request bytes. SetUp fixes the logon domain as HOME, so the identity part of a request can be
// predicted.
class DriverCredTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this one has to
        // look for it and stop by itself.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Device.Start());
        RegistryKey Info(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo");
        ASSERT_EQ(Info.Create(), ERROR_SUCCESS);
        // The value comes first and its name second: this stores HOME under Domain, where the
        // first identity tried finds it.
        Info.SetString(u"HOME", u"Domain");
        WCHAR Name16[40];
        // GetUserNameW reads this as the buffer's capacity in characters. Forty characters is also
        // the width of the user field in the requests, 80 bytes from +88 to +168.
        DWORD Chars = 40;
        ASSERT_TRUE(GetUserNameW(Name16, &Chars));
        User = std::u16string(Name16);
        UserKey = Wide_ToNarrow(User.c_str(), CP_ACP);
        // The web credential and registration requests name the user in upper-case ANSI, unlike
        // the wide fields, which keep the account's own spelling. The cast keeps toupper away from
        // negative values for bytes above 0x7F.
        for (char& C : UserKey)
            C = (char)toupper((unsigned char)C);
        // The requests are expected to carry this server address, not the document address that
        // the client is bound to on the next line.
        Access.serverAddress = u"http://lv.example:8080/";
        Client.reset(Bind<CHttpClient>("http://lv.example:8080/Plan.txt", &Access));
        Session.SetClient(Client.get());
        Session.Init(AuthKind_Basic, AuthTarget_Server);
    }
    void TearDown() override
    {
        // The device stops before the client goes, and the base fixture is torn down last, as it
        // was set up first.
        Device.Stop();
        Client.reset();
        HttpClientTest::TearDown();
    }
    // One queued answer serves one device call. A test that queues none, such as the one for
    // storing, still sees its call succeed.
    void Answer(const std::string& Out, NTSTATUS Status = STATUS_SUCCESS) { Device.Queue(Out, Status); }
    std::vector<PlvTestControlDevice::Call> Calls() { return Device.Calls(); }
    // A credential entry at a record's offset: type, address, realm,
    // domain, user, password.
    static void Entry(Bytes& B, size_t At, ULONG Type, const std::string& Url, const std::string& Realm = "",
                      const std::string& Domain = "", const std::string& UserName = "",
                      const std::string& Password = "")
    {
        // The fields follow one another without gaps: 4 bytes of type, 128 of address, then 40
        // each for realm, domain, user and password, 292 bytes in all. Texts left empty stay zero
        // in the expected record.
        B.U32(At, Type).Text(At + 4, Url).Text(At + 132, Realm).Text(At + 172, Domain).Text(At + 212, UserName).Text(
            At + 252, Password);
    }
    // A GETUSERCRED or SETUSERCRED request of the logon identity HOME\user.
    Bytes CredRequest(ULONG Operation)
    {
        Bytes B(1088);
        // The two wide names take 80 bytes each, at +8 and +88. The length at +168 is followed by
        // the credential entry at +172, which the callers add themselves.
        B.U32(0, Operation).Wide(8, u"HOME").Wide(88, User).U32(168, 312);
        return B;
    }

    PlvTestControlDevice Device;
    std::u16string User;
    std::string UserKey;
    // The client keeps a pointer to this object and the session one to the client. Members are
    // destroyed in reverse order of declaration, so keep these three in this order.
    CLVAccessData Access{FALSE};
    std::unique_ptr<CHttpClient> Client;
    PlvBasicAuthSession Session;
};

TEST_F(DriverCredTest, TheSchemeAndRealmQueriesSendTheServerAndReadTheText)
{
    // Type is what the query goes in with; TypeAfter and RealmAfter are what it must hold
    // afterwards. Operation 1024 turns the answered scheme name into a type, and 8192 copies the
    // answered text into the realm. The long realm has 41 characters and needs 42 bytes with its
    // terminator, too many for the 40-byte field, so the realm stays empty.
    struct Case {
        ULONG Operation;
        ULONG Type;
        const char* Text;
        HRESULT Result;
        ULONG TypeAfter;
        const char* RealmAfter;
    } Cases[] = {
        {1024, 0, "Digest", S_OK, PLV_CRED_DIGEST, ""},
        {1024, 0, "Lumavault", S_OK, PLV_CRED_LUMAVAULT, ""},
        {1024, 0, "negotiate", E_FAIL, 0, ""},
        {8192, PLV_CRED_BASIC, "Corp", S_OK, PLV_CRED_BASIC, "Corp"},
        {8192, PLV_CRED_NTLM, "a realm of forty bytes or more is refused", E_FAIL, PLV_CRED_NTLM, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        // Without this the recorded calls of earlier cases would remain and the size check below
        // would fail from the second case on.
        Device.ClearCalls();
        Bytes Reply(172 + 64);
        // The length at +168 counts the terminator: "Digest" is sent as 7.
        Reply.U32(0, C.Operation).U32(168, (ULONG)strlen(C.Text) + 1).Text(172, C.Text);
        Answer(Reply.Data);
        PlvCredEntry Query = {};
        Query.Type = C.Type;
        strcpy(Query.Url, "http://lv.example:8080/");
        EXPECT_EQ(DriverCred_Query(C.Operation, &Query), C.Result);
        EXPECT_EQ(Query.Type, C.TypeAfter);
        EXPECT_STREQ(Query.Realm, C.RealmAfter);
        Bytes Expected = CredRequest(C.Operation);
        // The expected entry takes the type from the case, since a scheme query that succeeded has
        // already overwritten the one in Query.
        Entry(Expected, 172, C.Type, "http://lv.example:8080/");
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].Code, (ULONG)IOCTL_PLVMRX_GETUSERCRED);
        EXPECT_EQ(Calls()[0].In, Expected.Data);
    }
    PlvCredEntry Empty = {};
    EXPECT_EQ(DriverCred_Query(1024, &Empty), E_INVALIDARG);
    Empty.Type = PLV_CRED_DIGEST;
    // The address is filled in so that the refusal below can come from the Digest type alone; the
    // call before it had no address at all.
    strcpy(Empty.Url, "http://lv.example:8080/");
    EXPECT_EQ(DriverCred_Query(8192, &Empty), E_INVALIDARG) << "a realm only for Basic and NTLM";
}

TEST_F(DriverCredTest, TheCredentialQueryTakesAWholeEntryAndPushesIt)
{
    // The realm known beforehand goes out in the request, while domain, user and password are left
    // empty for the driver to supply.
    SetCredText(Session.Credential().Realm, "Lumavault");
    Bytes Reply(172 + 292);
    // The length 292 announces one whole entry, so the answer ends at 172 + 292 = 464 bytes.
    Reply.U32(0, 0xFC00).U32(168, 292);
    Entry(Reply, 172, PLV_CRED_BASIC, "http://lv.example:8080/", "Lumavault", "Corp", "bob", "b0b");
    Answer(Reply.Data);
    ASSERT_EQ(DriverCred_GetUserCred(&Session), S_OK);
    Bytes Expected = CredRequest(0xFC00);
    Entry(Expected, 172, PLV_CRED_BASIC, "http://lv.example:8080/", "Lumavault");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].In, Expected.Data);
    // Success shows in two places: the session is marked as loaded from the driver, and the access
    // data receives wide copies of the user, password and domain.
    EXPECT_TRUE(Session.cacheFlags & AuthCache_LoadedFromDriver);
    EXPECT_EQ(Access.webUserName, u"bob");
    EXPECT_EQ(Access.webPassword, u"b0b");
    EXPECT_EQ(Access.webDomain, u"Corp");
    // A short answer is no credential; AuthOptions bit 0x1 forbids the query.
    Answer(Reply.Data.substr(0, 300));
    EXPECT_EQ(DriverCred_GetUserCred(&Session), E_FAIL);
    Session.authOptions = AuthOption_NoDriverQuery;
    EXPECT_EQ(DriverCred_GetUserCred(&Session), E_ACCESSDENIED);
    // The two calls are those made before the option was set; the forbidden query never reached
    // the device.
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(DriverCredTest, StoreSendsTheWorkingCredentialOfTheSession)
{
    PlvCredEntry& Working = Session.Credential();
    SetCredText(Working.Domain, "Corp");
    SetCredText(Working.User, "bob");
    SetCredText(Working.Password, "b0b");
    // The realm is checked before anything is sent, which is why the call list must still be
    // empty.
    EXPECT_EQ(DriverCred_Store(&Session), E_UNEXPECTED) << "no realm";
    EXPECT_TRUE(Calls().empty());
    SetCredText(Working.Realm, "Lumavault");
    ASSERT_EQ(DriverCred_Store(&Session), S_OK);
    // The stored record has the same layout and operation as the query; what differs is the
    // control code and the filled-in domain, user and password.
    Bytes Expected = CredRequest(0xFC00);
    Entry(Expected, 172, PLV_CRED_BASIC, "http://lv.example:8080/", "Lumavault", "Corp", "bob", "b0b");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].Code, (ULONG)IOCTL_PLVMRX_SETUSERCRED);
    EXPECT_EQ(Calls()[0].In, Expected.Data);
    EXPECT_TRUE(Session.cacheFlags & AuthCache_StoredInDriver);
}

TEST_F(DriverCredTest, TheWebCredentialQueryNamesServerRealmAndUser)
{
    // The working credential has no realm here, so the "Lumavault" expected in the request has to
    // be taken out of this challenge text. The nonce is not passed on.
    Session.challenge = "realm=\"Lumavault\", nonce=\"abc\"";
    SetCredText(Session.Credential().User, "bob");
    // Each text is described by a length without terminator and an offset counted from +80. The
    // domain's pair 4 and 5 means four bytes at 85, just behind "Zone" and its terminator.
    Bytes Reply(84 + 20);
    // Realm, domain, user and password as packed strings behind +80.
    Reply.U32(0, 104).U16(60, 4).U16(62, 0).U16(64, 4).U16(66, 5).U16(68, 3).U16(70, 10).U16(72, 3).U16(74, 14);
    Reply.Text(80, "Zone").Text(85, "Corp").Text(90, "bob").Text(94, "b0b");
    Answer(Reply.Data);
    ASSERT_EQ(DriverCred_GetWebUserCred(&Session), S_OK);
    std::string Url = "http://lv.example:8080/";
    // The address has 23 characters, so it fills 80 to 103 with its terminator, the realm starts
    // at 104 and the user at 114. The total is 118 bytes, which is also the value expected at +0.
    Bytes Expected(80 + Url.size() + 1 + 10 + 4);
    Expected.U32(0, (ULONG)Expected.Data.size()).U32(4, 16).Text(20, UserKey);
    // The request begins its pairs with the address at +56. The pair at +64, which holds the
    // domain in the answer, stays zero because no domain is sent.
    Expected.U16(56, (USHORT)Url.size()).U16(58, 0).U16(60, 9).U16(62, (USHORT)(Url.size() + 1));
    Expected.U16(68, 3).U16(70, (USHORT)(Url.size() + 11));
    Expected.Text(80, Url).Text(80 + Url.size() + 1, "Lumavault").Text(80 + Url.size() + 11, "bob");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].Code, (ULONG)IOCTL_PLVMRX_GETWEBUSERCRED);
    EXPECT_EQ(Calls()[0].In, Expected.Data);
    PlvCredEntry& Working = Session.Credential();
    EXPECT_EQ(CredText(Working.Realm), "Zone");
    EXPECT_EQ(CredText(Working.Domain), "Corp");
    EXPECT_EQ(CredText(Working.Password), "b0b");
    // Cut at 83 bytes, the answer loses the last letter of "Zone", which starts at 80.
    Answer(Reply.Data.substr(0, 83));
    EXPECT_EQ(DriverCred_GetWebUserCred(&Session), E_UNEXPECTED);
    Answer("", STATUS_NOT_FOUND);
    EXPECT_TRUE(FAILED(DriverCred_GetWebUserCred(&Session)));
}

TEST_F(DriverCredTest, AChallengeAnswerShorterThan300BytesChangesNothing)
{
    PlvCredEntry Working = {};
    Working.Type = PLV_CRED_BASIC;
    strcpy(Working.Url, "http://lv.example:8080/");
    strcpy(Working.User, "bob");
    std::string Challenge = "realm=\"Lumavault\"";
    Bytes Reply(300 + 16);
    Entry(Reply, 0, PLV_CRED_BASIC, "http://lv.example:8080/", "Lumavault", "", "bob", "b0b");
    // The header value follows the 292-byte entry as a length and a text at +296. The length 12
    // does not count a terminator.
    Reply.U32(292, 12).Text(296, "Ym9iOmIwYg==");
    Answer(Reply.Data.substr(0, 299));
    // This copy lets the test prove that a refused answer leaves every byte of the caller's entry
    // as it was, not just the password.
    PlvCredEntry Before = Working;
    std::string Value = "unchanged";
    EXPECT_EQ(DriverCred_RespondChallenge(&Working, Challenge, Value), E_UNEXPECTED);
    EXPECT_EQ(memcmp(&Working, &Before, sizeof Working), 0);
    EXPECT_EQ(Value, "unchanged");
    Bytes Expected(460 + Challenge.size());
    Entry(Expected, 0, PLV_CRED_BASIC, "http://lv.example:8080/", "", "", "bob");
    // The identity sits behind the entry here, at +292 and +372. The challenge text starts at
    // +456, so its 17 characters end at 473 and the last four bytes of the 477 stay zero.
    Expected.Wide(292, u"HOME").Wide(372, User).U32(452, (ULONG)Challenge.size()).Text(456, Challenge);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].Code, (ULONG)IOCTL_PLVMRX_RESPCHAL);
    EXPECT_EQ(Calls()[0].In, Expected.Data);
    // A length beyond the bytes that came is no answer either.
    Answer(Reply.Data.substr(0, 304));
    EXPECT_EQ(DriverCred_RespondChallenge(&Working, Challenge, Value), E_UNEXPECTED);
    EXPECT_EQ(memcmp(&Working, &Before, sizeof Working), 0);
    Answer(Reply.Data);
    ASSERT_EQ(DriverCred_RespondChallenge(&Working, Challenge, Value), S_OK);
    EXPECT_EQ(Value, "Ym9iOmIwYg==");
    EXPECT_STREQ(Working.Password, "b0b");
    // The driver that cannot build the exchange's record, whichever
    // identity is asked.
    for (int Mode = 1; Mode <= 4; Mode++)
        Answer("", STATUS_INSUFFICIENT_RESOURCES);
    // This failure has a result of its own, so a caller can tell it from the E_UNEXPECTED of a
    // malformed answer.
    EXPECT_EQ(DriverCred_RespondChallenge(&Working, Challenge, Value), AuthResult_NoDriverUser);
}

TEST_F(DriverCredTest, NtlmMessagesAreParsedByTheDriver)
{
    // The explicit length 12 is needed because the literal contains zero bytes; without it the
    // string would end after "NTLMSSP". The 2 behind the signature marks an NTLM challenge
    // message.
    const std::string Challenge = std::string("NTLMSSP\0\2\0\0\0", 12) + "rest";
    Bytes Record(872);
    Record.U32(0, 1).U32(4, 0x00820205);
    Entry(Record, 64, PLV_CRED_NTLM, "http://lv.example:8080/", "LUMAVAULT", "Lumavault", "alice");
    // NetBIOS domain "CORP", then the end.
    Record.U16(356, 12).U16(358, 2).U16(360, 8).Wide(362, u"CORP").U16(370, 0);
    Answer(Record.Data);
    ASSERT_EQ(DriverCred_NtlmParseChallenge(&Session, (const BYTE*)Challenge.data(), (DWORD)Challenge.size()), S_OK);
    Bytes Expected(460 + Challenge.size());
    // The driver parses for the caller's own user, named as in RESPCHAL.
    Expected.U32(0, 16).Text(4, "http://lv.example:8080/").Wide(292, u"HOME").Wide(372, User);
    Expected.U32(452, (ULONG)Challenge.size()).Text(456, Challenge);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].Code, (ULONG)IOCTL_PLVMRX_PARSECHAL);
    EXPECT_EQ(Calls()[0].In, Expected.Data);
    EXPECT_EQ(CredText(Session.Credential().User), "alice");
    EXPECT_EQ(DriverCred_TargetInfoName(Session.ntlmChallenge, 2), u"CORP");
    // An id that the list does not hold gives an empty text rather than an error.
    EXPECT_EQ(DriverCred_TargetInfoName(Session.ntlmChallenge, 4), u"");
    EXPECT_TRUE(Session.cacheFlags & AuthCache_NtlmChallengeParsed);
    // Comparing both bits at once also proves that the first-message flag is clear after a
    // challenge.
    EXPECT_EQ(Session.flags & (AuthFlag_FirstSent | AuthFlag_Challenged), AuthFlag_Challenged);
    // One byte less than the full 872-byte record is enough for refusal.
    Answer(Record.Data.substr(0, 871));
    EXPECT_EQ(DriverCred_NtlmParseChallenge(&Session, (const BYTE*)Challenge.data(), (DWORD)Challenge.size()),
              E_UNEXPECTED);

    const std::string Own = std::string("NTLMSSP\0\1\0\0\0", 12);
    Bytes Summary(184);
    Summary.U16(2, 1).U32(4, 0xA2088207).Text(16, "WKS").Text(56, "Corp");
    Answer(Summary.Data);
    PlvNtlmSummary Parsed = {};
    ASSERT_EQ(DriverCred_ParseNtlmMessage((const BYTE*)Own.data(), (DWORD)Own.size(), &Parsed), S_OK);
    // The request is 18 bytes for a 12-byte message: its length at +2, the message from +4, and
    // two zero bytes at the end.
    Bytes OwnExpected(Own.size() + 6);
    OwnExpected.U16(0, 0).U16(2, (USHORT)Own.size()).Text(4, Own);
    ASSERT_EQ(Calls().size(), 3u);
    EXPECT_EQ(Calls()[2].Code, (ULONG)IOCTL_PLVMRX_PARSERESP);
    EXPECT_EQ(Calls()[2].In, OwnExpected.Data);
    EXPECT_EQ(Parsed.MessageType, 1);
    EXPECT_STREQ(Parsed.Workstation, "WKS");
    // Six bytes do not even cover the eight-byte NTLM signature. The result is S_FALSE, not a
    // failure, and the unchanged count below shows that the device was not asked.
    EXPECT_EQ(DriverCred_ParseNtlmMessage((const BYTE*)Own.data(), 6, &Parsed), S_FALSE) << "too short to ask";
    EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(DriverCredTest, RegistrationProbeAndWindowsLogon)
{
    // Calls is the number of requests expected. A second one follows only when the first succeeds;
    // an existing user or a refusal ends the probe after one.
    struct Case {
        NTSTATUS First;
        HRESULT Result;
        size_t Calls;
    } Cases[] = {{STATUS_SUCCESS, S_OK, 2}, {STATUS_USER_EXISTS, 1, 1}, {STATUS_NOT_FOUND, E_FAIL, 1}};
    for (const Case& C : Cases) {
        Device.ClearCalls();
        Answer("", C.First);
        EXPECT_EQ(DriverCred_RegisterUser(), C.Result);
        std::vector<PlvTestControlDevice::Call> Made = Calls();
        ASSERT_EQ(Made.size(), C.Calls);
        Bytes Expected(36);
        Expected.U32(0, 1).Text(4, UserKey);
        EXPECT_EQ(Made[0].Code, (ULONG)IOCTL_PLVMRX_REGUSER);
        EXPECT_EQ(Made[0].In, Expected.Data);
        if (C.Calls == 2) {
            // U32 changes Expected in place, so the second request must equal the first except for
            // the operation, 2 instead of 1.
            EXPECT_EQ(Made[1].In, Expected.U32(0, 2).Data) << "the mark is taken back";
        }
    }

    Device.ClearCalls();
    PlvCredEntry Working = {};
    // The password is sent because the working user is the account that is logged on; the later
    // "someone" shows the other case.
    SetCredText(Working.User, Wide_ToNarrow(User.c_str(), CP_ACP));
    SetCredText(Working.Password, "pass\xc3\xa9");
    ASSERT_EQ(DriverCred_SendWindowsLogon(Working), S_OK);
    Bytes Expected(336);
    // The password goes in as UTF-8 and must come out wide: its last two bytes, C3 A9, become the
    // single character U+00E9, giving five characters in all.
    Expected.Wide(6, u"LVGATEWAY").Wide(86, u"HOME").Wide(166, User).Wide(246, u"pass\u00e9");
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].Code, (ULONG)IOCTL_PLVMRX_MSLOGIN);
    EXPECT_EQ(Calls()[0].In, Expected.Data);
    // Another working user sends no password; another account in UserInfo nothing.
    SetCredText(Working.User, "someone");
    ASSERT_EQ(DriverCred_SendWindowsLogon(Working), S_OK);
    // Five zero characters blank out exactly the password written into Expected above; the rest of
    // the request must be unchanged.
    EXPECT_EQ(Calls()[1].In, Expected.Wide(246, std::u16string(5, u'\0')).Data);
    RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo").SetString(u"nobody-here", u"UserName");
    EXPECT_EQ(DriverCred_SendWindowsLogon(Working), E_INVALIDARG);
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(DriverCredTest, TheIdentityFallsThroughTheDomainSources)
{
    // With this value empty and USERDOMAIN removed, identities 1 and 2 find no domain, which
    // leaves USERDNSDOMAIN for identity 3.
    RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\UserInfo").SetString(u"", u"Domain");
    SetEnvironmentVariableW(u"USERDOMAIN", NULL);
    SetEnvironmentVariableW(u"USERDNSDOMAIN", u"corp.example");
    WCHAR Domain[40], Name[40];
    EXPECT_FALSE(DriverCred_LogonIdentity(1, Domain, Name));
    EXPECT_FALSE(DriverCred_LogonIdentity(2, Domain, Name));
    ASSERT_TRUE(DriverCred_LogonIdentity(3, Domain, Name));
    EXPECT_EQ(std::u16string(Domain), u"corp.example");
    EXPECT_EQ(std::u16string(Name), User);
    SetEnvironmentVariableW(u"USERDNSDOMAIN", NULL);
    // Identity 3 fails as soon as its variable is gone, so the domain is looked up anew on each
    // call. The next call then overwrites Domain with the group name that the last check compares.
    EXPECT_FALSE(DriverCred_LogonIdentity(3, Domain, Name));
    EXPECT_TRUE(DriverCred_LogonIdentity(4, Domain, Name)) << "the LAN group always counts";
    Bytes Reply(172 + 16);
    // The operation at +0 is left zero and the query still succeeds, so the answer need not repeat
    // the operation asked for.
    Reply.U32(168, 6).Text(172, "Basic");
    Answer(Reply.Data);
    PlvCredEntry Query = {};
    strcpy(Query.Url, "http://lv.example:8080/");
    ASSERT_EQ(DriverCred_Query(1024, &Query), S_OK);
    // The slice is the 80-byte domain field at +8. CredRequest cannot serve here, as it always
    // writes HOME.
    EXPECT_EQ(Calls()[0].In.substr(8, 80), Bytes(80).Wide(0, Domain).Data) << "the request names the LAN group";
}

}  // namespace
