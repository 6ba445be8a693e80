// The More Places workers against the emulated server through the real
// store, gateway and item library: hits posted and moved into a list, the
// top level left out of the orphans, a map the store lacks, and a worker
// freed while its request stalls at the server, which waits for its thread.
#include "shellext/enumworkers.h"
#include "shellext/mapdialogs.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include "win32/win32dialog.h"
#include "win32/win32window.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

class EnumWorkersTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll",
                                                   "CipherKit.dll", "PlvOutsideObjects.dll"},
                                                  &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed", Seed(),
                                                    "--fault-queue", Root() + "/faults"}));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
        ASSERT_NO_FATAL_FAILURE(AddMap());
        Window = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        ASSERT_NE(Window, nullptr);
    }
    void TearDown() override
    {
        if (Window != NULL)
            DestroyWindow(Window);
        Map.Reset();
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    virtual std::string Seed() { return PlvTest_SourceDir() + "/tests/server/samples/demo.json"; }
    // The options of the logon (0x20: the password as it is).
    virtual LONG LogonOptions() const { return 0x20; }
    // The map "demo" in the user's store, alice logged on through it.
    void AddMap()
    {
        LvComPtr<IStore> Store;
        ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Map.PutVoid()), S_OK);
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        LvBstr Name(u"demo"), Address(std::u16string(Url.begin(), Url.end()).c_str()), User(u"alice"),
            Password(u"alice-demo");
        ASSERT_EQ(Map->put_Name(Name.Get()), S_OK);
        ASSERT_EQ(Map->put_Options(0x800000), S_OK);
        ASSERT_EQ(Map->put_Name(Name.Get()), S_OK);
        ASSERT_EQ(Map->put_Options(0), S_OK);
        ASSERT_EQ(Map->put_LumavaultAddress(Address.Get()), S_OK);
        ASSERT_EQ(Map->put_UserName(User.Get()), S_OK);
        ASSERT_EQ(Map->put_Password(Password.Get()), S_OK);
        ASSERT_EQ(Map->put_InstanceId(0x31), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Store->Load(&Status), S_OK);
        ASSERT_EQ(Store->Add(Map.Get(), &Status), S_OK);
        ASSERT_EQ(Store->Save(&Status), S_OK);
        ASSERT_EQ(Map->put_Password(Password.Get()), S_OK);
        ASSERT_EQ(Map->put_Options(LogonOptions()), S_OK);
        ASSERT_EQ(Map->Logon(&Status), S_OK);
        ASSERT_EQ(Status, 0);
    }
    // The notifications posted so far, waiting up to 30 s for the final one.
    std::vector<WPARAM> Notifications(PlvEnumWorker* Worker)
    {
        std::vector<WPARAM> Counts;
        MSG Message;
        for (int I = 0; I < 600 && (Counts.empty() || Counts.back() != 0); I++) {
            if (PeekMessageW(&Message, Window, MAPDLG_ENUMNOTIFY, MAPDLG_ENUMNOTIFY, PM_REMOVE)) {
                EXPECT_EQ((PlvEnumWorker*)Message.lParam, Worker);
                Counts.push_back(Message.wParam);
            } else {
                MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
            }
        }
        return Counts;
    }

    PlvEmulatedServer Server;
    LvComPtr<IServer> Map;
    HWND Window = NULL;
};

TEST_F(EnumWorkersTest, HitsArePostedAndMovedIntoTheListWithTheirHandles)
{
    PlvFileSearchWorker Search(Map.Get(), Window);
    Search.searchText = u"Plan";
    ASSERT_EQ(Search.Start(), S_OK);
    std::vector<WPARAM> Counts = Notifications(&Search);
    ASSERT_EQ(Counts.size(), 2u);
    EXPECT_GT(Counts[0], 0u);
    HWND Combo = CreateWindowExW(0, u"ComboBox", u"", WS_VISIBLE | CBS_DROPDOWN, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    EXPECT_EQ(Search.FillComboBox(Combo, 1), (int)Counts[0]);
    std::u16string Title, Handle;
    int Level = 0;
    ASSERT_TRUE(ReadMapComboEntry(Combo, 0, Title, &Level, Handle));
    EXPECT_EQ(Title, u"Plan.txt");
    EXPECT_EQ(Handle, u"File-20");
    EXPECT_EQ(Level, 1);
    // Each hit is handed over once.
    EXPECT_EQ(Search.FillComboBox(Combo, 1), 0);
    DestroyWindow(Combo);
    EXPECT_EQ(Search.Stop(), S_OK);
    EXPECT_EQ(Search.error, 0u);

    // Every collection of the demo stands at the top level: no orphans.
    PlvFolderSearchWorker Orphans(Map.Get(), Window);
    Orphans.orphans = TRUE;
    ASSERT_EQ(Orphans.Start(), S_OK);
    EXPECT_EQ(Notifications(&Orphans), std::vector<WPARAM>{0});
    EXPECT_EQ(Orphans.hitsSoFar, 2);
}

TEST_F(EnumWorkersTest, AMapTheStoreLacksStartsNothing)
{
    ASSERT_EQ(Map->put_InstanceId(0x77), S_OK);
    PlvChildFolderEnumWorker Listing(Map.Get(), Window);
    EXPECT_EQ(Listing.Start(), E_UNEXPECTED);
    EXPECT_EQ(Listing.error, 1359u);
    MSG Message;
    EXPECT_FALSE(PeekMessageW(&Message, Window, MAPDLG_ENUMNOTIFY, MAPDLG_ENUMNOTIFY, PM_REMOVE));
}

TEST_F(EnumWorkersTest, AWorkerFreedWhileItsRequestStallsWaitsForItsThread)
{
    // A title search stalled at the search, and an orphan search stalled at
    // its listing of the top level, before the search it goes on to.
    const struct {
        const char* Fault;
        const char16_t* Text;
    } Cases[] = {{"Search stall=20000", u"Harbour"}, {"PROPFIND stall=20000", u""}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Fault);
        std::ofstream(Root() + "/faults") << C.Fault << "\n";
        auto Search = std::make_unique<PlvFolderSearchWorker>(Map.Get(), Window);
        Search->searchText = C.Text;
        Search->orphans = *C.Text == 0;
        ASSERT_EQ(Search->Start(), S_OK);
        for (int I = 0; I < 600 && Search->state != EnumWorkerInRequest; I++) {
            MsgWaitForMultipleObjects(0, NULL, FALSE, 50, QS_ALLINPUT);
            // The first case's notifications would end each wait at once.
            MSG Earlier;
            while (PeekMessageW(&Earlier, Window, 0, 0, PM_REMOVE)) {
            }
        }
        ASSERT_EQ(Search->state, EnumWorkerInRequest);
        ULONGLONG Before = GetTickCount64();
        // The request is cancelled; the thread ends before the worker goes
        // and touches none of it after the cancel.
        Search.reset();
        EXPECT_LT(GetTickCount64() - Before, 15000u);
    }
}

// A server whose schema derives the class Invoice from the documents; the
// logon refreshes the schema cache the class enumerator reads.
class CustomClassesTest : public EnumWorkersTest {
protected:
    std::string Seed() override
    {
        std::string File = Root() + "/classes.json";
        std::ofstream(File) << R"({"users": [{"username": "alice", "password": "alice-demo", "handle": "User-5"}],)"
                               R"( "schema": {"version": "3", "classes": [{"name": "Invoice", "base_class": "Document",)"
                               R"( "label": "Rechnung", "props": [{"name": "amount", "label": "Amount", "type": "Float"}]}]},)"
                               R"( "items": [{"kind": "Collection", "name": "Projects", "handle": "Collection-10",)"
                               R"( "children": []},)"
                               R"( {"kind": "File", "name": "Loose.txt", "handle": "File-20",)"
                               R"( "versions": [{"document": "Loose.txt", "content": "loose"}]},)"
                               R"( {"kind": "File", "name": "Bill.pdf", "handle": "File-21", "class": "Invoice",)"
                               R"( "versions": [{"document": "Bill.pdf", "content": "bill"}]}]})";
        return File;
    }
    LONG LogonOptions() const override { return 0x20 | 0x800; }
};

// The class enumerator lists the server's own class, derived from the
// documents; the orphan search for documents finds one of that class too.
TEST_F(CustomClassesTest, TheOrphanSearchTakesTheServersDerivedClasses)
{
    LvBstr Name(u"ClassEnumerator");
    LvComPtr<IDispatch> Made;
    LvComPtr<IEnumObj> Classes;
    ASSERT_EQ(Map->CreateObject(Name.Get(), Made.Put()), S_OK);
    ASSERT_EQ(Made->QueryInterface(IID_IEnumObj, Classes.PutVoid()), S_OK);
    std::vector<std::u16string> Derived;
    LONG Status = 0;
    Classes->reset(&Status);
    for (;;) {
        LvComPtr<IDispatch> Each;
        LvComPtr<IItemObj> Item;
        if (FAILED(Classes->Next(&Status, Each.Put())) || !Each ||
            FAILED(Each->QueryInterface(IID_IItemObj, Item.PutVoid())))
            break;
        LONG Base = 0, Type = 0;
        LvBstr Id;
        Item->get_BaseTypeNum(&Base);
        Item->get_TypeNum(&Type);
        Item->get_typeId(Id.Put());
        if (Base == 3 && Type != 3 && Id.Get() != NULL)
            Derived.push_back(Id.Get());
    }
    EXPECT_EQ(Derived, std::vector<std::u16string>{u"Invoice"});

    PlvFileSearchWorker Orphans(Map.Get(), Window);
    Orphans.orphans = TRUE;
    ASSERT_EQ(Orphans.Start(), S_OK);
    std::vector<WPARAM> Counts = Notifications(&Orphans);
    ASSERT_FALSE(Counts.empty());
    HWND Combo = CreateWindowExW(0, u"ComboBox", u"", WS_VISIBLE | CBS_DROPDOWN, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    Orphans.FillComboBox(Combo, 0);
    std::vector<std::u16string> Found;
    for (int I = 0;; I++) {
        std::u16string Title, Handle;
        int Level = 0;
        if (!ReadMapComboEntry(Combo, I, Title, &Level, Handle))
            break;
        Found.push_back(Title);
    }
    DestroyWindow(Combo);
    std::sort(Found.begin(), Found.end());
    EXPECT_EQ(Found, (std::vector<std::u16string>{u"Bill.pdf", u"Loose.txt"}));
    EXPECT_EQ(Orphans.Stop(), S_OK);
}

}  // namespace
