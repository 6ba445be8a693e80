// The Server class: one server map, its record and its live means of
// reaching the server. Its members live in files by concern: server.cpp
// (frame, status-UI site, capabilities), servernotify.cpp (the relay of the
// gateway session's progress), serverprops.cpp and serverstate.cpp (the
// properties), serverparams.cpp (ConnectionParam), serverlists.cpp (the
// list-valued properties and the map's pictures), serverpersist.cpp (Load,
// Save, Compare, CopyTo), serverstream.cpp (the stream form), serveropen.cpp
// (gateway handlers, work folders, protection), serverproxy.cpp (proxy
// choice), serversession.cpp (the session bookkeeping and Logoff),
// serverbroadcast.cpp (BroadcastEvent), servercreate.cpp (created objects,
// the folder's item), serverschemas.cpp (class lists, schema version,
// display names), buildurl.cpp (BuildURL), submitrequest.cpp
// (SubmitHTTPRequest), serveridentify.cpp (IdentifyUser), serverpassword.cpp
// (RetrievePasswordPolicy, ChangePassword) and servercheckin.cpp (the
// check-in service manager).
#pragma once

#include "servermap/propcollection.h"
#include "servermap/gatewaynotify.h"
#include "lvservermap.h"
#include "servermap/mapinfo.h"
#include "servermap/serverevents.h"
#include "servermap/gateway.h"

#include "itemcat.h"
#include "lvgateway.h"
#include "support/dispatchroot.h"

#include <string>
#include <vector>

typedef MyIDispatchImpl<IServer, IID_IServer, LIBID_LVServerMap> ServerBase;

class CGateway;
class CLogonDlg;

// Bits of Options.
constexpr DWORD ServerOptTopmost = 0x4;
constexpr DWORD ServerOptExtraText = 0x8;
constexpr DWORD ServerOptNoRetry = 0x10;
constexpr DWORD ServerOptNoStoredCredential = 0x20;
constexpr DWORD ServerOptNoStoreEntry = 0x40;
constexpr DWORD ServerOptNoLastLogoffEvent = 0x80;
constexpr DWORD ServerOptNoLogoffQuestion = 0x100;
constexpr DWORD ServerOptDeleteSchemaCache = 0x200;
constexpr DWORD ServerOptLogonWorker = 0x400;
constexpr DWORD ServerOptOpenLoggedOut = 0x1000;
constexpr DWORD ServerOptKeepHandler = 0x2000;
constexpr DWORD ServerOptHandlerMode = 0x4000;
constexpr DWORD ServerOptHandlerErrors = 0x8000;
constexpr DWORD ServerOptNoDialog = 0x20000;
constexpr DWORD ServerOptWebLogonCred = 0x40000;
constexpr DWORD ServerOptDriverHeld = 0x100000;
constexpr DWORD ServerOptNameIsServerName = 0x800000;
constexpr DWORD ServerOptCopyOptions = 0x1000000;
constexpr DWORD ServerOptCopyPassword = 0x2000000;
constexpr DWORD ServerOptCopyNoName = 0x4000000;
constexpr DWORD ServerOptCopySessionWord = 0x8000000;
constexpr DWORD ServerOptServerItem = 0x20000000;
constexpr DWORD ServerOptForceUnprotect = 0x40000000;
constexpr DWORD ServerOptNotStored = 0x80000000;

// Bits of the State word (low half).
constexpr WORD ServerStateLoggedOut = 0x0001;
constexpr WORD ServerStateLocked = 0x0002;
constexpr WORD ServerStateReadOnly = 0x0004;
constexpr WORD ServerStateStoreBit6 = 0x0008;
constexpr WORD ServerStateWebAuthMethod = 0x00F0;
constexpr WORD ServerStateQueriedItem = 0x0100;
constexpr WORD ServerStateHasLvxInfo = 0x0200;
constexpr WORD ServerStateForceLogout = 0x0400;
constexpr WORD ServerStatePlaceholder = 0x0800;
constexpr WORD ServerStateOrphaned = 0x1000;
constexpr WORD ServerStatePeer = 0x2000;
constexpr WORD ServerStateDisconnected = 0x4000;
constexpr WORD ServerStateGuest = 0x8000;
// Bits of the Data word (low half); bits 0-7 are the map index.
constexpr WORD ServerDataMapIndex = 0x00FF;
constexpr WORD ServerDataUseProxy = 0x0400;
constexpr WORD ServerDataUseXml = 0x0800;
constexpr WORD ServerDataSecureHttp = 0x1000;
constexpr WORD ServerDataWwwAuth = 0x2000;
constexpr WORD ServerDataAutoLogon = 0x4000;
constexpr WORD ServerDataProxyAuth = 0x8000;
// The map index of a map that has none, and the number of indexes.
constexpr DWORD ServerNoMapIndex = 255;
constexpr DWORD ServerMaxMaps = 128;

// Store entry numbers the properties keep in step with.
constexpr DWORD EntryValueUserHandle = 0;
constexpr DWORD EntryValueLogonCount = 2;
constexpr DWORD EntryValueLastError = 4;
constexpr DWORD EntryValueState = 5;
constexpr DWORD EntryValueCapabilities = 11;
constexpr DWORD EntryValueSessLife = 12;
constexpr DWORD EntryValueLastLogon = 13;
constexpr DWORD EntryFlagUseProxy = 0;
constexpr DWORD EntryFlagReadOnly = 5;
constexpr DWORD EntryFlagStateBit3 = 6;
constexpr DWORD EntryFlagDisconnected = 7;
constexpr DWORD EntryStringProxy = 3;
constexpr DWORD EntryStringAuthToken = 5;
constexpr DWORD EntryStringWipDir = 6;
constexpr DWORD EntryStringErrorDescription = 7;
constexpr DWORD EntryStringClassSchemaVersion = 9;

// One progress report of the gateway session, as the relay hands it on.
struct ServerNotification {
    WORD Kind;    // ServerNotifyKind
    DWORD First;
    DWORD Second;
    WORD Answer;    // the status UI's IsCanceled
};
enum ServerNotifyKind : WORD {
    NotifyConnect = 0,
    NotifyConnectComplete = 1,
    NotifySend = 2,
    NotifyReceive = 3,
    NotifyClose = 4,
};

class CServer : public ServerBase,
                public IConnectionPointContainer,
                public CGatewayNotify,
                public ILvAcessStatusUISite,
                public IPersistStream {
public:
    CServer();
    ~CServer() override;

    // One IUnknown for every face.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return ServerBase::QueryInterface(riid, ppvObject); }
    ULONG AddRef() override { return ServerBase::AddRef(); }
    ULONG Release() override { return ServerBase::Release(); }
    BOOL FindInterface(REFIID riid, void** out) override;
    // IItemObj: the item of the mapped folder (servercreate.cpp).
    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    // The object's IServer, without a reference.
    virtual IServer* GetIServer() { return static_cast<IServer*>(this); }
    // The map's Capabilities word, refreshed from (and written to) the
    // map's store entry unless the map is not stored or an item.
    virtual DWORD GetCapabilities();
    virtual void SetCapabilities(DWORD capabilities);

    // The items of a new list of the server's classes, one per schema cache
    // file: titled by the file's label and bound to this map (CreateObject's
    // "ClassEnumerator"), or carrying the file's record (the
    // ClassSchemaEnumerator property). serverschemas.cpp.
    enum ClassItemKind { ClassItemsTitled, ClassItemsWithRecords };
    HRESULT NewClassEnumerator(ClassItemKind kind, IEnumObj** out);
    // The user-properties reply: the root "object"'s handle attribute as
    // the user's handle text (its number the map's UserHandle) and its
    // "username" and "domain" children as UserName and Domain, taken only
    // when the reply is whole; E_FAIL for another root or no handle
    // number. serveridentify.cpp.
    HRESULT ReadUserProperties(struct IXMLDOMDocument* reply, BSTR* handleText);
    // The site's policy properties (the reply's response/propstat/prop):
    // S_FALSE and none from a server below 4.3 or a reply that is no
    // document (LastError -501) or a gateway status (LastError the
    // status); the request's failure. serverpassword.cpp.
    HRESULT FetchPolicyElement(struct IXMLDOMNode** element);
    // The rule lines of the policy (text optional) and, when its Size is
    // 24, the structure; SessLife := the inactivity timeout.
    HRESULT PasswordPolicyText(BSTR* text, struct PasswordPolicyRecord* policy);
    // A logon that the server accepted: token, user handle, version, the
    // account name of a web logon and the session words from its flags;
    // a changed map is saved (serverlogonresult.cpp).
    void TakeLogonResult(const GatewayLogonResult& result);

    // The reset that Load also runs: no custom properties, Options 0, no
    // password or scheme, no custom-property value.
    void Reset();

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // ILvAcessStatusUISite
    HRESULT SetStatusUI(IUnknown* pStatusUI) override;
    HRESULT GetStatusUI(IUnknown** ppStatusUI) override;

    // CGatewayNotify (servernotify.cpp)
    void Connect() override;
    void ConnectComplete() override;
    void Send(DWORD total, DWORD done) override;
    void Receive(DWORD total, DWORD done) override;
    void Close() override;
    BOOL IsCancelled() override { return CancelFlag != 0; }
    void SetGateway(IUnknown*) override {}
    // Hands a record to the status UI and the event sinks.
    void HandleNotification(ServerNotification& record);
    // A worker thread's progress on this thread: waits up to firstWait for
    // the worker's start (false when it ended first or the wait ran out),
    // then hands each record it signals through ready on until it ends.
    bool RelayWorkerNotifications(HANDLE started, HANDLE ended, HANDLE ready, ServerNotification& record,
                                  DWORD firstWait);

    // Session bookkeeping (serversession.cpp).
    // The store may be written for the map: S_OK; S_FALSE with *status
    // -500 when its entry is gone (State gets the orphaned bit); a failure
    // with *status -503 when another holder protects it, else -501.
    HRESULT StoreCheck(LONG* status);
    // Refreshes the logged-out bit of State: whether the map is logged on.
    bool SessionTest();
    // Publishes the session (token, user handle, user name, domain) into
    // the store entry, with count 1 also counting one session everywhere;
    // clears the logged-out bit.
    HRESULT CountLogon(int count);
    // Adds sessions to this object's, this process's and the store's count.
    void CountSessions(LONG sessions);
    // This process's and all processes' sessions of the map; the store's read.
    HRESULT ReadSessionCounts(LONG* process, LONG* all);
    // The last logon time (seconds since 1970, 0: none) in the object and
    // the store entry.
    void RecordLogonTime(LONGLONG time);
    // The Server object of a collection map's host, loaded and given this
    // map's owner window; E_FAIL with *status -2 (no host), -301 or -600.
    HRESULT OpenHostServer(IServer** host, LONG* status);
    // The outside network-credential prompt (networkprompt.cpp): S_OK when
    // the map took the credential typed as its web-logon credential;
    // S_FALSE when there is no prompt, it was cancelled or not taken.
    HRESULT RunNetworkCredentialPrompt();
    // The logon routine (logonroutine.cpp): flag 0 logs on, 1 registers
    // the handler alone (and with Options 0x800 refreshes the schema);
    // the result code in *pRes.
    HRESULT RunLogon(int flag, LONG* pRes);
    // The routine on a worker thread, which works on a copy of the object
    // rebuilt from its stream; this thread relays the worker's progress.
    HRESULT RunLogonWorker(int flag, LONG* pRes);
    // The session's handler: the kept one with Options 0x2000, else a new
    // one (logonroutine.cpp); the creation's failure.
    HRESULT StartSession(CGateway& session);
    // The class-schema refresh on a session (schemarefresh.cpp): S_OK when
    // the cache was rewritten, S_FALSE when it was fresh, E_FAIL when the
    // server refused, E_UNEXPECTED for an empty list, else the failure.
    HRESULT RefreshSchema(CGateway& session, DWORD flags, BOOL tolerateEmpty);
    // The server's version and revision of the last reply taken over.
    void TakeServerVersion(CGateway& session);
    // A class file that could not be written: the failure record and the
    // console's alert.
    void ReportSchemaCacheFailure(LONG code, const WCHAR* className);
    // The logged-on user's data into the "UserInfo" collection, and the
    // notice of a password expiring soon unless flags has 0x20000
    // (userinfo.cpp): S_FALSE for an item-describing map, the failure of
    // the user query or of the collection, else S_OK.
    HRESULT UpdateUserInformation(CGateway& session, DWORD flags);
    // The user's item as the server answered it, into "UserInfo".
    HRESULT StoreUserInformation(IItemObj* user, DWORD flags);
    // The administrator's configuration document fetched into the cache
    // folder, recorded and applied (adminconfigfetch.cpp); a document the
    // server does not give removes the record.
    HRESULT FetchAdminConfig(CGateway& session);
    // What the server-information answer tells of the map: web-logon and
    // automatic-logon marks, web-logon method, read-only mark (serveruserinfo.cpp).
    void TakeServerInformation(const ServerMapRecord& info);

    // Logon's steps (serverlogon.cpp).
    // Event 1 when the map was logged out at entry (unless Options 0x40);
    // *status 5 when the broadcast failed.
    HRESULT AnnounceLogon(bool wasLoggedOut, LONG* status);
    // A credential the Windows prompt left for confirmation is confirmed
    // (status 0) or dropped; without one a refusal deletes the map's.
    void CredentialBookkeeping(LONG status, BOOL persist);
    // After a logon of a map whose entry is still to be completed: the
    // user information and the map's data version.
    void UserInfoFollowUp(bool userNameEmpty);
    // The single-password credential logs on: S_OK, 1 when none is
    // stored, E_FAIL with the status.
    HRESULT StoredCredentialLogon(LONG* status);
    // A collection map logs on through its host map and takes its session.
    HRESULT LogonThroughHost(LONG* pRes);
    // The web server refused the single sign-on: the user is told, and
    // for a network password offered the network-credential prompt (S_OK
    // when it produced a credential).
    HRESULT RefusedWebLogon(LONG status);

    // Asking for the password (serverlogondialog.cpp).
    // The owner window, else the active window.
    HWND DialogOwner() const;
    // A logon dialog filled from the map (display options, guest mark,
    // topmost), and the texts of one that ended with OK taken back.
    void FillLogonDialog(CLogonDlg& dialog);
    void TakeLogonDialog(const CLogonDlg& dialog);
    // The map's stored password into Password: whether one is there (or
    // the user is the guest).
    bool TakeStoredPassword();
    // The logon's dialog: again set asks for the password to change as
    // well. 0 done, 2 cancelled, -101 dialogs barred, or the protection's
    // answer.
    LONG LogonDialogStep(int again);
    // MB_TOPMOST with Options 0x4, else MB_TASKMODAL.
    UINT MessageBoxPlacement() const { return (Options & ServerOptTopmost) ? MB_TOPMOST : MB_TASKMODAL; }

    // IPersistStream (serverstream.cpp)
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // IServer: properties (serverprops.cpp, serverstate.cpp)
    HRESULT get_InstanceId(LONG* pVal) override;
    HRESULT put_InstanceId(LONG newVal) override;
    HRESULT get_UseProxy(LONG* pVal) override;
    HRESULT put_UseProxy(LONG newVal) override;    // serverproxy.cpp
    HRESULT get_Version(LONG* pVal) override;
    HRESULT put_Version(LONG newVal) override;
    HRESULT get_ProtocolScheme(BSTR* pVal) override;
    HRESULT put_ProtocolScheme(BSTR newVal) override;
    HRESULT get_WWWAuth(LONG* pVal) override;
    HRESULT put_WWWAuth(LONG newVal) override;
    HRESULT get_WWWSecure(LONG* pVal) override;
    HRESULT put_WWWSecure(LONG newVal) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_WIPFolder(BSTR* pVal) override;
    HRESULT put_WIPFolder(BSTR newVal) override;
    HRESULT get_ProxyAddress(BSTR* pVal) override;
    HRESULT put_ProxyAddress(BSTR newVal) override;
    HRESULT get_LumavaultAddress(BSTR* pVal) override;
    HRESULT put_LumavaultAddress(BSTR newVal) override;
    HRESULT get_UserName(BSTR* pVal) override;
    HRESULT put_UserName(BSTR newVal) override;
    HRESULT get_UserHandle(LONG* pVal) override;
    HRESULT put_UserHandle(LONG newVal) override;
    HRESULT get_AuthToken(BSTR* pVal) override;
    HRESULT put_AuthToken(BSTR newVal) override;
    HRESULT get_OwnerHwnd(LONG* pVal) override;
    HRESULT put_OwnerHwnd(LONG newVal) override;
    HRESULT get_Options(LONG* pVal) override;
    HRESULT put_Options(LONG newVal) override;
    HRESULT get_FolderHandle(LONG* pVal) override;
    HRESULT put_FolderHandle(LONG newVal) override;
    HRESULT get_LastError(LONG* pVal) override;
    HRESULT put_LastError(LONG newVal) override;
    HRESULT get_ErrorDescription(BSTR* pVal) override;
    HRESULT put_ErrorDescription(BSTR newVal) override;
    HRESULT get_Password(BSTR* pVal) override;
    HRESULT put_Password(BSTR newVal) override;
    HRESULT get_GuestAccess(LONG* pVal) override;
    HRESULT put_GuestAccess(LONG newVal) override;
    HRESULT get_ReadOnly(LONG* pVal) override;
    HRESULT put_ReadOnly(LONG newVal) override;
    HRESULT get_WorkFolder(BSTR* pVal) override;       // serveropen.cpp
    HRESULT get_ProgramFolder(BSTR* pVal) override;    // serveropen.cpp
    HRESULT get_FolderType(SHORT* pVal) override;
    HRESULT put_FolderType(SHORT newVal) override;
    HRESULT get_CustomPropName(BSTR* pVal) override;
    HRESULT put_CustomPropName(BSTR newVal) override;
    HRESULT get_CustomPropValue(BSTR* pVal) override;
    HRESULT put_CustomPropValue(BSTR newVal) override;
    HRESULT get_SessionFlags(LONG* pVal) override;
    HRESULT put_SessionFlags(LONG newVal) override;
    HRESULT get_HostServer(LONG* pVal) override;
    HRESULT put_HostServer(LONG newVal) override;
    HRESULT get_Icon(LONG asOpenForm, LONG asSmallForm, IDispatch** pVal) override;    // serverlists.cpp
    HRESULT get_IsProtected(LONG* pVal) override;                                      // serveropen.cpp
    HRESULT get_IsSelected(LONG* pVal) override;
    HRESULT put_IsSelected(LONG newVal) override;
    HRESULT get_Param(LONG* pVal) override;
    HRESULT put_Param(LONG newVal) override;
    HRESULT get_DBAccessToken(LONG* pVal) override;
    HRESULT put_DBAccessToken(LONG newVal) override;
    HRESULT get_MapIndex(SHORT* pVal) override;
    HRESULT put_MapIndex(SHORT newVal) override;
    HRESULT get_SHItemDescriptor(VARIANT* pVal) override;           // serverlists.cpp
    HRESULT get_TypeIndex(LONG asOpenForm, LONG* pVal) override;    // serverlists.cpp
    HRESULT get_IsLoggedOn(LONG* pVal) override;                    // serversession.cpp
    HRESULT get_AuthDigest(LONG* pVal) override;
    // IServer: methods (serverpersist.cpp)
    HRESULT Compare(IDispatch* pServer, LONG lFlags, LONG* pRes) override;
    HRESULT CopyTo(IDispatch* pServer, LONG* pRes) override;
    HRESULT Load(LONG* pRes) override;
    HRESULT Save(LONG* pRes) override;
    HRESULT Logon(LONG* pRes) override;     // serverlogon.cpp
    HRESULT Logoff(LONG* pRes) override;    // serversession.cpp
    HRESULT AuthenticateUser(LONG* pRes) override;    // logonroutine.cpp
    // serveropen.cpp
    HRESULT Open(IDispatch** ppdispGateway) override;
    HRESULT EnsureWIPFolderExists(LONG* pRes) override;
    HRESULT CacheCredentials(LONG* pRes) override;                // serversession.cpp
    HRESULT BroadcastEvent(LONG lEvent, LONG* pRes) override;    // serverbroadcast.cpp
    // serveropen.cpp
    HRESULT Protect(LONG* pRes) override;
    HRESULT Unprotect(LONG* pRes) override;
    HRESULT CreateObject(BSTR bstrHandle, IDispatch** ppdispObj) override;    // servercreate.cpp
    HRESULT get_UseWindowsAuth(LONG* pVal) override;
    HRESULT put_UseWindowsAuth(LONG newVal) override;
    HRESULT get_ShortcutStore(IStore** pVal) override;                        // shortcutstore.cpp
    HRESULT get_CustomProps(BSTR bstrID, IPropCollection** pVal) override;    // serverlists.cpp
    HRESULT UpdateSchemaCache(LONG* pResult) override;                        // schemarefresh.cpp
    HRESULT get_PeerStore(IStore** pVal) override;                            // servercreate.cpp
    HRESULT get_Domain(BSTR* pVal) override;
    HRESULT put_Domain(BSTR newVal) override;
    HRESULT get_ProxyAuth(LONG* pVal) override;
    HRESULT put_ProxyAuth(LONG newVal) override;
    HRESULT get_ClassSchemaEnumerator(IDispatch** pVal) override;    // serverschemas.cpp
    HRESULT put_ClassSchemaEnumerator(IDispatch* newVal) override;    // serverschemas.cpp
    HRESULT get_CheckinServiceManager(IDispatch** pVal) override;     // serverlater.cpp
    HRESULT get_Locales(VARIANT* pVal) override;    // serverlists.cpp
    HRESULT put_Locales(VARIANT newVal) override;    // serverlists.cpp
    HRESULT BuildURL(BSTR Verb, VARIANT* LvObject, VARIANT* ExtraArg, VARIANT* Flags, BSTR* URL) override;    // buildurl.cpp
    HRESULT get_Revision(LONG* pVal) override;
    HRESULT put_Revision(LONG newVal) override;
    HRESULT UpdateUserInfo(LONG Flags, LONG* Result) override;    // serveruserinfo.cpp
    // serverschemas.cpp
    HRESULT get_ClassSchemaVersion(BSTR* pVal) override;
    HRESULT put_ClassSchemaVersion(BSTR newVal) override;
    HRESULT GetObjectDisplayName(VARIANT Item, BSTR* DisplayName) override;
    HRESULT get_DefaultLocale(BSTR* pVal) override;     // serverlists.cpp
    HRESULT put_DefaultLocale(BSTR newVal) override;    // serverlists.cpp
    // submitrequest.cpp
    HRESULT SubmitHTTPRequest(VARIANT* Request, VARIANT* GatewaySettings, VARIANT* ErrorReport,
                              VARIANT* Result) override;
    // serverparams.cpp
    HRESULT get_ConnectionParam(LONG paramId, LONG* pVal) override;
    HRESULT put_ConnectionParam(LONG paramId, LONG newVal) override;
    // serverpassword.cpp
    HRESULT RetrievePasswordPolicy(VARIANT* Flags, VARIANT* Policy) override;
    HRESULT ChangePassword(BSTR newVal, VARIANT* Reason, LONG* Result) override;
    HRESULT RunLogonDialog(VARIANT* Flags, VARIANT* Result) override;    // serverlogondialog.cpp
    HRESULT IdentifyUser(BSTR Cookie, VARIANT* Options, VARIANT* Result) override;    // serveridentify.cpp

    // Words of the map record.
    WORD StateWord() const { return Map.Get<WORD>(MapStateLow); }
    WORD DataWord() const { return Map.Get<WORD>(MapDataLow); }
    void SetStateWord(WORD state) { Map.Set<WORD>(MapStateLow, state); }
    void SetDataWord(WORD data) { Map.Set<WORD>(MapDataLow, data); }
    DWORD MapIndexOf() const { return DataWord() & ServerDataMapIndex; }
    DWORD Handle() const { return Map.Get<DWORD>(MapHandle); }
    DWORD HostHandle() const { return Map.Get<DWORD>(MapHostHandle); }
    WORD FolderTypeWord() const { return Map.Get<WORD>(MapFolderType); }
    // Whether the map has an entry in the store; without one Options gets
    // the bits that say so.
    bool HasStoreEntry();
    // Whether store values of the map are kept in step: not for a map not
    // yet stored nor for an item.
    bool SyncsStore() const { return (Options & (ServerOptNotStored | ServerOptServerItem)) == 0; }
    // The store id of a collection map's server map, else the map's own.
    DWORD StoreIdForCollection() const
    {
        return FolderTypeWord() > 1 && HostHandle() != 0 ? HostHandle() : Handle();
    }

    LVSERVERMAPINFO Map;
    DWORD Options = 0;
    DWORD OwnerHwnd = 0;
    DWORD Param = 0;
    LONG SessionCount = 0;
    DWORD IsSelected = 0;
    DWORD ConnectionParam32 = 0;
    DWORD TaskControlFlags = 0;
    DWORD DBAccessToken = 0;
    WORD ProtectionToken = 0;
    BSTR LogonPassword = NULL;
    BSTR Password = NULL;
    // The sealed text of the password last written or read in the stream
    // form, and the password it seals: a form saved again while the
    // password is the same carries the same text.
    std::u16string SealedPassword;
    std::u16string SealedFrom;
    BSTR ProtocolScheme = NULL;
    std::u16string CustomPropName;
    std::u16string CustomPropValue;
    IGatewayHandler* KeptHandler = NULL;
    ILvAcessStatusUI* StatusUI = NULL;
    IEnumObj* ClassSchemaEnumerator = NULL;
    // The collections handed out by CustomProps, each referenced; made on
    // first use.
    std::vector<CPropCollection*>* CustomProps = nullptr;
    DWORD LogonPhase = 0;
    ServerNotification* PendingNotification = nullptr;
    HANDLE NotificationEvent = NULL;
    WORD CancelFlag = 0;

private:
    CServerEventPoint m_events;
};
