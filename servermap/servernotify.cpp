// The relay of the gateway session's progress: each report becomes a
// record that the status UI and the _IServerEvents sinks are told of, on
// the thread that called the exchange. While the logon runs on a worker the
// record is handed over through the pending record and its event, and the
// cancel answer read is the one to the report before.
#include "servermap/server.h"

#include "support/wstring.h"

namespace {

// The status text and code of a logon phase.
struct PhaseStatus {
    DWORD Phase;
    UINT Text;
    LONG Code;
};
constexpr PhaseStatus PhaseTexts[] = {
    {3, 5458, 2},     // "Downloading schema."
    {4, 5516, 13},    // "Updating user information."
    {5, 5516, 24},
};
constexpr PhaseStatus OtherPhase = {0, 5456, 1};    // "User authentication in progress."

const PhaseStatus& StatusOfPhase(DWORD phase)
{
    for (const PhaseStatus& Entry : PhaseTexts)
        if (Entry.Phase == phase)
            return Entry;
    return OtherPhase;
}

enum ServerEventId : DISPID {
    EventConnect = 1,
    EventConnectComplete = 2,
    EventSend = 3,
    EventReceive = 4,
    EventClose = 5,
};

}  // namespace

bool CServer::RelayWorkerNotifications(HANDLE started, HANDLE ended, HANDLE ready, ServerNotification& record,
                                       DWORD firstWait)
{
    HANDLE First[2] = {started, ended};
    if (WaitForMultipleObjects(2, First, FALSE, firstWait) != WAIT_OBJECT_0)
        return false;
    HANDLE During[2] = {ready, ended};
    while (WaitForMultipleObjects(2, During, FALSE, INFINITE) == WAIT_OBJECT_0) {
        ResetEvent(ready);
        HandleNotification(record);
    }
    return true;
}

void CServer::HandleNotification(ServerNotification& record)
{
    VARIANT Args[2];
    UINT Count = 0;
    DISPID Event = EventClose;
    switch (record.Kind) {
    case NotifyConnect:
        if (StatusUI != NULL) {
            const PhaseStatus& Status = StatusOfPhase(record.First);
            WString Text;
            Text.LoadModuleResourceText(Status.Text);
            StatusUI->OnStatus(Status.Code, Text.GetText());
            StatusUI->OnConnect();
            record.Answer = (WORD)StatusUI->IsCanceled();
        }
        Event = EventConnect;
        break;
    case NotifyConnectComplete:
        if (StatusUI != NULL) {
            StatusUI->OnConnectComplete();
            record.Answer = (WORD)StatusUI->IsCanceled();
        }
        Event = EventConnectComplete;
        break;
    case NotifySend:
    case NotifyReceive:
        if (StatusUI != NULL) {
            if (record.Kind == NotifySend)
                StatusUI->OnSend((LONG)record.First, (LONG)record.Second);
            else
                StatusUI->OnReceive((LONG)record.First, (LONG)record.Second);
            record.Answer = (WORD)StatusUI->IsCanceled();
        }
        // Dispatch order: the last argument first.
        Args[0].vt = VT_I4;
        Args[0].lVal = (LONG)record.Second;
        Args[1].vt = VT_I4;
        Args[1].lVal = (LONG)record.First;
        Count = 2;
        Event = record.Kind == NotifySend ? EventSend : EventReceive;
        break;
    default:
        if (StatusUI != NULL)
            StatusUI->OnClose();
        break;
    }
    m_events.Fire(Event, Count != 0 ? Args : NULL, Count);
}

namespace {

// Reports one notification: at once on the caller's thread, or through the
// pending record to the thread that waits for the worker. The cancel
// answer of the record afterwards.
WORD Relay(CServer& server, WORD kind, DWORD first, DWORD second)
{
    if (server.PendingNotification == nullptr) {
        ServerNotification Record = {kind, first, second, 0};
        server.HandleNotification(Record);
        return Record.Answer;
    }
    ServerNotification& Pending = *server.PendingNotification;
    Pending.Kind = kind;
    Pending.First = first;
    Pending.Second = second;
    SetEvent(server.NotificationEvent);
    return Pending.Answer;
}

}  // namespace

void CServer::Connect()
{
    bool OnTheSpot = PendingNotification == nullptr;
    Relay(*this, NotifyConnect, LogonPhase, 0);
    if (OnTheSpot)
        CancelFlag = 0;
}

void CServer::ConnectComplete()
{
    bool OnTheSpot = PendingNotification == nullptr;
    WORD Answer = Relay(*this, NotifyConnectComplete, 0, 0);
    if (!OnTheSpot)
        CancelFlag = Answer;
}

void CServer::Send(DWORD total, DWORD done) { CancelFlag = Relay(*this, NotifySend, total, done); }

void CServer::Receive(DWORD total, DWORD done) { CancelFlag = Relay(*this, NotifyReceive, total, done); }

void CServer::Close() { Relay(*this, NotifyClose, 0, 0); }
