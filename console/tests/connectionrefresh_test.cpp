// What the connection refresh and the on-demand mount hand to low
// integrity and ask of the network: the store's twin holds the maps but
// none of their tokens, the low-integrity proxy record follows a changed
// proxy only where it exists, and the connectivity test reads the server's
// and the proxy's hosts as the Part's table of addresses says.
#include "console/connectionrefresh.h"
#include "console/drivemount.h"
#include "console/searchconnector.h"

#include "console/tests/logframe.h"
#include "servermap/mapinfo.h"
#include "servermap/mapstore.h"
#include "servermap/persistmaps.h"
#include "servermap/tests/storefixture.h"

#include "support/productkeys.h"

#include "testing/peers.h"
#include "testing/waitfor.h"
#include "win32/win32test.h"

#include <algorithm>
#include <tuple>
#include <fstream>

namespace {

// The frame reports this SID and the proxy test opens the low-integrity keys with it. Both must
// use the same one to reach the same registry record.
constexpr const WCHAR* Sid = u"S-1-5-21-7-7-7-1001";

// A logging frame that fixes the user's SID, sends questions through the real MessageBoxW call so
// that a test can script the answer, and records the parameters meant for the driver.
class SidFrame : public LogFrame {
public:
    const WCHAR* GetUserSidString() override { return Sid; }
    int ShowMessage(const WCHAR* Text, UINT Type) override { return MessageBoxW(NULL, Text, u"Lumavault Drive", Type); }
    // Success lets the caller carry on as if the driver had taken the value. The trailing pointer
    // is not recorded.
    HRESULT UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const void*) override
    {
        Params.push_back({Id, Type, Value});
        return S_OK;
    }
    // Id, type and value of each call, in the order of the calls.
    std::vector<std::tuple<ULONG, ULONG, ULONG>> Params;
};

class ConnectionRefreshTest : public StoreFixture {
protected:
    // The name comes from the store's own function, so the tests follow its naming rule instead of
    // repeating it. The twin's name is this one with a suffix.
    static std::u16string BlockName()
    {
        WCHAR Name[StoreNameChars];
        LvServerMapBaseStore::BlockName(NULL, Name);
        return Name;
    }
    // The text's bytes, in UTF-16 or narrow, anywhere in the block.
    static bool Holds(const BYTE* Bytes, DWORD Size, const std::string& Text)
    {
        // Widening byte by byte is right for ASCII text, which is what the tests search for.
        std::u16string Wide(Text.begin(), Text.end());
        const BYTE* WideBytes = (const BYTE*)Wide.data();
        // The wide text is searched as bytes, so a copy at an odd offset is found too. std::search
        // returns the end of the range when there is no match.
        return std::search(Bytes, Bytes + Size, Text.begin(), Text.end()) != Bytes + Size ||
               std::search(Bytes, Bytes + Size, WideBytes, WideBytes + Wide.size() * sizeof(char16_t)) != Bytes + Size;
    }
    // Each map's title and token as a reader of the block finds them.
    static std::vector<std::pair<std::u16string, std::u16string>> MapsOf(const BYTE* View, DWORD Size)
    {
        // Stays empty when the block cannot be read, so callers must check the size before they
        // index into it.
        std::vector<std::pair<std::u16string, std::u16string>> Found;
        DWORD Capacity;
        memcpy(&Capacity, View + StoreCapacity, 4);
        // The capacity is read from the block itself. One larger than the space behind the header
        // would make the copy below run past the view. Size must be at least StoreData for the
        // subtraction to hold.
        if (Capacity > Size - StoreData)
            return Found;
        // The callers map their views for reading only, so the collection is built over a private,
        // writable copy. Area is declared before Maps and therefore outlives it.
        std::vector<BYTE> Area(View + StoreData, View + StoreData + Capacity);
        PersistIpcServerMaps Maps;
        if (FAILED(Maps.Create(Area.data(), Capacity)))
            return Found;
        for (int i = 0; i < Maps.Count(); i++) {
            // The results of GetText are not looked at. The zeroed buffers make a text that it
            // leaves unwritten read as empty, which is how a missing token shows up.
            WCHAR Title[64] = {}, Token[64] = {};
            Maps.At(i)->GetText(SlotTitle, Title, 64);
            Maps.At(i)->GetText(SlotAuthToken, Token, 64);
            Found.emplace_back(Title, Token);
        }
        return Found;
    }
    // The loaded store with the map "Docs" added, its token
    // "secret-token-of-docs".
    void AddMapWithToken(LvComPtr<IStore>& Store)
    {
        // The assertions below leave just this helper when they fail, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        Store = LoadedStore();
        LvComPtr<IServer> Server = MapOf({u"Docs", u"docs", u"http://127.0.0.1:1/", u"C:\\work"}, 0x4711);
        PutText(Server.Get(), &IServer::put_AuthToken, u"secret-token-of-docs");
        // Starts at a value other than the expected 0, so the check also proves that Add wrote it.
        LONG Status = -1;
        ASSERT_EQ(Store->Add(Server.Get(), &Status), S_OK);
        ASSERT_EQ(Status, 0);
    }
    SidFrame Frame;
};

// Calls the update twice, first without a twin and then with one, and compares what a reader finds
// in the user's own block and in the twin.
TEST_F(ConnectionRefreshTest, TheLowIntegrityTwinGetsTheMapsWithoutTheirTokens)
{
    LvComPtr<IStore> Store;
    ASSERT_NO_FATAL_FAILURE(AddMapWithToken(Store));

    // No twin: nothing to write to, and the error says so.
    EXPECT_EQ(UpdateLowIntegrityIpcServerStore(&Frame), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Frame.Logged("UpdateLowIntegrityIpcServerStore: RES=2")) << Frame.Log();

    std::u16string Twin = BlockName() + u"~LOWPI";
    const DWORD TwinSize = LvServerMapBaseStore::ConfiguredSize();
    // The test plays the low-integrity side and makes the twin itself. The handle stays open until
    // the end because a named mapping goes away with its last handle, and the update would then
    // fail with error 2 again.
    HANDLE Mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, TwinSize, Twin.c_str());
    ASSERT_NE(Mapping, nullptr);
    // A length of 0 maps the whole section. Read access is enough, as the update has to reach the
    // twin by its name.
    BYTE* View = (BYTE*)MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(View, nullptr);
    EXPECT_EQ(UpdateLowIntegrityIpcServerStore(&Frame), 0u) << Frame.Log();

    // The user's own block keeps the token; the twin's reader finds the
    // map, its name, and no token, not even as bytes.
    HANDLE Own = OpenFileMappingW(FILE_MAP_READ, FALSE, BlockName().c_str());
    ASSERT_NE(Own, nullptr);
    BYTE* OwnView = (BYTE*)MapViewOfFile(Own, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(OwnView, nullptr);
    std::vector<std::pair<std::u16string, std::u16string>> OwnMaps = MapsOf(OwnView, TwinSize);
    std::vector<std::pair<std::u16string, std::u16string>> TwinMaps = MapsOf(View, TwinSize);
    // Stops here on an empty list, which the next line would index out of bounds.
    ASSERT_EQ(OwnMaps.size(), 1u);
    EXPECT_EQ(OwnMaps[0], std::make_pair(std::u16string(u"Docs"), std::u16string(u"secret-token-of-docs")));
    ASSERT_EQ(TwinMaps.size(), 1u);
    EXPECT_EQ(TwinMaps[0], std::make_pair(std::u16string(u"Docs"), std::u16string()));
    // Shows that the byte search does find a token that is there. Without this, the negative
    // result for the twin could come from a search that finds nothing anywhere.
    EXPECT_TRUE(Holds(OwnView, TwinSize, "secret-token-of-docs"));
    // Searches for the first part of the token, so a shortened copy left in the twin would be
    // found as well.
    EXPECT_FALSE(Holds(View, TwinSize, "secret-token"));
    UnmapViewOfFile(OwnView);
    CloseHandle(Own);
    UnmapViewOfFile(View);
    CloseHandle(Mapping);
}

// A low-integrity reader of the store (PLV_INTEGRITY=low) is refused the
// user's block and opens the twin, which it makes itself: the maps reach it
// only through the console's copy, and none with its token.
TEST_F(ConnectionRefreshTest, ALowIntegrityReaderFindsTheMapsInTheTwinWithoutTheirTokens)
{
    LvComPtr<IStore> Store;
    ASSERT_NO_FATAL_FAILURE(AddMapWithToken(Store));

    std::string Output = Root() + "/lowreader.out";
    PlvPeerProcess Reader;
    // The reader has to run before the update, because it is the one that makes the twin. It
    // reports "loaded", waits while the maps are copied, and lists them after "go".
    ASSERT_TRUE(Reader.StartWithInput({PLV_STOREMAP, "--list", "--wait"}, Output, {"PLV_INTEGRITY=low"}));
    std::string Line;
    // Waiting for this line keeps the update from running before the twin exists.
    ASSERT_TRUE(PlvTest_WaitForFileLine(Output, 30, &Line)) << PlvTest_ReadFile(Output);
    ASSERT_EQ(Line, "loaded");
    EXPECT_EQ(UpdateLowIntegrityIpcServerStore(&Frame), 0u) << Frame.Log();
    ASSERT_TRUE(Reader.Write("go\n"));
    ASSERT_TRUE(PlvTest_WaitFor([&] { return Reader.Exited(); }, 30));
    // The whole output is compared, so a second map or an extra line fails the test too.
    EXPECT_EQ(PlvTest_ReadFile(Output), "loaded\nmap Docs token 0\n");

    // The user's own process still finds the token in his block.
    LvComPtr<IServer> Own;
    LONG Pos = 0;
    // Puts the position at the start, so that Next returns the map added above.
    ASSERT_EQ(Store->Reset(&Pos), S_OK);
    ASSERT_EQ(Store->Next(&Pos, Own.Put()), S_OK);
    LvBstr Token;
    ASSERT_EQ(Own->get_AuthToken(Token.Put()), S_OK);
    EXPECT_EQ(std::u16string(Token.Get()), u"secret-token-of-docs");
}

// Each case ends with no proxy in use, so a change is reported exactly where UseProxy was 1
// before. The record then gets an empty proxy if it exists, and is not created if it does not.
TEST_F(ConnectionRefreshTest, AChangedProxyReachesOnlyAnExistingLowIntegrityRecord)
{
    struct Case {
        const char* Name;
        LONG UseProxy;           // before the detection
        const WCHAR* Address;    // before the detection
        bool RecordExists;
        // Expected return of DetectServerProxy: 1 when the map's proxy settings changed, otherwise
        // 0.
        int Changed;
    } const Cases[] = {
        {"no proxy before or after", 0, u"", true, 0},
        {"a proxy given up, record there", 1, u"http://old-proxy:8080", true, 1},
        {"a proxy given up, no record", 1, u"http://old-proxy:8080", false, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LvComPtr<IServer> Server = MapOf({u"Docs", u"docs", u"http://127.0.0.1:1/", u"C:\\work"}, 0x4711);
        Server->put_UseProxy(C.UseProxy);
        PutText(Server.Get(), &IServer::put_ProxyAddress, C.Address);
        LONG Index = -1;
        // The record is named after the map's index: index 3 would give LVKVT\Servers\Server3.
        ASSERT_EQ(Server->get_ConnectionParam(LVCONNECTIONPARAMID_MAP_INDEX, &Index), S_OK);
        WCHAR Number[16], Record[64];
        _snwprintf(Number, 16, u"Server%d", (int)Index);
        _snwprintf(Record, 64, u"LVKVT\\Servers\\%s", Number);
        {
            // Removes a record left by an earlier case. The last case needs it missing, and its
            // map may have the same index as the one before. If the parent key cannot be opened,
            // there is nothing to delete.
            LowIntegrityClientKey Parent(Sid, u"LVKVT\\Servers");
            if (Parent.Open(KEY_ALL_ACCESS) == ERROR_SUCCESS)
                RegDeleteKeyW(Parent.GetHandle(), Number);
        }
        if (C.RecordExists) {
            LowIntegrityClientKey Made(Sid, Record);
            // A marker that differs from the empty text written for a proxy given up, so a record
            // left alone can be told from one updated.
            ASSERT_EQ(Made.WriteString(u"Proxy", u"untouched"), ERROR_SUCCESS);
        }
        EXPECT_EQ(DetectServerProxy(&Frame, Server.Get()), C.Changed) << Frame.Log();
        EXPECT_TRUE(Frame.Logged("Proxy not in use")) << Frame.Log();

        WCHAR Proxy[64] = {};
        // Opened after the detection, so it sees the record as the detection left it.
        LowIntegrityClientKey Read(Sid, Record);
        LSTATUS Found = Read.QueryString(u"Proxy", 64, Proxy);
        if (!C.RecordExists)
            EXPECT_NE(Found, ERROR_SUCCESS) << "the record is not made here";
        else
            EXPECT_EQ(std::u16string(Proxy), C.Changed ? u"" : u"untouched");
    }
}

// Runs the refresh once for each answer. Cancel must leave no trace, No reloads both
// configurations, and Yes also clears the file read cache.
TEST_F(ConnectionRefreshTest, TheRefreshQuestionSaysHowMuchIsFlushed)
{
    LvComPtr<IStore> Store = LoadedStore();
    // No domain: the proxy reload loads it through "Lumavault", the server
    // reload through "Home".
    AddMap(Store.Get(), {u"Docs", u"docs", u"http://127.0.0.1:1/", u"C:\\work"}, 0x4711);
    struct Case {
        const char* Name;
        int Answer;
        bool Reloads;
        bool Flushes;
    } const Cases[] = {
        {"Cancel changes nothing", IDCANCEL, false, false},
        {"No keeps the file cache and the work files", IDNO, true, false},
        {"Yes flushes them too", IDYES, true, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A new frame, status table and connector for each case, so that logs, parameters and
        // entries of one answer cannot satisfy the checks of the next.
        SidFrame Own;
        ServerStatusTable Table;
        PlvSearchConnector Search(&Own);
        // Must be set before the refresh, which asks its question through the frame's ShowMessage
        // and so through MessageBoxW.
        Win32Test_AnswerMessageBox(C.Answer, u"temporäre Daten der Benutzeranmeldung");
        RefreshConnection(&Own, Table, Search);
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        EXPECT_EQ(Own.Logged("ReloadProxyConfiguration"), C.Reloads) << Own.Log();
        EXPECT_EQ(Own.Logged("ReloadServerConfiguration"), C.Reloads) << Own.Log();
        EXPECT_EQ(Own.Log().find("\\\\PLV@docs\\Lumavault") != std::string::npos, C.Reloads) << Own.Log();
        EXPECT_EQ(Own.Log().find("\\\\PLV@docs\\Home") != std::string::npos, C.Reloads) << Own.Log();
        EXPECT_EQ(Own.Logged("MrxClearFilereadCache"), C.Flushes) << Own.Log();
        // Both reloading answers send one driver parameter in total, not one for each reload.
        EXPECT_EQ(Own.Params.size(), C.Reloads ? 1u : 0u);
        if (!Own.Params.empty()) {
            EXPECT_EQ(Own.Params[0], std::make_tuple(17ul, 1ul, 1ul)) << "the driver drops the cached connection state";
        }
        // 0x4711 is the number the map was added with. The reload has to leave an entry for it in
        // the table, and Find gives a negative index when there is none.
        ServerStatusEntry Entry = {0x4711, 9, 0};
        EXPECT_EQ(Table.Find(&Entry) >= 0, C.Reloads);
    }
}

TEST_F(ConnectionRefreshTest, TheConnectivityTestReadsTheServersOrTheProxysHost)
{
    // Names the two hosts that the cases look up. The temporary stream closes at the end of the
    // statement, so the file is complete before the first lookup.
    std::ofstream(Root() + "/hosts") << "127.0.0.9 docs.example proxy.example\n";
    struct Case {
        const char* Name;
        const WCHAR* Address;
        const WCHAR* Proxy;    // NULL: no proxy in use
        // 1 means a literal address that needed no lookup, 0 a host that was looked up, and
        // E_UNEXPECTED an address or proxy without a scheme.
        HRESULT Result;
        const char* Logged;
    } const Cases[] = {
        {"an IPv4 literal, proxy not looked at", u"https://127.0.0.2:8443/lv", u"no-scheme", 1,
         "host name is already ipv4 (127.0.0.2)"},
        {"a host name", u"http://docs.example/lv", NULL, 0, "RemoteHost=docs.example, RemoteIP=127.0.0.9"},
        {"through a proxy", u"http://elsewhere.invalid/", u"http://proxy.example:3128", 0,
         "RemoteHost=elsewhere.invalid, ProxyHost=proxy.example, ProxyIP=127.0.0.9"},
        {"an address without scheme", u"docs.example/lv", NULL, E_UNEXPECTED, "OpenServerFolder"},
        {"a proxy without scheme", u"http://docs.example/", u"proxy.example:3128", E_UNEXPECTED, "OpenServerFolder"},
        {"0.0.0.0 is no literal to trust", u"http://0.0.0.0/", NULL, 0, "RemoteHost=0.0.0.0, RemoteIP=0.0.0.0"},
    };
    // The first case passes a proxy that would fail by itself, as the fifth case shows, so its
    // result of 1 proves that the literal is decided first. In the third case the server's host is
    // not in the hosts file, so success has to come from the proxy's address.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SidFrame Own;
        // Gives the two E_UNEXPECTED cases a text to find, so that every case can go through the
        // same log check.
        Own.LogText(0, u"OpenServerFolder");
        LvComPtr<IServer> Server = MapOf({u"Docs", u"docs", C.Address, u"C:\\work"}, 0x4711);
        Server->put_UseProxy(C.Proxy != NULL ? 1 : 0);
        PutText(Server.Get(), &IServer::put_ProxyAddress, C.Proxy);
        EXPECT_EQ(TestNetConnectivity(&Own, Server.Get()), C.Result) << Own.Log();
        EXPECT_TRUE(Own.Logged(C.Logged)) << Own.Log();
    }

    char Host[128];
    EXPECT_FALSE(UrlHostText(u"docs.example", Host));
    // 200 characters do not fit the 128-byte buffer, which leaves room for 127 and the terminating
    // zero.
    std::u16string Long = u"http://" + std::u16string(200, u'a') + u":80/x";
    ASSERT_TRUE(UrlHostText(Long.c_str(), Host));
    EXPECT_EQ(std::string(Host), std::string(127, 'a')) << "127 characters at most, the port cut off after";
}

}
