// Server paths of objects known by handle, resolved through the real
// server-map store, gateway and item library against the emulated server's
// demo repository: the map "demo" of the user's store, alice's account.
#include "shellext/serverpath.h"
#include "shellext/offlinepage.h"
#include "shellext/serverresolve.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include "netdrv/mrx/inc/plvmrxio.h"

#include "testing/ctldevice.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// The fixture registers the COM modules, starts the emulated server on a seeded repository and
// sets a cache folder. AddMap then stores a map for that server and logs on, after which the code
// under test finds it by the name "demo". AddMap must follow SetUp, because the address needs the
// port of the running server. The derived fixtures change the seed, or add a window and a local
// file for the worker.
class ServerPathTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LVClientRegistryKey(u"LvKvt\\Settings").SetDword(u"CanWarnServerMapError", 0);
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll", "CipherKit.dll",
                                                   "PlvOutsideObjects.dll"},
                                                  &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed", Seed()}));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        LVClientRegistryKey(u"Location").SetString(u"C:\\cache", u"Cache");
    }
    void TearDown() override
    {
        // The server goes first, then COM drops the modules no longer in use, and only then does
        // the base take down the root they ran on.
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // SetUp calls this after the base's SetUp, so an override may already write files under
    // Root().
    virtual std::string Seed() { return PlvTest_SourceDir() + "/tests/server/samples/demo.json"; }

    // The map "demo" in the user's store, alice logged on through it.
    void AddMap()
    {
        LvComPtr<IStore> Store;
        LvComPtr<IServer> Map;
        ASSERT_EQ(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Map.PutVoid()), S_OK);
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        LvBstr Name(u"demo"), Address(std::u16string(Url.begin(), Url.end()).c_str()), User(u"alice"),
            Password(u"alice-demo");
        // Its title, then its server name (Name while Options hold 0x800000).
        ASSERT_EQ(Map->put_Name(Name.Get()), S_OK);
        ASSERT_EQ(Map->put_Options(0x800000), S_OK);
        ASSERT_EQ(Map->put_Name(Name.Get()), S_OK);
        ASSERT_EQ(Map->put_Options(0), S_OK);
        ASSERT_EQ(Map->put_LumavaultAddress(Address.Get()), S_OK);
        ASSERT_EQ(Map->put_UserName(User.Get()), S_OK);
        ASSERT_EQ(Map->put_Password(Password.Get()), S_OK);
        // The lookup test reads this number back to tell that it found this very map.
        ASSERT_EQ(Map->put_InstanceId(0x31), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Store->Load(&Status), S_OK);
        ASSERT_EQ(Store->Add(Map.Get(), &Status), S_OK);
        ASSERT_EQ(Store->Save(&Status), S_OK);
        // Logged on once with the password as it is (Options 0x20): the
        // user's other map objects take the session.
        ASSERT_EQ(Map->put_Password(Password.Get()), S_OK);
        ASSERT_EQ(Map->put_Options(0x20), S_OK);
        ASSERT_EQ(Map->Logon(&Status), S_OK);
        // The call's result and the status it returns are separate, and both must be 0 before a
        // test may rely on the session.
        ASSERT_EQ(Status, 0);
    }

    PlvEmulatedServer Server;
};

TEST_F(ServerPathTest, ObjectsResolveToTheSharePathOfTheirLineage)
{
    // An ASSERT inside AddMap only leaves AddMap; the wrapper makes the test stop as well.
    ASSERT_NO_FATAL_FAILURE(AddMap());
    // The tail is the file's name, and the folders before it come from the server. Containers take
    // no tail, so nullptr is allowed for them.
    const struct {
        const WCHAR* handle;
        const WCHAR* tail;
        HRESULT result;
        std::u16string path;
    } Cases[] = {
        {u"File-20", u"Plan.txt", S_OK, u"\\\\PLV@demo\\Home\\Projects\\Harbour bridge\\Plan.txt"},
        // A document directly in a top-level collection.
        {u"File-23", u"Letter.txt", S_OK, u"\\\\PLV@demo\\Home\\Templates\\Letter.txt"},
        // A collection ends with its own title, whatever tail is given.
        {u"Collection-11", u"ignored.txt", S_OK, u"\\\\PLV@demo\\Home\\Projects\\Harbour bridge"},
        {u"Workspace-12", nullptr, S_OK, u"\\\\PLV@demo\\Home\\Projects\\Shared notes"},
        // Gone from the server.
        {u"File-99", u"x.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u""},
        {u"", u"x.txt", E_INVALIDARG, u""},
    };
    for (const auto& C : Cases) {
        std::u16string Handle = C.handle;
        SCOPED_TRACE(std::string(Handle.begin(), Handle.end()));
        // The text put in beforehand shows that a failed call clears the path and leaves nothing
        // of an earlier one.
        std::u16string Path = u"left over";
        EXPECT_EQ(ResolveServerPath(C.handle, u"demo", C.tail, Path), C.result);
        EXPECT_EQ(Path, C.path);
    }
    std::u16string Path;
    // An unknown server gives the same error as an empty handle, unlike an object missing on a
    // known server.
    EXPECT_EQ(ResolveServerPath(u"File-20", u"nosuchserver", u"Plan.txt", Path), E_INVALIDARG);
}

TEST_F(ServerPathTest, ServersAreFoundByNameWithoutRegardToCase)
{
    ASSERT_NO_FATAL_FAILURE(AddMap());
    LvComPtr<IServer> Found;
    ASSERT_TRUE(FindServerByName(u"DeMo", Found.Put()));
    LONG Id = 0;
    EXPECT_EQ(Found->get_InstanceId(&Id), S_OK);
    EXPECT_EQ(Id, 0x31);
    LvBstr Domain;
    // AddMap sets no domain, so this is the default.
    EXPECT_EQ(ServerDomainOrDefault(Found.Get(), Domain.Put()), S_OK);
    EXPECT_EQ(std::u16string(Domain.Get()), u"Lumavault");
    LvComPtr<IServer> None;
    EXPECT_FALSE(FindServerByName(u"demo2", None.Put()));
    // A failed search must leave the pointer empty, so that a caller has nothing to release.
    EXPECT_EQ(None.Get(), nullptr);
}

// A document whose top folder the share root does not list is shown
// through "(Mehr Umgebungen)", and the driver is told of that folder first.
class MorePlacesTest : public ServerPathTest {
protected:
    std::string Seed() override
    {
        std::string File = Root() + "/seed.json";
        // The stream is a temporary: it is closed at the end of this statement, so the file is
        // complete before its path is returned and the server reads it. Only Collection-30 is
        // marked as unlisted; Inner and the file below it are reached through it.
        std::ofstream(File) << R"({"users": [{"username": "alice", "password": "alice-demo", "handle": "User-5"}],)"
                            << R"( "items": [{"kind": "Collection", "name": "Projects", "handle": "Collection-10"},)"
                            << R"( {"kind": "Collection", "name": "Elsewhere", "handle": "Collection-30", "unlisted": true,)"
                            << R"(  "children": [{"kind": "Collection", "name": "Inner", "handle": "Collection-31", "children": [)"
                            << R"(   {"kind": "File", "name": "Report.txt", "handle": "File-32",)"
                            << R"(    "versions": [{"document": "Report.txt", "content": "r"}]}]}]}]})";
        return File;
    }
};

TEST_F(MorePlacesTest, AnUnlistedTopFolderIsReachedThroughMorePlacesAndMappedForTheDriver)
{
    PlvTestControlDevice Device;
    ASSERT_TRUE(Device.Start());
    // The device must be running with a handler that answers success before the path is resolved,
    // since resolving sends it a request.
    Device.SetHandler([](const PlvTestControlDevice::Call&) { return PlvTestControlDevice::Answer{STATUS_SUCCESS, ""}; });
    ASSERT_NO_FATAL_FAILURE(AddMap());
    std::u16string Path;
    ASSERT_EQ(ResolveServerPath(u"File-32", u"demo", u"Report.txt", Path), S_OK);
    EXPECT_EQ(Path, u"\\\\PLV@demo\\Home\\(Mehr Umgebungen)\\Elsewhere\\Inner\\Report.txt");
    std::vector<PlvTestControlDevice::Call> Calls = Device.Calls();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Code, IOCTL_PLVMRX_ADDFOLDERMAP);
    std::u16string Handle(u"Collection-30");
    // The request is raw bytes, so the handle is sought as UTF-16: 13 characters make 26 bytes. It
    // must be the unlisted top folder's handle, not that of the file or of Inner.
    EXPECT_NE(Calls[0].In.find(std::string((const char*)Handle.data(), Handle.size() * 2)), std::string::npos);
    // A listed top folder needs no map.
    Device.ClearCalls();
    ASSERT_EQ(ResolveServerPath(u"Collection-10", u"demo", nullptr, Path), S_OK);
    EXPECT_EQ(Path, u"\\\\PLV@demo\\Home\\Projects");
    // The calls were cleared before, so an empty list proves that this second path sent nothing.
    EXPECT_TRUE(Device.Calls().empty());
}

// The offline page's worker compares a local copy with the server file on
// its own thread and posts the page its text; the page's thread is never
// written to by the worker.
class OfflineWorkerTest : public ServerPathTest {
protected:
    void SetUp() override
    {
        ServerPathTest::SetUp();
        // A failure or a skip in the base's SetUp only returns from there, so it is asked for here
        // before anything builds on it.
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(AddMap());
        Module = LoadLibraryW(u"PLVSHEXT.DLL");
        ASSERT_NE(Module, (HMODULE)NULL);
        LvsupModuleCore.ResourceModule = Module;
        // A message-only window is never shown but can receive posted messages, which is all the
        // worker needs of a page.
        Page = CreateWindowExW(0, u"STATIC", u"", 0, 0, 0, 10, 10, HWND_MESSAGE, NULL, NULL, NULL);
        ASSERT_NE(Page, (HWND)NULL);
        HANDLE File = CreateFileW(u"C:\\Plan.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        // These 10 bytes are the client size that the comparison's text must give.
        ASSERT_TRUE(WriteFile(File, "0123456789", 10, &Written, NULL));
        CloseHandle(File);
    }
    void TearDown() override
    {
        if (Page != NULL)
            DestroyWindow(Page);
        // The pointer to the resource module is cleared before the library is freed, so that it
        // never names an unloaded module.
        LvsupModuleCore.ResourceModule = NULL;
        if (Module != NULL)
            FreeLibrary(Module);
        ServerPathTest::TearDown();
    }
    // Whether the worker's message reached the page's queue within a minute.
    bool ResultPosted()
    {
        DWORD Deadline = GetTickCount() + 60000;
        for (;;) {
            MSG Msg;
            // Only the result message for this window is taken, and it is removed, so a second
            // call waits for a new one.
            if (PeekMessageW(&Msg, Page, WM_PLV_OFFLINE_RESULT, WM_PLV_OFFLINE_RESULT, PM_REMOVE))
                return true;
            DWORD Now = GetTickCount();
            // The signed difference stays right when the tick count wraps: started at 0xFFFFFF00,
            // the deadline is 0xE960, and at 0xFFFFFFF0 the difference is still 59760 ms.
            if ((LONG)(Deadline - Now) <= 0)
                return false;
            // Any posted message ends the wait, not just the result, so the loop looks again and
            // waits for the time that is left.
            MsgWaitForMultipleObjectsEx(0, NULL, Deadline - Now, QS_POSTMESSAGE, 0);
        }
    }

    HMODULE Module = NULL;
    HWND Page = NULL;
};

TEST_F(OfflineWorkerTest, TheComparisonArrivesAsAPostedResultWithTheSizesAndTheLock)
{
    OfflinePageWorker Worker(Page, u"File-20", u"demo", u"C:\\Plan.txt");
    ASSERT_EQ(Worker.Start(), S_OK);
    ASSERT_TRUE(ResultPosted());
    std::u16string Text;
    BOOL Enable = FALSE;
    // The message only tells that a result is there; the text and the enable flag are collected
    // from the worker afterwards.
    ASSERT_TRUE(Worker.TakeResult(Text, &Enable));
    EXPECT_TRUE(Enable);
    EXPECT_NE(Text.find(u"Dateigröße, Client: 10 Byte"), std::u16string::npos) << std::string(Text.begin(), Text.end());
    EXPECT_NE(Text.find(u"Datei ist gesperrt: Nein"), std::u16string::npos);
    EXPECT_NE(Text.find(u"Letzte Änderung, Server: "), std::u16string::npos);
    Worker.Stop();
}

TEST_F(OfflineWorkerTest, AWorkerWithoutItsServerDoesNotStartAndAStoppedOneLeavesThePageAlone)
{
    OfflinePageWorker Unknown(Page, u"File-20", u"nosuchserver", u"C:\\Plan.txt");
    // The server is looked up in Start itself, so an unknown one fails at once, and there is no
    // result to take.
    EXPECT_EQ(Unknown.Start(), E_UNEXPECTED);
    std::u16string Text;
    BOOL Enable = FALSE;
    EXPECT_FALSE(Unknown.TakeResult(Text, &Enable));

    OfflinePageWorker Gone(Page, u"File-99", u"demo", u"C:\\Plan.txt");
    // A missing file is found out only by the worker: Start succeeds, and the failure comes as a
    // posted result like any other.
    ASSERT_EQ(Gone.Start(), S_OK);
    ASSERT_TRUE(ResultPosted());
    ASSERT_TRUE(Gone.TakeResult(Text, &Enable));
    EXPECT_FALSE(Enable);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the error.
    EXPECT_EQ(Text.rfind(u"(Serverfehler (Code: ", 0), 0u) << std::string(Text.begin(), Text.end());
}

}  // namespace
