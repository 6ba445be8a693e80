// The logon routine: a gateway session logs the map's user on, then the
// class-schema cache, the user information and the administrator's
// configuration follow; AuthenticateUser runs it, on the calling thread or
// on a worker that works on a copy of the object rebuilt from its stream
// while the calling thread relays the progress.
#include "servermap/gateway.h"
#include "servermap/mapcredentials.h"
#include "servermap/mapstore.h"
#include "servermap/schemafiles.h"
#include "servermap/server.h"
#include "servermap/sessionstatus.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/weblogontoken.h"

namespace {

constexpr DWORD ServerOptRefreshSchema = 0x800;
constexpr DWORD ServerOptFullLogon = 0x80000000;
constexpr DWORD ServerOptSchemaCurrent = 0x80000;
constexpr DWORD ServerOptAdminConfig = 0x10000000;
constexpr DWORD TaskSchemaRefreshed = 0x1;
constexpr DWORD TaskUserInfoStored = 0x2;
constexpr DWORD TaskLogonWithSchema = 0x10000;
constexpr LONG ErrorNetworkUnreachable = 1231;
constexpr LONG ErrorHostUnreachable = 1232;
constexpr DWORD LogonStartTimeout = 240000;

// The result code of a failed logon by the session's error and answer.
LONG FailureCode(LONG error, LONG status, HRESULT logon)
{
    // The transport errors are tested before the logon's own result: with error 1232 and a logon
    // of E_ACCESSDENIED the code is -110, not -112.
    if (error == ErrorHostUnreachable)
        return -110;
    if (error == ErrorNetworkUnreachable)
        return -111;
    if (status == -1)
        return 2;
    // A logon that succeeded but left no user handle in the map also gets here and ends as -101,
    // since S_OK and S_FALSE have no case of their own.
    switch (logon) {
    case E_ACCESSDENIED: return -112;
    case E_ABORT: return -113;
    case (HRESULT)0x800700E0: return -105;
    case (HRESULT)0x80070525: return -104;
    default: return -101;
    }
}

// The wait cursor for the length of a logon.
class WaitCursor {
public:
    WaitCursor() : m_previous(SetCursor(LoadCursorW(NULL, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(m_previous != NULL ? m_previous : LoadCursorW(NULL, IDC_ARROW)); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR m_previous;
};

// Zeroes a stream's memory (it holds the map's password) and releases it.
void WipeStream(IStream*& stream)
{
    // GetHGlobalFromStream gives the stream's own memory, not a copy, so the bytes must be zeroed
    // before the release below can free them. GlobalSize covers the whole allocation, which can be
    // larger than what was written.
    HGLOBAL Memory = NULL;
    if (stream != NULL && SUCCEEDED(GetHGlobalFromStream(stream, &Memory)) && Memory != NULL) {
        if (void* Bytes = GlobalLock(Memory)) {
            ZeroSecret(Bytes, GlobalSize(Memory));
            GlobalUnlock(Memory);
        }
    }
    if (stream != NULL)
        stream->Release();
    stream = NULL;
}

// What the calling thread and the worker share, in the order the work
// takes them.
struct LogonWorkerBlock {
    int Flag = 0;
    LONG Result = -100;
    IStream* Input = NULL;
    IStream* Output = NULL;
    HANDLE Started = NULL;
    HANDLE Done = NULL;
    HANDLE NotificationReady = NULL;
    ServerNotification Notification = {};
    DWORD DBAccessToken = 0;
};

// Rebuilds the server object from Input, runs the logon on that copy and saves it to Output.
// Result stays -100 when the copy cannot be made or loaded. The inner block lets go of the copy
// before CoUninitialize closes the thread's apartment.
DWORD LogonWorker(LPVOID parameter)
{
    LogonWorkerBlock& Block = *(LogonWorkerBlock*)parameter;
    SetEvent(Block.Started);
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    {
        LvComPtr<CServer> Worker;
        Worker.Attach(new (std::nothrow) CServer);
        LARGE_INTEGER Start = {};
        if (Worker && SUCCEEDED(Block.Input->Seek(Start, STREAM_SEEK_SET, NULL)) &&
            SUCCEEDED(Worker->Load(Block.Input))) {
            Worker->DBAccessToken = Block.DBAccessToken;
            // Without these bits RunLogon takes the direct path in the copy instead of starting
            // another worker.
            Worker->Options &= ~(ServerOptLogonWorker | ServerOptKeepHandler);
            Worker->NotificationEvent = Block.NotificationReady;
            Worker->PendingNotification = &Block.Notification;
            LONG Code = -100;
            Worker->RunLogon(Block.Flag, &Code);
            Block.Result = Code;
            Block.DBAccessToken = Worker->DBAccessToken;
            Worker->NotificationEvent = NULL;
            Worker->PendingNotification = nullptr;
            Worker->Save(Block.Output, TRUE);
        }
    }
    CoUninitialize();
    SetEvent(Block.Done);
    return 0;
}

}  // namespace

// Saves the object to a stream, lets LogonWorker run on it and loads the outcome back. S_FALSE
// means that the events, the streams or the save failed; *pRes then keeps the -100 that RunLogon
// put there.
HRESULT CServer::RunLogonWorker(int flag, LONG* pRes)
{
    if (Options & ServerOptKeepHandler)
        return E_INVALIDARG;
    DWORD Timeout = LVClientRegistryKey(u"LvKvt\\Settings").QueryDword(u"TimeoutLogonStart", LogonStartTimeout);
    LogonWorkerBlock Block;
    Block.Flag = flag;
    Block.DBAccessToken = DBAccessToken;
    Block.Started = CreateEventW(NULL, TRUE, FALSE, NULL);
    Block.Done = CreateEventW(NULL, TRUE, FALSE, NULL);
    Block.NotificationReady = CreateEventW(NULL, TRUE, FALSE, NULL);
    HRESULT Hr = S_OK;
    if (Block.Started == NULL || Block.Done == NULL || Block.NotificationReady == NULL ||
        FAILED(CreateStreamOnHGlobal(NULL, TRUE, &Block.Input)) ||
        FAILED(CreateStreamOnHGlobal(NULL, TRUE, &Block.Output)) || FAILED(Save(Block.Input, FALSE)))
        Hr = S_FALSE;
    // Input is complete before the thread exists, so the two threads do not work on it at the same
    // time.
    HANDLE Thread = Hr == S_OK ? CreateThread(NULL, 0, LogonWorker, &Block, 0, NULL) : NULL;
    if (Thread != NULL) {
        if (RelayWorkerNotifications(Block.Started, Block.Done, Block.NotificationReady, Block.Notification, Timeout)) {
            LARGE_INTEGER Start = {};
            if (SUCCEEDED(Block.Output->Seek(Start, STREAM_SEEK_SET, NULL)) && SUCCEEDED(Load(Block.Output))) {
                *pRes = Block.Result;
                DBAccessToken = Block.DBAccessToken;
            }
        }
        // The worker uses Block, which lives on this stack, with its streams and events. None of
        // them may go before the thread has ended, even when the relay returned false.
        WaitForSingleObject(Thread, INFINITE);
        CloseHandle(Thread);
    }
    WipeStream(Block.Input);
    WipeStream(Block.Output);
    for (HANDLE Event : {Block.Started, Block.Done, Block.NotificationReady})
        if (Event != NULL)
            CloseHandle(Event);
    return Hr;
}

HRESULT CServer::RunLogon(int flag, LONG* pRes)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pRes);
    // Flag 1 asks for a schema refresh without a logon. When the refresh option is off there is
    // nothing to do, and *pRes is left untouched.
    if (flag == 1 && !(Options & ServerOptRefreshSchema))
        return S_OK;
    if ((Options & ServerOptLogonWorker) && (Options & ServerOptKeepHandler))
        return E_INVALIDARG;
    put_LastError(0);
    // With this bit set no user name is required. For web methods 0 and 1 the password held so far
    // is wiped and replaced before the session starts.
    if (DataWord() & ServerDataAutoLogon) {
        if (MapWebMethod(Map) <= 1) {
            WipeBstr(&Password);
            Password = SysAllocString(u"");
        }
    } else if (Map.Text(SlotUserName).GetLength() == 0) {
        *pRes = -2;
        return S_FALSE;
    }
    *pRes = -100;
    WaitCursor Cursor;
    if (Options & ServerOptLogonWorker)
        return RunLogonWorker(flag, pRes);

    LogonPhase = 0;
    CGateway Session(GetIServer());
    // The call itself still returns S_OK; the failure shows in *pRes, which stays at -100, and in
    // the last error, which takes the session's createResult.
    if (FAILED(StartSession(Session))) {
        put_LastError(Session.createResult);
        return S_OK;
    }
    LogonPhase = 1;
    SessionStatusLink Status(*this);
    Status.Attach(Session);
    HRESULT Logon = S_OK;
    if (flag == 1) {
        Logon = Session.RegisterClient();
    } else {
        LogonPhase = 2;
        Connect();
        if (LogonPassword != NULL && *LogonPassword != 0)
            Session.newPassword = SysAllocString(LogonPassword);
        Session.autoProxy = (Map.Get<WORD>(MapDataHigh) & 0x4) == 0;
        Logon = Session.Logon();
        // S_FALSE with an unreachable host gets one more logon once GoOnline has reported 0. Under
        // ServerOptHandlerErrors there is no such attempt: the error becomes 1231, which
        // FailureCode turns into -111.
        if (Logon == S_FALSE && Session.IsHostUnreachable()) {
            LONG Dialled = -1;
            if (Options & ServerOptHandlerErrors)
                Session.error = ErrorNetworkUnreachable;
            else if (SUCCEEDED(Session.GoOnline(&Dialled)) && Dialled == 0)
                Logon = Session.Logon();
        }
    }
    bool SchemaDone = (Options & ServerOptSchemaCurrent) != 0;
    if (Logon == S_OK && ((Options & ServerOptRefreshSchema) || (TaskControlFlags & TaskLogonWithSchema))) {
        LogonPhase = 3;
        Connect();
        HRESULT Refresh = RefreshSchema(Session, 0xC000, 0);
        LONG Dialled = -1;
        if (Refresh == E_FAIL && Session.IsHostUnreachable() && SUCCEEDED(Session.GoOnline(&Dialled)) &&
            Dialled == 0)
            Refresh = RefreshSchema(Session, 0xC000, 0);
        // The result of the refresh overrides the option: a failed refresh holds back the user
        // information below even if the schema was marked current.
        SchemaDone = Refresh == S_OK;
        // Only with flag 1 is the refresh the outcome of the run; otherwise a logon stays good
        // although its refresh failed.
        if (flag == 1)
            Logon = Refresh;
    }
    // The version test looks at the high byte: 0x0300 gives 3 and passes, 0x02FF gives 2 and skips
    // the user information.
    if (Logon == S_OK && SchemaDone && (Map.Get<WORD>(MapVersion) >> 8) >= 3) {
        LogonPhase = 4;
        Connect();
        if (SUCCEEDED(UpdateUserInformation(Session, 0)) && (Options & ServerOptAdminConfig)) {
            LogonPhase = 5;
            FetchAdminConfig(Session);
        }
    }
    // A handler is kept only when none is held yet; StartSession hands it to later sessions
    // instead of creating a new one.
    if ((Options & ServerOptKeepHandler) && KeptHandler == NULL)
        Session.DetachHandler(&KeptHandler);
    Status.Detach();
    LogonPhase = 6;
    // S_FALSE passes SUCCEEDED too, so the map's user handle has to confirm the logon.
    if (SUCCEEDED(Logon) && Map.Get<DWORD>(MapUserHandle) != 0) {
        SetStateWord(StateWord() & ~ServerStateLoggedOut);
        *pRes = 0;
    } else {
        put_LastError(Session.error);
        *pRes = FailureCode(Session.error, Session.status, Logon);
    }
    return S_OK;
}

HRESULT CServer::StartSession(CGateway& session)
{
    if ((Options & ServerOptKeepHandler) && KeptHandler != NULL) {
        // The session gets a reference of its own, so the one held by KeptHandler stays.
        session.handler = KeptHandler;
        KeptHandler->AddRef();
        return S_OK;
    }
    return session.CreateHandler();
}

HRESULT CServer::AuthenticateUser(LONG* pRes)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pRes);
    bool Refresh = true;
    if (!(Options & (ServerOptFullLogon | ServerOptRefreshSchema))) {
        // On S_OK from the store a refresh is needed only if the schema cache is incomplete. Any
        // other success, such as S_FALSE, asks for one, while a failure does not.
        HRESULT Has = ServerMapStore->HasMapDataVersion(Handle());
        Refresh = Has != S_OK ? SUCCEEDED(Has) : !SchemaCache_IsComplete(static_cast<IDispatch*>(GetIServer()));
    } else {
        Refresh = false;
    }
    if (!Refresh)
        return RunLogon(0, pRes);
    TaskControlFlags |= TaskLogonWithSchema;
    HRESULT Hr = RunLogon(0, pRes);
    TaskControlFlags &= ~TaskLogonWithSchema;
    if (TaskControlFlags & TaskSchemaRefreshed) {
        TaskControlFlags &= ~(TaskSchemaRefreshed | TaskUserInfoStored);
        ServerMapStore->SetMapDataVersion(Handle(), 1);
    }
    return Hr;
}
