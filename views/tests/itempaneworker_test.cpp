// The views' worker thread against the emulated server through alice's
// logged-on map: the document worker's tree arrives as the reply file and
// the file goes once read; two workers keep their own files; an item of a
// kind the worker does not serve ends with its phrase; a request given up
// while it runs frees nothing the worker touches and posts nothing (the
// sanitizer build), and the next request is answered. Before server 4 the
// history is listed and the item comes back with its properties.
#include "propsctrl/tests/propsserver.h"

#include "views/itemrequests.h"

#include "support/lvsupcore.h"

namespace {

constexpr UINT_PTR GiveUpTimer = 1;

std::pair<LONG, LONG> Done(LONG status, LONG errorCode) { return {status, errorCode}; }

class ItemPaneWorkerTest : public PropsServerTest {
protected:
    std::string Seed() override { return PlvTest_SourceDir() + "/tests/server/samples/kinds.json"; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        // The folders as a module reads them when it starts.
        LvsupModuleCore.LoadClientFolders();
        m_window = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(m_window);
        PropsServerTest::TearDown();
    }
    LvComPtr<IItemObj> ItemOf(const WCHAR* handle)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Out;
        if (Object)
            Object->QueryInterface(IID_IItemObj, Out.PutVoid());
        return Out;
    }
    // The next completion posted to the window: its status and error code.
    std::pair<LONG, LONG> NextCompletion()
    {
        SetTimer(m_window, GiveUpTimer, 60000, NULL);
        MSG Message;
        std::pair<LONG, LONG> Got = {1, 1};
        while (GetMessageW(&Message, NULL, 0, 0)) {
            if (Message.message == WM_ITEMPANE_WORKER_DONE) {
                Got = {(LONG)Message.wParam, (LONG)Message.lParam};
                break;
            }
            if (Message.message == WM_TIMER && Message.wParam == GiveUpTimer) {
                ADD_FAILURE() << "no completion within a minute";
                break;
            }
            DispatchMessageW(&Message);
        }
        KillTimer(m_window, GiveUpTimer);
        return Got;
    }
    static std::vector<std::u16string> Names(IEnumObj* list)
    {
        std::vector<std::u16string> Out;
        LONG Result = 0;
        list->reset(&Result);
        while (Result == 0) {
            LvComPtr<IDispatch> Next;
            if (FAILED(list->Next(&Result, Next.Put())) || !Next)
                break;
            LvComPtr<IItemObj> Listed;
            LvBstr Name;
            if (SUCCEEDED(Next->QueryInterface(IID_IItemObj, Listed.PutVoid())))
                Listed->get_Name(Name.Put());
            Out.push_back(Name.Get() != NULL ? Name.Get() : u"");
        }
        return Out;
    }
    static bool Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
    // The object-tree requests for the document the server has seen: the
    // tree goes as a client request of its own, whose body is sent as
    // octets, unlike the gateway's listings and property loads.
    size_t TreeRequests() const
    {
        size_t Count = 0;
        for (const std::string& Line : m_peer.LogLines())
            Count += Line.find("PROPFIND/File-20") != std::string::npos &&
                     Line.find("application/octet-stream") != std::string::npos;
        return Count;
    }

    HWND m_window = NULL;
};

TEST_F(ItemPaneWorkerTest, TheDocumentWorkersTreeArrivesInItsOwnReplyFileWhichGoesOnceRead)
{
    ItemDocViewWorkerThread First, Second;
    ASSERT_EQ(First.Start(), S_OK);
    ASSERT_EQ(Second.Start(), S_OK);
    EXPECT_EQ(First.State(), WorkerIdle);
    std::u16string FirstFile = First.ReplyFile(), SecondFile = Second.ReplyFile();
    EXPECT_NE(FirstFile, SecondFile);
    EXPECT_EQ(FirstFile.rfind(u"C:\\Cache\\IVW-", 0), 0u) << std::string(FirstFile.begin(), FirstFile.end());

    LvComPtr<IItemObj> Design = ItemOf(u"File-20");
    ASSERT_TRUE(Design);
    for (ItemDocViewWorkerThread* Worker : {&First, &Second}) {
        ASSERT_EQ(Worker->ClearRequest(), S_OK);
        ASSERT_EQ(Worker->SubmitRequest(m_window, Design.Get(), 0, 0), S_OK);
        EXPECT_EQ(NextCompletion(), Done(0, 0));
        EXPECT_EQ(Worker->State(), WorkerCompleted);
        EXPECT_TRUE(Exists(Worker->ReplyFile()));
    }
    EXPECT_TRUE(Exists(FirstFile.c_str()) && Exists(SecondFile.c_str())) << "each worker wrote its own file";
    // The current server's tree: no updated item.
    EXPECT_EQ(First.TakeUpdatedItem(Design.Get()), 1);
    LvComPtr<IEnumObj> Versions;
    ASSERT_EQ(First.LoadResultList(Versions.Put(), Design.Get()), S_OK);
    EXPECT_EQ(Names(Versions.Get()), (std::vector<std::u16string>{u"Design.txt", u"Design.txt", u"Design.txt"}));
    EXPECT_FALSE(Exists(FirstFile.c_str())) << "read, then deleted";
    EXPECT_TRUE(Exists(SecondFile.c_str()));
    // The next request of the worker is read from the same file.
    ASSERT_EQ(First.SubmitRequest(m_window, Design.Get(), 0, 0), S_OK);
    EXPECT_EQ(NextCompletion(), Done(0, 0));
    EXPECT_EQ(First.ReplyFile(), FirstFile);
    ASSERT_EQ(First.LoadResultList(Versions.Put(), Design.Get()), S_OK);
    EXPECT_EQ(Names(Versions.Get()).size(), 3u);
    EXPECT_FALSE(Exists(FirstFile.c_str()));
    EXPECT_EQ(TreeRequests(), 3u);
    Second.Stop();
    EXPECT_EQ(Second.State(), WorkerStopped);
    EXPECT_FALSE(Exists(SecondFile.c_str())) << "deleted when the worker stops";
}

TEST_F(ItemPaneWorkerTest, AnItemTheWorkerDoesNotServeEndsWithItsPhrase)
{
    ItemDocViewWorkerThread Worker;
    ASSERT_EQ(Worker.Start(), S_OK);
    LvComPtr<IItemObj> Projects = ItemOf(u"Collection-10");
    ASSERT_TRUE(Projects);
    Worker.ClearRequest();
    Worker.SubmitRequest(m_window, Projects.Get(), 0, 0);
    EXPECT_EQ(NextCompletion(), Done(WorkerStatusInvalidItem, 0));
    EXPECT_EQ(Worker.State(), WorkerFailed);
    AStringW Text;
    EXPECT_EQ(Worker.GetErrorText(Text, -1), S_OK);
    EXPECT_EQ(std::u16string(Text.GetWide()), u"INVALID OBJECT TYPE (1)");
    // Taken once: then the caller's default status.
    EXPECT_EQ(Worker.GetErrorText(Text, -7), S_OK);
    EXPECT_EQ(std::u16string(Text.GetWide()), u"Unknown error occurred (status code=-7, error code=0)");
    EXPECT_EQ(TreeRequests(), 0u);
}

TEST_F(ItemPaneWorkerTest, ARequestGivenUpWhileItRunsPostsNothingAndTheNextIsAnswered)
{
    ItemDocViewWorkerThread Worker;
    ASSERT_EQ(Worker.Start(), S_OK);
    LvComPtr<IItemObj> Design = ItemOf(u"File-20");
    ASSERT_TRUE(Design);
    {
        std::ofstream Queue(Root() + "/faults", std::ios::app);
        Queue << "PROPFIND slow=3000\n";
    }
    Worker.ClearRequest();
    Worker.SubmitRequest(m_window, Design.Get(), 0, 0);
    // Given up once the worker holds the request's gateway. Until then a
    // clear answers E_UNEXPECTED, which may take a while on a busy machine:
    // each try waits a millisecond.
    HRESULT Cleared = E_UNEXPECTED;
    for (int Tries = 0; Tries < 60000 && Cleared == E_UNEXPECTED; Tries++) {
        if (Worker.State() == WorkerExecuting)
            Cleared = Worker.ClearRequest();
        if (Cleared == E_UNEXPECTED)
            Sleep(1);
    }
    ASSERT_EQ(Cleared, S_OK);
    EXPECT_EQ(Worker.State(), WorkerCleared);
    Worker.SubmitRequest(m_window, Design.Get(), 0, 0);
    EXPECT_EQ(NextCompletion(), Done(0, 0));
    LvComPtr<IEnumObj> Versions;
    ASSERT_EQ(Worker.LoadResultList(Versions.Put(), Design.Get()), S_OK);
    EXPECT_EQ(Names(Versions.Get()).size(), 3u);
    Worker.Stop();
    MSG Left;
    EXPECT_FALSE(PeekMessageW(&Left, NULL, WM_ITEMPANE_WORKER_DONE, WM_ITEMPANE_WORKER_DONE, PM_REMOVE))
        << "the given-up request posts nothing";
}

// A server before 4.0 has no object tree: the document worker lists the
// history and hands back the item with its properties loaded.
class OldServerWorkerTest : public ItemPaneWorkerTest {
protected:
    std::vector<std::string> ServerSwitches() override { return {"version=3.5"}; }
};

TEST_F(OldServerWorkerTest, TheDocumentWorkerListsTheHistoryAndHandsBackTheLoadedItem)
{
    LONG Version = 0;
    ASSERT_EQ(m_server->get_Version(&Version), S_OK);
    ASSERT_EQ(Version, 0x30005);
    ItemDocViewWorkerThread Worker;
    ASSERT_EQ(Worker.Start(), S_OK);
    LvComPtr<IItemObj> Design = ItemOf(u"File-20");
    ASSERT_TRUE(Design);
    for (DWORD Parameter2 : {0u, 1u}) {
        Worker.ClearRequest();
        ASSERT_EQ(Worker.SubmitRequest(m_window, Design.Get(), 0, Parameter2), S_OK);
        EXPECT_EQ(NextCompletion(), Done(0, 0));
        LvComPtr<IEnumObj> Versions;
        ASSERT_EQ(Worker.LoadResultList(Versions.Put(), Design.Get()), S_OK);
        EXPECT_EQ(Names(Versions.Get()).size(), 3u);
        LvComPtr<IItemObj> Updated = ItemOf(u"File-20");
        if (Parameter2 != 0) {
            EXPECT_EQ(Worker.TakeUpdatedItem(Updated.Get()), 1) << "no property load asked for";
            continue;
        }
        ASSERT_EQ(Worker.TakeUpdatedItem(Updated.Get()), S_OK);
        LvBstr Title;
        ASSERT_EQ(Updated->get_Title(Title.Put()), S_OK);
        EXPECT_EQ(std::u16string(Title.Get() != NULL ? Title.Get() : u""), u"Design.txt");
    }
    EXPECT_EQ(TreeRequests(), 0u) << "no tree before server 4";
}

}  // namespace
