// A map's credentials: the crypt-store routines' refusals, and the map and
// gateway entries of the Windows credential store with their prompt,
// answered by the scripted user.
#include "servermap/logonmode.h"
#include "servermap/mapcredentials.h"
#include "servermap/mapstore.h"
#include "servermap/storedcredentials.h"

#include "cred/credtest.h"
#include "support/bstring.h"
#include "support/regkey.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// A NULL string becomes the text "<null>", so an expectation can tell a released password from an
// empty one, which a plain conversion of NULL could not do.
std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text) : u"<null>"; }

// Each test starts from one complete map, user jdoe of domain CORP on server Main, and then
// changes single slots. The server name leads to the target "PLV@Main", and domain and user lead
// to the account "CORP\jdoe", so changing those slots changes which entry the routines look for.
class MapCredentialsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Map.Text(SlotTitle).SetText(u"Main site");
        Map.Text(SlotServerName).SetText(u"Main");
        Map.Text(SlotBaseURL).SetText(u"https://docs.example.test/lv");
        Map.Text(SlotUserName).SetText(u"jdoe");
        Map.Text(SlotDomain).SetText(u"CORP");
        Map.Text(SlotAuthToken).SetText(u"cookie");
        // The handle must not be zero: the crypt-store saves and the store's StoreCredential treat
        // a map with handle 0 as one without a user.
        Map.Set<DWORD>(MapUserHandle, 7);
    }
    // The mode decides whether the map routines touch the Windows store, so it has to be set
    // before they are called. The ASSERT leaves only this helper when the key cannot be created;
    // the calling test runs on.
    void SetLogonMode(DWORD mode)
    {
        RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
        ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
        Network.SetDword(u"LogonMode", mode);
    }
    // The stored credential of the target as "user|secret|persist", or "none".
    static std::string Stored(const std::u16string& target)
    {
        PCREDENTIALW C = NULL;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &C))
            return "none";
        // The blob size counts bytes and the blob has no terminator, so the length is halved and
        // passed explicitly. "pw" is stored as 4 bytes and read back as 2 characters.
        std::u16string Secret((const WCHAR*)C->CredentialBlob, C->CredentialBlobSize / 2);
        // Persist becomes a single digit, which works because the Windows values run from 1 to 3.
        // The comment follows as a fourth field, empty when the entry has none, as in
        // "CORP\jdoe|s3cret|1|Lumavault".
        std::u16string Out = std::u16string(C->UserName) + u"|" + Secret + u"|" + (WCHAR)(u'0' + C->Persist) +
                             u"|" + (C->Comment != NULL ? C->Comment : u"");
        // The user, blob and comment pointers lie inside the block that CredReadW allocated, so it
        // is released only after everything has been copied out.
        CredFree(C);
        // Each UTF-16 unit is cut to one char, so entries checked through this helper have to hold
        // ASCII only.
        return std::string(Out.begin(), Out.end());
    }
    // Puts an entry into the store without the library's writer, so that tests can offer the
    // reader accounts and types the writer would not produce. The default type 1 is
    // CRED_TYPE_GENERIC, the type Stored reads.
    static void WriteEntry(const WCHAR* target, const WCHAR* user, const WCHAR* secret, DWORD type = 1)
    {
        CREDENTIALW C = {};
        C.Type = type;
        C.TargetName = (LPWSTR)target;
        C.UserName = (LPWSTR)user;
        C.CredentialBlob = (LPBYTE)secret;
        // The size is in bytes and leaves out the terminator; an empty secret therefore gives an
        // entry with a blob of size 0.
        C.CredentialBlobSize = (DWORD)std::u16string(secret).size() * 2;
        C.Persist = CRED_PERSIST_ENTERPRISE;
        ASSERT_TRUE(CredWriteW(&C, 0));
    }

    LVSERVERMAPINFO Map;
};

// E_UNEXPECTED is what a routine returns once it needs the absent crypt object. Any other code
// therefore shows that the routine gave up earlier, on its arguments or on the method, and the
// table uses this to tell the refusals apart.
TEST_F(MapCredentialsTest, TheCryptStoreRoutinesRefuseBeforeCallingAnything)
{
    BSTR Out = NULL, User = NULL, Domain = NULL, Realm = NULL;
    // No crypt object is registered in the test's root.
    EXPECT_EQ(CryptReadMapPassword(Map, &Out), E_UNEXPECTED);
    EXPECT_EQ(CryptReadWebCredential(Map, &User, &Domain, &Out, &Realm), E_UNEXPECTED);
    EXPECT_EQ(CryptSaveMapPassword(Map, u"pw"), E_UNEXPECTED);
    EXPECT_EQ(Out, nullptr);
    EXPECT_EQ(std::u16string(Map.Text(SlotAuthToken).GetText()), u"cookie") << "a failed read clears nothing";

    struct Case {
        const char* What;
        DWORD Method, UserHandle;
        const WCHAR* Password;
        HRESULT Result;
    } Cases[] = {
        {"no user handle", 4, 0, u"pw", E_INVALIDARG},
        {"no password", 4, 7, NULL, E_INVALIDARG},
        {"Digest is read only", 5, 7, u"pw", E_NOTIMPL},
        {"no method", 0, 7, u"pw", E_NOTIMPL},
        {"Negotiate", 3, 7, u"pw", E_NOTIMPL},
        {"Basic reaches the crypt object", 4, 7, u"pw", E_UNEXPECTED},
        {"SiteMinder reaches the crypt object", 6, 7, u"pw", E_UNEXPECTED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        SetMapWebMethod(Map, C.Method);
        // Reading the method back checks the setter and getter as a pair, also for 0 and for
        // methods that cannot be saved.
        EXPECT_EQ(MapWebMethod(Map), C.Method);
        Map.Set<DWORD>(MapUserHandle, C.UserHandle);
        EXPECT_EQ(CryptSaveWebCredential(Map, u"jdoe", u"CORP", C.Password, NULL), C.Result);
    }
    // With handle 7 the same call got as far as the crypt object and returned E_UNEXPECTED. With 0
    // it must stop at the argument check.
    Map.Set<DWORD>(MapUserHandle, 0);
    EXPECT_EQ(CryptSaveMapPassword(Map, u"pw"), E_INVALIDARG);
}

// The writer and the reader must build the same account text, or a password just saved would not
// be found again. Without a domain, "Lumavault" takes its place, so jdoe is stored as
// "Lumavault\jdoe". Persist 1 in the expected text is CRED_PERSIST_SESSION.
TEST_F(MapCredentialsTest, OneAccountTextForWritingAndReading)
{
    struct Case {
        const WCHAR* Domain;
        std::string Written;
    } Cases[] = {
        {u"CORP", "CORP\\jdoe|s3cret|1|Lumavault"},
        {u"", "Lumavault\\jdoe|s3cret|1|Lumavault"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Written);
        Map.Text(SlotDomain).SetText(C.Domain);
        LvBstr Password(u"s3cret");
        ASSERT_EQ(WriteStoredCredential(FALSE, Map, &Password.Bstr), S_OK);
        EXPECT_EQ(Stored(u"PLV@Main"), C.Written);
        // The string already holds a value, so the read has to replace it and not merely fill an
        // empty one.
        LvBstr Read(u"old");
        EXPECT_EQ(ReadStoredPassword(Map, &Read.Bstr), S_OK);
        EXPECT_EQ(TextOf(Read.Get()), u"s3cret");
        // Removing the entry in each pass keeps the next domain from finding the previous one.
        EXPECT_EQ(DeleteStoredCredential(Map), S_OK);
        EXPECT_EQ(Stored(u"PLV@Main"), "none");
    }
}

// An entry counts only if both target and account fit, compared without regard to case. The form
// "\jdoe" is accepted for a map without domain, but not for one with CORP. 0x80070490 is
// ERROR_NOT_FOUND as an HRESULT. An entry that fits but has an empty secret gives E_UNEXPECTED
// instead, so callers can tell the two apart.
TEST_F(MapCredentialsTest, EntriesFoundByTargetAndAccount)
{
    struct Case {
        const char* What;
        const WCHAR *Domain, *Target, *User, *Secret;
        HRESULT Result;
    } Cases[] = {
        {"written earlier as \\user", u"", u"PLV@Main", u"\\jdoe", u"old", S_OK},
        {"case ignored", u"corp", u"plv@MAIN", u"CORP\\JDOE", u"pw", S_OK},
        {"\\user is not the account of a domain", u"CORP", u"PLV@Main", u"\\jdoe", u"pw", (HRESULT)0x80070490},
        {"another user", u"CORP", u"PLV@Main", u"CORP\\other", u"pw", (HRESULT)0x80070490},
        {"another server", u"CORP", u"PLV@Other", u"CORP\\jdoe", u"pw", (HRESULT)0x80070490},
        {"an empty secret", u"CORP", u"PLV@Main", u"CORP\\jdoe", u"", E_UNEXPECTED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Map.Text(SlotDomain).SetText(C.Domain);
        WriteEntry(C.Target, C.User, C.Secret);
        LvBstr Read(u"untouched");
        EXPECT_EQ(ReadStoredPassword(Map, &Read.Bstr), C.Result);
        // A failed read must leave the caller's string as it was, hence the marker text put in
        // before the call.
        EXPECT_EQ(TextOf(Read.Get()), C.Result == S_OK ? std::u16string(C.Secret) : u"untouched");
        // The entry is deleted under the spelling it was written with. Success also proves that
        // the read did not remove it, and the next case starts with an empty store.
        EXPECT_TRUE(CredDeleteW(C.Target, CRED_TYPE_GENERIC, 0));
    }
    LvBstr Read;
    EXPECT_EQ(ReadStoredPassword(Map, Read.Put()), (HRESULT)0x80070490) << "an empty store";
    EXPECT_EQ(ReadStoredPassword(Map, NULL), E_POINTER);
}

// The legacy entry carries the account in its target, after a bar, and has the type
// CRED_TYPE_DOMAIN_EXTENDED. No generic "PLV@Main" exists here, so S_OK can only come from the
// fallback. The second call finds neither entry, and without a user name the call is refused as an
// invalid argument.
TEST_F(MapCredentialsTest, DeletingFallsBackToTheLegacyEntry)
{
    WriteEntry(u"PLV@Main|CORP\\jdoe", u"CORP\\jdoe", u"pw", CRED_TYPE_DOMAIN_EXTENDED);
    EXPECT_EQ(DeleteStoredCredential(Map), S_OK);
    PCREDENTIALW C = NULL;
    EXPECT_FALSE(CredReadW(u"PLV@Main|CORP\\jdoe", CRED_TYPE_DOMAIN_EXTENDED, 0, &C));
    EXPECT_EQ(DeleteStoredCredential(Map), (HRESULT)0x80070490);
    Map.Text(SlotUserName).SetText(u"");
    EXPECT_EQ(DeleteStoredCredential(Map), E_INVALIDARG);
}

// The order matters: the prompt only sets MapSaveMark in the map, and the entry appears once
// WriteStoredCredential is called after a logon. Both kinds of prompt must lead to the same stored
// password.
TEST_F(MapCredentialsTest, TheTickedSaveBoxWritesTheEntryOnlyAfterConfirmation)
{
    for (BOOL Confirm : {FALSE, TRUE}) {
        SCOPED_TRACE(Confirm ? "expecting confirmation" : "save box");
        // The previous pass left the save mark set; without this reset the check for it below
        // would pass by itself.
        Map.Set<WORD>(MapStateHigh, 0);
        CredTest_Answer(u"CORP\\jdoe", u"typed pw", TRUE);
        LvBstr Password;
        ASSERT_EQ(PromptForCredentials(Map, Confirm, NULL, Password.Put()), S_OK);
        EXPECT_EQ(TextOf(Password.Get()), u"typed pw");
        EXPECT_EQ(Map.Get<WORD>(MapStateHigh) & MapSaveMark, MapSaveMark);
        CREDTEST_PROMPT Prompt = CredTest_Prompts().back();
        EXPECT_EQ(Prompt.Target, u"PLV@Main");
        EXPECT_EQ(Prompt.Caption, u"Lumavault User Logon");
        EXPECT_EQ(Prompt.UserShown, u"CORP\\jdoe");
        // The two kinds of prompt differ in their flags, but both keep the user name fixed, since
        // the map has a domain and a user. The next test shows the flag absent for a map without
        // domain.
        EXPECT_EQ(Prompt.Flags, (Confirm ? 0x61080u : 0x40042u) | CREDUI_FLAGS_KEEP_USERNAME);
        EXPECT_EQ(Stored(u"PLV@Main"), "none") << "nothing is written before the logon worked";

        // Confirmations add up over both passes, so the count is taken first and exactly one more
        // is expected, also when the prompt was made without asking for confirmation.
        size_t Confirmations = CredTest_Confirmations().size();
        ASSERT_EQ(WriteStoredCredential(TRUE, Map, &Password.Bstr), S_OK);
        ASSERT_EQ(CredTest_Confirmations().size(), Confirmations + 1);
        EXPECT_EQ(CredTest_Confirmations().back(), std::make_pair(std::u16string(u"PLV@Main"), TRUE));
        LvBstr Read;
        EXPECT_EQ(ReadStoredPassword(Map, Read.Put()), S_OK);
        EXPECT_EQ(TextOf(Read.Get()), u"typed pw");
        // The next pass expects "none" right after its prompt, so the entry must be gone by then.
        ASSERT_EQ(DeleteStoredCredential(Map), S_OK);
    }
}

// An answer fits when it names no foreign domain and, if the map has a user, names that user in
// any case. In the first row OTHER\jdoe and someone are turned down and JDOE is taken: three
// prompts, and the map keeps its own spelling "jdoe". A map without user takes over the accepted
// name.
TEST_F(MapCredentialsTest, ThePromptAsksAgainUntilTheUserFitsTheMap)
{
    // Without a domain the user field can be typed in.
    Map.Text(SlotDomain).SetText(u"");
    struct Case {
        const char* What;
        const WCHAR* MapUser;
        std::vector<const WCHAR*> Typed;
        std::u16string UserAfter;
    } Cases[] = {
        {"another domain, another user, then the map's", u"jdoe", {u"OTHER\\jdoe", u"someone", u"JDOE"}, u"jdoe"},
        {"an empty domain before the backslash", u"jdoe", {u"\\jdoe"}, u"jdoe"},
        {"a map without user takes the one typed", u"", {u"OTHER\\newbie", u"newbie"}, u"newbie"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Map.Text(SlotUserName).SetText(C.MapUser);
        // All answers are queued beforehand because a single PromptForCredentials call uses them
        // up, one per prompt.
        for (const WCHAR* User : C.Typed)
            CredTest_Answer(User, u"pw");
        size_t Before = CredTest_Prompts().size();
        LvBstr Password;
        EXPECT_EQ(PromptForCredentials(Map, FALSE, NULL, Password.Put()), S_OK);
        EXPECT_EQ(CredTest_Prompts().size(), Before + C.Typed.size());
        EXPECT_EQ(CredTest_Prompts()[Before].Flags & CREDUI_FLAGS_KEEP_USERNAME, 0u);
        EXPECT_EQ(std::u16string(Map.Text(SlotUserName).GetText()), C.UserAfter);
        EXPECT_EQ(Map.Get<WORD>(MapStateHigh) & MapSaveMark, 0) << "the box was not ticked";
    }
}

TEST_F(MapCredentialsTest, ThePromptCancelledOrWithoutPassword)
{
    Map.Set<WORD>(MapStateLow, 0x8);
    CredTest_Cancel();
    // The literal is not a real BSTR. The test relies on a failing prompt neither freeing nor
    // replacing the caller's string.
    BSTR Password = (BSTR)u"untouched";
    EXPECT_EQ(PromptForCredentials(Map, FALSE, NULL, &Password), E_ABORT);
    EXPECT_EQ(std::u16string(Password), u"untouched");
    // This is 0x40042, the value of the ordinary prompt above, plus 0x80, which the state bit
    // adds.
    EXPECT_EQ(CredTest_Prompts().back().Flags, 0x400C2u | CREDUI_FLAGS_KEEP_USERNAME) << "State bit 3 shows it always";
    // An empty password ends the call with an error; unlike a user that does not fit, it does not
    // bring up the prompt again.
    CredTest_Answer(u"CORP\\jdoe", u"");
    EXPECT_EQ(PromptForCredentials(Map, FALSE, NULL, &Password), E_UNEXPECTED);
    EXPECT_EQ(std::u16string(Password), u"untouched");
}

TEST_F(MapCredentialsTest, GatewayEntries)
{
    struct Case {
        const WCHAR* Url;
        DWORD Method;
        std::u16string Name;
    } Cases[] = {
        {u"http://docs.example.test/lv", 1, u"docs.example.test~PLV-HTTP-GATEWAY.NTLM"},
        {u"https://docs.example.test:8443/lv", 4, u"docs.example.test:8443~PLV-HTTP-GATEWAY.BASIC"},
        {u"https://h", 2, u"h~PLV-HTTP-GATEWAY.KERBEROS"},
        {u"http://h/", 3, u"h~PLV-HTTP-GATEWAY"},
        {u"http://h/", 5, u"h~PLV-HTTP-GATEWAY.DIGEST"},
        {u"http://h/", 6, u"h~PLV-HTTP-GATEWAY.SM"},
        {u"HTTP://h/", 0, u"HTTP://h/~PLV-HTTP-GATEWAY"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name.begin(), C.Name.end()));
        WCHAR Name[256];
        EXPECT_EQ(BuildGatewayTarget(C.Url, 256, Name, C.Method), (int)C.Name.size());
        EXPECT_EQ(std::u16string(Name), C.Name);
    }
    // Room for 6 characters means 5 and the terminator: the name is cut to "host~", and the return
    // value is the length written, not the length needed.
    WCHAR Short[6];
    EXPECT_EQ(BuildGatewayTarget(u"http://host/", 6, Short, 1), 5);
    EXPECT_EQ(std::u16string(Short), u"host~");

    SetMapWebMethod(Map, 1);
    LvBstr Password(u"gw");
    ASSERT_EQ(WriteGatewayCredential(Map, &Password.Bstr), S_OK);
    EXPECT_EQ(Stored(u"docs.example.test~PLV-HTTP-GATEWAY.NTLM"), "CORP\\jdoe|gw|3|Lumavault:Main site");
    EXPECT_EQ(DeleteGatewayCredential(Map), S_OK);
    EXPECT_EQ(DeleteGatewayCredential(Map), (HRESULT)0x80070490);
    // A gateway entry needs a domain; nothing takes its place here, whereas the map entry falls
    // back to "Lumavault".
    Map.Text(SlotDomain).SetText(u"");
    EXPECT_EQ(WriteGatewayCredential(Map, &Password.Bstr), E_INVALIDARG);
}

// In modes 4 and 5 the read returns S_FALSE with the stored password and empties the auth token.
// In modes 0 and 3 it returns E_FAIL, sets the password to NULL even though it held "old", and
// leaves the token alone.
TEST_F(MapCredentialsTest, TheMapPasswordComesFromTheWindowsStoreOnlyInModesFourAndFive)
{
    WriteEntry(u"PLV@Main", u"CORP\\jdoe", u"win pw");
    for (DWORD Mode : {0u, 3u, 4u, 5u}) {
        SCOPED_TRACE(Mode);
        SetLogonMode(Mode);
        // The token is refilled per mode, not per read. In modes 4 and 5 the second read meets a
        // token that is already empty and must succeed all the same.
        Map.Text(SlotAuthToken).SetText(u"cookie");
        for (BOOL AskCrypt : {FALSE, TRUE}) {
            LvBstr Password(u"old");
            bool Single = Mode == 4 || Mode == 5;
            EXPECT_EQ(ReadMapPassword(Map, &Password.Bstr, AskCrypt), Single ? S_FALSE : E_FAIL);
            EXPECT_EQ(TextOf(Password.Get()), Single ? u"win pw" : u"<null>");
            EXPECT_EQ(*Map.Text(SlotAuthToken).GetText() == 0, Single);
        }
    }
    // Saving and deleting reach the Windows store in those modes alone.
    ASSERT_TRUE(CredDeleteW(u"PLV@Main", CRED_TYPE_GENERIC, 0));
    LvBstr Password(u"saved");
    SetLogonMode(0);
    SaveMapCredential(Map, &Password.Bstr);
    EXPECT_EQ(Stored(u"PLV@Main"), "none");
    SetLogonMode(5);
    SaveMapCredential(Map, &Password.Bstr);
    EXPECT_EQ(Stored(u"PLV@Main"), "CORP\\jdoe|saved|3|Lumavault");
    // In mode 0 the deletion still empties the auth token but leaves the Windows entry in place;
    // only the call in mode 4 below removes it.
    SetLogonMode(0);
    Map.Text(SlotAuthToken).SetText(u"cookie");
    DeleteMapCredentials(Map);
    EXPECT_EQ(*Map.Text(SlotAuthToken).GetText(), 0);
    EXPECT_NE(Stored(u"PLV@Main"), "none");
    SetLogonMode(4);
    DeleteMapCredentials(Map);
    EXPECT_EQ(Stored(u"PLV@Main"), "none");
}

// StoreCredential returns S_OK even when it saves nothing, so only the Windows store shows the
// difference. The row that writes must come last, because no entry is deleted between the rows.
TEST_F(MapCredentialsTest, TheStoreSavesATypedPasswordOfAMapWithAUser)
{
    SetLogonMode(5);
    LvServerMapStore Store;
    struct Case {
        const char* What;
        DWORD UserHandle;
        const WCHAR* Password;
        std::string Stored;
    } Cases[] = {
        {"no password", 7, u"", "none"},
        {"no user handle", 0, u"typed", "none"},
        {"both", 7, u"typed", "CORP\\jdoe|typed|3|Lumavault"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Map.Set<DWORD>(MapUserHandle, C.UserHandle);
        LvBstr Password(C.Password);
        EXPECT_EQ(Store.StoreCredential(0, &Map, &Password.Bstr), S_OK);
        EXPECT_EQ(Stored(u"PLV@Main"), C.Stored);
    }
}

// The entry is written with a credential, cleared through the store and loaded again by its handle
// alone. Loading it once before the clearing proves that the credential had really reached the
// store.
TEST_F(MapCredentialsTest, LogoffEmptiesTheEntrysWebLogonCredential)
{
    LvServerMapStore Store;
    ASSERT_TRUE(Store.OpenIpcStore());
    Map.Set<DWORD>(MapHandle, 0x5F00AB12);
    const BYTE Credential[] = {1, 2, 3, 4};
    ASSERT_TRUE(Map.WebLogonCred().SetBytes(Credential, sizeof Credential));
    ASSERT_EQ(Store.UpdateEntry(0, &Map, NULL), S_OK);
    LVSERVERMAPINFO Read;
    Read.Set<DWORD>(MapHandle, 0x5F00AB12);
    ASSERT_EQ(Store.LoadEntry(&Read), S_OK);
    EXPECT_EQ(Read.WebLogonCred().GetStoredSize(), Map.WebLogonCred().GetStoredSize());
    ClearMapWebCredential(Map, Store);
    ASSERT_EQ(Store.LoadEntry(&Read), S_OK);
    // A freshly made property gives the size of an empty credential, so the test needs no number
    // of its own for it.
    LVSERVERMAPPROP_WEBLOGONCRED Empty;
    EXPECT_EQ(Read.WebLogonCred().GetStoredSize(), Empty.GetStoredSize());
    EXPECT_EQ(std::u16string(Read.Text(SlotTitle).GetText()), u"Main site") << "the rest stays";
}

}  // namespace
