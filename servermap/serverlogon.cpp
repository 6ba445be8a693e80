// Logon: where the credentials come from (a session another process of
// the user holds, the single-password credential, the map's stored
// password, a dialog), at most three attempts through AuthenticateUser,
// and the bookkeeping that lets every process of the user see the session.
#include "servermap/logonmode.h"
#include "servermap/mapcredentials.h"
#include "servermap/mapstore.h"
#include "servermap/schemafiles.h"
#include "servermap/server.h"
#include "servermap/sessioncounters.h"
#include "servermap/shellrefresh.h"
#include "servermap/storedcredentials.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

namespace {

// While a map's data version has this value, Logon (for a stored map) and UserInfoFollowUp try to
// complete its user data; with another value both skip that work.
constexpr DWORD MapDataIncomplete = 0xFFFFFFFF;
constexpr DWORD SiteMinderMethod = 6;
// Set on the host server just for the CopyTo in LogonThroughHost.
constexpr DWORD CopyOptions = 0x0e000000;
constexpr int Attempts = 3;
constexpr DWORD SessionFlagRefusedCredential = 0x80000;

bool IsEmpty(BSTR text) { return text == NULL || *text == 0; }

}  // namespace

// Broadcasts only when the object was logged out before, so calling Logon again on a live session
// sends no second event. A failed broadcast puts 5 in status, although the session itself stands.
HRESULT CServer::AnnounceLogon(bool wasLoggedOut, LONG* status)
{
    if (!wasLoggedOut || (Options & ServerOptNoStoreEntry))
        return S_OK;
    LONG Result = 0;
    HRESULT Hr = BroadcastEvent(MapEventLogon, &Result);
    if (FAILED(Hr))
        *status = 5;
    return Hr;
}

// Settles the stored credential after an attempt. With the save mark set, status 0 writes the
// password and other values go to ConfirmStoredCredential; the mark is then cleared, so it serves
// one attempt. Without the mark, only -112, -113 and -101 delete what is stored, and other
// failures leave it alone.
void CServer::CredentialBookkeeping(LONG status, BOOL persist)
{
    if (Map.Get<WORD>(MapStateHigh) & MapSaveMark) {
        if (status == 0)
            WriteStoredCredential(persist, Map, &Password);
        else
            ConfirmStoredCredential(Map);
        Map.Set<WORD>(MapStateHigh, Map.Get<WORD>(MapStateHigh) & ~MapSaveMark);
    } else if (status == -112 || status == -113 || status == -101) {
        DeleteStoredCredential(Map);
    }
}

// Completes the user data once a logon has succeeded. Bit 0 of TaskControlFlags remembers that the
// schema cache was found complete, which spares asking again while it is set.
void CServer::UserInfoFollowUp(bool userNameEmpty)
{
    if (Map.Get<DWORD>(MapDataVersionOffset) != MapDataIncomplete)
        return;
    LONG Flags = 0;
    bool Short = false;
    if (!(TaskControlFlags & 0x1)) {
        if (SchemaCache_IsComplete(static_cast<IDispatch*>(GetIServer())))
            TaskControlFlags |= 0x1;
        else
            Short = true;
    }
    // These starting values count as failure. When no update is needed, they lead to the second
    // branch below, which sets the version to 1 without a save.
    HRESULT Hr = E_FAIL;
    LONG Result = -1;
    if (userNameEmpty || Short) {
        // An incomplete schema with a known user name gives 0x4010 | 2 | 0x40 = 0x4052; a complete
        // schema with an empty name gives 0x4010.
        Flags = 0x4010 | (Short ? 2 : 0) | (userNameEmpty ? 0 : 0x40);
        Hr = UpdateUserInfo(Flags, &Result);
    }
    if (SUCCEEDED(Hr) && Result == 0) {
        LONG Saved = -1;
        if (SUCCEEDED(Save(&Saved)) && Saved == 0)
            TaskControlFlags &= ~0x3u;
        ServerMapStore->SetMapDataVersion(Handle(), 1);
    } else if ((TaskControlFlags & 0x1) && !userNameEmpty) {
        ServerMapStore->SetMapDataVersion(Handle(), 1);
        TaskControlFlags &= ~0x3u;
    }
}

// Has three kinds of answer. S_OK means logged on and counted; 1 means ReadMapPassword returned
// something other than S_FALSE, and Logon goes on to its own attempts; a failure leaves the reason
// in status.
HRESULT CServer::StoredCredentialLogon(LONG* status)
{
    if (ReadMapPassword(Map, &Password, TRUE) != S_FALSE)
        return 1;
    // An empty password is refused with -113 here, before RunLogon is called.
    if (IsEmpty(Password)) {
        *status = -113;
        return E_FAIL;
    }
    // Starts nonzero, so a RunLogon that sets no code is not taken for a success.
    LONG Code = -100;
    RunLogon(0, &Code);
    CredentialBookkeeping(Code, TRUE);
    if (Code != 0) {
        *status = Code;
        return E_FAIL;
    }
    if (FAILED(CountLogon(1))) {
        *status = -501;
        return E_FAIL;
    }
    if (!(Options & ServerOptNoStoreEntry)) {
        LONG Ignored = 0;
        if (FAILED(BroadcastEvent(MapEventLogon, &Ignored)))
            *status = 5;
    }
    return S_OK;
}

// Logs on the host server and copies its session into this object. S_FALSE means that no host
// server could be opened.
HRESULT CServer::LogonThroughHost(LONG* pRes)
{
    LvComPtr<IServer> Host;
    if (FAILED(OpenHostServer(Host.Put(), pRes)))
        return S_FALSE;
    HRESULT Hr = Host->Logon(pRes);
    if (SUCCEEDED(Hr) && *pRes == 0) {
        LONG HostOptions = 0, Copied = 0;
        Host->get_Options(&HostOptions);
        // The host's own options are saved above and put back right after the copy, so the host
        // object does not keep CopyOptions.
        Host->put_Options((LONG)CopyOptions);
        Host->CopyTo(static_cast<IDispatch*>(GetIServer()), &Copied);
        Host->put_Options(HostOptions);
        SetStateWord(StateWord() & ~ServerStateLoggedOut);
    }
    return Hr;
}

// Tries the sources in order and stops at the first that settles the matter: host server, guest
// session, live session, stored credential, then the attempts with their dialogs. Callers must
// read *pRes as well as the HRESULT, since a guest logon that cannot be counted returns S_OK with
// -501.
HRESULT CServer::Logon(LONG* pRes)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pRes);
    HasStoreEntry();
    *pRes = 0;
    // Read before later steps change the map: a handle of 0 asks for a save after a
    // single-password logon, and WasLoggedOut decides whether the logon is broadcast.
    DWORD FirstUserHandle = Map.Get<DWORD>(MapUserHandle);
    bool UserNameEmpty = false, AutoLogonMark = false;
    bool WasLoggedOut = (StateWord() & ServerStateLoggedOut) != 0;

    if (!(Options & ServerOptNotStored)) {
        if (FAILED(StoreCheck(pRes)))
            return 1;
        if (Map.Get<DWORD>(MapDataVersionOffset) == MapDataIncomplete) {
            LONG Result = 0;
            HRESULT Hr = UpdateUserInfo(0x154, &Result);
            if (Hr == S_OK) {
                // UserNameEmpty can become true only here, right after the user data was fetched;
                // a map that was already complete keeps it false.
                UserNameEmpty = Map.Text(SlotUserName).GetLength() == 0;
                AutoLogonMark = (DataWord() & ServerDataAutoLogon) != 0;
                FirstUserHandle = Map.Get<DWORD>(MapUserHandle);
                LONG Saved = 0;
                Save(&Saved);
                ServerMapStore->SetMapDataVersion(Handle(), 0);
            }
            if (SUCCEEDED(Hr) && Result < 0) {
                *pRes = Result;
                return 1;
            }
            // The proxy settings come from the store entry. A value that cannot be read leaves the
            // map's own as it is.
            LvBstr Proxy;
            if (SUCCEEDED(ServerMapStore->GetEntryStringText(Handle(), EntryStringProxy, Proxy.Put())))
                put_ProxyAddress(Proxy.Get());
            DWORD UseProxy = 0;
            if (SUCCEEDED(ServerMapStore->GetEntryFlag(Handle(), EntryFlagUseProxy, &UseProxy)))
                SetDataWord(UseProxy != 0 ? DataWord() | ServerDataUseProxy : DataWord() & ~ServerDataUseProxy);
        }
    }

    // Folder types above 1 use the session of their host server, and a token already in the map
    // ends the logon at once. Of the host's failures, only -600 and -2 let this object go on with
    // its own logon.
    if (FolderTypeWord() > 1 && !(Options & ServerOptNotStored)) {
        if (Map.Text(SlotAuthToken).GetLength() != 0)
            return S_OK;
        HRESULT Hr = LogonThroughHost(pRes);
        if (*pRes == 0)
            return Hr;
        if (*pRes != -600 && *pRes != -2)
            return FAILED(Hr) ? Hr : 1;
        *pRes = 0;
    }

    // A guest is not authenticated here: the dialog appears only when there is neither a live
    // session nor a base URL, and then the logon is just counted.
    if (StateWord() & ServerStateGuest) {
        if (!SessionTest()) {
            if (Map.Text(SlotBaseURL).GetLength() == 0) {
                LONG Dialog = LogonDialogStep(0);
                if (Dialog != 0) {
                    *pRes = Dialog;
                    return 1;
                }
            }
            if (FAILED(CountLogon(1))) {
                *pRes = -501;
                return S_OK;
            }
            // There was no live session, so this is a new logon even if the state word did not say
            // logged out, and AnnounceLogon must see it as one.
            WasLoggedOut = true;
        }
        return AnnounceLogon(WasLoggedOut, pRes);
    }

    // A map whose freshly fetched data asks for auto-logon skips the session test and
    // authenticates anew.
    if (!AutoLogonMark && SessionTest()) {
        if (!(Options & ServerOptNotStored)) {
            LONG Process = 0, All = 0;
            // Joins a session that other processes hold. All = 2 with Process = 0 counts this
            // process once; with Process = 1 it is already counted.
            if (SUCCEEDED(ReadSessionCounts(&Process, &All)) && All > 0 && Process == 0)
                CountSessions(1);
        }
        return AnnounceLogon(WasLoggedOut, pRes);
    }

    // Single turns on the single-password handling. Again makes LogonDialogStep open the dialog
    // with a new password, and makes LogonPassword the one that is stored at the end.
    int Single = 0;
    int Again = 0;
    DWORD Method = MapWebMethod(Map);
    bool Stored = !(Options & ServerOptNotStored);
    if (DataWord() & ServerDataAutoLogon) {
        if (Method >= 4) {
            int Mode = (int)GetLogonMode();
            if (Map.Text(SlotAuthToken).GetLength() != 0 && (Mode == 4 || Mode == 5)) {
                Single = 1;
            } else if (Stored && CheckSinglePasswordMode(Map, &Single)) {
                // E_FAIL: nothing is stored, which is no refusal.
                HRESULT Fetched = ReadMapPassword(Map, &Password, TRUE);
                if (FAILED(Fetched) && Fetched != E_FAIL && Fetched != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
                    LONG Flags = 0;
                    get_SessionFlags(&Flags);
                    put_SessionFlags(Flags | (LONG)SessionFlagRefusedCredential);
                    LONG Ignored = 0;
                    Logoff(&Ignored);
                    *pRes = -1;
                    return 1;
                }
                if (Fetched == S_FALSE && (DataWord() & ServerDataWwwAuth) && Method == SiteMinderMethod &&
                    IsEmpty(Password) && (Options & ServerOptNoDialog)) {
                    *pRes = -504;
                    return 1;
                }
            }
        }
    } else if (!(Options & ServerOptNoStoredCredential)) {
        if (Stored && CheckSinglePasswordMode(Map, &Single)) {
            LONG Status = 0;
            HRESULT Hr = StoredCredentialLogon(&Status);
            if (Hr == S_OK) {
                UserInfoFollowUp(UserNameEmpty);
                return S_OK;
            }
            if (FAILED(Hr)) {
                LONG Flags = 0;
                get_SessionFlags(&Flags);
                put_SessionFlags(Flags | (LONG)SessionFlagRefusedCredential);
                // After -112 or -113 the user may still put things right: the wiped password makes
                // the first attempt below open a dialog, for -112 the one with a new password.
                // Other refusals log off and end here.
                if (Status != -112 && Status != -113) {
                    LONG Ignored = 0;
                    Logoff(&Ignored);
                    *pRes = Status;
                    return 1;
                }
                WipeBstr(&Password);
                if (Status == -112)
                    Again = 1;
            }
        } else if (Map.Text(SlotUserName).GetLength() != 0 && Map.Text(SlotBaseURL).GetLength() != 0) {
            TakeStoredPassword();
        }
    }

    HRESULT Last = 1;
    for (int Attempt = 0; Attempt < Attempts; Attempt++) {
        // An auto-logon map needs only its base URL. Otherwise password, user name and URL must
        // all be present, or the dialog asks for them before a request is made.
        bool Incomplete = (DataWord() & ServerDataAutoLogon)
                              ? Map.Text(SlotBaseURL).GetLength() == 0
                              : IsEmpty(Password) || Map.Text(SlotUserName).GetLength() == 0 ||
                                    Map.Text(SlotBaseURL).GetLength() == 0;
        if (Incomplete || Again) {
            LONG Dialog = LogonDialogStep(Again);
            if (Dialog != 0) {
                *pRes = Dialog;
                return 1;
            }
        }
        LONG Status = -100;
        HRESULT Hr = AuthenticateUser(&Status);
        *pRes = Status;
        CredentialBookkeeping(Status, Single);
        if (Status == 0) {
            UserInfoFollowUp(UserNameEmpty);
            if (FAILED(CountLogon(1))) {
                *pRes = -501;
                return Hr;
            }
            if (!(Options & ServerOptNoStoreEntry)) {
                LONG Ignored = 0;
                Hr = BroadcastEvent(MapEventLogon, &Ignored);
                if (FAILED(Hr))
                    *pRes = 5;
            }
            if (Single) {
                // After the new-password dialog, LogonPassword holds the new password and Password
                // the one from the dialog's ordinary field.
                const BSTR Entered = Again ? LogonPassword : Password;
                WriteStoredCredential(TRUE, Map, &Entered);
                if (FirstUserHandle == 0) {
                    LONG Saved = 0;
                    Save(&Saved);
                    ServerMapStore->SetMapDataVersion(Handle(), 0);
                }
            }
            return Hr;
        }
        LONG Error = Map.Get<DWORD>(MapLastError);
        // These HTTP statuses allow another round. A 404, for instance, ends the loop at once.
        bool Retryable = Error == 401 || Error == 500 || Error == 503;
        if (Error == 302 && (DataWord() & ServerDataWwwAuth) && MapWebMethod(Map) == SiteMinderMethod) {
            Retryable = false;
            // S_OK means the user went through the credential prompt; the repeat still uses up one
            // of the three attempts.
            if (RefusedWebLogon(Status) == S_OK)
                continue;
        }
        if (Single && Retryable) {
            // Deleted so that a later Logon does not pick up the refused password again.
            DeleteMapCredentials(Map);
            if (!(Options & ServerOptHandlerErrors)) {
                WString Text, Caption;
                Text.LoadModuleResourceText(5494);
                Caption.LoadModuleResourceText(5463);
                MessageBoxW((HWND)(UINT_PTR)OwnerHwnd, Text.GetText(), Caption.GetText(), MB_OK | MessageBoxPlacement());
            }
        }
        if (Hr != S_OK)
            return Hr;
        Last = 1;
        if (!Retryable || (Options & ServerOptNoRetry))
            return Last;
        // The first two branches bring up the new-password dialog in the next round, and Again is
        // not reset after that. The last one empties Password, which makes a map without
        // auto-logon ask again.
        if (Status == -112)
            Again = 1;
        else if (Attempt == 0 && Map.Get<DWORD>(MapSessLife) != 0 && Status != -113)
            Again = 1;
        else
            WipeBstr(&Password);
    }
    return Last;
}

// Only -105, without ServerOptNoRetry, can lead to another attempt: on OK the answer is that of
// RunNetworkCredentialPrompt. The other paths show a message and return S_FALSE.
HRESULT CServer::RefusedWebLogon(LONG status)
{
    WString Text, Caption;
    Caption.LoadModuleResourceText(5463);
    HWND Owner = (HWND)(UINT_PTR)OwnerHwnd;
    if (status == -104) {
        Text.LoadModuleResourceText(5553);
        MessageBoxW(Owner, Text.GetText(), Caption.GetText(), MB_OK | MessageBoxPlacement());
        return S_FALSE;
    }
    if (status == -105 && !(Options & ServerOptNoRetry)) {
        Text.LoadModuleResourceText(5551);
        if (MessageBoxW(Owner, Text.GetText(), Caption.GetText(), MB_OKCANCEL | MessageBoxPlacement()) == IDOK)
            return RunNetworkCredentialPrompt();
        return S_FALSE;
    }
    Text.LoadModuleResourceText(5552);
    MessageBoxW(Owner, Text.GetText(), Caption.GetText(), MB_OK | MessageBoxPlacement());
    return S_FALSE;
}
