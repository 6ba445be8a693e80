// The page "Netzwerk": how the drive logs on to servers, which server and
// client certificates it accepts or uses, the HTTP proxy, and the loopback
// port of the console's search connector. The user's own values; logon
// mode, certificate choices reach the driver at once.
#pragma once

#include "prefs/propsheet.h"
#include "support/wstring.h"

class ProppageNet : public CPropPage {
public:
    ProppageNet();

    BOOL OnApply() override;
    INT_PTR OnLoad() override;
    INT_PTR OnCommand(WPARAM WParam, LPARAM LParam) override;

    void ShowClientCertSummary();
    void OnTestPort();
    void OnScanPort();
    void OpenInternetOptions();

    // As loaded or last written.
    DWORD ProxyType;
    DWORD ProxyPort;
    DWORD IgnoreTempSSLCert;
    DWORD LogonMode;
    DWORD UseClientCert;
    DWORD SearchPort;
    WString ProxyHost;

private:
    // A number typed in a field; FALSE when the field holds no number.
    BOOL FieldNumber(int Id, DWORD& Out) const;
};

// Whether a TCP socket binds to 127.0.0.1 at the port; the socket error.
BOOL BindLoopbackPort(USHORT Port, int& Error);
// The port the system gives a socket bound to 127.0.0.1 at port 0; 0 when
// none, with the socket error.
USHORT FindFreeLoopbackPort(int& Error);
// The name a port message shows for a socket error.
WString SocketErrorName(int Error);
