// The credential targets of a map, the logon modes, the logon infos and
// their list: what a prompt's credentials are confirmed under and how they
// are written to the credential manager.
#include "loginframe.h"

#include "cred/credtest.h"

#include "support/regkey.h"
#include "testing/plvtest.h"

#include <memory>
#include <new>
#include <string>

namespace {

// The map starts zeroed, so a field not set here is zero. The server name is fixed, which is why
// the server target in these tests is "PLV@srv".
PlvServerMap MapOf(const char16_t* Address, ULONG Access)
{
    PlvServerMap Map{};
    SetMapField(Map.ServerName, u"srv");
    SetMapField(Map.ServerAddress, Address);
    Map.AccessFlags = Access;
    return Map;
}

// Also checks that the returned count is the length of the text without its terminator, 0 when
// there is no target. The text is copied into the returned string, as the buffer ends with the
// call.
std::u16string Gateway(const PlvServerMap& Map, bool ForSmClear = false)
{
    WCHAR Target[LogonTargetChars];
    int N = BuildGatewayCredTarget(Map, Target, ForSmClear);
    EXPECT_EQ((size_t)N, std::u16string(Target).size());
    return Target;
}

// The two targets differ only in the 0x140 row: no suffix for a login, ".SM" when the SiteMinder
// credential is to be removed.
struct SuffixCase {
    ULONG Access;
    const char16_t* Target;    // the gateway target
    const char16_t* SmTarget;  // as the SiteMinder credential is removed
};

TEST(GatewayTarget, SuffixFollowsTheLoginKind)
{
    const SuffixCase Cases[] = {
        {0x41, u"docs.example:8443~PLV-HTTP-GATEWAY.NTLM", u"docs.example:8443~PLV-HTTP-GATEWAY.NTLM"},
        {0x42, u"docs.example:8443~PLV-HTTP-GATEWAY.KERBEROS", u"docs.example:8443~PLV-HTTP-GATEWAY.KERBEROS"},
        {0x40, u"docs.example:8443~PLV-HTTP-GATEWAY.SM", u"docs.example:8443~PLV-HTTP-GATEWAY.SM"},
        {0x140, u"docs.example:8443~PLV-HTTP-GATEWAY", u"docs.example:8443~PLV-HTTP-GATEWAY.SM"},
        {0x11, u"docs.example:8443~PLV-HTTP-GATEWAY.NTLM", u"docs.example:8443~PLV-HTTP-GATEWAY.NTLM"},
        {0x30, u"docs.example:8443~PLV-HTTP-GATEWAY.BASIC", u"docs.example:8443~PLV-HTTP-GATEWAY.BASIC"},
        {0x22, u"docs.example:8443~PLV-HTTP-GATEWAY.DIGEST", u"docs.example:8443~PLV-HTTP-GATEWAY.DIGEST"},
        {0x0, u"docs.example:8443~PLV-HTTP-GATEWAY", u"docs.example:8443~PLV-HTTP-GATEWAY"},
    };
    for (const SuffixCase& C : Cases) {
        PlvServerMap Map = MapOf(u"https://docs.example:8443/lvcgi/lv.py", C.Access);
        // The flags are printed in hex on a failure, so the row can be found in the table as
        // written.
        EXPECT_EQ(Gateway(Map), C.Target) << std::hex << C.Access;
        EXPECT_EQ(Gateway(Map, true), C.SmTarget) << std::hex << C.Access;
    }
}

TEST(GatewayTarget, HostIsTheTextBetweenSchemeAndPath)
{
    // The host keeps its case, and with no path it runs to the end of the text.
    EXPECT_EQ(Gateway(MapOf(u"http://Docs.Example", 0x10)), u"Docs.Example~PLV-HTTP-GATEWAY.BASIC");
    // Without "://" there is no host, and no target.
    EXPECT_EQ(Gateway(MapOf(u"docs.example/lv", 0x10)), u"");
    // Asking for the SiteMinder form makes no target out of an empty address either.
    EXPECT_EQ(Gateway(MapOf(u"", 0x40), true), u"");
    // An address that fills its field without a terminator: the host stops
    // at the field's end and the target at 127 characters.
    PlvServerMap Long = MapOf(u"", 0x1);
    // 8 characters of scheme and 120 of host make 128, the whole field, so nothing is left for a
    // terminator.
    std::u16string Address = u"https://" + std::u16string(120, u'h');
    memcpy(Long.ServerAddress, Address.data(), Address.size() * 2);
    for (size_t i = Address.size(); i < 128; i++)
        Long.ServerAddress[i] = u'x';
    std::u16string Target = Gateway(Long);
    // The 120 characters of the host leave room for 7 of the suffix, and the buffer's last place
    // goes to the terminator.
    EXPECT_EQ(Target.size(), 127u);
    EXPECT_EQ(Target.substr(0, 120), std::u16string(120, u'h'));
}

TEST(ServerTarget, IsPlvAtTheServerName)
{
    PlvServerMap Map = MapOf(u"http://x/", 0);
    WCHAR Target[LogonTargetChars];
    // Four characters of "PLV@" and three of "srv"; the terminator isn't counted.
    EXPECT_EQ(BuildServerCredTarget(Map, Target), 7);
    EXPECT_EQ(std::u16string(Target), u"PLV@srv");
}

class LogonModeTest : public PlvRootTest {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
    // without the value.
    static void Set(HKEY Root, const char16_t* Path, DWORD Mode)
    {
        RegistryKey Key(Root, Path);
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetDword(u"LogonMode", Mode);
    }
    static constexpr const char16_t* Common = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";
    static constexpr const char16_t* User = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
};

TEST_F(LogonModeTest, MachineValueWinsWhenSetElseTheUsers)
{
    // With neither value present the two readers differ: the network mode is 0 while the web mode
    // falls back to 5.
    EXPECT_EQ(GetNetworkLogonMode(), 0u);
    EXPECT_EQ(GetWebLogonMode(), 5u);
    Set(HKEY_CURRENT_USER, User, 1);
    EXPECT_EQ(GetNetworkLogonMode(), 1u);
    EXPECT_EQ(GetWebLogonMode(), 1u);
    // A machine value of 0 leaves the user's; a non-zero one decides.
    Set(HKEY_LOCAL_MACHINE, Common, 0);
    EXPECT_EQ(GetNetworkLogonMode(), 1u);
    Set(HKEY_LOCAL_MACHINE, Common, 5);
    EXPECT_EQ(GetNetworkLogonMode(), 5u);
    EXPECT_EQ(GetWebLogonMode(), 5u);
}

// The stored credential of the target as "user|secret|persist|comment", or "none".
std::string Stored(const char16_t* Target)
{
    PCREDENTIALW C = NULL;
    // Every failure of the read ends as "none", not just a missing credential.
    if (!CredReadW(Target, CRED_TYPE_GENERIC, 0, &C))
        return "none";
    // The blob is counted in bytes and has no terminator, so its size is halved: 12 bytes give the
    // six characters of "s3cret".
    std::u16string Secret((const WCHAR*)C->CredentialBlob, C->CredentialBlobSize / 2);
    // The persistence becomes one digit, which holds for the values 1 (session) to 3 (enterprise).
    std::u16string Out = std::u16string(C->UserName) + u"|" + Secret + u"|" + (WCHAR)(u'0' + C->Persist) + u"|" +
                         (C->Comment != NULL ? C->Comment : u"");
    // Freed only after the texts are copied, since the name, secret and comment all lie in the
    // block that CredReadW returned.
    CredFree(C);
    return std::string(Out.begin(), Out.end());
}

TEST_F(LogonModeTest, WrittenCredentialLastsInModeFiveOnlyAndCarriesTheLabel)
{
    struct {
        const char16_t* Label;
        DWORD Mode;  // 0: no value
        const char* Expected;
    } Cases[] = {
        {u"Intranet", 0, "DOM\\jo|s3cret|3|Lumavault:Intranet"},
        {u"", 5, "DOM\\jo|s3cret|3|Lumavault"},
        {u"", 1, "DOM\\jo|s3cret|1|Lumavault"},
    };
    // The order counts: a mode once set stays in the registry for the later cases, so the case
    // without a value has to come first. It expects persistence 3 because the web mode is then 5.
    for (const auto& C : Cases) {
        if (C.Mode != 0)
            Set(HKEY_CURRENT_USER, User, C.Mode);
        PlvLogonInfo Info;
        wcscpy(Info.TargetName, u"host~PLV-HTTP-GATEWAY.BASIC");
        wcscpy(Info.Label, C.Label);
        wcscpy(Info.UserName, u"DOM\\jo");
        wcscpy(Info.Password, u"s3cret");
        EXPECT_EQ(Info.WriteWebCredential(), 0u);
        EXPECT_EQ(Stored(u"host~PLV-HTTP-GATEWAY.BASIC"), C.Expected);
    }
}

TEST(LogonInfo, PasswordIsZeroedWhenTheInfoIsFreed)
{
    // The object is built in storage the test owns, so its bytes can still be read after the
    // destructor has run; delete would give the memory back.
    alignas(PlvLogonInfo) unsigned char Storage[sizeof(PlvLogonInfo)];
    auto* Info = new (Storage) PlvLogonInfo;
    wcscpy(Info->Password, u"typed-secret");
    wcscpy(Info->UserName, u"jo");
    Info->~PlvLogonInfo();
    const unsigned char* Password = Storage + offsetof(PlvLogonInfo, Password);
    // The whole field is checked byte by byte, beyond the characters that were typed.
    for (size_t i = 0; i < sizeof(PlvLogonInfo::Password); i++)
        ASSERT_EQ(Password[i], 0) << i;
}

TEST(LogonInfoList, FindsByExactTargetAndDetachesWithoutFreeing)
{
    PlvLogonInfoList List;
    PlvServerMap Map = MapOf(u"https://docs.example/lv", 0x10);
    auto* Server = new PlvLogonInfo;
    wcscpy(Server->TargetName, u"PLV@srv");
    auto* Web = new PlvLogonInfo;
    wcscpy(Web->TargetName, u"docs.example~PLV-HTTP-GATEWAY.BASIC");
    auto* Upper = new PlvLogonInfo;
    wcscpy(Upper->TargetName, u"PLV@SRV");
    // The upper-case twin goes in ahead of the real one, so a search from the front that ignored
    // case would return the wrong info.
    ASSERT_EQ(List.AddInfo(Upper), S_OK);
    ASSERT_EQ(List.AddInfo(Server), S_OK);
    ASSERT_EQ(List.AddInfo(Web), S_OK);
    EXPECT_EQ(List.FindServerTarget(Map), Server) << "case counts";
    EXPECT_EQ(List.FindGatewayTarget(Map), Web);
    List.Detach(Server);
    EXPECT_EQ(List.GetCount(), 2);
    EXPECT_EQ(List.FindServerTarget(Map), nullptr);
    // After Detach the list no longer holds the info, so the test has to free it.
    delete Server;
    // Other access flags give another suffix, so the info stored under ".BASIC" is no longer
    // found.
    Map.AccessFlags = 0x1;
    EXPECT_EQ(List.FindGatewayTarget(Map), nullptr);
}

// ---- The driver's outcome of a login with prompted credentials ----

class OutcomeTest : public LogonModeTest {
protected:
    void SetUp() override
    {
        LogonModeTest::SetUp();
        Worker = std::make_unique<k2uReflector>(&Host, 0, GetCurrentThreadId());
        Map = MapOf(u"https://docs.example/lv", 0x10);
    }
    // A logon info as a prompt leaves it, held by the prompt until confirmed.
    void Prompted(const char16_t* Target, const char16_t* User, const char16_t* Password)
    {
        auto* Info = new PlvLogonInfo;
        wcscpy(Info->TargetName, Target);
        wcscpy(Info->UserName, User);
        wcscpy(Info->Password, Password);
        ASSERT_EQ(Host.Infos.AddInfo(Info), S_OK);
    }
    // Works on a copy of the map, so the state of one notification doesn't carry over to the next.
    // The call is expected to return true even for codes that change nothing.
    void Notify(ULONG State, ULONG Code)
    {
        PlvServerMap Reported = Map;
        Reported.StateFlags = State;
        PlvK2UEvent Event{};
        Event.Kind = Code;
        EXPECT_TRUE(Worker->ProcessChangeNotification(&Reported, &Event));
    }

    // Declared before the worker that points to it, and so destroyed after it.
    LoginFrame Host;
    std::unique_ptr<k2uReflector> Worker;
    PlvServerMap Map{};
};

TEST_F(OutcomeTest, WorkedLoginWritesTheCredentialOfItsKind)
{
    // Mode 1 is why the stored credentials below show persistence 1.
    Set(HKEY_CURRENT_USER, User, 1);
    Prompted(u"PLV@srv", u"Lumavault\\jo", u"product-pw");
    Prompted(u"docs.example~PLV-HTTP-GATEWAY.BASIC", u"WEB\\wu", u"web-pw");
    // The web credentials (0x20) go before the product's (0x8).
    Notify(0x28, K2UCHANGE_LOGINWORKED);
    EXPECT_EQ(Stored(u"docs.example~PLV-HTTP-GATEWAY.BASIC"), "WEB\\wu|web-pw|1|Lumavault");
    EXPECT_EQ(Stored(u"PLV@srv"), "none");
    // One notification settles one info: 0x28 has both bits, yet the product's info stays in the
    // list until the second call reports 0x8 alone.
    EXPECT_EQ(Host.Infos.GetCount(), 1);
    EXPECT_TRUE(Host.Logged(u"PlvLogonInfo::ConfirmCred for 'docs.example~PLV-HTTP-GATEWAY.BASIC' returned 0"));
    Notify(0x8, K2UCHANGE_LOGINWORKED);
    EXPECT_EQ(Stored(u"PLV@srv"), "Lumavault\\jo|product-pw|1|Lumavault");
    EXPECT_EQ(Host.Infos.GetCount(), 0);
    // Both passwords end in "-pw", so this one search would find either of them in a log line.
    for (const std::u16string& Line : Host.Lines())
        EXPECT_EQ(Line.find(u"-pw"), std::u16string::npos);
}

TEST_F(OutcomeTest, FailedLoginDropsWhatThePromptHolds)
{
    Prompted(u"PLV@srv", u"jo", u"pw");
    Notify(0x4, K2UCHANGE_LOGINFAILED);
    EXPECT_EQ(Host.Infos.GetCount(), 1) << "a map without prompted credentials changes nothing";
    EXPECT_TRUE(CredTest_Confirmations().empty());
    // Other change codes, even with a login outcome's bit, reach nothing.
    Notify(0x8, K2UCHANGE_LOGINFAILED | 0x40);
    Notify(0x8, 0x8000000);
    EXPECT_EQ(Host.Infos.GetCount(), 1);
    // 0xC is 0x8 with the 0x4 from above; the added 0x8 is what makes the failure reach the info.
    Notify(0xC, K2UCHANGE_LOGINFAILED);
    EXPECT_EQ(Host.Infos.GetCount(), 0);
    auto Confirmations = CredTest_Confirmations();
    ASSERT_EQ(Confirmations.size(), 1u);
    EXPECT_EQ(Confirmations[0].first, u"PLV@srv");
    // The second half of the pair is the outcome told to the credential manager, here that the
    // credentials did not work.
    EXPECT_FALSE(Confirmations[0].second);
    // The prompt held nothing for it here.
    EXPECT_TRUE(Host.Logged(u"PlvLogonInfo::ConfirmCred for 'PLV@srv' returned 1168"));
    // A failed login removes the info from the list without writing it.
    EXPECT_EQ(Stored(u"PLV@srv"), "none");
}

}  // namespace
