// The Server object's protection of its map, its work folders and the
// gateway handlers it hands out: the protection codes of one process and
// of two, the folders made below the Work folder and refused outside it,
// and handlers of the real gateway module.
#include "servermap/mapstore.h"
#include "servermap/server.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "win32/tests/inchild.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// What a protection call answers: its HRESULT and its code.
struct Code {
    HRESULT Hr;
    LONG Res;
    // S_FALSE carries several meanings here, so both halves must match: {S_FALSE, 1} and {S_FALSE,
    // -503} are different answers.
    bool operator==(const Code& other) const { return Hr == other.Hr && Res == other.Res; }
};
// googletest finds this by argument-dependent lookup and uses it in failure messages: S_FALSE with
// -503 prints as "1/-503". The switch back to decimal keeps the code readable.
void PrintTo(const Code& code, std::ostream* out) { *out << std::hex << code.Hr << "/" << std::dec << code.Res; }

// Gives each test its own map store behind the global ServerMapStore, and server objects that
// share map 0x7001 unless told otherwise. Tests work with raw pointers, and the fixture does the
// releasing.
class ServerOpenTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        // The folder buffers belong to the module, not to the fixture. Tests overwrite them in
        // place, so both are copied here and put back in TearDown; otherwise one test's paths
        // would reach the next.
        memcpy(SavedWork, LvsupModuleCore.WorkFolder, sizeof SavedWork);
        memcpy(SavedPrograms, LvsupModuleCore.ProgramsFolder, sizeof SavedPrograms);
        // TearDown deletes whatever this global points to. A test that aims it at another store
        // must put this one back before it ends.
        ServerMapStore = new LvServerMapStore;
        ASSERT_TRUE(ServerMapStore->OpenIpcStore());
    }
    void TearDown() override
    {
        // The servers go before the store, because their calls reach it through ServerMapStore.
        for (CServer* Server : m_servers)
            Server->Release();
        delete ServerMapStore;
        ServerMapStore = nullptr;
        memcpy(LvsupModuleCore.WorkFolder, SavedWork, sizeof SavedWork);
        memcpy(LvsupModuleCore.ProgramsFolder, SavedPrograms, sizeof SavedPrograms);
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    // The reference from new stays in m_servers until TearDown, so callers must not release the
    // result. Two calls with the default handle give two objects on one map, which the protection
    // tests rely on. Nothing is stored until Save.
    CServer* NewServer(DWORD handle = 0x7001)
    {
        auto* Server = new CServer;
        m_servers.push_back(Server);
        Server->put_InstanceId((LONG)handle);
        return Server;
    }
    // A map saved into the block, and a second object on it.
    CServer* SavedServer(DWORD handle = 0x7001, const WCHAR* wipDir = u"srv")
    {
        CServer* Server = NewServer(handle);
        Server->put_MapIndex(3);
        Server->Map.Text(SlotTitle).SetText(u"Docs");
        Server->Map.Text(SlotBaseURL).SetText(u"https://docs.example/");
        Server->Map.Text(SlotUserName).SetText(u"jo");
        // This names the folder made below WIP, MON and TMP: "srv" leads to Work/WIP/srv and its
        // two siblings.
        Server->Map.Text(SlotWipDir).SetText(wipDir);
        LONG Result = -1;
        EXPECT_EQ(Server->Save(&Result), S_OK);
        EXPECT_EQ(Result, 0);
        return Server;
    }
    static Code Protect(CServer* server)
    {
        // The start values match no answer the tests expect, so a call that leaves the code
        // unwritten fails the comparison instead of passing by luck.
        Code Out = {E_FAIL, -12345};
        Out.Hr = server->Protect(&Out.Res);
        return Out;
    }
    static Code Unprotect(CServer* server)
    {
        Code Out = {E_FAIL, -12345};
        Out.Hr = server->Unprotect(&Out.Res);
        return Out;
    }
    static LONG IsProtected(CServer* server)
    {
        LONG Value = -1;
        EXPECT_EQ(server->get_IsProtected(&Value), S_OK);
        return Value;
    }
    static std::u16string Text(BSTR text) { return text != NULL ? text : u"(null)"; }
    // Turns a path below drive C into the host's path under the test root: "Work/WIP/srv" becomes
    // Root() + "/C/Work/WIP/srv". It takes forward slashes, since the result goes to
    // std::filesystem.
    std::string Linux(const std::string& windowsBelowC) const { return Root() + "/C/" + windowsBelowC; }

    WCHAR SavedWork[MAX_PATH] = {}, SavedPrograms[MAX_PATH] = {};

private:
    std::vector<CServer*> m_servers;
};

// The lock belongs to the map, but the right to release it belongs to the object that drew the
// token. Refusals are S_FALSE, which FAILED does not catch, so callers have to read the code as
// well.
TEST_F(ServerOpenTest, OneObjectAtATimeHoldsAMap)
{
    CServer* First = SavedServer();
    CServer* Second = NewServer();
    EXPECT_EQ(Unprotect(First), (Code{S_FALSE, -504})) << "never protected";
    EXPECT_EQ(IsProtected(First), 0);
    EXPECT_EQ(Protect(First), (Code{S_OK, 0}));
    // Asked through the object that did not protect: the answer comes from the map's shared state,
    // not from the asking object.
    EXPECT_EQ(IsProtected(Second), 1);
    EXPECT_EQ(Protect(Second), (Code{S_FALSE, -503}));
    EXPECT_EQ(Protect(First), (Code{S_FALSE, 1})) << "the holder asks again";
    EXPECT_EQ(Unprotect(Second), (Code{S_FALSE, -504})) << "the second drew no token";

    // The holder's own save passes its mark, also after it loaded the map
    // again; another object that loads the map cannot save it.
    LONG Result = -1;
    EXPECT_EQ(First->Load(&Result), S_OK);
    First->Map.Text(SlotTitle).SetText(u"Docs while held");
    EXPECT_EQ(First->Save(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Second->Load(&Result), S_OK);
    Second->Map.Text(SlotTitle).SetText(u"Docs by another");
    // A refused save gives the same -503 as a refused Protect.
    EXPECT_EQ(Second->Save(&Result), S_FALSE);
    EXPECT_EQ(Result, -503);

    EXPECT_EQ(Unprotect(First), (Code{S_OK, 0}));
    EXPECT_EQ(IsProtected(First), 0);
    EXPECT_EQ(Unprotect(First), (Code{S_FALSE, -504}));
    EXPECT_EQ(Protect(Second), (Code{S_OK, 0})) << "free again";
}

TEST_F(ServerOpenTest, AMarkClearedByAnotherLeavesTheFormerHolderNothingToClear)
{
    CServer* Holder = SavedServer();
    CServer* Admin = NewServer();
    ASSERT_EQ(Protect(Holder), (Code{S_OK, 0}));
    // Forced: the map's mark goes; the block was not protected.
    Admin->put_Options((LONG)ServerOptForceUnprotect);
    // Admin has drawn no token. Without the force option this call would answer -504, as for the
    // second object in the test before.
    EXPECT_EQ(Unprotect(Admin), (Code{S_OK, 0}));
    EXPECT_EQ(IsProtected(Holder), 0);
    EXPECT_EQ(Unprotect(Holder), (Code{S_FALSE, 1})) << "the mark is gone";
    // A later holder's mark is not the former holder's to clear.
    CServer* Later = NewServer();
    CServer* Former = NewServer();
    ASSERT_EQ(Protect(Former), (Code{S_OK, 0}));
    EXPECT_EQ(Unprotect(Admin), (Code{S_OK, 0}));
    ASSERT_EQ(Protect(Later), (Code{S_OK, 0}));
    // Former drew a token, lost its mark to the forced call, and then Later marked the map. The
    // mark now present is not Former's, hence -501, where a missing mark gave 1 and no token at
    // all gives -504.
    EXPECT_EQ(Unprotect(Former), (Code{S_FALSE, -501}));
    EXPECT_EQ(IsProtected(Later), 1);

    // Forced with nothing marked: the answer of the block's own protection.
    EXPECT_EQ(Unprotect(Admin), (Code{S_OK, 0}));
    // The call before removed Later's mark, so this one finds none. A forced call still answers
    // S_OK here, and just the code 1 tells that nothing was released.
    EXPECT_EQ(Unprotect(Admin), (Code{S_OK, 1})) << "the block was not protected";
    DWORD StoreToken = 0;
    // This protects the whole block rather than one map. The forced Unprotect below releases it
    // without being given StoreToken.
    ASSERT_EQ(ServerMapStore->Protect(&StoreToken), S_OK);
    EXPECT_EQ(Unprotect(Admin), (Code{S_OK, 0})) << "the block's protection released";
    EXPECT_TRUE(ServerMapStore->QueryProtection(nullptr));
}

TEST_F(ServerOpenTest, AMapWithoutEntryOrStoreIsNoLock)
{
    CServer* Unsaved = NewServer(0x7002);
    // The same pair as for a holder asking again, though no lock was taken. The orphaned parameter
    // read next is what tells the two apart.
    EXPECT_EQ(Protect(Unsaved), (Code{S_FALSE, 1}));
    LONG Orphaned = 0;
    EXPECT_EQ(Unsaved->get_ConnectionParam(LVCONNECTIONPARAMID_MAP_ORPHANED, &Orphaned), S_OK);
    EXPECT_EQ(Orphaned, 1);
    EXPECT_EQ(IsProtected(Unsaved), 0);

    LvServerMapStore* Open = ServerMapStore;
    LvServerMapStore Closed;
    // Closed has not been opened and lives on the stack. The global must point back to the
    // fixture's store before this scope ends, or TearDown would delete a local object.
    ServerMapStore = &Closed;
    CServer* Lonely = NewServer(0x7003);
    EXPECT_EQ(Protect(Lonely), (Code{S_FALSE, -500}));
    EXPECT_EQ(Lonely->get_ConnectionParam(LVCONNECTIONPARAMID_MAP_ORPHANED, &Orphaned), S_OK);
    EXPECT_EQ(Orphaned, 1);
    ServerMapStore = Open;
}

TEST_F(ServerOpenTest, OfTwoProcessesOnlyOneHoldsTheMap)
{
    CServer* Mine = SavedServer();
    ASSERT_EQ(Protect(Mine), (Code{S_OK, 0}));
    // The other process draws from the same counter: its own Protect is
    // refused, not taken for the holder's.
    EXPECT_EQ(Win32Test_InChild([] {
                  LvServerMapStore Store;
                  if (!Store.OpenIpcStore())
                      return false;
                  // The child opens its own store object on the shared block and aims the global
                  // at it. The global is cleared before Store goes out of scope.
                  ServerMapStore = &Store;
                  LvComPtr<CServer> Other = LvComPtr_Make<CServer>();
                  Other->put_InstanceId(0x7001);
                  // Starts at 0, the code of success, so -503 must really have been written.
                  LONG Res = 0;
                  bool Refused = Other->Protect(&Res) == S_FALSE && Res == -503;
                  // Released while the child's store is still in place.
                  Other.Reset();
                  ServerMapStore = nullptr;
                  return Refused;
              }),
              0);
    ASSERT_EQ(Unprotect(Mine), (Code{S_OK, 0}));
    // Now the other process holds it and this one is refused.
    EXPECT_EQ(Win32Test_InChild([] {
                  LvServerMapStore Store;
                  if (!Store.OpenIpcStore())
                      return false;
                  ServerMapStore = &Store;
                  // Plain new without a Release, unlike the first child: nothing gives the lock
                  // back between Protect and the end of the process.
                  auto* Other = new CServer;
                  Other->put_InstanceId(0x7001);
                  LONG Res = -1;
                  bool Held = Other->Protect(&Res) == S_OK && Res == 0;
                  // The process ends holding the lock.
                  ServerMapStore = nullptr;
                  return Held;
              }),
              0);
    // The mark outlives the process that set it; the end of the child does not free the map.
    EXPECT_EQ(Protect(Mine), (Code{S_FALSE, -503}));
}

TEST_F(ServerOpenTest, TheWorkFoldersAreMadeBelowTheWorkFolderOnly)
{
    // Just the Work folder itself is made by hand. WIP, MON, TMP and the folders in them are left
    // to the call under test.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", NULL));
    wcscpy(LvsupModuleCore.WorkFolder, u"C:\\Work");
    CServer* Server = SavedServer();
    LONG Result = -1;
    EXPECT_EQ(Server->EnsureWIPFolderExists(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    for (const char* Folder : {"Work/WIP/srv", "Work/MON/srv", "Work/TMP/srv"})
        EXPECT_TRUE(std::filesystem::is_directory(Linux(Folder))) << Folder;
    EXPECT_EQ(Server->EnsureWIPFolderExists(&Result), S_OK) << "found the second time";
    EXPECT_EQ(Result, 0);
    LvBstr Folder;
    EXPECT_EQ(Server->get_WorkFolder(Folder.Put()), S_OK);
    EXPECT_EQ(Text(Folder.Get()), u"C:\\Work\\TMP");
    Folder.Reset();

    // A folder name that would lead out of its sub-folder makes nothing.
    struct Case {
        const WCHAR* WipDir;
        const char* Outside;
    } Cases[] = {
        {u"..\\..\\Escaped", "Escaped"},
        {u"../Escaped", "Work/Escaped"},
    };
    // Taken from C:\Work\WIP, "..\..\Escaped" climbs to C:\Escaped, while "../Escaped" reaches
    // C:\Work\Escaped. The second is still inside Work yet refused too, so the bound is the
    // sub-folder, and a forward slash counts as a separator.
    for (const Case& C : Cases) {
        Server->Map.Text(SlotWipDir).SetText(C.WipDir);
        Result = 0;
        EXPECT_EQ(Server->EnsureWIPFolderExists(&Result), S_FALSE);
        EXPECT_EQ(Result, -400);
        LONG Error = 0;
        Server->get_LastError(&Error);
        // The code -400 is shared by different causes; the object's last error tells a bad name
        // from a path that cannot be made.
        EXPECT_EQ(Error, ERROR_INVALID_NAME);
        EXPECT_FALSE(std::filesystem::exists(Linux(C.Outside)));
        // A refused name still gives S_OK here, so a caller must look for the empty text.
        EXPECT_EQ(Server->get_WorkFolder(Folder.Put()), S_OK);
        EXPECT_EQ(Text(Folder.Get()), u"");
        Folder.Reset();
    }

    // A Work folder that cannot be made: the Win32 error.
    wcscpy(LvsupModuleCore.WorkFolder, u"C:\\Missing\\Work");
    // A valid name again, so the failure can come just from the Work folder. C:\Missing does not
    // exist, and missing parents are not created.
    Server->Map.Text(SlotWipDir).SetText(u"srv");
    EXPECT_EQ(Server->EnsureWIPFolderExists(&Result), S_FALSE);
    EXPECT_EQ(Result, -400);
    LONG Error = 0;
    Server->get_LastError(&Error);
    EXPECT_EQ(Error, ERROR_PATH_NOT_FOUND);

    // No Work folder: nothing to make, the result untouched.
    LvsupModuleCore.WorkFolder[0] = 0;
    // Both failures answer S_FALSE, but this one writes no code. A caller that does not set the
    // result beforehand cannot tell them apart.
    Result = 77;
    EXPECT_EQ(Server->EnsureWIPFolderExists(&Result), S_FALSE);
    EXPECT_EQ(Result, 77);
    EXPECT_EQ(Server->get_WorkFolder(Folder.Put()), S_OK);
    EXPECT_EQ(Text(Folder.Get()), u"");
    Folder.Reset();
    EXPECT_EQ(Server->EnsureWIPFolderExists(nullptr), E_POINTER);

    wcscpy(LvsupModuleCore.ProgramsFolder, u"C:\\Programs\\Lumavault");
    EXPECT_EQ(Server->get_ProgramFolder(Folder.Put()), S_OK);
    EXPECT_EQ(Text(Folder.Get()), u"C:\\Programs\\Lumavault");
}

// Adds the registered gateway modules to the store fixture, so Open can create real handlers. The
// helpers return odd values on failure rather than assert, because ASSERT macros need a void
// function.
class ServerGatewayTest : public ServerOpenTest {
protected:
    void SetUp() override
    {
        ServerOpenTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll"}, &Exit);
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against
        // unregistered modules.
        ASSERT_EQ(Exit, 0) << Out;
    }
    void TearDown() override
    {
        // Runs after the test body's own pointers are gone, so modules without live objects can be
        // unloaded before the base fixture takes the root down.
        CoFreeUnusedLibraries();
        ServerOpenTest::TearDown();
    }
    // The handler's mode bits under the mask 0x10001.
    static LONG ModeOf(IDispatch* handler)
    {
        LvComPtr<IGatewayHandler> Gateway;
        if (FAILED(handler->QueryInterface(IID_IGatewayHandler, Gateway.PutVoid())))
            return -1;
        LONG Mode = -1;
        // The zeros ask for no change; the call serves to read the current mode.
        Gateway->SetMode(0, 0, &Mode);
        return Mode & 0x10001;
    }
    // The instance id of the map the handler's access data is bound to.
    static LONG BoundMapOf(IDispatch* handler)
    {
        LvComPtr<IGatewayHandler> Gateway;
        LvComPtr<IDispatch> Access;
        LvComPtr<ILVAccessData> Data;
        if (FAILED(handler->QueryInterface(IID_IGatewayHandler, Gateway.PutVoid())) ||
            FAILED(Gateway->get_LVAccessData(Access.Put())) || !Access ||
            FAILED(Access->QueryInterface(IID_ILVAccessData, Data.PutVoid())))
            return -1;
        VARIANT Id;
        VariantInit(&Id);
        Id.vt = VT_I4;
        // The type is set before the call and checked after it. A variant of another type may own
        // a string or an object, so it is cleared, while a VT_I4 has nothing to free.
        if (FAILED(Data->get_ServerMap(&Id)) || Id.vt != VT_I4) {
            VariantClear(&Id);
            return -1;
        }
        return Id.lVal;
    }
    // The client the handler was registered for: "id name".
    static std::string ClientOf(IDispatch* handler)
    {
        LvComPtr<IGatewayHandler> Gateway;
        LvComPtr<IGatewayClient> Client;
        if (FAILED(handler->QueryInterface(IID_IGatewayHandler, Gateway.PutVoid())))
            return "(no handler)";
        HRESULT Hr = Gateway->get_GatewayClient(Client.Put());
        // The client pointer holds its own reference, so the handler can be let go first.
        Gateway.Reset();
        if (FAILED(Hr) || Client.Get() == NULL)
            return "(no client)";
        LONG Id = 0;
        LvBstr Name;
        Client->get_ID(&Id);
        Client->get_Name(Name.Put());
        Client.Reset();
        std::string Out = std::to_string(Id) + " ";
        // A NULL name reads as empty text. Each character is narrowed to one byte, which suits the
        // ASCII names compared here: id 1234 gives "1234 [PID]LVSVRMAP".
        for (const WCHAR* C = Name.Get() != NULL ? Name.Get() : u""; *C != 0; C++)
            Out.push_back((char)*C);
        return Out;
    }
};

TEST_F(ServerGatewayTest, OpenHandsOutAHandlerOfTheGatewaySetAsTheOptionsSay)
{
    CServer* Server = SavedServer();
    // Starts non-null to prove that Open clears the out pointer even when it refuses.
    IDispatch* Handler = (IDispatch*)1;
    EXPECT_EQ(Server->Open(&Handler), E_INVALIDARG) << "the map is logged out";
    EXPECT_EQ(Handler, nullptr);
    EXPECT_EQ(Server->Open(nullptr), E_POINTER);

    // The session's registration sets the silent bit and, with the errors
    // option, the error bit, whatever the options set before.
    struct Case {
        DWORD Options;
        // ServerOptHandlerMode makes no difference to the result: the first two rows both give
        // 0x1. The errors option adds 0x10000, giving 0x10001.
        LONG Mode;
    } Cases[] = {
        {ServerOptOpenLoggedOut, 0x1},
        {ServerOptOpenLoggedOut | ServerOptHandlerMode, 0x1},
        {ServerOptOpenLoggedOut | ServerOptHandlerErrors, 0x10001},
        {ServerOptOpenLoggedOut | ServerOptHandlerMode | ServerOptHandlerErrors, 0x10001},
    };
    // All passes use one server, but without the keep option each Open makes a new handler, so no
    // mode bits carry over from the row before.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Options);
        Server->put_Options((LONG)C.Options);
        // A planted error, so the 0 read at the end of the pass shows that a successful Open
        // clears it.
        Server->put_LastError(5);
        LvComPtr<IDispatch> Opened;
        ASSERT_EQ(Server->Open(Opened.Put()), S_OK);
        ASSERT_NE(Opened.Get(), nullptr);
        EXPECT_EQ(ModeOf(Opened.Get()), C.Mode);
        EXPECT_EQ(ClientOf(Opened.Get()), std::to_string(GetCurrentProcessId()) + " [PID]LVSVRMAP");
        EXPECT_EQ(BoundMapOf(Opened.Get()), (LONG)Server->Handle()) << "the handler's access data is the map's";
        LONG Error = -1;
        Server->get_LastError(&Error);
        EXPECT_EQ(Error, 0);
    }
}

TEST_F(ServerGatewayTest, AKeptHandlerIsHandedOutAgainAndAnItemGoesThroughItsHost)
{
    CServer* Server = SavedServer();
    Server->put_Options((LONG)(ServerOptOpenLoggedOut | ServerOptKeepHandler));
    LvComPtr<IDispatch> First;
    LvComPtr<IDispatch> Second;
    ASSERT_EQ(Server->Open(First.Put()), S_OK);
    ASSERT_EQ(Server->Open(Second.Put()), S_OK);
    EXPECT_EQ(First.Get(), Second.Get());
    Second.Reset();
    Server->put_Options((LONG)ServerOptOpenLoggedOut);
    // First is still held, so its address cannot be reused and comparing the two pointers is
    // meaningful.
    ASSERT_EQ(Server->Open(Second.Put()), S_OK);
    EXPECT_NE(First.Get(), Second.Get()) << "a new handler without the option";
    First.Reset();
    Second.Reset();

    // An item of a map: its host is loaded (logged out, so refused); one
    // without a host map cannot open.
    CServer* Item = NewServer(0x7010);
    // The item's own logged-out option does not lift the refusal; the state of the loaded host
    // decides.
    Item->put_Options((LONG)(ServerOptServerItem | ServerOptOpenLoggedOut));
    Item->put_HostServer(0x7001);
    IDispatch* Handler = (IDispatch*)1;
    EXPECT_EQ(Item->Open(&Handler), E_INVALIDARG);
    EXPECT_EQ(Handler, nullptr);
    // No map was saved under 0x7099, so the host cannot be found. That answers E_UNEXPECTED, apart
    // from the E_INVALIDARG of a host that is logged out.
    Item->put_HostServer(0x7099);
    EXPECT_EQ(Item->Open(&Handler), E_UNEXPECTED);
}

}  // namespace
