// The user's Store of server maps beside a drive connected through the
// router: a map added by a Store made by ProgID is saved into the registry
// and the shared block, and is found by the drive's UNC path, by the drive
// letter through the router, and by its handle text.
#include "providertest.h"

#include "lvservermap.h"
#include "servermap/mapstore.h"

namespace {

// Checks that a map saved through the COM Store can be read back by every route a client has.
// SetUp registers LVSvrMap.dll on top of the provider fixture, so that the classes can be created
// by ProgID and CLSID. The test connects a drive, empties the registry list, saves one map, then
// looks for it in the registry, in the shared block and through a second Store. Instance id 42
// ties these checks together.
class StoreMapsTest : public ProviderTest {
protected:
    void SetUp() override
    {
        ProviderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        int Status = -1;
        std::string Out =
            PlvTest_RunProgram({PLV_REGSVR, "LVSvrMap.dll"}, &Status, {"PLV_ROOT=" + Root()}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // Lets COM unload the servers no longer in use before the base fixture stops the emulated
        // server.
        CoFreeUnusedLibraries();
        ProviderTest::TearDown();
    }
};

TEST_F(StoreMapsTest, AMapSavedByTheStoreIsFoundByTheDrivesPath)
{
    // The drive is connected while the fixture's own "demo" entry is still in the list that the
    // next step deletes.
    ASSERT_EQ(Connect(u"X:", u"\\\\PLV@demo\\Home", u"alice", u"pw"), 0u);
    // The Store writes the list from here on.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers");

    CLSID Clsid;
    ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Store", &Clsid), S_OK);
    IStore* Store = NULL;
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)&Store), S_OK);
    LONG Status = -1;
    ASSERT_EQ(Store->Load(&Status), S_OK);
    IServer* Map = NULL;
    ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IServer, (void**)&Map), S_OK);
    std::string Url = ServerUrl();
    std::u16string Address(Url.begin(), Url.end());
    // Options is set before each put and decides where the name goes: with 0x800000 "demo" becomes
    // the server name checked in the block, with 0 "Demo site" becomes the Title checked in the
    // registry.
    struct Text {
        HRESULT (IServer::*Put)(BSTR);
        LONG Options;
        const WCHAR* Value;
    } Texts[] = {{&IServer::put_Name, 0x800000, u"demo"},
                 {&IServer::put_Name, 0, u"Demo site"},
                 {&IServer::put_LumavaultAddress, 0, Address.c_str()},
                 {&IServer::put_UserName, 0, u"alice"},
                 {&IServer::put_WIPFolder, 0, u"DemoWip"}};
    for (const Text& T : Texts) {
        Map->put_Options(T.Options);
        BSTR Value = SysAllocString(T.Value);
        EXPECT_EQ((Map->*T.Put)(Value), S_OK);
        SysFreeString(Value);
    }
    Map->put_InstanceId(42);
    Map->put_FolderType(1);
    // The HRESULT and Status are separate results, so both are checked after each call.
    EXPECT_EQ(Store->CanAdd(Map, 0, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Store->Add(Map, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Store->Save(&Status), S_OK);
    EXPECT_EQ(Status, 0);
    Map->Release();

    // In the registry list and in the block every process of the user reads.
    HKEY Entry = NULL;
    // The list was deleted above, so a Server0 key found here was written by the Store.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\Server0", 0,
                            KEY_READ, &Entry),
              ERROR_SUCCESS);
    WCHAR Title[64] = {};
    DWORD Bytes = sizeof Title, Type = 0;
    EXPECT_EQ(RegQueryValueExW(Entry, u"Title", NULL, &Type, (BYTE*)Title, &Bytes), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(Title), u"Demo site");
    RegCloseKey(Entry);
    LvServerMapStore Block;
    ASSERT_TRUE(Block.OpenIpcStore());
    LVSERVERMAPINFO Stored;
    // The handle set here is the search key; LoadEntry fills in the other slots of the same entry.
    Stored.Set<DWORD>(MapHandle, 42);
    ASSERT_EQ(Block.LoadEntry(&Stored), S_OK);
    EXPECT_EQ(std::u16string(Stored.Text(SlotServerName).GetText()), u"demo");
    EXPECT_EQ(std::u16string(Stored.Text(SlotBaseURL).GetText()), Address);

    struct Case {
        const WCHAR* Criterion;
        // The UNC path differs in case from the connected one and goes below the share, the letter
        // path needs the live X: connection, and the handle text carries the id 42 and uses its
        // own flag.
        LONG Flags;
    } Cases[] = {{u"\\\\plv@demo\\Home\\x", 0x800}, {u"X:\\Projects", 0x800}, {u"Server-42", 0x20}};
    // A second Store has to load the saved map, so a hit cannot come from the object added above.
    IStore* Fresh = NULL;
    ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, (void**)&Fresh), S_OK);
    ASSERT_EQ(Fresh->Load(&Status), S_OK);
    for (const Case& C : Cases) {
        VARIANT Criterion;
        Criterion.vt = VT_BSTR;
        Criterion.bstrVal = SysAllocString(C.Criterion);
        IServer* Found = NULL;
        EXPECT_EQ(Fresh->Find(&Criterion, C.Flags | (LONG)0x80000000, &Found), S_OK);
        // Frees the BSTR allocated for this criterion, before the assertion below can leave the
        // test.
        VariantClear(&Criterion);
        ASSERT_NE(Found, nullptr);
        LONG Id = 0;
        Found->get_InstanceId(&Id);
        EXPECT_EQ(Id, 42);
        Found->Release();
    }
    Fresh->Release();
    Store->Release();
    // Without force the cancel fails while files on the drive are open, so 0 also shows that none
    // were left open.
    EXPECT_EQ(WNetCancelConnection2W(u"X:", 0, FALSE), 0u);
}

}  // namespace
