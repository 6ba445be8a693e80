// What the handler tells while a request runs: dispatch events to sinks of
// its connection point, event records to IAdviseSink sinks, the status a
// sink reads meanwhile, a sink's cancel, and the waits' time-outs.
#include "handlertesting.h"

#include "nt/nttest.h"
#include "win32/win32test.h"
#include "support/comptr.h"


#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A dispatch sink on the stack: what it heard, one text per event.
class EventSink : public IDispatch {
public:
    // The second event interface is granted when Second is set and refused otherwise, so this one
    // class can play a sink of either interface, and a test picks the kind by that flag.
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IGatewayHandlerEvents ||
            (Second && riid == DIID__IGatewayHandlerEvents2)) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    // The counts are fixed numbers because the test fixture owns the sink as a plain member: no
    // Release may delete it, and it has to outlive the time it is advised.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        VARIANTARG* A = params->rgvarg;    // last argument first
        std::string Text;
        switch (id) {
        case 1:
            // Connect comes in two shapes: one object argument for a sink of the second interface,
            // a number for the first. The object is asked for IGatewayHandler before it is
            // compared, since an object's IDispatch pointer need not equal the pointer of its
            // other interfaces.
            if (params->cArgs == 1 && A[0].vt == VT_DISPATCH) {
                LvComPtr<IGatewayHandler> Given;
                Text = "Connect(handler:" +
                       std::string(SUCCEEDED(A[0].pdispVal->QueryInterface(IID_IGatewayHandler, Given.PutVoid())) &&
                                           Given.Get() == Handler
                                       ? "same"
                                       : "other") +
                       ")";
                Given.Reset();
            } else {
                Text = "Connect(" + std::to_string(A[0].lVal) + ")";
            }
            break;
        case 2:
            Text = "ConnectComplete";
            break;
        case 3:
        case 4:
            // Counted from the back, A[2] and A[1] are the event's first two values. A[0] refers
            // to the cancel flag and stays out of the text, so values 200 and 50 read
            // "Send(200,50)".
            Text = std::string(id == 3 ? "Send(" : "Receive(") + std::to_string(A[2].lVal) + "," +
                   std::to_string(A[1].lVal) + ")";
            break;
        case 5: {
            // The 99 would show up in the text if GetStatus left the variable alone. The status is
            // read inside the event because that is the moment the test asks about.
            LONG Now = 99;
            Handler->GetStatus(&Now);
            Text = "Close(" + std::to_string(A[1].lVal) + "," + std::to_string(A[0].lVal) + ") status " +
                   std::to_string(Now);
            break;
        }
        default:
            Text = "?" + std::to_string(id);
        }
        // Events 2 to 4 carry a reference to the cancel flag as their last argument. Connect and
        // Close end in a plain value, so writing through A[0] there would use a number as an
        // address; the range keeps them out whatever CancelAt holds.
        if (id >= 2 && id <= 4 && id == CancelAt)
            *(VARIANT_BOOL*)A[0].byref = VARIANT_TRUE;
        Heard.push_back(Text);
        return S_OK;
    }

    IGatewayHandler* Handler = nullptr;
    bool Second = false;
    // The id of the event that sets the cancel flag; 0 matches no event, so by default the sink
    // lets the request run.
    DISPID CancelAt = 0;
    std::vector<std::string> Heard;
};

// An advise sink on the stack: each record's type and values as text.
class RecordSink : public IAdviseSink {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IAdviseSink) {
            *out = static_cast<IAdviseSink*>(this);
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    // As with EventSink, the fixture owns this object and the counts mean nothing.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override
    {
        // The block belongs to the caller: the sink locks it, turns the values into text and
        // unlocks it, but does not free it or keep the pointer.
        const DWORD* Record = (const DWORD*)GlobalLock(medium->hGlobal);
        std::string Text = std::to_string(Record[0]) + ":" + std::to_string(Record[1]) + "," +
                           std::to_string(Record[2]) + "," + std::to_string(Record[3]) + "," +
                           std::to_string(Record[4]);
        // The rest of the block is zero.
        bool Zero = true;
        // 276 bytes are 69 DWORDs. The first five go into the text, so this loop covers indexes 5
        // to 68.
        for (size_t I = 5; I < 276 / 4; I++)
            Zero = Zero && Record[I] == 0;
        GlobalUnlock(medium->hGlobal);
        // A bad format does not stop the test here but marks the text, so a later comparison fails
        // with the record's values in view. GlobalSize may give more than was asked for, hence the
        // test for less than 276 and not for equality.
        if (format->cfFormat != 0 || format->dwAspect != DVASPECT_CONTENT || format->lindex != -1 ||
            format->tymed != TYMED_HGLOBAL || medium->tymed != TYMED_HGLOBAL || GlobalSize(medium->hGlobal) < 276 ||
            !Zero)
            Text += " (malformed)";
        Records.push_back(Text);
    }
    void OnViewChange(DWORD, LONG) override {}
    void OnRename(IMoniker*) override {}
    void OnSave() override {}
    void OnClose() override {}

    std::vector<std::string> Records;
};

// The events' kinds in order, each run of one kind counted once.
std::vector<std::string> Kinds(const std::vector<std::string>& heard)
{
    // How many Send and Receive events a request makes depends on how its data is split, so the
    // tests compare this shortened list instead of the full one.
    std::vector<std::string> Out;
    for (const std::string& Text : heard) {
        // The kind ends at the first "(" or ":", so "Send(200,50)" gives "Send" and "3:200,50,0,0"
        // gives "3". "ConnectComplete" has neither, and the search result npos then makes substr
        // take the whole text.
        std::string Kind = Text.substr(0, Text.find_first_of("(:"));
        // Comparing with the last entry alone means that a kind coming back after another one is
        // listed again, so a wrong order still shows.
        if (Out.empty() || Out.back() != Kind)
            Out.push_back(Kind);
    }
    return Out;
}

class HandlerEventsTest : public GatewayHandlerTest {
protected:
    void SetUp() override
    {
        GatewayHandlerTest::SetUp();
        // A failed ASSERT leaves just the function it stands in. Without this check the set-up
        // would go on with a handler that may not exist.
        if (HasFatalFailure())
            return;
        Sink.Handler = Handler.Get();
        LvComPtr<IConnectionPointContainer> Container;
        ASSERT_EQ(Handler->QueryInterface(IID_IConnectionPointContainer, Container.PutVoid()), S_OK);
        // The two kinds of sink are reached by different ways: dispatch sinks through the
        // connection point container, advise sinks through the handler's own GetConnectionPoint
        // below.
        ASSERT_EQ(Container->FindConnectionPoint(DIID__IGatewayHandlerEvents, EventPoint.Put()), S_OK);
        Container.Reset();
        LvComPtr<IUnknown> Point;
        ASSERT_EQ(Handler->GetConnectionPoint(Point.Put()), S_OK);
        ASSERT_EQ(Point->QueryInterface(IID_IConnectionPoint, AdvisePoint.PutVoid()), S_OK);
        Point.Reset();
        UseXmlInterface(true);
    }
    void TearDown() override
    {
        // The connection points are let go before the base class tears down, so that no reference
        // taken here outlasts the handler's own clean-up.
        EventPoint.Reset();
        AdvisePoint.Reset();
        GatewayHandlerTest::TearDown();
    }

    EventSink Sink;
    RecordSink Records;
    LvComPtr<IConnectionPoint> EventPoint;
    LvComPtr<IConnectionPoint> AdvisePoint;
};

TEST_F(HandlerEventsTest, SinksHearARequestInOrderAndTheStatusIsInProgressUntilItsEnd)
{
    DWORD EventCookie = 0, RecordCookie = 0;
    ASSERT_EQ(EventPoint->Advise(&Sink, &EventCookie), S_OK);
    ASSERT_EQ(AdvisePoint->Advise(&Records, &RecordCookie), S_OK);
    ASSERT_EQ(Login(), 0);

    EXPECT_EQ(Kinds(Sink.Heard), (std::vector<std::string>{"Connect", "ConnectComplete", "Send", "Receive", "Close"}))
        << ::testing::PrintToString(Sink.Heard);
    ASSERT_FALSE(Sink.Heard.empty());
    EXPECT_EQ(Sink.Heard.front(), "Connect(0)");
    // Close carries status and error; the status reads 1 while it runs.
    EXPECT_EQ(Sink.Heard.back(), "Close(0,0) status 1");
    LONG After = 99;
    EXPECT_EQ(Handler->GetStatus(&After), S_OK);
    EXPECT_EQ(After, 0);

    EXPECT_EQ(Kinds(Records.Records), (std::vector<std::string>{"2", "3", "4", "5"}))
        << ::testing::PrintToString(Records.Records);
    ASSERT_FALSE(Records.Records.empty());
    EXPECT_EQ(Records.Records.front(), "2:0,0,0,0");
    EXPECT_EQ(Records.Records.back(), "5:0,0,0,0");
    // Each record answers a dispatch event of the same values.
    for (const std::string& Record : Records.Records) {
        // Only the records of type 3, which pair with Send, are looked up by value.
        if (Record[0] != '3')
            continue;
        size_t Comma = Record.find(',');
        // The text from index 2 to the second comma holds the first two values: in "3:200,50,0,0"
        // the commas stand at 5 and 8, so six characters are taken, "200,50".
        std::string Values = Record.substr(2, Record.find(',', Comma + 1) - 2);
        EXPECT_NE(std::find(Sink.Heard.begin(), Sink.Heard.end(), "Send(" + Values + ")"), Sink.Heard.end())
            << Record;
    }

    // Unadvised sinks hear nothing more.
    EXPECT_EQ(EventPoint->Unadvise(EventCookie), S_OK);
    EXPECT_EQ(AdvisePoint->Unadvise(RecordCookie), S_OK);
    // The sizes are taken after both Unadvise calls, and the second login must succeed, so equal
    // sizes mean silence and not a request that failed to run.
    size_t Heard = Sink.Heard.size(), Recorded = Records.Records.size();
    ASSERT_EQ(Login(), 0);
    EXPECT_EQ(Sink.Heard.size(), Heard);
    EXPECT_EQ(Records.Records.size(), Recorded);
}

TEST_F(HandlerEventsTest, ASinkOfTheSecondInterfaceGetsTheHandlerInConnect)
{
    // Set before Advise, so that a query for the second interface made while advising is already
    // answered.
    Sink.Second = true;
    DWORD Cookie = 0;
    ASSERT_EQ(EventPoint->Advise(&Sink, &Cookie), S_OK);
    ASSERT_EQ(Login(), 0);
    ASSERT_FALSE(Sink.Heard.empty());
    EXPECT_EQ(Sink.Heard.front(), "Connect(handler:same)");
}

TEST_F(HandlerEventsTest, ASinkThatCancelsEndsTheRequestCancelled)
{
    // Event 2, ConnectComplete, is the earliest one with a cancel flag.
    Sink.CancelAt = 2;
    DWORD Cookie = 0;
    ASSERT_EQ(EventPoint->Advise(&Sink, &Cookie), S_OK);
    EXPECT_EQ(Login(), -1);
    ASSERT_FALSE(Sink.Heard.empty());
    // The nine characters cover the status -1 and its comma; the error value behind them is left
    // open.
    EXPECT_EQ(Sink.Heard.back().substr(0, 9), "Close(-1,");
    EXPECT_EQ(AuthToken(), u"");
}

// A server that keeps its answer for three seconds.
class HandlerWaitTest : public GatewayHandlerTest {
protected:
    // The three seconds are the yardstick for the time limits below: a wait that ends sooner
    // cannot have ended because of the answer.
    std::vector<std::string> ServerOptions() override { return {"--switches", "stall=3000"}; }

    // Starts the login and returns while it is still running. The ASSERT leaves just this helper,
    // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void StartLogin()
    {
        UseXmlInterface(true);
        TestBstr User(u"alice"), Password(u"alice-demo"), Url(ServerUrl());
        LONG Status = 99;
        ASSERT_EQ(Handler->InitiateUserAuth(User, Password, Url, NULL, &Status), S_OK);
    }
};

double ThreadCpuSeconds()
{
    // RUSAGE_THREAD counts the calling thread alone, so work done on other threads does not blur
    // the figure. User and system time are added, with microseconds turned into seconds.
    rusage Usage = {};
    getrusage(RUSAGE_THREAD, &Usage);
    return Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// Between rounds the wait sleeps until input comes or its time is up.
TEST_F(HandlerWaitTest, WaitEndsAfterItsTimeStillRunningAndSleepsMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(StartLogin());
    VARIANT HasResponse;
    VariantInit(&HasResponse);
    auto Start = std::chrono::steady_clock::now();
    double Cpu = ThreadCpuSeconds();
    LONG Status = 99;
    EXPECT_EQ(Handler->Wait(1000, &HasResponse, &Status), S_OK);
    double Used = ThreadCpuSeconds() - Cpu;
    auto Elapsed = std::chrono::steady_clock::now() - Start;
    EXPECT_EQ(Status, 1);
    // The lower limit leaves 10 ms for clocks that round differently; the upper one lies before
    // the server's answer at three seconds.
    EXPECT_GE(Elapsed, std::chrono::milliseconds(990));
    EXPECT_LT(Elapsed, std::chrono::milliseconds(2900));
    // A loop that polled without sleeping would burn close to the whole second of processor time.
    EXPECT_LT(Used, 0.3);
    EXPECT_EQ(HasResponse.vt, VT_BOOL);
    // The wait with no time-out lasts to the end.
    EXPECT_EQ(Handler->Wait(0, &HasResponse, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(HasResponse.boolVal, VARIANT_TRUE);
}

// The time-out counts on the tick clock: when the test clock runs ahead,
// the wait ends at the next input though little real time passed.
TEST_F(HandlerWaitTest, WaitCountsItsTimeOnTheTestClock)
{
    ASSERT_NO_FATAL_FAILURE(StartLogin());
    DWORD Waiter = GetCurrentThreadId();
    std::thread Clock([Waiter] {
        // The clock may move only once the other thread is in its wait. If it moved earlier, the
        // wait would take its starting time from the advanced clock and still have the full 60
        // seconds to go.
        EXPECT_TRUE(Win32Test_WaitForInputWait(Waiter, 10000));
        // The clock counts in units of 100 ns, so this is 61 seconds, one more than the time-out
        // of 60000 ms.
        NtTest_AdvanceClock(61 * 10000000LL);
        // The message is the input that wakes the sleeping wait, which then finds its time used
        // up.
        PostThreadMessageW(Waiter, WM_USER + 1, 0, 0);
    });
    auto Start = std::chrono::steady_clock::now();
    LONG Status = 99;
    EXPECT_EQ(Handler->Wait(60000, NULL, &Status), S_OK);
    auto Elapsed = std::chrono::steady_clock::now() - Start;
    Clock.join();
    EXPECT_EQ(Status, 1);
    // Less than 2.5 seconds rules out both the real time-out and the server's answer as the cause.
    EXPECT_LT(Elapsed, std::chrono::milliseconds(2500));
    // The request outlives the wait that gave up on it, and is brought to its end here.
    EXPECT_EQ(Await(), 0);
}

}  // namespace
