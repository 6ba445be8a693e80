// The first server map before any server is asked: the setup values read
// (a clear-text password passed over, the encrypted one taken), the
// server's answers applied, the domain list and the account names, and the
// dialog as a person sees it: free letters from Z down, the server's
// preferred domain, the automatic web logon following the typed user, the
// certificate question whose Retry trusts that server alone, and the
// search port's notice.
#include "console/servermapdlg.h"

#include "console/tests/uiframe.h"
#include "servermap/tests/storefixture.h"
#include "support/servercerttrust.h"
#include "testing/pictures.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <cstring>
#include <functional>

namespace {

// Tests the dialog for the first server map, and the parsing behind it, without a server: MapFrame
// answers each logon query from a prepared list, and setup values are written to the registry key
// named here. The value tests call the parsing functions directly. The dialog tests queue the
// person's input or a message box answer first and then call DoModal, since the queued steps run
// inside it. Afterwards they read the dialog's Logon record, the frame's alerts and the count of
// queries.
const WCHAR ParametersKey[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";

class MapFrame : public UiFrame {
public:
    // The server's answer to the logon query, one per query in turn.
    std::vector<std::function<HRESULT(LogonRecord&)>> Answers;
    // Both the count of answers given and the index of the next one, so a test that replaces
    // Answers must set it back to 0.
    size_t Queries = 0;
    std::vector<std::u16string> Alerts;

    HRESULT QueryLVAutoLogin(LogonRecord* Record) override
    {
        // A query beyond the prepared answers fails and is not counted, so it leaves the record's
        // failure flags as they were.
        if (Queries >= Answers.size())
            return E_FAIL;
        return Answers[Queries++](*Record);
    }
    HRESULT DecryptText(const WCHAR* Text, WString& Out) override
    {
        // The driver's scrambling stands in as the text reversed.
        std::u16string Clear(Text);
        // Reversing is enough to show that the text went through decryption: the stored "terces"
        // must arrive as "secret".
        std::reverse(Clear.begin(), Clear.end());
        return Out.Assign(Clear.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    void Alert(const WCHAR* Text, const WCHAR*, const BYTE*) override { Alerts.push_back(Text); }
    int GetDriveState(WCHAR Letter) override { return Letter == InUse ? 1 : 0; }
    HRESULT MrxLoadSysCred(WCHAR* Buffer, ULONG Count) override
    {
        // An empty SysCred plays a machine without a stored credential. The size test keeps one
        // place for the terminator, so 5 characters need a Count of at least 6.
        if (SysCred.empty() || SysCred.size() >= Count)
            return E_FAIL;
        std::memcpy(Buffer, SysCred.c_str(), (SysCred.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    HRESULT GetAccountNames(WCHAR*, ULONG, WCHAR* User, ULONG UserCount) override
    {
        // Only the user name is filled in; the first buffer is left as it came.
        std::u16string Name = u"winuser";
        if (Name.size() >= UserCount)
            return E_INVALIDARG;
        std::memcpy(User, Name.c_str(), (Name.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    // The letter another share holds.
    WCHAR InUse = 0;
    std::u16string SysCred;
};

class ServerMapDialogTest : public StoreFixture {
protected:
    // Creates the key or opens the one that is there, so several values can be set one after the
    // other. The ASSERT leaves this helper only, and the calling test goes on.
    static void SetMachine(const WCHAR* Key, const WCHAR* Name, DWORD Type, const void* Data, DWORD Bytes)
    {
        HKEY Opened = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Opened, NULL),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(Opened, Name, 0, Type, (const BYTE*)Data, Bytes), ERROR_SUCCESS);
        RegCloseKey(Opened);
    }
    static void SetSetupText(const WCHAR* Name, const std::u16string& Text)
    {
        // The byte count of a REG_SZ value includes its terminator: "q" is stored as 2 characters,
        // 4 bytes.
        SetMachine(ParametersKey, Name, REG_SZ, Text.c_str(), (DWORD)((Text.size() + 1) * sizeof(WCHAR)));
    }
    static void SetSetupDword(const WCHAR* Name, DWORD Value)
    {
        SetMachine(ParametersKey, Name, REG_DWORD, &Value, sizeof Value);
    }
    // A server that answers with these login facts.
    static std::function<HRESULT(LogonRecord&)> Answer(ULONG Access, const std::u16string& Domains,
                                                       const WCHAR* WebUser = u"", const WCHAR* WebDomain = u"")
    {
        // The capture copies the domain list but only the pointers of the web user and domain, so
        // those must be literals or otherwise outlive the answer.
        return [=](LogonRecord& R) {
            // As the gateway's query ends when it succeeds.
            R.NetworkFailure = FALSE;
            R.CertificateFailure = FALSE;
            // The flags are added to what the record already holds, not put in its place.
            R.Map.AccessFlags |= Access;
            R.DomainList = Domains;
            // wcsncpy fills up short texts with zeros but does not terminate one of 39 characters
            // or more, so the names used here stay short.
            wcsncpy(R.Map.WwwAuthUserName, WebUser, 39);
            wcsncpy(R.Map.WwwAuthDomain, WebDomain, 39);
            return S_OK;
        };
    }

    // One frame serves the dialogs of a test in turn, so its log, alerts and query count run on
    // from one to the next.
    MapFrame Frame;
};

TEST(ServerMapValuesTest, SetupAddressesBecomeBaseAddresses)
{
    struct Case {
        const char16_t* Given;
        HRESULT Result;
        const char16_t* Base;
    } Cases[] = {
        {u"http://docs.example", S_OK, u"http://docs.example/"},
        {u"https://docs.example/", S_OK, u"https://docs.example/"},
        {u"HTTPS://docs.example/lvweb/start", S_OK, u"HTTPS://docs.example/"},
        {u"http://docs.example/root/lvweb", S_OK, u"http://docs.example/root/"},
        {u"ftp://docs.example/", E_INVALIDARG, u""},
        {u"http:docs.example", E_INVALIDARG, u""},
        {u"htt", E_INVALIDARG, u""},
    };
    for (const Case& C : Cases) {
        std::u16string Given = C.Given, Out;
        EXPECT_EQ(NormalizeSetupAddress(Given, Out), C.Result) << std::string(Given.begin(), Given.end());
        if (C.Result == S_OK) {
            EXPECT_EQ(Out, C.Base);
        }
    }
}

TEST(ServerMapValuesTest, DomainListsAndAccountNames)
{
    // The last colon separates the flags from the name, so "Host:Port:6" is the name "Host:Port"
    // with flags 6. Spaces after a comma are skipped, and an entry without a colon is marked as
    // having no flags, which differs from flags of 0.
    std::vector<DomainListItem> Items = ParseDomainList(u"Intern:0,  Extern:2, Host:Port:6,Plain");
    ASSERT_EQ(Items.size(), 4u);
    EXPECT_EQ(Items[0].Name, u"Intern");
    EXPECT_EQ(Items[1].Name, u"Extern");
    EXPECT_EQ(Items[1].Flags, 2u);
    EXPECT_EQ(Items[2].Name, u"Host:Port");
    EXPECT_EQ(Items[2].Flags, 6u);
    EXPECT_EQ(Items[3].Name, u"Plain");
    EXPECT_FALSE(Items[3].HasFlags);
    EXPECT_TRUE(ParseDomainList(u"").empty());

    // The account is domain, user and host with its port, without the path. An empty domain
    // becomes "Lumavault", and a domain typed in front of the user wins over the one passed in. An
    // address without a scheme gives no account.
    struct Case {
        const char16_t* Domain;
        const char16_t* User;
        const char16_t* Address;
        const char16_t* Account;  // nullptr: no account
    } Cases[] = {
        {u"Intern", u"jo", u"https://docs.example:8443/lv/", u"Intern\\jo@docs.example:8443"},
        {u"", u"jo", u"http://docs.example", u"Lumavault\\jo@docs.example"},
        {u"Intern", u"HOME\\jo", u"http://docs.example/", u"HOME\\jo@docs.example"},
        {u"Intern", u"jo", u"docs.example/lv/", nullptr},
    };
    for (const Case& C : Cases) {
        std::u16string Account;
        EXPECT_EQ(DrivePreferenceAccount(C.Domain, C.User, C.Address, Account), C.Account != nullptr);
        if (C.Account != nullptr) {
            EXPECT_EQ(Account, C.Account);
        }
    }
    // A host of 200 characters is cut to 127, and the account is still made.
    std::u16string Long(200, u'h'), Account;
    ASSERT_TRUE(DrivePreferenceAccount(u"D", u"u", (u"http://" + Long + u"/").c_str(), Account));
    EXPECT_EQ(Account, u"D\\u@" + Long.substr(0, 127));
}

TEST(ServerMapValuesTest, TheServersAndTheGatewaysAnswersFillTheRecord)
{
    // Just the exact text "1" turns on automatic logon; neither "true" nor "2" does. A session
    // time sets its flag when it is a real limit: 1800 does, 0 does not, and 2147483647 is stored
    // as a number but sets no flag.
    struct Case {
        const char16_t* Name;
        const char16_t* Value;
        ULONG Access;
        LONG Lifetime;
    } Cases[] = {
        {u"auto_login", u"1", LOGONACCESS_AUTOLOGON, 0},
        {u"auto_login", u"true", 0, 0},
        {u"auto_login", u"2", 0, 0},
        {u"time_interval_for_inactive_sessions", u"1800", LOGONACCESS_SESSIONINTERVAL, 1800},
        {u"time_interval_for_inactive_sessions", u"2147483647", 0, 2147483647},
        {u"time_interval_for_inactive_sessions", u"0", 0, 0},
        {u"something_else", u"1", 0, 0},
    };
    for (const Case& C : Cases) {
        LogonRecord R;
        ApplyServerProperty(R, C.Name, C.Value);
        std::u16string Name = C.Name;
        EXPECT_EQ(R.Map.AccessFlags, C.Access) << std::string(Name.begin(), Name.end()) << " " << C.Lifetime;
        EXPECT_EQ(R.SessionLifetime, C.Lifetime);
    }
    LogonRecord R;
    ApplyServerProperty(R, u"domains", u"A:2,B");
    ApplyServerProperty(R, u"server.readonly", u"1");
    EXPECT_EQ(R.DomainList, u"A:2,B");
    EXPECT_TRUE(R.ReadOnlyServer);
    for (auto [Method, Flag] : {std::pair{u"NTLM", LOGONACCESS_NTLM}, {u"Basic", LOGONACCESS_BASIC},
                                {u"J5", LOGONACCESS_J5}}) {
        // A fresh record per method shows that each name sets its own flag and nothing else.
        LogonRecord W;
        ApplyGatewayProperty(W, u"Method", Method);
        EXPECT_EQ(W.Map.AccessFlags, (ULONG)Flag);
    }
    // R still holds the server's answers from above; the gateway's properties go into other fields
    // of the same record.
    ApplyGatewayProperty(R, u"Realm", u"Intranet");
    ApplyGatewayProperty(R, u"Password", std::u16string(60, u'p'));
    EXPECT_EQ(std::u16string(R.Map.WwwAuthRealm), u"Intranet");
    EXPECT_EQ(std::u16string(R.Map.WwwAuthPassword), std::u16string(39, u'p')) << "cut to its field";
    // With Basic and J5 both set the result is 4, and automatic logon by itself counts as no web
    // method.
    EXPECT_EQ(WebLogonMethod(LOGONACCESS_BASIC | LOGONACCESS_J5), 4u);
    EXPECT_EQ(WebLogonMethod(LOGONACCESS_AUTOLOGON), 0u);
}

TEST_F(ServerMapDialogTest, SetupValuesAreReadAndAClearTextPasswordIsPassedOver)
{
    // The same object is read twice, which works because both calls end at MapFirstServer, before
    // any address is taken.
    LVServerMapDlgData Missing(&Frame);
    EXPECT_EQ(Missing.MapFirstServerFromSetup(), E_NOTIMPL) << "no MapFirstServer";
    SetSetupText(u"MapFirstServer", u"1");
    EXPECT_EQ(Missing.MapFirstServerFromSetup(), E_NOTIMPL) << "MapFirstServer is no DWORD";
    // The type decides first: the text "1" above was passed over, while the number 2 is read and
    // gives a result of its own, 1.
    SetSetupDword(u"MapFirstServer", 2);
    EXPECT_EQ(LVServerMapDlgData(&Frame).MapFirstServerFromSetup(), 1);

    // From here on the value 1 lets the read go on to the address. The "?" is refused without an
    // alert, whereas an address without a scheme alerts the user; the count of exactly one alert
    // covers both.
    SetSetupDword(u"MapFirstServer", 1);
    SetSetupText(u"FirstMap.ServerAddress", u"?");
    EXPECT_EQ(LVServerMapDlgData(&Frame).MapFirstServerFromSetup(), E_INVALIDARG);
    SetSetupText(u"FirstMap.ServerAddress", u"docs.example");
    EXPECT_EQ(LVServerMapDlgData(&Frame).MapFirstServerFromSetup(), E_NOTIMPL);
    ASSERT_EQ(Frame.Alerts.size(), 1u);
    EXPECT_NE(Frame.Alerts[0].find(u"'docs.example'"), std::u16string::npos);

    // Setup values stay in the registry for the rest of the test, so later steps set only what
    // they change. With no domain given, "Lumavault" is used and DomainFromSetup stays false.
    SetSetupText(u"FirstMap.ServerAddress", u"https://docs.example/lvweb/");
    SetSetupText(u"FirstMap.Drive", u"q");
    SetSetupText(u"FirstMap.ServerName", u"Docs");
    SetSetupText(u"FirstMap.ProxyAddress", u"Auto-Detect");
    SetSetupText(u"FirstMap.UserName", u"jo");
    SetSetupText(u"FirstMap.Password", u"clear text");
    LVServerMapDlgData Clear(&Frame);
    ASSERT_EQ(Clear.MapFirstServerFromSetup(), S_OK);
    EXPECT_EQ(Clear.ServerAddress, u"https://docs.example/");
    EXPECT_EQ(Clear.DriveLetter, 'Q');
    EXPECT_EQ(Clear.ServerName, u"Docs");
    EXPECT_TRUE(Clear.DetectProxy);
    EXPECT_EQ(Clear.Domain, u"Lumavault");
    EXPECT_FALSE(Clear.DomainFromSetup);
    EXPECT_EQ(Clear.User, u"jo");
    EXPECT_EQ(Clear.Password, u"") << "a password in the clear is not taken";
    EXPECT_NE(Frame.Log().find("FirstMap.Password ignored"), std::string::npos);

    // The clear-text password from the step before is still in the registry, so this also shows
    // that the encrypted value is taken while that one is present.
    SetSetupText(u"FirstMap.Cred", u"terces");
    SetSetupText(u"FirstMap.Domain", u"Intern");
    SetSetupText(u"FirstMap.ProxyAddress", u"none");
    LVServerMapDlgData Encrypted(&Frame);
    ASSERT_EQ(Encrypted.MapFirstServerFromSetup(), S_OK);
    EXPECT_EQ(Encrypted.Password, u"secret");
    EXPECT_EQ(Encrypted.Domain, u"Intern");
    EXPECT_TRUE(Encrypted.DomainFromSetup);
    EXPECT_TRUE(Encrypted.NoProxy);
    EXPECT_EQ(Frame.Log().find("secret"), std::string::npos) << "the password is never logged";
}

TEST_F(ServerMapDialogTest, FreeLettersComeFromZDownAndTheServersPreferredDomainIsChosen)
{
    // Z is a map's letter already.
    LvComPtr<IStore> Store = LoadedStore();
    LvComPtr<IServer> Map = MapOf({u"old", u"old", u"http://old.example/", u"Work"}, 0x31);
    // Parameter 31 of a map holds its drive letter, which is how Z counts as taken.
    Map->put_ConnectionParam(31, 'Z');
    LONG Status = -1;
    ASSERT_EQ(Store->Add(Map.Get(), &Status), S_OK);
    // The map has to be saved and not just added, so that a store loaded separately finds it.
    ASSERT_EQ(Store->Save(&Status), S_OK);
    // No domain is passed to the dialog, so the choice rests on the list: the flags of 2 make
    // "Extern" the selected entry although it comes second.
    Frame.Answers = {Answer(0, u"Intern:0, Extern:2")};
    LVServerMapDlg Dialog(FALSE, u"http://docs.example/", u"", u"jo", u"", 0, &Frame);
    std::string File = Root() + "/servermap2301.html";
    // The steps are only queued here and run inside DoModal below. They use File by reference, so
    // it must stay alive until the dialog has ended.
    Win32Test_Play([&](Win32TestDialog& D) {
        EXPECT_EQ(D.TemplateId(), (WORD)ServerMapTemplate);
        std::vector<std::u16string> Letters = D.Items(ServerMapDriveCombo);
        ASSERT_GE(Letters.size(), 2u);
        EXPECT_EQ(Letters[0], u"Y:");
        EXPECT_EQ(Letters[1], u"X:");
        EXPECT_EQ(D.Text(ServerMapDriveCombo), u"Y:");
        EXPECT_EQ(D.Checked(ServerMapDriveCheck), (UINT)BST_CHECKED);
        EXPECT_EQ(D.Items(ServerMapDomainCombo), (std::vector<std::u16string>{u"Intern", u"Extern"}));
        EXPECT_EQ(D.Text(ServerMapDomainCombo), u"Extern");
        EXPECT_EQ(D.Text(ServerMapAddress), u"http://docs.example/");
        EXPECT_FALSE(D.Visible(ServerMapAutoLoginNote));
        EXPECT_EQ(PlvTest_PictureFaults(D, File), "");
        // Without a password the dialog waits for one.
        D.Type(ServerMapPassword, u"pw");
        D.Choose(ServerMapDriveCombo, u"X:");
        D.Press(IDOK);
    });
    ASSERT_EQ(Dialog.DoModal(), IDOK);
    // The letter is the one chosen by hand, not the Y: offered first, and the domain is the
    // preselected one, which was never touched.
    EXPECT_EQ(Dialog.DriveLetter, 'X');
    EXPECT_EQ(std::u16string(Dialog.Logon.Map.Domain), u"Extern");
    EXPECT_EQ(std::u16string(Dialog.Logon.Map.Password), u"pw");
}

TEST_F(ServerMapDialogTest, TypingTheWebLoginUserFollowsTheAutomaticLogon)
{
    // A lone "Lumavault" in the list makes every domain one of automatic logon.
    Frame.Answers = {Answer(LOGONACCESS_AUTOLOGON, u"Lumavault:0", u"jo", u"Lumavault")};
    LVServerMapDlg Dialog(FALSE, u"http://docs.example/", u"", u"", u"", 0, &Frame);
    Win32Test_Play([&](Win32TestDialog& D) {
        // The web login's user is the one filled in, so the note shows and no password is asked
        // for.
        EXPECT_TRUE(D.Visible(ServerMapAutoLoginNote));
        EXPECT_FALSE(D.Enabled(ServerMapPassword));
        EXPECT_EQ(D.Text(ServerMapUser), u"jo");
        // Another user cannot use the automatic logon, so the note goes and the password field
        // opens. Typing the first name again must bring the earlier state back, which shows that
        // the dialog compares the text at each change.
        D.Type(ServerMapUser, u"ann");
        EXPECT_FALSE(D.Visible(ServerMapAutoLoginNote));
        EXPECT_TRUE(D.Enabled(ServerMapPassword));
        D.Type(ServerMapUser, u"jo");
        EXPECT_TRUE(D.Visible(ServerMapAutoLoginNote));
        EXPECT_FALSE(D.Enabled(ServerMapPassword));
        D.Press(IDOK);
    });
    ASSERT_EQ(Dialog.DoModal(), IDOK);
    EXPECT_EQ(std::u16string(Dialog.Logon.Map.UserName), u"jo");
    // With automatic logon, domain and password are handed on empty; the flag in the record tells
    // the caller how to log on.
    EXPECT_EQ(std::u16string(Dialog.Logon.Map.Domain), u"");
    EXPECT_EQ(std::u16string(Dialog.Logon.Map.Password), u"");
    EXPECT_TRUE(Dialog.Logon.Map.AccessFlags & LOGONACCESS_AUTOLOGON);
}

TEST_F(ServerMapDialogTest, ACertificateRetryTrustsThatServerAloneAndCancelEndsTheDialog)
{
    const char Der[] = "certificate of docs";
    // Both flags are set, since the certificate question belongs to a failed connection whose
    // cause was the certificate.
    auto Refused = [](LogonRecord& R) {
        R.NetworkFailure = TRUE;
        R.CertificateFailure = TRUE;
        return E_FAIL;
    };
    // The gateway refused the certificate of docs.example:8443.
    ServerCertTrust_NoteRefused("docs.example", 8443, (const BYTE*)Der, sizeof Der);
    // The second answer is for the query after Retry. Its being used up is checked below through
    // the count of 2.
    Frame.Answers = {Refused, Answer(0, u"")};
    {
        // The address is written "Docs.example" while the refusal was noted for "docs.example", so
        // the host must be matched without regard to case.
        LVServerMapDlg Dialog(FALSE, u"https://Docs.example:8443/", u"", u"jo", u"pw", 0, &Frame);
        Win32Test_AnswerMessageBox(IDRETRY, u"'https://Docs.example:8443/'");
        // Asked again, the server answers; setup's password accepts the dialog.
        EXPECT_EQ(Dialog.DoModal(), IDOK);
    }
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    // Enter presses the second button, so trusting a server takes a deliberate choice.
    EXPECT_EQ(Boxes[0].Type & MB_DEFMASK, (UINT)MB_DEFBUTTON2) << "Retry is not the default";
    EXPECT_EQ(Frame.Queries, 2u);
    // Trust holds for the host, the port and the exact certificate together: changing just one of
    // the three in the checks below must give no trust.
    EXPECT_TRUE(ServerCertTrust_IsTrusted("docs.example", 8443, (const BYTE*)Der, sizeof Der));
    EXPECT_FALSE(ServerCertTrust_IsTrusted("docs.example", 443, (const BYTE*)Der, sizeof Der));
    EXPECT_FALSE(ServerCertTrust_IsTrusted("other.example", 8443, (const BYTE*)Der, sizeof Der));
    const char Other[] = "another certificate";
    EXPECT_FALSE(ServerCertTrust_IsTrusted("docs.example", 8443, (const BYTE*)Other, sizeof Other));

    // Cancel, and a Retry with nothing refused for the server, end it.
    for (UINT Button : {IDCANCEL, IDRETRY}) {
        // Nothing was noted as refused for this host, so Retry has no certificate to trust and no
        // second query is sent. Both buttons therefore end in the same result after one query.
        Frame.Answers = {Refused};
        Frame.Queries = 0;
        LVServerMapDlg Dialog(FALSE, u"https://other.example/", u"", u"jo", u"pw", 0, &Frame);
        Win32Test_AnswerMessageBox((int)Button, u"'https://other.example/'");
        EXPECT_EQ(Dialog.DoModal(), ServerMapQueryFailed);
        EXPECT_EQ(Frame.Queries, 1u);
    }
}

TEST_F(ServerMapDialogTest, TheSearchPortsNoticeNamesThePort)
{
    // The port passed in is what must show up in the text as "localhost:8099".
    UserConfigDlg Notice(NULL, 8099);
    std::string File = Root() + "/userconfig2302.html";
    Win32Test_Play([&](Win32TestDialog& D) {
        EXPECT_EQ(D.Text(UserConfigPort), u"localhost:8099");
        EXPECT_EQ(PlvTest_PictureFaults(D, File), "");
        D.Press(IDOK);
    });
    EXPECT_EQ(Notice.DoModal(), IDOK);
}

// How the dialog opens by the way it is run: read-only, in wizard mode
// over a letter in use, after a refused login, with setup's domain, and
// accepted at once with the Windows logon's stored credential.
TEST_F(ServerMapDialogTest, TheDialogOpensAsItsCallerAndSetupAsk)
{
    // The server's preferred "Extern" normally wins over the "Intern" passed in. "Intern" stays
    // when it comes from setup or when a login was refused before. In the refused case a password
    // is already there, yet the dialog must wait instead of sending it again.
    struct Case {
        const char* What;
        BOOL ReadOnly, Wizard, FromSetup, Integrated;
        int Retries;
        const char16_t* Domain;
        const char16_t* User;
        const char16_t* Password;
        const char16_t* SysCred;   // the Windows logon's credential
        const char16_t* Chosen;    // the domain selected
        const char16_t* ShownUser;
        bool Accepted;             // ended by itself with OK
    } Cases[] = {
        {"read-only", TRUE, FALSE, FALSE, FALSE, 0, u"Intern", u"jo", u"", u"", u"Extern", u"jo", false},
        {"after a refused login", FALSE, FALSE, FALSE, FALSE, 1, u"Intern", u"jo", u"pw", u"", u"Intern", u"jo",
         false},
        {"setup's domain", FALSE, FALSE, TRUE, FALSE, 0, u"Intern", u"jo", u"", u"", u"Intern", u"jo", false},
        {"the Windows logon's credential", FALSE, FALSE, FALSE, TRUE, 0, u"Intern", u"", u"", u"syspw", u"Extern",
         u"winuser", true},
        {"no stored credential", FALSE, FALSE, FALSE, TRUE, 0, u"Intern", u"", u"", u"", u"Extern", u"winuser", false},
    };
    // This machine setting allows the Windows credential to be used for the logon. It holds for
    // each case, so the outcome differs through IntegratedLogin and the stored credential alone.
    DWORD Applies = 1;
    HKEY Key = NULL;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration",
                              0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
              ERROR_SUCCESS);
    RegSetValueExW(Key, u"IWLAppliesSyscredToLVLogon", 0, REG_DWORD, (const BYTE*)&Applies, sizeof Applies);
    RegCloseKey(Key);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Frame.Answers = {Answer(0, u"Intern:0, Extern:2")};
        Frame.Queries = 0;
        Frame.SysCred = C.SysCred;
        LVServerMapDlg Dialog(C.Wizard, u"http://docs.example/", C.Domain, C.User, C.Password, 0, &Frame);
        Dialog.ReadOnly = C.ReadOnly;
        Dialog.RetryCount = C.Retries;
        Dialog.Logon.DomainFromSetup = C.FromSetup;
        Dialog.Logon.IntegratedLogin = C.Integrated;
        // An accepted dialog ends without a button being pressed, so no steps are queued for it.
        if (!C.Accepted)
            Win32Test_Play([&](Win32TestDialog& D) {
                EXPECT_EQ(D.Text(ServerMapDomainCombo), C.Chosen);
                EXPECT_EQ(D.Text(ServerMapUser), C.ShownUser);
                EXPECT_EQ(D.Enabled(ServerMapPassword), !C.ReadOnly);
                EXPECT_EQ(D.Enabled(IDOK), !C.ReadOnly);
                // The instruction is empty in the read-only case and filled in the others.
                EXPECT_EQ(D.Text(ServerMapInstruction).empty(), (bool)C.ReadOnly);
                D.Press(IDCANCEL);
            });
        EXPECT_EQ(Dialog.DoModal(), C.Accepted ? IDOK : IDCANCEL);
        if (C.Accepted) {
            EXPECT_EQ(std::u16string(Dialog.Logon.Map.UserName), C.ShownUser);
            // The password must be the stored credential itself, as the case passes in none.
            EXPECT_EQ(std::u16string(Dialog.Logon.Map.Password), C.SysCred);
        }
    }

    // In wizard mode OK reads "Weiter", and a letter another share holds is
    // told of.
    Frame.Answers = {Answer(0, u"")};
    Frame.Queries = 0;
    // The dialog is opened with this same letter below. A password is passed too, so the taken
    // letter is what keeps the dialog from being accepted at once.
    Frame.InUse = u'R';
    Win32Test_AnswerMessageBox(IDOK, u"Laufwerk R wird bereits verwendet.");
    Win32Test_Play([](Win32TestDialog& D) {
        EXPECT_EQ(D.Text(IDOK), u"&Weiter");
        D.Press(IDCANCEL);
    });
    LVServerMapDlg Wizard(TRUE, u"http://docs.example/", u"", u"jo", u"pw", 'R', &Frame);
    EXPECT_EQ(Wizard.DoModal(), IDCANCEL) << "nothing accepted while the letter is taken";
}

// The gateway's login messages while the query runs: a web login that
// started is noted with its time for the browser helper, and its end
// clears the note.
TEST_F(ServerMapDialogTest, TheGatewaysLoginMessagesAreNotedWhileTheQueryRuns)
{
    // The start value is neither 0 nor 1, so the checks at the end also prove that the answer
    // below ran.
    DWORD Seen[2] = {0xFF, 0xFF};
    // Plays one gateway message to the record's advise sink: five DWORDs, 20 bytes, with the step
    // in the fourth. The block is movable memory and must be locked to get a pointer, then
    // unlocked before it is passed on.
    auto Send = [](LogonRecord& R, DWORD Step) {
        HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, 20);
        DWORD* Words = (DWORD*)GlobalLock(Block);
        DWORD Record[5] = {6, 0, 0, Step, 6};
        std::memcpy(Words, Record, sizeof Record);
        GlobalUnlock(Block);
        STGMEDIUM Medium = {};
        Medium.tymed = TYMED_HGLOBAL;
        Medium.hGlobal = Block;
        FORMATETC Format = {0, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        IAdviseSink* Sink = nullptr;
        EXPECT_EQ(R.AdviseSink->QueryInterface(IID_IAdviseSink, (void**)&Sink), S_OK);
        Sink->OnDataChange(&Format, &Medium);
        // Gives back the reference QueryInterface added. The block also stays the sender's, since
        // a sink does not own the medium it is shown, and is freed right after.
        Sink->Release();
        GlobalFree(Block);
    };
    Frame.Answers = {[&](LogonRecord& R) {
        Send(R, 1);
        // The note has to be read while the query is still running, because the second message
        // clears it.
        Seen[0] = LVClientRegistryKey(u"LvOstra\\ExtGate").QueryDword(u"LoginMsgId", 0);
        Send(R, 2);
        // The default of 7 tells a value set to 0 from a value that is missing; the check of
        // LoginMsgTime at the end does the same.
        Seen[1] = LVClientRegistryKey(u"LvOstra\\ExtGate").QueryDword(u"LoginMsgId", 7);
        // Builds a normal answer and calls it at once, so the query ends in success after the
        // messages.
        return Answer(0, u"")(R);
    }};
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDCANCEL); });
    LVServerMapDlg Dialog(FALSE, u"http://docs.example/", u"", u"jo", u"", 0, &Frame);
    EXPECT_EQ(Dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(Seen[0], 1u);
    EXPECT_EQ(Seen[1], 0u);
    EXPECT_EQ(LVClientRegistryKey(u"LvOstra\\ExtGate").QueryDword(u"LoginMsgTime", 7), 0u);
}

}
