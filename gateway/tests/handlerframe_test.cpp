// The handler's frame in the test's own process: a step's client request
// during its Connect event, the transfer counters and the cancel flag, the
// transfer information and the mode word, a closing message during
// AwaitCompletion, the error report of the synchronous operations, and the
// name a request for the item object has when its exchange starts.
#include "handlerinprocess.h"
#include "itemprobe.h"
#include "outside.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/base/messagepump.h"
#include "gateway/tasks/lvtask.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/moduleids.h"
#include "support/texthelpers.h"

#include <chrono>
#include <functional>

namespace {


// Takes over the string and frees it, so a caller's variable must be filled again before its next
// use. NULL gives an empty text, and SysFreeString accepts NULL.
std::u16string TextOf(BSTR text)
{
    std::u16string Out = text != NULL ? std::u16string(text, SysStringLen(text)) : u"";
    SysFreeString(text);
    return Out;
}

// A sink of the second event interface that reads the handler's client
// request in Connect.
class StepSink : public IDispatch {
public:
    // Unlike the sink of the events test, this one grants both event interfaces without a switch.
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IGatewayHandlerEvents || riid == DIID__IGatewayHandlerEvents2) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    // Fixed counts, as the sinks are local variables of their tests. Each test therefore has to
    // unadvise its sink before it returns.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // The flag sits on the application object and not on the handler, so it stays set after
        // the request; the test that uses FailStep clears it again.
        if (id == 2 && FailStep)
            GatewayApp.SetStepFailed(TRUE);
        if (id != 1)
            return S_OK;
        LvComPtr<IClientRequest> Request;
        // A failure is written into Seen instead of being asserted, so the comparison in the test
        // body shows it.
        if (Handler->get_ClientRequest(Request.Put()) != S_OK) {
            Seen = "no request";
            return S_OK;
        }
        BSTR Uri = NULL, Action = NULL, Parameters = NULL;
        LVX_CMDID Command = CMDID_UNKNOWN;
        Request->get_RequestURI(&Uri);
        Request->get_Action(&Action);
        Request->get_ActionId(&Command);
        Request->get_Parameters(&Parameters);
        // The request is released while the event still runs, so the sink holds no reference to it
        // when the handler takes it back.
        Request.Reset();
        std::u16string Text = TextOf(Uri) + u"|" + TextOf(Action) + u"|" + TextOf(Parameters);
        // Each UTF-16 unit becomes one char. That keeps ASCII text as it is, and the texts
        // compared here are ASCII.
        Seen = std::string(Text.begin(), Text.end());
        SeenCommand = Command;
        return S_OK;
    }

    IGatewayHandler* Handler = nullptr;
    // ConnectComplete marks a transport step as failed.
    bool FailStep = false;
    std::string Seen;
    // No command seen yet.
    LONG SeenCommand = -1;
};

class HandlerFrameTest : public InProcessHandlerTest {
protected:
    void TearDown() override
    {
        // Stop runs after every test of this fixture, also when an ASSERT cut the test short, so
        // the extra server does not live on. It is called even where the server was not started.
        Stalled.Stop();
        InProcessHandlerTest::TearDown();
    }

    PlvEmulatedServer Stalled;
};

TEST_F(HandlerFrameTest, AStepsClientRequestStandsOnlyDuringItsConnectEvent)
{
    StepSink Sink;
    Sink.Handler = Handler.Get();
    LvComPtr<IConnectionPoint> Point;
    ASSERT_EQ(Handler->FindConnectionPoint(DIID__IGatewayHandlerEvents, Point.Put()), S_OK);
    DWORD Cookie = 0;
    ASSERT_EQ(Point->Advise(&Sink, &Cookie), S_OK);

    // OnStatus is called directly, so the event comes without a request to a server. Command,
    // handle 42 and the 3 after it together give the path "Get/File-42".
    Handler->OnStatus(CMDID_DOWNLOAD, 2459, u"Plan.txt", 42, 3, 0);
    // The comparison stops at "ID=", since what follows is not fixed; the part of interest in the
    // parameters is looked up separately below.
    EXPECT_EQ(Sink.Seen.substr(0, Sink.Seen.find("ID=")), "Get/File-42|Benutzer authentifizieren|");
    EXPECT_NE(Sink.Seen.find(", RECONNECTS=-1, NAME=Plan.txt"), std::string::npos) << Sink.Seen;
    EXPECT_EQ(Sink.SeenCommand, CMDID_DOWNLOAD);
    IClientRequest* After = nullptr;
    // The same getter that worked inside the event fails once OnStatus has returned, so a caller
    // cannot pick up a stale request.
    EXPECT_EQ(Handler->get_ClientRequest(&After), E_FAIL);

    // Other commands, or no handle, leave the path empty.
    Handler->OnStatus(CMDID_UPLOAD, 2459, u"x", 0, 3, 0);
    EXPECT_EQ(Sink.Seen.substr(0, 1), "|");
    Handler->OnStatus(CMDID_UPLOAD, 2459, u"x", 7, 2, 0);
    EXPECT_EQ(Sink.Seen.substr(0, Sink.Seen.find('|')), "ApplyUpload/Collection-7");
    Point->Unadvise(Cookie);
}

TEST_F(HandlerFrameTest, TransferCallbacksSetFlagsPercentsAndHandBackTheCancelFlag)
{
    struct Case {
        bool Send;
        LONG Total, Done;
        DWORD Flag;
        LONG Percent;
    } Cases[] = {
        {true, 0, 0, HandlerEvent_SendDone, 40},    // nothing to send: the percent stays
        {true, 200, 50, HandlerEvent_Sending, 25},
        {true, 200, 200, HandlerEvent_SendDone, 100},
        {false, 400, 100, HandlerEvent_Receiving, 25},
        {false, 400, 400, HandlerEvent_ReceiveDone, 100},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Total) + "/" + std::to_string(C.Done));
        Handler->eventFlags = 0;
        // 40 is a percent that none of the transfers below works out to, so a call that leaves it
        // alone can be told from one that writes it. For 50 of 200 the result is 25, for 0 of 0 it
        // stays 40.
        Handler->sendPercent = Handler->receivePercent = 40;
        // Starting at 7 shows that the callback writes the flag even when nothing was cancelled.
        LONG Cancel = 7;
        if (C.Send)
            Handler->OnTransfer(C.Total, C.Done, &Cancel);
        else
            Handler->OnProgress(C.Total, C.Done, &Cancel);
        // Comparing the whole word also shows that no second flag was set along the way.
        EXPECT_EQ(Handler->eventFlags, C.Flag);
        EXPECT_EQ(C.Send ? Handler->sendPercent : Handler->receivePercent, C.Percent);
        EXPECT_EQ(Cancel, 0);
    }
    // From here on the cancel flag is set by hand and must come back through the callback's last
    // argument.
    Handler->cancelFlag = 1;
    LONG Cancel = 0;
    Handler->OnProgress(10, 5, &Cancel);
    EXPECT_EQ(Cancel, 1);
    // A new request starts with the flag cleared.
    Handler->OnStart(0);
    Handler->OnProgress(10, 6, &Cancel);
    EXPECT_EQ(Cancel, 0);
    // The last case set sendPercent to 40 and just OnProgress has run since, so the zero comes
    // from OnStart.
    EXPECT_EQ(Handler->sendPercent, 0);
}

TEST_F(HandlerFrameTest, TransferInformationOfTheLastRequestAndTheModeWord)
{
    LONG Bytes = -1, Percent = -1, Result = -1;
    // A missing result pointer is refused even before any request has run.
    EXPECT_EQ(Handler->GetTransferInfo(&Bytes, &Percent, NULL), E_POINTER);
    ASSERT_EQ(Login(Url("/lvcgi/lv.py/")), 0);
    EXPECT_EQ(Handler->GetTransferInfo(&Bytes, &Percent, &Result), S_OK);
    // One number carries both percents, the sent one in the high word and the received one in the
    // low word. With 100 in each it is 6553600 + 100 = 6553700.
    EXPECT_EQ(Percent, (Handler->sendPercent << 16) | Handler->receivePercent);
    EXPECT_EQ(Handler->sendPercent, 100);
    EXPECT_EQ(Result, 5);
    EXPECT_EQ(Bytes, 0);
    // Set by hand, so that the low word has a known value whatever the login's reply left in it.
    Handler->receivePercent = 100;
    EXPECT_EQ(Handler->GetTransferInfo(&Bytes, &Percent, &Result), S_OK);
    EXPECT_EQ(Percent, (100 << 16) | 100);

    LONG Before = 0, Mode = 0;
    // The first argument holds the new bits, the second says which bits may change, and the old
    // word comes back in the third. Value 0 under mask 0x80 therefore clears that bit, which was
    // set to begin with.
    ASSERT_EQ(Handler->SetMode(0, 0x80, &Before), S_OK);
    EXPECT_EQ(Before & 0x80, 0x80);
    Handler->GetMode(&Mode);
    EXPECT_EQ(Mode & 0x80, 0);
    ASSERT_EQ(Handler->SetMode(0x80, 0x80, &Before), S_OK);
    EXPECT_EQ(Before & 0x80, 0);
    Handler->GetMode(&Mode);
    EXPECT_EQ(Mode & 0x80, 0x80);
}

TEST_F(HandlerFrameTest, AClosingMessageDuringAwaitCompletionAbortsTheRequest)
{
    // This test needs a slow server of its own: the request must still be running when the closing
    // message is found.
    ASSERT_TRUE(Stalled.Start(Root() + "/stalled", {"--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json",
                                                    "--switches", "stall=3000"}));
    LvBstr User(u"alice"), Password(u"alice-demo");
    std::string Server = "http://127.0.0.1:" + std::to_string(Stalled.Port()) + "/lvcgi/lv.py/";
    std::u16string Wide(Server.begin(), Server.end());
    LvBstr Url(Wide.c_str());
    LONG Status = 99;
    ASSERT_EQ(Handler->InitiateUserAuth(User.Get(), Password.Get(), Url.Get(), NULL, &Status), S_OK);
    // While it runs its client counts: Bytes alone is refused.
    LONG Bytes = -1, Percent = -1, Result = -1;
    EXPECT_EQ(Handler->GetTransferInfo(&Bytes, NULL, &Result), E_POINTER);
    EXPECT_EQ(Handler->GetTransferInfo(&Bytes, &Percent, &Result), S_OK);
    EXPECT_GE(Bytes, 0);
    // Posted to this thread's own queue before the wait begins, so AwaitCompletion, which runs on
    // the same thread, meets it while it pumps messages.
    PostThreadMessageW(GetCurrentThreadId(), WM_CLOSE, 0, 0);
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(Handler->AwaitCompletion(&Status), S_FALSE);
    // Less than 2.5 seconds shows that the wait did not hold on for the answer stalled by three.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(2500));
    EXPECT_EQ(Status, -1);
    LONG Now = 0;
    Handler->GetStatus(&Now);
    // The abort also stays behind as the handler's status, not just as the result of this one
    // wait.
    EXPECT_EQ(Now, -1);
}

TEST_F(HandlerFrameTest, AStepThatFailedDuringAwaitCompletionEndsItWithABadLink)
{
    StepSink Sink;
    Sink.Handler = Handler.Get();
    // The sink marks the step as failed at ConnectComplete, in the middle of the login, and the
    // login then ends with -500 although the server itself works.
    Sink.FailStep = true;
    LvComPtr<IConnectionPoint> Point;
    ASSERT_EQ(Handler->FindConnectionPoint(DIID__IGatewayHandlerEvents, Point.Put()), S_OK);
    DWORD Cookie = 0;
    ASSERT_EQ(Point->Advise(&Sink, &Cookie), S_OK);
    EXPECT_EQ(Login(Url("/lvcgi/lv.py/")), -500);
    // The mark belongs to the process and would make later tests in it fail.
    GatewayApp.SetStepFailed(FALSE);
    Point->Unadvise(Cookie);
}

TEST_F(HandlerFrameTest, WithoutTheLogonDialogObjectTheDialogAndTheLoginPromptFail)
{
    LONG Status = 99;
    EXPECT_EQ(Handler->DoLoginDialog(&Status), S_FALSE);
    EXPECT_EQ(Status, -202);
    // The handler is taken as a CLvUser so that this class's Login is called; the fixture has a
    // Login of its own that does something else.
    CLvUser& User = *Handler.Get();
    EXPECT_EQ(User.Login(), -202);
}

TEST_F(HandlerFrameTest, TheListFileGoesWhenItsNameIsEmptiedAndTheClientLearnsTheWindow)
{
    const WCHAR Path[] = u"C:\\list.dat";
    HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    // The file was opened without sharing, so it could not be deleted while this handle is open.
    CloseHandle(File);
    LvBstr Name(Path);
    ASSERT_EQ(Handler->put_LVItemListFile(Name.Get()), S_OK);
    // Giving NULL does more than clear the name: the file it named is deleted. Code that still
    // needs the list has to read it before this call.
    EXPECT_EQ(Handler->put_LVItemListFile(NULL), S_OK);
    EXPECT_EQ(GetFileAttributesW(Path), INVALID_FILE_ATTRIBUTES);

    LvComPtr<IGatewayClient> Client;
    ASSERT_EQ(Handler->get_GatewayClient(Client.Put()), S_OK);
    LONG Window = 0;
    Client->get_CancelWindow(&Window);
    // The client keeps the window as a LONG. The cast loses nothing that matters, since window
    // handles have 32 significant bits.
    EXPECT_EQ(Window, (LONG)(ULONG_PTR)Handler->GetEventWindow());
    // Without this line two zeros would pass as equal.
    EXPECT_NE(Window, 0);
}

TEST_F(HandlerFrameTest, TheSynchronousOperationsReportThroughTheSettingsErrorReport)
{
    int Registered = -1;
    // The error report class comes from a module that must be registered first, otherwise
    // CoCreateInstance cannot find it.
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Registered);
    ASSERT_EQ(Registered, 0) << Out;
    LvComPtr<IErrorReportObj> Report;
    ASSERT_EQ(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IErrorReportObj, Report.PutVoid()), S_OK);
    Report->put_Silent(1);
    ASSERT_EQ(Handler->settings->put_ErrorReportObject(Report.Get()), S_OK);

    // No technical text is given here, so the status -222 appears by its name in both the type and
    // the phrase.
    Handler->ReportHandlerError(CMDID_UPLOAD, -222, NULL, u"Plan.txt");
    BSTR Text = NULL;
    Report->get_AttemptedCommand(&Text);
    EXPECT_EQ(TextOf(Text), u"CMDID_UPLOAD (Plan.txt)");
    Report->get_ErrorType(&Text);
    EXPECT_EQ(TextOf(Text), u"Gateway-Vorverarbeitungsfehler\nLVOSTR_E_BADPARAM");
    Report->get_ErrorPhrase(&Text);
    EXPECT_EQ(TextOf(Text), u"Vorverarbeitungsfehler (LVOSTR_E_BADPARAM, Fehlercode 22)");
    // The handler keeps this number too, and it is the same one the phrase shows as the error
    // code.
    EXPECT_EQ(Handler->lastError, 22);

    // A technical text stands for the status's name; other statuses by number.
    Handler->ReportHandlerError(CMDID_HTTP_POST, -230, u"SEARCH REQUEST INVALID OR MISSING", u"q");
    Report->get_ErrorType(&Text);
    EXPECT_EQ(TextOf(Text), u"Gateway-Vorverarbeitungsfehler\nSEARCH REQUEST INVALID OR MISSING");
    Handler->ReportHandlerError(CMDID_DOWNLOAD, -240, NULL, u"x");
    Report->get_ErrorPhrase(&Text);
    EXPECT_EQ(TextOf(Text), u"Vorverarbeitungsfehler (Status Code -240, Fehlercode 22)");
    // Command ids from 32 on are not reported.
    Handler->ReportHandlerError(CMDID_MKGRP, -222, NULL, u"y");
    // The report still holds the text of the download before it, which shows that the last call
    // changed nothing.
    Report->get_AttemptedCommand(&Text);
    EXPECT_EQ(TextOf(Text), u"CMDID_DOWNLOAD (x)");
}

// An item object whose every property read first runs the window's pending
// messages: the window's thread running on while a worker copy of the item
// starts a request for it on another.
class PumpingItem : public ItemProbe {
public:
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* error, UINT* argument) override
    {
        // Pumping first lets a pending start message run in the middle of a property read. If the
        // name were set only after the exchange had begun, that start would find it empty.
        PumpMessagesUntilQuit(NULL);
        return ItemProbe::Invoke(id, iid, lcid, flags, params, result, error, argument);
    }
};

// A request for the item object is named by the item's title and handle
// before it is sent: the exchange's start already reads the name.
TEST_F(HandlerFrameTest, ARequestForTheItemIsNamedBeforeItsExchangeStarts)
{
    ASSERT_EQ(Login(Url("/lvcgi/lv.py/")), 0);
    LvComPtr<PumpingItem> Item = LvComPtr_Make<PumpingItem>();
    Item->AlsoAnswer(IID_IItemObj);
    Item->SetNumber(u"TypeNum", ItemClassFile);
    Item->SetNumber(u"HandleNum", 20);
    Item->SetText(u"Handle", u"File-20");
    Item->SetText(u"Title", u"Plan");
    ASSERT_EQ(Handler->putref_LVItemObject(Item.Get()), S_OK);
    // All three starts pass -4 where a handle would stand, and the expected name can come just
    // from the item object set above. Delete is last because the cases share one document, which
    // the others still need.
    const struct {
        const char* What;
        std::function<HRESULT(LONG*)> Start;
    } Cases[] = {
        {"copy", [&](LONG* Status) { return Handler->InitiateCopy(OBJTYPE_DOCUMENT, -4, 10, NULL, NULL, NULL, Status); }},
        {"move",
         [&](LONG* Status) { return Handler->InitiateMove(OBJTYPE_DOCUMENT, -4, 13, 11, NULL, NULL, NULL, Status); }},
        {"delete", [&](LONG* Status) { return Handler->InitiateDelete(OBJTYPE_DOCUMENT, -4, NULL, NULL, NULL, Status); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        LONG Status = 99;
        ASSERT_EQ(C.Start(&Status), S_OK);
        // Zero means the request was started; its outcome comes from AwaitCompletion. Going on
        // after a failed start would check the request of the case before.
        ASSERT_EQ(Status, 0);
        EXPECT_EQ(Handler->AwaitCompletion(&Status), S_OK);
        EXPECT_EQ(Status, 0);
        ASSERT_NE(Handler->clientRequest, nullptr);
        std::string Trace = Wide_ToNarrow(WString_Text(Handler->clientRequest->Parameters), CP_ACP);
        // Title and handle text are joined as "Plan (File-20)", and the comma in front ties the
        // match to a field of its own.
        EXPECT_NE(Trace.find(", NAME=Plan (File-20)"), std::string::npos) << Trace;
    }
}

// A task's handled items become LVHandleList when it ends as the
// handler's task: here a delete task that removed two of three documents.
TEST_F(HandlerFrameTest, AnEndingTaskLeavesItsHandledItemsInTheHandleList)
{
    ASSERT_EQ(Login(Url("/lvcgi/lv.py/")), 0);
    // The test does not delete the task. It is handed to the handler through activeTask further
    // down and is not touched after OnComplete.
    auto* Task = new CLvTaskDelete(Handler.Get(), Handler.Get());
    const struct {
        int Number;
        int Status;
    } Steps[] = {{20, LVOSTR_SUCCESS}, {999, LVOSTR_E_HTTP}, {21, LVOSTR_SUCCESS}};
    for (const auto& Step : Steps) {
        SCOPED_TRACE(Step.Number);
        EXPECT_EQ(Task->WaitForCompletion(Step.Number, ItemClassFile), Step.Status);
        // The line is checked for the failing 999 as well: its request does go out, and the error
        // comes from the answer.
        EXPECT_EQ(RequestLines().back(), "GET /lvcgi/lv.py/Delete/File-" + std::to_string(Step.Number) + " HTTP/1.1");
    }
    // Until a task ends as the handler's own the list stays as it was.
    BSTR Text = NULL;
    ASSERT_EQ(Handler->get_LVHandleList(&Text), S_OK);
    EXPECT_EQ(TextOf(Text), u"");
    // Making the task the handler's active one is what lets OnComplete collect its items; until
    // then the handler does not know of it.
    Handler->activeTask = Task;
    Handler->OnComplete(LVOSTR_SUCCESS, 0);
    EXPECT_EQ(Handler->activeTask, nullptr);
    ASSERT_EQ(Handler->get_LVHandleList(&Text), S_OK);
    // The number of handled items comes first, then their handles in the order they were done. 999
    // failed, so it is neither counted nor named.
    EXPECT_EQ(TextOf(Text), u"2,File-20,File-21");
    ASSERT_EQ(Handler->get_LVObjectHandle(&Text), S_OK);
    // The single handle is that of the last item that succeeded.
    EXPECT_EQ(TextOf(Text), u"File-21");
}

}  // namespace
