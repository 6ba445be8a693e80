// A worker's answers to login requests: the way chosen by the map's flags,
// the product and web prompts as the scripted user answers them, the stored
// server credential, and the confirmation of prompted credentials by the
// driver's login outcomes.
#include "loginframe.h"

#include "reflector/banner.h"

#include "cred/credtest.h"
#include "support/regkey.h"
#include "testing/pictures.h"
#include "testing/plvtest.h"
#include "win32/win32test.h"

#include <memory>
#include <string>

namespace {

// Each test fills Map, scripts the answers of the coming prompts, calls OnLoginDlg on the worker
// and reads the result from the worker's response. The answers must be queued first, because the
// prompts take them while OnLoginDlg runs. Host plays the frame: it keeps the log lines, the
// events and, in Infos, the logon info that a prompt leaves behind until ProcessChangeNotification
// brings the login's outcome. Base holds the flags that the product and the web prompt share, to
// which a test adds those of its own situation.
constexpr DWORD Base = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION | CREDUI_FLAGS_PERSIST;

// Stops at the first NUL or at the field's end, so a field filled to its last character is not
// read past.
std::u16string Field(const WCHAR* Text, size_t Chars) { return std::u16string(Text, wcsnlen(Text, Chars)); }
// Takes the length from the array's type, in characters and not bytes. It therefore works on the
// map's array fields but not on a pointer.
template <size_t N> std::u16string Field(const WCHAR (&Text)[N]) { return Field(Text, N); }

class LoginTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Worker = std::make_unique<k2uReflector>(&Host, 0, GetCurrentThreadId());
        // The name and the address lead to different credential targets: the name gives PLV@srv
        // for the product login, the host in the address gives docs.example~PLV-HTTP-GATEWAY with
        // a suffix for the web logins.
        SetMapField(Map.ServerName, u"srv");
        SetMapField(Map.ServerAddress, u"https://docs.example/lv/");
    }
    // The worker is already built when a test calls this, so the mode has to take effect at the
    // login and not at construction. Call it before OnLoginDlg.
    void SetLogonMode(DWORD Mode)
    {
        RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
        // The key may not exist yet in the test's registry, so it is created before the value is
        // set.
        ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
        Network.SetDword(u"LogonMode", Mode);
    }
    // Puts a generic credential in place as if an earlier login had saved it.
    static void Store(const char16_t* Target, const char16_t* User, const std::u16string& Secret)
    {
        CREDENTIALW C = {};
        C.Type = CRED_TYPE_GENERIC;
        C.TargetName = (LPWSTR)Target;
        C.UserName = (LPWSTR)User;
        C.CredentialBlob = (LPBYTE)Secret.data();
        // The size is in bytes and leaves out a NUL: 39 characters give 78. A reader must take the
        // length from the size.
        C.CredentialBlobSize = (DWORD)Secret.size() * 2;
        C.Persist = CRED_PERSIST_ENTERPRISE;
        // In a helper a failed assertion returns from the helper alone; the test is marked as
        // failed but runs on.
        ASSERT_TRUE(CredWriteW(&C, 0));
    }
    // A reference into the worker's response. A test that needs an answer beyond the next login
    // takes a copy of the map, as the test of the login outcomes does.
    PlvK2UResponse& Answer() { return *Worker->Response(); }
    // The logon info that the prompt left for the target, or none.
    PlvLogonInfo* Kept(const PlvServerMap& For, bool Web)
    {
        return Web ? Host.Infos.FindGatewayTarget(For) : Host.Infos.FindServerTarget(For);
    }
    // No line the handler logged holds the secret.
    void ExpectNotLogged(const std::u16string& Secret)
    {
        // Looks for the secret as a part of each line. An empty secret would be found in any line,
        // so pass a real one, and one that no ordinary log text contains.
        for (const std::u16string& Line : Host.Lines())
            EXPECT_EQ(Line.find(Secret), std::u16string::npos) << std::string(Line.begin(), Line.end());
    }

    // Declared before Worker, which holds its address: members are destroyed in reverse order, so
    // the worker goes first and never outlives its host.
    LoginFrame Host;
    std::unique_ptr<k2uReflector> Worker;
    // Zeroed, so flags and fields that a test does not set are 0 and empty.
    PlvServerMap Map{};
};

// ---- The way to the credentials ----

struct WayCase {
    const char* Name;
    ULONG State, Access;
    NTSTATUS Status;
    // Either 0 or 1. It also decides whether an answer is queued, and with 0 the target and
    // caption are null and must not be read.
    size_t Prompts;
    const char16_t* Target;   // of the one prompt
    const char16_t* Caption;  // its caption
};
// GoogleTest finds this by the argument's type and prints the case's name in its messages instead
// of the bytes of the struct.
void PrintTo(const WayCase& Case, std::ostream* Out) { *Out << Case.Name; }

// LoginTest already is a GoogleTest test, so just the parameter interface is added; TestWithParam
// would bring in a second Test base.
class LoginWayTest : public LoginTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(LoginWayTest, StateFlagsChooseTheWay)
{
    const WayCase& C = GetParam();
    Map.StateFlags = C.State;
    Map.AccessFlags = C.Access;
    // The web fields are filled in the product row too, where the target must still be the
    // server's.
    SetMapField(Map.WwwAuthDomain, u"WEB");
    SetMapField(Map.WwwAuthUserName, u"wu");
    // The count is checked first because the caption is null without a prompt. The first letter
    // then tells the two prompts apart: M begins the web caption, which gets the answer with a
    // domain, while the product prompt gets the plain user.
    if (C.Prompts != 0)
        CredTest_Answer(C.Caption[0] == u'M' ? u"WEB\\wu" : u"jo", u"pw");
    Worker->OnLoginDlg(&Map);
    EXPECT_EQ((NTSTATUS)Answer().Status, C.Status);
    std::vector<CREDTEST_PROMPT> Prompts = CredTest_Prompts();
    // Must hold before the first prompt is read; it also catches a prompt in the rows that expect
    // none.
    ASSERT_EQ(Prompts.size(), C.Prompts);
    if (C.Prompts != 0) {
        EXPECT_EQ(Prompts[0].Target, C.Target);
        EXPECT_EQ(Prompts[0].Caption, C.Caption);
    }
}

// The two SiteMinder rows share state 0x100 and differ in the access flags, 0x10 against 0x40. The
// case names become part of the test names, so they may hold letters, digits and underscores and
// must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Ways, LoginWayTest,
    ::testing::Values(
        // Single sign-on without its login kind, or without the SiteMinder
        // settings: not supported, nobody asked. The server object's logon
        // without the server-map library: an internal error, no dialog.
        WayCase{"siteminder_without_kind", 0x100, 0x10, (NTSTATUS)0xC0000002, 0, nullptr, nullptr},
        WayCase{"siteminder", 0x100, 0x40, (NTSTATUS)0xC0000002, 0, nullptr, nullptr},
        WayCase{"session_expired", 0x40, 0, (NTSTATUS)0xC00000E5, 0, nullptr, nullptr},
        WayCase{"logon_failure", 0x84, 0, (NTSTATUS)0xC00000E5, 0, nullptr, nullptr},
        WayCase{"web", 0x10, 0x10, 0, 1, u"docs.example~PLV-HTTP-GATEWAY.BASIC", u"Mit Lumavault-Server verbinden"},
        WayCase{"product", 0x4, 0, 0, 1, u"PLV@srv", u"Lumavault-Benutzeranmeldung"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LoginTest, SiteMinderMapWhoseCredentialExpiredIsAnnouncedAndItsCredentialRemoved)
{
    // The 0x100 of the SiteMinder rows above with 0x100000 added, which is what brings the
    // announcement and the removal.
    Map.StateFlags = 0x100100;
    Map.AccessFlags = 0x40;
    Store(u"docs.example~PLV-HTTP-GATEWAY.SM", u"sso", u"token");
    Worker->OnLoginDlg(&Map);
    // Compares the whole list, so a second event would fail as well as a missing one.
    EXPECT_EQ(Host.Events, std::vector<ULONG>{15});
    PCREDENTIALW Left = nullptr;
    EXPECT_FALSE(CredReadW(u"docs.example~PLV-HTTP-GATEWAY.SM", CRED_TYPE_GENERIC, 0, &Left));
    EXPECT_TRUE(Host.Logged(u"ClearSMCreds result: 0x0"));
    // Removing the old credential does not change the outcome: the login still ends as not
    // supported, as in the table above.
    EXPECT_EQ(Answer().Status, 0xC0000002u);
}

TEST_F(LoginTest, ClearingWithoutATargetAnswersOne)
{
    // Without a scheme the address yields no host to build the target name from, so nothing can be
    // looked up and the answer is 1 rather than 0.
    SetMapField(Map.ServerAddress, u"no-scheme");
    Map.AccessFlags = 0x40;
    EXPECT_EQ(Worker->ClearSMCreds(&Map), 1);
    EXPECT_TRUE(Host.Logged(u"ClearSMCreds result: 0x1"));
}

// ---- The product prompt ----

TEST_F(LoginTest, WrongPasswordPromptIsMarkedAndItsAnswerGoesBack)
{
    Map.StateFlags = SERVERMAP_STATE_LOGIN_FAILED;
    SetMapField(Map.Domain, u"Lumavault");
    SetMapField(Map.UserName, u"alice");
    SetMapField(Map.Password, u"old-wrong");
    // The typed name must have no effect, since the prompt keeps the map's user; the password
    // alone is taken from this answer.
    CredTest_Answer(u"ignored", u"right-pw");
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));

    std::vector<CREDTEST_PROMPT> Prompts = CredTest_Prompts();
    ASSERT_EQ(Prompts.size(), 1u);
    // Compares the whole set, so a flag too many fails like one that is missing.
    EXPECT_EQ(Prompts[0].Flags,
              Base | CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_INCORRECT_PASSWORD | CREDUI_FLAGS_KEEP_USERNAME);
    EXPECT_EQ(Prompts[0].UserShown, u"Lumavault\\alice");
    EXPECT_EQ(Answer().Status, 0u);
    const PlvServerMap& Answered = Answer().ServerMap;
    EXPECT_EQ(Field(Answered.UserName), u"alice") << "the user field could not be changed";
    EXPECT_EQ(Field(Answered.Domain), u"Lumavault");
    EXPECT_EQ(Field(Answered.Password), u"right-pw");
    // The request's flag stays and the prompt adds 0x400 and 0x8. A stored credential used without
    // a prompt adds 0x8 alone, as the stored cases show.
    EXPECT_EQ(Answered.StateFlags, SERVERMAP_STATE_LOGIN_FAILED | 0x408);
    // The request's copy no longer holds a password; the logon info waits
    // for the driver's outcome.
    EXPECT_EQ(Field(Map.Password), u"");
    PlvLogonInfo* Info = Kept(Answered, false);
    ASSERT_NE(Info, nullptr);
    // The logon info keeps domain and user joined in one text, whereas the answer has them in two
    // fields.
    EXPECT_EQ(std::u16string(Info->UserName), u"Lumavault\\alice");
    EXPECT_TRUE(Host.Logged(u"CredUIPromptForCredentials: Result=0"));
    ExpectNotLogged(u"right-pw");
    ExpectNotLogged(u"old-wrong");
}

struct TypedCase {
    const char* Name;
    const char16_t *Domain, *User;  // the map's
    ULONG State;
    // Its length is also the number of prompts expected, so an answer left over and a prompt too
    // many both fail.
    std::vector<const char16_t*> Typed;  // one answer per prompt
    const char16_t *AnsweredDomain, *AnsweredUser;
};
void PrintTo(const TypedCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LoginTypedTest : public LoginTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(LoginTypedTest, TypedUserTextBecomesDomainAndUser)
{
    const TypedCase& C = GetParam();
    SetMapField(Map.Domain, C.Domain);
    SetMapField(Map.UserName, C.User);
    Map.StateFlags = C.State;
    // Queues the answers in the order in which the prompts are to take them, each with the same
    // password.
    for (const char16_t* Typed : C.Typed)
        CredTest_Answer(Typed, u"pw");
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(CredTest_Prompts().size(), C.Typed.size());
    EXPECT_EQ(Field(Answer().ServerMap.Domain), C.AnsweredDomain);
    EXPECT_EQ(Field(Answer().ServerMap.UserName), C.AnsweredUser);
}

// A typed LUMAVAULT comes back in the map's spelling, and a typed lumavault as Lumavault even when
// the map has no domain. OTHER\jo on a CORP map costs a second prompt, but with state 0x1000 the
// same text is accepted at once. In the last row the map already names its user, so the typed x is
// dropped and ann stays.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginTypedTest,
    ::testing::Values(
        TypedCase{"map_domain_any_case", u"Lumavault", u"", 0, {u"LUMAVAULT\\jo"}, u"Lumavault", u"jo"},
        TypedCase{"domain_typed_lower", u"", u"", 0, {u"lumavault\\jo"}, u"Lumavault", u"jo"},
        TypedCase{"plain_user", u"CORP", u"", 0, {u"jo"}, u"CORP", u"jo"},
        // Another domain than the map's is asked again.
        TypedCase{"other_domain_asked_again", u"CORP", u"", 0, {u"OTHER\\jo", u"CORP\\jo"}, u"CORP", u"jo"},
        TypedCase{"other_domain_taken_alone", u"CORP", u"", 0x1000, {u"OTHER\\jo"}, u"OTHER", u"jo"},
        // A user name holding its domain: split before the prompt.
        TypedCase{"user_with_domain", u"", u"CORP\\ann", 0, {u"x"}, u"CORP", u"ann"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LoginTest, CancelAndEmptyAnswerFailTheLogin)
{
    // The product prompt is the one cancelled here; the log line below names its dialog, while the
    // web prompt logs another.
    Map.StateFlags = SERVERMAP_STATE_LOGIN_FAILED;
    CredTest_Cancel();
    EXPECT_FALSE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(Answer().Status, 0xC0000120u);
    EXPECT_TRUE(Host.Logged(u"RunLVLoginDialog is canceled"));
    EXPECT_TRUE(Host.Logged(u"CredUIPromptForCredentials: Result=1223"));

    // The same map is used again after the cancel. A user without a password also fails the login,
    // but with a status of its own, so the caller can tell it from a cancel.
    CredTest_Answer(u"jo", u"");
    EXPECT_FALSE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(Answer().Status, 0xC000009Au);
    // Neither way may leave logon info behind, as no outcome will come from the driver to clear
    // it.
    EXPECT_EQ(Host.Infos.GetCount(), 0);
}

// ---- The stored server credential ----

struct StoredCase {
    const char* Name;
    const char16_t* StoredUser;
    std::u16string Secret;
    // False means that the stored credential is passed over and the person is asked instead, not
    // that the login fails.
    bool Used;
};
void PrintTo(const StoredCase& Case, std::ostream* Out) { *Out << Case.Name; }

class StoredCredentialTest : public LoginTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredCredentialTest, OnlyTheMapsOwnUserIsTaken)
{
    const StoredCase& C = GetParam();
    // Mode 5 is the one in which the stored credential is used; the test after the table shows the
    // same set-up with mode 1.
    SetLogonMode(5);
    SetMapField(Map.Domain, u"CORP");
    SetMapField(Map.UserName, u"jo");
    Map.StateFlags = 0x200;
    Store(u"PLV@srv", C.StoredUser, C.Secret);
    // An answer is queued just for the rows that must prompt. Its user is empty, since the map
    // already names one and the login needs no more than the password.
    if (!C.Used)
        CredTest_Answer(u"", u"typed");
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(CredTest_Prompts().size(), C.Used ? 0u : 1u);
    EXPECT_EQ(Field(Answer().ServerMap.Password), C.Used ? C.Secret : u"typed");
    // Both add 0x8 to the request's 0x200, which makes 0x208; the prompt's 0x400 on top makes
    // 0x608.
    EXPECT_EQ(Answer().ServerMap.StateFlags, C.Used ? 0x208u : 0x608u);
}

// The comparison minds case: corp\jo is not taken for CORP\jo, although the prompt accepts a typed
// domain in any case. The stored name may leave out the domain, as user_alone does.
INSTANTIATE_TEST_SUITE_P(
    Stored, StoredCredentialTest,
    ::testing::Values(StoredCase{"with_domain", u"CORP\\jo", u"stored-pw", true},
                      StoredCase{"user_alone", u"jo", u"stored-pw", true},
                      StoredCase{"other_case", u"corp\\jo", u"stored-pw", false},
                      StoredCase{"other_user", u"ann", u"stored-pw", false},
                      // 39 characters fit the field; 40 (80 bytes) do not.
                      StoredCase{"longest", u"jo", std::u16string(39, u's'), true},
                      StoredCase{"too_long", u"jo", std::u16string(40, u's'), false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LoginTest, StoredCredentialIsNotUsedOutsideLogonModeFive)
{
    // User, state flag and stored credential would fit as in the user_alone row, so the mode is
    // what keeps the credential from being used.
    SetLogonMode(1);
    SetMapField(Map.UserName, u"jo");
    Map.StateFlags = 0x200;
    Store(u"PLV@srv", u"jo", u"stored-pw");
    CredTest_Answer(u"jo", u"typed");
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));
    ASSERT_EQ(CredTest_Prompts().size(), 1u);
    // This flag makes the system show its prompt even when it could return a saved credential, and
    // one for this target is in place.
    EXPECT_EQ(CredTest_Prompts()[0].Flags & CREDUI_FLAGS_ALWAYS_SHOW_UI, (DWORD)CREDUI_FLAGS_ALWAYS_SHOW_UI);
    EXPECT_EQ(Field(Answer().ServerMap.Password), u"typed");
}

// ---- The web prompt ----

TEST_F(LoginTest, WebPromptFillsTheWebCredentials)
{
    Map.StateFlags = SERVERMAP_STATE_PROMPT;
    // With 0x10 alone, as in the test of the domain typed alone, the first prompt comes without
    // the flag that forces it to be shown.
    Map.AccessFlags = 0x14;
    SetMapField(Map.WwwAuthRealm, u"Intranet");
    SetMapField(Map.WwwAuthDomain, u"WEB");
    SetMapField(Map.WwwAuthUserName, u"wu");
    // The typed domain differs from the map's and is still taken at the first prompt, unlike in
    // the product prompt. The user can be changed as well, since the flags checked below do not
    // keep the name.
    CredTest_Answer(u"NEWDOM\\nu", u"web-pw");
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));
    std::vector<CREDTEST_PROMPT> Prompts = CredTest_Prompts();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(Prompts[0].UserShown, u"WEB\\wu");
    EXPECT_EQ(Prompts[0].Flags, Base | CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_INCORRECT_PASSWORD);
    const PlvServerMap& Answered = Answer().ServerMap;
    EXPECT_EQ(Field(Answered.WwwAuthDomain), u"NEWDOM");
    EXPECT_EQ(Field(Answered.WwwAuthUserName), u"nu");
    EXPECT_EQ(Field(Answered.WwwAuthPassword), u"web-pw");
    // The 0x400 of a prompted answer is there again, but not the 0x8 that a product answer
    // carries.
    EXPECT_EQ(Answered.StateFlags, 0x430u);
    PlvLogonInfo* Info = Kept(Answered, true);
    ASSERT_NE(Info, nullptr);
    // The realm that the server named becomes the label of the logon info.
    EXPECT_EQ(std::u16string(Info->Label), u"Intranet");
    ExpectNotLogged(u"web-pw");
}

// The product's and the web prompt as the person sees them, each with the
// banner that owns it: every label its template's, nothing cut.
TEST_F(LoginTest, PromptsAndTheirBannersShowTheirTextsWhole)
{
    struct Case {
        const char* Name;
        ULONG State, Access;
        const char16_t* Caption;
    } Cases[] = {{"logon", SERVERMAP_STATE_LOGIN_FAILED, 0, u"Lumavault-Benutzeranmeldung"},
                 {"weblogon", SERVERMAP_STATE_PROMPT, 0x14, u"Mit Lumavault-Server verbinden"}};
    // Both sets of fields are filled for both rows, and the flags alone decide which prompt uses
    // which.
    SetMapField(Map.Domain, u"Lumavault");
    SetMapField(Map.UserName, u"alice");
    SetMapField(Map.WwwAuthDomain, u"WEB");
    SetMapField(Map.WwwAuthUserName, u"wu");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Map.StateFlags = C.State;
        Map.AccessFlags = C.Access;
        std::string Prompt, Banner;
        std::u16string BannerText;
        // The function is handed over here but runs while OnLoginDlg has the prompt open. It
        // writes to the strings above by reference, so they must live until that call returns.
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                Prompt = PlvTest_PictureFaults(D, Root() + "/" + C.Name + ".html");
                // The banner: dialog 220, up while the prompt is.
                HWND Found = nullptr;
                // Passing the last window found continues the walk behind it. The class #32770 is
                // shared by the system's dialogs, so the template number decides, and the walk
                // ends with null if no banner is up.
                while ((Found = FindWindowExW(nullptr, Found, u"#32770", nullptr)) != nullptr &&
                       Win32TestDialog(Found).TemplateId() != 220) {
                }
                // A failure returns from this function alone, before the password is typed and the
                // button pressed.
                ASSERT_NE(Found, nullptr);
                Win32TestDialog Shown(Found);
                Banner = PlvTest_PictureFaults(Shown, Root() + "/" + C.Name + "banner.html");
                BannerText = Shown.Text(222);
                // Comes last, as the press ends the prompt and the banner goes with it. The
                // password is needed, since an empty one would fail the login.
                D.Type(CREDUI_IDC_PASSWORD, u"pw");
                D.Press(IDOK);
            },
            C.Caption);
        ASSERT_TRUE(Worker->OnLoginDlg(&Map));
        // An empty text means that no fault was found in the picture; otherwise the message shows
        // the faults.
        EXPECT_EQ(Prompt, "");
        EXPECT_EQ(Banner, "");
        EXPECT_EQ(BannerText, C.Caption);
    }
}

TEST_F(LoginTest, WebPromptAnsweredWithTheDomainAloneWarnsAndAsksAgain)
{
    Map.StateFlags = SERVERMAP_STATE_PROMPT;
    Map.AccessFlags = 0x10;
    SetMapField(Map.WwwAuthDomain, u"WEB");
    // The typed text equals the map's domain but for its case and names no user, so it is refused
    // and its password is dropped with it.
    CredTest_Answer(u"web", u"pw1");
    CredTest_Answer(u"WEB\\wu", u"pw2");
    // Queued before the login, as the warning comes up between the two prompts.
    Win32Test_AnswerMessageBox(IDOK, u"not a properly formed account name");
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));
    std::vector<CREDTEST_PROMPT> Prompts = CredTest_Prompts();
    ASSERT_EQ(Prompts.size(), 2u);
    // The first prompt may still be satisfied without being shown; the repeated one must be shown,
    // or it could return the same refused answer.
    EXPECT_EQ(Prompts[0].Flags & CREDUI_FLAGS_ALWAYS_SHOW_UI, 0u);
    // The domain is offered again with its backslash and no user behind it, so the person has just
    // the name to add.
    EXPECT_EQ(Prompts[1].UserShown, u"WEB\\");
    EXPECT_NE(Prompts[1].Flags & CREDUI_FLAGS_ALWAYS_SHOW_UI, 0u);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"Mit Lumavault-Server verbinden");
    EXPECT_EQ(Field(Answer().ServerMap.WwwAuthUserName), u"wu");
    EXPECT_EQ(Field(Answer().ServerMap.WwwAuthPassword), u"pw2");
}

TEST_F(LoginTest, WebPromptCancelled)
{
    // The access flags stay 0 here, so this state is enough by itself to reach the web prompt.
    Map.StateFlags = SERVERMAP_STATE_PROMPT;
    CredTest_Cancel();
    EXPECT_FALSE(Worker->OnLoginDlg(&Map));
    EXPECT_EQ(Answer().Status, 0xC0000120u);
    EXPECT_TRUE(Host.Logged(u"RunWWWLoginDialog is canceled"));
}

// ---- The driver's outcome ----

TEST_F(LoginTest, LoginOutcomesConfirmOrDropThePromptsCredentials)
{
    SetLogonMode(5);
    Map.StateFlags = SERVERMAP_STATE_LOGIN_FAILED;
    SetMapField(Map.UserName, u"jo");
    CredTest_Answer(u"jo", u"pw-one");
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));
    // A copy, because the second login further down writes a new answer.
    PlvServerMap Confirmed = Answer().ServerMap;

    // An outcome for a map without prompted credentials changes nothing.
    PlvK2UEvent Event{};
    Event.Kind = K2UCHANGE_LOGINFAILED;
    PlvServerMap Other = Confirmed;
    // Server and user stay the same, but the 0x400 of a prompted answer is gone, so the event must
    // not touch the logon info.
    Other.StateFlags = 0x4;
    Worker->ProcessChangeNotification(&Other, &Event);
    EXPECT_EQ(Host.Infos.GetCount(), 1);
    // Another change code does not reach the credentials either.
    Event.Kind = K2UCHANGE_LOGINWORKED | 0x20;
    Worker->ProcessChangeNotification(&Confirmed, &Event);
    EXPECT_EQ(Host.Infos.GetCount(), 1);

    Event.Kind = K2UCHANGE_LOGINWORKED;
    Worker->ProcessChangeNotification(&Confirmed, &Event);
    // The logon info has served its purpose once the outcome is known; the credential now stands
    // in the store instead.
    EXPECT_EQ(Host.Infos.GetCount(), 0);
    EXPECT_TRUE(Host.Logged(u"PlvLogonInfo::ConfirmCred for 'PLV@srv' returned 0"));
    PCREDENTIALW Written = nullptr;
    ASSERT_TRUE(CredReadW(u"PLV@srv", CRED_TYPE_GENERIC, 0, &Written));
    EXPECT_EQ(std::u16string(Written->UserName), u"jo");
    // The blob has no NUL, so the length comes from its size in bytes, halved to characters.
    EXPECT_EQ(std::u16string((const WCHAR*)Written->CredentialBlob, Written->CredentialBlobSize / 2), u"pw-one");
    EXPECT_EQ(Written->Persist, (DWORD)CRED_PERSIST_ENTERPRISE);
    CredFree(Written);

    // A failed login drops what the prompt holds.
    CredTest_Answer(u"jo", u"pw-two");
    // The store now holds pw-one and the mode is 5, yet the state still says that the login
    // failed, so the person is asked again and the new password is used.
    ASSERT_TRUE(Worker->OnLoginDlg(&Map));
    Event.Kind = K2UCHANGE_LOGINFAILED;
    Worker->ProcessChangeNotification(&Answer().ServerMap, &Event);
    EXPECT_EQ(Host.Infos.GetCount(), 0);
    auto Confirmations = CredTest_Confirmations();
    // The list covers both rounds. One entry means that the login that worked is not in it, as its
    // credential was written to the store, and that the failed one was reported to the system as
    // not confirmed.
    ASSERT_EQ(Confirmations.size(), 1u);
    EXPECT_EQ(Confirmations[0].first, u"PLV@srv");
    EXPECT_FALSE(Confirmations[0].second);
    ExpectNotLogged(u"pw-one");
    ExpectNotLogged(u"pw-two");
}

}  // namespace
