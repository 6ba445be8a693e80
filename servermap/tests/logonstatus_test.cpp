// The logon status window as the user watches it: the outside status
// object's test double shown by Open, then the texts and the bar it gets
// for each step of an exchange reported through the callback, the user's
// cancel, the status texts, and the alert when there is no status object.
#include "servermap/logonstatus.h"

#include "fakeconsole.h"

#include "support/dispatch.h"
#include "support/gatewayeventrecord.h"
#include "support/variantholder.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// These checks show a CLogonStatusDlg, feed exchange events into its callback and read the outcome
// back as properties of the status object through IDispatch. Open makes that object through COM,
// so RegisterStatusObject has to run before it; the last check leaves that out to reach the
// failure path. Progress, SubText and Text live in the window object, so an event's effect shows
// there and not in the callback's return value, which is 0 throughout. CCallbackStatusUI is also
// checked without a window, in front of a notify that records its calls.
LONG Number(IDispatch* object, const WCHAR* name)
{
    LvVariant Value;
    EXPECT_EQ(Dispatch_GetProperty(object, name, &Value.Value), S_OK);
    // The conversion is done in place, so a property handed out in another numeric type can still
    // be read through lVal.
    EXPECT_EQ(VariantChangeType(&Value.Value, &Value.Value, 0, VT_I4), S_OK);
    return Value.Value.lVal;
}

std::u16string TextOf(IDispatch* object, const WCHAR* name)
{
    LvVariant Value;
    EXPECT_EQ(Dispatch_GetProperty(object, name, &Value.Value), S_OK);
    // A value that is no string, or a null BSTR, reads as "?". That keeps a missing text apart
    // from an empty one: a check against u"" passes only for a real, empty BSTR.
    return Value.Value.vt == VT_BSTR && Value.Value.bstrVal != NULL ? std::u16string(Value.Value.bstrVal) : u"?";
}

void PutNumber(IDispatch* object, const WCHAR* name, LONG value)
{
    // Setting the type and the number is enough here: a VT_I4 owns no memory, so there is nothing
    // to clear afterwards.
    VARIANT Value;
    Value.vt = VT_I4;
    Value.lVal = value;
    ASSERT_EQ(Dispatch_PutProperty(object, name, Value), S_OK);
}

class LogonStatusTest : public PlvRootTest {
protected:
    // Called by the tests one by one and not from SetUp, because the last test needs the class to
    // be unregistered. A failed ASSERT leaves just this helper; the calling test runs on and then
    // fails at Open.
    void RegisterStatusObject()
    {
        // Starts at -1 so that a run which reports no exit code cannot pass for success.
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
    }
};

// A notify that writes down what reaches it.
class RecordingNotify : public CGatewayNotify {
public:
    void Connect() override { Heard.push_back("Connect"); }
    void ConnectComplete() override { Heard.push_back("ConnectComplete"); }
    void Send(DWORD total, DWORD done) override
    {
        // The casts make an unknown size, passed on as a DWORD, appear as -1 and not as
        // 4294967295.
        Heard.push_back("Send " + std::to_string((LONG)total) + " " + std::to_string((LONG)done));
    }
    void Receive(DWORD total, DWORD done) override
    {
        Heard.push_back("Receive " + std::to_string((LONG)total) + " " + std::to_string((LONG)done));
    }
    void Close() override { Heard.push_back("Close"); }
    // Asking leaves no entry in Heard, so a test may poll for the cancel without changing the list
    // it compares later.
    BOOL IsCancelled() override { return Cancelled; }
    void SetGateway(IUnknown* gateway) override { Heard.push_back(gateway != nullptr ? "SetGateway" : "SetGateway 0"); }

    std::vector<std::string> Heard;
    BOOL Cancelled = FALSE;
};

TEST_F(LogonStatusTest, OpenShowsTheWindowOverTheParentAndHandsOutTheCallback)
{
    RegisterStatusObject();
    HWND Parent = CreateWindowExW(0, u"STATIC", u"owner", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    CLogonStatusDlg Dialog;
    ASSERT_EQ(Dialog.Open(Parent), S_OK);
    IDispatch* Window = Dialog.statusObject.Get();
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(Number(Window, u"CreateThread"), 0);
    // The handle is cut to 32 bits to fit a LONG. Windows handles carry no more than that, even in
    // a 64-bit process, so the comparison holds.
    EXPECT_EQ(Number(Window, u"ParentWindow"), (LONG)(LONG_PTR)Parent);
    EXPECT_EQ(Number(Window, u"DialogShown"), 1);
    EXPECT_EQ(Number(Window, u"ProgressShown"), 1);
    ASSERT_NE(Dialog.callback.Get(), nullptr);
    // The parent handle comes back as the callback's context, while GetOwnerWindow answers 0
    // although a parent was given.
    EXPECT_EQ(Dialog.callback->GetContext(), (LONG)(LONG_PTR)Parent);
    EXPECT_EQ(Dialog.callback->GetOwnerWindow(), 0);
    EXPECT_EQ(Dialog.callback->OnOpen(NULL), 0);
    DestroyWindow(Parent);
}

TEST_F(LogonStatusTest, EachStepOfAnExchangeMovesTheBarAndSaysWhatHappens)
{
    RegisterStatusObject();
    enum Kind { Connect, Complete, Send, Receive, Close };
    struct Step {
        Kind Event;
        LONG Total, Done;
        std::u16string SubText;
        // Where the bar must stand after the step. A known upload size spreads over 10 to 30 and a
        // known download size over 30 to 90: 5000 of 10000 gives 30 + 60 / 2 = 60, and 1 of 3000
        // still gives 10.
        LONG Progress;
    };
    struct Case {
        const char* Name;
        // Written into the window after Open, so a case can begin in the middle of an exchange.
        // The first case starts at 50 to show that Connect takes the bar back to 0.
        LONG Start;
        std::vector<Step> Steps;
    };
    // Sizes in the texts are rounded up to whole kilobytes: 1 byte is 1KB, 2500 bytes are 3KB.
    // With size -1 the values fit an eighth of the way to 100, cut to a whole number: 30 + 70/8 =
    // 38, 38 + 62/8 = 45, and 93 stays. Close goes to 100 after a whole, empty or unsized answer,
    // but stays at 60 after half of 5000. In the gigabyte case 60 times the bytes done no longer
    // fits 32 bits.
    const Case Cases[] = {
        {"an upload and a download of known size",
         50,
         {{Connect, 0, 0, u"Contacting Lumavault...", 0},
          {Complete, 0, 0, u"Connected. Opening transaction...", 10},
          {Send, 3000, 1, u"Sent 1KB of data", 10},
          {Send, 3000, 3000, u"Sent 3KB of data", 30},
          {Receive, 10000, 0, u"Receiving data...", 30},
          {Receive, 10000, 5000, u"Received 5KB of data", 60},
          {Receive, 10000, 10000, u"Received 10KB of data", 90},
          {Close, 0, 0, u"Transaction closed", 100}}},
        {"an upload of nothing changes nothing", 40, {{Send, 0, 0, u"", 40}}},
        {"an exchange that never completed closes where it was",
         30,
         {{Receive, 5000, 2500, u"Received 3KB of data", 60}, {Close, 0, 0, u"Transaction closed", 60}}},
        {"the whole answer at once", 30,
         {{Receive, 5000, 5000, u"Received 5KB of data", 90}, {Close, 0, 0, u"Transaction closed", 100}}},
        {"unknown sizes close an eighth of the gap", 30,
         {{Receive, -1, 0, u"Receiving data...", 38}, {Receive, -1, 1024, u"Received 1KB of data", 45},
          {Close, 0, 0, u"Transaction closed", 100}}},
        {"unknown size near the end", 93, {{Receive, -1, 0, u"Receiving data...", 93}}},
        {"an empty answer", 30,
         {{Receive, 0, 0, u"Receiving data...", 30}, {Close, 0, 0, u"Transaction closed", 100}}},
        {"a download of a gigabyte", 30, {{Receive, 0x7FFFFFFF, 0x40000000, u"Received 1048576KB of data", 60}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A new dialog for each case, so that no progress or text from the case before can satisfy
        // a step.
        CLogonStatusDlg Dialog;
        ASSERT_EQ(Dialog.Open(NULL), S_OK);
        IDispatch* Window = Dialog.statusObject.Get();
        PutNumber(Window, u"Progress", C.Start);
        ILvAcessStatusUI* Callback = Dialog.callback.Get();
        for (const Step& S : C.Steps) {
            switch (S.Event) {
            case Connect:
                EXPECT_EQ(Callback->OnConnect(), 0);
                break;
            case Complete:
                EXPECT_EQ(Callback->OnConnectComplete(), 0);
                break;
            case Send:
                EXPECT_EQ(Callback->OnSend(S.Total, S.Done), 0);
                break;
            case Receive:
                EXPECT_EQ(Callback->OnReceive(S.Total, S.Done), 0);
                break;
            case Close:
                EXPECT_EQ(Callback->OnClose(), 0);
                break;
            }
            // Both properties are compared after every step, which also catches a step that should
            // have left one alone. The event prints as its number in Kind, from 0 for Connect to 4
            // for Close.
            EXPECT_EQ(TextOf(Window, u"SubText"), S.SubText) << "after event " << S.Event;
            EXPECT_EQ(Number(Window, u"Progress"), S.Progress) << "after event " << S.Event;
        }
    }
}

TEST_F(LogonStatusTest, TheUsersCancelIsWhatTheCallbackAnswers)
{
    RegisterStatusObject();
    CLogonStatusDlg Dialog;
    ASSERT_EQ(Dialog.Open(NULL), S_OK);
    EXPECT_EQ(Dialog.callback->IsCanceled(), 0);
    // The user presses the window's cancel button.
    ASSERT_EQ(Dispatch_CallByName(Dialog.statusObject.Get(), u"Cancel", DISPATCH_METHOD, {}, NULL), S_FALSE);
    // Nothing told the callback about the cancel; the call went to the status object. The answer
    // therefore has to come from the window at the time of asking.
    EXPECT_EQ(Dialog.callback->IsCanceled(), 1);
}

TEST_F(LogonStatusTest, StatusTextsReachTheWindowButAGatewayEventIsNoText)
{
    RegisterStatusObject();
    CLogonStatusDlg Dialog;
    ASSERT_EQ(Dialog.Open(NULL), S_OK);
    IDispatch* Window = Dialog.statusObject.Get();
    ILvAcessStatusUI* Callback = Dialog.callback.Get();
    EXPECT_EQ(Callback->OnStatus(1, u"Attempting to retrieve schema..."), 0);
    EXPECT_EQ(TextOf(Window, u"Text"), u"Attempting to retrieve schema...");
    // The value of a gateway event is its record; whatever its bytes, no text.
    GatewayEventRecord Record = {GatewayEvent_StatusValues, 0x41004C, 0x4C0041, 1, 0};
    // The status code decides how the pointer is read. With this code it points to a record and
    // not to a string, so the window must keep the text it had.
    EXPECT_EQ(Callback->OnStatus(StatusCodeGatewayEvent, (LPCWSTR)&Record), 0);
    EXPECT_EQ(TextOf(Window, u"Text"), u"Attempting to retrieve schema...");
    // For an ordinary status code a null text empties the line; it does not leave the former
    // message standing.
    EXPECT_EQ(Callback->OnStatus(2, NULL), 0);
    EXPECT_EQ(TextOf(Window, u"Text"), u"");
}

TEST_F(LogonStatusTest, PlainCallbackForwardsTheEventsAndDropsTheTexts)
{
    // Declared before Callback so that it is destroyed after it: the callback calls into this
    // object.
    RecordingNotify Notify;
    LvComPtr<ILvAcessStatusUI> Callback;
    Callback.Attach(new CCallbackStatusUI(&Notify, 0x1234));
    EXPECT_EQ(Callback->GetContext(), 0x1234);
    EXPECT_EQ(Callback->OnConnect(), 0);
    EXPECT_EQ(Callback->OnConnectComplete(), 0);
    EXPECT_EQ(Callback->OnSend(3000, 1), 0);
    EXPECT_EQ(Callback->OnReceive(-1, 0), 0);
    // Accepted with 0 like the other events, but it must leave no entry in the list compared
    // below.
    EXPECT_EQ(Callback->OnStatus(1, u"Attempting to retrieve schema..."), 0);
    EXPECT_EQ(Callback->OnClose(), 0);
    EXPECT_EQ(Callback->SetGateway(NULL), 0);
    EXPECT_EQ(Callback->IsCanceled(), 0);
    // Changed after the callback has already answered 0, so the next answer shows that the notify
    // is asked again each time.
    Notify.Cancelled = TRUE;
    EXPECT_EQ(Callback->IsCanceled(), 1);
    // The order counts as well as the content. The unknown size arrives as -1 unchanged, and the
    // null gateway is passed on as a call of its own.
    EXPECT_EQ(Notify.Heard, (std::vector<std::string>{"Connect", "ConnectComplete", "Send 3000 1", "Receive -1 0",
                                                       "Close", "SetGateway 0"}));

    struct Case {
        const IID* Iid;
        HRESULT Answer;
    };
    const Case Cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_ILvAcessStatusUI, S_OK},
        {&IID_IMarshal, S_OK},
        {&IID_IDispatch, E_NOINTERFACE},
        {&IID_ILvAcessStatusUISite, E_NOINTERFACE},
    };
    for (const Case& C : Cases) {
        LvComPtr<IUnknown> Face;
        EXPECT_EQ(Callback->QueryInterface(*C.Iid, Face.PutVoid()), C.Answer);
        // A refused interface must also leave the out pointer null, as COM demands; the return
        // code alone would not show that.
        EXPECT_EQ(Face.Get() != nullptr, C.Answer == S_OK);
    }
}

TEST_F(LogonStatusTest, WithoutAStatusObjectTheConsoleIsToldAndTheEventsFindNoWindow)
{
    // The console window has to exist before Open, since the alert is sent during that call.
    PlvConsoleWindow Console;
    Console.Create(u"LumavaultDriveUI", false);
    CLogonStatusDlg Dialog;
    EXPECT_EQ(Dialog.Open(NULL), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Dialog.statusObject.Get(), nullptr);
    ASSERT_EQ(Console.Records.size(), 1u);
    std::u16string Text = u"Unable to create IStatusObj for network status display.\r\n\r\nError code: 0x80040154\r\n"
                          u"Library file: Kitbase.dll";
    const std::string& Bytes = Console.Records[0].Bytes;
    // The record begins with 24 bytes before the text. The length is given explicitly because a
    // zero character stands between caption and message, and a string built from the pointer alone
    // would end there.
    std::u16string Seen((const char16_t*)(Bytes.data() + 24), (Bytes.size() - 24) / 2);
    EXPECT_NE(Seen.find(u"Lumavault Error"), std::u16string::npos);
    EXPECT_NE(Seen.find(Text), std::u16string::npos);
    // Open failed, yet the callback exists. A caller may go on reporting events and asking for a
    // cancel, and gets 0 for each of these calls.
    ASSERT_NE(Dialog.callback.Get(), nullptr);
    EXPECT_EQ(Dialog.callback->OnConnect(), 0);
    EXPECT_EQ(Dialog.callback->OnReceive(100, 100), 0);
    EXPECT_EQ(Dialog.callback->OnClose(), 0);
    EXPECT_EQ(Dialog.callback->IsCanceled(), 0);
}

}  // namespace
