/*
 * Tests the places a server map can come from: the installation's first map, the client's server
 * list and the credential store. PLVNP_FLAG_MAPS_LOADED selects between the last two, the list
 * when it is set and the store when it is clear, as the fixture leaves it. The list tests use
 * registry keys of the user, while the store is a fake whose properties and recorded calls the
 * test can inspect. Proxies come from outside the entry itself: from the first map's rules for a
 * list server, from the user's preference for a store server.
 */
#include "doubles.h"
#include "nptest.h"

#include "support/comptr.h"

namespace {
const char16_t* const Parameters = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const char16_t* const List = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers";
const char16_t* const Network = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network";

class SourcesTest : public NpTest {
protected:
    // Builds the key of one list entry from a single digit, so i must lie between 0 and 9.
    static std::u16string Entry(int i) { return std::u16string(List) + u"\\Server" + (char16_t)(u'0' + i); }
};

TEST_F(SourcesTest, TheInstallationsFirstMap)
{
    // An accepted address needs http or https. The part from lvweb on is cut off, other paths stay
    // and get a closing slash, so /root becomes /root/.
    struct Case {
        const WCHAR* Address;    // nullptr: not configured
        HRESULT Result;
        const WCHAR* Stored;
    } Cases[] = {
        {u"https://files.example/lvweb/start", S_OK, u"https://files.example/"},
        {u"http://files.example:8080/root", S_OK, u"http://files.example:8080/root/"},
        {u"http://files.example/", S_OK, u"http://files.example/"},
        {u"ftp://files.example/", E_FAIL, nullptr},
        {u"?", E_FAIL, nullptr},
        {u"files.example", E_FAIL, nullptr},
    };
    PlvServerMap Map;
    // 1 means that no first map is asked for, E_FAIL that one is asked for but unusable. As 1 also
    // passes SUCCEEDED, callers have to compare with S_OK.
    EXPECT_EQ(PlvNp_ReadFirstMap(&Map), 1);
    SetNumber(HKEY_LOCAL_MACHINE, Parameters, u"MapFirstServer", 1);
    EXPECT_EQ(PlvNp_ReadFirstMap(&Map), E_FAIL);
    // A "?" stands for a value that was not configured; the user name below comes out empty, and
    // the same text as an address is refused.
    SetText(HKEY_LOCAL_MACHINE, Parameters, u"FirstMap.UserName", u"?");
    SetText(HKEY_LOCAL_MACHINE, Parameters, u"FirstMap.ProxyAddress", u"http://proxy:3128");
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Address));
        SetText(HKEY_LOCAL_MACHINE, Parameters, u"FirstMap.ServerAddress", C.Address);
        EXPECT_EQ(PlvNp_ReadFirstMap(&Map), C.Result);
        if (C.Result != S_OK)
            continue;
        EXPECT_EQ(std::u16string(Map.ServerAddress), C.Stored);
        EXPECT_EQ(std::u16string(Map.ServerName), u"files.example");
        // No domain was stored, so this is the default.
        EXPECT_EQ(std::u16string(Map.Domain), u"Lumavault");
        EXPECT_EQ(std::u16string(Map.UserName), u"");
        EXPECT_EQ(Map.Handle, PLVNP_FIRST_MAP_HANDLE);
        EXPECT_TRUE(Map.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
    }
    // MapFirstServer turns the map on with the value 1; 2 counts as off although a valid address
    // could be stored.
    SetNumber(HKEY_LOCAL_MACHINE, Parameters, u"MapFirstServer", 2);
    EXPECT_EQ(PlvNp_ReadFirstMap(&Map), 1);
}

TEST_F(SourcesTest, TheClientsServerList)
{
    // Makes the client's list the source for PlvNp_FindSourceServer in the second half of this
    // test.
    PlvNp_Module.Flags |= PLVNP_FLAG_MAPS_LOADED;
    // Count is 2 though three keys follow. Server0 does not count, so the search has to go on to
    // Server2 to see both usable entries.
    SetNumber(HKEY_CURRENT_USER, List, u"Count", 2);
    // Server0 has no BaseURL and does not count.
    SetText(HKEY_CURRENT_USER, Entry(0), u"ServerName", u"broken");
    // No ServerName is stored here. The name is taken from the host of the address, which is how
    // FIRST.example finds the entry, in either case.
    SetText(HKEY_CURRENT_USER, Entry(1), u"BaseURL", u"http://first.example/");
    SetText(HKEY_CURRENT_USER, Entry(1), u"UserName", u"?");
    SetNumber(HKEY_CURRENT_USER, Entry(1), u"State", 0x50);
    SetNumber(HKEY_CURRENT_USER, Entry(1), u"SessLife", 60);
    SetText(HKEY_CURRENT_USER, Entry(2), u"BaseURL", u"http://second.example/");
    SetText(HKEY_CURRENT_USER, Entry(2), u"ServerName", u"second");
    SetText(HKEY_CURRENT_USER, Entry(2), u"Domain", u"DOM");
    SetText(HKEY_CURRENT_USER, Entry(2), u"Proxy", u"http://proxy:81");
    SetNumber(HKEY_CURRENT_USER, Entry(2), u"Data", 0x400);

    PlvServerMap Map;
    ASSERT_EQ(PlvNp_FindListServer(u"FIRST.example", nullptr, FALSE, &Map), S_OK);
    EXPECT_EQ(std::u16string(Map.UserName), u"");
    EXPECT_EQ(Map.AccessFlags & 0xFF, (ULONG)SERVERMAP_ACCESS_DIGEST);
    EXPECT_TRUE(Map.AccessFlags & 0x2000);
    EXPECT_EQ(PlvNp_FindListServer(u"broken", nullptr, FALSE, &Map), E_INVALIDARG);
    // A null domain accepts an entry of whatever domain, but a given one must agree. The
    // comparison ignores case, as "dom" below matches the stored DOM.
    EXPECT_EQ(PlvNp_FindListServer(u"second", u"OTHER", FALSE, &Map), E_INVALIDARG);
    // A list server's proxy follows the installation's first-map rules.
    ASSERT_EQ(PlvNp_FindSourceServer(u"second", u"dom", FALSE, &Map), S_OK);
    EXPECT_EQ(std::u16string(Map.ProxyAddress), u"");
    EXPECT_FALSE(Map.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
    SetText(HKEY_LOCAL_MACHINE, Parameters, u"FirstMap.ProxyAddress", u"http://first-proxy:1");
    ASSERT_EQ(PlvNp_FindSourceServer(u"second", u"dom", FALSE, &Map), S_OK);
    EXPECT_EQ(std::u16string(Map.ProxyAddress), u"http://first-proxy:1");
    EXPECT_TRUE(Map.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);

    // A new entry goes at the end; Count follows.
    PlvServerMap New = {};
    PlvNp_CopyText(New.ServerName, 56, u"third");
    PlvNp_CopyText(New.ServerAddress, 128, u"https://third.example/");
    New.AccessFlags = SERVERMAP_ACCESS_BASIC;
    New.Handle = 42;
    // For a name not in the list the index equals Count, the place where a new entry goes.
    EXPECT_EQ(PlvNp_FindListIndex(u"third"), 2u);
    // Index 7 lies beyond the end, so the entry is written at index 2 instead, leaving no gap in
    // the numbering.
    ASSERT_EQ(PlvNp_WriteServerList(7, &New), S_OK);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, Entry(2), u"BaseURL"), u"https://third.example/");
    EXPECT_EQ(PlvNp_ReadDword(HKEY_CURRENT_USER, Entry(2).c_str(), u"State", 0), 0x40u);
    EXPECT_EQ(PlvNp_ReadDword(HKEY_CURRENT_USER, List, u"Count", 0), 3u);
    EXPECT_EQ(PlvNp_FindListIndex(u"THIRD"), 2u);
    // Reads the entry back: the handle and the BASIC access, stored as State 0x40, must survive
    // the round trip.
    ASSERT_EQ(PlvNp_FindListServer(u"third", nullptr, FALSE, &Map), S_OK);
    EXPECT_EQ(Map.Handle, 42u);
    EXPECT_EQ(Map.AccessFlags & 0xFF, (ULONG)SERVERMAP_ACCESS_BASIC);
}

TEST_F(SourcesTest, StoreServersBecomeMaps)
{
    FakeServer S;
    S.Properties = {{u"InstanceId", u"7"},           {u"SessionFlags", u"0x00502000"}, {u"ReadOnly", u"1"},
                    {u"Name", u"vault"},            {u"Password", u"pw"},             {u"LumavaultAddress", u"https://vault/"},
                    {u"UserName", u"bob"},          {u"ConnectionParam23", u"30"},    {u"AlternateName", u"realm"},
                    {u"AlternateUserName", u"win"}, {u"AlternatePassword", u"winpw"}, {u"AlternateDomain", u"WD"}};
    FakeStore().Servers.push_back(S);
    SysuserId Key = {};
    PlvServerMap Map;
    // The store holds its own copy of S, so changes must go through this reference. It stays valid
    // as long as no server is added to the vector.
    FakeServer& Held = FakeStore().Servers[0];
    LvComPtr<PlvNpStore> Store;
    ASSERT_EQ(PlvNp_CreateStore(Store.Put()), S_OK);
    // Sets the enumeration to its start, so that Next hands out the single server.
    Store->Reset();
    LvComPtr<PlvNpServer> Server;
    ASSERT_EQ(Store->Next(Server.Put()), S_OK);
    ASSERT_EQ(PlvNp_ServerMapFromStore(&Map, Server.Get(), &Key, FALSE), S_OK);
    EXPECT_EQ(Map.Handle, 7u);
    EXPECT_EQ(std::u16string(Map.ServerName), u"vault");
    EXPECT_EQ(std::u16string(Map.Password), u"pw");
    // The store server has no Domain property, so the default is used. AlternateDomain is a
    // separate thing and ends in WwwAuthDomain.
    EXPECT_EQ(std::u16string(Map.Domain), u"Lumavault");
    EXPECT_TRUE(Map.StateFlags & SERVERMAP_STATE_KEEP);
    EXPECT_EQ(Map.AccessFlags & 0xFF, (ULONG)SERVERMAP_ACCESS_DIGEST);
    EXPECT_TRUE(Map.AccessFlags & 0x2000);
    EXPECT_EQ(std::u16string(Map.WwwAuthUserName), u"win");
    EXPECT_EQ(std::u16string(Map.WwwAuthPassword), u"winpw");
    EXPECT_EQ(std::u16string(Map.WwwAuthDomain), u"WD");
    // The server's options are as they were.
    EXPECT_EQ(Held.Properties[u"Options"], u"0x0");

    // Proxies by the user's preference.
    SetNumber(HKEY_CURRENT_USER, Network, u"ProxyType", 1);
    SetText(HKEY_CURRENT_USER, Network, u"ProxyHost", u"proxy.test");
    // Type 1 uses the user's fixed host with the default port, type 2 asks the server object. With
    // type 2 and ConnectionParam30 at "1" the result is 1 and the flag is cleared. The unknown
    // type 9 also gives 1.
    EXPECT_EQ(PlvNp_GetProxyForServer(&Map, Server.Get()), S_OK);
    EXPECT_EQ(std::u16string(Map.ProxyAddress), u"http://proxy.test:8000");
    EXPECT_TRUE(Map.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
    SetNumber(HKEY_CURRENT_USER, Network, u"ProxyType", 2);
    Held.Properties[u"UseProxy"] = u"1";
    Held.Properties[u"ProxyAddress"] = u"http://auto:1";
    EXPECT_EQ(PlvNp_GetProxyForServer(&Map, Server.Get()), S_OK);
    EXPECT_EQ(std::u16string(Map.ProxyAddress), u"http://auto:1");
    // The whole list is compared, so order counts: the proxy address is asked for before its use,
    // and no other call may have been recorded by then.
    EXPECT_EQ(Held.Calls, (std::vector<std::u16string>{u"set ProxyAddressAsked=*", u"set UseProxyAsked=2"}));
    Held.Properties[u"ConnectionParam30"] = u"1";
    EXPECT_EQ(PlvNp_GetProxyForServer(&Map, Server.Get()), 1);
    EXPECT_FALSE(Map.AccessFlags & SERVERMAP_ACCESS_HTTP_PROXY);
    SetNumber(HKEY_CURRENT_USER, Network, u"ProxyType", 9);
    EXPECT_EQ(PlvNp_GetProxyForServer(&Map, Server.Get()), 1);
    Server = nullptr;
    Store = nullptr;

    // The store is the source while the list is not: found by name and
    // domain, its token handed out.
    FakeStore().Servers[0].Properties[u"AuthToken"] = u"tok-1";
    ASSERT_EQ(PlvNp_FindSourceServer(u"VAULT", nullptr, FALSE, &Map), S_OK);
    EXPECT_EQ(PlvNp_FindSourceServer(u"vault", u"Other", FALSE, &Map), E_INVALIDARG);
    // The token is handed over to the caller, who must release it with PlvNp_Free.
    char* Token = nullptr;
    ASSERT_EQ(PlvNp_FindStoreServer(u"vault", &Token), S_OK);
    EXPECT_STREQ(Token, "tok-1");
    PlvNp_Free(Token);
    EXPECT_EQ(PlvNp_FindStoreServer(u"none", &Token), E_INVALIDARG);
    // A store that cannot be loaded gives E_UNEXPECTED, which differs from the E_INVALIDARG for a
    // name or domain not found.
    FakeStore().LoadResult = E_FAIL;
    EXPECT_EQ(PlvNp_FindSourceServer(u"vault", nullptr, FALSE, &Map), E_UNEXPECTED);
    PlvNp_Module.Flags |= PLVNP_FLAG_MAPS_LOADED;
    EXPECT_EQ(PlvNp_FindStoreServer(u"vault", &Token), E_FAIL);
}
}
