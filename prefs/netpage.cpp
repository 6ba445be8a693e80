// The Network page (netpage.h).
#include "prefs/netpage.h"

#include "prefs/clientcerts.h"
#include "prefs/gatewaycreds.h"
#include "prefs/prefsdriver.h"
#include "prefs/proxyreview.h"

#include "shell/shell.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "winsock/winsock.h"

#include <cwchar>

namespace {
// Loads the network settings into the dialog, compares edits with the stored values and writes
// back what differs. OnLoad fills the public members from the registry, and the driver's answer
// takes precedence for the temporary certificate choice. OnCommand compares the controls with
// those members to set the modified state, and OnApply moves a member to its new value once the
// registry write has succeeded. The two port buttons use a short-lived loopback socket and store
// nothing themselves. Control ids 300 to 302 must stay consecutive and in this order, since the
// code computes them from ProxyType.
enum : int {
    IdIntegrated = 1083,
    IdPerAccount = 1084,
    IdIgnoreTempCert = 1091,
    IdUseClientCert = 1061,
    IdCertSummary = 1056,
    IdConfigureCerts = 1057,
    IdProxyNone = 300,
    IdProxyServer = 301,
    IdProxySystem = 302,
    IdInternetOptions = 1071,
    IdProxyHost = 1068,
    IdProxyPort = 1069,
    IdSearchPort = 1074,
    IdTestPort = 1059,
    IdScanPort = 1060,
};
constexpr DWORD IntegratedLogon = 5;
constexpr DWORD PasswordLogon = 1;
constexpr ULONG ParamIgnoreTempCert = 28;
constexpr ULONG ParamIntegratedLogon = 32;
constexpr ULONG ParamClientCert = 88;
constexpr DWORD HighestPort = 65535;

UINT CheckState(HWND Page, int Id) { return IsDlgButtonChecked(Page, Id); }

void ShowText(HWND Owner, const WCHAR* Text)
{
    TResString Caption(200);
    MessageBoxW(Owner, Text, Caption.GetText(), MB_OK);
}

// The driver takes the mode as a flag: mode 5 is sent as 1, mode 1 as 0.
void SetLogonMode(DWORD Mode)
{
    PrefsDriverSetParam(ParamIntegratedLogon, PLV_PARAM_TYPE_BOOLEAN, Mode == IntegratedLogon ? 1 : 0, NULL);
}
}

// The names leave out the WSA prefix; an error not listed is shown by number, so 10013 gives "Code
// 10013".
WString SocketErrorName(int Error)
{
    switch (Error) {
    case 10048:
        return WString(u"ADDRINUSE");
    case 10049:
        return WString(u"ADDRNOTAVAIL");
    case 10050:
        return WString(u"NETDOWN");
    case 10051:
        return WString(u"NETUNREACH");
    case 10043:
        return WString(u"PROTONOSUPPORT");
    case 10064:
        return WString(u"HOSTDOWN");
    case 10065:
        return WString(u"HOSTUNREACH");
    default: {
        WString Text;
        Text.Format(u"Code %d", Error);
        return Text;
    }
    }
}

namespace {
// Binds a TCP socket to 127.0.0.1 at the port: TRUE with the port bound.
BOOL BindLoopback(USHORT Port, int& Error, USHORT* Bound)
{
    // Winsock is started and cleaned up within each call, so callers need no setup of their own.
    // Once WSAStartup has succeeded, every path runs down to WSACleanup.
    WSADATA Data;
    if (WSAStartup(0x0101, &Data) != 0) {
        Error = WSAGetLastError();
        return FALSE;
    }
    SOCKET Socket = socket(AF_INET, SOCK_STREAM, 0);
    BOOL Ok = FALSE;
    if (Socket != INVALID_SOCKET) {
        sockaddr_in Address = {};
        Address.sin_family = AF_INET;
        Address.sin_port = htons(Port);
        Address.sin_addr.s_addr = htonl(0x7F000001);
        // Binding is enough to learn whether the port is taken; the socket neither listens nor
        // connects. The answer holds for this moment only, as the socket is closed before
        // returning.
        Ok = bind(Socket, (sockaddr*)&Address, sizeof Address) == 0;
        if (Ok && Bound != NULL) {
            int Length = sizeof Address;
            // With port 0 the system picks the port during bind, so the number has to be read back
            // from the socket.
            Ok = getsockname(Socket, (sockaddr*)&Address, &Length) == 0;
            *Bound = Ok ? ntohs(Address.sin_port) : 0;
        }
    }
    // The error is read before closesocket and WSACleanup, which may replace the thread's last
    // error.
    Error = Ok ? 0 : WSAGetLastError();
    if (Socket != INVALID_SOCKET)
        closesocket(Socket);
    WSACleanup();
    return Ok;
}
}

BOOL BindLoopbackPort(USHORT Port, int& Error) { return BindLoopback(Port, Error, NULL); }

USHORT FindFreeLoopbackPort(int& Error)
{
    USHORT Port = 0;
    return BindLoopback(0, Error, &Port) ? Port : 0;
}

ProppageNet::ProppageNet()
    : CPropPage(102), ProxyType(2), ProxyPort(0), IgnoreTempSSLCert(0), LogonMode(IntegratedLogon), UseClientCert(2),
      SearchPort(0)
{
}

// Accepts digits alone: an empty field, a sign, a blank or a letter gives FALSE and leaves Out
// untouched, so a caller's preset value survives.
BOOL ProppageNet::FieldNumber(int Id, DWORD& Out) const
{
    WCHAR Text[16] = {};
    GetDlgItemTextW(Window, Id, Text, 16);
    if (Text[0] == 0)
        return FALSE;
    DWORD Value = 0;
    for (const WCHAR* C = Text; *C != 0; C++) {
        // The limit is checked before multiplying, so the largest result is 16777215 * 10 + 9 =
        // 167772159, which fits a DWORD. The range of a port is left to the callers.
        if (*C < u'0' || *C > u'9' || Value > 0xFFFFFF)
            return FALSE;
        Value = Value * 10 + (DWORD)(*C - u'0');
    }
    Out = Value;
    return TRUE;
}

INT_PTR ProppageNet::OnLoad()
{
    CPropPage::OnLoad();
    PreferencesKey Network(u"Network");
    ProxyType = Network.QueryDword(u"ProxyType", 2);
    // There is no radio button for a value above 2, and 300 + ProxyType has to stay within 300 to
    // 302.
    if (ProxyType > 2)
        ProxyType = 2;
    CheckRadioButton(Window, IdProxyNone, IdProxySystem, IdProxyNone + (int)ProxyType);
    WCHAR Host[257] = {};
    Network.QueryString(u"ProxyHost", 257, Host);
    ProxyHost.Assign(Host);
    SetDlgItemTextW(Window, IdProxyHost, Host);
    // Port 0 stands for none and leaves the field empty instead of showing a 0.
    ProxyPort = Network.QueryDword(u"ProxyPort", 0);
    if (ProxyPort != 0)
        SetDlgItemInt(Window, IdProxyPort, ProxyPort, FALSE);
    EnableWindow(GetDlgItem(Window, IdProxyHost), ProxyType == 1);
    EnableWindow(GetDlgItem(Window, IdProxyPort), ProxyType == 1);

    // The registry value is the fallback; the driver's current value replaces it only when the
    // driver answers.
    IgnoreTempSSLCert = Network.QueryDword(u"IgnoreTempSSLCert", 0);
    PrefsDriverGetParam(ParamIgnoreTempCert, &IgnoreTempSSLCert);
    CheckDlgButton(Window, IdIgnoreTempCert, IgnoreTempSSLCert != 0);

    // The common setting wins over the user's, and 0 counts as not set.
    DWORD Fixed = CommonSettingsKey(u"Network").QueryDword(u"LogonMode", 0);
    LogonMode = Fixed != 0 ? Fixed : Network.QueryDword(u"LogonMode", 0);
    // A mode other than 1 and 5 becomes 5, which is written and sent to the driver while loading,
    // without waiting for Apply. A user with neither value present takes this path too.
    if (LogonMode != PasswordLogon && LogonMode != IntegratedLogon) {
        LogonMode = IntegratedLogon;
        PreferencesKey(u"Network").WriteDword(u"LogonMode", LogonMode);
        SetLogonMode(LogonMode);
    }
    CheckRadioButton(Window, IdIntegrated, IdPerAccount, LogonMode == PasswordLogon ? IdPerAccount : IdIntegrated);
    // A machine-wide mode fixes the user's.
    if (Fixed != 0) {
        EnableWindow(GetDlgItem(Window, IdIntegrated), FALSE);
        EnableWindow(GetDlgItem(Window, IdPerAccount), FALSE);
    }

    SearchPort = PreferencesKey(u"Search").QueryDword(u"Port", 0);
    SetDlgItemInt(Window, IdSearchPort, SearchPort, FALSE);
    ShowClientCertSummary();
    UseClientCert = Network.QueryDword(u"UseClientCert", 2);
    // The value doubles as the check state, 2 being indeterminate. A stored 7 is shown as 2 while
    // the member keeps 7, so the next Apply finds a difference and writes 2.
    CheckDlgButton(Window, IdUseClientCert, UseClientCert <= 2 ? UseClientCert : 2);
    EnableWindow(GetDlgItem(Window, IdConfigureCerts), UseClientCert != 0);
    return TRUE;
}

// The notification code is not looked at, so a focus change in an edit field reaches the same case
// as typing. Comparing with the stored value keeps it from counting as an edit.
INT_PTR ProppageNet::OnCommand(WPARAM WParam, LPARAM)
{
    int Id = LOWORD(WParam);
    DWORD Number = 0;
    switch (Id) {
    case IdProxyNone:
    case IdProxyServer:
    case IdProxySystem:
        SetModified(Id != IdProxyNone + (int)ProxyType);
        EnableWindow(GetDlgItem(Window, IdProxyHost), Id == IdProxyServer);
        EnableWindow(GetDlgItem(Window, IdProxyPort), Id == IdProxyServer);
        break;
    case IdConfigureCerts:
        if (ClientCertMappingsDlg(Window).DoModal() == IDOK)
            ShowClientCertSummary();
        break;
    case IdTestPort:
        OnTestPort();
        break;
    case IdScanPort:
        OnScanPort();
        break;
    case IdUseClientCert:
        SetModified(CheckState(Window, Id) != UseClientCert);
        EnableWindow(GetDlgItem(Window, IdConfigureCerts), CheckState(Window, Id) != BST_UNCHECKED);
        break;
    case IdProxyHost: {
        WCHAR Host[257] = {};
        GetDlgItemTextW(Window, IdProxyHost, Host, 257);
        SetModified(wcscmp(Host, ProxyHost.GetText()) != 0);
        break;
    }
    case IdProxyPort:
        // A field without a valid number compares as 0, the value stored for no port.
        SetModified((FieldNumber(IdProxyPort, Number) ? Number : 0) != ProxyPort);
        break;
    case IdSearchPort:
        SetModified((FieldNumber(IdSearchPort, Number) ? Number : 0) != SearchPort);
        break;
    case IdInternetOptions:
        OpenInternetOptions();
        break;
    case IdIntegrated:
    case IdPerAccount:
        SetModified((Id == IdIntegrated ? IntegratedLogon : PasswordLogon) != LogonMode);
        break;
    case IdIgnoreTempCert:
        SetModified(CheckState(Window, Id) != IgnoreTempSSLCert);
        break;
    }
    return TRUE;
}

// Checks both ports, then handles the settings one by one. A member changes only after its
// registry write has succeeded, so a value that could not be written still differs and is tried
// again at the next Apply. Only a refused port gives FALSE.
BOOL ProppageNet::OnApply()
{
    // Ports are refused before anything is written.
    DWORD NewProxyPort = 0, NewSearchPort = 0;
    BOOL SearchGiven = FieldNumber(IdSearchPort, NewSearchPort);
    BOOL ProxyGiven = FieldNumber(IdProxyPort, NewProxyPort);
    if ((ProxyGiven && (NewProxyPort == 0 || NewProxyPort > HighestPort)) ||
        (SearchGiven && (NewSearchPort == 0 || NewSearchPort > HighestPort))) {
        ShowText(Window, TResString(230).GetText());
        return FALSE;
    }
    // An empty proxy port is stored as 0, which OnLoad shows as an empty field again.
    if (!ProxyGiven)
        NewProxyPort = 0;

    DWORD Mode = IsDlgButtonChecked(Window, IdIntegrated) == BST_CHECKED ? IntegratedLogon : PasswordLogon;
    // The driver hears of the new mode only once the registry holds it. A change to password logon
    // also resets the gateway credentials.
    if (Mode != LogonMode && PreferencesKey(u"Network").WriteDword(u"LogonMode", Mode) == ERROR_SUCCESS) {
        LogonMode = Mode;
        SetLogonMode(Mode);
        if (Mode == PasswordLogon)
            ResetGatewayCredentials();
    }
    DWORD Ignore = CheckState(Window, IdIgnoreTempCert) == BST_CHECKED ? 1 : 0;
    if (Ignore != IgnoreTempSSLCert) {
        // Here the driver is told first, whatever the registry write returns; the three LvOstra
        // settings follow only after a successful write.
        PrefsDriverSetParam(ParamIgnoreTempCert, PLV_PARAM_TYPE_BOOLEAN, Ignore, NULL);
        if (PreferencesKey(u"Network").WriteDword(u"IgnoreTempSSLCert", Ignore) == ERROR_SUCCESS) {
            IgnoreTempSSLCert = Ignore;
            LVClientRegistryKey Settings(u"LvOstra\\Settings");
            for (const WCHAR* Name : {u"SecureSession.AcceptTempServerCert", u"SecureSession.IgnoreCnNoMatch",
                                      u"SecureSession.IgnoreCertExpiration"})
                Settings.SetDword(Name, Ignore);
        }
    }
    DWORD ClientCert = CheckState(Window, IdUseClientCert);
    if (ClientCert != UseClientCert) {
        PrefsDriverSetParam(ParamClientCert, PLV_PARAM_TYPE_NUMBER, ClientCert, NULL);
        if (PreferencesKey(u"Network").WriteDword(u"UseClientCert", ClientCert) == ERROR_SUCCESS)
            UseClientCert = ClientCert;
    }
    BOOL ProxyChanged = FALSE;
    // The system button gives 2, the none button 0, and anything else counts as 1, the named
    // server.
    DWORD Type = IsDlgButtonChecked(Window, IdProxySystem) == BST_CHECKED ? 2
                 : IsDlgButtonChecked(Window, IdProxyNone) == BST_CHECKED ? 0
                                                                          : 1;
    if (Type != ProxyType && PreferencesKey(u"Network").WriteDword(u"ProxyType", Type) == ERROR_SUCCESS) {
        ProxyType = Type;
        ProxyChanged = TRUE;
    }
    WCHAR Host[257] = {};
    GetDlgItemTextW(Window, IdProxyHost, Host, 257);
    if (wcscmp(Host, ProxyHost.GetText()) != 0 &&
        PreferencesKey(u"Network").WriteString(u"ProxyHost", Host) == ERROR_SUCCESS) {
        ProxyHost.Assign(Host);
        ProxyChanged = TRUE;
    }
    if (NewProxyPort != ProxyPort && PreferencesKey(u"Network").WriteDword(u"ProxyPort", NewProxyPort) == ERROR_SUCCESS) {
        ProxyPort = NewProxyPort;
        ProxyChanged = TRUE;
    }
    // Unlike the proxy port, an empty search port leaves the stored one in place.
    if (SearchGiven && NewSearchPort != SearchPort &&
        PreferencesKey(u"Search").WriteDword(u"Port", NewSearchPort) == ERROR_SUCCESS)
        SearchPort = NewSearchPort;
    // Runs once, after type, host and port have been handled, however many of them changed.
    if (ProxyChanged)
        ReviewServerProxySettings(Window);
    SetUnchanged();
    return TRUE;
}

// Builds the whole line anew, so it can run again after the mappings dialog. A mapping that
// Describe refuses is skipped before the separator is added, so it leaves no stray "; " behind.
void ProppageNet::ShowClientCertSummary()
{
    ClientCertMaps Maps;
    WString Summary;
    // TRUE: none found; an error: no driver.
    if (Maps.LoadAll(Window) != FALSE || Maps.GetCount() == 0) {
        Summary.Assign(TResString(161).GetText());
    } else {
        for (int i = 0; i < Maps.GetCount(); i++) {
            WString Name, Host;
            int Port = 0;
            if (!Maps.Describe(i, Name, Host, Port))
                continue;
            TResString One(0);
            One.Format(222, Name.GetText(), Host.GetText(), Port);
            if (!Summary.IsEmpty())
                Summary.Append(u"; ");
            Summary.Append(One.GetText());
        }
    }
    SetDlgItemTextW(Window, IdCertSummary, Summary.GetText());
}

// Tests the number as typed, before it is applied; a field without a number ends the test without
// a message.
void ProppageNet::OnTestPort()
{
    DWORD Port = 0;
    if (!FieldNumber(IdSearchPort, Port))
        return;
    TResString Text(0);
    int Error = 0;
    // The range check has to come before the cast to USHORT: 65536 would turn into 0, for which
    // the system picks a port itself, and the test would say nothing about the typed number. A
    // failed bind shows text 211 for the stored port and 212 for another.
    if (Port == 0 || Port > HighestPort)
        Text.Assign(TResString(230).GetText());
    else if (BindLoopbackPort((USHORT)Port, Error))
        Text.Assign(TResString(210).GetText());
    else
        Text.Format(Port == SearchPort ? 211 : 212, SocketErrorName(Error).GetText());
    ShowText(Window, Text.GetText());
}

// Only proposes a port: it goes into the field and is stored by OnApply. The probing socket is
// closed by then, so another program may take the port in between.
void ProppageNet::OnScanPort()
{
    int Error = 0;
    USHORT Port = FindFreeLoopbackPort(Error);
    if (Port == 0) {
        TResString Text(0);
        Text.Format(213, SocketErrorName(Error).GetText());
        ShowText(Window, Text.GetText());
        return;
    }
    if (Port != SearchPort) {
        SetDlgItemInt(Window, IdSearchPort, Port, FALSE);
        SetModified(TRUE);
    }
}

void ProppageNet::OpenInternetOptions()
{
    ShellExecuteW(Window, u"open", u"inetcpl.cpl", u",4", NULL, SW_SHOWNORMAL);
}
