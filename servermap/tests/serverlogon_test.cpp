// Logon through the real gateway module against the emulated server: a
// map whose stored password is wrong asks again and is logged on, with
// what the server said kept in the map and its store entry; another
// process of the user takes the open session; refused attempts and the
// server's lock-out; the user's data, the password-expiry notice and the
// administrator's document after the logon.
#include "fakeconsole.h"
#include "serverfixture.h"
#include "statusuidouble.h"

#include "servermap/adminconfig.h"

#include "servermap/logondlg.h"
#include "servermap/schemafiles.h"
#include "servermap/sessioncounters.h"

#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "testing/peers.h"
#include "win32/tests/inchild.h"
#include "win32/win32player.h"

#include <filesystem>
#include <fstream>

namespace {

const char* const Seed = R"({
  "users": [{"username": "alice", "password": "secret", "handle": "User-5",
             "password_expiration": "2027-01-31T00:00:00Z"},
            {"username": "bob", "password": "bob-pw", "handle": "User-9", "password_expiration": "@SOON@"},
            {"username": "eve", "password": "old-pw", "handle": "User-7", "password_state": "expired"}],
  "admin_config": {"name": "LVClientAdminCfg.xml", "document": "@ADMIN@"},
  "schema": {"version": "3",
             "classes": [{"name": "Invoice", "base_class": "Document", "label": "Invoice",
                          "props": [{"name": "amount", "label": "Amount", "type": "Float"}]}]},
  "items": []
})";

// The administrator's document the server gives: one setting of the map.
const char* const AdminDocument =
    "<?xml version=\"1.0\"?><settings><configurations>"
    "<configuration id=\"Local\" type=\"float\"><value>2.5</value></configuration>"
    "</configurations></settings>";

// The seed with bob's password expiring three days from now, and the
// administrator's document.
std::string SeedText(const std::string& document)
{
    std::string Text = Seed;
    time_t Soon = time(nullptr) + 3 * 86400;
    char When[32];
    strftime(When, sizeof When, "%Y-%m-%dT%H:%M:%SZ", gmtime(&Soon));
    Text.replace(Text.find("@SOON@"), 6, When);
    std::string Escaped;
    for (char C : document)
        Escaped += C == '"' ? std::string("\\\"") : std::string(1, C);
    Text.replace(Text.find("@ADMIN@"), 7, Escaped);
    return Text;
}

constexpr DWORD ServerOptAdminConfig = 0x10000000;

class ServerLogonTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll", "ITEMCAT.dll", "PlvOutsideObjects.dll", "LVSvrMap.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        // The block is filled from the registry once, as a logon's first
        // process fills it; later processes (and modules) find it filled.
        LONG Filled = 0;
        ASSERT_EQ(ServerMapStore->LoadFromRegistry(FALSE, &Filled), S_OK);
        ASSERT_TRUE(StartServer(AdminDocument, "peer"));
        std::filesystem::create_directories(Root() + "/C/Cache");
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
    }
    // The emulated server with its own repository, giving the document.
    bool StartServer(const std::string& document, const std::string& name)
    {
        m_peer.Stop();
        std::ofstream(Root() + "/" + name + ".json") << SeedText(document);
        // Sessions that end after 45 idle minutes.
        if (!m_peer.Start(Root() + "/" + name, {"--repository", Root() + "/" + name + "-repository", "--seed",
                                                Root() + "/" + name + ".json", "--session-seconds", "2700"}))
            return false;
        std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        m_address = std::u16string(Address.begin(), Address.end());
        return true;
    }
    void TearDown() override
    {
        ServerFixture::TearDown();
        m_peer.Stop();
        CoFreeUnusedLibraries();
    }
    // A stored map of the server, version 6.5, that has no domain and
    // whose stored password is wrong.
    CServer* Map(DWORD handle, SHORT index, const WCHAR* user = u"alice")
    {
        CServer* Server = SavedServer(handle, index, u"Docs", m_address.c_str());
        PutText(Server, &IServer::put_UserName, user);
        PutText(Server, &IServer::put_Password, u"wrong");
        Server->Map.Set<WORD>(MapVersion, 0x0605);
        // Saved again: a copy of the map the gateway finds by its id in the
        // store is the same map.
        LONG Saved = -1;
        EXPECT_EQ(Server->Save(&Saved), S_OK);
        Server->put_Options((LONG)ServerOptNoStoredCredential);
        return Server;
    }
    int Logins() const
    {
        int Count = 0;
        for (const std::string& Line : m_peer.LogLines())
            if (Line.find("lv.py/Login ") != std::string::npos)
                Count++;
        return Count;
    }
    static void TypePassword(const WCHAR* password, UINT templateId = LogonTemplateDomain)
    {
        Win32Test_Play([=](Win32TestDialog& D) {
            EXPECT_EQ(D.TemplateId(), templateId);
            D.Type(LogonPasswordField, password);
            D.Press(IDOK);
        });
    }
    static DWORD StoreValue(DWORD handle, DWORD value)
    {
        DWORD Out = 99;
        EXPECT_EQ(ServerMapStore->GetEntryValue(handle, value, &Out), S_OK);
        return Out;
    }

    PlvEmulatedServer m_peer;
    std::u16string m_address;
};

TEST_F(ServerLogonTest, AWrongStoredPasswordAsksAgainAndTheUserIsLoggedOn)
{
    CServer* Server = Map(0x31, 1);
    Server->put_Options((LONG)(ServerOptNoStoredCredential | ServerOptAdminConfig));
    LvComPtr<StatusUiDouble> Ui = LvComPtr_Make<StatusUiDouble>();
    ASSERT_EQ(Server->SetStatusUI(static_cast<ILvAcessStatusUI*>(Ui.Get())), S_OK);
    TypePassword(u"secret");
    LONG Result = -1;
    EXPECT_EQ(Server->Logon(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    // The handler's progress reached the map's status UI.
    for (const char* Call : {"OnConnect;", "OnSend ", "OnReceive ", "OnClose;"})
        EXPECT_NE(Ui->Log.find(Call), std::string::npos) << Call << " in " << Ui->Log;
    Server->SetStatusUI(NULL);
    EXPECT_EQ(Logins(), 2) << "the stored password, then the typed one";
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), 5);
    EXPECT_EQ(StoreValue(0x31, EntryValueUserHandle), 5u);
    EXPECT_EQ(StoreValue(0x31, EntryValueLogonCount), 1u);
    EXPECT_EQ(GetNumber(Server, &IServer::get_Version), 0x00060005);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_SESSIONLIFETIME), 45) << "the server's idle minutes";
    std::u16string Token = GetText(Server, &IServer::get_AuthToken);
    EXPECT_NE(Token.find(u"VelinUser="), std::u16string::npos) << std::string(Token.begin(), Token.end());
    EXPECT_EQ(ProcessSessions_Get(1, 0x31), 1);
    WCHAR Path[SchemaCachePathChars];
    ASSERT_TRUE(SchemaCache_FilePath(0x31, u"Invoice", Path));
    EXPECT_EQ(GetFileAttributesW(Path) != INVALID_FILE_ATTRIBUTES, true) << "the class's schema file";

    // The user's data the server gave, and the administrator's document
    // kept in the cache, recorded on the map and applied.
    StoredProp Expiry = StoredProperty(0x31, u"UserInfo", u"passwordExpiration");
    EXPECT_EQ(Expiry.Value, u"01/31/2027-00:00:00");
    EXPECT_EQ(Expiry.Flags & 0x40000, 0x40000);
    std::ifstream Kept(Root() + "/C/Cache/ADMINCFG-00000031.XML", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Kept), {}), AdminDocument);
    EXPECT_EQ(StoredProperty(0x31, u"SDKProps", u"AdminConfig").Path, u"C:\\Cache\\ADMINCFG-00000031.XML");
    EXPECT_EQ(StoredProperty(0x31, u"AdminCfg", u"Local").Value, u"2.5");

    // Another process of the user takes the session without a logon of
    // its own, and counts it once.
    int Before = Logins();
    int Child = Win32Test_InChild([] {
        ServerMapStore = new LvServerMapStore;
        if (!ServerMapStore->OpenIpcStore())
            return false;
        LvComPtr<CServer> Other;
        Other.Attach(new CServer);
        Other->put_InstanceId(0x31);
        LONG Loaded = -1, Logged = -1;
        bool Ok = Other->Load(&Loaded) == S_OK && Other->Logon(&Logged) == S_OK && Logged == 0;
        LONG Again = -1;
        Ok = Ok && Other->Logon(&Again) == S_OK && Again == 0;
        DWORD Count = 0;
        Ok = Ok && ServerMapStore->GetEntryValue(0x31, EntryValueLogonCount, &Count) == S_OK && Count == 2;
        Other.Reset();
        return Ok;
    });
    EXPECT_EQ(Child, 0);
    EXPECT_EQ(Logins(), Before);
}

TEST_F(ServerLogonTest, ThreeRefusedAttemptsThenTheLockOut)
{
    CServer* Server = Map(0x32, 2);
    TypePassword(u"wrong-again");
    TypePassword(u"and-again");
    LONG Result = -1;
    EXPECT_EQ(Server->Logon(&Result), 1);
    EXPECT_EQ(Result, -113);
    EXPECT_EQ(GetNumber(Server, &IServer::get_LastError), 401);
    EXPECT_EQ(Logins(), 3);
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 0);

    // Locked out: even the right password is refused, with the lock-out's code.
    TypePassword(u"secret");
    TypePassword(u"secret");
    TypePassword(u"secret");
    EXPECT_EQ(Server->Logon(&Result), 1);
    EXPECT_EQ(Result, -113);
    EXPECT_EQ(GetNumber(Server, &IServer::get_LastError), 500);
    EXPECT_EQ(Logins(), 6);
}

// A password that expires within the notice's days is told to the console
// once, unless the notice is turned off; an administrator's document the
// server does not have removes the map's record of an earlier one.
TEST_F(ServerLogonTest, ThePasswordsExpiryNoticeAndAMissingAdministratorsDocument)
{
    const std::u16string Caption = u"Your Lumavault password will expire";
    struct Case {
        const char* Name;
        DWORD Days;    // 99: the setting absent (the first case, on a fresh registry)
        size_t Notices;
    } Cases[] = {{"the default seven days", 99, 1}, {"notice turned off", 0, 0}, {"a day is too short", 1, 0}};
    DWORD Handle = 0x33;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LVClientRegistryKey Settings(u"LvKvt\\Settings");
        ASSERT_EQ(Settings.Create(), ERROR_SUCCESS);
        if (C.Days != 99)
            Settings.SetDword(u"PswdExpiryNotifDays", C.Days);
        CServer* Server = Map(Handle, (SHORT)(Handle - 0x30), u"bob");
        Server->put_Options((LONG)(ServerOptNoStoredCredential | ServerOptAdminConfig));
        LVClientRegistryKey Manifest(u"SETTINGS\\AdminConfig\\ManifestURI");
        ASSERT_EQ(Manifest.Create(), ERROR_SUCCESS);
        Manifest.SetString(u"Missing.xml", Server->Map.Text(SlotBaseURL).GetText());
        ASSERT_EQ(AdminConfig_SetPath(Server, u"C:\\Cache\\earlier.xml"), S_OK);
        PlvConsoleWindow Console;
        Console.Create(u"LumavaultDriveUI", false);
        TypePassword(u"bob-pw");
        LONG Result = -1;
        EXPECT_EQ(Server->Logon(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        size_t Notices = 0;
        for (const auto& Record : Console.Records)
            if (Record.Bytes.find(std::string((const char*)Caption.data(), Caption.size() * 2)) != std::string::npos)
                Notices++;
        EXPECT_EQ(Notices, C.Notices);
        EXPECT_FALSE(StoredProperty((LONG)Handle, u"SDKProps", u"AdminConfig").Found);
        EXPECT_TRUE(StoredProperty((LONG)Handle, u"UserInfo", u"passwordExpiration").Found);
        Handle++;
    }
}

// The logon on a worker thread: the worker works on its own copy of the
// map, the caller's object takes its outcome, and the progress reaches the
// status UI on the calling thread.
TEST_F(ServerLogonTest, TheLogonOnAWorkerThreadReportsOnTheCallersThread)
{
    CServer* Server = Map(0x35, 5);
    Server->put_Options((LONG)(ServerOptNoStoredCredential | ServerOptLogonWorker));
    LvComPtr<StatusUiDouble> Ui = LvComPtr_Make<StatusUiDouble>();
    ASSERT_EQ(Server->SetStatusUI(static_cast<ILvAcessStatusUI*>(Ui.Get())), S_OK);
    TypePassword(u"secret");
    LONG Result = -1;
    EXPECT_EQ(Server->Logon(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), 5);
    std::u16string Token = GetText(Server, &IServer::get_AuthToken);
    EXPECT_NE(Token.find(u"VelinUser="), std::u16string::npos) << std::string(Token.begin(), Token.end());
    for (const char* Call : {"OnConnect;", "OnReceive ", "OnClose;"})
        EXPECT_NE(Ui->Log.find(Call), std::string::npos) << Call << " in " << Ui->Log;
    Server->SetStatusUI(NULL);
}

// An administrator's document that cannot be used: one over 1 MiB is not
// written to the cache and its record goes; one that is no XML is kept but
// applies nothing. The settings earlier documents left stay.
TEST_F(ServerLogonTest, AnUnusableAdministratorsDocumentAppliesNothing)
{
    std::string Large = std::string(AdminDocument).insert(strlen("<?xml version=\"1.0\"?><settings>"),
                                                         "<!--" + std::string(AdminConfigMaxBytes, 'x') + "-->");
    struct Case {
        const char* Name;
        std::string Document;
        bool Kept;    // the file in the cache and its record
    } Cases[] = {{"over 1 MiB", Large, false}, {"not XML", "Local = 2.5", true}};
    DWORD Handle = 0x38;
    int Server = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_TRUE(StartServer(C.Document, "peer-" + std::to_string(++Server)));
        CServer* Map = this->Map(Handle, (SHORT)(Handle - 0x30));
        Map->put_Options((LONG)(ServerOptNoStoredCredential | ServerOptAdminConfig));
        AdminConfigContext Context = {Map, NULL, NULL};
        ASSERT_EQ(AdminConfig_ApplySetting(Context, u"Local", u"1.5", u"float", u"", u"Before."), S_OK);
        TypePassword(u"secret");
        LONG Result = -1;
        EXPECT_EQ(Map->Logon(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        WCHAR Name[32];
        _snwprintf(Name, 32, u"ADMINCFG-%08X.XML", (unsigned)Handle);
        std::string File = Root() + "/C/Cache/" + std::string(Name, Name + wcslen(Name));
        EXPECT_EQ(std::filesystem::exists(File), C.Kept);
        EXPECT_EQ(StoredProperty((LONG)Handle, u"SDKProps", u"AdminConfig").Found, C.Kept);
        EXPECT_EQ(StoredProperty((LONG)Handle, u"AdminCfg", u"Local").Value, u"1.5");
        Handle++;
    }
}

// The refresh step through the real gateway: on a logged-on map it takes
// the server's information (the domains into "ServerInfo"), the class
// schemas, the user's data and the administrator's document; its early
// ends and failures answer as their step says.
TEST_F(ServerLogonTest, UpdateUserInfoRefreshesTheMapFromTheServer)
{
    CServer* Server = Map(0x3A, 10);
    TypePassword(u"secret");
    LONG Result = -1;
    ASSERT_EQ(Server->Logon(&Result), S_OK);
    ASSERT_EQ(Result, 0);
    WCHAR Path[SchemaCachePathChars];
    ASSERT_TRUE(SchemaCache_FilePath(0x3A, u"Invoice", Path));
    DeleteFileW(Path);
    Server->SetDataWord(Server->DataWord() & ~ServerDataUseXml);
    int Before = Logins();

    Result = -1;
    EXPECT_EQ(Server->UpdateUserInfo(0x2 | 0x4 | 0x8 | 0x400, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Logins(), Before) << "the open session serves the requests";
    StoredProp Domains = StoredProperty(0x3A, u"ServerInfo", u"domains");
    EXPECT_EQ(Domains.Value, u"Lumavault:0");
    EXPECT_EQ(Domains.Flags, 1);
    EXPECT_EQ(Server->DataWord() & ServerDataUseXml, ServerDataUseXml);
    EXPECT_NE(GetFileAttributesW(Path), INVALID_FILE_ATTRIBUTES) << "the class's schema file written again";
    EXPECT_TRUE(StoredProperty(0x3A, u"UserInfo", u"passwordExpiration").Found);
    std::ifstream Kept(Root() + "/C/Cache/ADMINCFG-0000003A.XML", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Kept), {}), AdminDocument);
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 1);

    // A "UserInfo" set that names the user's last name ends the step at once.
    {
        LvComPtr<IPropCollection> Set;
        LvBstr Id(u"UserInfo"), Name(u"last_name");
        ASSERT_EQ(Server->get_CustomProps(Id.Get(), Set.Put()), S_OK);
        LvComPtr<ICustomProp> Prop;
        ASSERT_EQ(Set->Add(Name.Get(), Prop.Put()), S_OK);
        VARIANT Value;
        Value.vt = VT_BSTR;
        Value.bstrVal = SysAllocString(u"Liddell");
        Prop->put_Value(Value);
        VariantClear(&Value);
        LONG Saved = -1;
        ASSERT_EQ(Set->Save(&Saved), S_OK);
    }
    Result = -77;
    EXPECT_EQ(Server->UpdateUserInfo(0x1 | 0x4, &Result), S_OK);
    EXPECT_EQ(Result, -77);
    EXPECT_EQ(Server->UpdateUserInfo(0x1, NULL), E_POINTER);

    // A map without a user name, whose server names none in its answer,
    // looks no handle up: with its empty name the look-up fails with 7.
    PutText(Server, &IServer::put_UserName, u"");
    Server->put_UserHandle(0);
    Result = -1;
    EXPECT_EQ(Server->UpdateUserInfo(0x4, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(GetText(Server, &IServer::get_UserName), u"");
    Result = -1;
    EXPECT_EQ(Server->UpdateUserInfo(0x4000 | 0x2 | 0x40, &Result), S_OK);
    EXPECT_EQ(Result, 7) << "without the server's answer the look-up runs";

    // No browser cookie for the address; a server that does not answer.
    Result = -1;
    EXPECT_EQ(Server->UpdateUserInfo(0x200, &Result), 1);
    EXPECT_EQ(Result, -507);
    m_peer.Stop();
    Result = -1;
    EXPECT_EQ(Server->UpdateUserInfo(0x4 | 0x80, &Result), S_OK);
    EXPECT_EQ(Result, -111);
}

// An expired password: the change dialog asks for the old and a new one
// (showing the server's rules), the user is logged on with the new one,
// and the server holds it from then on.
TEST_F(ServerLogonTest, AnExpiredPasswordIsReplacedThroughTheChangeDialog)
{
    CServer* Server = Map(0x3C, 12, u"eve");
    PutText(Server, &IServer::put_Password, u"old-pw");
    LONG Saved = -1;
    ASSERT_EQ(Server->Save(&Saved), S_OK);
    int Asked = 0;
    std::u16string Rules;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Asked++;
            EXPECT_EQ(D.TemplateId(), LogonTemplateExpired);
            Rules = D.Text(LogonNoteField);
            D.Type(LogonPasswordField, u"old-pw");
            D.Type(LogonNewPasswordField, u"New-pw-42");
            D.Type(LogonConfirmField, u"New-pw-42");
            D.Press(IDOK);
        },
        u"Password Expired");
    LONG Result = -1;
    EXPECT_EQ(Server->Logon(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Asked, 1);
    EXPECT_NE(Rules, u"Not found") << "the server's rules shown before any session";
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), 7);
    EXPECT_EQ(StoreValue(0x3C, EntryValueUserHandle), 7u);
    EXPECT_EQ(std::u16string(Server->Password != NULL ? Server->Password : u""), u"New-pw-42")
        << "the caller's map holds what the server holds";

    // Another map of eve logs on with the new password, without a dialog.
    CServer* Again = Map(0x3D, 13, u"eve");
    PutText(Again, &IServer::put_Password, u"New-pw-42");
    Result = -1;
    EXPECT_EQ(Again->Logon(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(GetNumber(Again, &IServer::get_UserHandle), 7);
}

}  // namespace
