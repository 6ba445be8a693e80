// The Server object over the user's shared block: its construction, its
// properties and connection parameters, the values it keeps in step with
// the block, the token rules, Load and Save through the block and the
// registry.
#include "serverfixture.h"

#include "servermap/mapcredentials.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "win32/tests/inchild.h"

#include <ctime>

namespace {

// TEST_F takes the fixture's class name as the suite name, so this alias runs the tests under
// ServerTest while the shared setup stays in ServerFixture.
typedef ServerFixture ServerTest;

TEST_F(ServerTest, ANewObjectIsALoggedOutDisconnectedMapWithoutIndex)
{
    // The default instance id is the clock's second at construction. A second can tick over
    // between the readings, so the test brackets the id instead of asking for equality, and
    // compares as DWORD because the getter hands it back as a signed LONG.
    DWORD Before = (DWORD)time(nullptr);
    CServer* Server = NewServer();
    DWORD After = (DWORD)time(nullptr);
    LONG Id = GetNumber(Server, &IServer::get_InstanceId);
    EXPECT_GE((DWORD)Id, Before);
    EXPECT_LE((DWORD)Id, After);
    SHORT Index = 0;
    EXPECT_EQ(Server->get_MapIndex(&Index), S_OK);
    // 255 stands for having no map index; Save refuses a map not yet stored while it is in this
    // condition.
    EXPECT_EQ(Index, 255);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_LOGGEDOUT), 1);
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_DISCONNECTED), 1);
    EXPECT_EQ(GetNumber(Server, &IServer::get_Options), 0);
    // A version word of zero reads as 0 but with E_UNEXPECTED, so callers can tell an unset
    // version from a set one by the answer.
    EXPECT_EQ(GetNumber(Server, &IServer::get_Version, E_UNEXPECTED), 0);
    EXPECT_EQ(GetText(Server, &IServer::get_Name), u"");
    EXPECT_EQ(GetText(Server, &IServer::get_Password), u"");

    // Its faces share one identity.
    LvComPtr<IUnknown> Site;
    ASSERT_EQ(Server->QueryInterface(IID_ILvAcessStatusUISite, Site.PutVoid()), S_OK);
    LvComPtr<IUnknown> Again;
    ASSERT_EQ(Site->QueryInterface(IID_IServer, Again.PutVoid()), S_OK);
    // The round trip through the site interface must end at the same IServer pointer. The cast
    // matters because an object with several base interfaces can have a different address for
    // each.
    EXPECT_EQ(Again.Get(), static_cast<IServer*>(Server));
    Again.Reset();
    Site.Reset();
    // The pointer starts as a non-null dummy, so the null found afterwards proves that the failing
    // call cleared its out parameter.
    IUnknown* Status = (IUnknown*)1;
    EXPECT_EQ(Server->GetStatusUI(&Status), E_NOINTERFACE);
    EXPECT_EQ(Status, nullptr);
}

TEST_F(ServerTest, VersionWordsAndTheirRefusals)
{
    // The property keeps one number in each 16-bit half, while the record packs the low byte of
    // each into one WORD. 0x01020304 has the halves 0x0102 and 0x0304, so the word becomes 0x0204
    // and reads back as 0x00020004. The refusal looks at the packed result: 0x01000000 is not
    // zero, but both of its low bytes are, so it is turned away like 0.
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
    // One object goes through the whole table, so the order of the rows matters: a refused row
    // expects the word left by the row before it, here 0x0204.
    for (const Case& C : Cases) {
        EXPECT_EQ(Server->put_Version(C.Put), C.PutAnswer) << std::hex << C.Put;
        EXPECT_EQ(Server->Map.Get<WORD>(MapVersion), C.Word) << std::hex << C.Put;
        EXPECT_EQ(GetNumber(Server, &IServer::get_Version), C.Read) << std::hex << C.Put;
    }
}

// Getter and setter are called through member pointers, so one loop covers flags in two different
// words of the record. A new flag property needs its word's offset and its bit here.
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
        // A new object already has state bits set, being logged out and disconnected. Taking the
        // word first lets the later comparisons cover all 16 bits, so a setter that disturbs a
        // neighbour fails too.
        WORD Before = Server->Map.Get<WORD>(C.Offset);
        // Only bit 0 of the value counts.
        EXPECT_EQ((Server->*C.Put)(3), S_OK) << C.Name;
        EXPECT_EQ(Server->Map.Get<WORD>(C.Offset), Before | C.Bit) << C.Name;
        EXPECT_EQ(GetNumber(Server, C.Get), 1) << C.Name;
        // 4 is not zero but has bit 0 clear, so it switches the flag off. A setter that tested for
        // non-zero would leave the flag on here.
        EXPECT_EQ((Server->*C.Put)(4), S_OK) << C.Name;
        EXPECT_EQ(Server->Map.Get<WORD>(C.Offset), Before & ~C.Bit) << C.Name;
        EXPECT_EQ(GetNumber(Server, C.Get), 0) << C.Name;
    }
}

TEST_F(ServerTest, ConnectionParametersByTheirTable)
{
    // These values index Offsets below, so the two lists must keep the same order.
    enum Word { State, Data, StateHigh, DataHigh };
    const DWORD Offsets[] = {MapStateLow, MapDataLow, MapStateHigh, MapDataHigh};
    struct Case {
        // Mask is the field's place in its word, and Put often carries surplus bits. Id 0 has the
        // four bits 0x00F0, so 0x35 is cut to 5. Id 31 has the high byte 0xFF00, so 0x1A7 is cut
        // to 0xA7. A single-bit id such as 1 turns 3 into 1.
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
        // These are the bits outside the field, taken before the write; they must be the same
        // after it, since several parameters share a word.
        WORD Others = (WORD)(Server->Map.Get<WORD>(Offset) & ~C.Mask);
        EXPECT_EQ(Server->put_ConnectionParam(C.Id, C.Put), C.PutAnswer) << C.Id;
        EXPECT_EQ(Param(Server, C.Id), C.Read) << C.Id;
        EXPECT_EQ(Server->Map.Get<WORD>(Offset) & ~C.Mask, Others) << C.Id;
    }

    // The read-only ones, the fixed ones and the ids without a meaning.
    CServer* Server = NewServer();
    Server->put_WWWSecure(1);
    // The index reappears as parameter 12 in the table below, which ties that id to the map's
    // index.
    Server->put_MapIndex(17);
    // A negative count checks sign extension: the stored SHORT has to come back as -2 through
    // parameter 17 and not as 65534.
    Server->Map.Set<SHORT>(MapLogonCount, -2);
    struct Fixed {
        // PutAnswer separates three kinds of refusal: E_NOTIMPL for id 2, E_FAIL for ids that can
        // be read but not set, and E_INVALIDARG for ids without a meaning, which also fail to read
        // and leave 0.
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
    // The value is read before and after the refused write, so a setter that returned an error but
    // still stored the 0 would be caught for the ids with another value.
    for (const Fixed& F : Fixeds) {
        EXPECT_EQ(Param(Server, F.Id, F.GetAnswer), F.Read) << F.Id;
        EXPECT_EQ(Server->put_ConnectionParam(F.Id, 0), F.PutAnswer) << F.Id;
        EXPECT_EQ(Param(Server, F.Id, F.GetAnswer), F.Read) << F.Id;
    }
    // The logon mode comes from the preferences.
    RegistryKey Network(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network");
    // Parameter 19 read as 0 on this same object a moment ago. Creating the key now shows that the
    // preference is looked up when asked for and not remembered from construction.
    ASSERT_EQ(Network.Create(), ERROR_SUCCESS);
    Network.SetDword(u"LogonMode", 3);
    EXPECT_EQ(Param(Server, 19), 3);

    // The stored words, without a store entry behind them.
    struct Stored {
        // Unlike the fields above, these values come back whole: 0x10003 keeps its bit above the
        // low word and -5 keeps its sign.
        int Id;
        LONG Put;
        LONG Read;
    } Storeds[] = {{23, 900, 900}, {24, -5, -5}, {25, 7, 7}, {28, 0x10003, 0x10003}, {32, 0x55, 0x55}};
    for (const Stored& S : Storeds) {
        EXPECT_EQ(Server->put_ConnectionParam(S.Id, S.Put), S_OK) << S.Id;
        EXPECT_EQ(Param(Server, S.Id), S.Read) << S.Id;
    }
    // Parameter 24 arrives as a LONG but lives in a 64-bit field, so -5 must be sign-extended on
    // the way in.
    EXPECT_EQ(Server->Map.Get<LONGLONG>(MapLastLogonTime), -5);
    // Parameter 28 lands in the object's TaskControlFlags member, which a successful Save sets
    // back to 0.
    EXPECT_EQ(Server->TaskControlFlags, 0x10003u);
}

// One object writes the entry and a second, given nothing but the instance id, reads it back, so a
// value that matches has passed through storage. The custom property also goes to the registry,
// which is checked on the way.
TEST_F(ServerTest, SavedMapLoadsIntoAnotherObjectByInstanceId)
{
    CServer* Server = NewServer();
    // The default id is a clock second, which objects made close together can share, so the test
    // gives the entry an id of its own.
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
    // Starting from -1 shows that Save wrote the 0. The HRESULT alone is not enough for callers: a
    // refused Save or Load often returns S_FALSE, which SUCCEEDED accepts, and puts the reason
    // here.
    LONG Result = -1;
    ASSERT_EQ(Server->Save(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    // Saving cleared the disconnected bit and made the map a server map.
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_DISCONNECTED), 0);
    SHORT Type = 0;
    EXPECT_EQ(Server->get_FolderType(&Type), S_OK);
    EXPECT_EQ(Type, 1);
    WCHAR Text[64];
    // The key is named after the map index, so index 4 gives Server4. The unnamed value holds the
    // property's name, and a value under that name holds its content, so a reader needs two steps:
    // first Department, then Sales.
    LVClientRegistryKey Pair(u"LvKvt\\Servers\\Server4\\CustomProps");
    ASSERT_EQ(Pair.QueryString(NULL, 64, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"Department");
    ASSERT_EQ(Pair.QueryString(u"Department", 64, Text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Text), u"Sales \u20AC");

    CServer* Loaded = NewServer();
    Loaded->put_InstanceId(0x51000);
    // The stray option shows that Load starts from a reset object; it must be gone afterwards.
    Loaded->put_Options(0x1000);
    ASSERT_EQ(Loaded->Load(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(GetNumber(Loaded, &IServer::get_Options), 0);
    // The texts include an umlaut and a euro sign, so a lossy conversion on the way through the
    // block would show. The scheme was never put in: it is derived from the loaded address.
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
    // The revision put in was 0x12345, and its low 16 bits are what survives storage.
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
    // No entry has this id. Load answers S_FALSE with -601 and still clears the options and the
    // custom property value, so a failed Load does not leave the object as it was.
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
    // The low part of the entry's state value carries the map index. Writing 200 there directly
    // gets round the setters and leaves an entry whose index Load must refuse.
    ServerMapStore->SetEntryValue(0x52000, EntryValueState, 0x40010000 | 200);
    // The answer has to be set up before Load, because the message box opens inside that call.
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
    // This address has no scheme or host to take a name from. Save therefore succeeds with an
    // empty title, and the trouble first shows when another object loads the entry.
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
    // The host is cut out of the address without scheme, port and path, giving demo. It becomes
    // the title and the server name, and with the user name ann the work folder becomes demo-ann.
    PutText(Server, &IServer::put_LumavaultAddress, u"http://demo:8080/lv/");
    PutText(Server, &IServer::put_UserName, u"ann");
    // Disconnected but logged on, no session counted: the save counts one.
    Server->put_ConnectionParam(LVCONNECTIONPARAMID_LOGGEDOUT, 0);
    // Saving ends with these flags at 0, so a caller has to act on them before it saves.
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
    // A bare record with just the handle filled in is enough for the store to find the entry.
    // Reading it this way bypasses CServer and shows what was really stored, not what the object
    // remembers.
    Stored.Set<DWORD>(MapHandle, 0x54000);
    ASSERT_EQ(ServerMapStore->LoadEntry(&Stored), S_OK);
    EXPECT_EQ(std::u16string(Stored.Text(SlotTitle).GetText()), u"demo");
    EXPECT_EQ(Stored.Get<SHORT>(MapLogonCount), 1);

    // Names already given stay.
    CServer* Named = NewServer();
    Named->put_InstanceId(0x55000);
    Named->put_MapIndex(10);
    // The title is given but the work folder is not. Each is filled separately: Mine stays, and
    // the folder still becomes demo, without a suffix because this map has no user name.
    PutText(Named, &IServer::put_Name, u"Mine");
    PutText(Named, &IServer::put_LumavaultAddress, u"http://demo/");
    ASSERT_EQ(Named->Save(&Result), S_OK);
    EXPECT_EQ(GetText(Named, &IServer::get_Name), u"Mine");
    EXPECT_EQ(GetText(Named, &IServer::get_WIPFolder), u"demo");

    // A map not yet stored without an index is refused before anything.
    CServer* New = NewServer();
    // 0x80000000 marks a map that is not stored yet. The new object still has index 255, so Save
    // answers 4 and leaves the options as they were, which lets the same object be saved once an
    // index is supplied. That later success clears the options to 0.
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
    // Any token but the holder's is refused, so one more than the real one will do. Save then
    // reports -503 and the store stays empty.
    Server->put_DBAccessToken((LONG)(Token + 1));
    LONG Result = 0;
    EXPECT_EQ(Server->Save(&Result), S_FALSE);
    EXPECT_EQ(Result, -503);
    EXPECT_EQ(ServerMapStore->GetEntryCount(), 0u);
    // The same object with the holder's token gets through although the protection is still on, so
    // the refusal depended on the token alone.
    Server->put_DBAccessToken((LONG)Token);
    EXPECT_EQ(Server->Save(&Result), S_OK);
    EXPECT_EQ(ServerMapStore->GetEntryCount(), 1u);
    ServerMapStore->Unprotect(Token);

    // A closed block: the write fails otherwise, and the map shows it.
    ServerMapStore->Close();
    EXPECT_EQ(Server->Save(&Result), S_FALSE);
    EXPECT_EQ(Result, -602);
    // The successful save before had cleared this bit, so finding it set shows that the failed
    // write put it back.
    EXPECT_EQ(Param(Server, LVCONNECTIONPARAMID_DISCONNECTED), 1);
}

TEST_F(ServerTest, TextPropertiesByOptions)
{
    CServer* Server = NewServer();
    PutText(Server, &IServer::put_Name, u"Title");
    // The server name goes straight into its slot, so that title and server name differ and the
    // test can tell which of them Name returns.
    Server->Map.Text(SlotServerName).SetText(u"host");
    EXPECT_EQ(GetText(Server, &IServer::get_Name), u"Title");
    // With 0x800000 Name is the server name, both ways.
    Server->put_Options(0x800000);
    EXPECT_EQ(GetText(Server, &IServer::get_Name), u"host");
    PutText(Server, &IServer::put_Name, u"other");
    EXPECT_EQ(std::u16string(Server->Map.Text(SlotServerName).GetText()), u"other");
    EXPECT_EQ(std::u16string(Server->Map.Text(SlotTitle).GetText()), u"Title");

    // The scheme: given, else the address up to its first ':', none for a
    // placeholder line or an address without one.
    struct Case {
        // The text before the colon is taken as written, so HTTP stays in capitals. The last row
        // has a usable address but the placeholder bit 0x0800, which suppresses the derived
        // scheme.
        const WCHAR* Address;
        WORD State;
        const WCHAR* Scheme;
    } Cases[] = {
        {u"https://docs.example/", 0, u"https"},
        {u"HTTP://docs.example:80/", 0, u"HTTP"},
        {u"docs.example", 0, u""},
        {u"https://docs.example/", 0x0800, u""},
    };
    for (const Case& C : Cases) {
        CServer* Mapped = NewServer();
        PutText(Mapped, &IServer::put_LumavaultAddress, C.Address);
        // This replaces the whole state word, including the bits a new object starts with, so the
        // row's State is the sole state in play.
        Mapped->SetStateWord(C.State);
        EXPECT_EQ(GetText(Mapped, &IServer::get_ProtocolScheme), C.Scheme);
        // A scheme put in is kept whatever the address.
        PutText(Mapped, &IServer::put_ProtocolScheme, u"lv");
        EXPECT_EQ(GetText(Mapped, &IServer::get_ProtocolScheme), u"lv");
    }
}

TEST_F(ServerTest, AnItemObjectsAddressIsItsViewUrl)
{
    struct Case {
        WORD Version;
        const WCHAR* Address;
    } Cases[] = {
        {0x0605, u"https://docs.example/lvweb/View/Collection-42"},
        {0x0000, u"https://docs.example/lvweb/View/Collection-42"},
        {0x0205, u"https://docs.example/lvcgi/lv.py/View/Collection-42"},
    };
    for (const Case& C : Cases) {
        CServer* Item = NewServer();
        // The version is written into the record directly because put_Version refuses zero, which
        // one of the rows needs. Zero gives the same lvweb path as 0x0605, while 0x0205 gives the
        // lvcgi path.
        Item->Map.Set<WORD>(MapVersion, C.Version);
        Item->put_FolderType(2);
        // Folder type 2 and handle 42 supply the last part of the view address, Collection-42.
        Item->put_FolderHandle(42);
        PutText(Item, &IServer::put_LumavaultAddress, u"https://docs.example/");
        // The item option comes after the address was put in, so the plain base address is in its
        // slot before the object starts to present itself as a view.
        Item->put_Options(0x20000000);
        EXPECT_EQ(GetText(Item, &IServer::get_LumavaultAddress), C.Address) << C.Version;
        // The view address put back leaves the server's base address.
        PutText(Item, &IServer::put_LumavaultAddress, C.Address);
        EXPECT_EQ(std::u16string(Item->Map.Text(SlotBaseURL).GetText()), u"https://docs.example/") << C.Version;
    }
}

// Host and Reader are two objects on the entry 0x61000. Neither is loaded again after the other
// writes, so a getter that answered from its own record would return old values here.
TEST_F(ServerTest, SessionStateIsSharedThroughTheBlock)
{
    CServer* Host = SavedServer(0x61000, 1, u"Host", u"https://host.example/");
    CServer* Reader = NewServer();
    Reader->put_InstanceId(0x61000);
    LONG Result = -1;
    ASSERT_EQ(Reader->Load(&Result), S_OK);

    // Values written through one object are read through the other.
    Host->put_LastError(0x2EFD);
    EXPECT_EQ(GetNumber(Reader, &IServer::get_LastError), 0x2EFD);
    Host->put_ReadOnly(1);
    EXPECT_EQ(GetNumber(Reader, &IServer::get_ReadOnly), 1);
    Host->put_ReadOnly(0);
    EXPECT_EQ(GetNumber(Reader, &IServer::get_ReadOnly), 0);
    PutText(Host, &IServer::put_ErrorDescription, u"Server is busy");
    // Reader's own text, error and state are emptied first, so neither a kept copy nor the
    // fallback texts for an error or a lost connection can supply the answer. It has to come from
    // the entry.
    Reader->Map.Text(SlotErrorDescription).Clear();
    Reader->Map.Set<DWORD>(MapLastError, 0);
    Reader->SetStateWord(0);
    EXPECT_EQ(GetText(Reader, &IServer::get_ErrorDescription), u"Server is busy");
    // Capabilities come from the entry unless the map is not stored.
    Host->SetCapabilities(0x1234);
    EXPECT_EQ(Reader->GetCapabilities(), 0x1234u);
    // With this option the object answers from its own record. The entry now says 0x99, but the
    // 0x1234 fetched by the call before was kept, so that is what comes back.
    Reader->put_Options((LONG)0x80000000);
    ServerMapStore->SetEntryValue(0x61000, EntryValueCapabilities, 0x99);
    EXPECT_EQ(Reader->GetCapabilities(), 0x1234u);
    Reader->put_Options(0);

    // Without a text of its own the description tells the error or the state.
    CServer* Lone = NewServer();
    Lone->put_Options((LONG)0x80000000);
    // The object is also disconnected, yet the error code is reported, so an error goes before the
    // state. Setting the error to 0 and then the state to 0 uncovers Disconnected and finally an
    // empty text.
    Lone->Map.Set<DWORD>(MapLastError, 0x1F);
    EXPECT_EQ(GetText(Lone, &IServer::get_ErrorDescription), u"Error Code 0x1F");
    Lone->Map.Set<DWORD>(MapLastError, 0);
    EXPECT_EQ(GetText(Lone, &IServer::get_ErrorDescription), u"Disconnected");
    Lone->SetStateWord(0);
    EXPECT_EQ(GetText(Lone, &IServer::get_ErrorDescription), u"");

    // A collection map takes its server map's session state and flags.
    CServer* Folder = NewServer();
    Folder->put_InstanceId(0x62000);
    Folder->put_MapIndex(2);
    Folder->put_FolderType(2);
    // The host is named by its instance id. This link is what lets the folder map find the entry
    // whose session it shares.
    Folder->put_HostServer(0x61000);
    PutText(Folder, &IServer::put_Name, u"Folder");
    PutText(Folder, &IServer::put_LumavaultAddress, u"http://host.example/folder/");
    ASSERT_EQ(Folder->Save(&Result), S_OK);
    ServerMapStore->SetEntryValue(0x61000, EntryValueLogonCount, 1);
    // The high half is the state word and the low half holds the data flags together with the map
    // index. Here that is guest access, the flags 0x1400 and index 1. The constant is unsigned
    // because shifting 0x8000 left by 16 would overflow a signed int.
    ServerMapStore->SetEntryValue(0x61000, EntryValueState, 0x8000u << 16 | 0x1400 | 1);
    ServerMapStore->SetEntryValue(0x62000, EntryValueState, 0x0100u << 16 | 2);
    // Its own entry is logged out, its server map's is not: it shows the
    // server map's bit, guest mark and flags beside its own queried mark.
    DWORD Flags = (DWORD)GetNumber(Folder, &IServer::get_SessionFlags);
    EXPECT_EQ(Flags >> 16, (DWORD)(ServerStateGuest | ServerStateQueriedItem));
    // The low half is a mixture: the flags 0x1400 come from the server map's entry, while the
    // index 2 remains the folder's own.
    EXPECT_EQ(Flags & 0xFFFF, 0x1400u | 2);
    ServerMapStore->SetEntryValue(0x62000, EntryValueLogonCount, 1);
    // Now the counts are the other way round, the folder's entry with a session and the server
    // map's without. The folder must show itself logged out, so the server map's count decides.
    ServerMapStore->SetEntryValue(0x61000, EntryValueLogonCount, 0);
    Flags = (DWORD)GetNumber(Folder, &IServer::get_SessionFlags);
    EXPECT_EQ(Flags >> 16 & ServerStateLoggedOut, ServerStateLoggedOut);
    // An https address shows the secure bit though the entry lacks it.
    ServerMapStore->SetEntryValue(0x61000, EntryValueState, 1);
    EXPECT_EQ((DWORD)GetNumber(Host, &IServer::get_SessionFlags) & 0xFFFF, (DWORD)ServerDataSecureHttp | 1);
    // A map without entry is disconnected.
    CServer* Gone = NewServer();
    Gone->put_InstanceId(0x63000);
    // The object's own state is cleared, so the disconnected bit in the answer can come just from
    // the entry not being found.
    Gone->SetStateWord(0);
    EXPECT_EQ((DWORD)GetNumber(Gone, &IServer::get_SessionFlags) >> 16, (DWORD)ServerStateDisconnected);

    // Putting the word writes the read-only, disconnected and spare bits
    // of the entry.
    Host->put_SessionFlags((LONG)((DWORD)(ServerStateReadOnly | ServerStateDisconnected | ServerStateStoreBit6) << 16));
    DWORD Bit = 0;
    // The spare bit is called ServerStateStoreBit6 in the state word but EntryFlagStateBit3 in the
    // store, so the numbers in the two names do not correspond.
    for (DWORD Flag : {EntryFlagReadOnly, EntryFlagDisconnected, EntryFlagStateBit3}) {
        ASSERT_EQ(ServerMapStore->GetEntryFlag(0x61000, Flag, &Bit), S_OK);
        EXPECT_EQ(Bit, 1u) << Flag;
    }
}

TEST_F(ServerTest, APlaceholderLineNamesItself)
{
    struct Case {
        SHORT Type;
        const WCHAR* Title;
        const WCHAR* Address;
    } Cases[] = {{1, u"Map Server", u"Double click to map a server"},
                 {2, u"Map Collection", u"Double click to map a collection"}};
    for (const Case& C : Cases) {
        CServer* Line = NewServer();
        // The folder type has to be set before the placeholder bit, because the texts are chosen
        // when that bit goes on: type 1 gives the server wording, type 2 the collection wording.
        Line->put_FolderType(C.Type);
        Line->put_SessionFlags((LONG)((DWORD)ServerStatePlaceholder << 16));
        EXPECT_EQ(GetText(Line, &IServer::get_Name), C.Title);
        EXPECT_EQ(GetText(Line, &IServer::get_LumavaultAddress), C.Address);
        // The word put in had the placeholder bit alone. The object ends up orphaned and logged
        // out besides, and the disconnected bit it was created with is gone. Unlike an ordinary
        // map without an entry, it does not read as disconnected.
        EXPECT_EQ(Line->StateWord(), ServerStatePlaceholder | ServerStateOrphaned | ServerStateLoggedOut);
        // Reading the word does not ask the block for a placeholder.
        EXPECT_EQ((DWORD)GetNumber(Line, &IServer::get_SessionFlags) >> 16, (DWORD)Line->StateWord());
        // Only the change to a placeholder names it.
        PutText(Line, &IServer::put_Name, u"kept");
        Line->put_SessionFlags((LONG)((DWORD)ServerStatePlaceholder << 16));
        EXPECT_EQ(GetText(Line, &IServer::get_Name), u"kept");
    }
}

TEST_F(ServerTest, TokensOfStoredMaps)
{
    CServer* Host = SavedServer(0x64000, 5, u"Host");
    CServer* Other = NewServer();
    Other->put_InstanceId(0x64000);
    LONG Result = -1;
    ASSERT_EQ(Other->Load(&Result), S_OK);
    ASSERT_EQ(PutText(Host, &IServer::put_AuthToken, u"session-\u00C4\u20AC"), S_OK);
    EXPECT_EQ(GetText(Other, &IServer::get_AuthToken), u"session-\u00C4\u20AC");
    // Reading the token also copies it from the entry into the object's own record. The empty
    // entry text below relies on this copy being there.
    EXPECT_EQ(std::u16string(Other->Map.Text(SlotAuthToken).GetText()), u"session-\u00C4\u20AC");
    EXPECT_EQ((DWORD)GetNumber(Other, &IServer::get_AuthDigest), TextChecksum(u"session-\u00C4\u20AC"));
    // An empty entry text leaves the object's own token.
    ServerMapStore->SetEntryString(0x64000, EntryStringAuthToken, LVSERVERMAPPROP_STR());
    EXPECT_EQ(GetText(Other, &IServer::get_AuthToken), u"session-\u00C4\u20AC");

    // A collection map without a token of its own shows its host's digest.
    CServer* Folder = NewServer();
    Folder->put_InstanceId(0x65000);
    Folder->put_MapIndex(6);
    Folder->put_FolderType(2);
    // With this link the folder reads and writes its token through the host's entry, so one logon
    // serves both maps.
    Folder->put_HostServer(0x64000);
    PutText(Folder, &IServer::put_Name, u"Folder");
    PutText(Folder, &IServer::put_LumavaultAddress, u"http://host.example/f/");
    ASSERT_EQ(Folder->Save(&Result), S_OK);
    PutText(Host, &IServer::put_AuthToken, u"xyz");
    EXPECT_EQ((DWORD)GetNumber(Folder, &IServer::get_AuthDigest), TextChecksum(u"xyz"));
    EXPECT_EQ(GetText(Folder, &IServer::get_AuthToken), u"xyz");
    // Its token goes to the host's entry.
    PutText(Folder, &IServer::put_AuthToken, u"fresh");
    EXPECT_EQ(GetText(Host, &IServer::get_AuthToken), u"fresh");
    EXPECT_EQ(TextChecksum(u""), 0u);
    // For this text the sum is 97 + 0 + 98 + 1 = 196: each character adds its code and its
    // position, counted from 0.
    EXPECT_EQ(TextChecksum(u"ab"), (DWORD)(u'a' + 0 + u'b' + 1));

    // A map that the driver holds asks the driver, which is not there.
    Host->put_Options(0x100000);
    EXPECT_TRUE(FAILED(PutText(Host, &IServer::put_AuthToken, u"driver")));
    // The object's own record takes the new text even though the call failed, so after an error
    // the record no longer shows the token used before.
    EXPECT_EQ(std::u16string(Host->Map.Text(SlotAuthToken).GetText()), u"driver");
    // The starting value is a plain literal and not an allocated BSTR, so it must not be freed. It
    // serves to show that the failing getter sets the pointer to null.
    BSTR Token = (BSTR)u"x";
    EXPECT_TRUE(FAILED(Host->get_AuthToken(&Token)));
    EXPECT_EQ(Token, nullptr);
}

TEST_F(ServerTest, WebLogonTokensNeedTheirPrefix)
{
    CServer* Server = SavedServer(0x66000, 8, u"Web");
    // This plain token is stored before the web logon option goes on, since it would be refused
    // afterwards. It then serves as the mark that later calls left the slot alone.
    PutText(Server, &IServer::put_AuthToken, u"before");
    Server->put_Options(0x40000);
    // The refused texts are one without the prefix, one with it in the wrong case, one lacking its
    // closing dollar sign, and an empty one. The match is exact and needs the whole $WWWAuth$.
    const WCHAR* Refused[] = {u"token", u"$wwwauth$Basic;u/d:p", u"$WWWAuth", u""};
    for (const WCHAR* Text : Refused)
        EXPECT_EQ(PutText(Server, &IServer::put_AuthToken, Text), E_INVALIDARG);
    EXPECT_EQ(Server->put_AuthToken(NULL), E_INVALIDARG);
    // Without a web logon the token is taken and nothing is stored.
    EXPECT_EQ(PutText(Server, &IServer::put_AuthToken, u"$WWWAuth$Basic;u/d:p"), S_OK);
    // S_OK here does not mean the token was stored: the slot still holds the earlier text and no
    // web method is set.
    EXPECT_EQ(std::u16string(Server->Map.Text(SlotAuthToken).GetText()), u"before");
    EXPECT_EQ(MapWebMethod(Server->Map), 0u);

    // The names come from the web credential, which needs the crypt
    // object this test does not register; reading them changes nothing.
    for (auto Get : {&IServer::get_UserName, &IServer::get_Domain, &IServer::get_Name, &IServer::get_Password})
        EXPECT_EQ(GetText(Server, Get, E_UNEXPECTED), u"(null)");
    EXPECT_EQ(std::u16string(Server->Map.Text(SlotAuthToken).GetText()), u"before");
    // The (null) answers are not written back, so the stored user name is still there for when the
    // web credential cannot be read.
    EXPECT_EQ(std::u16string(Server->Map.Text(SlotUserName).GetText()), u"jo");
}

TEST_F(ServerTest, AnotherProcessSeesTheSameSession)
{
    CServer* Server = SavedServer(0x67000, 15, u"Shared");
    // A Server object of the map in another process of the user writes
    // the session's values; this one reads them from the block.
    ASSERT_EQ(Win32Test_InChild([] {
                  // The child opens the shared block through a store object of its own and points
                  // the global at it, because CServer reaches the block through that global.
                  LvServerMapStore* Store = new LvServerMapStore;
                  ServerMapStore = Store;
                  bool Done = false;
                  if (Store->OpenIpcStore()) {
                      // The object is confined to this block so that it is released before the
                      // store below is deleted.
                      LvComPtr<CServer> Other = LvComPtr_Make<CServer>();
                      LONG Result = -1;
                      Other->put_InstanceId(0x67000);
                      LvBstr Token(u"from the child");
                      // The chain stops at the first step that fails and Done stays false, which
                      // the parent sees as a result other than 0.
                      Done = Other->Load(&Result) == S_OK && Other->put_LastError(0x80070005) == S_OK &&
                             Other->put_AuthToken(Token.Get()) == S_OK && Other->put_ReadOnly(1) == S_OK;
                  }
                  delete Store;
                  ServerMapStore = nullptr;
                  return Done;
              }),
              0);
    // Server was not loaded again after the child ran, so these values come from the block. The
    // error code has its top bit set and is negative as a LONG, hence the comparison as DWORD.
    EXPECT_EQ((DWORD)GetNumber(Server, &IServer::get_LastError), 0x80070005u);
    EXPECT_EQ(GetText(Server, &IServer::get_AuthToken), u"from the child");
    EXPECT_EQ(GetNumber(Server, &IServer::get_ReadOnly), 1);
}

}  // namespace
