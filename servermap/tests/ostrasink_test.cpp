// The gateway event sink on a real gateway handler talking to the emulated
// server: what a status interface hears of a logon through it, the wait,
// a cancel by the status interface, and the whole chain up to the logon
// status window; and records handed to the sink by hand.
#include "servermap/logonstatus.h"
#include "servermap/ostrasink.h"

#include "lvgateway.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/gatewayeventrecord.h"
#include "support/variantholder.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// A status interface that writes down what it hears and answers the
// cancel question as told.
class RecordingStatusUI : public MyIUnknownImpl2<ILvAcessStatusUI, IID_ILvAcessStatusUI> {
public:
    LONG IsCanceled() override
    {
        // Counted before the answer is given, so a test can tell that the question was asked even
        // when CancelAnswer stays 0.
        CancelQuestions++;
        return CancelAnswer;
    }
    LONG GetOwnerWindow() override { return 0; }
    LONG GetContext() override { return Context; }
    LONG OnOpen(IUnknown*) override { return 0; }
    LONG OnConnect() override { return Hear("Connect"); }
    LONG OnConnectComplete() override { return Hear("ConnectComplete"); }
    LONG OnSend(LONG total, LONG done) override
    {
        return Hear("Send " + std::to_string(total) + " " + std::to_string(done));
    }
    LONG OnReceive(LONG total, LONG done) override
    {
        return Hear("Receive " + std::to_string(total) + " " + std::to_string(done));
    }
    LONG OnClose() override { return Hear("Close"); }
    LONG OnStatus(LONG code, LPCWSTR text) override
    {
        // For the gateway event code, text does not point to characters but to the event record
        // itself, so it is cast back before its fields are read. A record of type 6 with Value3 1
        // and Value4 0 is written down as "Status 27: 6 1 0"; any other code is noted by its
        // number alone, without touching text.
        if (code != StatusCodeGatewayEvent)
            return Hear("Status " + std::to_string(code));
        auto* Record = (const GatewayEventRecord*)text;
        return Hear("Status 27: " + std::to_string(Record->Type) + " " + std::to_string(Record->Value3) + " " +
                    std::to_string(Record->Value4));
    }
    LONG SetGateway(IUnknown*) override { return Hear("SetGateway"); }

    LONG Hear(const std::string& text)
    {
        Heard.push_back(text);
        return 0;
    }
    // Each run of one kind of event counted once.
    std::vector<std::string> Kinds() const
    {
        std::vector<std::string> Out;
        for (const std::string& Text : Heard) {
            // The kind is the part before the first space: "Send 3000 1000" gives "Send". For
            // "Close" find returns npos and substr then takes the whole text.
            std::string Kind = Text.substr(0, Text.find(' '));
            // Only neighbours are merged, so the order of events stays visible: Send, Send,
            // Receive, Send comes out as Send, Receive, Send.
            if (Out.empty() || Out.back() != Kind)
                Out.push_back(Kind);
        }
        return Out;
    }

    std::vector<std::string> Heard;
    LONG CancelAnswer = 0;
    int CancelQuestions = 0;
    // An arbitrary number rather than a real window handle; the logon test reads it back from the
    // gateway client to show that it got there.
    LONG Context = 0x2468;
};

// Turns each char into one UTF-16 unit, which is right for ASCII only; the URLs built here hold
// nothing else.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The gateway module registered, a handler made by its ProgID, silent, and
// the emulated server with the demo repository.
class OstraSinkTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1 so that a registration run which stores no exit code cannot pass for a
        // success.
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "PlvOutsideObjects.dll"},
                                                  &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                    PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
        // The ProgID is looked up in the registry, so the modules have to be registered before
        // this.
        CLSID Class;
        ASSERT_EQ(CLSIDFromProgID(u"LVGateway.GatewayHandler", &Class), S_OK);
        ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IGatewayHandler, Handler.PutVoid()), S_OK);
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
        Settings->put_Silent(1);
        Settings->put_NoErrorDialog(1);
        Status.Attach(new RecordingStatusUI);
        Sink.Attach(new COstraSink(Status.Get()));
        // The connection point is fetched but not advised here. Each test calls Advise itself and
        // can look at the sink's state before and after it.
        ASSERT_EQ(Handler->GetConnectionPoint(Point.Put()), S_OK);
    }
    void TearDown() override
    {
        // googletest runs TearDown even when an ASSERT stopped SetUp halfway, so the sink may not
        // exist yet.
        if (Sink.Get() != nullptr)
            Sink->Unadvise();
        Sink.Reset();
        Status.Reset();
        Point.Reset();
        Handler.Reset();
        Server.Stop();
        // Comes after the interface pointers are released, because COM unloads a library only once
        // none of its objects are in use.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // A logon started and waited for through the sink.
    LONG LogonThroughSink(COstraSink* sink)
    {
        // Starts the logon and then blocks in the sink's wait, whose return value is the outcome:
        // 0 for a completed logon, -1 for a cancelled one. The caller's choice of sink decides
        // which status interface can cancel it.
        LvBstr User(u"alice"), Password(u"alice-demo");
        LvBstr Url(Wide("http://127.0.0.1:" + std::to_string(Server.Port()) + "/lvcgi/lv.py/").c_str());
        LONG Started = 99;
        // EXPECT and not ASSERT: a googletest ASSERT returns without a value and does not compile
        // in a function that returns LONG.
        EXPECT_EQ(Handler->InitiateUserAuth(User.Get(), Password.Get(), Url.Get(), NULL, &Started), S_OK);
        return sink->WaitForCompletion(Handler.Get());
    }
    // The session cookie the handler keeps; empty without one.
    std::u16string AuthToken()
    {
        LvBstr Token;
        LONG User = 0, Status = 99;
        if (Handler->GetAuthToken(Token.Put(), &User, &Status) != S_OK || Token.Get() == NULL)
            return u"";
        // The return value is a copy, made before Token goes out of scope.
        return Token.Get();
    }

    PlvEmulatedServer Server;
    LvComPtr<IGatewayHandler> Handler;

    // Held by its concrete type so that tests can set CancelAnswer and read Heard, while the sink
    // is given the same object at construction.
    LvComPtr<RecordingStatusUI> Status;
    LvComPtr<COstraSink> Sink;
    LvComPtr<IUnknown> Point;
};

TEST_F(OstraSinkTest, ALogonIsHeardThroughTheSinkAndTheWaitEndsWithItsStatus)
{
    // result doubles as a state: 2 before a connection, 1 once advised, and after a close the
    // status that the close record carried.
    EXPECT_EQ(Sink->result, 2);
    ASSERT_TRUE(Sink->Advise(Point.Get()));
    EXPECT_EQ(Sink->result, 1);
    EXPECT_NE(Sink->cookie, 0u);

    EXPECT_EQ(LogonThroughSink(Sink.Get()), 0);
    // Kinds are compared instead of the raw list because the test does not fix how many Send and
    // Receive blocks a logon takes.
    EXPECT_EQ(Status->Kinds(), (std::vector<std::string>{"ConnectComplete", "Send", "Receive", "Close"}))
        << ::testing::PrintToString(Status->Heard);
    EXPECT_EQ(Sink->closeValue, 0);
    EXPECT_EQ(Sink->gatewayHandler.Get(), nullptr) << "held only while the wait runs";
    EXPECT_GT(Status->CancelQuestions, 0);
    EXPECT_NE(AuthToken(), u"");
    // The gateway client's window is the status interface's context.
    LvComPtr<IGatewayClient> Client;
    ASSERT_EQ(Handler->get_GatewayClient(Client.Put()), S_OK);
    LONG Window = 0;
    ASSERT_EQ(Client->get_WindowHandle(&Window), S_OK);
    EXPECT_EQ(Window, 0x2468);

    Sink->Unadvise();
    EXPECT_EQ(Sink->connectionPoint.Get(), nullptr);
    EXPECT_EQ(Sink->cookie, 0u);
    size_t Heard = Status->Heard.size();
    // This wait has to end without a Close record, since the sink is no longer connected. Heard is
    // not cleared between the logons, so its size before and after is compared.
    EXPECT_EQ(LogonThroughSink(Sink.Get()), 0);
    EXPECT_EQ(Status->Heard.size(), Heard) << "an unadvised sink hears nothing";
}

TEST_F(OstraSinkTest, ACancelOfTheStatusInterfaceEndsTheRunningLogonCancelled)
{
    ASSERT_TRUE(Sink->Advise(Point.Get()));
    // Set before the logon starts, so the first question is already answered with a cancel. The
    // logon then ends with -1 and leaves no session cookie.
    Status->CancelAnswer = 1;
    EXPECT_EQ(LogonThroughSink(Sink.Get()), -1);
    EXPECT_EQ(AuthToken(), u"");
}

TEST_F(OstraSinkTest, TheStatusWindowsCancelButtonReachesTheRequestThroughTheChain)
{
    CLogonStatusDlg Dialog;
    ASSERT_EQ(Dialog.Open(NULL), S_OK);
    // A borrowed pointer: Dialog holds the reference, so Window must not be used after Dialog is
    // gone.
    IDispatch* Window = Dialog.statusObject.Get();
    LvComPtr<COstraSink> Chained;
    // The fixture's sink is tied to the recording interface at construction, so the chain to the
    // dialog needs a sink of its own.
    Chained.Attach(new COstraSink(Dialog.callback.Get()));
    ASSERT_TRUE(Chained->Advise(Point.Get()));
    // The gateway session hands its handler to the status interface.
    EXPECT_EQ(Dialog.callback->SetGateway(Handler.Get()), 0);
    LvComPtr<IGatewayClient> Client;
    ASSERT_EQ(Handler->get_GatewayClient(Client.Put()), S_OK);
    LONG CancelWindow = 0, CancelCode = 0;
    ASSERT_EQ(Client->get_CancelWindow(&CancelWindow), S_OK);
    ASSERT_EQ(Client->get_CancelCode(&CancelCode), S_OK);
    // Without this check, a client that has no cancel window would match a status window whose
    // property was still 0.
    ASSERT_NE(CancelWindow, 0);
    // Reads a property of the status window as a number. The value may arrive as another variant
    // type, so it is converted in place to VT_I4 before lVal is read.
    auto WindowNumber = [&](const WCHAR* name) {
        LvVariant Value;
        EXPECT_EQ(Dispatch_GetProperty(Window, name, &Value.Value), S_OK);
        EXPECT_EQ(VariantChangeType(&Value.Value, &Value.Value, 0, VT_I4), S_OK);
        return Value.Value.lVal;
    };
    EXPECT_EQ(WindowNumber(u"GatewayEventWindow"), CancelWindow);
    EXPECT_EQ(WindowNumber(u"CancelCode"), CancelCode);

    // A logon without a cancel goes first. It shows that the chain does not cancel by itself and
    // that the events reach the window, which ends at 100 with the closing text.
    EXPECT_EQ(LogonThroughSink(Chained.Get()), 0);
    EXPECT_EQ(WindowNumber(u"Progress"), 100);
    LvVariant SubText;
    ASSERT_EQ(Dispatch_GetProperty(Window, u"SubText", &SubText.Value), S_OK);
    EXPECT_EQ(std::u16string(SubText.Value.bstrVal), u"Transaction closed");

    // The user presses Cancel: the next logon ends at its first block.
    ASSERT_EQ(Dispatch_CallByName(Window, u"Cancel", DISPATCH_METHOD, {}, NULL), S_OK);
    // Cancel was pressed while no logon was running, so the chain has to keep the request until
    // this logon asks for it.
    EXPECT_EQ(LogonThroughSink(Chained.Get()), -1);
    // TearDown unadvises only the fixture's own sink. This one must be disconnected here, before
    // the dialog it reports to is destroyed.
    Chained->Unadvise();
}

// Works without server or handler: records go straight into OnDataChange, so their order and
// values are exactly those the test chose.
class OstraSinkRecordTest : public PlvRootTest {
protected:
    // A record as the handler hands it: a zeroed global block.
    static void Hand(COstraSink& sink, DWORD type, DWORD v1, DWORD v2, DWORD v3, DWORD v4)
    {
        // The block has the size the gateway uses, and zeroing gives a defined value to bytes that
        // the field assignment below might not cover.
        HGLOBAL Block = GlobalAlloc(GMEM_ZEROINIT, GatewayEventRecordSize);
        ASSERT_NE(Block, nullptr);
        *(GatewayEventRecord*)GlobalLock(Block) = {type, v1, v2, v3, v4};
        GlobalUnlock(Block);
        FORMATETC Format = {0, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM Medium = {};
        Medium.tymed = TYMED_HGLOBAL;
        Medium.hGlobal = Block;
        sink.OnDataChange(&Format, &Medium);
        // The block stays the caller's and is freed as soon as OnDataChange returns, so the sink
        // has to take what it needs during the call.
        GlobalFree(Block);
    }
};

TEST_F(OstraSinkRecordTest, RecordsBecomeCallsOfTheStatusInterface)
{
    LvComPtr<RecordingStatusUI> Status;
    Status.Attach(new RecordingStatusUI);
    LvComPtr<COstraSink> Sink;
    Sink.Attach(new COstraSink(Status.Get()));
    EXPECT_FALSE(Sink->Advise(NULL));
    // The recording interface is a valid object but offers no connection point. Advise has to fail
    // on it as it does on NULL, and leave result at 2.
    EXPECT_FALSE(Sink->Advise(Status.Get())) << "no connection point";
    EXPECT_EQ(Sink->result, 2);

    Status->CancelAnswer = 1;
    Hand(*Sink.Get(), 1, 0, 0, 0, 0);
    Hand(*Sink.Get(), 2, 0, 0, 0, 0);
    Hand(*Sink.Get(), 3, 3000, 1000, 0, 0);
    // The record fields are unsigned but the status interface takes LONG, so 0xFFFFFFFF is heard
    // as -1.
    Hand(*Sink.Get(), 4, 0xFFFFFFFF, 0, 0, 0);
    // A type the sink does not know: it adds nothing to Heard and asks no cancel question.
    Hand(*Sink.Get(), 9, 1, 2, 3, 4);
    Hand(*Sink.Get(), 6, 0, 0, 1, 0);
    // A close carries two values: the first goes to closeValue (7), the second is taken as signed
    // and becomes result (-3). The status interface hears just "Close".
    Hand(*Sink.Get(), 5, 7, (DWORD)-3, 0, 0);
    EXPECT_EQ(Status->Heard, (std::vector<std::string>{"Connect", "ConnectComplete", "Send 3000 1000", "Receive -1 0",
                                                       "Status 27: 6 1 0", "Close"}));
    // Asked after each block; without a running wait nothing is cancelled.
    EXPECT_EQ(Status->CancelQuestions, 2);
    EXPECT_EQ(Sink->closeValue, 7);
    EXPECT_EQ(Sink->result, -3);
}

TEST_F(OstraSinkRecordTest, WithoutAStatusInterfaceACloseIsStillKept)
{
    LvComPtr<COstraSink> Sink;
    Sink.Attach(new COstraSink(NULL));
    // With no status interface there is nobody to report to or to ask about a cancel; the sink
    // must skip both and still keep the values of the close that follows.
    Hand(*Sink.Get(), 3, 10, 5, 0, 0);
    Hand(*Sink.Get(), 5, 4, 12, 0, 0);
    EXPECT_EQ(Sink->closeValue, 4);
    EXPECT_EQ(Sink->result, 12);
    LvComPtr<IUnknown> Face;
    EXPECT_EQ(Sink->QueryInterface(IID_IAdviseSink, Face.PutVoid()), S_OK);
    EXPECT_EQ(Sink->QueryInterface(IID_IMarshal, Face.PutVoid()), S_OK);
    EXPECT_EQ(Sink->QueryInterface(IID_IDispatch, Face.PutVoid()), E_NOINTERFACE);
}

}  // namespace
