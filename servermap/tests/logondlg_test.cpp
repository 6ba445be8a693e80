// The logon dialogs as the user meets them: each template shown through
// DoModal, filled in and pressed as a person would, and what the caller
// reads back. The change-password dialog talks to a Server object whose
// password-policy and password-change members are test doubles.
#include "servermap/logondlg.h"
#include "serverfixture.h"

#include "gdi/gdi.h"
#include "support/dispatch.h"
#include "testing/pictures.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <string>
#include <vector>

namespace {

// Drives each logon dialog through a script and checks the fields it shows and the members it
// leaves behind. A script is queued with Win32Test_Play before DoModal, because DoModal returns
// only once the dialog has closed; 1 stands for OK and 2 for cancel. Members preset before DoModal
// appear in the fields, and the typed texts are read from the same members afterwards. For
// password changes the dialog calls a PolicyServer, which records each request and gives prepared
// answers. Text shows a null string as "(null)", so a member left unset differs from an empty one.
std::u16string Text(BSTR text) { return text != NULL ? std::u16string(text) : u"(null)"; }

// Replaces a string the dialog owns. The old one is freed first, which is harmless for NULL; an
// empty text becomes an empty string, not NULL.
void Set(BSTR& member, const WCHAR* text)
{
    SysFreeString(member);
    member = SysAllocString(text);
}

// What the password-policy and password-change members were asked, and
// what they answer.
class PolicyServer : public CServer {
public:
    HRESULT RetrievePasswordPolicy(VARIANT* Flags, VARIANT* Policy) override
    {
        LONG Options = 0;
        get_Options(&Options);
        // The options are read during the call, so a bit the dialog switches off just for the
        // request is seen as off.
        OptionsSeen.push_back(Options);
        Requests.push_back(Flags->vt == VT_BSTR ? Flags->bstrVal : u"?");
        // The request is recorded before a failure is returned, and Policy is then left untouched.
        if (FAILED(PolicyAnswer))
            return PolicyAnswer;
        // Frees whatever the caller's variant holds before a new value is written over it.
        VariantClear(Policy);
        if (Flags->vt == VT_BSTR && std::u16string(Flags->bstrVal) == u"policytext") {
            Policy->vt = VT_BSTR;
            Policy->bstrVal = SysAllocString(PolicyText.c_str());
            return S_OK;
        }
        // Any request other than "policytext" gets the record as a byte array, copied from memory
        // as it lies there.
        return SafeArray_FromBytes(Policy, &Record, sizeof Record, 0);
    }
    // Records the new password, the reason and the password the server object holds at that
    // moment, then gives the next prepared answer.
    HRESULT ChangePassword(BSTR newVal, VARIANT* Reason, LONG* Result) override
    {
        LvBstr Current;
        get_Password(Current.Put());
        // A reason that is not a VT_I4 is noted as -1, which lets a test tell an omitted reason
        // from a number.
        Changes.push_back({Text(newVal), Reason->vt == VT_I4 ? Reason->lVal : -1, Text(Current.Get())});
        *Result = 0;
        // Answers are used up from the front and S_OK follows when none are left: {E_FAIL} refuses
        // the first change and accepts the second.
        HRESULT Answer = ChangeAnswers.empty() ? S_OK : ChangeAnswers.front();
        if (!ChangeAnswers.empty())
            ChangeAnswers.erase(ChangeAnswers.begin());
        return Answer;
    }

    struct Change {
        std::u16string NewPassword;
        LONG Reason;    // -1: none given
        std::u16string PasswordThen;
        // Lets the tests compare whole vectors of changes, order and count included.
        bool operator==(const Change&) const = default;
    };
    HRESULT PolicyAnswer = S_OK;
    std::u16string PolicyText = u"- Password must contain at least 8 character(s).\r\n";
    // The tests rely on three of these values: Size 24, MinimumLength 8 and ExpiresInDays 90. A
    // new password of five characters is therefore too short.
    LogonPasswordPolicy Record = {24, 30, 8, 0, 3, 90};
    std::vector<HRESULT> ChangeAnswers;
    std::vector<LONG> OptionsSeen;
    std::vector<std::u16string> Requests;
    std::vector<Change> Changes;
};

class LogonDlgTest : public ServerFixture {
protected:
    // The fixture keeps the reference that the new object starts with, so the returned pointer is
    // borrowed and stays good until TearDown.
    PolicyServer* NewPolicyServer()
    {
        auto* Server = new PolicyServer;
        m_policyServers.emplace_back();
        m_policyServers.back().Attach(Server);
        return Server;
    }
    void TearDown() override
    {
        // The servers are released before the base fixture takes down what they may still use.
        m_policyServers.clear();
        ServerFixture::TearDown();
    }

private:
    std::vector<LvComPtr<PolicyServer>> m_policyServers;
};

TEST_F(LogonDlgTest, UserTypesServerUserAndPasswordAndTheCallerReadsThemBack)
{
    CLogonDlg Dialog(LogonTemplate, NULL);
    Set(Dialog.password, u"stale");
    // Stays in place if the script never runs, so the comparison with an empty string after
    // DoModal fails instead of passing unnoticed.
    std::string Faults = "not shown";
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), LogonTemplate);
            // The first child in window order is expected to be the banner; moving it in the
            // template would break this lookup.
            HWND Banner = GetWindow(D.Window(), GW_CHILD);
            EXPECT_NE(SendMessageW(Banner, STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "the banner across the top";
            EXPECT_EQ(D.Text(LogonPasswordField), u"") << "a given password is never shown";
            D.Type(LogonServerField, u"https://docs.example");
            D.Type(LogonUserField, u"jo");
            D.Type(LogonPasswordField, u"s3cret");
            Faults = PlvTest_PictureFaults(D, Root() + "/logon.html");
            D.Press(IDOK);
        },
        u"Lumavault User Authentication");
    EXPECT_EQ(Dialog.DoModal(), 1);
    EXPECT_EQ(Faults, "");
    // The address was typed without its final slash; the dialog adds it before the caller reads
    // it.
    EXPECT_EQ(Text(Dialog.server), u"https://docs.example/");
    EXPECT_EQ(Text(Dialog.userName), u"jo");
    EXPECT_EQ(Text(Dialog.password), u"s3cret");
    EXPECT_EQ(Text(Dialog.domain), u"") << "the template has no domain field";
}

TEST_F(LogonDlgTest, EmptyRequiredFieldOnlyBeepsUntilTheUserCancels)
{
    struct Case {
        const char* Name;
        const WCHAR* Server;
        const WCHAR* User;
        const WCHAR* Password;
    };
    const Case Cases[] = {
        {"no server", u"", u"jo", u"pw"},
        {"no user", u"https://docs.example/", u"", u"pw"},
        {"no password", u"https://docs.example/", u"jo", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CLogonDlg Dialog(LogonTemplate, NULL);
        // The beep counter runs on across dialogs, so each case compares with the count taken at
        // its start.
        ULONG Beeps = Win32Test_Beeps();
        Win32Test_Play([&](Win32TestDialog& D) {
            D.Type(LogonServerField, C.Server);
            D.Type(LogonUserField, C.User);
            D.Type(LogonPasswordField, C.Password);
            D.Press(IDOK);
            // Lets the press be handled before the beep and the still open window are looked at.
            D.Settle();
            EXPECT_EQ(Win32Test_Beeps(), Beeps + 1);
            EXPECT_TRUE(IsWindow(D.Window())) << "the dialog stays open";
            D.Press(IDCANCEL);
        });
        EXPECT_EQ(Dialog.DoModal(), 2);
        // Text had been typed into the fields, yet after a cancel the members are still NULL:
        // nothing is copied back.
        EXPECT_EQ(Dialog.server, nullptr);
        EXPECT_EQ(Dialog.password, nullptr);
    }
}

TEST_F(LogonDlgTest, SwitchesAndPresetTextsDecideWhatCanBeEdited)
{
    struct Case {
        const char* Name;
        const WCHAR* Server;
        const WCHAR* User;
        bool Fixed;
        bool Locked;
        bool ServerEnabled, UserEnabled, PasswordEnabled;
    };
    // A preset text locks its own field, and serverAndUserFixed locks both even when they are
    // empty. With credentialsLocked as well, the server field opens again while user and password
    // are closed.
    const Case Cases[] = {
        {"nothing preset", u"", u"", false, false, true, true, true},
        {"server preset", u"https://docs.example/", u"", false, false, false, true, true},
        {"user preset", u"", u"jo", false, false, true, false, true},
        {"both preset", u"https://docs.example/", u"jo", false, false, false, false, true},
        {"server and user fixed", u"", u"", true, false, false, false, true},
        {"credentials locked", u"", u"", true, true, true, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CLogonDlg Dialog(LogonTemplate, NULL);
        Set(Dialog.server, C.Server);
        Set(Dialog.userName, C.User);
        Dialog.serverAndUserFixed = C.Fixed;
        Dialog.credentialsLocked = C.Locked;
        Win32Test_Play([&](Win32TestDialog& D) {
            EXPECT_EQ(D.Text(LogonServerField), C.Server);
            EXPECT_EQ(D.Text(LogonUserField), C.User);
            EXPECT_EQ(D.Enabled(LogonServerField), C.ServerEnabled);
            EXPECT_EQ(D.Enabled(LogonUserField), C.UserEnabled);
            EXPECT_EQ(D.Enabled(LogonPasswordField), C.PasswordEnabled);
            D.Press(IDCANCEL);
        });
        EXPECT_EQ(Dialog.DoModal(), 2);
    }
}

TEST_F(LogonDlgTest, LockedCredentialsWithoutPasswordLeaveOnlyCancel)
{
    CLogonDlg Dialog(LogonTemplate, NULL);
    Set(Dialog.server, u"https://docs.example/");
    Set(Dialog.userName, u"jo");
    // The password field is disabled and empty, so the user has no way to supply what OK requires.
    Dialog.credentialsLocked = true;
    ULONG Beeps = Win32Test_Beeps();
    Win32Test_Play([&](Win32TestDialog& D) {
        D.Press(IDOK);
        D.Settle();
        EXPECT_EQ(Win32Test_Beeps(), Beeps + 1);
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Dialog.DoModal(), 2);
}

TEST_F(LogonDlgTest, LongestServerAddressGetsItsSlash)
{
    std::u16string Address = u"https://" + std::u16string(127 - 8, u'a');
    ASSERT_EQ(Address.size(), 127u);
    CLogonDlg Dialog(LogonTemplate, NULL);
    Win32Test_Play([&](Win32TestDialog& D) {
        // The two extra characters must be lost. The result is then 127 characters and the added
        // slash, 128 in all.
        D.Type(LogonServerField, Address + u"bc");
        D.Type(LogonUserField, u"jo");
        D.Type(LogonPasswordField, u"pw");
        D.Press(IDOK);
    });
    // The field gives 127 characters of what was typed.
    EXPECT_EQ(Dialog.DoModal(), 1);
    EXPECT_EQ(Text(Dialog.server), Address + u"/");
}

TEST_F(LogonDlgTest, NoteTopMostAndMinimisedParent)
{
    {
        CLogonDlg Dialog(LogonTemplate, NULL);
        Dialog.note.Assign(u"The stored password was refused.");
        Dialog.topMost = true;
        Win32Test_Play([&](Win32TestDialog& D) {
            EXPECT_EQ(D.Text(LogonNoteField), u"The stored password was refused.");
            EXPECT_NE(GetWindowLongPtrW(D.Window(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
            RECT Placed;
            ASSERT_TRUE(GetWindowRect(D.Window(), &Placed));
            // Being topmost must not leave the dialog placed off the left or upper edge of the
            // screen.
            EXPECT_GE(Placed.left, 0);
            EXPECT_GE(Placed.top, 0);
            D.Press(IDCANCEL);
        });
        EXPECT_EQ(Dialog.DoModal(), 2);
        // Showing the note empties it, so a caller that opens the dialog again has to assign it
        // anew.
        EXPECT_TRUE(Dialog.note.IsEmpty()) << "a note is shown once";
    }
    HWND Parent = CreateWindowExW(0, u"STATIC", u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    ASSERT_NE(Parent, nullptr);
    // With a minimised owner DoModal must return by itself; no script is queued that could press a
    // button.
    ShowWindow(Parent, SW_MINIMIZE);
    CLogonDlg Dialog(LogonTemplate, Parent);
    EXPECT_EQ(Dialog.DoModal(), 2) << "cancelled before it is shown: no step was queued";
    DestroyWindow(Parent);
}

TEST_F(LogonDlgTest, DomainTextBecomesTheChoiceAndTheDefaultEntry)
{
    struct Case {
        const WCHAR* Domain;
        std::u16string Shown;
        std::vector<std::u16string> Listed;
    };
    // The first part becomes the shown text and the rest the list, sorted and without leading
    // spaces: "Sales; Labs;  Archive" lists Archive, then Labs. A single domain gets Lumavault as
    // the one other entry, unless it is Lumavault itself. An empty part, as in "A;;B", stays as an
    // empty entry.
    const Case Cases[] = {
        {u"A;B;C", u"A", {u"B", u"C"}},
        {u"A", u"A", {u"Lumavault"}},
        {u"Lumavault", u"Lumavault", {}},
        {u"", u"", {u"Lumavault"}},
        {u"Sales; Labs;  Archive", u"Sales", {u"Archive", u"Labs"}},
        {u"A;;B", u"A", {u"", u"B"}},
    };
    for (const Case& C : Cases) {
        // Builds a narrow string from the range between the text's start and end, one char for
        // each unit; this suits the plain ASCII of the table.
        SCOPED_TRACE(std::string(C.Domain, C.Domain + std::u16string(C.Domain).size()));
        CLogonDlg3 Dialog(LogonTemplateDomain, NULL);
        Set(Dialog.domain, C.Domain);
        Win32Test_Play([&](Win32TestDialog& D) {
            EXPECT_EQ(D.Text(LogonDomainField), C.Shown);
            EXPECT_EQ(D.Items(LogonDomainField), C.Listed);
            D.Press(IDCANCEL);
        });
        EXPECT_EQ(Dialog.DoModal(), 2);
    }
}

TEST_F(LogonDlgTest, DomainChoiceFollowsTheUserFieldUnlessKeptEditable)
{
    struct Case {
        const char* Name;
        const WCHAR* User;
        bool KeepEditable;
        bool Locked;
        bool DomainEnabled;
    };
    // A preset user closes the domain choice unless keepUserEditable is set; credentialsLocked
    // closes it even then.
    const Case Cases[] = {
        {"no user", u"", false, false, true},
        {"preset user", u"jo", false, false, false},
        {"preset user kept editable", u"jo", true, false, true},
        {"locked", u"", true, true, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CLogonDlg3 Dialog(LogonTemplateDomain, NULL);
        Set(Dialog.userName, C.User);
        Dialog.keepUserEditable = C.KeepEditable;
        Dialog.credentialsLocked = C.Locked;
        Win32Test_Play([&](Win32TestDialog& D) {
            EXPECT_EQ(D.Enabled(LogonDomainField), C.DomainEnabled);
            // Despite its name, keepUserEditable does not open the user field: with "jo" preset
            // the field is disabled in both rows.
            EXPECT_EQ(D.Enabled(LogonUserField), C.User[0] == 0 && !C.Locked);
            D.Press(IDCANCEL);
        });
        EXPECT_EQ(Dialog.DoModal(), 2);
    }
}

TEST_F(LogonDlgTest, DomainDialogGivesBackTheChosenDomain)
{
    CLogonDlg3 Dialog(LogonTemplateDomain, NULL);
    Set(Dialog.server, u"https://docs.example/");
    Set(Dialog.userName, u"jo");
    Set(Dialog.domain, u"SALES;LABS");
    // Without this the preset user would disable the domain field and the choice below could not
    // be made.
    Dialog.keepUserEditable = true;
    std::string Faults = "not shown";
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Choose(LogonDomainField, u"LABS");
            D.Type(LogonPasswordField, u"pw");
            Faults = PlvTest_PictureFaults(D, Root() + "/logon-domain.html");
            D.Press(IDOK);
        },
        u"Lumavault User Authentication");
    EXPECT_EQ(Dialog.DoModal(), 1);
    EXPECT_EQ(Faults, "");
    // The member held the whole list "SALES;LABS" before; afterwards it holds the chosen entry
    // alone.
    EXPECT_EQ(Text(Dialog.domain), u"LABS");
    EXPECT_EQ(Text(Dialog.userName), u"jo");
    EXPECT_EQ(Text(Dialog.password), u"pw");
}

TEST_F(LogonDlgTest, LoginAgainAsksThePasswordAloneAndTakesAnEmptyOne)
{
    // The empty text matters as much as the other: this dialog accepts it on OK, where the first
    // logon dialog beeps.
    for (const WCHAR* Typed : {u"n3w", u""}) {
        CLogonDlg3b Dialog(LogonTemplateAgain, NULL);
        Set(Dialog.server, u"https://docs.example/");
        Set(Dialog.userName, u"jo");
        Set(Dialog.domain, u"SALES");
        // The old password must be replaced in both rounds, even by an empty one.
        Set(Dialog.password, u"old");
        std::string Faults = "not shown";
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                EXPECT_FALSE(D.Enabled(LogonServerField));
                EXPECT_FALSE(D.Enabled(LogonDomainField));
                EXPECT_FALSE(D.Enabled(LogonUserField));
                EXPECT_EQ(D.Text(LogonDomainField), u"SALES");
                EXPECT_EQ(D.Text(LogonUserField), u"jo");
                D.Type(LogonPasswordField, Typed);
                Faults = PlvTest_PictureFaults(D, Root() + "/logon-again.html");
                D.Press(IDOK);
            },
            u"Please Login Again");
        EXPECT_EQ(Dialog.DoModal(), 1);
        EXPECT_EQ(Faults, "");
        EXPECT_EQ(Text(Dialog.password), Typed);
        EXPECT_EQ(Text(Dialog.server), u"https://docs.example/");
    }
}

TEST_F(LogonDlgTest, ExpiredPasswordIsReplacedAfterThePolicyChecks)
{
    PolicyServer* Server = NewPolicyServer();
    // Two bits are set so the test can tell that one is masked for the policy requests while the
    // other is kept.
    Server->put_Options(0x2000 | 0x10);
    // The server refuses the first change; the second press of OK with the same texts then
    // succeeds.
    Server->ChangeAnswers = {E_FAIL};
    // The first flag makes the dialog send the change to the server itself, the second picks the
    // template for an expired password.
    CLogonDlg4 Dialog(Server, NULL, true, true);
    EXPECT_EQ(Dialog.policy.Size, 24u);
    Set(Dialog.server, u"https://docs.example/");
    Set(Dialog.userName, u"jo");
    Set(Dialog.domain, u"SALES");
    // The answers are queued in the order in which the boxes will come up: the length is checked
    // before the confirmation.
    Win32Test_AnswerMessageBox(IDOK, u"Entered new password is too short.");
    Win32Test_AnswerMessageBox(IDOK, u"New password does not match confirmation.");
    std::string Faults = "not shown";
    size_t ChangesAfterRefusal = 99;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), LogonTemplateExpired);
            EXPECT_EQ(D.Text(LogonNoteField), u"- Password must contain at least 8 character(s).\r\n");
            EXPECT_EQ(D.Text(LogonDomainField), u"SALES");
            D.Type(LogonPasswordField, u"old-one");
            D.Type(LogonNewPasswordField, u"short");
            D.Type(LogonConfirmField, u"short");
            D.Press(IDOK);
            // The message box must be over and the dialog back in charge before more is typed.
            D.Settle();
            D.Type(LogonNewPasswordField, u"long-enough");
            // Differs from the new password in the case of one letter, so the comparison has to be
            // case-sensitive.
            D.Type(LogonConfirmField, u"Long-enough");
            D.Press(IDOK);
            D.Settle();
            D.Type(LogonConfirmField, u"long-enough");
            Faults = PlvTest_PictureFaults(D, Root() + "/password-expired.html");
            D.Press(IDOK);
            D.Settle();
            // Taken inside the script, between the refused and the accepted change; after DoModal
            // the count would already be 2.
            ChangesAfterRefusal = Server->Changes.size();
            EXPECT_TRUE(IsWindow(D.Window())) << "a refused change leaves the dialog open";
            D.Press(IDOK);
        },
        u"Password Expired");
    EXPECT_EQ(Dialog.DoModal(), 1);
    EXPECT_EQ(Faults, "");
    // One change at that point shows that the two presses stopped by the dialog's own checks did
    // not reach the server.
    EXPECT_EQ(ChangesAfterRefusal, 1u);
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 2u);
    for (const auto& Box : Boxes)
        EXPECT_EQ(Box.Caption, u"Lumavault Error");
    EXPECT_EQ(Dialog.policy.MinimumLength, 8u);
    EXPECT_EQ(Dialog.policy.ExpiresInDays, 90u);
    // The keep-handler bit is off while the policy is asked, and back afterwards.
    EXPECT_EQ(Server->OptionsSeen, (std::vector<LONG>{0x10, 0x10}));
    // The text for the note is asked for first, then the record used for the checks.
    EXPECT_EQ(Server->Requests, (std::vector<std::u16string>{u"policytext", u"policystruct"}));
    EXPECT_EQ(GetNumber(Server, &IServer::get_Options), 0x2010);
    // The reason is 1 for an expired password, and the server object already holds the typed old
    // password when the change is made.
    PolicyServer::Change Expected = {u"long-enough", 1, u"old-one"};
    EXPECT_EQ(Server->Changes, (std::vector<PolicyServer::Change>{Expected, Expected}));
    EXPECT_EQ(Text(Dialog.password), u"old-one");
    EXPECT_EQ(Text(Dialog.newPassword), u"long-enough");
}

TEST_F(LogonDlgTest, ChangeWithoutPolicyTakesAnEmptyPasswordAndGivesNoReason)
{
    PolicyServer* Server = NewPolicyServer();
    // Both policy requests fail, so there is no minimum length and the dialog has to work without
    // a record.
    Server->PolicyAnswer = E_FAIL;
    CLogonDlg4 Dialog(Server, NULL, true, false);
    Set(Dialog.server, u"https://docs.example/");
    Set(Dialog.userName, u"jo");
    std::string Faults = "not shown";
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), LogonTemplateChange);
            EXPECT_FALSE(D.Has(LogonPasswordField));
            // The failed policy text is replaced by this note instead of leaving the field blank.
            EXPECT_EQ(D.Text(LogonNoteField), u"Not found");
            Faults = PlvTest_PictureFaults(D, Root() + "/password-change.html");
            // Nothing was typed: an empty new password equals its empty confirmation and passes,
            // since no policy forbids it.
            D.Press(IDOK);
        },
        u"Change Lumavault Password");
    EXPECT_EQ(Dialog.DoModal(), 1);
    EXPECT_EQ(Faults, "");
    // A voluntary change carries no reason, noted as -1, and there is no field for the old
    // password, so the server's is empty.
    EXPECT_EQ(Server->Changes, (std::vector<PolicyServer::Change>{{u"", -1, u""}}));
    EXPECT_EQ(Text(Dialog.newPassword), u"");
    EXPECT_EQ(Text(Dialog.password), u"");
}

TEST_F(LogonDlgTest, ChangeLeftToTheCallerIsNotSentAndCancelKeepsNothing)
{
    PolicyServer* Server = NewPolicyServer();
    {
        // With the first flag false the dialog just collects the new password, and sending it is
        // the caller's task.
        CLogonDlg4 Dialog(Server, NULL, false, false);
        Win32Test_Play([&](Win32TestDialog& D) {
            D.Type(LogonNewPasswordField, u"brand-new1");
            D.Type(LogonConfirmField, u"brand-new1");
            D.Press(IDOK);
        });
        EXPECT_EQ(Dialog.DoModal(), 1);
        EXPECT_EQ(Text(Dialog.newPassword), u"brand-new1");
    }
    // This dialog would send the change, so the cancel alone keeps it from the server.
    CLogonDlg4 Dialog(Server, NULL, true, false);
    Win32Test_Play([&](Win32TestDialog& D) {
        D.Type(LogonNewPasswordField, u"brand-new2");
        D.Press(IDCANCEL);
    });
    EXPECT_EQ(Dialog.DoModal(), 2);
    // Covers both dialogs, as they share one server: neither the accepted nor the cancelled one
    // may have sent anything.
    EXPECT_TRUE(Server->Changes.empty());
    EXPECT_EQ(Dialog.newPassword, nullptr);
}

}  // namespace
