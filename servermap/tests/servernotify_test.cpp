// The relay of a gateway exchange's progress: what the status UI is told
// and answers, the events the connected sinks receive, the hand-over to a
// waiting thread, and the connection point itself.
#include "serverfixture.h"
#include "statusuidouble.h"

#include "support/comptr.h"
#include "support/tests/nameddispatch.h"

#include <functional>

namespace {

typedef ServerFixture ServerNotifyTest;

// An _IServerEvents sink that writes down each event with its arguments in
// the order of the event's declaration; it may run a step inside one.
class EventSink : public NamedDispatch<IID_IDispatch> {
public:
    EventSink() : NamedDispatch({u"Connect", u"ConnectComplete", u"Send", u"Receive", u"Close"}) {}

    std::string Log;
    std::function<void()> DuringSend;

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT*) override
    {
        Log += std::string(name.begin(), name.end());
        for (UINT i = parameters.cArgs; i > 0; i--)
            Log += " " + std::to_string(parameters.rgvarg[i - 1].lVal);
        Log += ";";
        if (name == u"Send" && DuringSend)
            DuringSend();
        return flags == DISPATCH_METHOD ? S_OK : E_UNEXPECTED;
    }
};

LvComPtr<IConnectionPoint> PointOf(CServer* server)
{
    LvComPtr<IConnectionPoint> Point;
    EXPECT_EQ(server->FindConnectionPoint(DIID__IServerEvents, Point.Put()), S_OK);
    return Point;
}

TEST_F(ServerNotifyTest, ProgressReachesTheStatusUiAndTheSinks)
{
    CServer* Server = NewServer();
    LvComPtr<StatusUiDouble> Ui = LvComPtr_Make<StatusUiDouble>();
    ASSERT_EQ(Server->SetStatusUI(static_cast<ILvAcessStatusUI*>(Ui.Get())), S_OK);
    LvComPtr<EventSink> Sink = LvComPtr_Make<EventSink>();
    LvComPtr<IConnectionPoint> Point = PointOf(Server);
    DWORD Cookie = 0;
    ASSERT_EQ(Point->Advise(Sink.Get(), &Cookie), S_OK);
    EXPECT_EQ(Cookie, 1u);

    // The phase of the logon chooses the status text.
    struct Phase {
        DWORD Phase;
        const char* Status;
    } Phases[] = {{0, "OnStatus 1 User authentication in progress.;"},
                  {3, "OnStatus 2 Downloading schema.;"},
                  {4, "OnStatus 13 Updating user information.;"},
                  {5, "OnStatus 24 Updating user information.;"},
                  {6, "OnStatus 1 User authentication in progress.;"}};
    for (const Phase& P : Phases) {
        Ui->Log.clear();
        Ui->Cancel = 1;
        Server->LogonPhase = P.Phase;
        Server->Connect();
        EXPECT_EQ(Ui->Log, std::string(P.Status) + "OnConnect;IsCanceled;") << P.Phase;
        // Connect starts with no cancel whatever the answer.
        EXPECT_FALSE(Server->IsCancelled()) << P.Phase;
    }

    Sink->Log.clear();
    Ui->Log.clear();
    Ui->Cancel = 1;
    Server->Send(1000, 400);
    EXPECT_TRUE(Server->IsCancelled());
    Ui->Cancel = 0;
    Server->Receive(2000, 50);
    EXPECT_FALSE(Server->IsCancelled());
    Ui->Cancel = 1;
    Server->ConnectComplete();    // on the spot the flag stays
    EXPECT_FALSE(Server->IsCancelled());
    Server->Close();
    EXPECT_EQ(Ui->Log, "OnSend 1000/400;IsCanceled;OnReceive 2000/50;IsCanceled;OnConnectComplete;IsCanceled;OnClose;");
    EXPECT_EQ(Sink->Log, "Send 1000 400;Receive 2000 50;ConnectComplete;Close;");

    // Without a status UI the sinks are still told.
    Server->SetStatusUI(NULL);
    IUnknown* Held = (IUnknown*)1;
    EXPECT_EQ(Server->GetStatusUI(&Held), E_NOINTERFACE);
    EXPECT_EQ(Held, nullptr);
    Sink->Log.clear();
    Server->Connect();
    EXPECT_EQ(Sink->Log, "Connect;");
    EXPECT_EQ(Point->Unadvise(Cookie), S_OK);
    Server->Close();
    EXPECT_EQ(Sink->Log, "Connect;");
}

TEST_F(ServerNotifyTest, AWorkerHandsItsReportToTheWaitingThread)
{
    CServer* Server = NewServer();
    ServerNotification Pending = {NotifyClose, 0, 0, 1};
    Server->PendingNotification = &Pending;
    Server->NotificationEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    LvComPtr<StatusUiDouble> Ui = LvComPtr_Make<StatusUiDouble>();
    Server->SetStatusUI(static_cast<ILvAcessStatusUI*>(Ui.Get()));
    LvComPtr<EventSink> Sink = LvComPtr_Make<EventSink>();
    LvComPtr<IConnectionPoint> Point = PointOf(Server);
    DWORD Cookie = 0;
    Point->Advise(Sink.Get(), &Cookie);

    // The report goes into the record, the event is set, nobody is told
    // yet, and the cancel flag is the answer to the report before.
    Server->Send(300, 100);
    EXPECT_EQ(WaitForSingleObject(Server->NotificationEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(Pending.Kind, NotifySend);
    EXPECT_EQ(Pending.First, 300u);
    EXPECT_EQ(Pending.Second, 100u);
    EXPECT_TRUE(Server->IsCancelled());
    EXPECT_EQ(Ui->Log, "");
    EXPECT_EQ(Sink->Log, "");
    // The waiting thread handles it: the status UI's answer goes into the record.
    ResetEvent(Server->NotificationEvent);
    Ui->Cancel = 0;
    Server->HandleNotification(Pending);
    EXPECT_EQ(Pending.Answer, 0);
    EXPECT_EQ(Ui->Log, "OnSend 300/100;IsCanceled;");
    EXPECT_EQ(Sink->Log, "Send 300 100;");
    Server->Receive(10, 10);
    EXPECT_FALSE(Server->IsCancelled());
    EXPECT_EQ(Pending.Kind, NotifyReceive);
    // Connect keeps the flag while a worker runs.
    Pending.Answer = 1;
    Server->ConnectComplete();
    EXPECT_TRUE(Server->IsCancelled());
    Server->LogonPhase = 3;
    Server->Connect();
    EXPECT_TRUE(Server->IsCancelled());
    EXPECT_EQ(Pending.First, 3u);

    Server->PendingNotification = nullptr;
}

TEST_F(ServerNotifyTest, SinksKeepTheirPositions)
{
    CServer* Server = NewServer();
    LvComPtr<IConnectionPoint> Point = PointOf(Server);
    EventSink* Sinks[3] = {new EventSink, new EventSink, new EventSink};
    DWORD Cookies[3] = {};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Point->Advise(Sinks[i], &Cookies[i]), S_OK);
    EXPECT_EQ(Cookies[2], 3u);
    // The first sink unadvises the second while Send reaches it: the
    // second is skipped, the third still told.
    Sinks[0]->DuringSend = [&] { EXPECT_EQ(Point->Unadvise(Cookies[1]), S_OK); };
    Server->Send(8, 4);
    EXPECT_EQ(Sinks[0]->Log, "Send 8 4;");
    EXPECT_EQ(Sinks[1]->Log, "");
    EXPECT_EQ(Sinks[2]->Log, "Send 8 4;");
    Sinks[0]->DuringSend = nullptr;
    EXPECT_EQ(Point->Unadvise(Cookies[1]), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Point->Unadvise(9), CONNECT_E_NOCONNECTION);
    // A new sink takes the free position.
    DWORD Again = 0;
    ASSERT_EQ(Point->Advise(Sinks[1], &Again), S_OK);
    EXPECT_EQ(Again, 2u);

    LvComPtr<IEnumConnections> Connections;
    ASSERT_EQ(Point->EnumConnections(Connections.Put()), S_OK);
    CONNECTDATA Data[4];
    ULONG Fetched = 0;
    EXPECT_EQ(Connections->Next(4, Data, &Fetched), S_FALSE);
    ASSERT_EQ(Fetched, 3u);
    for (ULONG i = 0; i < Fetched; i++) {
        EXPECT_EQ(Data[i].dwCookie, i + 1);
        Data[i].pUnk->Release();
    }
    Connections.Reset();

    // Something that is no dispatch object cannot connect.
    LvComPtr<StatusUiDouble> Ui = LvComPtr_Make<StatusUiDouble>();
    DWORD None = 5;
    EXPECT_EQ(Point->Advise(static_cast<ILvAcessStatusUI*>(Ui.Get()), &None), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(None, 0u);

    IID Iid = IID_NULL;
    EXPECT_EQ(Point->GetConnectionInterface(&Iid), S_OK);
    EXPECT_EQ(Iid, DIID__IServerEvents);
    LvComPtr<IConnectionPointContainer> Container;
    ASSERT_EQ(Point->GetConnectionPointContainer(Container.Put()), S_OK);
    EXPECT_EQ(Container.Get(), static_cast<IConnectionPointContainer*>(Server));
    Container.Reset();
    IConnectionPoint* Other = (IConnectionPoint*)1;
    EXPECT_EQ(Server->FindConnectionPoint(IID_IDispatch, &Other), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Other, nullptr);
    LvComPtr<IEnumConnectionPoints> Points;
    ASSERT_EQ(Server->EnumConnectionPoints(Points.Put()), S_OK);
    IConnectionPoint* Listed[2] = {};
    EXPECT_EQ(Points->Next(2, Listed, &Fetched), S_FALSE);
    ASSERT_EQ(Fetched, 1u);
    EXPECT_EQ(Listed[0], Point.Get());
    Listed[0]->Release();
    Points.Reset();

    for (int i = 0; i < 3; i++) {
        Point->Unadvise(i == 1 ? Again : Cookies[i]);
        Sinks[i]->Release();
    }
}

}  // namespace
