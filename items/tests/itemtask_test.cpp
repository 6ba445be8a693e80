// Asynchronous item tasks: a task runs its kind's routine on a worker copy
// of the item, its events reach the caller's sinks and status UI on the
// caller's thread, TaskStatus and CancelTask end it, and a worker that
// does not start in time is stopped and joined before Start gives up. The
// routines stand in for the operations of the kinds; one of them logs a
// gateway handler in to the emulated server, so that the events are the
// handler's own.
#include "items/eventforwarder.h"
#include "eventtesting.h"
#include "items/gatewaylink.h"
#include "gatewaylogin.h"
#include "items/itembinding.h"
#include "items/itemframe.h"
#include "items/itemstatus.h"
#include "items/itemtask.h"
#include "itemtesting.h"
#include "items/itemtexts.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr DWORD Background = 0xCE | LvTaskModeBackground;
constexpr DWORD Waited = 0xCE | LvTaskModeWaited;
// The status the stopped routine ends with (the gateway's "cancelled").
constexpr LONG CancelledStatus = -1;

// A forwarder window for the test's item, gone with the holder.
class EventForwarderHolder {
public:
    explicit EventForwarderHolder(CItemObj* item) : m_forwarder(new EventForwarder(item))
    {
        m_forwarder->Create(HWND_MESSAGE, 0);
    }
    ~EventForwarderHolder() { delete m_forwarder; }
    EventForwarderHolder(const EventForwarderHolder&) = delete;
    EventForwarderHolder& operator=(const EventForwarderHolder&) = delete;
    HWND Window() const { return m_forwarder->GetHandle(); }

private:
    EventForwarder* m_forwarder;
};

// What the test's routines see and do; one task at a time.
struct RoutineState {
    std::atomic<bool> Ran{false};
    std::atomic<DWORD> Thread{0};
    std::atomic<DWORD> WorkerOptions{0};
    std::atomic<DWORD> WorkerMode{0};
    std::atomic<LONG> Status{0};
    std::atomic<LONG> LastCancel{0};
    HANDLE Go = NULL;
    std::string ServerUrl;
};
RoutineState* State = nullptr;

// Notes where it ran and what the worker copy was given; ends with the
// state's status once Go is set.
HRESULT NotingRoutine(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    State->Thread = GetCurrentThreadId();
    State->WorkerOptions = worker->m_options;
    State->WorkerMode = worker->m_gatewayMode;
    State->Ran = true;
    if (State->Go != NULL)
        WaitForSingleObject(State->Go, 10000);
    worker->m_operationStatus = State->Status;
    *status = State->Status;
    return *status == 0 ? S_OK : S_FALSE;
}

// A request of the worker copy on a handler of its own: the login, inside
// the request frame, so that the handler's events go through the item's link.
HRESULT LoginRoutine(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    State->Thread = GetCurrentThreadId();
    LvComPtr<IGatewayHandler> Handler;
    Handler.Attach(GatewayLogin_NewHandler());
    if (!Handler)
        return E_FAIL;
    BeginGatewayRequest(Handler.Get(), worker);
    LONG Status = GatewayLogin_As(Handler.Get(), u"alice", u"alice-demo", State->ServerUrl);
    EndGatewayRequest(worker, Handler.Get());
    Handler.Reset();
    worker->m_operationStatus = Status;
    *status = Status;
    return Status == 0 ? S_OK : S_FALSE;
}

// The login on the handler the caller's item is bound to, which the worker
// copy is given.
HRESULT BoundLoginRoutine(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    State->Thread = GetCurrentThreadId();
    LvComPtr<IDispatch> Gateway;
    if (GetGateway(NULL, worker, Gateway.Put()) != 0)
        return E_FAIL;
    LvComPtr<IGatewayHandler> Handler;
    Gateway.As(IID_IGatewayHandler, &Handler);
    Gateway.Reset();
    BeginGatewayRequest(Handler.Get(), worker);
    LONG Status = GatewayLogin_As(Handler.Get(), u"alice", u"alice-demo", State->ServerUrl);
    EndGatewayRequest(worker, Handler.Get());
    Handler.Reset();
    worker->m_operationStatus = Status;
    *status = Status;
    return Status == 0 ? S_OK : S_FALSE;
}

// The gateway's progress events as the handler fires them at the link;
// the second Send reports what the caller's handlers asked.
HRESULT ProgressRoutine(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    LvComPtr<GatewayLink> Link = LvComPtr_Make<GatewayLink>(worker);
    VARIANT_BOOL Cancel = VARIANT_FALSE;
    VARIANT Args[3];
    Args[0].vt = VT_BYREF | VT_BOOL;
    Args[0].byref = &Cancel;
    Args[1].vt = VT_I4;
    Args[1].lVal = 5;
    Args[2].vt = VT_I4;
    Args[2].lVal = 10;
    DISPPARAMS Params = {Args, NULL, 3, 0};
    Link->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, NULL);
    // The caller's side fires the recorded Send when it next looks.
    if (State->Go != NULL)
        WaitForSingleObject(State->Go, 10000);
    Args[1].lVal = 10;
    Link->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, NULL);
    State->LastCancel = Cancel;
    Link.Reset();
    *status = 0;
    return S_OK;
}

// A request that ends only when the task is stopped.
HRESULT StoppableRoutine(LvTaskContext* context, CItemObj* worker, LONG* status)
{
    State->Ran = true;
    WaitForSingleObject(context->StopEvent, 10000);
    worker->m_operationStatus = CancelledStatus;
    *status = CancelledStatus;
    return S_FALSE;
}

class ItemTaskTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        RegisterFrameModules();
        State = new RoutineState;
        State->Go = CreateEventW(NULL, TRUE, FALSE, NULL);
        for (DWORD Kind = 0; Kind < LvTaskKinds; Kind++)
            m_routines[Kind] = LvTaskContext::KindRoutines[Kind];
    }
    void TearDown() override
    {
        for (DWORD Kind = 0; Kind < LvTaskKinds; Kind++)
            LvTaskContext::KindRoutines[Kind] = m_routines[Kind];
        CloseHandle(State->Go);
        delete State;
        State = nullptr;
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // An operation's start of a task, as the operations do it.
    static HRESULT StartTask(CItemObj* item, DWORD kind, const VARIANT* argument, LONG* status)
    {
        item->m_taskContext = new LvTaskContext(item);
        return LvTaskContext::Start(item->m_taskContext, kind, argument, status);
    }
    // Runs the caller's message loop until the log has the event or the
    // time is up.
    static bool PumpUntil(EventLog& log, const std::string& name, int seconds = 20)
    {
        SeenEvent Found;
        auto End = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < End) {
            MSG Message;
            while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            if (log.Find(name, &Found))
                return true;
            Sleep(5);
        }
        return false;
    }
    // TaskStatus until it is not 1; the last value.
    static LONG PollToEnd(CItemObj* item, HRESULT* hr)
    {
        LONG Value = LVOSTR_INPROG;
        for (int Try = 0; Try < 2000 && Value == LVOSTR_INPROG; Try++)
            *hr = item->get_TaskStatus(&Value);
        return Value;
    }

private:
    LvTaskKindRoutine m_routines[LvTaskKinds];
};

TEST_F(ItemTaskTest, ABackgroundTaskRunsOnAWorkerCopyAndEndsThroughTaskStatus)
{
    LvTaskContext::KindRoutines[LvTaskLoadChildren] = NotingRoutine;
    TestItem I;
    I.OfType(2);
    I.Item->m_gatewayMode = Background;
    State->Status = 0;
    LONG Status = 0;
    ASSERT_EQ(StartTask(I.Item, LvTaskLoadChildren, NULL, &Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_INPROG);

    // While the routine waits, the task runs: 1, and a new operation is busy.
    LONG Value = 0;
    auto Before = std::chrono::steady_clock::now();
    EXPECT_EQ(I.Item->get_TaskStatus(&Value), S_OK);
    EXPECT_EQ(Value, LVOSTR_INPROG);
    // Options 0x40 (in the defaults) pauses each poll that finds it running.
    EXPECT_GE(std::chrono::steady_clock::now() - Before, std::chrono::milliseconds(10));
    EXPECT_EQ(IsTaskRunning(I.Item), 1);
    SetEvent(State->Go);

    HRESULT Hr = E_FAIL;
    EXPECT_EQ(PollToEnd(I.Item, &Hr), 0);
    EXPECT_EQ(Hr, S_OK);
    EXPECT_EQ(I.Item->m_taskContext, nullptr);
    EXPECT_TRUE(State->Ran);
    EXPECT_NE(State->Thread, GetCurrentThreadId());
    // The copy ran synchronously as the worker copy; the caller keeps its mode.
    EXPECT_EQ(State->WorkerMode & (LvTaskModeBackground | LvTaskModeWaited), 0u);
    EXPECT_EQ(State->WorkerMode, 0xCEu);
    EXPECT_NE(State->WorkerOptions & ItemOptWorkerCopy, 0u);
    EXPECT_EQ(I.Item->m_gatewayMode, Background);
    EXPECT_EQ(I.Item->m_options & ItemOptWorkerCopy, 0u);
    // The worker copy's final state came back into the caller.
    LONG Type = 0;
    EXPECT_EQ(I.Item->get_TypeNum(&Type), S_OK);
    EXPECT_EQ(Type, 2);
}

TEST_F(ItemTaskTest, AWaitedTaskGivesTheWorkersFinalStatusAndError)
{
    struct Case {
        const char* Name;
        LONG Status;
        LONG Expected;
        LONG Result;
    } Cases[] = {
        {"success", 0, 0, 0},
        {"a failure of the operation", LVOSTR_E_BADSEL, LVOSTR_E_BADSEL, 1},
    };
    LvTaskContext::KindRoutines[LvTaskLoadChildren] = NotingRoutine;
    SetEvent(State->Go);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem I;
        I.Item->m_gatewayMode = Waited;
        State->Status = C.Status;
        LONG Status = 0;
        ASSERT_EQ(StartTask(I.Item, LvTaskLoadChildren, NULL, &Status), S_OK);
        LONG Final = 99;
        EXPECT_EQ(LvTaskContext::Wait(I.Item->m_taskContext, &Final), C.Result);
        EXPECT_EQ(Final, C.Expected);
        LvTaskContext::Delete(I.Item->m_taskContext);
        I.Item->m_taskContext = NULL;
        LONG Value = 99;
        EXPECT_EQ(I.Item->get_TaskStatus(&Value), S_FALSE);
        EXPECT_EQ(Value, C.Expected);
    }
}

TEST_F(ItemTaskTest, KindsAndArgumentsTheTaskCannotTakeAreRefused)
{
    struct Case {
        const char* Name;
        DWORD Kind;
        VARTYPE Type;
        HRESULT StartResult;
        LONG StartStatus;
        LONG Final;
    } Cases[] = {
        {"a text is no argument of a listing", LvTaskLoadChildren, VT_BSTR, E_INVALIDARG, LVOSTR_E_BADPARAM, 0},
        {"a kind without an operation", 0, VT_EMPTY, S_OK, LVOSTR_INPROG, LVOSTR_E_CMDPROCESSING},
        {"a kind past the table", 40, VT_EMPTY, S_OK, LVOSTR_INPROG, LVOSTR_E_CMDPROCESSING},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem I;
        I.Item->m_gatewayMode = Waited;
        TestArg Argument(TestText(u"criteria"));
        LONG Status = 0;
        EXPECT_EQ(StartTask(I.Item, C.Kind, C.Type == VT_BSTR ? &Argument.Value : NULL, &Status), C.StartResult);
        EXPECT_EQ(Status, C.StartStatus);
        if (C.StartResult == S_OK) {
            LONG Final = 0;
            EXPECT_EQ(LvTaskContext::Wait(I.Item->m_taskContext, &Final), 1);
            EXPECT_EQ(Final, C.Final);
        }
        LvTaskContext::Delete(I.Item->m_taskContext);
        I.Item->m_taskContext = NULL;
    }
}

TEST_F(ItemTaskTest, AWorkerThatCannotLoadTheItemEndsTheStartAtOnce)
{
    TestItem I;
    I.Item->m_gatewayMode = Background;
    // An item without a record cannot be saved for its worker.
    GlobalFree(I.Item->m_infoBlock);
    I.Item->m_infoBlock = NULL;
    LONG Status = 0;
    EXPECT_EQ(StartTask(I.Item, LvTaskLoadChildren, NULL, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_SYSRES);
    // The context stays until the next busy check frees it.
    ASSERT_NE(I.Item->m_taskContext, nullptr);
    EXPECT_EQ(I.Item->m_taskContext->Thread, nullptr);
    EXPECT_EQ(IsTaskRunning(I.Item), 0);
    EXPECT_EQ(I.Item->m_taskContext, nullptr);
}

// Never sets the started event: it waits to be stopped, then takes its time.
std::atomic<bool> LateWorkerEnded{false};
DWORD LateWorker(LPVOID parameter)
{
    auto* Context = static_cast<LvTaskContext*>(parameter);
    WaitForSingleObject(Context->StopEvent, 10000);
    Sleep(100);
    LateWorkerEnded = true;
    SetEvent(Context->DoneEvent);
    return 0;
}

TEST_F(ItemTaskTest, AWorkerThatDoesNotStartInTimeIsStoppedAndJoined)
{
    LPTHREAD_START_ROUTINE Proc = LvTaskContext::WorkerProc;
    DWORD Timeout = LvTaskContext::StartTimeout;
    LvTaskContext::WorkerProc = LateWorker;
    LvTaskContext::StartTimeout = 200;
    LateWorkerEnded = false;
    TestItem I;
    I.Item->m_gatewayMode = Background;
    LONG Status = 0;
    HRESULT Hr = StartTask(I.Item, LvTaskLoadChildren, NULL, &Status);
    bool EndedBeforeReturn = LateWorkerEnded;
    LvTaskContext::WorkerProc = Proc;
    LvTaskContext::StartTimeout = Timeout;

    EXPECT_EQ(Hr, S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_SYSRES);
    EXPECT_TRUE(EndedBeforeReturn);
    ASSERT_NE(I.Item->m_taskContext, nullptr);
    EXPECT_EQ(I.Item->m_taskContext->DoneEvent, nullptr);
    EXPECT_EQ(I.Item->m_taskContext->Thread, nullptr);
}

TEST_F(ItemTaskTest, CancelTaskStopsABackgroundTaskAndCollectsIt)
{
    LvTaskContext::KindRoutines[LvTaskDelete] = StoppableRoutine;
    TestItem I;
    I.Item->m_gatewayMode = Background;
    LONG Status = 0;
    ASSERT_EQ(StartTask(I.Item, LvTaskDelete, NULL, &Status), S_OK);
    for (int Try = 0; Try < 1000 && !State->Ran; Try++)
        Sleep(5);
    LONG Result = 99;
    EXPECT_EQ(I.Item->CancelTask(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(I.Item->m_taskContext, nullptr);
    LONG Value = 0;
    EXPECT_EQ(I.Item->get_TaskStatus(&Value), S_FALSE);
    EXPECT_EQ(Value, CancelledStatus);
}

TEST_F(ItemTaskTest, ABackgroundTasksRequestEventsReachTheCallersSinkOnItsThread)
{
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    State->ServerUrl = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
    LvTaskContext::KindRoutines[LvTaskLoadChildren] = LoginRoutine;
    TestItem I;
    I.Item->m_gatewayMode = Background;
    LvComPtr<RecordingSink> Sink = LvComPtr_Make<RecordingSink>();
    AdviseSink(I.Item, Sink.Get());
    LONG Status = 0;
    ASSERT_EQ(StartTask(I.Item, LvTaskLoadChildren, NULL, &Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_INPROG);

    // The forwarder window on this thread turns the worker's Close and
    // Terminate into the item's events.
    ASSERT_TRUE(PumpUntil(Sink->Log, "Terminate"));
    HRESULT Hr = E_FAIL;
    EXPECT_EQ(PollToEnd(I.Item, &Hr), 0);
    EXPECT_EQ(Hr, S_OK);
    SeenEvent Close, Terminate;
    ASSERT_TRUE(Sink->Log.Find("Close", &Close));
    ASSERT_TRUE(Sink->Log.Find("Terminate", &Terminate));
    EXPECT_EQ(Close.Thread, GetCurrentThreadId());
    EXPECT_EQ(Terminate.Thread, GetCurrentThreadId());
    EXPECT_NE(State->Thread, GetCurrentThreadId());
    ASSERT_EQ(Close.Values.size(), 2u);
    EXPECT_EQ(Close.Values[0], 0);
    // Terminate carries the one argument the type library declares.
    EXPECT_EQ(Terminate.Values, std::vector<LONG>{0});
    // Only what the forwarder takes reaches a background task's sinks.
    for (const SeenEvent& E : Sink->Log.Events())
        EXPECT_TRUE(E.Name == "Close" || E.Name == "Terminate") << E.Name;
    Sink.Reset();
    Server.Stop();
}

TEST_F(ItemTaskTest, AStatusUIsCancelOnTheCallersSideReachesTheWorkersNextSend)
{
    LvTaskContext::KindRoutines[LvTaskLoadChildren] = ProgressRoutine;
    TestItem I;
    I.Item->m_gatewayMode = Background;
    LvComPtr<RecordingStatusUI> UI = LvComPtr_Make<RecordingStatusUI>();
    UI->Canceled = 1;
    I.Item->SetStatusUI(UI.Get());
    LONG Status = 0;
    ASSERT_EQ(StartTask(I.Item, LvTaskLoadChildren, NULL, &Status), S_OK);

    // Polling fires the worker's recorded Send on this thread.
    SeenEvent Send;
    for (int Try = 0; Try < 2000 && !UI->Log.Find("OnSend", &Send); Try++) {
        LONG Value = 0;
        I.Item->get_TaskStatus(&Value);
    }
    ASSERT_TRUE(UI->Log.Find("OnSend", &Send));
    EXPECT_EQ(Send.Thread, GetCurrentThreadId());
    EXPECT_EQ(Send.Values, (std::vector<LONG>{10, 5}));
    SetEvent(State->Go);
    HRESULT Hr = E_FAIL;
    EXPECT_EQ(PollToEnd(I.Item, &Hr), 0);
    EXPECT_EQ(State->LastCancel, VARIANT_TRUE);
}

TEST_F(ItemTaskTest, TheForwarderFiresCloseAndTerminateOnTheCallersItem)
{
    TestItem I;
    LvComPtr<RecordingSink> Sink = LvComPtr_Make<RecordingSink>();
    AdviseSink(I.Item, Sink.Get());
    {
        EventForwarderHolder Forwarder(I.Item);
        ASSERT_NE(Forwarder.Window(), nullptr);
        SendMessageW(Forwarder.Window(), 1230, (WPARAM)(DWORD)-300, 10061);
        SendMessageW(Forwarder.Window(), 1231, (WPARAM)(DWORD)-500, 42);
        // Other events are the status window's, not the forwarder's.
        SendMessageW(Forwarder.Window(), 1228, 10, 5);
    }
    std::vector<SeenEvent> Events = Sink->Log.Events();
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_EQ(Events[0].Name, "Close");
    EXPECT_EQ(Events[0].Values, (std::vector<LONG>{-300, 10061}));
    EXPECT_EQ(Events[1].Name, "Terminate");
    EXPECT_EQ(Events[1].Values, std::vector<LONG>{-500});
}

TEST_F(ItemTaskTest, AnOperationRunsAsATaskOnlyWhenItsModeAsksForOne)
{
    struct Case {
        const char* Name;
        DWORD Mode;
        const VARIANT* Argument;
        bool Task;
        HRESULT Result;
        LONG Status;
        bool ContextKept;
    } Cases[] = {
        {"no task mode: the caller's thread", 0xCE, NULL, false, E_FAIL, 99, false},
        {"waited: the final status", Waited, NULL, true, S_FALSE, LVOSTR_E_BADSEL, false},
        {"background: runs on", Background, NULL, true, S_OK, LVOSTR_INPROG, true},
    };
    LvTaskContext::KindRoutines[LvTaskLoadChildren] = NotingRoutine;
    State->Status = LVOSTR_E_BADSEL;
    SetEvent(State->Go);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem I;
        I.Item->m_gatewayMode = C.Mode;
        LONG Status = 99;
        HRESULT Result = E_FAIL;
        EXPECT_EQ(LvTaskContext::RunOperationTask(I.Item, LvTaskLoadChildren, C.Argument, ItemCaptionLoadChildren,
                                                  &Status, &Result),
                  C.Task);
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(Status, C.Status);
        EXPECT_EQ(I.Item->m_taskContext != NULL, C.ContextKept);
        EXPECT_EQ(I.Item->m_errorReport, nullptr);
    }
}

TEST_F(ItemTaskTest, AnOperationWhoseTaskCannotStartReportsIt)
{
    TestItem I;
    I.Item->m_gatewayMode = Background;
    TestArg Text(TestText(u"not an argument of a listing"));
    LONG Status = 0;
    HRESULT Result = S_OK;
    EXPECT_TRUE(LvTaskContext::RunOperationTask(I.Item, LvTaskLoadChildren, &Text.Value, ItemCaptionLoadChildren,
                                                &Status, &Result));
    EXPECT_EQ(Result, E_INVALIDARG);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    LvComPtr<IErrorReportObj> Report;
    ASSERT_NE(I.Item->m_errorReport, nullptr);
    ASSERT_EQ(I.Item->m_errorReport->QueryInterface(IID_IErrorReportObj, Report.PutVoid()), S_OK);
    LvBstr Command;
    LvBstr Phrase;
    Report->get_AttemptedCommand(Command.Put());
    Report->get_ErrorPhrase(Phrase.Put());
    EXPECT_EQ(std::u16string(Command.Get()), u"Unterobjekte laden");
    EXPECT_EQ(std::u16string(Phrase.Get()), u"Worker Thread konnte nicht gestartet werden.");
    Report.Reset();
    // The failed context is freed by the next busy check.
    EXPECT_EQ(IsTaskRunning(I.Item), 0);
    EXPECT_EQ(I.Item->m_taskContext, nullptr);
}

TEST_F(ItemTaskTest, AWaitedTasksRequestRunsOnTheHandlerTheCallerIsBoundTo)
{
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    State->ServerUrl = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
    LvTaskContext::KindRoutines[LvTaskLoadChildren] = BoundLoginRoutine;
    LvComPtr<IGatewayHandler> Handler;
    Handler.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Handler.Get(), nullptr);
    TestItem I;
    ASSERT_EQ(I.Item->AttachGateway(Handler.Get(), VARIANT_TRUE), S_OK);
    I.Item->m_gatewayMode = Waited;
    LONG Status = 99;
    HRESULT Result = E_FAIL;
    ASSERT_TRUE(LvTaskContext::RunOperationTask(I.Item, LvTaskLoadChildren, NULL, ItemCaptionLoadChildren, &Status,
                                                &Result));
    EXPECT_EQ(Result, S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_NE(State->Thread, GetCurrentThreadId());
    // The handler is logged in: the caller's own use of it works.
    LvBstr Token;
    LONG User = 0, TokenStatus = 99;
    EXPECT_EQ(Handler->GetAuthToken(Token.Put(), &User, &TokenStatus), S_OK);
    EXPECT_EQ(TokenStatus, 0);
    Handler.Reset();
    Server.Stop();
}

// Lists the titles of the item's child list, in its order.
std::vector<std::u16string> ChildTitles(CItemObj* item)
{
    std::vector<std::u16string> Titles;
    LvComPtr<IEnumObj> List;
    if (item->m_childList == NULL || FAILED(item->m_childList->QueryInterface(IID_IEnumObj, List.PutVoid())))
        return Titles;
    LONG Result = 0;
    if (List->reset(&Result) == S_OK) {
        while (Result == 0) {
            LvComPtr<IDispatch> Child;
            if (FAILED(List->Next(&Result, Child.Put())) || Child.Get() == NULL)
                break;
            LvComPtr<IItemObj> ChildItem;
            LvBstr Title;
            if (SUCCEEDED(Child->QueryInterface(IID_IItemObj, ChildItem.PutVoid()))) {
                ChildItem->get_Title(Title.Put());
                ChildItem.Reset();
            }
            Titles.emplace_back(Title.Get() != NULL ? Title.Get() : u"");
        }
    }
    return Titles;
}

TEST_F(ItemTaskTest, ABackgroundLoadOfChildrenListsTheCollectionWhileTheCallerServesItsWindows)
{
    int Code = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL", "HSTASH.dll"}, &Code);
    ASSERT_EQ(Code, 0) << Out;
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    LvComPtr<IGatewayHandler> Handler;
    Handler.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Handler.Get(), nullptr);
    ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    // The Harbour bridge folder of the demo repository.
    TestItem Bridge;
    constexpr LONG Mode = 0xCE | 0x1 | 0x10000 | LvTaskModeBackground;
    ASSERT_EQ(Bridge.Item->put_TypeNum(2), S_OK);
    ASSERT_EQ(Bridge.Item->put_HandleNum(11), S_OK);
    ASSERT_EQ(Bridge.Item->put_LVGatewayMode(Mode), S_OK);
    ASSERT_EQ(Bridge.Item->AttachGateway(Handler.Get(), VARIANT_TRUE), S_OK);
    LvComPtr<RecordingSink> Sink = LvComPtr_Make<RecordingSink>();
    AdviseSink(Bridge.Item, Sink.Get());

    LONG Status = 99;
    EXPECT_EQ(Bridge.Item->LVLoadChildren(&Status), S_OK);
    EXPECT_EQ(Status, LVOSTR_INPROG);
    // A second operation while the first runs is refused.
    LONG Busy = 0;
    EXPECT_EQ(Bridge.Item->LVLoadChildren(&Busy), S_FALSE);
    EXPECT_EQ(Busy, LVOSTR_E_BUSY);

    ASSERT_TRUE(PumpUntil(Sink->Log, "Terminate"));
    HRESULT Hr = E_FAIL;
    EXPECT_EQ(PollToEnd(Bridge.Item, &Hr), 0);
    EXPECT_EQ(Hr, S_OK);
    EXPECT_EQ(Bridge.Item->m_taskContext, nullptr);
    EXPECT_EQ(ChildTitles(Bridge.Item), (std::vector<std::u16string>{u"Plan.txt", u"Budget.csv"}));
    // The listing's request ended with a Close before the task's Terminate,
    // both on this thread.
    std::vector<SeenEvent> Events = Sink->Log.Events();
    ASSERT_GE(Events.size(), 2u);
    EXPECT_EQ(Events[Events.size() - 2].Name, "Close");
    EXPECT_EQ(Events.back().Name, "Terminate");
    EXPECT_EQ(Events.back().Values, std::vector<LONG>{0});
    for (const SeenEvent& E : Events)
        EXPECT_EQ(E.Thread, GetCurrentThreadId()) << E.Name;
    LONG After = 0;
    EXPECT_EQ(Bridge.Item->get_LVGatewayMode(&After), S_OK);
    EXPECT_EQ(After, Mode);
    Sink.Reset();
    Handler.Reset();
    Server.Stop();
}

}  // namespace
