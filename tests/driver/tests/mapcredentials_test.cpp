// A map's password and web credential kept by the crypt object with the
// driver behind it, a web-logon token applied to a map, and the
// single-password mode tested against the user's own logon.
#include "cipherhost.h"

#include "servermap/logonmode.h"
#include "servermap/mapcredentials.h"
#include "servermap/weblogon.h"

#include <string>

namespace {

// Turns a NULL text into "<null>", so the checks can tell a missing string from an empty one. It
// only copies; the caller still frees the BSTR.
std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text) : u"<null>"; }

class MapCredentialsHostTest : public CipherKitHostTest {
protected:
    void SetUp() override
    {
        CipherKitHostTest::SetUp();
        // A skip or failed assertion in the base only leaves the base's SetUp, so this one has to
        // stop by itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(Logon(Me(), u"logonpw"));
        Map.Text(SlotServerName).SetText(u"srv");
        Map.Text(SlotDomain).SetText(u"CORP");
        Map.Text(SlotUserName).SetText(u"alice");
        Map.Text(SlotBaseURL).SetText(u"http://127.0.0.1:8080/docs/");
        Map.Set<DWORD>(MapUserHandle, 7);
    }
    // Holds copies of the texts, so ReadWeb can free the BSTRs before a test compares anything.
    struct Web {
        HRESULT Result;
        std::u16string User, Domain, Password, Realm;
    };
    // The four pointers start as NULL: one the read leaves unset shows up as "<null>", and
    // SysFreeString accepts it.
    Web ReadWeb()
    {
        BSTR User = NULL, Domain = NULL, Password = NULL, Realm = NULL;
        Web Out;
        Out.Result = CryptReadWebCredential(Map, &User, &Domain, &Password, &Realm);
        Out.User = TextOf(User);
        Out.Domain = TextOf(Domain);
        Out.Password = TextOf(Password);
        Out.Realm = TextOf(Realm);
        for (BSTR Text : {User, Domain, Password, Realm})
            SysFreeString(Text);
        return Out;
    }
    // The account the crypt object holds for a target, "domain|user".
    std::u16string Account(const WCHAR* target)
    {
        // Work's strings are copied into the result while Work still exists. A missing half
        // becomes empty, so an entry with only a user reads "|user", while a failed read gives
        // "(none)".
        CredentialWork Work;
        EXPECT_EQ(Work.Open(), S_OK);
        if (Work.Crypt == NULL || FAILED(Work.Read(target, NULL, NULL)))
            return u"(none)";
        return std::u16string(Work.Account1 != NULL ? Work.Account1 : u"") + u"|" +
               (Work.Account2 != NULL ? Work.Account2 : u"");
    }

    LVSERVERMAPINFO Map;
};

TEST_F(MapCredentialsHostTest, TheMapPasswordIsKeptUnderItsServerName)
{
    EXPECT_EQ(CryptSaveMapPassword(Map, u"mappw"), S_OK);
    // The target is "PLV@" plus the map's server name, and the account comes from its domain and
    // user fields, all filled in SetUp.
    EXPECT_EQ(Account(u"PLV@srv"), u"CORP|alice");
    // Without a text here the check after the read would pass even if nothing were cleared.
    Map.Text(SlotAuthToken).SetText(u"cookie");
    BSTR Password = NULL;
    EXPECT_EQ(CryptReadMapPassword(Map, &Password), S_OK);
    // The driver answers map passwords only scrambled: an empty text.
    EXPECT_EQ(TextOf(Password), u"");
    EXPECT_EQ(*Map.Text(SlotAuthToken).GetText(), 0) << "a read clears the token";
    SysFreeString(Password);
    Password = NULL;
    EXPECT_EQ(ReadEntryMapPassword(Map, &Password), S_OK);
    EXPECT_EQ(TextOf(Password), u"");
    SysFreeString(Password);
}

TEST_F(MapCredentialsHostTest, AWebCredentialComesBackWithItsMethodAndRealm)
{
    // The save takes no method argument and uses the map's field, so the field must be set first.
    SetMapWebMethod(Map, 4);
    EXPECT_EQ(CryptSaveWebCredential(Map, u"wu", u"WD", u"webpw", u"Realm One"), S_OK);
    // Zeroed so that the 4 checked below can only come from the stored credential.
    SetMapWebMethod(Map, 0);
    Web Read = ReadWeb();
    EXPECT_EQ(Read.Result, S_OK);
    EXPECT_EQ(Read.User, u"wu");
    EXPECT_EQ(Read.Realm, u"Realm One");
    EXPECT_EQ(Read.Domain, u"WD");
    EXPECT_EQ(Read.Password, u"webpw");
    EXPECT_EQ(MapWebMethod(Map), 4u) << "the stored method name sets the field";

    // The entry's read tells a credential without password apart.
    BSTR User = NULL, Domain = NULL, Password = NULL, Realm = NULL;
    EXPECT_EQ(ReadEntryWebCredential(Map, &User, &Domain, &Password, &Realm), S_OK);
    EXPECT_EQ(TextOf(Password), u"webpw");
    for (BSTR* Text : {&User, &Domain, &Password, &Realm})
        WipeBstr(Text);
    EXPECT_EQ(CryptSaveWebCredential(Map, u"wu", u"WD", u"", u"Realm One"), S_OK);
    // S_FALSE passes SUCCEEDED, so a caller must compare the result itself to notice that the
    // password is missing.
    EXPECT_EQ(ReadEntryWebCredential(Map, &User, &Domain, &Password, &Realm), S_FALSE);
    EXPECT_EQ(Password, nullptr);
    EXPECT_EQ(TextOf(User), u"wu");
    for (BSTR* Text : {&User, &Domain, &Realm})
        WipeBstr(Text);
}

TEST_F(MapCredentialsHostTest, AnAppliedTokenStoresItsCredential)
{
    Map.Set<WORD>(MapDataLow, MapDataWebAuth);
    // Differs from the token's method 1, so the check after applying proves that the token changed
    // it.
    SetMapWebMethod(Map, 4);
    BSTR Token = NULL;
    // The password holds a colon and a semicolon, which must survive both the token and the store
    // unchanged.
    ASSERT_EQ(BuildWebLogonToken(1, u"Intranet", u"tu", u"TD", u"t:pw;1", &Token), S_OK);
    EXPECT_EQ(ApplyWebLogonToken(Map, Token), S_OK);
    WipeBstr(&Token);
    EXPECT_EQ(MapWebMethod(Map), 1u);
    SetMapWebMethod(Map, 0);
    Web Read = ReadWeb();
    EXPECT_EQ(Read.Result, S_OK);
    EXPECT_EQ(Read.User, u"tu");
    EXPECT_EQ(Read.Domain, u"TD");
    EXPECT_EQ(Read.Password, u"t:pw;1");
    EXPECT_EQ(Read.Realm, u"Intranet");
    EXPECT_EQ(MapWebMethod(Map), 1u);

    // A method the store cannot take leaves the map's method as it was.
    ASSERT_EQ(BuildWebLogonToken(5, NULL, u"du", u"DD", u"pw", &Token), S_OK);
    // The result is S_OK here too; only the unchanged method shows the difference.
    EXPECT_EQ(ApplyWebLogonToken(Map, Token), S_OK);
    WipeBstr(&Token);
    EXPECT_EQ(MapWebMethod(Map), 1u);
}

// The result and Single answer different questions: Single tells whether the mode is 4 or 5, the
// result whether it applies to this map. Mode 5 accepts a title unrelated to the user, mode 4
// needs the user's own name. With mode 4 and a title of the name plus "x", Single is 1 but the
// result 0.
TEST_F(MapCredentialsHostTest, TheSinglePasswordModeFollowsTheUsersOwnLogon)
{
    RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    struct Case {
        DWORD Mode;
        std::u16string Title;
        int Result;
    } Cases[] = {
        {5, u"anything", 1},
        {4, Me(), 1},
        {4, Me() + u"x", 0},
        {3, Me(), 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Mode);
        Network.SetDword(u"LogonMode", C.Mode);
        Map.Text(SlotTitle).SetText(C.Title.c_str());
        // Neither expected value, so a call that never writes Single fails the check.
        int Single = -1;
        EXPECT_EQ(CheckSinglePasswordMode(Map, &Single), C.Result);
        EXPECT_EQ(Single, C.Mode == 4 || C.Mode == 5 ? 1 : 0);
    }
}

}  // namespace
