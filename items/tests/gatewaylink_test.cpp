// Event forwarding on the caller's thread: the gateway's events as the
// link receives them become the item's DItemObjEvents and status-UI calls,
// a worker copy's recorded event is fired on the caller's item, and the
// sink is attached only while someone listens.
#include "eventtesting.h"
#include "items/gatewaylink.h"
#include "itemtesting.h"

#include "testing/plvtest.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include <gtest/gtest.h>

namespace {

// Drives item events from two directions and checks what reaches a recording sink and a recording
// status UI. Some tests call GatewayLink::Invoke through Fire, with dispatch ids and arguments as
// a handler would send them. Another stores an event in the completion fields of a second item and
// lets DispatchGatewayEvent raise it on the first. Cancel answers flow the opposite way, through a
// by-reference argument or into the worker's m_cancelRequest. Tests that set a status UI take it
// off the item again before their locals go out of scope.
class GatewayLinkTest : public PlvRootTest {};

// The VARIANT only borrows the flag, so the flag must outlive the call; a handler's answer is read
// back from it afterwards.
VARIANT CancelRef(VARIANT_BOOL* cancel)
{
    VARIANT V;
    V.vt = VT_BYREF | VT_BOOL;
    V.byref = cancel;
    return V;
}

// Calls the link as the handler fires an event: arguments in source order.
HRESULT Fire(GatewayLink* link, DISPID id, std::vector<VARIANT> args)
{
    // Automation passes arguments last first: {100, 40, Cancel} goes out with Cancel in rgvarg[0]
    // and 100 in rgvarg[2]. Params points into this vector, which therefore has to live until
    // Invoke returns.
    std::vector<VARIANT> Reversed(args.rbegin(), args.rend());
    DISPPARAMS Params = {Reversed.data(), NULL, (UINT)Reversed.size(), 0};
    return link->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &Params, NULL, NULL, NULL);
}

TEST_F(GatewayLinkTest, TheGatewaysEventsBecomeTheItemsOwn)
{
    struct Case {
        const char* Name;
        DISPID Gateway;
        std::vector<LONG> Given;    // the by-reference Cancel last when the event has one
        bool HasCancel;
        const char* Event;
        // Events with a Cancel end in its value, which stays VARIANT_FALSE here because neither
        // the sink nor the status UI cancels.
        std::vector<LONG> Seen;
        // Looked up by name only; the values passed to the status UI are not compared.
        const char* StatusUI;
    } Cases[] = {
        {"a connect with a number", 1, {5}, false, "Connect", {5}, "OnConnect"},
        {"connect complete", 2, {}, true, "ConnectComplete", {VARIANT_FALSE}, "OnConnectComplete"},
        {"send", 3, {100, 40}, true, "Send", {100, 40, VARIANT_FALSE}, "OnSend"},
        {"receive", 4, {300, 300}, true, "Receive", {300, 300, VARIANT_FALSE}, "OnReceive"},
        {"close", 5, {-400, 404}, false, "Close", {-400, 404}, "OnClose"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem I;
        LvComPtr<RecordingSink> Sink = LvComPtr_Make<RecordingSink>();
        LvComPtr<RecordingStatusUI> UI = LvComPtr_Make<RecordingStatusUI>();
        AdviseSink(I.Item, Sink.Get());
        I.Item->SetStatusUI(UI.Get());
        LvComPtr<GatewayLink> Link = LvComPtr_Make<GatewayLink>(I.Item);
        VARIANT_BOOL Cancel = VARIANT_FALSE;
        std::vector<VARIANT> Args;
        for (LONG V : C.Given)
            Args.push_back(TestLong(V));
        if (C.HasCancel)
            Args.push_back(CancelRef(&Cancel));
        EXPECT_EQ(Fire(Link.Get(), C.Gateway, Args), S_OK);
        std::vector<SeenEvent> Events = Sink->Log.Events();
        // Stops the test unless exactly one event came, so the index below is valid and an event
        // forwarded twice fails.
        ASSERT_EQ(Events.size(), 1u);
        EXPECT_EQ(Events[0].Name, C.Event);
        EXPECT_EQ(Events[0].Values, C.Seen);
        SeenEvent Called;
        EXPECT_TRUE(UI->Log.Find(C.StatusUI, &Called));
        Link.Reset();
        I.Item->SetStatusUI(NULL);
    }
}

// Each source of a cancel is tried alone: first the sink with no status UI set, then the status UI
// while the sink leaves Cancel as it is.
TEST_F(GatewayLinkTest, CancelComesFromTheStatusUIOrTheSinkAndUnknownEventsAreRefused)
{
    TestItem I;
    LvComPtr<RecordingSink> Sink = LvComPtr_Make<RecordingSink>();
    LvComPtr<RecordingStatusUI> UI = LvComPtr_Make<RecordingStatusUI>();
    AdviseSink(I.Item, Sink.Get());
    LvComPtr<GatewayLink> Link = LvComPtr_Make<GatewayLink>(I.Item);

    VARIANT_BOOL Cancel = VARIANT_FALSE;
    Sink->CancelOnSend = true;
    Fire(Link.Get(), 3, {TestLong(10), TestLong(1), CancelRef(&Cancel)});
    EXPECT_EQ(Cancel, VARIANT_TRUE);

    Sink->CancelOnSend = false;
    UI->Canceled = 1;
    I.Item->SetStatusUI(UI.Get());
    // The send above left this at VARIANT_TRUE, so without the reset the second check would pass
    // even if nobody answered.
    Cancel = VARIANT_FALSE;
    Fire(Link.Get(), 4, {TestLong(10), TestLong(1), CancelRef(&Cancel)});
    EXPECT_EQ(Cancel, VARIANT_TRUE);

    // The ids 1 to 5 are the ones forwarded in the test above; 6 is the first past them.
    EXPECT_EQ(Fire(Link.Get(), 6, {}), DISP_E_MEMBERNOTFOUND);
    Link.Reset();
    I.Item->SetStatusUI(NULL);
}

TEST_F(GatewayLinkTest, AnOpenTellsTheStatusUIWhichItemOpens)
{
    TestItem I;
    LvComPtr<RecordingStatusUI> UI = LvComPtr_Make<RecordingStatusUI>();
    I.Item->SetStatusUI(UI.Get());
    LvBstr Title(u"Plan.txt");
    ASSERT_EQ(I.Item->put_Title(Title.Get()), S_OK);
    // Called on the item itself, with no link in between.
    I.Item->RaiseOpen();
    ASSERT_EQ(UI->Texts.size(), 1u);
    EXPECT_EQ(UI->Texts[0], u"'Plan.txt' wird geöffnet ...");
    std::vector<SeenEvent> Calls = UI->Log.Events();
    // The order counts: the text goes out through OnStatus before OnOpen is called, and nothing
    // else is logged.
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Name, "OnStatus");
    EXPECT_EQ(Calls[1].Name, "OnOpen");
    I.Item->SetStatusUI(NULL);
}

// The worker item never raises anything itself here. Its completion fields carry the event kind
// and arguments, the caller's sink and status UI answer, and the answer is written back to the
// worker.
TEST_F(GatewayLinkTest, AWorkersRecordedEventFiresOnTheCallersItem)
{
    struct Case {
        const char* Name;
        BYTE State;
        LONG First, Second;
        const char* Event;
        // Connect is seen with 0, not with the recorded 0x1F; that value appears in the status
        // text instead.
        std::vector<LONG> Seen;
    } Cases[] = {
        {"open", ItemEventOpen, 0, 0, "Open", {}},
        {"connect", ItemEventConnect, 0x1F, 3, "Connect", {0}},
        {"send with the caller's answer", ItemEventSend, 64, 32, "Send", {64, 32, VARIANT_TRUE}},
        {"receive", ItemEventReceive, 8, 8, "Receive", {8, 8, VARIANT_TRUE}},
        {"close", ItemEventClose, -300, 10061, "Close", {-300, 10061}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem Caller, Worker;
        LvComPtr<RecordingSink> Sink = LvComPtr_Make<RecordingSink>();
        Sink->CancelOnSend = true;
        LvComPtr<RecordingStatusUI> UI = LvComPtr_Make<RecordingStatusUI>();
        // The sink cancels only on Send, so for Receive the answer has to come from the status UI.
        UI->Canceled = C.State == ItemEventReceive;
        AdviseSink(Caller.Item, Sink.Get());
        Caller.Item->SetStatusUI(UI.Get());
        Worker.Item->m_completionState = C.State;
        Worker.Item->m_completionValue1 = C.First;
        Worker.Item->m_completionValue2 = C.Second;
        // Set in every case but visible only for Connect, where it becomes the 2 in RECONNECTS=2.
        Worker.Item->m_completionFlag = 2;

        Caller.Item->DispatchGatewayEvent(Worker.Item);
        std::vector<SeenEvent> Events = Sink->Log.Events();
        ASSERT_EQ(Events.size(), 1u);
        EXPECT_EQ(Events[0].Name, C.Event);
        EXPECT_EQ(Events[0].Values, C.Seen);
        // What the caller's handlers answered is what the worker's next event reports.
        bool Cancelled = C.State == ItemEventSend || C.State == ItemEventReceive;
        // Open, Connect and Close have no Cancel argument, so they must leave the worker's request
        // at VARIANT_FALSE.
        EXPECT_EQ(Worker.Item->m_cancelRequest, Cancelled ? VARIANT_TRUE : VARIANT_FALSE);
        if (C.State == ItemEventConnect) {
            ASSERT_FALSE(UI->Texts.empty());
            // The recorded 0x1F is written as eight hex digits with leading zeros.
            EXPECT_EQ(UI->Texts[0], u"ID=0000001F, RECONNECTS=2");
            SeenEvent Status;
            ASSERT_TRUE(UI->Log.Find("OnStatus", &Status));
            // The recorded second value 3 arrives as 14, the same pair {3, 14} that the action
            // code test below expects.
            EXPECT_EQ(Status.Values, std::vector<LONG>{14});
        }
        Caller.Item->SetStatusUI(NULL);
    }
}

TEST_F(GatewayLinkTest, RequestIdsAndActionCodesAreReadAsTheStatusTextShowsThem)
{
    // The digits are hexadecimal, so 1F is 1 * 16 + 15 = 31, in either case, and reading stops at
    // the ampersand. The key must be in capitals and stand at the very start; otherwise, or
    // without digits, the id is 0.
    struct IdCase {
        const char16_t* Parameters;
        DWORD Id;
    } Ids[] = {
        {u"ID=0000001F", 31}, {u"ID=1f&x=2", 31}, {u"ID=", 0}, {u"id=1F", 0}, {u"X=ID=1F", 0}, {u"", 0},
    };
    for (const IdCase& C : Ids)
        EXPECT_EQ(GatewayLink_RequestId(C.Parameters), C.Id) << "case " << (&C - Ids);
    EXPECT_EQ(GatewayLink_RequestId(NULL), 0u);
    // Pairs of action code and expected status code. An action with no status code gives 0, as 14
    // and the out-of-range 99 do.
    const LONG Codes[][2] = {{1, 1}, {2, 3}, {3, 14}, {13, 7}, {14, 0}, {15, 18}, {32, 22}, {0, 0}, {99, 0}};
    for (const auto& C : Codes)
        EXPECT_EQ(GatewayLink_ActionStatusCode(C[0]), C[1]) << C[0];
}

TEST_F(GatewayLinkTest, NoSinkIsAttachedWhileNobodyListens)
{
    TestItem I;
    // Nobody listens and the host did not ask: nothing to attach.
    EXPECT_EQ(I.Item->HookGatewayEvents(I.Item), S_FALSE);
    EXPECT_EQ(I.Item->m_gatewayLink, nullptr);
    // With the host's bit the link is attempted; the item is no
    // connection-point container of gateway events, so it fails cleanly.
    I.Item->m_options |= ItemOptGatewayEvents;
    // The item stands in as its own gateway, which gets the attempt past the listener check but
    // not to a connection point.
    EXPECT_EQ(I.Item->HookGatewayEvents(I.Item), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(I.Item->m_gatewayLink, nullptr);
    // The failed attempt left no link, so there is nothing to detach and the answer is S_FALSE,
    // not an error.
    EXPECT_EQ(I.Item->UnhookGatewayEvents(), S_FALSE);
    // The bit set above is gone after these calls, so a host that still wants the events has to
    // set it again.
    EXPECT_EQ(I.Item->m_options & ItemOptGatewayEvents, 0u);
}

}  // namespace
