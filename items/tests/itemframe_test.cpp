// The request frame on a real gateway handler: the mode word it sets and
// restores, the sink it hooks while someone listens, the error report of
// an operation that cannot run, and the clearing of a container's cache.
#include "eventtesting.h"
#include "gatewaylogin.h"
#include "items/itemframe.h"
#include "items/itemstatus.h"
#include "items/itemtask.h"
#include "itemtesting.h"
#include "items/itemtexts.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

namespace {

// Drives BeginGatewayRequest and EndGatewayRequest against a handler made afresh for each test,
// and compares item and handler before, during and after the pair. The item carries the state of
// the request in its own fields: m_gatewayMode is the word it asks for, m_savedGatewayMode the
// word the handler had, and m_gatewayInUse and m_gatewayLink are set between the two calls and
// NULL again after them. A Begin therefore needs its End on the same item and handler. The other
// tests call the functions around the frame directly on bare items, such as ReportError,
// CancelTask, ClearContainerCache and ShareStatusObjects.
class ItemFrameTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        RegisterFrameModules();
        Handler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Handler.Get(), nullptr);
    }
    void TearDown() override
    {
        // The handler goes before CoFreeUnusedLibraries, since a module with a live object cannot
        // be unloaded, and both come before the base class takes its environment down.
        Handler.Reset();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. A failed GetMode marks the test as failed and the
    // caller still gets a number.
    LONG HandlerMode()
    {
        LONG Mode = 0;
        EXPECT_EQ(Handler->GetMode(&Mode), S_OK);
        return Mode;
    }
    // Returns a reference the caller owns, which is why the tests pass it to Attach. The result is
    // NULL when the item has no report object yet or the object refuses the interface.
    IErrorReportObj* ReportOf(CItemObj* item)
    {
        IErrorReportObj* Report = NULL;
        if (item->m_errorReport != NULL)
            item->m_errorReport->QueryInterface(IID_IErrorReportObj, (void**)&Report);
        return Report;
    }
    // The getter to read is passed as a member pointer, so one helper serves all three texts. A
    // NULL BSTR counts as the empty string in COM and is turned into one here, as std::u16string
    // must not be built from a null pointer.
    static std::u16string Text(HRESULT (IErrorReportObj::*get)(BSTR*), IErrorReportObj* report)
    {
        LvBstr Value;
        EXPECT_EQ((report->*get)(Value.Put()), S_OK);
        return Value.Get() != NULL ? Value.Get() : u"";
    }

    LvComPtr<IGatewayHandler> Handler;
};

TEST_F(ItemFrameTest, BeginSetsTheItemsWholeModeAndEndRestoresTheHandlersOwn)
{
    struct Case {
        const char* Name;
        DWORD ItemMode;
        bool Listener;
        // The word expected between Begin and End: the item's own word, with bit 0x1 added when
        // somebody listens. So 0xCE becomes 0xCF in the third case and stays 0xCE in the first.
        DWORD DuringRequest;
    } Cases[] = {
        {"default mode, nobody listens", 0xCE, false, 0xCE},
        {"bit 0x1 given by the item stays", 0xCF, false, 0xCF},
        {"a listener adds bit 0x1 for the request", 0xCE, true, 0xCF},
        {"silent reports and background bits pass through", 0x20100CE, false, 0x20100CE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem I;
        LvComPtr<RecordingSink> Sink = LvComPtr_Make<RecordingSink>();
        if (C.Listener)
            AdviseSink(I.Item, Sink.Get());
        I.Item->m_gatewayMode = C.ItemMode;
        // The handler keeps the bits it has switches for: what it reports
        // for a word is the reference.
        LONG Dropped = 0;
        ASSERT_EQ(Handler->SetMode((LONG)C.DuringRequest, -1, &Dropped), S_OK);
        LONG During = HandlerMode();
        // The handler starts from a word unlike that of the request. The ASSERT_NE below checks
        // this on the reported values; with equal words the later checks would pass even if Begin
        // and End did nothing.
        ASSERT_EQ(Handler->SetMode(0x4C0F2, -1, &Dropped), S_OK);
        LONG Before = HandlerMode();
        ASSERT_NE(During, Before);

        BeginGatewayRequest(Handler.Get(), I.Item);
        EXPECT_EQ(HandlerMode(), During);
        // The saved word is the one the handler reports, not the raw 0x4C0F2 that was passed in.
        EXPECT_EQ(I.Item->m_savedGatewayMode, (DWORD)Before);
        EXPECT_EQ(I.Item->m_gatewayInUse, static_cast<IDispatch*>(Handler.Get()));
        EXPECT_EQ(I.Item->m_gatewayLink != NULL, C.Listener);
        EXPECT_EQ((I.Item->m_options & ItemOptGatewayEvents) != 0, C.Listener);
        // What the request itself changes does not outlive it.
        Handler->SetMode(0x7, -1, &Dropped);
        EXPECT_EQ(EndGatewayRequest(I.Item, Handler.Get()), S_OK);

        EXPECT_EQ(HandlerMode(), Before);
        EXPECT_EQ(I.Item->m_gatewayInUse, nullptr);
        EXPECT_EQ(I.Item->m_gatewayLink, nullptr);
        EXPECT_EQ(I.Item->m_options & ItemOptGatewayEvents, 0u);
        // Bit 0x1 is added for the handler alone. In the listener case the item still holds 0xCE
        // afterwards, so a later request without a listener would not inherit the bit.
        EXPECT_EQ(I.Item->m_gatewayMode, C.ItemMode);
    }
}

// Neither item has a sink advised here. The wish to listen reaches the worker's item through the
// task's flags, which stand for the caller.
TEST_F(ItemFrameTest, AWorkerCopyHooksEveryRequestOfItsTaskWhoseCallerListens)
{
    TestItem Caller, Worker;
    LvTaskContext Task(Caller.Item);
    Task.Flags = LvTaskEventsWanted;
    Worker.Item->m_options |= ItemOptWorkerCopy | ItemOptGatewayEvents;
    Worker.Item->m_taskContext = &Task;
    // Two rounds, because End takes the link away and the options of the worker were set just
    // once, before the loop. The second Begin must still find its reason to hook.
    for (int Request = 0; Request < 2; Request++) {
        SCOPED_TRACE(Request);
        BeginGatewayRequest(Handler.Get(), Worker.Item);
        EXPECT_NE(Worker.Item->m_gatewayLink, nullptr);
        EXPECT_EQ(EndGatewayRequest(Worker.Item, Handler.Get()), S_OK);
        EXPECT_EQ(Worker.Item->m_gatewayLink, nullptr);
    }
    // Task was declared after Worker and is destroyed first, so the pointer has to be cleared
    // before the worker's item goes away.
    Worker.Item->m_taskContext = NULL;
}

TEST_F(ItemFrameTest, TheStatusUIsWindowIsTheClientsOwnerForTheRequestOnly)
{
    TestItem I;
    LvComPtr<RecordingStatusUI> UI = LvComPtr_Make<RecordingStatusUI>();
    UI->Context = 0x1234;
    I.Item->SetStatusUI(UI.Get());
    LvComPtr<IGatewayClient> Client;
    ASSERT_EQ(Handler->get_GatewayClient(Client.Put()), S_OK);
    ASSERT_NE(Client.Get(), nullptr);
    // Neither expected value is -1, so a getter that succeeds without writing cannot pass for the
    // window 0x1234 or for the 0 after the request.
    LONG Window = -1;

    BeginGatewayRequest(Handler.Get(), I.Item);
    ASSERT_EQ(Client->get_WindowHandle(&Window), S_OK);
    EXPECT_EQ(Window, 0x1234);
    // The status UI is a listener: its request runs with bit 0x1.
    EXPECT_EQ(HandlerMode() & 0x1, 0x1);
    EXPECT_EQ(EndGatewayRequest(I.Item, Handler.Get()), S_OK);
    ASSERT_EQ(Client->get_WindowHandle(&Window), S_OK);
    EXPECT_EQ(Window, 0);

}

TEST_F(ItemFrameTest, EndTakesTheHandlersLastErrorIntoLVErrorCode)
{
    PlvEmulatedServer Server;
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    TestItem I;
    // A stale code from an earlier operation. Begin resets it to 0, so the value checked at the
    // end can only have been put there after Begin.
    I.Item->m_errorCode = 77;
    BeginGatewayRequest(Handler.Get(), I.Item);
    EXPECT_EQ(I.Item->m_errorCode, 0);
    // A refused login leaves the handler an error.
    std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/";
    LvBstr User(u"alice"), Password(u"wrong");
    // Widening the characters one by one is enough, as the address is plain ASCII.
    LvBstr Address(std::u16string(Url.begin(), Url.end()).c_str());
    LONG Status = 0;
    if (Handler->InitiateUserAuth(User.Get(), Password.Get(), Address.Get(), NULL, &Status) == S_OK)
        Handler->AwaitCompletion(&Status);
    User.Reset();
    Password.Reset();
    Address.Reset();
    EXPECT_NE(Status, 0);
    LONG Expected = 0;
    // The expected code is read from the handler before End, so the test depends on no particular
    // number. The later check against 0 keeps two empty codes from counting as a match.
    ASSERT_EQ(Handler->GetLastError(&Expected), S_OK);
    EXPECT_EQ(EndGatewayRequest(I.Item, Handler.Get()), S_OK);
    LONG Code = 0;
    EXPECT_EQ(I.Item->get_LVErrorCode(&Code), S_OK);
    EXPECT_EQ(Code, Expected);
    EXPECT_NE(Code, 0);
    Server.Stop();
}

TEST_F(ItemFrameTest, AReportedErrorCarriesTheTablesCaptionTextAndStatus)
{
    struct Case {
        // The status also shows up in the type text: LVOSTR_E_BADPARAM appears there as -222, and
        // the plain -201 of the last case as itself.
        LONG Status;
        UINT Caption, Text;
        const char16_t* Command;
        const char16_t* Type;
        const char16_t* Phrase;
    } Cases[] = {
        {LVOSTR_E_BADPARAM, ItemCaptionLoadChildren, ItemTextNoGateway, u"Unterobjekte laden",
         u"Vorverarbeitungsfehler (Code -222)", u"Gateway konnte nicht geöffnet werden."},
        {LVOSTR_E_SYSRES, ItemCaptionFind, ItemTextNoWorker, u"Objekte suchen", u"Vorverarbeitungsfehler (Code -202)",
         u"Worker Thread konnte nicht gestartet werden."},
        // An id the table does not hold gives an empty text.
        {-201, 6899, ItemTextNoServerAccess, u"", u"Vorverarbeitungsfehler (Code -201)",
         u"Serverzugriff nicht möglich."},
    };
    for (const Case& C : Cases) {
        TestItem I;
        ReportError(I.Item, C.Status, C.Caption, C.Text);
        LvComPtr<IErrorReportObj> Report;
        Report.Attach(ReportOf(I.Item));
        ASSERT_NE(Report.Get(), nullptr);
        EXPECT_EQ(Text(&IErrorReportObj::get_AttemptedCommand, Report.Get()), C.Command);
        EXPECT_EQ(Text(&IErrorReportObj::get_ErrorType, Report.Get()), C.Type);
        EXPECT_EQ(Text(&IErrorReportObj::get_ErrorPhrase, Report.Get()), C.Phrase);
    }
}

TEST_F(ItemFrameTest, TheErrorReportIsMadeOnceSilentByModeAndGivenToTheHandler)
{
    // The two words differ in bit 0x10000 alone, and that bit decides the report's Silent value: 0
    // for 0xCE, 1 for 0x100CE.
    for (DWORD Mode : {0xCEu, 0x100CEu}) {
        TestItem I;
        I.Item->m_gatewayMode = Mode;
        BeginGatewayRequest(Handler.Get(), I.Item);
        LvComPtr<IErrorReportObj> Report;
        Report.Attach(ReportOf(I.Item));
        ASSERT_NE(Report.Get(), nullptr);
        LONG Silent = -1;
        EXPECT_EQ(Report->get_Silent(&Silent), S_OK);
        EXPECT_EQ(Silent, (Mode & 0x10000) ? 1 : 0);

        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
        LvComPtr<IDispatch> Given;
        EXPECT_EQ(Settings->get_ErrorReportObject(Given.Put()), S_OK);
        LvComPtr<IUnknown> GivenId;
        LvComPtr<IUnknown> ReportId;
        ASSERT_NE(Given.Get(), nullptr);
        // Two interface pointers of one COM object may differ. Only the pointers returned for
        // IID_IUnknown identify the object, so both sides are queried for it before the
        // comparison.
        Given->QueryInterface(IID_IUnknown, GivenId.PutVoid());
        Report->QueryInterface(IID_IUnknown, ReportId.PutVoid());
        EXPECT_EQ(GivenId.Get(), ReportId.Get());
        EXPECT_EQ(EndGatewayRequest(I.Item, Handler.Get()), S_OK);

        // A second request keeps the object the item has.
        BeginGatewayRequest(Handler.Get(), I.Item);
        EXPECT_EQ(I.Item->m_errorReport, ReportId.Get());
        EndGatewayRequest(I.Item, Handler.Get());
    }
}

TEST_F(ItemFrameTest, WithoutATaskNothingRunsAndCancelHasNothingToStop)
{
    TestItem I;
    // With no task to ask, get_TaskStatus hands out this stored value and marks it with S_FALSE
    // instead of S_OK.
    I.Item->m_operationStatus = -221;
    EXPECT_EQ(IsTaskRunning(I.Item), 0);
    LONG Value = 0;
    EXPECT_EQ(I.Item->get_TaskStatus(&Value), S_FALSE);
    EXPECT_EQ(Value, -221);
    LONG Result = 0;
    EXPECT_EQ(I.Item->CancelTask(&Result), S_OK);
    // The call itself succeeds. That there was nothing to cancel is told through the result
    // parameter.
    EXPECT_EQ(Result, LVOSTR_NOCONNATTEMPT);
}

TEST_F(ItemFrameTest, CancelDuringASynchronousRequestCancelsItsHandler)
{
    TestItem I;
    // Begin records the handler in m_gatewayInUse. That is the difference from the test above, and
    // CancelTask now reports 0 in place of LVOSTR_NOCONNATTEMPT.
    BeginGatewayRequest(Handler.Get(), I.Item);
    LONG Result = 99;
    EXPECT_EQ(I.Item->CancelTask(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    EndGatewayRequest(I.Item, Handler.Get());
}

TEST_F(ItemFrameTest, AContainersCacheIsClearedByItsKind)
{
    struct Case {
        const char* Name;
        WORD Type;
        HRESULT Expected;
    } Cases[] = {
        {"a Server item clears the root", 1, S_OK},
        {"a Collection clears itself", 2, S_OK},
        {"another container has no listing", 5, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TestItem I;
        I.OfType(C.Type);
        EXPECT_EQ(ClearContainerCache(I.Item, Handler.Get()), C.Expected);
    }
    // A document clears the collection it lies in.
    TestItem Document;
    Document.OfType(3);
    Document.Item->put_Parent(12);
    EXPECT_EQ(ClearContainerCache(Document.Item, Handler.Get()), S_OK);
}

TEST_F(ItemFrameTest, SharingStatusObjectsFillsOnlyWhatTheTargetLacks)
{
    TestItem From, To;
    LvComPtr<IDispatch> Status;
    LvComPtr<IDispatch> Report;
    LvComPtr<IDispatch> Own;
    ASSERT_EQ(From.Item->get_StatusObject(Status.Put()), S_OK);
    ASSERT_EQ(From.Item->get_ErrorReportObject(Report.Put()), S_OK);
    TestItem Other;
    // The target's report comes from a third item, so it can be told apart from the one that From
    // would hand over.
    ASSERT_EQ(Other.Item->get_ErrorReportObject(Own.Put()), S_OK);
    ASSERT_EQ(To.Item->put_ErrorReportObject(Own.Get()), S_OK);
    From.Item->m_gatewayMode = 0x10CF;

    EXPECT_EQ(ShareStatusObjects(From.Item, To.Item), 0);
    // The mode is taken over as it is, while the report set on the target beforehand survives the
    // sharing, as the second identity check shows.
    EXPECT_EQ(To.Item->m_gatewayMode, 0x10CFu);
    LvComPtr<IUnknown> A;
    LvComPtr<IUnknown> B;
    To.Item->m_statusObject->QueryInterface(IID_IUnknown, A.PutVoid());
    Status->QueryInterface(IID_IUnknown, B.PutVoid());
    EXPECT_EQ(A.Get(), B.Get());
    A.Reset();
    B.Reset();
    To.Item->m_errorReport->QueryInterface(IID_IUnknown, A.PutVoid());
    Own->QueryInterface(IID_IUnknown, B.PutVoid());
    EXPECT_EQ(A.Get(), B.Get());
    A.Reset();
    B.Reset();
    // No resolver was set on From, so the target stays without one and the call still returns 0.
    EXPECT_EQ(To.Item->m_nameConflictResolver, nullptr);
}

}  // namespace
