// The map wizard's conversations with the server and its server object:
// the session, the record copied into the server object, the configuration
// request, the account creation and logon, the web credential, the account
// page and the map's completion. All run on the wizard's thread over one
// gateway session, each with a status window for its duration.
#include "servermap/mapwizard.h"

#include "servermap/dialup.h"
#include "servermap/browserlaunch.h"
#include "servermap/gateway.h"
#include "servermap/logonstatus.h"
#include "servermap/keypaths.h"
#include "servermap/server.h"
#include "servermap/serverurls.h"
#include "servermap/serverstream.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/weblogontoken.h"

#include <memory>

namespace {

// Status codes beside the texts of the status window.
constexpr LONG StatusLogon = 1;
constexpr LONG StatusSchema = 2;
constexpr LONG StatusConfiguration = 4;
constexpr LONG StatusAccount = 21;

constexpr UINT LogonText = 5456;
constexpr UINT SchemaText = 5495;
constexpr UINT ConfigurationText = 5507;
constexpr UINT AccountText = 5483;
constexpr UINT ErrorCaption = 5460;
constexpr UINT ProductCaption = 5463;
constexpr UINT AccountFailedText = 5481;
constexpr UINT NoAccountsText = 5482;
constexpr UINT MembersOnlyText = 5515;
constexpr UINT LocalesMemoryText = 5518;

// Passed to RefreshSchema by CompleteMap.
constexpr DWORD SchemaNoMessageBox = 0x8000;
// Set by the wizard itself in Data.lastStatus, after the conversation has ended, to tell a cancel
// from a status of the session.
constexpr LONG StatusCancelled = -1;

// The bits of SessionFlags the wizard sets.
constexpr DWORD FlagReserved = 1u << 9;
constexpr DWORD FlagUseProxy = 1u << 10;
constexpr DWORD FlagUseXml = 1u << 11;
constexpr DWORD FlagSecure = 1u << 12;
constexpr DWORD FlagWwwAuth = 1u << 13;
constexpr DWORD FlagAutoLogon = 1u << 14;
// The method takes bits 20 to 23: method 4 becomes 0x400000.
constexpr DWORD FlagWwwAuthMethodShift = 20;
constexpr DWORD FlagGuest = 1u << 31;
// Kept: bits 0 to 8 and 15, 16, 17, 19 and 24 to 30.
constexpr DWORD FlagsKept = 0x1FFu | (1u << 15) | (1u << 16) | (1u << 17) | (1u << 19) | (0x7Fu << 24);

// Wraps the text in a BSTR for the one call. The setter's result is not passed on.
void PutText(IServer* server, HRESULT (IServer::*put)(BSTR), const WCHAR* text)
{
    LvBstr Value(text);
    (server->*put)(Value.Get());
}

// The status window of one conversation: the server's own status UI when it
// has one (lent the sheet window as owner while it has none), else the
// wizard's, attached to the session for the conversation.
class ConversationFrame {
public:
    ConversationFrame(CMapServerWizard& wizard) : m_wizard(wizard) {}
    // Covers the early returns; after an explicit End this does nothing.
    ~ConversationFrame() { End(); }

    HRESULT Begin(CGateway*& session)
    {
        HRESULT Hr = m_wizard.GetSession(&session);
        if (FAILED(Hr))
            return Hr;
        // Set before a status window is sought, so that End also cleans up when opening the window
        // fails below.
        m_session = session;
        HWND Sheet = m_wizard.GetSheetWindow();
        LvComPtr<ILvAcessStatusUISite> Site;
        LvComPtr<IUnknown> Found;
        if (SUCCEEDED(m_wizard.Data.server->QueryInterface(IID_ILvAcessStatusUISite, Site.PutVoid())) &&
            SUCCEEDED(Site->GetStatusUI(Found.Put())) && Found &&
            SUCCEEDED(Found->QueryInterface(IID_ILvAcessStatusUI, m_status.PutVoid()))) {
            ServersOwn = true;
            // Only a status UI without an owner is lent the sheet. A filled m_lent tells End to
            // take the sheet back.
            if (m_status->GetOwnerWindow() == 0 &&
                SUCCEEDED(m_status->QueryInterface(IID_ILvAcessStatusUI2, m_lent.PutVoid())))
                m_lent->SetContext((LONG)(LONG_PTR)Sheet);
        } else {
            m_own.reset(new (std::nothrow) CLogonStatusDlg);
            if (!m_own)
                return E_OUTOFMEMORY;
            Hr = m_own->Open(Sheet);
            if (FAILED(Hr))
                return Hr;
            m_status = m_own->callback;
        }
        session->AttachEventSink(m_status.Get());
        return S_OK;
    }

    void Show(LONG code, UINT textId)
    {
        if (m_status)
            m_status->OnStatus(code, MapWizardString(textId).c_str());
    }

    // False once End has released the status UI, so callers must ask before they end the
    // conversation.
    bool Cancelled() { return m_status && m_status->IsCanceled() != 0; }

    // Copies the session's status and error into the record, overwriting what is there. A caller
    // with its own lastStatus or lastError must therefore write it after End. The session itself
    // stays alive in Data.session, so its fields can still be read.
    void End()
    {
        if (m_session == nullptr)
            return;
        m_session->DetachEventSink();
        m_wizard.Data.lastStatus = m_session->status;
        m_wizard.Data.lastError = (DWORD)m_session->error;
        // Makes a second End, such as the destructor's, return at once.
        m_session = nullptr;
        if (m_lent) {
            m_lent->SetContext(0);
            m_lent.Reset();
        }
        if (ServersOwn && m_status) {
            HWND Window = (HWND)(LONG_PTR)m_status->GetOwnerWindow();
            // The window of the server's status UI is told to cancel with the final status.
            // Without the comparison the wizard's own sheet could receive that IDCANCEL.
            if (IsWindow(Window) && Window != m_wizard.GetSheetWindow())
                PostMessageW(Window, WM_COMMAND, IDCANCEL, (LPARAM)m_wizard.Data.lastStatus);
        }
        // The reference to the callback is dropped before the dialog that supplied it is deleted.
        m_status.Reset();
        m_own.reset();
    }

    // Keeps its value after End; CompleteMap relies on that to show the sheet again.
    bool ServersOwn = false;

private:
    CMapServerWizard& m_wizard;
    CGateway* m_session = nullptr;
    LvComPtr<ILvAcessStatusUI> m_status;
    LvComPtr<ILvAcessStatusUI2> m_lent;
    std::unique_ptr<CLogonStatusDlg> m_own;
};

// The sheet window disabled while a request runs.
class SheetDisabled {
public:
    // The destructor enables the sheet whatever its state was before, so two of these must not be
    // nested: the inner one would enable the sheet too early. The blocks around its uses end the
    // disabling before any message box of the wizard appears.
    explicit SheetDisabled(HWND sheet) : m_sheet(sheet) { EnableWindow(m_sheet, FALSE); }
    ~SheetDisabled() { EnableWindow(m_sheet, TRUE); }

private:
    HWND m_sheet;
};

}  // namespace

// The session is made on the first call and shared by all later conversations. It stays the
// wizard's property, and callers must not delete it.
HRESULT CMapServerWizard::GetSession(CGateway** session)
{
    if (session == NULL)
        return E_POINTER;
    *session = Data.session;
    if (Data.session != nullptr)
        return S_OK;
    auto* Made = new (std::nothrow) CGateway(Data.server);
    if (Made == nullptr)
        return E_OUTOFMEMORY;
    HRESULT Hr = Made->CreateHandler();
    if (FAILED(Hr)) {
        delete Made;
        return Hr;
    }
    // Kept only once its handler exists, so a failed attempt leaves Data.session empty and the
    // next call tries afresh.
    Data.session = Made;
    *session = Made;
    return S_OK;
}

// Returns 0 only when the locales ran out of memory and the user chose to cancel; the session
// flags are then left unwritten. Otherwise it returns 1.
int CMapServerWizard::ApplyToServer()
{
    IServer* Server = Data.server;
    PutText(Server, &IServer::put_LumavaultAddress, Data.url);
    PutText(Server, &IServer::put_ProxyAddress, Data.proxyUrl);
    PutText(Server, &IServer::put_UserName, Data.userName);
    PutText(Server, &IServer::put_Password, Data.password);
    PutText(Server, &IServer::put_Domain, Data.domain);
    PutText(Server, &IServer::put_Name, Data.mapName);
    PutText(Server, &IServer::put_WIPFolder, Data.wipFolder);
    Server->put_FolderType(1);
    Server->put_FolderHandle(-1);
    LONG Options = 0;
    Server->get_Options(&Options);
    // put_Name serves two names. The call above stored the map's name under the plain options;
    // with this bit set, the next one stores the server's name, and then the old options return.
    Server->put_Options(Options | (LONG)ServerOptNameIsServerName);
    PutText(Server, &IServer::put_Name, Data.serverName);
    Server->put_Options(Options);
    // Only running out of memory is put to the user; other failures of the locales are passed
    // over.
    if (Server->put_Locales(Data.locales) == E_OUTOFMEMORY &&
        MessageBoxW(GetSheetWindow(), MapWizardString(LocalesMemoryText).c_str(), u"",
                    MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL)
        return 0;
    LONG Flags = 0;
    Server->get_SessionFlags(&Flags);
    // FlagsKept is 0x7F0B81FF. Bits 9 to 14, 20 to 23 and 31 are rebuilt from the record, so a
    // setting now off loses its old bit. Bit 18 is neither kept nor rebuilt and ends up 0.
    DWORD Bits = (DWORD)Flags & FlagsKept;
    Bits |= (Data.reservedFlag ? FlagReserved : 0) | (Data.useProxy ? FlagUseProxy : 0) | FlagUseXml |
            (Data.secure ? FlagSecure : 0) | (Data.wwwAuth ? FlagWwwAuth : 0) |
            (Data.autoLogon ? FlagAutoLogon : 0) | ((Data.wwwAuthMethod & 0xF) << FlagWwwAuthMethodShift) |
            (Data.guest ? FlagGuest : 0);
    Server->put_SessionFlags((LONG)Bits);
    return 1;
}

HRESULT CMapServerWizard::ReadServerConfiguration()
{
    ApplyToServer();
    CGateway* Session = nullptr;
    ConversationFrame Frame(*this);
    HRESULT Hr = Frame.Begin(Session);
    if (FAILED(Hr))
        return Hr;
    Frame.Show(StatusConfiguration, ConfigurationText);
    DeleteTempServerEntry();
    // VariantClear frees the lists of an earlier request and leaves them empty, so after a failure
    // FillDomainList does not offer another server's domains.
    VariantClear(&Data.domains);
    VariantClear(&Data.locales);
    HWND Sheet = GetSheetWindow();
    {
        SheetDisabled Disabled(Sheet);
        Session->SetRequestTimeout(-2);
        Hr = Session->GetServerInfo(Data, &Data.domains);
        // Only an unreachable host leads to going online. While autoProxyPending is set, the
        // wizard merely notes that this step was skipped. Otherwise an Online of 0 brings one
        // repeat of the request, whose result replaces the first; other outcomes keep the E_FAIL.
        if (Hr == E_FAIL && Session->IsHostUnreachable()) {
            if (Data.autoProxyPending) {
                Data.dialUpSkipped = 1;
            } else {
                LONG Online = 0;
                if (SUCCEEDED(Session->GoOnline(&Online)) && Online == 0) {
                    LONG Id = 0;
                    if (SUCCEEDED(Data.server->get_InstanceId(&Id)))
                        DialUp_Record(Id);
                    Hr = Session->GetServerInfo(Data, &Data.domains);
                }
            }
        }
        // The session is reused by later conversations, so the timeout set for this request must
        // not stay behind.
        Session->SetRequestTimeout(-1);
    }
    Data.serverAutoLoginType = Data.autoLoginType;
    Frame.End();
    // Comes after End, when the conversation's own status window is gone.
    SetForegroundWindow(Sheet);
    return Hr;
}

// Creates the account first if one is wanted and not yet made, then logs on. S_FALSE can mean a
// cancel or a failed login dialog, with the reason in lastStatus and lastError. E_ACCESSDENIED
// asks the caller for a new password and a second call with it.
HRESULT CMapServerWizard::ConnectAndLogon(BSTR newPassword)
{
    CGateway* Session = nullptr;
    ConversationFrame Frame(*this);
    HRESULT Hr = Frame.Begin(Session);
    if (FAILED(Hr))
        return Hr;
    HWND Sheet = GetSheetWindow();
    // A new password means a repeated logon, so the whole account step is skipped.
    bool NewPassword = newPassword != NULL && *newPassword != 0;
    if (Data.createAccount && !Data.accountCreated && !NewPassword) {
        // Here the user must log on through the handler's dialog before the account request, and
        // the token from that login is handed to the server object.
        if (Data.siteAccess > 0) {
            if (MessageBoxW(Sheet, MapWizardString(MembersOnlyText).c_str(), MapWizardString(ProductCaption).c_str(),
                            MB_OKCANCEL) == IDCANCEL) {
                Frame.End();
                Data.lastStatus = StatusCancelled;
                return S_FALSE;
            }
            LONG Status = 0;
            HRESULT Logon;
            {
                SheetDisabled Disabled(Sheet);
                Logon = Session->handler->DoLoginDialog(&Status);
            }
            if (FAILED(Logon) || Status != 0) {
                LONG Error = 0;
                // Read from the handler and stored after End, which would otherwise put the
                // session's own values in their place.
                Session->handler->GetLastError(&Error);
                Frame.End();
                Data.lastStatus = Status;
                Data.lastError = (DWORD)Error;
                return S_FALSE;
            }
            LvBstr Token;
            LONG UserId = 0, TokenStatus = 0;
            if (SUCCEEDED(Session->handler->GetAuthToken(Token.Put(), &UserId, &TokenStatus)))
                Data.server->put_AuthToken(Token.Get());
        }
        Frame.Show(StatusAccount, AccountText);
        {
            SheetDisabled Disabled(Sheet);
            // The request goes to the map's server with its connection
            // settings, as a logon's would.
            LONG Flags = 0, Options = 0;
            Data.server->get_SessionFlags(&Flags);
            Data.server->get_Options(&Options);
            // The session flags travel as two words: 0x00402C00 is passed as 0x2C00 and 0x0040.
            Hr = Session->PrepareAccessData((DWORD)Options, (WORD)Flags, (WORD)((DWORD)Flags >> 16), NULL);
            if (SUCCEEDED(Hr))
                Hr = Session->CreateAccount(Data);
        }
        // The request can succeed as a call and still be turned down by the server, so both the
        // result and the status must be good.
        if (FAILED(Hr) || Session->status != 0) {
            LONG Status = Session->status, Error = Session->error;
            Frame.End();
            // For these two answers the user is offered the registration page in the browser. A
            // yes also clears createAccount, so the next attempt goes straight to the logon. This
            // attempt still returns a failure.
            if (Status == GatewayStatusRefused && (Error == 404 || Error == 501)) {
                if (MessageBoxW(Sheet, MapWizardString(NoAccountsText).c_str(), MapWizardString(ErrorCaption).c_str(),
                                MB_YESNO | MB_ICONQUESTION) == IDYES) {
                    Data.createAccount = 0;
                    OpenAccountPage();
                }
            } else if (Status != 0 && !Session->HasErrorDisplay()) {
                WCHAR Text[512];
                _snwprintf(Text, 512, MapWizardString(AccountFailedText).c_str(), (int)Status, (int)Error);
                MessageBoxW(Sheet, Text, MapWizardString(ErrorCaption).c_str(), MB_OK | MB_ICONEXCLAMATION);
            }
            return FAILED(Hr) ? Hr : E_FAIL;
        }
        // Set before the logon, so that a retry after a failed logon does not create the account
        // again.
        Data.accountCreated = 1;
        // With an autoLoginType other than 0 the typed password is dropped after the account is
        // made, from the record and from the server object, before the logon runs.
        if (Data.autoLoginType != 0) {
            ZeroSecret(Data.password, sizeof Data.password);
            ZeroSecret(Data.confirmation, sizeof Data.confirmation);
            PutText(Data.server, &IServer::put_Password, u"");
        }
    }

    Frame.Show(StatusLogon, LogonText);
    // Removes what an earlier attempt may have left, so a logon without a new password does not
    // send an old one. It is wiped again right after the logon.
    WipeBstr(&Session->newPassword);
    if (NewPassword)
        Session->newPassword = SysAllocString(newPassword);
    {
        SheetDisabled Disabled(Sheet);
        Hr = Session->Logon();
    }
    WipeBstr(&Session->newPassword);
    Data.logonAttempts++;
    // Only S_OK counts as logged on. An S_FALSE with a refusal of 401 turns into E_ACCESSDENIED if
    // sessionLifetime is not 0; other results go back unchanged.
    if (Hr == S_OK) {
        // A cancel pressed during a successful logon still wins, and no web credential is stored.
        if (Frame.Cancelled()) {
            Frame.End();
            Data.lastStatus = StatusCancelled;
            return S_FALSE;
        }
        Hr = StoreWebCredentials();
    } else if (Hr == E_ACCESSDENIED ||
               (Hr == S_FALSE && Session->status == GatewayStatusRefused && Session->error == 401 &&
                Data.sessionLifetime != 0)) {
        // An expired password the user may change: the finish asks for it.
        Hr = E_ACCESSDENIED;
    }
    Frame.End();
    return Hr;
}

HRESULT MapWizardWebToken(const MapWizardData& data, BSTR* token)
{
    *token = NULL;
    bool Complete = data.webRealm[0] != 0 && data.webUser[0] != 0 && data.webPassword[0] != 0;
    // Method 1 needs realm, user and password, while methods from 4 up are built without that
    // check. With an empty webRealm, method 1 returns S_FALSE and method 4 still calls the
    // builder.
    if (data.wwwAuthMethod < 4 && !(data.wwwAuthMethod == 1 && Complete))
        return S_FALSE;
    return BuildWebLogonToken(data.wwwAuthMethod, data.webHost, data.webUser, data.webRealm, data.webPassword, token);
}

HRESULT CMapServerWizard::StoreWebCredentials()
{
    IServer* Server = Data.server;
    LvBstr Token;
    if (MapWizardWebToken(Data, Token.Put()) == S_OK) {
        LONG Options = 0;
        Server->get_Options(&Options);
        // The bit is set around this one put_AuthToken, so that the token is taken as the web
        // credential. The restored options matter for the guest branch below, which stores a
        // different token with the same call.
        Server->put_Options(Options | (LONG)ServerOptWebLogonCred);
        Server->put_AuthToken(Token.Get());
        Server->put_Options(Options);
    }
    // The token was built from the web password, so it is zeroed rather than just freed.
    WipeBstr(&Token.Bstr);
    if (Data.guest) {
        Server->put_ConnectionParam(LVCONNECTIONPARAMID_WWWAUTHMETHOD, (LONG)Data.wwwAuthMethod);
        Server->put_ConnectionParam(LVCONNECTIONPARAMID_WWWAUTH, (LONG)Data.wwwAuth);
        Server->put_ConnectionParam(LVCONNECTIONPARAMID_PROXYAUTH, (LONG)Data.proxyAuth);
        if (Data.session != nullptr) {
            LvComPtr<IDispatch> Dispatch;
            LvComPtr<ILVAccessData> Access;
            // If any link to the access data is missing, the guest's token cannot be fetched and
            // the logon as a whole returns E_UNEXPECTED. With no session at all this step is
            // skipped.
            if (Data.session->handler == NULL || FAILED(Data.session->handler->get_LVAccessData(Dispatch.Put())) ||
                !Dispatch || FAILED(Dispatch->QueryInterface(IID_ILVAccessData, Access.PutVoid())))
                return E_UNEXPECTED;
            LvBstr Token;
            Access->get_AuthToken(Token.Put());
            Server->put_AuthToken(Token.Get());
        }
    }
    return S_OK;
}

void CMapServerWizard::OpenAccountPage()
{
    WCHAR Url[256];
    // Nothing opens when the address cannot be built into the 256 characters.
    if (BuildCgiUrl(Data.url, u"Registry", Url, 256))
        OpenInInternetExplorer(Url, NULL, NULL, NULL, NULL, GetSheetWindow(), 0);
}

HRESULT CMapServerWizard::CompleteMap()
{
    CGateway* Session = nullptr;
    ConversationFrame Frame(*this);
    HRESULT Hr = Frame.Begin(Session);
    if (FAILED(Hr))
        return Hr;
    HWND Sheet = GetSheetWindow();
    // The sheet makes way for the server's own status UI. No return lies between here and the
    // matching SW_SHOW, and a new one would leave the sheet hidden.
    if (Frame.ServersOwn)
        ShowWindow(Sheet, SW_HIDE);
    Frame.Show(StatusSchema, SchemaText);
    CServer* Server = ServerObjectOf(Data.server);
    {
        SheetDisabled Disabled(Sheet);
        Hr = Server != nullptr ? Server->RefreshSchema(*Session, SchemaNoMessageBox, TRUE) : E_UNEXPECTED;
        // The result is not looked at, so a failure here does not stop the map from being
        // completed.
        if (SUCCEEDED(Hr))
            Server->FetchAdminConfig(*Session);
    }
    // A cache found fresh is as good as one rewritten.
    if (SUCCEEDED(Hr))
        Hr = S_OK;
    // Called before End, which copies the session's status and error into the record.
    Session->GetStatusAndError();
    // A failed refresh outranks a cancel: its error is returned, and S_FALSE is kept for a cancel
    // after success.
    bool Cancelled = SUCCEEDED(Hr) && Frame.Cancelled();
    Frame.End();
    if (Cancelled) {
        Data.lastStatus = StatusCancelled;
        Hr = S_FALSE;
    }
    if (Frame.ServersOwn)
        ShowWindow(Sheet, SW_SHOW);
    return Hr;
}
