// The map-server wizard walked as a person walks it, over a Server object
// of the module and the user's store: the pages each Options value gives,
// Cancel, a guest refused by the site, names made unique among the maps,
// the expired-password loop of the finish, the drive letter remembered,
// and the passwords zeroed when the wizard ends. The server conversations
// are doubles here, defined below, that record what the pages asked.
#include "servermap/mapwizard.h"
#include "servermap/mapserveradvdlg.h"
#include "servermap/mapwizardpages.h"

#include "storefixture.h"

#include "shell/shell.h"
#include "testing/pictures.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <functional>
#include <string>
#include <vector>

namespace {
// The tests and the doubles meet here: a test sets what the server answers before the wizard runs,
// and reads the counts and the recorded logons afterwards. A fresh object means site access -1,
// logons that succeed and nothing recorded.
struct Conversations {
    LONG siteAccess = -1;
    int configurationReads = 0;
    int applies = 0;
    std::vector<std::u16string> logons;    // the new password each logon was given
    // Used up from the front, one answer for each logon. Once the list is empty each further logon
    // gets S_OK, so a test lists only the answers up to the last one that matters.
    std::vector<HRESULT> logonAnswers;
    int completions = 0;
    // What the server information gives beside the site access.
    std::function<void(MapWizardData&)> information;
};
// A global, because the doubles are members of CMapServerWizard and have no other way to reach the
// running test. SetUp replaces it, and a test that counts conversations over several cases has to
// replace it again for each case, or the counts add up.
Conversations Talk;
}

int CMapServerWizard::ApplyToServer()
{
    Talk.applies++;
    return 1;
}

// Stands in for asking the server. The site access is filled in first and the test's own function
// runs after it, so that function may overrule anything set before it.
HRESULT CMapServerWizard::ReadServerConfiguration()
{
    Talk.configurationReads++;
    Data.siteAccess = Talk.siteAccess;
    if (Talk.information)
        Talk.information(Data);
    // Has to follow the test's function, since it copies what that function chose: a test that
    // sets autoLoginType to 3 gets 3 here as well, while a copy taken earlier would keep the old
    // value.
    Data.serverAutoLoginType = Data.autoLoginType;
    Data.server->put_Version(5);
    return S_OK;
}

// Records the new password and hands out the next prepared answer. A NULL password is written down
// as "(none)", both because a string cannot be built from a null pointer and so that a plain logon
// differs from one with an empty new password.
HRESULT CMapServerWizard::ConnectAndLogon(BSTR newPassword)
{
    Talk.logons.push_back(newPassword != NULL ? newPassword : u"(none)");
    Data.logonAttempts++;
    // The answer is copied before the list is shortened, as erasing the front element would leave
    // a reference to it invalid.
    HRESULT Answer = Talk.logonAnswers.empty() ? S_OK : Talk.logonAnswers.front();
    if (!Talk.logonAnswers.empty())
        Talk.logonAnswers.erase(Talk.logonAnswers.begin());
    return Answer;
}

HRESULT CMapServerWizard::StoreWebCredentials() { return S_OK; }

HRESULT CMapServerWizard::CompleteMap()
{
    Talk.completions++;
    return S_OK;
}

namespace {
const WCHAR DrivePreferencesKey[] = u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers\\DrivePreferences";

// The six pages over a sheet the test holds, as the wizard adds them.
struct Pages {
    // The sheet is given the addresses of the members, so this object has to live until the
    // sheet's Run has returned. The tests declare it right after the sheet and before Run, which
    // also destroys the pages before the sheet they point to.
    explicit Pages(CMapServerWizard& Sheet)
        : Address(&Sheet), Choice(&Sheet, true), Existing(&Sheet), New(&Sheet), Folder(&Sheet), Review(&Sheet)
    {
        Sheet.SetWizardMode();
        // The list type is spelled out because the six addresses have six different pointer types,
        // from which a plain braced list could not deduce a common one. The order here is the
        // order in which the pages are added.
        for (CPropPage* Page : std::initializer_list<CPropPage*>{&Address, &Choice, &Existing, &New, &Folder, &Review})
            Sheet.AddPage(Page);
    }
    CMapServer1 Address;
    CMapServer2 Choice;
    CMapServer2a Existing;
    CMapServer2b New;
    CMapServer3 Folder;
    CMapServer4 Review;
};

class MapWizardTest : public StoreFixture {
protected:
    // The base fixture goes first, then the registry, the module and the server. When one of the
    // ASSERT lines fails, the test body is not run, but TearDown still is.
    void SetUp() override
    {
        StoreFixture::SetUp();
        Talk = Conversations();
        // No proxy: the address page asks no detection.
        RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
        ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
        Network.SetDword(u"ProxyType", 0);
        RegistryKey Aliases(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases");
        ASSERT_EQ(Aliases.Create(), ERROR_SUCCESS);
        // SetString takes the value before its name, the other way round from SetDword: the entry
        // docs.example gets the value Docs. The tests below expect Docs as the server name offered
        // for that host.
        Aliases.SetString(u"Docs", u"docs.example");
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvUtilityObject.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        m_server = NewServer();
        PutText(m_server.Get(), &IServer::put_LumavaultAddress, u"http://docs.example/");
    }
    void TearDown() override
    {
        m_server.Reset();
        // Failures gathered about message boxes come out here for each test of the fixture, so the
        // tests only announce the boxes they expect and need no check of their own. Taking them
        // before the base TearDown keeps them with the test that caused them.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        StoreFixture::TearDown();
    }
    // Existing maps of the user, saved in the store.
    void SaveMaps(const std::vector<TestMap>& Maps)
    {
        LvComPtr<IStore> Store = LoadedStore();
        LONG Id = 40;
        for (const TestMap& Map : Maps)
            AddMap(Store.Get(), Map, Id++);
        LONG Saved = -1;
        ASSERT_EQ(Store->Save(&Saved), S_OK);
    }
    // From the address page to the folder page with an existing account.
    static void ToFolderPage(Win32TestDialog& D, const WCHAR* User = u"jo", const WCHAR* Password = u"pw")
    {
        EXPECT_EQ(D.TemplateId(), MapPageAddress);
        EXPECT_EQ(D.Text(MapAddressCombo), u"http://docs.example/");
        D.Press(IDD_PROPSHEET_NEXT);
        // The choice page is passed with its preset left alone, which leads on to the existing
        // account. The test for the page makes it optional, so the walk also fits a wizard that
        // goes straight to the account page.
        if (D.TemplateId() == MapPageChoice)
            D.Press(IDD_PROPSHEET_NEXT);
        EXPECT_EQ(D.TemplateId(), MapPageExisting);
        D.Type(MapUserCombo, User);
        // Asked only after the user is typed, because whether the password can be entered may
        // depend on the account. A disabled field is left as it is.
        if (D.Enabled(MapPasswordField))
            D.Type(MapPasswordField, Password);
        D.Press(IDD_PROPSHEET_NEXT);
    }
    LvComPtr<IServer> m_server;
};

// Walks the wizard to its finish once for each Options value and compares the exact list of pages
// seen, including those reached by Back. Afterwards it checks the traces of the finish: history,
// logon, completion, and the drive letter in the registry and on the server.
TEST_F(MapWizardTest, OptionsChooseThePagesAndFinishRemembersTheDriveLetter)
{
    struct Case {
        LONG Options;
        std::vector<WORD> Seen;
    };
    // With 0 the walk tries the new account, goes Back to the choice and takes the existing one:
    // seven pages. With MapWizardExistingOnly the choice never appears, so Back from the account
    // page lands on the address and the walk is six pages long.
    const Case Cases[] = {
        {0, {MapPageAddress, MapPageChoice, MapPageNew, MapPageChoice, MapPageExisting, MapPageFolder, MapPageReview}},
        {MapWizardExistingOnly, {MapPageAddress, MapPageExisting, MapPageAddress, MapPageExisting, MapPageFolder,
                                 MapPageReview}},
    };
    std::string Faults;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Options);
        Talk = Conversations();
        RegDeleteTreeW(HKEY_CURRENT_USER, DrivePreferencesKey);
        LvComPtr<IServer> Server = NewServer();
        PutText(Server.Get(), &IServer::put_LumavaultAddress, u"http://docs.example/");
        std::vector<WORD> Seen;
        std::u16string Drive;
        // The player is set up before the wizard starts and runs while RunMapServerWizard is
        // showing its dialog. That is why it fills variables captured by reference, which are
        // compared only after the call has returned.
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                // Records each page visited, but compares pictures only in the walk with Options
                // 0. A null picture marks a page seen for a second time, or one of the walk that
                // has no pictures.
                auto Look = [&](const char* Picture) {
                    Seen.push_back(D.TemplateId());
                    if (C.Options == 0 && Picture != nullptr)
                        Faults += PlvTest_PictureFaults(Win32TestDialog(D.Page()), Root() + "/" + Picture + ".html");
                };
                Look("wizard-address");
                EXPECT_FALSE(D.Enabled(IDD_PROPSHEET_BACK));
                D.Press(IDD_PROPSHEET_NEXT);
                if (C.Options == 0) {
                    Look("wizard-choice");
                    D.Check(MapCreateNew);
                    D.Press(IDD_PROPSHEET_NEXT);
                    Look("wizard-new-account");
                    D.Press(IDD_PROPSHEET_BACK);
                    Look(nullptr);
                    D.Check(MapUseExisting);
                    D.Press(IDD_PROPSHEET_NEXT);
                    Look("wizard-existing-account");
                } else {
                    Look(nullptr);
                    // Back and Next again here serve the check below that the configuration was
                    // read once: passing the address page a second time with the same address must
                    // not ask the server again.
                    D.Press(IDD_PROPSHEET_BACK);
                    Look(nullptr);
                    D.Press(IDD_PROPSHEET_NEXT);
                    Look(nullptr);
                }
                D.Type(MapUserCombo, u"jo");
                D.Type(MapPasswordField, u"pw");
                D.Press(IDD_PROPSHEET_NEXT);
                Look("wizard-folder");
                EXPECT_EQ(D.Text(MapServerNameField), u"Docs");
                D.Check(MapMountCheck);
                // Read while the folder page is still showing, since the combo belongs to that
                // page and the next step leaves it.
                Drive = D.Text(MapDriveCombo);
                D.Press(IDD_PROPSHEET_NEXT);
                Look("wizard-review");
                EXPECT_EQ(D.Text(MapReviewUrl), u"http://docs.example/");
                EXPECT_EQ(D.Text(MapReviewUser), u"jo");
                EXPECT_EQ(D.Text(MapReviewServerName), u"Docs");
                EXPECT_TRUE(D.Enabled(IDD_PROPSHEET_FINISH));
                D.Press(IDD_PROPSHEET_FINISH);
            },
            u"Map Server");
        EXPECT_EQ(RunMapServerWizard(Server.Get(), C.Options), 0);
        EXPECT_EQ(Seen, C.Seen);
        EXPECT_EQ(Drive, u"X:") << "X is offered while it is free";
        RegistryKey History(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\History");
        ASSERT_EQ(History.Open(KEY_READ), ERROR_SUCCESS) << "an address a logon was tried with goes into the history";
        WCHAR First[128] = {};
        EXPECT_EQ(History.QueryString(u"Item-0", 128, First), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(First), u"http://docs.example/");
        EXPECT_EQ(Talk.configurationReads, 1) << "the second Next on the address page reads nothing again";
        EXPECT_EQ(Talk.logons, std::vector<std::u16string>{u"(none)"});
        EXPECT_EQ(Talk.completions, 1);
        // Stops the case before Drive[0] is used on an empty string. A good value is the letter
        // and a colon, two characters.
        ASSERT_EQ(Drive.size(), 2u);
        RegistryKey Preferences(HKEY_CURRENT_USER, DrivePreferencesKey);
        ASSERT_EQ(Preferences.Open(KEY_READ), ERROR_SUCCESS);
        // The letter is kept as its character code under a value named after user and host, so X:
        // is stored as 88. Connection parameter 31 of the server has to hold the same number.
        EXPECT_EQ(Preferences.QueryDword(u"Lumavault\\jo@docs.example", 0), (DWORD)Drive[0]);
        LONG Letter = 0;
        EXPECT_EQ(Server->get_ConnectionParam(31, &Letter), S_OK);
        EXPECT_EQ(Letter, (LONG)Drive[0]);
    }
    EXPECT_EQ(Faults, "");
}

TEST_F(MapWizardTest, CancelAnswers2AndThePasswordsAreZeroedWheneverTheWizardEnds)
{
    Win32Test_Play([](Win32TestDialog& D) { D.Press(IDCANCEL); }, u"Map Server");
    // Through this entry point a cancelled wizard answers 2, where the finished ones in the test
    // above answer 0.
    EXPECT_EQ(RunMapServerWizard(m_server.Get(), 0), 2);

    // Uses a sheet of its own rather than RunMapServerWizard, because the data must still be there
    // to look at after the wizard has ended.
    for (bool Finish : {false, true}) {
        SCOPED_TRACE(Finish);
        CMapServerWizard Sheet(m_server.Get(), NULL);
        Pages All(Sheet);
        // Put in directly, as nothing typed on the pages here fills it. Without a value beforehand
        // the check for zeros would pass even if nobody cleared the field.
        wcscpy(Sheet.Data.webPassword, u"web-secret");
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                if (!Finish) {
                    D.Press(IDCANCEL);
                    return;
                }
                ToFolderPage(D, u"jo", u"typed-secret");
                D.Press(IDD_PROPSHEET_NEXT);
                D.Press(IDD_PROPSHEET_FINISH);
            },
            u"Map Server");
        Sheet.Run();
        EXPECT_EQ(Sheet.Cancelled, !Finish);
        // Compares 80 characters of each buffer instead of a terminated string. Were only the
        // first character set to zero, the text would look empty while the rest of the password
        // stayed in memory, and this comparison would show it.
        for (const WCHAR* Text : {Sheet.Data.password, Sheet.Data.confirmation, Sheet.Data.webPassword})
            EXPECT_EQ(std::u16string(Text, 80), std::u16string(80, u'\0'));
        if (Finish) {
            EXPECT_EQ(std::u16string(Sheet.Data.userName), u"jo") << "only the secrets go";
        }
    }
}

// Site access -1 and 0 let the guest through to the folder page, 1 and 2 refuse. A refusal shows
// its message, stays on the account page and leaves the guest mark at 0.
TEST_F(MapWizardTest, GuestIsRefusedWhenTheSiteGrantsNoGuestAccess)
{
    struct Case {
        LONG SiteAccess;
        bool Refused;
    };
    for (const Case& C : {Case{-1, false}, Case{0, false}, Case{1, true}, Case{2, true}}) {
        SCOPED_TRACE(C.SiteAccess);
        Talk.siteAccess = C.SiteAccess;
        LvComPtr<IServer> Server = NewServer();
        PutText(Server.Get(), &IServer::put_LumavaultAddress, u"http://docs.example/");
        CMapServerWizard Sheet(Server.Get(), NULL);
        Pages All(Sheet);
        // The answer is announced only for the refusing cases and before Run, since the box opens
        // while the player is still pressing Next.
        if (C.Refused)
            Win32Test_AnswerMessageBox(IDOK, u"does not grant guest access");
        WORD After = 0;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                ToFolderPage(D, u"Guest", u"");
                After = D.TemplateId();
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Sheet.Run();
        EXPECT_EQ(After, C.Refused ? MapPageExisting : MapPageFolder);
        EXPECT_EQ(Sheet.Data.guest, C.Refused ? 0u : 1u);
    }
}

// Two names are made unique in different ways. The server name is moved on until the map title,
// such as \"Docs (jo)\", is free, and gets a bare digit: Docs2. The folder, made from host and
// user, gets a dash and a digit: DOCSEXAMPLE_jo-2. After -9 the page gives up and refuses Next.
TEST_F(MapWizardTest, FolderPageMakesTheNamesUniqueAmongTheMaps)
{
    struct Case {
        const char* Name;
        std::vector<TestMap> Maps;
        const WCHAR* ServerName;    // what the folder page offers
        const WCHAR* Folder;        // what Next leaves; empty: Next refused with 5474
    };
    // One map holding the plain folder name, to which the loops below add eight more for -2 to -9,
    // so that together they take all nine names the page can try.
    std::vector<TestMap> AllSuffixes = {{u"A (x)", u"A", u"https://a.example/", u"DOCSEXAMPLE_jo", u"x"}};
    std::vector<std::u16string> Folders = {u"DOCSEXAMPLE_jo"};
    for (int n = 2; n <= 9; n++) {
        Folders.push_back(u"DOCSEXAMPLE_jo-" + std::u16string(1, u'0' + (char16_t)n));
        AllSuffixes.push_back({nullptr, nullptr, u"https://a.example/", nullptr, u"x"});
    }
    // The texts are filled in only now, because a map holds bare pointers into strings kept
    // elsewhere. Titles and Names are static with their full size from the start, and Folders is
    // complete, so nothing moves any more. For i = 1 the map is \"MapB (x)\" with the folder
    // ending in -2, for i = 8 \"MapI (x)\" with -9.
    for (size_t i = 1; i < AllSuffixes.size(); i++) {
        static std::vector<std::u16string> Titles(16), Names(16);
        Titles[i] = u"Map" + std::u16string(1, u'A' + (char16_t)i) + u" (x)";
        Names[i] = u"Map" + std::u16string(1, u'A' + (char16_t)i);
        AllSuffixes[i].Title = Titles[i].c_str();
        AllSuffixes[i].ServerName = Names[i].c_str();
        AllSuffixes[i].Folder = Folders[i].c_str();
    }
    // In the cases where Docs is taken the existing map has the server name Other, and only its
    // title is \"Docs (jo)\". It is therefore the title that collides, not the server name.
    const Case Cases[] = {
        {"a free name", {}, u"Docs", u"DOCSEXAMPLE_jo"},
        {"Docs is taken: Docs2", {{u"Docs (jo)", u"Other", u"https://b.example/", u"OTHER", u"x"}}, u"Docs2",
         u"DOCSEXAMPLE_jo"},
        {"Docs and Docs2 are taken: Docs3",
         {{u"Docs (jo)", u"Other", u"https://b.example/", u"OTHER", u"x"},
          {u"Docs2 (jo)", u"Other2", u"https://c.example/", u"OTHER2", u"x"}},
         u"Docs3", u"DOCSEXAMPLE_jo"},
        {"the folder is taken: -2",
         {{u"A (x)", u"A", u"https://a.example/", u"DOCSEXAMPLE_jo", u"x"}}, u"Docs", u"DOCSEXAMPLE_jo-2"},
        {"the folder and -2 are taken: -3",
         {{u"A (x)", u"A", u"https://a.example/", u"DOCSEXAMPLE_jo", u"x"},
          {u"B (x)", u"B", u"https://a.example/", u"DOCSEXAMPLE_jo-2", u"x"}},
         u"Docs", u"DOCSEXAMPLE_jo-3"},
        {"the folder and -2 to -9 are taken", AllSuffixes, u"Docs", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Clears the maps saved by the case before, and with them the remembered drives, which lie
        // under the same key as registry names ignore case. Each case then meets exactly its own
        // maps.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers");
        SaveMaps(C.Maps);
        LvComPtr<IServer> Server = NewServer();
        PutText(Server.Get(), &IServer::put_LumavaultAddress, u"http://docs.example/");
        CMapServerWizard Sheet(Server.Get(), NULL);
        Pages All(Sheet);
        bool Refused = C.Folder[0] == 0;
        // A name other than Docs means that a map for this user exists already, and then the
        // wizard asks whether another one is wanted. The answer has to be ready before Run.
        if (std::u16string(C.ServerName) != u"Docs")
            Win32Test_AnswerMessageBox(IDOK, u"Are you wanting to create another map");
        if (Refused)
            Win32Test_AnswerMessageBox(IDOK, u"The WIP folder is already used for another server.");
        std::u16string Offered;
        WORD After = 0;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                ToFolderPage(D);
                Offered = D.Text(MapServerNameField);
                D.Press(IDD_PROPSHEET_NEXT);
                After = D.TemplateId();
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Sheet.Run();
        EXPECT_EQ(Offered, C.ServerName);
        EXPECT_EQ(After, Refused ? MapPageFolder : MapPageReview);
        EXPECT_EQ(std::u16string(Sheet.Data.wipFolder), C.Folder);
        // Only an accepted Next is held to its names. The map name is the server name with the
        // user in brackets, so Docs2 gives \"Docs2 (jo)\".
        if (!Refused) {
            EXPECT_EQ(std::u16string(Sheet.Data.serverName), C.ServerName);
            EXPECT_EQ(std::u16string(Sheet.Data.mapName), std::u16string(C.ServerName) + u" (jo)");
        }
    }
}

// The first logon is answered with E_ACCESSDENIED, which brings up the password dialog during
// Finish. Changing the password makes the wizard log on again with the new one; cancelling leaves
// it on the review page with nothing completed.
TEST_F(MapWizardTest, ExpiredPasswordLoopsThroughTheDialogAndCancelStaysOnTheReview)
{
    for (bool Change : {true, false}) {
        SCOPED_TRACE(Change);
        Talk = Conversations();
        Talk.logonAnswers = {E_ACCESSDENIED, S_OK};
        LvComPtr<IServer> Server = NewServer();
        PutText(Server.Get(), &IServer::put_LumavaultAddress, u"http://docs.example/");
        CMapServerWizard Sheet(Server.Get(), NULL);
        Pages All(Sheet);
        // Starts as a text that fails the comparison below and is emptied only inside the dialog's
        // player. If the dialog never opens, the test fails instead of passing unnoticed.
        std::string Faults = "not shown";
        // Two players wait at once, told apart by the window title. This one runs nested, while
        // the player of the wizard is still inside its press of Finish.
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                EXPECT_EQ(D.TemplateId(), 5537);
                Faults = "";
                if (!Change) {
                    D.Press(IDCANCEL);
                    return;
                }
                D.Type(203, u"old-pw");
                D.Type(328, u"new-pw");
                D.Type(204, u"new-pw");
                D.Press(IDOK);
            },
            u"Password Expired");
        WORD After = 0;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                ToFolderPage(D, u"jo", u"old-pw");
                D.Press(IDD_PROPSHEET_NEXT);
                D.Press(IDD_PROPSHEET_FINISH);
                // After a successful change the sheet is gone and After stays 0. After a cancelled
                // one the wizard is still open on the review, and has to be cancelled here so that
                // Run can return.
                if (!D.Ended()) {
                    After = D.TemplateId();
                    D.Press(IDCANCEL);
                }
            },
            u"Map Server");
        INT_PTR Result = Sheet.Run();
        EXPECT_EQ(Faults, "");
        EXPECT_EQ(Result > 0, Change);
        EXPECT_EQ(After, Change ? 0 : (WORD)MapPageReview);
        // The first logon carries no new password. Only the one after the dialog does, so a
        // cancelled dialog leaves a single entry and the prepared S_OK unused.
        EXPECT_EQ(Talk.logons, Change ? (std::vector<std::u16string>{u"(none)", u"new-pw"})
                                      : (std::vector<std::u16string>{u"(none)"}));
        EXPECT_EQ(Talk.completions, Change ? 1 : 0);
    }
}

// Showing the address page is enough to settle the proxy: the player only looks at the note and
// cancels, and the data already holds the result. A missing port becomes 8000, and a missing host
// counts as no proxy.
TEST_F(MapWizardTest, AddressPageSettlesTheProxyOfThePreferencesWithItsNote)
{
    struct Case {
        const char* Name;
        DWORD ProxyType;    // 99: no value
        const WCHAR* Host;
        DWORD Port;         // 0: no value
        const WCHAR* ProxyUrl;
        const WCHAR* Note;  // nullptr: none shown
    };
    const Case Cases[] = {
        {"a fixed proxy", 1, u"cache", 3128, u"http://cache:3128/", u"Will connect via proxy server 'cache' at port 3128."},
        {"a fixed proxy without port", 1, u"cache", 0, u"http://cache:8000/",
         u"Will connect via proxy server 'cache' at port 8000."},
        {"a fixed proxy without host", 1, u"", 3128, u"", nullptr},
        {"no proxy", 0, u"cache", 3128, u"", nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
        ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
        Network.SetDword(u"ProxyType", C.ProxyType);
        Network.SetString(C.Host, u"ProxyHost");
        Network.Close();
        HKEY Key = NULL;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network", 0,
                                KEY_ALL_ACCESS, &Key),
                  ERROR_SUCCESS);
        // Removed before each case, for the first case leaves 3128 behind and the second has to
        // find no port at all in order to reach 8000.
        RegDeleteValueW(Key, u"ProxyPort");
        if (C.Port != 0)
            RegSetValueExW(Key, u"ProxyPort", 0, REG_DWORD, (const BYTE*)&C.Port, sizeof C.Port);
        RegCloseKey(Key);
        CMapServerWizard Sheet(m_server.Get(), NULL);
        Pages All(Sheet);
        std::u16string Note = u"(none)";
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                // The note window exists only when there is something to say. Its text is fetched
                // inside the player, as the window does not outlive the sheet.
                if (All.Address.noteWindow != nullptr) {
                    WCHAR Text[256] = {};
                    GetWindowTextW(All.Address.noteWindow, Text, 256);
                    Note = Text;
                }
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Sheet.Run();
        EXPECT_EQ(std::u16string(Sheet.Data.proxyUrl), C.ProxyUrl);
        EXPECT_EQ(Sheet.Data.useProxy, C.ProxyUrl[0] != 0 ? 1u : 0u);
        EXPECT_EQ(Note, C.Note != nullptr ? C.Note : u"(none)");
    }
}

TEST_F(MapWizardTest, AddressPageRefusesANonWebAddressAndReadsAChangedOneAgain)
{
    CMapServerWizard Sheet(m_server.Get(), NULL);
    Pages All(Sheet);
    Win32Test_AnswerMessageBox(IDOK, u"You did not enter a valid HTTP URL.");
    // From here on Pages names this list and hides the struct of the same name, so the line that
    // builds the pages has to stay above it.
    std::vector<WORD> Pages;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Type(MapAddressCombo, u"ftp://docs.example/");
            D.Press(IDD_PROPSHEET_NEXT);
            Pages.push_back(D.TemplateId());
            D.Type(MapAddressCombo, u"http://docs.example/");
            D.Press(IDD_PROPSHEET_NEXT);
            Pages.push_back(D.TemplateId());
            D.Press(IDD_PROPSHEET_BACK);
            D.Type(MapAddressCombo, u"http://other.example/");
            D.Press(IDD_PROPSHEET_NEXT);
            Pages.push_back(D.TemplateId());
            D.Press(IDCANCEL);
        },
        u"Map Server");
    Sheet.Run();
    EXPECT_EQ(Pages, (std::vector<WORD>{MapPageAddress, MapPageChoice, MapPageChoice}));
    // The refused ftp address reads nothing. The first good address makes one read and the changed
    // one the second.
    EXPECT_EQ(Talk.configurationReads, 2) << "the changed address reset the record and the server's Version";
    EXPECT_EQ(std::u16string(Sheet.Data.host), u"other.example");
}

TEST_F(MapWizardTest, FocusOnTheAddressBoxLeavesItsTextUnselectedSoTypingExtendsIt)
{
    CMapServerWizard Sheet(m_server.Get(), NULL);
    Pages All(Sheet);
    // Deliberately unequal, so the comparison below can hold only if the combo box really wrote
    // both positions. Equal positions mean that nothing is selected.
    DWORD Start = 1, End = 0;
    std::u16string Typed;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            HWND Address = D.Control(MapAddressCombo);
            SetFocus(Address);
            SendMessageW(Address, CB_GETEDITSEL, (WPARAM)&Start, (LPARAM)&End);
            SendMessageW(Address, WM_CHAR, u'x', 0);
            Typed = D.Text(MapAddressCombo);
            D.Press(IDCANCEL);
        },
        u"Map Server");
    Sheet.Run();
    EXPECT_EQ(Start, End);
    // The x at the end shows where the caret stands. With the text selected, the typed character
    // would have replaced the whole address.
    EXPECT_EQ(Typed, u"http://docs.example/x");
}

TEST_F(MapWizardTest, AdvancedProxyOfTheAddressPageWritesTheServersProxyMap)
{
    CMapServerWizard Sheet(m_server.Get(), NULL);
    Pages All(Sheet);
    Sheet.Data.proxyDialog = 1;
    // Registered ahead of the wizard's own player and run inside its press of the advanced button.
    // That press returns once OK has closed this dialog.
    Win32Test_Play(
        [](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), AdvancedProxyTemplate);
            EXPECT_EQ(D.Checked(AdvancedLogon), (UINT)BST_UNCHECKED);
            D.Check(AdvancedSpecialProxy);
            D.Type(AdvancedProxyHost, u"cache");
            D.Type(AdvancedProxyPort, u"3128");
            D.Press(IDOK);
        },
        u"Advanced Settings");
    Win32Test_Play(
        [](Win32TestDialog& D) {
            D.Press(MapAdvancedButton);
            // Cancelling the wizard does not take back the settings: the checks below still find
            // the proxy in the data and in the registry.
            D.Press(IDCANCEL);
        },
        u"Map Server");
    Sheet.Run();
    EXPECT_EQ(std::u16string(Sheet.Data.proxyUrl), u"http://cache:3128");
    EXPECT_EQ(Sheet.Data.useProxy, 1u);
    EXPECT_EQ(Sheet.Data.autoLoginChosen, 1u) << "the choice 'off' was taken";
    RegistryKey Maps(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network\\ProxyMaps");
    ASSERT_EQ(Maps.Open(KEY_READ), ERROR_SUCCESS);
    WCHAR Value[64] = {};
    // The value is named by the server's full address and holds host and port without a scheme,
    // while proxyUrl has the scheme in front and, unlike a proxy taken from the preferences, no
    // slash at the end.
    EXPECT_EQ(Maps.QueryString(u"http://docs.example/", 64, Value), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Value), u"cache:3128");
}

// The auto-login the server reports decides which fields can be used. NTLM locks both user and
// password, the external and private kinds lock the password only, and all three hide the domains
// unless the setting asks for them to be merely disabled.
TEST_F(MapWizardTest, AccountPagesFollowTheServersAutoLogin)
{
    struct Case {
        const char* Name;
        DWORD AutoLogon, AutoLoginType;
        DWORD HideDomains;    // 0: no value
        bool UserOn, PasswordOn;
        const WCHAR* Note;    // nullptr: hidden
        bool DomainShown, DomainOn;
    };
    const Case Cases[] = {
        {"no auto-login", 0, 0, 0, true, true, nullptr, true, true},
        {"NTLM auto-login", 1, 2, 0, false, false,
         u"Note: The password is not required since your Lumavault uses the NTLM auto-login.", false, false},
        {"NTLM, domains only disabled", 1, 2, 1, false, false,
         u"Note: The password is not required since your Lumavault uses the NTLM auto-login.", true, false},
        {"external auto-logon", 1, 3, 0, true, false,
         u"Note: The password is not required since your Lumavault uses the external auto-logon.", false, false},
        {"private auto-logon", 1, 7, 0, true, false,
         u"Note: The password is not required since your Lumavault uses the private auto-logon.", false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The setting is machine-wide and would survive its case. The external case, which expects
        // the domains hidden, comes right after the one that sets it to 1.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\ServermapWiz");
        if (C.HideDomains != 0) {
            RegistryKey Settings(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\ServermapWiz");
            ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
            Settings.SetDword(u"HideDomainsIfAutologin", C.HideDomains);
        }
        // Runs only when the wizard reads the configuration, during Run. It refers to the current
        // case by reference, so each round has to install it anew before its wizard starts.
        Talk.information = [&](MapWizardData& Data) {
            Data.autoLogon = C.AutoLogon;
            Data.autoLoginType = C.AutoLoginType;
            // A password left over from before. The page has to show it where a password can be
            // entered and an empty field where it cannot.
            wcscpy(Data.password, u"stale");
            SAFEARRAY* Domains = SafeArrayCreateVector(VT_BSTR, 0, 2);
            LONG At = 0;
            for (const WCHAR* Entry : {u"lab", u"corp:2"}) {
                BSTR Text = SysAllocString(Entry);
                // The array stores its own copy of the string, so the original is freed straight
                // away. The index is passed by address and moved on by hand.
                SafeArrayPutElement(Domains, &At, Text);
                SysFreeString(Text);
                At++;
            }
            Data.domains.vt = VT_ARRAY | VT_BSTR;
            // The record holds the array from here on, so it is not destroyed in this function.
            Data.domains.parray = Domains;
        };
        CMapServerWizard Sheet(m_server.Get(), NULL);
        Pages All(Sheet);
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                D.Press(IDD_PROPSHEET_NEXT);
                D.Press(IDD_PROPSHEET_NEXT);
                EXPECT_EQ(D.TemplateId(), MapPageExisting);
                EXPECT_EQ(D.Enabled(MapUserCombo), C.UserOn);
                EXPECT_EQ(D.Enabled(MapPasswordField), C.PasswordOn);
                EXPECT_EQ(D.Text(MapPasswordField), C.PasswordOn ? u"stale" : u"");
                EXPECT_EQ(D.Visible(MapAccountNote), C.Note != nullptr);
                if (C.Note != nullptr) {
                    EXPECT_EQ(D.Text(MapAccountNote), C.Note);
                }
                EXPECT_EQ(D.Visible(MapDomainCombo), C.DomainShown);
                EXPECT_EQ(D.Visible(MapDomainLabel), C.DomainShown);
                if (C.DomainShown) {
                    // The entry \"corp:2\" appears without its suffix, in front of lab although
                    // lab was put in first, and is the one selected.
                    EXPECT_EQ(D.Items(MapDomainCombo), (std::vector<std::u16string>{u"corp", u"lab"}));
                    EXPECT_EQ(D.Text(MapDomainCombo), u"corp") << "the default domain";
                    EXPECT_EQ(IsWindowEnabled(D.Control(MapDomainCombo)) != 0, C.DomainOn);
                }
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Sheet.Run();
    }
}

// Follows autoLoginType while the user changes: 3 as the server gave it, 0 once jo is typed, and 3
// again when ext is chosen from the list. The values are checked inside the player because they
// matter while the page is open.
TEST_F(MapWizardTest, ChoosingAnotherUserThanTheExternalLoginsDropsItsAutoLogin)
{
    Talk.information = [](MapWizardData& Data) {
        Data.autoLogon = 0;
        Data.autoLoginType = 3;
        wcscpy(Data.webUser, u"ext");
        wcscpy(Data.webPassword, u"web-pw");
        wcscpy(Data.userName, u"ext");
    };
    CMapServerWizard Sheet(m_server.Get(), NULL);
    Pages All(Sheet);
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Press(IDD_PROPSHEET_NEXT);
            D.Press(IDD_PROPSHEET_NEXT);
            EXPECT_EQ(D.Text(MapUserCombo), u"ext");
            EXPECT_EQ(D.Text(MapPasswordField), u"web-pw") << "the external login's password preset";
            EXPECT_TRUE(D.Text(MapAccountNote).starts_with(u"Note: You have signed in through an external"));
            D.Type(MapUserCombo, u"jo");
            EXPECT_EQ(Sheet.Data.autoLoginType, 0u);
            EXPECT_EQ(D.Items(MapUserCombo), (std::vector<std::u16string>{u"ext", u"Guest"}))
                << "the external user stays offered";
            D.Choose(MapUserCombo, u"ext");
            EXPECT_EQ(Sheet.Data.autoLoginType, 3u) << "back to the external user";
            D.Press(IDCANCEL);
        },
        u"Map Server");
    Sheet.Run();
}

// Either name alone is enough, and the passwords have to match in case too: pw against PW is
// refused. In the refused cases Back is pressed with the faulty entries still in place, and only
// one message box is announced, for Next.
TEST_F(MapWizardTest, NewAccountChecksItsPasswordsAndNamesOnlyGoingForward)
{
    struct Case {
        const WCHAR *Password, *Confirmation, *First, *Last;
        const WCHAR* Refusal;    // nullptr: Next goes on
    };
    const Case Cases[] = {
        {u"pw", u"pw", u"Jo", u"", nullptr},
        {u"pw", u"pw", u"", u"Doe", nullptr},
        {u"pw", u"PW", u"Jo", u"Doe", u"Passwords are not the same."},
        {u"pw", u"pw", u"", u"", u"You must supply at least a first name or last name."},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Refusal != nullptr ? "refused" : "taken");
        CMapServerWizard Sheet(m_server.Get(), NULL);
        Pages All(Sheet);
        if (C.Refusal != nullptr)
            Win32Test_AnswerMessageBox(IDOK, C.Refusal);
        WORD AfterNext = 0, AfterBack = 0;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                D.Press(IDD_PROPSHEET_NEXT);
                D.Check(MapCreateNew);
                D.Press(IDD_PROPSHEET_NEXT);
                D.Type(MapUserCombo, u"newbie");
                D.Type(MapPasswordField, C.Password);
                D.Type(MapConfirmField, C.Confirmation);
                D.Type(MapFirstNameField, C.First);
                D.Type(MapLastNameField, C.Last);
                D.Press(IDD_PROPSHEET_NEXT);
                AfterNext = D.TemplateId();
                // An accepted Next stands one page further on, so it takes one Back more. After
                // that both kinds of case are on the new account page, and the Back below leads
                // each to the choice.
                if (AfterNext == MapPageFolder)
                    D.Press(IDD_PROPSHEET_BACK);
                D.Press(IDD_PROPSHEET_BACK);
                AfterBack = D.TemplateId();
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Sheet.Run();
        EXPECT_EQ(AfterNext, C.Refusal != nullptr ? MapPageNew : MapPageFolder);
        EXPECT_EQ(AfterBack, MapPageChoice) << "Back checks nothing";
        EXPECT_EQ(Sheet.Data.createAccount, 1u);
        EXPECT_EQ(std::u16string(Sheet.Data.userName), u"newbie");
    }
}

// The address is built from the server name with http in front, or with https when the name starts
// with SSL-, which is then dropped. A name of 120 characters is still taken whole; with 121
// nothing but the bare scheme is left.
TEST_F(MapWizardTest, AServerWithoutAddressPresetsItFromItsServerName)
{
    const std::u16string Long(121, u'n');
    struct Case {
        std::u16string ServerName;
        std::u16string Address;
    };
    const Case Cases[] = {
        {u"srv1", u"http://srv1"},
        {u"SSL-srv1", u"https://srv1"},
        {Long.substr(0, 120), u"http://" + Long.substr(0, 120)},
        {Long, u"http://"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Address.size());
        LvComPtr<IServer> Server = NewServer();
        // The option is on only while the name is put and is cleared again before the wizard sees
        // the server.
        Server->put_Options(0x800000);
        PutText(Server.Get(), &IServer::put_Name, C.ServerName.c_str());
        Server->put_Options(0);
        CMapServerWizard Sheet(Server.Get(), NULL);
        Pages All(Sheet);
        std::u16string Shown;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                Shown = D.Text(MapAddressCombo);
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Sheet.Run();
        EXPECT_EQ(Shown, C.Address);
    }
}

TEST_F(MapWizardTest, FolderPageOffersTheRememberedDriveAndNoDriveWithoutOne)
{
    RegistryKey Preferences(HKEY_CURRENT_USER, DrivePreferencesKey);
    ASSERT_EQ(Preferences.Create(), ERROR_SUCCESS);
    Preferences.SetDword(u"Lumavault\\jo@docs.example", u'R');
    Preferences.Close();
    for (bool NoDrive : {false, true}) {
        SCOPED_TRACE(NoDrive);
        LvComPtr<IServer> Server = NewServer();
        PutText(Server.Get(), &IServer::put_LumavaultAddress, u"http://docs.example/");
        CMapServerWizard Sheet(Server.Get(), NULL);
        Pages All(Sheet);
        // Set before Run, so the folder page finds it when it opens. The letter R is still
        // remembered in this second round, and yet neither the data nor the server may end up with
        // a drive.
        Sheet.Data.noDrive = NoDrive;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                ToFolderPage(D);
                EXPECT_EQ(D.Visible(MapMountCheck), !NoDrive);
                EXPECT_EQ(D.Visible(MapDriveCombo), !NoDrive);
                if (!NoDrive) {
                    std::vector<std::u16string> Letters = D.Items(MapDriveCombo);
                    // Guards the call of front below. A failed ASSERT leaves only this lambda, not
                    // the test around it.
                    ASSERT_FALSE(Letters.empty());
                    EXPECT_EQ(Letters.front(), u"Z:") << "from Z down";
                    EXPECT_EQ(D.Text(MapDriveCombo), u"R:") << "the drive remembered for the user and host";
                    EXPECT_EQ(D.Checked(MapMountCheck), (UINT)BST_CHECKED);
                }
                D.Press(IDD_PROPSHEET_NEXT);
                D.Press(IDD_PROPSHEET_FINISH);
            },
            u"Map Server");
        EXPECT_GT(Sheet.Run(), 0);
        EXPECT_EQ(Sheet.Data.driveLetter, NoDrive ? 0u : (DWORD)u'R');
        // Starts at -1 so that the 0 expected without a drive must come from the server and cannot
        // be the initial value.
        LONG Letter = -1;
        EXPECT_EQ(Server->get_ConnectionParam(31, &Letter), S_OK);
        EXPECT_EQ(Letter, NoDrive ? 0 : (LONG)u'R');
    }
}

TEST_F(MapWizardTest, ADoubleClickOnTheNoteOrTheBandBelowOpensTheConnectionSettings)
{
    for (bool Note : {true, false}) {
        SCOPED_TRACE(Note);
        RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
        ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
        Network.SetDword(u"ProxyType", Note ? 1 : 0);
        Network.SetString(u"cache", u"ProxyHost");
        Network.Close();
        CMapServerWizard Sheet(m_server.Get(), NULL);
        Pages All(Sheet);
        // The list of executions may already hold earlier entries, so the test compares counts
        // with this one instead of with zero.
        size_t Before = ShellTest_Executions().size();
        size_t AfterMiss = 0, AfterHit = 0;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                HWND Page = D.Page();
                RECT Client;
                GetClientRect(Page, &Client);
                // Without a note the target is the band near the lower edge: in a page 300 high
                // this gives y = 220.
                POINT Hit = {20, Client.bottom - 80};
                if (Note) {
                    ASSERT_NE(All.Address.noteWindow, nullptr);
                    RECT Shown;
                    GetWindowRect(All.Address.noteWindow, &Shown);
                    // The window rectangle is in screen coordinates, but the double click message
                    // carries coordinates of the page. The rectangle is converted as two points,
                    // its upper left and lower right corners.
                    MapWindowPoints(NULL, Page, (POINT*)&Shown, 2);
                    Hit = {Shown.left + 5, Shown.top + 5};
                }
                // The miss comes first and is counted separately. SendMessageW returns only after
                // the page has handled the click, so the count can be read at once.
                SendMessageW(Page, WM_LBUTTONDBLCLK, 0, MAKELPARAM(5, 5));
                AfterMiss = ShellTest_Executions().size();
                SendMessageW(Page, WM_LBUTTONDBLCLK, 0, MAKELPARAM(Hit.x, Hit.y));
                AfterHit = ShellTest_Executions().size();
                D.Press(IDCANCEL);
            },
            u"Map Server");
        Sheet.Run();
        EXPECT_EQ(AfterMiss, Before) << "a double click elsewhere opens nothing";
        // An ASSERT, because the line after it takes the last entry of the list, which has to
        // exist and to belong to this click.
        ASSERT_EQ(AfterHit, Before + 1);
        std::string Line = ShellTest_Executions().back();
        EXPECT_NE(Line.find("inetcpl.cpl\t,4"), std::string::npos) << Line;
    }
}
}
