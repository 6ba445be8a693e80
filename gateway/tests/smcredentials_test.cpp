// The SiteMinder credentials of the external login: what a login's user
// and password leave in the access data, the credential store and the
// account map, what the next external login finds there, and which host
// names the front end.
#include "gateway/http/accessdata.h"

#include "cred/cred.h"
#include "support/regkey.h"
#include "win32/win32account.h"

#include "testing/plvtest.h"

#include <string>

namespace {

class SmCredentialsTest : public PlvRootTest {
protected:
    // The machine's domain as the local security policy names it.
    static std::u16string PolicyDomain()
    {
        LSA_HANDLE Policy;
        LSA_OBJECT_ATTRIBUTES Attributes = {};
        EXPECT_EQ(LsaOpenPolicy(NULL, &Attributes, POLICY_VIEW_LOCAL_INFORMATION, &Policy), STATUS_SUCCESS);
        PVOID Info = NULL;
        EXPECT_EQ(LsaQueryInformationPolicy(Policy, PolicyPrimaryDomainInformation, &Info), STATUS_SUCCESS);
        auto* Primary = (POLICY_PRIMARY_DOMAIN_INFO*)Info;
        std::u16string Name(Primary->Name.Buffer, Primary->Name.Length / sizeof(WCHAR));
        LsaFreeMemory(Info);
        LsaClose(Policy);
        return Name;
    }
    static std::u16string MappedUser(const WCHAR* host)
    {
        WCHAR Value[64] = {};
        LVClientRegistryKey(u"LvOstra\\User\\AccountMaps").QueryString(host, 64, Value);
        return Value;
    }
};

TEST_F(SmCredentialsTest, ALoginsCredentialsAreKeptAndFoundByTheNextLogin)
{
    struct Case {
        const WCHAR* Host;
        const WCHAR* User;
        const WCHAR* Password;
        std::u16string Domain, Realm, Name, FoundDomain;
    } Cases[] = {
        {u"sso.plv.test", u"PELAM\\alice", u"alice-demo", u"PELAM", u"PELAM", u"alice", u"PELAM"},
        // Without a domain the user is the machine domain's; the stored
        // credential names him alone.
        {u"sso2.plv.test", u"bob", u"b0b", PolicyDomain(), u"*", u"bob", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Host, C.Host + wcslen(C.Host)));
        CLVAccessData Login(FALSE);
        Login.hostName = C.Host;
        Login.StoreSmCredentials(C.User, C.Password);
        EXPECT_EQ(Login.webUserName, C.Name);
        EXPECT_EQ(Login.webPassword, C.Password);
        EXPECT_EQ(Login.webDomain, C.Domain);
        EXPECT_EQ(Login.webRealm, C.Realm);
        EXPECT_EQ((Login.flags >> 8) & 0xF, 6u);
        PCREDENTIALW Stored = NULL;
        ASSERT_TRUE(CredReadW((std::u16string(C.Host) + u"~PLV-HTTP-GATEWAY.SM").c_str(), CRED_TYPE_GENERIC, 0, &Stored));
        EXPECT_EQ(std::u16string(Stored->UserName), C.User);
        EXPECT_EQ(std::u16string((const WCHAR*)Stored->CredentialBlob, Stored->CredentialBlobSize / 2), C.Password);
        CredFree(Stored);
        EXPECT_EQ(MappedUser(C.Host), C.Name);

        // The next external login of the host finds them, whatever the
        // access data held before.
        CLVAccessData Next(FALSE);
        Next.hostName = C.Host;
        Next.webUserName = u"stale";
        Next.webPassword = u"stale";
        EXPECT_EQ(Next.GetSmCredentials(), S_OK);
        EXPECT_EQ(Next.webUserName, C.Name);
        EXPECT_EQ(Next.webPassword, C.Password);
        EXPECT_EQ(Next.webDomain, C.FoundDomain);
        EXPECT_EQ(Next.webRealm, C.Realm);
    }
}

// A login that brought no password stores none; the account map still
// names its user, which the next login takes with no password. A host
// nothing is known of gives empty web credentials.
TEST_F(SmCredentialsTest, WithoutAPasswordOnlyTheAccountMapNamesTheUser)
{
    CLVAccessData Login(FALSE);
    Login.hostName = u"sso.plv.test";
    Login.StoreSmCredentials(u"PELAM\\carol", u"");
    PCREDENTIALW Stored = NULL;
    EXPECT_FALSE(CredReadW(u"sso.plv.test~PLV-HTTP-GATEWAY.SM", CRED_TYPE_GENERIC, 0, &Stored));
    EXPECT_EQ(MappedUser(u"sso.plv.test"), u"carol");
    struct Case {
        const WCHAR* Host;
        std::u16string User;
    } Cases[] = {{u"sso.plv.test", u"carol"}, {u"other.plv.test", u""}};
    for (const Case& C : Cases) {
        CLVAccessData Next(FALSE);
        Next.hostName = C.Host;
        Next.webUserName = u"stale";
        Next.webPassword = u"stale";
        EXPECT_EQ(Next.GetSmCredentials(), S_OK);
        EXPECT_EQ(Next.webUserName, C.User);
        EXPECT_EQ(Next.webPassword, u"");
    }
}

TEST_F(SmCredentialsTest, TheFrontEndsHostIsTheServersBehindAProxyOfThatName)
{
    struct Case {
        const WCHAR* Proxy;
        const WCHAR* Server;
        std::u16string Host;
    } Cases[] = {
        {u"", u"http://docs.plv.test:8080/lvcgi/", u"sso.plv.test"},
        {u"http://sso.plv.test:3128", u"http://docs.plv.test:8080/lvcgi/", u"docs.plv.test"},
        {u"http://proxy.plv.test:3128", u"http://docs.plv.test:8080/lvcgi/", u"sso.plv.test"},
    };
    for (const Case& C : Cases) {
        CLVAccessData Access(FALSE);
        Access.hostName = u"sso.plv.test";
        Access.proxyAddress = C.Proxy;
        Access.serverAddress = C.Server;
        EXPECT_EQ(Access.SmHostName(), C.Host);
    }
}

}  // namespace
