// The Server object over the user's shared block: its construction, its
// properties and connection parameters, the token rules, Load and Save
// through the block and the registry, Compare and CopyTo.
#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "support/regkey.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <ctime>
#include <string>

namespace {

class ServerTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ServerMapStore = new LvServerMapStore;
        ASSERT_TRUE(ServerMapStore->OpenIpcStore());
    }
    void TearDown() override
    {
        for (CServer* Server : m_servers)
            Server->Release();
        delete ServerMapStore;
        ServerMapStore = nullptr;
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    // A new object, released by the fixture.
    CServer* NewServer()
    {
        auto* Server = new CServer;
        m_servers.push_back(Server);
        return Server;
    }
    // A map with the names Save needs, at a map index, saved into the block.
    CServer* SavedServer(DWORD handle, SHORT index, const WCHAR* title, const WCHAR* address = u"https://docs.example/")
    {
        CServer* Server = NewServer();
        Server->put_InstanceId((LONG)handle);
        Server->put_MapIndex(index);
        PutText(Server, &IServer::put_Name, title);
        PutText(Server, &IServer::put_LumavaultAddress, address);
        PutText(Server, &IServer::put_UserName, u"jo");
        LONG Result = -1;
        EXPECT_EQ(Server->Save(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        return Server;
    }
    static HRESULT PutText(IServer* server, HRESULT (IServer::*putter)(BSTR), const WCHAR* text)
    {
        BSTR Value = SysAllocString(text);
        HRESULT Hr = (server->*putter)(Value);
        SysFreeString(Value);
        return Hr;
    }
    static std::u16string GetText(IServer* server, HRESULT (IServer::*getter)(BSTR*), HRESULT expected = S_OK)
    {
        BSTR Value = NULL;
        EXPECT_EQ((server->*getter)(&Value), expected);
        std::u16string Text = Value != NULL ? Value : u"(null)";
        SysFreeString(Value);
        return Text;
    }
    static LONG GetNumber(IServer* server, HRESULT (IServer::*getter)(LONG*), HRESULT expected = S_OK)
    {
        LONG Value = -12345;
        EXPECT_EQ((server->*getter)(&Value), expected);
        return Value;
    }
    static LONG Param(CServer* server, int id, HRESULT expected = S_OK)
    {
        LONG Value = -12345;
        EXPECT_EQ(server->get_ConnectionParam(id, &Value), expected) << id;
        return Value;
    }

private:
    std::vector<CServer*> m_servers;
};

TEST_F(ServerTest, ANewObjectIsALoggedOutDisconnectedMapWithoutIndex)
{
    DWORD Before = (DWORD)time(nullptr);
    CServer* Server = NewServer();
    DWORD After = (DWORD)time(nullptr);
    LONG Id = GetNumber(Server, &IServer::get_InstanceId);
    EXPECT_GE((DWORD)Id, Before);
    EXPECT_LE((DWORD)Id, After);
    SHORT Index = 0;
    EXPECT_EQ(Server->get_MapIndex(&Index), S_OK);
    EXPECT_EQ(Index, 255);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_LOGGEDOUT), 1);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_DISCONNECTED), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_Options), 0);
    EXPECT_EQ(GetNumber(Server, &IServer::get_Version, E_UNEXPECTED), 0);
    EXPECT_EQ(GetText(Server, &IServer::get_Name), u"");
    EXPECT_EQ(GetText(Server, &IServer::get_Password), u"");

    // Its faces share one identity.
    IUnknown* Site = NULL;
    ASSERT_EQ(Server->QueryInterface(IID_ILvAcessStatusUISite, (void**)&Site), S_OK);
    IUnknown* Again = NULL;
    ASSERT_EQ(Site->QueryInterface(IID_IServer, (void**)&Again), S_OK);
    EXPECT_EQ(Again, static_cast<IServer*>(Server));
    Again->Release();
    Site->Release();
    IUnknown* Status = (IUnknown*)1;
    EXPECT_EQ(Server->GetStatusUI(&Status), E_NOINTERFACE);
    EXPECT_EQ(Status, nullptr);
}

TEST_F(ServerTest, VersionWordsAndTheirRefusals)
{
    struct Case {
        LONG Put;
        HRESULT PutAnswer;
        WORD Word;    // in the record afterwards
        LONG Read;
    } Cases[] = {
        {0x00060005, S_OK, 0x0605, 0x00060005},
        {0x01020304, S_OK, 0x0204, 0x00020004},    // only the low bytes of each half
        {0x00000000, E_INVALIDARG, 0x0204, 0x00020004},
        {0x01000000, E_INVALIDARG, 0x0204, 0x00020004},
        {0x00000001, S_OK, 0x0001, 0x00000001},
    };
    CServer* Server = NewServer();
    for (const Case& C : Cases) {
        EXPECT_EQ(Server->put_Version(C.Put), C.PutAnswer) << std::hex << C.Put;
        EXPECT_EQ(Server->Map.Get<WORD>(MapVersion), C.Word) << std::hex << C.Put;
        EXPECT_EQ(GetNumber(Server, &IServer::get_Version), C.Read) << std::hex << C.Put;
    }
}

TEST_F(ServerTest, FlagPropertiesAreSingleBitsOfStateAndData)
{
    struct Case {
        const char* Name;
        HRESULT (IServer::*Get)(LONG*);
        HRESULT (IServer::*Put)(LONG);
        DWORD Offset;
        WORD Bit;
    } Cases[] = {
        {"WWWAuth", &IServer::get_WWWAuth, &IServer::put_WWWAuth, MapDataLow, 0x2000},
        {"WWWSecure", &IServer::get_WWWSecure, &IServer::put_WWWSecure, MapDataLow, 0x1000},
        {"ProxyAuth", &IServer::get_ProxyAuth, &IServer::put_ProxyAuth, MapDataLow, 0x8000},
        {"UseWindowsAuth", &IServer::get_UseWindowsAuth, &IServer::put_UseWindowsAuth, MapDataLow, 0x4000},
        {"UseProxy", &IServer::get_UseProxy, &IServer::put_UseProxy, MapDataLow, 0x0400},
        {"GuestAccess", &IServer::get_GuestAccess, &IServer::put_GuestAccess, MapStateLow, 0x8000},
        {"ReadOnly", &IServer::get_ReadOnly, &IServer::put_ReadOnly, MapStateLow, 0x0004},
    };
    for (const Case& C : Cases) {
        CServer* Server = NewServer();
        WORD Before = Server->Map.Get<WORD>(C.Offset);
        // Only bit 0 of the value counts.
        EXPECT_EQ((Server->*C.Put)(3), S_OK) << C.Name;
        EXPECT_EQ(Server->Map.Get<WORD>(C.Offset), Before | C.Bit) << C.Name;
        EXPECT_EQ(GetNumber(Server, C.Get), 1) << C.Name;
        EXPECT_EQ((Server->*C.Put)(4), S_OK) << C.Name;
        EXPECT_EQ(Server->Map.Get<WORD>(C.Offset), Before & ~C.Bit) << C.Name;
        EXPECT_EQ(GetNumber(Server, C.Get), 0) << C.Name;
    }
}

TEST_F(ServerTest, ConnectionParametersByTheirTable)
{
    enum Word { State, Data, StateHigh, DataHigh };
    const DWORD Offsets[] = {MapStateLow, MapDataLow, MapStateHigh, MapDataHigh};
    struct Case {
        int Id;
        Word Where;
        WORD Mask;
        LONG Put;       // a value with bits beside the ones that count
        LONG Read;      // what reads back
        HRESULT PutAnswer;
    } Cases[] = {
        {0, State, 0x00F0, 0x35, 5, S_OK},
        {1, Data, 0x2000, 3, 1, S_OK},
        {3, Data, 0x8000, 1, 1, S_OK},
        {4, Data, 0x0400, 1, 1, S_OK},
        {5, Data, 0x0800, 1, 1, S_OK},
        {7, Data, 0x4000, 1, 1, S_OK},
        {8, State, 0x4000, 0, 0, S_OK},
        {9, State, 0x0001, 0, 0, S_OK},
        {10, State, 0x0004, 1, 1, S_OK},
        {11, State, 0x0400, 1, 1, S_OK},
        {13, State, 0x2000, 1, 1, S_OK},
        {14, State, 0x8000, 1, 1, S_OK},
        {15, State, 0x0002, 1, 1, S_OK},
        {16, State, 0x1000, 1, 1, S_OK},
        {20, State, 0x0100, 1, 1, S_OK},
        {21, State, 0x0200, 1, 1, S_OK},
        {22, State, 0x0800, 1, 1, S_OK},
        {29, DataHigh, 0x0001, 1, 1, S_OK},
        {30, DataHigh, 0x0004, 1, 1, S_OK},
        {31, StateHigh, 0xFF00, 0x1A7, 0xA7, S_OK},
    };
    for (const Case& C : Cases) {
        CServer* Server = NewServer();
        DWORD Offset = Offsets[C.Where];
        WORD Others = (WORD)(Server->Map.Get<WORD>(Offset) & ~C.Mask);
        EXPECT_EQ(Server->put_ConnectionParam(C.Id, C.Put), C.PutAnswer) << C.Id;
        EXPECT_EQ(Param(Server, C.Id), C.Read) << C.Id;
        EXPECT_EQ(Server->Map.Get<WORD>(Offset) & ~C.Mask, Others) << C.Id;
    }

    // The read-only ones, the fixed ones and the ids without a meaning.
    CServer* Server = NewServer();
    Server->put_WWWSecure(1);
    Server->put_MapIndex(17);
    Server->Map.Set<SHORT>(MapLogonCount, -2);
    struct Fixed {
        int Id;
        LONG Read;
        HRESULT GetAnswer;
        HRESULT PutAnswer;
    } Fixeds[] = {
        {2, 0, S_OK, E_NOTIMPL},      {6, 1, S_OK, E_FAIL},         {12, 17, S_OK, E_FAIL},
        {17, -2, S_OK, E_FAIL},       {18, 128, S_OK, E_FAIL},      {19, 0, S_OK, E_FAIL},
        {26, 1, S_OK, E_FAIL},        {27, 0, E_INVALIDARG, E_INVALIDARG},
        {33, 0, E_INVALIDARG, E_INVALIDARG}, {-1, 0, E_INVALIDARG, E_INVALIDARG},
    };
    for (const Fixed& F : Fixeds) {
        EXPECT_EQ(Param(Server, F.Id, F.GetAnswer), F.Read) << F.Id;
        EXPECT_EQ(Server->put_ConnectionParam(F.Id, 0), F.PutAnswer) << F.Id;
        EXPECT_EQ(Param(Server, F.Id, F.GetAnswer), F.Read) << F.Id;
    }
    // The logon mode comes from the preferences.
    RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    Network.SetDword(u"LogonMode", 3);
    EXPECT_EQ(Param(Server, 19), 3);

    // The stored words, without a store entry behind them.
    struct Stored {
        int Id;
        LONG Put;
        LONG Read;
    } Storeds[] = {{23, 900, 900}, {24, -5, -5}, {25, 7, 7}, {28, 0x10003, 0x10003}, {32, 0x55, 0x55}};
    for (const Stored& S : Storeds) {
        EXPECT_EQ(Server->put_ConnectionParam(S.Id, S.Put), S_OK) << S.Id;
        EXPECT_EQ(Param(Server, S.Id), S.Read) << S.Id;
    }
    EXPECT_EQ(Server->Map.Get<LONGLONG>(MapLastLogonTime), -5);
    EXPECT_EQ(Server->TaskControlFlags, 0x10003u);
}

TEST_F(ServerTest, SavedMapLoadsIntoAnotherObjectByInstanceId)
{
    CServer* Server = NewServer();
    Server->put_InstanceId(0x51000);
    Server->put_MapIndex(4);
    PutText(Server, &IServer::put_Name, u"Docs");
    PutText(Server, &IServer::put_LumavaultAddress, u"https://docs.example/");
    PutText(Server, &IServer::put_UserName, u"J\u00F6rg");
    PutText(Server, &IServer::put_Domain, u"EXAMPLE");
    PutText(Server, &IServer::put_ProxyAddress, u"proxy:8080");
    PutText(Server, &IServer::put_WIPFolder, u"docs-work");
    PutText(Server, &IServer::put_CustomPropName, u"Department");
    PutText(Server, &IServer::put_CustomPropValue, u"Sales \u20AC");
    Server->put_Version(0x00060005);
    Server->put_Revision(0x12345);
    Server->put_FolderHandle(77);
    Server->put_UserHandle(99);
    Server->put_WWWAuth(1);
    LONG Result = -1;
    ASSERT_EQ(Server->Save(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    // Saving cleared the disconnected bit and made the map a server map.
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_DISCONNECTED), 0);
    SHORT Type = 0;
    EXPECT_EQ(Server->get_FolderType(&Type), S_OK);
    EXPECT_EQ(Type, 1);
    WCHAR Text[64];
    LVClientRegistryKey Pair(u"LvKvt\\Servers\\Server4\\CustomProps");
    ASSERT_EQ(Pair.QueryString(NULL, 64, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"Department");
    ASSERT_EQ(Pair.QueryString(u"Department", 64, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"Sales \u20AC");

    CServer* Loaded = NewServer();
    Loaded->put_InstanceId(0x51000);
    Loaded->put_Options(0x1000);
    ASSERT_EQ(Loaded->Load(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(GetNumber(Loaded, &IServer::get_Options), 0);
    struct TextCase {
        HRESULT (IServer::*Get)(BSTR*);
        const WCHAR* Expected;
    } Texts[] = {
        {&IServer::get_Name, u"Docs"},
        {&IServer::get_LumavaultAddress, u"https://docs.example/"},
        {&IServer::get_UserName, u"J\u00F6rg"},
        {&IServer::get_Domain, u"EXAMPLE"},
        {&IServer::get_ProxyAddress, u"proxy:8080"},
        {&IServer::get_WIPFolder, u"docs-work"},
        {&IServer::get_CustomPropName, u"Department"},
        {&IServer::get_CustomPropValue, u"Sales \u20AC"},
        {&IServer::get_ProtocolScheme, u"https"},
    };
    for (const TextCase& T : Texts)
        EXPECT_EQ(GetText(Loaded, T.Get), T.Expected);
    EXPECT_EQ(GetNumber(Loaded, &IServer::get_Version), 0x00060005);
    EXPECT_EQ(GetNumber(Loaded, &IServer::get_Revision), 0x2345);
    EXPECT_EQ(GetNumber(Loaded, &IServer::get_FolderHandle), 77);
    EXPECT_EQ(GetNumber(Loaded, &IServer::get_UserHandle), 99);
    EXPECT_EQ(GetNumber(Loaded, &IServer::get_WWWAuth), 1);
    SHORT Index = 0;
    EXPECT_EQ(Loaded->get_MapIndex(&Index), S_OK);
    EXPECT_EQ(Index, 4);
}

TEST_F(ServerTest, LoadFailures)
{
    // No entry: the object was reset and says so.
    CServer* Missing = NewServer();
    Missing->put_InstanceId(0x77777);
    Missing->put_Options(0x2000);
    PutText(Missing, &IServer::put_CustomPropValue, u"kept?");
    LONG Result = 0;
    EXPECT_EQ(Missing->Load(&Result), S_FALSE);
    EXPECT_EQ(Result, -601);
    EXPECT_EQ(GetNumber(Missing, &IServer::get_Options), 0);
    EXPECT_EQ(GetText(Missing, &IServer::get_CustomPropValue), u"");
    EXPECT_EQ(Missing->Load((LONG*)NULL), E_POINTER);

    // An entry without a map index: the debug box, then -3.
    CServer* Stored = SavedServer(0x52000, 6, u"Six");
    ServerMapStore->SetEntryValue(0x52000, EntryValueState, 0x40010000 | 200);
    Win32Test_AnswerMessageBox(IDOK, u"SVRMAP_RESULT_OUTOFRANGE for Index=200");
    CServer* Loaded = NewServer();
    Loaded->put_InstanceId(0x52000);
    EXPECT_EQ(Loaded->Load(&Result), S_FALSE);
    EXPECT_EQ(Result, -3);
    auto Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, u"LVClient Debug Info - Server Map Error");
    (void)Stored;

    // An entry without title: 4.
    CServer* Untitled = NewServer();
    Untitled->put_InstanceId(0x53000);
    Untitled->put_MapIndex(7);
    PutText(Untitled, &IServer::put_LumavaultAddress, u"nohost");
    PutText(Untitled, &IServer::put_WIPFolder, u"w");
    ASSERT_EQ(Untitled->Save(&Result), S_OK);
    EXPECT_EQ(GetText(Untitled, &IServer::get_Name), u"");
    CServer* Again = NewServer();
    Again->put_InstanceId(0x53000);
    EXPECT_EQ(Again->Load(&Result), S_FALSE);
    EXPECT_EQ(Result, 4);
}

TEST_F(ServerTest, SaveDerivesNamesAndSessionState)
{
    CServer* Server = NewServer();
    Server->put_InstanceId(0x54000);
    Server->put_MapIndex(9);
    PutText(Server, &IServer::put_LumavaultAddress, u"http://demo:8080/lv/");
    PutText(Server, &IServer::put_UserName, u"ann");
    // Disconnected but logged on, no session counted: the save counts one.
    Server->put_ConnectionParam(LVCONNECTIONPARAMID_LOGGEDOUT, 0);
    Server->put_ConnectionParam(LVCONNECTIONPARAMID_TASKCONTROLFLAGS, 3);
    LONG Result = -1;
    ASSERT_EQ(Server->Save(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_MAP_LOGONCOUNT), 1);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_DISCONNECTED), 0);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_MAPDATAVERSION), 1);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_TASKCONTROLFLAGS), 0);
    EXPECT_EQ(GetText(Server, &IServer::get_Name), u"demo");
    EXPECT_EQ(GetText(Server, &IServer::get_WIPFolder), u"demo-ann");
    EXPECT_EQ(std::u16string(Server->Map.Text(SlotServerName).GetText()), u"demo");
    // The block holds what was derived.
    LVSERVERMAPINFO Stored;
    Stored.Set<DWORD>(MapHandle, 0x54000);
    ASSERT_EQ(ServerMapStore->LoadEntry(&Stored), S_OK);
    EXPECT_EQ(std::u16string(Stored.Text(SlotTitle).GetText()), u"demo");
    EXPECT_EQ(Stored.Get<SHORT>(MapLogonCount), 1);

    // Names already given stay.
    CServer* Named = NewServer();
    Named->put_InstanceId(0x55000);
    Named->put_MapIndex(10);
    PutText(Named, &IServer::put_Name, u"Mine");
    PutText(Named, &IServer::put_LumavaultAddress, u"http://demo/");
    ASSERT_EQ(Named->Save(&Result), S_OK);
    EXPECT_EQ(GetText(Named, &IServer::get_Name), u"Mine");
    EXPECT_EQ(GetText(Named, &IServer::get_WIPFolder), u"demo");

    // A map not yet stored without an index is refused before anything.
    CServer* New = NewServer();
    New->put_Options((LONG)0x80000200);
    EXPECT_EQ(New->Save(&Result), S_FALSE);
    EXPECT_EQ(Result, 4);
    EXPECT_EQ((DWORD)GetNumber(New, &IServer::get_Options), 0x80000200u);
    New->put_MapIndex(11);
    PutText(New, &IServer::put_LumavaultAddress, u"http://other/");
    EXPECT_EQ(New->Save(&Result), S_OK);
    EXPECT_EQ(GetNumber(New, &IServer::get_Options), 0);

    // An item object is never saved.
    CServer* Item = NewServer();
    Item->put_Options(0x20000000);
    EXPECT_EQ(Item->Save(&Result), E_NOTIMPL);
}

TEST_F(ServerTest, SaveRefusedByAnotherHoldersProtection)
{
    DWORD Token = 0;
    ASSERT_EQ(ServerMapStore->Protect(&Token), S_OK);
    CServer* Server = NewServer();
    Server->put_MapIndex(3);
    PutText(Server, &IServer::put_LumavaultAddress, u"http://demo/");
    Server->put_DBAccessToken((LONG)(Token + 1));
    LONG Result = 0;
    EXPECT_EQ(Server->Save(&Result), S_FALSE);
    EXPECT_EQ(Result, -503);
    EXPECT_EQ(ServerMapStore->GetEntryCount(), 0u);
    Server->put_DBAccessToken((LONG)Token);
    EXPECT_EQ(Server->Save(&Result), S_OK);
    EXPECT_EQ(ServerMapStore->GetEntryCount(), 1u);
    ServerMapStore->Unprotect(Token);

    // A closed block: the write fails otherwise, and the map shows it.
    ServerMapStore->Close();
    EXPECT_EQ(Server->Save(&Result), S_FALSE);
    EXPECT_EQ(Result, -602);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_DISCONNECTED), 1);
}

}  // namespace
