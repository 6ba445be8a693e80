// A map's session bookkeeping: publishing a session and counting it once
// per process, the logged-on test, Logoff with and without other programs'
// sessions, and the announcement of logon and logoff.
#include "serverfixture.h"

#include "servermap/dialup.h"
#include "servermap/sessioncounters.h"

#include "ras/rastest.h"
#include "support/regkey.h"
#include "testing/peers.h"

#include <fstream>

namespace {

class ServerSessionTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        ServerFixture::TearDown();
    }
    // A saved map with a session the server handed out.
    CServer* SessionMap(DWORD handle, SHORT index)
    {
        CServer* Server = SavedServer(handle, index, u"Docs");
        PutText(Server, &IServer::put_AuthToken, u"VelinSession=abc");
        Server->put_UserHandle(77);
        return Server;
    }
    static DWORD StoreCount(DWORD handle)
    {
        DWORD Count = 99;
        EXPECT_EQ(ServerMapStore->GetEntryValue(handle, EntryValueLogonCount, &Count), S_OK);
        return Count;
    }
    static std::u16string StoreToken(DWORD handle)
    {
        LvBstr Token;
        ServerMapStore->GetEntryStringText(handle, EntryStringAuthToken, Token.Put());
        std::u16string Out = Token.Get() != NULL ? Token.Get() : u"";
        return Out;
    }
    // The notifier's lines since the last call.
    std::vector<std::string> Notices()
    {
        std::vector<std::string> Lines;
        std::string Path = Root() + "/C/IpcChangeNotifier.log";
        std::ifstream Log(Path);
        for (std::string Line; std::getline(Log, Line);)
            Lines.push_back(Line.substr(0, Line.find(' ', 9)));
        Log.close();
        std::remove(Path.c_str());
        return Lines;
    }
    static DWORD LatestMap() { return LVClientRegistryKey(u"LvKvt\\Servers").QueryDword(u"LatestMap", 0); }
};

TEST_F(ServerSessionTest, CacheCredentialsPublishesTheSessionAndCountsItOncePerProcess)
{
    CServer* Server = SessionMap(0x61, 3);
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 0);
    LONG Result = -1;
    EXPECT_EQ(Server->CacheCredentials(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(StoreCount(0x61), 1u);
    EXPECT_EQ(StoreToken(0x61), u"VelinSession=abc");
    DWORD UserHandle = 0;
    EXPECT_EQ(ServerMapStore->GetEntryValue(0x61, EntryValueUserHandle, &UserHandle), S_OK);
    EXPECT_EQ(UserHandle, 77u);
    EXPECT_EQ(ProcessSessions_Get(3, 0x61), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 1);

    // Another object of the map in this process publishes again but counts nothing.
    CServer* Again = NewServer();
    Again->put_InstanceId(0x61);
    ASSERT_EQ(Again->Load(&Result), S_OK);
    EXPECT_EQ(Again->CacheCredentials(&Result), S_OK);
    EXPECT_EQ(StoreCount(0x61), 1u);
    EXPECT_EQ(ProcessSessions_Get(3, 0x61), 1);

    CServer* Item = NewServer();
    Item->put_Options((LONG)ServerOptServerItem);
    EXPECT_EQ(Item->CacheCredentials(&Result), 1);
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(Server->CacheCredentials(nullptr), E_POINTER);

    // A map another holder protects is not written.
    CServer* Protected = SessionMap(0x62, 4);
    ASSERT_EQ(ServerMapStore->SetEntryValue(0x62, 9, 5), S_OK);
    EXPECT_EQ(Protected->CacheCredentials(&Result), 1);
    EXPECT_EQ(Result, -503);
    EXPECT_EQ(StoreCount(0x62), 0u);
}

TEST_F(ServerSessionTest, TheLoggedOnTest)
{
    struct Case {
        const char* Name;
        DWORD Options;
        WORD Data;             // Data bits put first
        const WCHAR* Stored;   // the store's token, NULL: the entry is published
        LONG Expected;
    } Cases[] = {
        {"published", 0, 0, nullptr, 1},
        {"store token emptied", 0, 0, u"", 0},
        {"not stored, handle and token", ServerOptNotStored, 0, nullptr, 1},
        {"automatic logon with the user cookie", 0, ServerDataAutoLogon, u"VelinUser=jo", 1},
        {"automatic logon without it", 0, ServerDataAutoLogon, u"Other=1", 0},
    };
    DWORD Handle = 0x70;
    SHORT Index = 10;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CServer* Server = SessionMap(Handle, Index);
        LONG Result = 0;
        if (C.Data != 0 || C.Stored != nullptr) {
            LVSERVERMAPPROP_STR Token;
            Token.SetText(C.Stored);
            ASSERT_EQ(ServerMapStore->SetEntryString(Handle, EntryStringAuthToken, Token), S_OK);
            Server->SetDataWord(Server->DataWord() | C.Data);
            if (C.Data == 0)
                ServerMapStore->SetEntryValue(Handle, 2, 1);
        } else {
            Server->put_Options((LONG)C.Options);
            ASSERT_EQ(Server->CacheCredentials(&Result), S_OK);
        }
        EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), C.Expected);
        EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_LOGGEDOUT), 1 - C.Expected);
        Handle++;
        Index++;
    }
}

TEST_F(ServerSessionTest, LogoffOfAMapThatIsNotLoggedOnAnnouncesTheLogoff)
{
    CServer* Server = SavedServer(0x63, 5, u"Docs");
    LONG Result = -1;
    EXPECT_EQ(Server->Logoff(&Result), 1);
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(Notices(), std::vector<std::string>{"00000100 0"});
    EXPECT_EQ(LatestMap(), 0x63u);
    Server->put_Options((LONG)ServerOptNoStoreEntry);
    EXPECT_EQ(Server->Logoff(&Result), 1);
    EXPECT_TRUE(Notices().empty());
}

// Another program holds a session: the question decides whether all
// sessions close or this process's alone.
TEST_F(ServerSessionTest, LogoffWithOtherProgramsSessions)
{
    struct Case {
        const char* Name;
        int Answer;    // 0: no question (Options 0x100)
        LONG Result;
        DWORD StoreAfter;
        const WCHAR* TokenAfter;
        bool Announced;
    } Cases[] = {
        {"no: this program only", IDNO, 0, 1, u"VelinSession=abc", false},
        {"yes: all", IDYES, 0, 0, u"", true},
        {"not asked", 0, 0, 1, u"VelinSession=abc", false},
    };
    DWORD Handle = 0x80;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CServer* Server = SessionMap(Handle, (SHORT)(Handle - 0x70));
        LONG Result = -1;
        ASSERT_EQ(Server->CacheCredentials(&Result), S_OK);
        ServerMapStore->SetEntryValue(Handle, 3, 1);    // another program's session
        if (C.Answer != 0)
            Win32Test_AnswerMessageBox(C.Answer, u"other windows or programs");
        else
            Server->put_Options((LONG)ServerOptNoLogoffQuestion);
        EXPECT_EQ(Server->Logoff(&Result), S_OK);
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(StoreCount(Handle), C.StoreAfter);
        EXPECT_EQ(StoreToken(Handle), C.TokenAfter);
        EXPECT_EQ(ProcessSessions_Get(Handle - 0x70, Handle), 0);
        EXPECT_EQ(Notices(), C.Announced ? std::vector<std::string>{"00000100 0"} : std::vector<std::string>{});
        EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_LASTLOGONTIME), 0);
        Handle++;
    }
    // Closing the last session clears the entry and announces it.
    CServer* Server = SessionMap(0x90, 40);
    LONG Result = -1;
    ASSERT_EQ(Server->CacheCredentials(&Result), S_OK);
    EXPECT_EQ(Server->Logoff(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(StoreCount(0x90), 0u);
    EXPECT_EQ(StoreToken(0x90), u"");
    EXPECT_EQ(Notices(), std::vector<std::string>{"00000100 0"});
    EXPECT_EQ(GetNumber(Server, &IServer::get_IsLoggedOn), 0);
}

// The last logoff of the map the wizard went online for closes the modem
// connection (the gateway asks first only about one it dialled itself);
// another map's leaves it.
TEST_F(ServerSessionTest, TheLastLogoffOfTheMapThatDialledOffersToHangUp)
{
    int Exit = -1;
    std::string Out =
        PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll", "LVGateway.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    RasTest_SetLan(FALSE);
    RasTest_SetEntries({u"Office"});
    RasTest_AddConnection(u"Office");
    DialUp_Record(0x91);
    CServer* Other = SessionMap(0x92, 42);
    LONG Result = -1;
    ASSERT_EQ(Other->CacheCredentials(&Result), S_OK);
    EXPECT_EQ(Other->Logoff(&Result), S_OK);
    EXPECT_EQ(RasTest_ConnectionCount(), 1u);
    EXPECT_TRUE(Win32Test_MessageBoxes().empty());

    CServer* Dialled = SessionMap(0x91, 41);
    ASSERT_EQ(Dialled->CacheCredentials(&Result), S_OK);
    EXPECT_EQ(Dialled->Logoff(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(RasTest_ConnectionCount(), 0u);
    EXPECT_FALSE(DialUp_TakeRecord(0x91)) << "the record went with the logoff";
}

TEST_F(ServerSessionTest, BroadcastEventAnnouncesAndRecordsTheLatestMap)
{
    CServer* Server = SavedServer(0x64, 6, u"Docs");
    LONG Result = 99;
    EXPECT_EQ(Server->BroadcastEvent(1, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Notices(), std::vector<std::string>{"00000100 1"});
    // An unknown event: nothing is handed over, the latest map is still written.
    LVClientRegistryKey(u"LvKvt\\Servers").SetDword(u"LatestMap", 0);
    EXPECT_EQ(Server->BroadcastEvent(3, &Result), S_OK);
    EXPECT_EQ(Result, -2);
    EXPECT_EQ(LatestMap(), 0x64u);
    EXPECT_TRUE(Notices().empty());

    CServer* Item = NewServer();
    Item->put_InstanceId(0x65);
    Item->put_Options((LONG)ServerOptServerItem);
    EXPECT_EQ(Item->BroadcastEvent(1, &Result), 1);
    EXPECT_EQ(Result, 1);
    EXPECT_EQ(LatestMap(), 0x64u);
}

// The prompt is told the host and the user; its answer goes to the map's
// web-logon credential (the crypt object, which the driver keeps: the
// end-to-end test reads it back), never into AuthToken, and Options come
// back as they were.
TEST_F(ServerSessionTest, TheNetworkCredentialPromptIsToldTheHostAndUser)
{
    CServer* Server = SessionMap(0x66, 7);
    PutText(Server, &IServer::put_LumavaultAddress, u"https://docs.example:8443/lv");
    PutText(Server, &IServer::put_Domain, u"CORP");
    Server->SetDataWord(Server->DataWord() | ServerDataWwwAuth);
    Server->put_Options(0x10);

    EXPECT_EQ(Server->RunNetworkCredentialPrompt(), S_FALSE) << "cancelled";
    std::ofstream(Root() + "/C/CredentialPrompt.answer") << "jdoe\nn3w-pass\n";
    EXPECT_EQ(Server->RunNetworkCredentialPrompt(), S_OK);
    EXPECT_EQ(GetNumber(Server, &IServer::get_Options), 0x10);
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/CredentialPrompt.log"),
              "Prompt 5 docs.example jo\r\nPrompt 5 docs.example jo\r\n");
    EXPECT_EQ(Server->Map.Text(SlotAuthToken).GetText(), std::u16string(u"VelinSession=abc"));
    EXPECT_EQ(StoreToken(0x66), u"VelinSession=abc");
}

}  // namespace
