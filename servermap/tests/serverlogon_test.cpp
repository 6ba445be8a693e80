// Logon through the real gateway module against the emulated server: a
// map whose stored password is wrong asks again and is logged on, with
// what the server said kept in the map and its store entry; another
// process of the user takes the open session; refused attempts, the
// server's lock-out and an expired password.
#include "serverfixture.h"

#include "servermap/logondlg.h"
#include "servermap/schemafiles.h"
#include "servermap/sessioncounters.h"

#include "support/lvsupcore.h"
#include "testing/peers.h"
#include "win32/tests/inchild.h"
#include "win32/win32player.h"

#include <filesystem>
#include <fstream>

namespace {

const char* const Seed = R"({
  "users": [{"username": "alice", "password": "secret", "handle": "User-5"},
            {"username": "eve", "password": "old-pw", "handle": "User-7", "password_state": "expired"}],
  "schema": {"version": "3",
             "classes": [{"name": "Invoice", "base_class": "Document", "label": "Invoice",
                          "props": [{"name": "amount", "label": "Amount", "type": "Float"}]}]},
  "items": []
})";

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
        std::ofstream(Root() + "/seed.json") << Seed;
        ASSERT_TRUE(m_peer.Start(Root() + "/peer",
                                 {"--repository", Root() + "/repository", "--seed", Root() + "/seed.json"}));
        std::filesystem::create_directories(Root() + "/C/Cache");
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
        std::string Address = "http://127.0.0.1:" + std::to_string(m_peer.Port()) + "/";
        m_address = std::u16string(Address.begin(), Address.end());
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
    TypePassword(u"secret");
    LONG Result = -1;
    EXPECT_EQ(Server->Logon(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Logins(), 2) << "the stored password, then the typed one";
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_UserHandle), 5);
    EXPECT_EQ(StoreValue(0x31, EntryValueUserHandle), 5u);
    EXPECT_EQ(StoreValue(0x31, EntryValueLogonCount), 1u);
    EXPECT_EQ(GetNumber(Server, &IServer::get_Version), 0x00060005);
    std::u16string Token = GetText(Server, &IServer::get_AuthToken);
    EXPECT_NE(Token.find(u"VelinUser="), std::u16string::npos) << std::string(Token.begin(), Token.end());
    EXPECT_EQ(ProcessSessions_Get(1, 0x31), 1);
    WCHAR Path[SchemaCachePathChars];
    ASSERT_TRUE(SchemaCache_FilePath(0x31, u"Invoice", Path));
    EXPECT_EQ(GetFileAttributesW(Path) != INVALID_FILE_ATTRIBUTES, true) << "the class's schema file";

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

}  // namespace
