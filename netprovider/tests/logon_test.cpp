#include "nptest.h"

#include "cred/credtest.h"
#include "testing/pictures.h"
#include "win32/win32account.h"

namespace {
const char16_t* const Network = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";
const char16_t* const Preferences = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";
const WCHAR* const Path = u"\\Device\\PLVMRX\\;X:\\PLV@srv\\Home";

class LogonTest : public NpTest {
protected:
    static std::u16string Sam()
    {
        WCHAR Name[128];
        ULONG Size = 128;
        GetUserNameExW(NameSamCompatible, Name, &Size);
        return Name;
    }
    static void SetLogonServers(const std::u16string& Entries)
    {
        std::u16string Multi = Entries;
        for (char16_t& C : Multi)
            if (C == u'|')
                C = 0;
        Multi.push_back(0);
        SetText(HKEY_LOCAL_MACHINE, Network, u"WindowsLogonServers", Multi, REG_MULTI_SZ);
    }
};

TEST_F(LogonTest, TargetsAndPathsOfConnections)
{
    struct Case {
        const WCHAR* Path;
        const WCHAR* AfterDevice;
        const WCHAR* Target;
    } Cases[] = {
        {Path, u"\\PLV@srv\\Home", u"PLV@srv"},
        {u"\\Device\\PLVMRX\\;\\PLV@srv\\Collection-12", u"\\PLV@srv\\Collection-12", u"PLV@srv"},
        {u"\\\\PLV@srv\\Home\\a", u"\\\\PLV@srv\\Home\\a", u"PLV@srv\\Home"},
        {u"\\\\PLV@srv", u"\\\\PLV@srv", u"PLV@srv"},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(std::u16string(PlvNp_PathAfterDevice(C.Path)), C.AfterDevice) << Narrow(C.Path);
        WCHAR Target[56];
        PlvNp_CredentialTargetFromPath(C.Path, Target);
        EXPECT_EQ(std::u16string(Target), C.Target) << Narrow(C.Path);
    }
}

TEST_F(LogonTest, StoredCredentialsLastAsTheLogonModeSays)
{
    struct Case {
        DWORD Mode;    // 99: none set
        DWORD Persist;
    } Cases[] = {{99, CRED_PERSIST_ENTERPRISE}, {0, CRED_PERSIST_ENTERPRISE}, {5, CRED_PERSIST_ENTERPRISE},
                 {2, CRED_PERSIST_SESSION}};
    for (const Case& C : Cases) {
        if (C.Mode != 99)
            SetNumber(HKEY_CURRENT_USER, Preferences, u"LogonMode", C.Mode);
        PlvCredentialForm Form = {};
        PlvNp_CopyText(Form.Target, 56, u"PLV@srv");
        PlvNp_CopyText(Form.Entered, 80, u"DOM\\bob");
        PlvNp_CopyText(Form.Password, 40, u"pw");
        ASSERT_EQ(PlvNp_WriteStoredCredential(&Form), 0u);
        PCREDENTIALW Stored;
        ASSERT_TRUE(CredReadW(u"PLV@srv", CRED_TYPE_GENERIC, 0, &Stored));
        EXPECT_EQ(Stored->Persist, C.Persist) << C.Mode;
        EXPECT_EQ(std::u16string(Stored->Comment), u"Lumavault");
        EXPECT_EQ(std::u16string(Stored->UserName), u"DOM\\bob");
        EXPECT_EQ(Stored->CredentialBlobSize, 4u);
        CredFree(Stored);
        WCHAR User[80], Password[40];
        ASSERT_TRUE(PlvNp_ReadStoredCredential(&Form, User, Password));
        EXPECT_EQ(std::u16string(Password), u"pw");
    }
}

TEST_F(LogonTest, NewMapsTakeTheirLogon)
{
    std::u16string Account = Sam();
    std::u16string AccountUser = Account.substr(Account.find(u'\\') + 1);
    std::u16string AccountDomain = Account.substr(0, Account.find(u'\\'));
    // Machines have no built-in servers: only configured ones log on with
    // the Windows account.
    PlvServerMap Map = {};
    PlvNp_CopyText(Map.ServerAddress, 128, u"https://intranet.example/");
    EXPECT_EQ(PlvNp_FillMapLogon(&Map, u"DOM\\bob", u"pw", 0), 1u);
    EXPECT_EQ(std::u16string(Map.Domain) + u"|" + Map.UserName + u"|" + Map.Password, u"DOM|bob|pw");
    EXPECT_EQ(Map.AccessFlags, 0u);

    SetNumber(HKEY_LOCAL_MACHINE, Network, u"AlwaysLvAutologin", 0x101);
    Map = {};
    EXPECT_EQ(PlvNp_FillMapLogon(&Map, nullptr, nullptr, 0), 1u);
    EXPECT_EQ(Map.AccessFlags, 0x1001u);
    EXPECT_EQ(std::u16string(Map.WwwAuthDomain) + u"\\" + Map.WwwAuthUserName, Account);

    struct Case {
        const WCHAR* Entry;
        const WCHAR* User;
        const WCHAR* Password;
        std::u16string Domain, Name, WwwDomain, WwwUser;
        ULONG Access;
    } Cases[] = {
        {u"https://intranet.example/;1", nullptr, nullptr, AccountDomain, AccountUser, AccountDomain, AccountUser,
         0x1040},
        {u"https://intranet.example/;2", nullptr, u"pw", u"", AccountUser, u"", AccountUser, 0x40},
        {u"https://intranet.example/;0", u"DOM\\bob", u"pw", u"DOM", u"bob", u"DOM", u"bob", 0x40},
        {u"https://intranet.example/;3", u"DOM\\bob", nullptr, u"DOM", u"bob", u"", AccountUser, 0x1040},
    };
    PlvNp_Module.Options = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Entry));
        SetLogonServers(std::u16string(u"https://other.example/;1|") + C.Entry);
        Map = {};
        PlvNp_CopyText(Map.ServerAddress, 128, u"https://intranet.example/");
        EXPECT_EQ(PlvNp_FillMapLogon(&Map, C.User, C.Password, 0), 0u);
        EXPECT_EQ(std::u16string(Map.Domain), C.Domain);
        EXPECT_EQ(std::u16string(Map.UserName), C.Name);
        EXPECT_EQ(std::u16string(Map.WwwAuthDomain), C.WwwDomain);
        EXPECT_EQ(std::u16string(Map.WwwAuthUserName), C.WwwUser);
        EXPECT_EQ(Map.AccessFlags, C.Access);
    }
    // With option 0x20 the private connect bits choose the logon.
    PlvNp_Module.Options = PLVNP_OPT_PRIVATE_CONNECT_BITS;
    Map = {};
    PlvNp_CopyText(Map.ServerAddress, 128, u"https://elsewhere.example/");
    PlvNp_FillMapLogon(&Map, u"bob", u"pw", 0x4000000 | 0x8000000);
    EXPECT_EQ(Map.AccessFlags, 0x11u);
}

TEST_F(LogonTest, ThePromptFillsTheForm)
{
    // No driver runs: the server is unknown to it, so the prompt starts from
    // the caller's user.
    struct Case {
        DWORD LastError;
        BOOL StoredSwitch;
        DWORD Flags;
    } Cases[] = {{1326, FALSE, 0x60003}, {1317, TRUE, 0x60082}};
    for (const Case& C : Cases) {
        CredTest_Answer(u"lumavault\\bob", u"pw");
        PlvCredentialForm* Form = nullptr;
        ASSERT_EQ(PlvNp_ResolveCredentials(NULL, Path, C.LastError, C.StoredSwitch, u"carol", &Form), 0u);
        EXPECT_EQ(std::u16string(Form->Entered), u"lumavault\\bob");
        EXPECT_EQ(std::u16string(Form->Domain), u"Lumavault");
        EXPECT_EQ(std::u16string(Form->UserPart), u"bob");
        EXPECT_EQ(std::u16string(Form->Password), u"pw");
        EXPECT_EQ(std::u16string(Form->Target), u"PLV@srv");
        PlvNp_FreeForm(Form);
        auto Prompts = CredTest_Prompts();
        ASSERT_FALSE(Prompts.empty());
        EXPECT_EQ(Prompts.back().Flags, C.Flags);
        EXPECT_EQ(Prompts.back().UserShown, u"carol");
        EXPECT_EQ(Prompts.back().Caption, u"Lumavault Login");
    }
    CredTest_Cancel();
    PlvCredentialForm* Form = nullptr;
    EXPECT_EQ(PlvNp_ResolveCredentials(NULL, Path, 1326, FALSE, nullptr, &Form), (DWORD)ERROR_CANCELLED);
    EXPECT_EQ(Form, nullptr);
    // Nobody answers: the same as a cancel.
    EXPECT_EQ(PlvNp_ResolveCredentials(NULL, Path, 1326, FALSE, nullptr, &Form), (DWORD)ERROR_CANCELLED);
}

// The provider's prompt after a wrong password, as the person sees it:
// every label its template's, its message and warning whole.
TEST_F(LogonTest, ThePromptShowsItsTextsWhole)
{
    std::string Faults;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Faults = PlvTest_PictureFaults(D, Root() + "/credentials.html");
            D.Type(CREDUI_IDC_USER, u"lumavault\\bob");
            D.Type(CREDUI_IDC_PASSWORD, u"pw");
            D.Press(IDOK);
        },
        u"Lumavault Login");
    PlvCredentialForm* Form = nullptr;
    ASSERT_EQ(PlvNp_ResolveCredentials(NULL, Path, 1326, FALSE, u"carol", &Form), 0u);
    EXPECT_EQ(std::u16string(Form->UserPart), u"bob");
    PlvNp_FreeForm(Form);
    EXPECT_EQ(Faults, "");
}
}
