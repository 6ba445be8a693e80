// The session bookkeeping of a map: whether it is logged on, the sessions
// this object, this process and all processes hold, publishing a session
// into the map's store entry, and Logoff (which hangs up a dial-up
// connection the map opened).
#include "servermap/server.h"

#include "servermap/dialup.h"
#include "servermap/mapcredentials.h"
#include "servermap/mapstore.h"
#include "servermap/sessioncounters.h"
#include "servermap/shellrefresh.h"
#include "servermap/weblogon.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/wstring.h"

namespace {

// Values of the store entry the bookkeeping writes.
constexpr DWORD EntryValueAddLogons = 3;
constexpr DWORD EntryValueProtection = 9;
constexpr DWORD EntryStringUserName = 4;
constexpr DWORD EntryStringDomain = 8;

// NULL counts as a text that does not contain the part, because a string view must not be made
// from NULL.
bool Contains(const WCHAR* text, const WCHAR* part)
{
    return text != NULL && std::u16string_view(text).find(part) != std::u16string_view::npos;
}

}  // namespace

// Has three outcomes. S_OK: the entry may be changed. S_FALSE: the entry is gone, the map is
// marked orphaned and the status is -500. A failure: -503 for a denied access, -501 for the rest.
// SUCCEEDED holds for the first two, so callers that care must test S_FALSE separately.
HRESULT CServer::StoreCheck(LONG* status)
{
    HRESULT Hr = ServerMapStore->CheckToken(0);
    DWORD Mark = 0;
    if (SUCCEEDED(Hr))
        Hr = ServerMapStore->GetEntryValue(Handle(), EntryValueProtection, &Mark);
    // Mark 0 means nobody holds the entry. A mark equal to this object's token is its own, and
    // another one belongs to a different holder.
    if (SUCCEEDED(Hr) && Mark != 0 && Mark != ProtectionToken)
        Hr = E_ACCESSDENIED;
    if (SUCCEEDED(Hr))
        return S_OK;
    if (Hr == E_UNEXPECTED || Hr == E_INVALIDARG) {
        SetStateWord(StateWord() | ServerStateOrphaned);
        *status = -500;
        return S_FALSE;
    }
    *status = Hr == E_ACCESSDENIED ? -503 : -501;
    return Hr;
}

// Works out the logged-out bit anew and writes it back, so asking has side effects: the state word
// and the token in the record may change. Three cases are told apart: a map not in the store,
// automatic logon, and an ordinary stored map.
bool CServer::SessionTest()
{
    WORD State = StateWord();
    bool Guest = (State & ServerStateGuest) != 0;
    if (Options & ServerOptNotStored) {
        // User handle and token together prove a session. If one is missing, the bit stays as it
        // was; this branch does not set it.
        if (Map.Get<DWORD>(MapUserHandle) != 0 && Map.Text(SlotAuthToken).GetLength() != 0)
            State &= ~ServerStateLoggedOut;
    } else if (DataWord() & ServerDataAutoLogon) {
        LvBstr Token;
        if ((State & ServerStateLoggedOut) &&
            SUCCEEDED(ServerMapStore->GetEntryStringText(StoreIdForCollection(), EntryStringAuthToken, Token.Put())) &&
            Contains(Token.Get(), u"VelinUser"))
            State &= ~ServerStateLoggedOut;
    } else {
        LONG Flags = 0;
        get_SessionFlags(&Flags);
        // Read again after get_SessionFlags, so that the SetStateWord at the end does not write
        // back bits from before that call.
        State = StateWord();
        Guest = (State & ServerStateGuest) != 0;
        if (State & ServerStateDisconnected) {
            // A disconnected map is judged by its own record: it needs an address, a user name,
            // and a token or guest access. ServerOptOpenLoggedOut skips this test.
            if (!(Options & ServerOptOpenLoggedOut) &&
                !(Map.Text(SlotBaseURL).GetLength() != 0 && Map.Text(SlotUserName).GetLength() != 0 &&
                  (Guest || Map.Text(SlotAuthToken).GetLength() != 0)))
                State |= ServerStateLoggedOut;
        } else if (!(State & ServerStateLoggedOut)) {
            // A connected map takes over the token from the store, so a logoff that emptied the
            // stored token is noticed here. If it cannot be read, the own token is dropped as
            // well.
            LVSERVERMAPPROP_STR Stored;
            if (FAILED(ServerMapStore->GetEntryString(StoreIdForCollection(), EntryStringAuthToken, Stored))) {
                Map.Text(SlotAuthToken).SetText(u"");
                State |= ServerStateLoggedOut;
            } else {
                Map.Text(SlotAuthToken).MoveFrom(Stored);
                if (Map.Text(SlotAuthToken).GetLength() == 0 && !Guest)
                    State |= ServerStateLoggedOut;
            }
        }
    }
    SetStateWord(State);
    return (State & ServerStateLoggedOut) == 0;
}

HRESULT CServer::get_IsLoggedOn(LONG* pVal)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pVal));
    *pVal = SessionTest() ? 1 : 0;
    return S_OK;
}

// Publishes the session in the store entry. With count 1 it is also added to the counters;
// CacheCredentials passes 0 when this process has already counted one.
HRESULT CServer::CountLogon(int count)
{
    if (SyncsStore()) {
        HRESULT Hr = ServerMapStore->SetEntryString(Handle(), EntryStringAuthToken, Map.Text(SlotAuthToken));
        // The entry no longer exists. The map is marked orphaned but counts as logged on, and the
        // caller sees success.
        if (Hr == E_UNEXPECTED || Hr == E_INVALIDARG) {
            SetStateWord(StateWord() | ServerStateOrphaned);
            SetStateWord(StateWord() & ~ServerStateLoggedOut);
            return S_OK;
        }
        LV_RETURN_IF_FAILED(Hr);
        // The token write above decides success. The results of the writes from here on are not
        // checked.
        ServerMapStore->SetEntryValue(Handle(), EntryValueUserHandle, Map.Get<DWORD>(MapUserHandle));
        ServerMapStore->SetEntryString(Handle(), EntryStringUserName, Map.Text(SlotUserName));
        ServerMapStore->SetEntryString(Handle(), EntryStringDomain, Map.Text(SlotDomain));
        if (count == 1)
            CountSessions(1);
    }
    SetStateWord(StateWord() & ~ServerStateLoggedOut);
    return S_OK;
}

// Keeps the three counts in step: this object, this process and the shared entry. The entry is
// sent the change, not a new total. A negative number passes through the cast with its bits
// unchanged.
void CServer::CountSessions(LONG sessions)
{
    SessionCount += sessions;
    ProcessSessions_Add(MapIndexOf(), Handle(), sessions);
    ServerMapStore->SetEntryValue(Handle(), EntryValueAddLogons, (DWORD)sessions);
}

HRESULT CServer::ReadSessionCounts(LONG* process, LONG* all)
{
    *process = ProcessSessions_Get(MapIndexOf(), Handle());
    DWORD Count = 0;
    HRESULT Hr = ServerMapStore->GetEntryValue(Handle(), EntryValueLogonCount, &Count);
    *all = SUCCEEDED(Hr) ? (LONG)(SHORT)Count : 0;
    return Hr;
}

void CServer::RecordLogonTime(LONGLONG time)
{
    Map.Set<LONGLONG>(MapLastLogonTime, time);
    if (SyncsStore() && HasStoreEntry())
        ServerMapStore->SetEntryTime(Handle(), time);
}

// A return of 1 means that nothing was cached, with the reason in *pRes. For an orphaned map it
// returns S_OK and leaves -500 there.
HRESULT CServer::CacheCredentials(LONG* pRes)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pRes));
    if (Options & ServerOptServerItem) {
        *pRes = 1;
        return 1;
    }
    HRESULT Checked = StoreCheck(pRes);
    if (FAILED(Checked))
        return 1;
    if (Checked == S_FALSE)
        return S_OK;
    // One session is counted per process: the first call passes 1, later ones 0 while the process
    // count is not 0.
    if (FAILED(CountLogon(ProcessSessions_Get(MapIndexOf(), Handle()) == 0 ? 1 : 0)))
        *pRes = -501;
    return S_OK;
}

// On success the caller owns the reference in *host. On failure *host is NULL and *status tells
// why: -2 no host handle, -301 no object, -600 not loaded.
HRESULT CServer::OpenHostServer(IServer** host, LONG* status)
{
    *host = NULL;
    if (HostHandle() == 0) {
        *status = -2;
        return E_FAIL;
    }
    LvComPtr<IServer> Host;
    if (FAILED(CoCreateInstance(CLSID_Server, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Host.PutVoid()))) {
        *status = -301;
        return E_FAIL;
    }
    // Load reports a missing entry as S_FALSE, so the result has to be tested too. Starting at -1
    // makes a Load that writes no result count as failed.
    LONG Loaded = -1;
    Host->put_InstanceId((LONG)HostHandle());
    if (FAILED(Host->Load(&Loaded)) || Loaded < 0) {
        *status = -600;
        return E_FAIL;
    }
    Host->put_OwnerHwnd((LONG)OwnerHwnd);
    *host = Host.Detach();
    return S_OK;
}

// Ends the session in this object, in the process count and, as far as the user agrees, in the
// store entry. Maps with a host server pass the logoff on to it.
HRESULT CServer::Logoff(LONG* pRes)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(pRes));
    if (Options & ServerOptNotStored) {
        RecordLogonTime(0);
        return S_OK;
    }
    // The host's logoff stands for this map's, and the local token and password go in either case.
    // With -600 or -2 there is no host to log off, so the map continues below with its own logoff.
    if (FolderTypeWord() > 1) {
        LvComPtr<IServer> Host;
        HRESULT Hr = S_OK;
        if (SUCCEEDED(OpenHostServer(Host.Put(), pRes))) {
            Host->put_Options((LONG)Options);
            Hr = Host->Logoff(pRes);
        }
        Map.Text(SlotAuthToken).SetText(u"");
        WipeBstr(&Password);
        if (*pRes != -600 && *pRes != -2)
            return Hr;
        *pRes = 0;
        RecordLogonTime(0);
    }
    if (!SessionTest()) {
        if (!(Options & ServerOptNoStoreEntry)) {
            LONG Ignored = 0;
            BroadcastEvent(MapEventLogoff, &Ignored);
        }
        *pRes = 1;
        return 1;
    }
    // An orphaned map gives S_FALSE, which passes this test: its logoff continues with -500 left
    // in *pRes.
    HRESULT Checked = StoreCheck(pRes);
    if (FAILED(Checked))
        return 1;
    LONG Process = 0, All = 0;
    bool Last = true;
    // More sessions overall than in this process means others are still using the map. With 1 of 3
    // here the user is asked whether to end them all.
    if (SUCCEEDED(ReadSessionCounts(&Process, &All)) && All > Process) {
        int Answer = IDNO;
        // When questions are turned off, the answer stays IDNO and the other processes keep their
        // sessions.
        if (!(Options & (ServerOptNoLogoffQuestion | ServerOptHandlerErrors))) {
            WString Text, Caption;
            Text.LoadModuleResourceText(5468);
            Caption.LoadModuleResourceText(5463);
            Answer = MessageBoxW((HWND)(UINT_PTR)OwnerHwnd, Text.GetText(), Caption.GetText(),
                                 MB_YESNO | MB_ICONQUESTION | MessageBoxPlacement());
        }
        if (Answer == IDNO) {
            // Limits the subtraction below to this process: with 1 of 3 the entry goes down to 2,
            // while a Yes would take off all 3. Last = false keeps the credential and token in the
            // store for the others.
            All = Process;
            Last = false;
        } else if (Answer != IDYES) {
            *pRes = 2;
            return S_OK;
        }
    }
    if (SessionCount != 0 || Process != 0 || All != 0) {
        // The counters take changes, so the present counts are passed with their sign reversed.
        ProcessSessions_Add(MapIndexOf(), Handle(), -Process);
        ServerMapStore->SetEntryValue(Handle(), EntryValueAddLogons, (DWORD)-All);
        SessionCount = 0;
    }
    SetStateWord(StateWord() | ServerStateLoggedOut);
    Map.Text(SlotAuthToken).SetText(u"");
    WipeBstr(&Password);
    Map.WebLogonCred().Clear();
    // Only when no session is to remain are the entry's credential and token cleared, the logoff
    // event sent and the dial-up connection dealt with.
    if (Last) {
        ServerMapStore->ClearEntryCredential(Handle());
        LVSERVERMAPPROP_STR Empty;
        ServerMapStore->SetEntryString(Handle(), EntryStringAuthToken, Empty);
        if (!(Options & ServerOptNoLastLogoffEvent)) {
            LONG Broadcast = 0;
            if (FAILED(BroadcastEvent(MapEventLogoff, &Broadcast)))
                *pRes = 5;
        }
        // Hanging up comes after the session has been cleared. Whether it works, or the user
        // declines it, does not alter *pRes.
        if (DialUp_TakeRecord((LONG)Handle())) {
            // The hang-up asks the user first.
            CGateway Session(GetIServer());
            LONG HungUp = 0;
            if (SUCCEEDED(StartSession(Session)))
                Session.GoOffline(&HungUp);
        }
    }
    RecordLogonTime(0);
    return S_OK;
}
