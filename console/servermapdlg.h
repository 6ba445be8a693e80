// The user's first server map: the values setup left for it or that the
// user enters in the server-map dialog (2301), the map made of them in the
// store, logged on and handed to the driver; and the notice of the search
// connector's port (2302).
#pragma once

#include "console/driveframe.h"
#include "console/windowparts.h"
#include "lvservermap.h"
#include "support/comptr.h"
#include "support/mywnd.h"

#include <string>
#include <vector>

struct IGatewayHandler;

// What the server says of its logon before the dialog asks for one
// (QueryLVAutoLogin fills it). The map's passwords are zeroed with it.
struct LogonRecord {
    LogonRecord();
    ~LogonRecord();
    LogonRecord(const LogonRecord&) = delete;
    LogonRecord& operator=(const LogonRecord&) = delete;

    BOOL DetectProxy = FALSE;
    BOOL IntegratedLogin = FALSE;
    BOOL DomainFromSetup = FALSE;
    PlvServerMap Map;
    LONG QueryResult = 0;
    BOOL NetworkFailure = FALSE;
    BOOL ReadOnlyServer = FALSE;
    BOOL CertificateFailure = FALSE;
    LONG GatewayError = 0;
    std::u16string DomainList;
    std::u16string SiteAccess;
    IUnknown* AdviseSink = nullptr;
    std::u16string AuthToken;
    LONG SessionLifetime = 0;
    LONG TimeDifference = 0;
};

// AccessFlags of the logon.
enum : ULONG {
    LOGONACCESS_NTLM = 0x1,
    LOGONACCESS_BASIC = 0x10,
    LOGONACCESS_J5 = 0x40,
    LOGONACCESS_PROXYDETECTED = 0x100,
    LOGONACCESS_AUTOLOGON = 0x1000,
    LOGONACCESS_SESSIONINTERVAL = 0x2000,
};

// The web-logon method of access flags: 1, 4 or 6 by their first method
// bit (NTLM, Basic, J5); 0 for none.
DWORD WebLogonMethod(ULONG AccessFlags);

// The status of a property query that asks for a logon.
constexpr LONG StatusLogonRequired = -400;
constexpr LONG StatusNotLoggedOn = -103;

// Fills the record from the gateway's view of the server: 0, 1 when the
// server asks for a logon and the gateway's login values were read,
// E_ACCESSDENIED when the gateway does not go online, else E_FAIL or the
// failure of the gateway's creation.
HRESULT QueryLVAutoLogin(ProtoFrame* Frame, LogonRecord& Record);
// The gateway's token and login values into the record: the result of
// the gateway's property call.
HRESULT QueryWebCred(ProtoFrame* Frame, IGatewayHandler* Gateway, LogonRecord& Record);
// Applies one server property to the record: auto_login, domains,
// siteaccess, server.readonly, time_interval_for_inactive_sessions.
void ApplyServerProperty(LogonRecord& Record, const std::u16string& Name, const std::u16string& Value);
// Applies one login value of the gateway: Method, Realm, Domain, UserName, Password.
void ApplyGatewayProperty(LogonRecord& Record, const std::u16string& Name, const std::u16string& Value);

// A record's text field of Chars characters: the text cut to fit with its
// NUL, the rest zeroed.
void CopyField(WCHAR* Field, const WCHAR* Text, size_t Chars = 40);
// The items of a comma-separated list, blanks after each comma skipped.
std::vector<std::u16string> SplitCommaList(const std::u16string& List);

// One item of a server's domain list ("name:flags", or a name alone).
struct DomainListItem {
    std::u16string Name;
    ULONG Flags = 0;
    BOOL HasFlags = FALSE;
};
// The comma-separated list, blanks after each comma skipped; the flags
// follow the last ":" of an item.
std::vector<DomainListItem> ParseDomainList(const std::u16string& List);

// The server's address as a setup value names it: S_OK with the base
// address ("/lvweb" cut after its "/", else a "/" at the end), E_INVALIDARG
// when it is no http address.
HRESULT NormalizeSetupAddress(const std::u16string& Address, std::u16string& Out);
// The remembered drive letter's value name: "<domain>\<user>@<host>" (the
// user alone when it holds "\", "Lumavault" for an empty domain), the host
// at most 127 characters; FALSE when the address has no "://".
BOOL DrivePreferenceAccount(const WCHAR* Domain, const WCHAR* User, const WCHAR* Address, std::u16string& Out);
// The remembered letter of the account, 0 for none.
int ReadDrivePreference(const WCHAR* Domain, const WCHAR* User, const WCHAR* Address);
// Remembers the map's drive letter: S_OK, 1 without a letter, E_INVALIDARG
// for an address without "://".
HRESULT SaveDrivePreference(IServer* Server);
// The domain is listed in CommonSettings\Network "AutoLoginDomains".
BOOL ReadAutoLoginDomains(const WCHAR* Domain);
// With automatic logon on: the domain is listed as an automatic-logon
// domain or is one of the server's (a lone "Lumavault" stands for all).
BOOL IsAutoLoginDomain(const LogonRecord& Record, const WCHAR* Domain);

class LVServerMapDlgData {
public:
    explicit LVServerMapDlgData(ProtoFrame* Frame) : Frame(Frame) {}
    ~LVServerMapDlgData();
    LVServerMapDlgData(const LVServerMapDlgData&) = delete;
    LVServerMapDlgData& operator=(const LVServerMapDlgData&) = delete;

    // 0 values loaded, 1 nothing to do, E_INVALIDARG no server address,
    // E_NOTIMPL when the setup values are missing or the address is no
    // http address.
    HRESULT MapFirstServerFromSetup();
    // 1 no dialog needed (the map exists), 0 created, E_ABORT cancelled,
    // E_ACCESSDENIED server not reachable, SEC_E_CERT_UNKNOWN certificate
    // refused, else the creation's failure.
    HRESULT RunServerMapDialog(DriveUiStatusPart* Status);
    // The stored values read-only: 0 for OK, else E_ABORT.
    HRESULT RunDialog();
    // 0 removed, E_FAIL not removed, 1 no map was made, E_UNEXPECTED no store.
    HRESULT RemoveServerMapFromStore();
    // The web credential of the dialog's logon, cached by the server-map
    // library: 1 without a web password, E_INVALIDARG without method,
    // domain or user, else the write's result.
    HRESULT StoreWebAuthCredential(const LogonRecord& Logon);
    void UpdateWebAuthUserInfo(const LogonRecord& Logon, BOOL NoteShown);

    BOOL WizardMode = FALSE;
    int DriveLetter = 0;
    BOOL IntegratedLogin = FALSE;
    BOOL NoProxy = FALSE;
    BOOL DetectProxy = FALSE;
    BOOL DomainFromSetup = FALSE;
    LONG ServerVersion = 0;
    ULONG InstanceId = 0;
    LONG UserHandle = 0;
    LONG SessionLifetime = 0;
    LONG TimeDifference = 0;
    std::u16string MapName;
    std::u16string ServerName;
    std::u16string ServerAddress;
    std::u16string ProxyAddress;
    std::u16string Domain;
    std::u16string User;
    std::u16string Password;
    std::u16string AuthToken;
    ProtoFrame* const Frame;
    LONG LogonResult = 1;
    ULONG AccessFlags = 0;
};

// 1 when no map of the store has the data's address; 0 when one has, the
// address is empty or the store cannot be read.
int FindExistingServerMap(LVServerMapDlgData& Data);
// Adds, saves and logs on the map: the logon's HRESULT after success;
// E_FAIL when the logon failed or Add or Save reported a result;
// E_UNEXPECTED without a store or when Protect reported one.
HRESULT CreateServerMap(LVServerMapDlgData& Data, DriveUiStatusPart* Status);

enum : UINT {
    ServerMapTemplate = 2301,
    UserConfigTemplate = 2302,
};

enum : int {
    ServerMapDriveCheck = 2401,
    ServerMapDriveCombo = 2402,
    ServerMapAddress = 2409,
    ServerMapDomainCombo = 2410,
    ServerMapUser = 2411,
    ServerMapPassword = 2412,
    ServerMapInstruction = 2413,
    ServerMapAutoLoginNote = 2414,
    UserConfigPort = 2423,
};

// The dialog ended after a failed automatic-logon query.
constexpr INT_PTR ServerMapQueryFailed = 3;

class LVServerMapDlg : public CMyDialog {
public:
    LVServerMapDlg(BOOL WizardMode, const WCHAR* Address, const WCHAR* Domain, const WCHAR* User,
                   const WCHAR* Password, int DriveLetter, ProtoFrame* Frame);
    ~LVServerMapDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;

    LogonRecord Logon;
    int DriveLetter;
    BOOL ReadOnly = FALSE;
    BOOL WizardMode;
    BOOL AutoAccept = FALSE;
    ProtoFrame* const Frame;
    int RetryCount = 0;
    BOOL Initialised = FALSE;
    BOOL NoteShown = FALSE;

private:
    void FillDomainCombo();
    void FillDriveCombo();
    void ShowNote();
    int Warn(UINT Id, UINT Buttons);
    // The advise sink's login-message record.
    void OnLoginMessage(const BYTE* Record, SIZE_T Size);

    class AdviseSink;
    LvComPtr<AdviseSink> m_sink;
};

// The port of the search connector, OK only.
class UserConfigDlg : public CMyDialog {
public:
    UserConfigDlg(HWND Parent, DWORD Port);
    BOOL OnInitDialog() override;

private:
    DWORD m_port;
};
