// The handler's event window: its template, its message map handing each
// message to the client running on it and to no other, the socket-message
// queue that holds read notifications back while a request's callback runs
// a modal dialog, and the GatewayClient object's own dispatch member.
#include "gateway/transport/eventclient.h"
#include "gateway/transport/eventwindow.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/handler/gatewayclient.h"
#include "gateway/base/socketmodule.h"
#include "gateway/ui/waitcursor.h"

#include "win32/win32player.h"
#include "win32/win32test.h"

#include "support/comptr.h"

#include "testing/plvtest.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The client an HTTP client would be, with its socket, recording what it is told.
class ClientDouble : public EventWindowClient {
public:
    // The step is recorded before a failing one throws, so a test can see that the window reached
    // it.
    LRESULT RunStep(UINT step) override
    {
        Steps.push_back(step);
        if (step == FailingStep)
            throw std::runtime_error("step failed");
        // Ten times the step tells the caller which step ran: step 101 gives 1010, while 0 is left
        // to mean that no step gave a result.
        return (LRESULT)step * 10;
    }
    void OnAbortMessage() override { Aborts++; }
    void OnHostResolved(HANDLE task, DWORD errorAndLength) override
    {
        Lookups.push_back({(ULONG_PTR)task, errorAndLength});
    }
    // FALSE stands for both a client without a socket and a notification for some other socket,
    // and the window passes it on as message result 0.
    BOOL OnSocketNotification(WPARAM socket, LPARAM event) override
    {
        if (!HasSocket || socket != Socket)
            return FALSE;
        // The notification is recorded before OnRead runs, because OnRead may pump messages and
        // enter this method again; Calls thus keeps the order in which the client was told.
        Calls.push_back(std::to_string(WSAGETSELECTEVENT(event)) + " " + std::to_string(WSAGETSELECTERROR(event)));
        if (WSAGETSELECTEVENT(event) == FD_READ && OnRead)
            OnRead();
        return TRUE;
    }
    void OnWorkerSocketEvent(int event, int error) override
    {
        Calls.push_back("worker " + std::to_string(event) + " " + std::to_string(error));
    }

    // Only a number to compare wParam with; no socket is opened.
    WPARAM Socket = 0x1234;
    BOOL HasSocket = TRUE;
    UINT FailingStep = 0;
    std::vector<UINT> Steps;
    int Aborts = 0;
    std::vector<std::pair<ULONG_PTR, DWORD>> Lookups;
    std::vector<std::string> Calls;
    // Empty unless a test sets it, so a read is normally just recorded.
    std::function<void()> OnRead;
};

// A modal dialog of a request's callback, ended by its title bar's close.
INT_PTR CloseOnCancel(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The default dialog handling turns the title bar's WM_CLOSE into this IDCANCEL command, and
    // EndDialog then lets DialogBoxParamW return.
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
        EndDialog(dialog, IDCANCEL);
    // Nonzero for WM_INITDIALOG lets the system set the first focus; zero for the rest leaves them
    // to the default handling, which the IDCANCEL above depends on.
    return message == WM_INITDIALOG;
}

class EventWindowTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_NE(Window.Create(GetModuleHandleW(NULL)), nullptr);
        Handle = Window.GetHandle();
    }
    void TearDown() override
    {
        // GatewayApp is shared by all tests of the process, so held notifications and both flags
        // are cleared here, even after a failed test, and cannot change how the next one runs.
        GatewayApp.MarkRequestDone(FALSE);
        GatewayApp.SetSyncWait(FALSE);
        GatewayApp.SetStepFailed(FALSE);
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        PlvRootTest::TearDown();
    }
    // Makes Client the running client. The cast to EventWindowClient comes first because HANDLE
    // drops the type; the tests pass the same base pointer as lParam of a step, and the window
    // runs the step only if it names the running client.
    void Run() { SetPropW(Handle, EVENTWINDOW_CLIENT_PROPERTY, (HANDLE)static_cast<EventWindowClient*>(&Client)); }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(Handle, message, wParam, lParam); }
    // Dispatches what the thread's queue holds.
    static void Pump()
    {
        MSG Message;
        // Messages posted while one is being dispatched are taken as well, so on return everything
        // a handler has set off through the queue is done.
        while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }

    EventWindow Window;
    HWND Handle = NULL;
    ClientDouble Client;
};

// Enter, Escape and the close button would end an ordinary dialog through IDOK or IDCANCEL. This
// window has to outlive them, since requests reach their client through its handle.
TEST_F(EventWindowTest, AHiddenDialogOfTheTemplateThatEnterEscapeAndCloseDoNotEnd)
{
    WCHAR Caption[64] = {};
    GetWindowTextW(Handle, Caption, 64);
    EXPECT_EQ(std::u16string(Caption), u"LVClient-Gateway");
    EXPECT_FALSE(IsWindowVisible(Handle));
    EXPECT_EQ(GetWindow(Handle, GW_CHILD), nullptr);
    EXPECT_NE(GetWindowLongW(Handle, GWL_STYLE) & WS_THICKFRAME, 0);
    EXPECT_EQ(GetWindow(Handle, GW_OWNER), nullptr);

    Run();
    // IsDialogMessageW turns Enter into an IDOK command and Escape into IDCANCEL, the route a
    // dialog loop would take; the pump then delivers whatever was posted.
    for (WPARAM Key : {VK_RETURN, VK_ESCAPE}) {
        MSG Press = {Handle, WM_KEYDOWN, Key, 0, 0, {0, 0}};
        IsDialogMessageW(Handle, &Press);
        Pump();
    }
    // The same commands are sent directly too, and the pump runs before the check so that a close
    // put off through the queue would also show.
    Send(WM_CLOSE, 0, 0);
    Send(WM_COMMAND, IDOK, 0);
    Send(WM_COMMAND, IDCANCEL, 0);
    Pump();
    // Still the client's window, which still runs its steps.
    ASSERT_TRUE(IsWindow(Handle));
    EXPECT_EQ(Send(EventWindowClientStep, 101, (LPARAM)static_cast<EventWindowClient*>(&Client)), 1010);
    EXPECT_EQ(Client.Aborts, 0);
}

TEST_F(EventWindowTest, EachMessageGoesToTheRunningClientOnly)
{
    const LPARAM Self = (LPARAM)static_cast<EventWindowClient*>(&Client);
    // Is not set as the window's property at any point, so a step naming it must be refused.
    ClientDouble Other;
    // Nobody runs yet: every request message is ignored.
    EXPECT_EQ(Send(WM_SOCKET_NOTIFY, Client.Socket, FD_READ), 0);
    EXPECT_EQ(Send(EventWindowClientStep, 100, Self), 0);
    EXPECT_EQ(Send(EventWindowAbort, 0, Self), 0);
    EXPECT_EQ(Send(EventWindowHostResolved, 7, 0), 0);
    EXPECT_EQ(Send(EventWindowExternalSocket, 2, 0), 0);
    EXPECT_TRUE(Client.Steps.empty());

    Run();
    // Result is what the window answers: 1 when the client took the message, 0 when it did not. A
    // socket event travels in the low word of lParam and its error in the high word, so
    // WSAMAKESELECTREPLY(FD_CONNECT, 10061) is told as "16 10061". For the external socket message
    // the event is wParam.
    struct Case {
        UINT Message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT Result;
        const char* Call;    // what the client is told; NULL for nothing
    } Cases[] = {
        {WM_SOCKET_NOTIFY, 0x1234, WSAMAKESELECTREPLY(FD_CONNECT, 10061), 1, "16 10061"},
        {WM_SOCKET_NOTIFY, 0x1234, FD_READ, 1, "1 0"},
        {WM_SOCKET_NOTIFY, 0x1234, FD_WRITE, 1, "2 0"},
        {WM_SOCKET_NOTIFY, 0x1234, WSAMAKESELECTREPLY(FD_CLOSE, 10054), 1, "32 10054"},
        {WM_SOCKET_NOTIFY, 0x9999, FD_READ, 0, NULL},
        {EventWindowExternalSocket, 1, 0, 1, "worker 1 0"},
        {EventWindowExternalSocket, 4, 0, 1, "worker 4 0"},
    };
    for (const Case& C : Cases) {
        // Cleared for each row, so the comparison below also catches a client told twice or told
        // something for the unknown socket 0x9999.
        Client.Calls.clear();
        EXPECT_EQ(Send(C.Message, C.wParam, C.lParam), C.Result) << C.Message << " " << C.wParam;
        EXPECT_EQ(Client.Calls, C.Call != NULL ? std::vector<std::string>{C.Call} : std::vector<std::string>{})
            << C.Message << " " << C.wParam;
    }

    // A step for another client is not run; the running one's gives its result.
    EXPECT_EQ(Send(EventWindowClientStep, 103, (LPARAM)static_cast<EventWindowClient*>(&Other)), 0);
    EXPECT_EQ(Send(EventWindowClientStep, 103, Self), 1030);
    EXPECT_EQ(Client.Steps, std::vector<UINT>{103});
    EXPECT_TRUE(Other.Steps.empty());
    // Unlike a step, an abort is accepted with lParam 0; having a running client is enough.
    EXPECT_EQ(Send(EventWindowAbort, 0, 0), 1);
    EXPECT_EQ(Client.Aborts, 1);
    // Task handle and lParam arrive unsplit: the client gets one DWORD with 512 in the low word
    // and 11001 in the high word.
    EXPECT_EQ(Send(EventWindowHostResolved, 0x77, MAKELPARAM(512, 11001)), 1);
    ASSERT_EQ(Client.Lookups.size(), 1u);
    EXPECT_EQ(Client.Lookups[0].first, 0x77u);
    EXPECT_EQ(Client.Lookups[0].second, (DWORD)MAKELPARAM(512, 11001));

    // Without a socket a notification finds nobody to tell.
    Client.HasSocket = FALSE;
    EXPECT_EQ(Send(WM_SOCKET_NOTIFY, 0x1234, FD_READ), 0);
    // With the property gone the window has no client again, so the abort gives 0 and the count
    // stays at 1.
    RemovePropW(Handle, EVENTWINDOW_CLIENT_PROPERTY);
    EXPECT_EQ(Send(EventWindowAbort, 0, 0), 0);
    EXPECT_EQ(Client.Aborts, 1);
}

// A step's exception must not leave the window procedure. It becomes result 0 and the step-failed
// flag, and who ends the request then depends on whether a synchronous wait is running.
TEST_F(EventWindowTest, AFailedStepClosesTheRequestUnlessASynchronousWaitRuns)
{
    const LPARAM Self = (LPARAM)static_cast<EventWindowClient*>(&Client);
    Run();
    Client.FailingStep = 104;
    EXPECT_EQ(Send(EventWindowClientStep, 104, Self), 0);
    EXPECT_TRUE(GatewayApp.HasStepFailed());
    // The close step shows up only when the queue is dispatched; it does not fail itself, because
    // FailingStep is 104.
    Pump();
    EXPECT_EQ(Client.Steps, (std::vector<UINT>{104, EventWindowCloseStep}));

    // The wait sees the flag and ends the request itself: nothing is posted.
    GatewayApp.SetStepFailed(FALSE);
    GatewayApp.SetSyncWait(TRUE);
    // Emptied so that a close step in the second half could not be mistaken for the one above.
    Client.Steps.clear();
    EXPECT_EQ(Send(EventWindowClientStep, 104, Self), 0);
    EXPECT_TRUE(GatewayApp.HasStepFailed());
    Pump();
    EXPECT_EQ(Client.Steps, std::vector<UINT>{104});
}

// Traced: the first read gives "1 0" and opens the dialog; the write passes through at once as "2
// 0"; after the dialog the three held reads come back as a single "1 0", followed by the close as
// "32 0". The client thus sees two reads, not four.
TEST_F(EventWindowTest, ReadsHeldBackDuringAModalCallbackComeBackOnce)
{
    Run();
    int Reads = 0;
    // The first read hands its data to a callback that shows a message box;
    // three more reads and a close arrive while the box is open.
    Client.OnRead = [&] {
        // The read that comes back must not open a second dialog, or the test would hold
        // notifications back all over again.
        if (++Reads > 1)
            return;
        // From here until MarkRequestDone, reads and closes for the window go to the queue instead
        // of the client.
        GatewayApp.MarkRequestActive();
        for (int i = 0; i < 3; i++)
            PostMessageW(Handle, WM_SOCKET_NOTIFY, Client.Socket, FD_READ);
        PostMessageW(Handle, WM_SOCKET_NOTIFY, Client.Socket, FD_CLOSE);
        // Connect and write notifications are never held back.
        PostMessageW(Handle, WM_SOCKET_NOTIFY, Client.Socket, FD_WRITE);
        // The dialog's loop dispatches the notifications before the user answers.
        Win32Test_Play([&](Win32TestDialog& Dialog) {
            // Three reads and one close are counted singly; the reads become one only when the
            // queue is given back.
            EXPECT_EQ(GatewayApp.SocketQueue().GetCount(), 4);
            Dialog.Close();
        });
        // The modal loop dispatches for the whole thread, the event window included, which is how
        // the posted notifications arrive while OnRead is still on the stack. The call returns
        // once CloseOnCancel has ended the dialog.
        DialogBoxParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(EventWindowTemplate), NULL, CloseOnCancel, 0);
        // TRUE gives the held notifications back through the message queue, so they reach the
        // client after this callback has returned, when the outer Pump takes them.
        GatewayApp.MarkRequestDone(TRUE);
    };
    PostMessageW(Handle, WM_SOCKET_NOTIFY, Client.Socket, FD_READ);
    Pump();
    EXPECT_EQ(Reads, 2);
    EXPECT_EQ(Client.Calls, (std::vector<std::string>{"1 0", "2 0", "1 0", "32 0"}));
    EXPECT_EQ(GatewayApp.SocketQueue().GetCount(), 0);
    // Holding back has ended too, so a later read would go straight to the client.
    EXPECT_FALSE(GatewayApp.SocketQueue().IsActive());
}

TEST_F(EventWindowTest, DoneWithoutRepostDropsWhatWasHeld)
{
    Run();
    GatewayApp.MarkRequestActive();
    // A held notification is answered with 1 like a delivered one, although the client has not
    // been told.
    EXPECT_EQ(Send(WM_SOCKET_NOTIFY, Client.Socket, FD_READ), 1);
    EXPECT_EQ(Send(WM_SOCKET_NOTIFY, Client.Socket, FD_CLOSE), 1);
    // A connect is not held back, so it is the one entry in Calls.
    EXPECT_EQ(Send(WM_SOCKET_NOTIFY, Client.Socket, FD_CONNECT), 1);
    EXPECT_EQ(Client.Calls, std::vector<std::string>{"16 0"});
    // Only socket notifications are kept.
    EXPECT_FALSE(GatewayApp.SocketQueue().Queue(Handle, WM_USER + 99, 0, FD_READ));
    // FALSE throws the held read and close away; the pump after it would deliver them had they
    // been posted again.
    GatewayApp.MarkRequestDone(FALSE);
    Pump();
    EXPECT_EQ(Client.Calls, std::vector<std::string>{"16 0"});
    EXPECT_EQ(GatewayApp.SocketQueue().GetCount(), 0);
}

// The queue holds step 102, a close, and step 103. The wait dispatches 102, stops at the close,
// and leaves 103 for whoever pumps next.
TEST_F(EventWindowTest, AWaitStopsAtACloseAndAbortsItsRequest)
{
    Run();
    // The handler's synchronous wait: pump, and on a closing message abort
    // the request through the event window and end with -1.
    auto Wait = [&]() -> int {
        GatewayWaitContext Context;
        Context.Cursor = (HCURSOR)IDC_WAIT;
        // Begin notes the window in the context and shows its cursor. It has to be paired with End
        // on the same context, which brings the earlier cursor back and clears both fields.
        WaitCursor::Begin(Handle, &Context);
        EXPECT_EQ(Context.Window, Handle);
        EXPECT_EQ(GetCursor(), (HCURSOR)IDC_WAIT);
        int Result = 0;
        // Nonzero means that a closing message was met; with the queue merely run empty it is 0,
        // as in the last wait below.
        if (PumpMessagesUntilQuit(&Context) != 0) {
            // Sent, not posted, so the client has been aborted before the wait returns.
            SendMessageW(Handle, EventWindowAbort, 0, 0);
            Result = -1;
        }
        WaitCursor::End(&Context);
        EXPECT_EQ(Context.Window, nullptr);
        EXPECT_EQ(Context.Cursor, nullptr);
        return Result;
    };
    // A known cursor is set first so that its return after the wait can be checked.
    SetCursor((HCURSOR)IDC_ARROW);
    PostMessageW(Handle, EventWindowClientStep, 102, (LPARAM)static_cast<EventWindowClient*>(&Client));
    PostMessageW(Handle, WM_CLOSE, 0, 0);
    PostMessageW(Handle, EventWindowClientStep, 103, (LPARAM)static_cast<EventWindowClient*>(&Client));
    EXPECT_EQ(Wait(), -1);
    EXPECT_EQ(GetCursor(), (HCURSOR)IDC_ARROW);
    EXPECT_EQ(Client.Steps, std::vector<UINT>{102});
    EXPECT_EQ(Client.Aborts, 1);
    // The close was taken off the queue undispatched; the rest still waits.
    MSG Next;
    // Takes step 103 off without dispatching it, so the wait at the end finds an empty queue and
    // returns 0.
    ASSERT_TRUE(PeekMessageW(&Next, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(Next.message, EventWindowClientStep);
    EXPECT_EQ(Next.wParam, 103u);
    EXPECT_TRUE(IsWindow(Handle));
    EXPECT_EQ(Wait(), 0);
}

TEST(GatewayClientTest, CancelsThroughTheHandlersWindowAndKeepsTheExtraValue)
{
    LvComPtr<CGatewayClient> Client = LvComPtr_Make<CGatewayClient>();
    LONG Value = 0;
    EXPECT_EQ(Client->get_CancelCode(&Value), S_OK);
    EXPECT_EQ(Value, 1148);
    EXPECT_EQ(Client->get_CancelWindow(&Value), S_OK);
    EXPECT_EQ(Value, 0);
    // The handle is handed out as a LONG, and this value fits in 32 bits, so it comes back
    // unchanged.
    Client->SetCancelWindow((HWND)(ULONG_PTR)0x0042001A);
    EXPECT_EQ(Client->get_CancelWindow(&Value), S_OK);
    EXPECT_EQ(Value, 0x0042001A);

    // The rows build on one another: Kept is the value after the call, and a refused call must
    // leave the one stored by an earlier row.
    struct Case {
        std::vector<VARIANT> Arguments;
        WORD Flags;
        HRESULT Result;
        DWORD Kept;
    };
    VARIANT Four, Eight, Text;
    Four.vt = VT_I4;
    Four.lVal = 77;
    Eight.vt = VT_I8;
    // Only the low 32 bits are kept: 0x123456789A becomes 0x3456789A.
    Eight.llVal = 0x123456789ALL;
    Text.vt = VT_BSTR;
    Text.bstrVal = NULL;
    const Case Cases[] = {
        {{Four}, DISPATCH_METHOD, S_OK, 77},
        {{Eight}, DISPATCH_METHOD, S_OK, 0x3456789A},
        {{Text}, DISPATCH_METHOD, E_INVALIDARG, 0x3456789A},
        {{Four, Four}, DISPATCH_METHOD, E_INVALIDARG, 0x3456789A},
        {{}, DISPATCH_METHOD, E_INVALIDARG, 0x3456789A},
    };
    for (const Case& C : Cases) {
        // DISPPARAMS wants a pointer to arguments it may change, while the table is const, so each
        // call gets a copy.
        std::vector<VARIANT> Arguments = C.Arguments;
        DISPPARAMS Params = {Arguments.empty() ? NULL : Arguments.data(), NULL, (UINT)Arguments.size(), 0};
        // No result, exception or argument-error pointer is given, so Invoke has to do without
        // them.
        EXPECT_EQ(Client->Invoke(GatewayClientExtraValueId, IID_NULL, 0, C.Flags, &Params, NULL, NULL, NULL), C.Result)
            << Arguments.size();
        EXPECT_EQ(Client->GetExtraValue(), C.Kept);
    }
}

}  // namespace
